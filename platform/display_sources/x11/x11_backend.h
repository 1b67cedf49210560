#pragma once

// Monitors and windows of an X11 display. Monitors come from RandR's
// monitor list (the whole screen as one monitor when RandR is missing);
// windows from the window manager's _NET_CLIENT_LIST_STACKING (or
// _NET_CLIENT_LIST) and, without a window manager, from the root window's
// children. A window is listed when it is mapped and viewable, not
// override-redirect, not transient for another window, of type normal (or
// untyped), not hidden (_NET_WM_STATE_HIDDEN or iconic) and not empty. Ids
// are the windows' XIDs and the monitors' name atoms.
//
// Two connections: one for the lists (serialised by a mutex) and one for
// the watch thread, which follows structure changes of the root and
// property changes of the windows.

#include "platform/display_sources/backend.h"

// Opens displayName (null: $DISPLAY). Null when no display can be opened.
// Delete the backend to close it; the watch must be stopped first.
DisplaySourceBackend *x11_display_sources_open(const char *displayName);
