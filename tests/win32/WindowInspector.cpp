// Describes the top-level windows of the desktop as the system sees them,
// for the end-to-end tests of the program under Wine: each window's caption,
// frame and client size, state, and its controls in the order of the windows
// (the tab order): class, text, place on the screen, state, the default
// button, the focused control, a list box's lines and a progress bar's range
// and position. One JSON document on standard output.
//
//   window-inspector [CAPTION]
//
// With CAPTION only the windows with that caption. Texts are the system's
// 8-bit texts, each byte above 127 written as \u00XX.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Json(const std::string& Text)
{
    std::string out = "\"";
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7e) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Text(HWND Window)
{
    // The text the system keeps for the window: another program's windows
    // are not asked for it.
    std::vector<char> buffer(8192);
    const int length = ::GetWindowTextA(Window, buffer.data(), static_cast<int>(buffer.size()));
    return std::string(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string ClassOf(HWND Window)
{
    char name[256];
    const int length = ::GetClassNameA(Window, name, sizeof name);
    return std::string(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string Rect(const RECT& R)
{
    char text[64];
    std::snprintf(text, sizeof text, "[%ld, %ld, %ld, %ld]", R.left, R.top, R.right, R.bottom);
    return text;
}

std::string Bool(bool Value)
{
    return Value ? "true" : "false";
}

// The lines asked for as UTF-16 and given back in the ANSI code page: across
// processes the system carries them as UTF-16, and its 8-bit answer there
// is not to be relied on.
std::string ListItems(HWND List)
{
    std::string items = "[";
    const LRESULT count = ::SendMessageW(List, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::vector<wchar_t> wide(65536);
        const LRESULT length = ::SendMessageW(List, LB_GETTEXT, i, reinterpret_cast<LPARAM>(wide.data()));
        std::string line;
        if (length > 0) {
            line.resize(static_cast<std::size_t>(length) * 2);
            const int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(length), line.data(),
                                                    static_cast<int>(line.size()), nullptr, nullptr);
            line.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
        }
        items += (i ? ", " : "") + Json(line);
    }
    return items + "]";
}

std::string Control(HWND Child, HWND Focus)
{
    RECT screen{};
    ::GetWindowRect(Child, &screen);
    const std::string kind = ClassOf(Child);
    const LONG style = ::GetWindowLongA(Child, GWL_STYLE);
    std::string out = "{\"class\": " + Json(kind) + ", \"text\": " + Json(Text(Child)) +
                      ", \"screen\": " + Rect(screen) + ", \"visible\": " + Bool(::IsWindowVisible(Child)) +
                      ", \"enabled\": " + Bool(::IsWindowEnabled(Child)) + ", \"focused\": " + Bool(Child == Focus);
    if (lstrcmpiA(kind.c_str(), "Button") == 0)
        out += ", \"default\": " + Bool((style & 0x0f) == BS_DEFPUSHBUTTON);
    if (lstrcmpiA(kind.c_str(), "ListBox") == 0)
        out += ", \"items\": " + ListItems(Child);
    if (lstrcmpiA(kind.c_str(), PROGRESS_CLASSA) == 0) {
        // Asked for as results: a pointer would mean nothing in the
        // control's own process.
        const LRESULT low = ::SendMessageA(Child, PBM_GETRANGE, TRUE, 0);
        const LRESULT high = ::SendMessageA(Child, PBM_GETRANGE, FALSE, 0);
        const LRESULT position = ::SendMessageA(Child, PBM_GETPOS, 0, 0);
        out += ", \"min\": " + std::to_string(low) + ", \"max\": " + std::to_string(high) +
               ", \"position\": " + std::to_string(position);
    }
    return out + "}";
}

struct Search {
    const char* caption;
    std::vector<std::string> found;
};

BOOL CALLBACK Describe(HWND Window, LPARAM Parameter)
{
    auto& search = *reinterpret_cast<Search*>(Parameter);
    const std::string caption = Text(Window);
    if (search.caption && caption != search.caption)
        return TRUE;
    DWORD process = 0;
    const DWORD thread = ::GetWindowThreadProcessId(Window, &process);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    ::GetGUIThreadInfo(thread, &gui);
    RECT outer{};
    RECT client{};
    ::GetWindowRect(Window, &outer);
    ::GetClientRect(Window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(Window, &origin);
    const LONG style = ::GetWindowLongA(Window, GWL_STYLE);
    std::string out =
        "{\"caption\": " + Json(caption) + ", \"class\": " + Json(ClassOf(Window)) +
        ", \"process\": " + std::to_string(process) + ", \"outer\": " + Rect(outer) + ", \"client\": " + Rect(client) +
        ", \"client_origin\": " + Rect(RECT{origin.x, origin.y, 0, 0}) +
        ", \"visible\": " + Bool(::IsWindowVisible(Window)) + ", \"enabled\": " + Bool(::IsWindowEnabled(Window)) +
        ", \"active\": " + Bool(gui.hwndActive == Window) + ", \"maximize_box\": " + Bool(style & WS_MAXIMIZEBOX) +
        ", \"minimize_box\": " + Bool(style & WS_MINIMIZEBOX) + ", \"sizing_border\": " + Bool(style & WS_THICKFRAME) +
        ", \"controls\": [";
    bool first = true;
    for (HWND child = ::GetWindow(Window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        out += (first ? "" : ", ") + Control(child, gui.hwndFocus);
        first = false;
    }
    search.found.push_back(out + "]}");
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    Search search{argc > 1 ? argv[1] : nullptr, {}};
    ::EnumWindows(&Describe, reinterpret_cast<LPARAM>(&search));
    std::string out = "[";
    for (std::size_t i = 0; i < search.found.size(); ++i)
        out += (i ? ",\n " : "") + search.found[i];
    std::printf("%s]\n", out.c_str());
    return 0;
}
