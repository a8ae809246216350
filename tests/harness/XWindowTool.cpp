// e2e_xwin: the harness's small X client, run once per query so that the
// test process itself never holds an X connection (Xlib's default handlers
// end the process on a connection error).
//
//   e2e_xwin list        one line per top-level window (a child of the root
//                        window, or under a window manager the client window
//                        inside each frame):
//                        <id> <pid> <viewable 0|1> <x> <y> <width> <height>
//                        <frame x> <frame y> <frame width> <frame height> <title>
//                        (decimal numbers; x, y the client area's position on
//                        the screen, the frame the window manager's around it
//                        or the client area itself; pid from _NET_WM_PID, 0
//                        when not set;
//                        title from _NET_WM_NAME, else WM_NAME, with "\" and
//                        line ends escaped as "\\" and "\n")
//   e2e_xwin close <id>  sends WM_DELETE_WINDOW (WM_PROTOCOLS) to the window,
//                        as a window manager does for the close box; exit
//                        code 3 when the window does not take part in it
//   e2e_xwin wm          exit code 0 when a window manager runs on the
//                        display (_NET_SUPPORTING_WM_CHECK is set), 1 if not
//
// Exit code 0 on success, 2 on a usage or connection error; the reason goes to
// standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

int lastError = 0;

int RecordError(Display*, XErrorEvent* Event)
{
    // A window may go between listing it and asking about it.
    lastError = Event->error_code;
    return 0;
}

struct DisplayCloser {
    void operator()(Display* D) const { XCloseDisplay(D); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
    void operator()(void* P) const
    {
        if (P)
            XFree(P);
    }
};

std::string Latin1ToUtf8(const unsigned char* Text, unsigned long Length)
{
    std::string out;
    for (unsigned long i = 0; i < Length; ++i) {
        const unsigned char c = Text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The property's bytes when it has 8-bit items of one of the given types.
bool ReadText(Display* D, ::Window W, Atom Property, std::string& Out, bool& Latin1)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(D, W, Property, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
        Success)
        return false;
    std::unique_ptr<unsigned char, XFreer> owned(data);
    if (type == None || format != 8 || !data)
        return false;
    Latin1 = type == XA_STRING;
    Out.assign(reinterpret_cast<const char*>(data), count);
    return true;
}

std::string Title(Display* D, ::Window W)
{
    std::string text;
    bool latin1 = false;
    if (ReadText(D, W, XInternAtom(D, "_NET_WM_NAME", False), text, latin1))
        return text;
    if (ReadText(D, W, XA_WM_NAME, text, latin1))
        return latin1 ? Latin1ToUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size()) : text;
    return {};
}

unsigned long Pid(Display* D, ::Window W)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(D, W, XInternAtom(D, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success)
        return 0;
    std::unique_ptr<unsigned char, XFreer> owned(data);
    if (type != XA_CARDINAL || format != 32 || count != 1 || !data)
        return 0;
    // Xlib hands 32-bit items over as longs.
    return static_cast<unsigned long>(*reinterpret_cast<const long*>(data));
}

std::string Escaped(const std::string& Text)
{
    std::string out;
    for (const char c : Text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool HasProperty(Display* D, ::Window W, Atom Property)
{
    int count = 0;
    Atom* atoms = XListProperties(D, W, &count);
    std::unique_ptr<Atom, XFreer> owned(atoms);
    for (int i = 0; i < count; ++i)
        if (atoms[i] == Property)
            return true;
    return false;
}

// The client window in a window manager's frame: the first window below W
// that has WM_STATE, which only a window manager sets; W itself without one.
::Window ClientOf(Display* D, ::Window W, Atom WmState, int Depth = 0)
{
    if (HasProperty(D, W, WmState))
        return W;
    if (Depth > 3)
        return 0;
    ::Window rootReturn = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(D, W, &rootReturn, &parent, &children, &count))
        return 0;
    std::unique_ptr<::Window, XFreer> owned(children);
    for (unsigned int i = 0; i < count; ++i)
        if (const ::Window client = ClientOf(D, children[i], WmState, Depth + 1))
            return client;
    return Depth == 0 ? W : 0;
}

int WindowManagerRuns(Display* D)
{
    return HasProperty(D, DefaultRootWindow(D), XInternAtom(D, "_NET_SUPPORTING_WM_CHECK", False)) ? 0 : 1;
}

int List(Display* D)
{
    const ::Window root = DefaultRootWindow(D);
    ::Window rootReturn = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(D, root, &rootReturn, &parent, &children, &count)) {
        std::fprintf(stderr, "e2e_xwin: cannot list the root window's children\n");
        return 2;
    }
    std::unique_ptr<::Window, XFreer> owned(children);
    const Atom wmState = XInternAtom(D, "WM_STATE", False);
    std::string out;
    for (unsigned int i = 0; i < count; ++i) {
        lastError = 0;
        const ::Window w = ClientOf(D, children[i], wmState);
        if (lastError)
            continue;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(D, w, &attributes) || lastError)
            continue;
        int x = 0;
        int y = 0;
        ::Window child = 0;
        XTranslateCoordinates(D, w, root, 0, 0, &x, &y, &child);
        XWindowAttributes frame{};
        if (!XGetWindowAttributes(D, children[i], &frame) || lastError)
            continue;
        const unsigned long pid = Pid(D, w);
        const std::string title = Title(D, w);
        XSync(D, False);
        if (lastError)
            continue;
        out += std::to_string(w) + ' ' + std::to_string(pid) + ' ' + (attributes.map_state == IsViewable ? "1" : "0") +
               ' ' + std::to_string(x) + ' ' + std::to_string(y) + ' ' + std::to_string(attributes.width) + ' ' +
               std::to_string(attributes.height) + ' ' + std::to_string(frame.x) + ' ' + std::to_string(frame.y) + ' ' +
               std::to_string(frame.width + 2 * frame.border_width) + ' ' +
               std::to_string(frame.height + 2 * frame.border_width) + ' ' + Escaped(title) + '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int Close(Display* D, const char* IdText)
{
    char* end = nullptr;
    const unsigned long id = std::strtoul(IdText, &end, 0);
    if (!end || *end || id == 0) {
        std::fprintf(stderr, "e2e_xwin: not a window id: %s\n", IdText);
        return 2;
    }
    const auto w = static_cast<::Window>(id);
    const Atom protocols = XInternAtom(D, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(D, "WM_DELETE_WINDOW", False);
    lastError = 0;
    Atom* list = nullptr;
    int count = 0;
    bool takesPart = false;
    if (XGetWMProtocols(D, w, &list, &count)) {
        std::unique_ptr<Atom, XFreer> owned(list);
        for (int i = 0; i < count; ++i)
            takesPart = takesPart || list[i] == deleteWindow;
    }
    if (lastError) {
        std::fprintf(stderr, "e2e_xwin: no window 0x%lx\n", id);
        return 2;
    }
    if (!takesPart) {
        std::fprintf(stderr, "e2e_xwin: window 0x%lx does not take WM_DELETE_WINDOW\n", id);
        return 3;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(D, w, False, NoEventMask, &event);
    XSync(D, False);
    if (lastError) {
        std::fprintf(stderr, "e2e_xwin: cannot send to window 0x%lx (X error %d)\n", id, lastError);
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool list = argc == 2 && std::strcmp(argv[1], "list") == 0;
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    const bool wm = argc == 2 && std::strcmp(argv[1], "wm") == 0;
    if (!list && !close && !wm) {
        std::fprintf(stderr, "usage: e2e_xwin list | e2e_xwin close <window id> | e2e_xwin wm\n");
        return 2;
    }
    XSetErrorHandler(RecordError);
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr, "e2e_xwin: cannot open display %s\n", name ? name : "(DISPLAY not set)");
        return 2;
    }
    if (wm)
        return WindowManagerRuns(display.get());
    return list ? List(display.get()) : Close(display.get(), argv[2]);
}
