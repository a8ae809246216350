/*
 * Parses decimal or hexadecimal text into a 32-bit signed value, and returns Default for anything
 * it cannot read.
 */
#include "platform/system/WholeNumbers.h"

std::int32_t StrToIntDef(const std::string& S, std::int32_t Default)
{
    std::size_t i = 0;
    while (i < S.size() && S[i] == ' ')
        ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) {
        negative = S[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < S.size() && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // An empty string, or a lone sign or prefix, gives Default.
    if (i == S.size())
        return Default;

    std::uint64_t value = 0;
    // Checked after each digit, so value stays far from 64-bit overflow; a negative decimal may
    // reach 2147483648.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < S.size(); ++i) {
        const char c = S[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return Default;
        value = value * (hex ? 16u : 10u) + static_cast<std::uint64_t>(digit);
        if (value > limit)
            return Default;
    }
    // Hexadecimal digits fill the 32 bits as they stand: $FFFFFFFF is -1.
    const auto bits = static_cast<std::uint32_t>(negative ? (~value + 1) : value);
    // Unsigned negation wraps: "-2147483648" gives bits 0x80000000, which is INT32_MIN.
    return static_cast<std::int32_t>(bits);
}
