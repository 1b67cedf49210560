#pragma once

// The per-user folders of the client: a brand folder under the temporary
// folder, a brand folder under the user's data folder with the client folder
// inside it, and the user's documents folder. On this system the temporary
// folder is $TMPDIR (else "/tmp"), the data folder is $XDG_DATA_HOME (else
// "$HOME/.local/share") and documents is XDG_DOCUMENTS_DIR from
// "$XDG_CONFIG_HOME/user-dirs.dirs" (else "$HOME/Documents").

#include <cstddef>
#include <cstdint>

namespace ClientCore {
namespace Os {

// Kinds of user file paths.
// <temporary>/<brand>/<name>; when that folder is not a folder of this
// user closed to everybody else (it may have been made by someone else in a
// shared /tmp, or be a link), <temporary>/<brand>-<uid>/<name> instead,
// checked the same way; no path at all when neither is private.
constexpr uint32_t USER_FOLDER_TEMPORARY = 0;
constexpr uint32_t USER_FOLDER_CLIENT = 1;    // <data>/<brand>/<client folder>/<name>
constexpr uint32_t USER_FOLDER_DOCUMENTS = 2; // <documents>/<name>

// Longest brand and client folder name kept (longer ones are cut).
constexpr size_t USER_FOLDER_NAME_MAX = 255;
// Size of the path buffers the folders are formed in.
constexpr size_t USER_FOLDER_PATH_BYTES = 256;

// Stores brand and clientFolder (copied; null means empty) and creates
// <temporary>/<brand>, <data>/<brand> and <data>/<brand>/<clientFolder>
// (missing parents too, mode 0700; existing folders are fine, creation
// errors are ignored). Until the first call the names are "zelto" and
// "client". Main thread at start-up, before the path functions are used.
void initialiseUserFolders(const char *brand, const char *clientFolder);

// Writes the path of the first nameLength bytes of name in the folder of
// kind into destination (size bytes, always terminated when size > 0). The
// client kind with an empty name gives the client folder ending with "/".
// False, with nothing written, for an unknown kind, a null destination or
// name, a zero size, when the path does not fit, or when no private
// temporary folder can be had. Any thread.
bool getUserFilePathN(char *destination, size_t size, const char *name, size_t nameLength, uint32_t kind);

// getUserFilePathN for a terminated name.
bool getUserFilePath(char *destination, size_t size, const char *name, uint32_t kind);

} // namespace Os
} // namespace ClientCore
