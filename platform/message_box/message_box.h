#pragma once

// The fatal-error message box: a modal question with the buttons Retry and
// Cancel. The base layer cannot draw windows, so the box itself is a handler
// that the application shell installs once its GUI exists. Until then (and
// in programs without a GUI) the text goes to standard error and the answer
// is Cancel.

enum PlatformMessageBoxAnswer {
    PLATFORM_MESSAGE_BOX_RETRY = 0,
    PLATFORM_MESSAGE_BOX_CANCEL = 1,
};

// Shows caption and text with an error icon and the buttons Retry and
// Cancel, waits for the user and returns the button pressed (closing the box
// counts as Cancel). Runs on the thread that calls
// platform_message_box_fatal; a GUI handler must marshal to its GUI thread
// itself when it is called from another one. user is the pointer given to
// platform_message_box_set_handler.
typedef PlatformMessageBoxAnswer (*PlatformMessageBoxHandler)(void *user, const char *caption,
                                                              const char *text);

// Installs the handler that shows the box, or the default (standard error,
// answer Cancel) when handler is null. The previous handler is dropped; the
// caller keeps ownership of user, which must outlive the installation. Any
// thread.
void platform_message_box_set_handler(PlatformMessageBoxHandler handler, void *user);

// Asks the installed handler; caption and text are NUL-terminated, a null
// one reads as an empty text. Returns the answer. Blocks until the user has
// answered. Any thread.
PlatformMessageBoxAnswer platform_message_box_fatal(const char *caption, const char *text);
