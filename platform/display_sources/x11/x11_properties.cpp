/*
 * Reads the window manager's client lists and per-window properties over a given connection into
 * the backend's records. x11_candidate_windows chooses which windows to consider, and
 * x11_read_window filters each one and fills in its id, process id and title. Both read through
 * readProperty, whose Property owns and frees the buffer Xlib returns. Requests on windows that
 * vanish mid-read raise X errors, which go to a do-nothing handler that x11_ignore_errors installs
 * once per process; the failing call then returns a failure code and the program does not exit.
 */
#include "platform/display_sources/x11/x11_properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <mutex>
#include <string>

namespace {

// Returning without exiting lets the failing request report failure to its caller.
int ignoreError(Display *, XErrorEvent *)
{
    return 0;
}

// One property's value; empty when the window has none of that type.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char *data = nullptr;
    ~Property()
    {
        // Xlib allocates the returned buffer, so it is freed with XFree.
        if (data)
            XFree(data);
    }
};

// Reads up to 4096 32-bit units: titles and client lists beyond that are
// cut, which keeps a hostile client from making us read megabytes.
constexpr long kPropertyLongsMax = 4096;

bool readProperty(Display *display, Window window, Atom name, Atom type, Property *out)
{
    unsigned long after = 0;
    // Reads from offset 0, with the length given in 32-bit units, without deleting the property;
    // the remaining-bytes count is ignored, so a longer value is simply cut.
    int result = XGetWindowProperty(display, window, name, 0, kPropertyLongsMax, False, type, &out->type,
                                    &out->format, &out->count, &after, &out->data);
    // A missing property comes back with type None and counts as absent.
    return result == Success && out->data != nullptr && out->type != None;
}

bool readWindowList(Display *display, Window root, Atom name, std::vector<Window> *out)
{
    Property property;
    // Only format 32 is accepted, because the loop below reads the data as longs.
    if (!readProperty(display, root, name, XA_WINDOW, &property) || property.format != 32)
        return false;
    // 32-bit properties come as longs, whatever the size of long.
    const unsigned long *ids = reinterpret_cast<const unsigned long *>(property.data);
    // count is in items, not bytes.
    for (unsigned long i = 0; i < property.count; ++i)
        out->push_back(static_cast<Window>(ids[i]));
    return true;
}

bool hasAtom(const Property &property, Atom atom)
{
    // Any other format is treated as not holding the atom.
    if (property.format != 32)
        return false;
    const unsigned long *atoms = reinterpret_cast<const unsigned long *>(property.data);
    for (unsigned long i = 0; i < property.count; ++i) {
        if (atoms[i] == atom)
            return true;
    }
    return false;
}

// WM_NAME of type STRING is Latin-1; everything else is taken as UTF-8.
std::string latin1ToUtf8(const unsigned char *text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = text[i];
        // Bytes below 0x80 stay as they are; others become two bytes, e.g. 0xE9 gives 0xC3 0xA9.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void readTitle(Display *display, const X11Atoms &atoms, Window window, DisplayWindow *record)
{
    // Cleared first, so a window with neither name gets an empty title.
    record->title[0] = '\0';
    Property utf8;
    // _NET_WM_NAME as UTF8_STRING is preferred, and only format 8 is read as text.
    if (readProperty(display, window, atoms.netWmName, atoms.utf8String, &utf8) && utf8.format == 8) {
        display_title_copy(record->title, reinterpret_cast<const char *>(utf8.data), utf8.count);
        return;
    }
    Property name;
    if (readProperty(display, window, XA_WM_NAME, AnyPropertyType, &name) && name.format == 8) {
        if (name.type == XA_STRING) {
            std::string text = latin1ToUtf8(name.data, name.count);
            display_title_copy(record->title, text.data(), text.size());
        } else {
            // Any other 8-bit type is copied unchanged as if it were UTF-8.
            display_title_copy(record->title, reinterpret_cast<const char *>(name.data), name.count);
        }
    }
}

} // namespace

void x11_atoms_intern(Display *display, X11Atoms *atoms)
{
    atoms->netClientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    atoms->netClientListStacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    atoms->netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    atoms->netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    atoms->netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    atoms->netWmStateHidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    atoms->netWmWindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    atoms->netWmWindowTypeNormal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    atoms->utf8String = XInternAtom(display, "UTF8_STRING", False);
    atoms->wmState = XInternAtom(display, "WM_STATE", False);
}

void x11_ignore_errors()
{
    // call_once installs the handler once, whichever thread or backend calls first.
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(ignoreError); });
}

void x11_candidate_windows(Display *display, const X11Atoms &atoms, std::vector<Window> *out)
{
    out->clear();
    Window root = DefaultRootWindow(display);
    // The stacking list gives bottom-to-top order; an empty or missing list falls back to the
    // plain client list, then to the root's children.
    if (readWindowList(display, root, atoms.netClientListStacking, out) && !out->empty())
        return;
    out->clear();
    if (readWindowList(display, root, atoms.netClientList, out) && !out->empty())
        return;
    out->clear();
    Window rootReturn = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
        // XQueryTree returns the children bottom to top, which keeps the order lists promise.
        out->assign(children, children + count);
        XFree(children);
    }
}

bool x11_read_window(Display *display, const X11Atoms &atoms, Window window, DisplayWindow *record)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    // InputOnly windows have no pixels, and a window under an unmapped ancestor is not viewable
    // even when mapped itself.
    if (attributes.c_class != InputOutput || attributes.map_state != IsViewable || attributes.override_redirect)
        return false;
    if (attributes.width <= 0 || attributes.height <= 0)
        return false;
    Window transientFor = 0;
    // Any transient-for hint naming a window drops it as a dialog or pop-up of that window.
    if (XGetTransientForHint(display, window, &transientFor) && transientFor != 0)
        return false;
    Property type;
    // No type or an empty type list counts as normal; a non-empty list must include the normal
    // type, so a window typed only as a dock is dropped.
    if (readProperty(display, window, atoms.netWmWindowType, XA_ATOM, &type) && type.count > 0 &&
        !hasAtom(type, atoms.netWmWindowTypeNormal))
        return false;
    Property state;
    if (readProperty(display, window, atoms.netWmState, XA_ATOM, &state) && hasAtom(state, atoms.netWmStateHidden))
        return false;
    Property wmState;
    // The first item of WM_STATE is the state, and iconic means minimised.
    if (readProperty(display, window, atoms.wmState, atoms.wmState, &wmState) && wmState.format == 32 &&
        wmState.count > 0 && reinterpret_cast<const unsigned long *>(wmState.data)[0] == IconicState)
        return false;

    record->id = static_cast<uint64_t>(window);
    record->processId = 0;
    Property pid;
    // Only the first 32-bit item is read; without the property the process id stays 0.
    if (readProperty(display, window, atoms.netWmPid, XA_CARDINAL, &pid) && pid.format == 32 && pid.count > 0)
        record->processId = static_cast<uint32_t>(reinterpret_cast<const unsigned long *>(pid.data)[0]);
    readTitle(display, atoms, window, record);
    return true;
}
