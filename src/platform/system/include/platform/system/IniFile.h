#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An INI file read one key at a time, through GetPrivateProfileString with a
// buffer of INI_BUFFER_SIZE characters.
class TIniFile {
public:
    explicit TIniFile(std::string FileName) : fileName_(std::move(FileName)) {}

    const std::string& FileName() const { return fileName_; }
    std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
    // A value longer than two characters that begins with "0x" or "0X" is read
    // as hexadecimal; otherwise StrToIntDef's rules apply.
    std::int32_t ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) const;
    bool SectionExists(const std::string& Section) const;
    // A value read that fills the buffer: it may have been cut, so it may
    // not be what the file says.
    static bool FillsBuffer(const std::string& Value);

private:
    std::string fileName_;
};
