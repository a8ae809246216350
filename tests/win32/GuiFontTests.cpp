// The Win32 twin of the window library under Wine, in the test's own process:
// the font a form is given reaches the form and every control made on it,
// whenever the control is made, so that text is measured and drawn in it.
#include "platform/gui/Controls.h"
#include "platform/gui/Form.h"
#include "platform/gui/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FontSeen {
    std::string face;
    LONG height = 0;
    LONG lineHeight = 0; // the character cell as drawn: ascent plus descent
};

FontSeen FontOf(HWND Window)
{
    FontSeen seen;
    const auto font = reinterpret_cast<HFONT>(::SendMessageA(Window, WM_GETFONT, 0, 0));
    if (!font)
        return seen;
    LOGFONTA description{};
    if (::GetObjectA(font, sizeof description, &description) == sizeof description) {
        seen.face = description.lfFaceName;
        seen.height = description.lfHeight;
    }
    const HDC dc = ::GetDC(Window);
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICA metrics{};
    if (::GetTextMetricsA(dc, &metrics))
        seen.lineHeight = metrics.tmHeight;
    ::SelectObject(dc, old);
    ::ReleaseDC(Window, dc);
    return seen;
}

TEST(Win32Fonts, TheFormAndEveryControlDrawInTheFormsFont)
{
    TForm form(nullptr);
    form.SetFont("MS Sans Serif", 11);
    // Made after the font was set, as the update window makes them.
    TLabel label(&form, &form);
    TButton button(&form, &form);
    TProgressBar bar(&form, &form);
    TListBox list(&form, &form);

    const std::vector<std::pair<std::string, HWND>> windows{{"form", WindowOf(form)},
                                                            {"label", WindowOf(label)},
                                                            {"button", WindowOf(button)},
                                                            {"progress bar", WindowOf(bar)},
                                                            {"list box", WindowOf(list)}};
    for (const auto& [kind, window] : windows) {
        const FontSeen seen = FontOf(window);
        EXPECT_EQ(seen.face, "MS Sans Serif") << kind;
        EXPECT_EQ(seen.height, -11) << kind << ": 11 pixels, as a character height";
        // Descenders need the whole cell: the system font's bold cell is 16.
        EXPECT_GE(seen.lineHeight, 12) << kind;
        EXPECT_LE(seen.lineHeight, 14) << kind;
    }
}

TEST(Win32Fonts, AControlMadeBeforeTheFontGetsItToo)
{
    TForm form(nullptr);
    TLabel label(&form, &form);
    form.SetFont("MS Sans Serif", 11);
    EXPECT_EQ(FontOf(WindowOf(label)).face, "MS Sans Serif");
}

} // namespace
