#pragma once

// Reading the window properties the X11 backend needs, on one connection.

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "platform/display_sources/backend.h"

struct X11Atoms {
    Atom netClientList;
    Atom netClientListStacking;
    Atom netWmName;
    Atom netWmPid;
    Atom netWmState;
    Atom netWmStateHidden;
    Atom netWmWindowType;
    Atom netWmWindowTypeNormal;
    Atom utf8String;
    Atom wmState;
};

void x11_atoms_intern(Display *display, X11Atoms *atoms);

// Installs, once per process, an Xlib error handler that ignores errors:
// windows vanish between a query and the next request all the time, and
// Xlib's default handler would end the process.
void x11_ignore_errors();

// The candidate top-level windows, bottom to top: the window manager's
// client list when it keeps one, else the root's children.
void x11_candidate_windows(Display *display, const X11Atoms &atoms, std::vector<Window> *out);

// Fills record for window when it is shareable; false otherwise.
bool x11_read_window(Display *display, const X11Atoms &atoms, Window window, DisplayWindow *record);
