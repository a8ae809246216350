#pragma once

#include <cstdint>
#include <string>

// Reads a whole number: after optional leading blanks, an optionally signed
// decimal number in the signed 32-bit range, or up to 32 bits of hexadecimal
// digits after "$", "x", "X", "0x" or "0X". Anything else gives Default.
std::int32_t StrToIntDef(const std::string& S, std::int32_t Default);
