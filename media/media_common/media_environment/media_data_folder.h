#pragma once
// The media data folder and application name, from which the media
// configuration file and the trace files are named.
//
// Defaults, set on first use: the folder is the XDG data home
// ($XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share)
// followed by "/Zelto/" (empty when neither can be had); the application
// name is "Zelto". The media framework sets both at start-up; since the
// configuration file is folder + application name + "config.txt" with
// nothing between them, an application name meant as a subfolder must end
// with "/". Threads: any; one lock guards both texts.
#include <cstddef>

constexpr size_t MEDIA_DATA_FOLDER_MAX = 511;
constexpr size_t MEDIA_APP_NAME_MAX = 127;

// The folder followed by suffix (empty or null: the folder itself), always
// terminated, clipped to the buffer.
void wq_media_data_path(char *buffer, size_t size, const char *suffix);

void wq_media_get_app_name(char *buffer, size_t size);
// Copies at most 127 characters; null is ignored.
void wq_media_set_app_name(const char *name);
// Copies at most 511 characters; null is ignored.
void wq_media_set_data_folder(const char *folder);
