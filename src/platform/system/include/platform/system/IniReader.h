#pragma once

#include <cstddef>
#include <string>

// Reads one key of an INI file; Default when the file, section or key is
// missing. The result is cut to BufferSize - 1 characters.
constexpr std::size_t INI_BUFFER_SIZE = 2048;
std::string GetPrivateProfileString(const std::string& Section, const std::string& Key, const std::string& Default,
                                    std::size_t BufferSize, const std::string& FileName);
// The file holds a line that opens Section (its name compared as a key's is).
bool IniSectionExists(const std::string& Section, const std::string& FileName);
