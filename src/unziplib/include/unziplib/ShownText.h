// Characters that change how a text is shown rather than what it says:
// controls (C0, DEL, C1) move the cursor, end lines or start terminal
// escape sequences, and the bidirectional embedding, override and isolate
// characters (U+202A-U+202E, U+2066-U+2069) reorder what follows them, so
// that "evil.sh" can look like "hs.live". Member names and link targets
// holding them are refused; the library's messages show them escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace unziplib {

enum class ShowingHazard { None, Control, Bidirectional };

// The first such character in text: C0 controls and DEL, C1 controls
// (U+0080-U+009F) and the bidirectional controls above, as UTF-8. Bytes
// that are not UTF-8 are not taken as characters (names kept as other
// bytes, Shift-JIS for one, have lead bytes in 0x80-0x9F).
ShowingHazard FirstShowingHazard(std::string_view text) noexcept;

// The text as a message shows it, at most limit bytes: every byte below
// 0x20 and DEL as "\x1b", each byte of a C1 or bidirectional control
// written in UTF-8 so ("\xc2\x9b", "\xe2\x80\xae"), and a byte 0x80-0x9F
// that belongs to no UTF-8 sequence so (a terminal may take it for a C1
// control); everything else as it is. Cut before the first escape or UTF-8
// sequence that would pass the limit, never inside one.
std::string ShownText(std::string_view text, size_t limit);

} // namespace unziplib
