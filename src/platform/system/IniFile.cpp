/*
 * Reads the keys of the INI file named by fileName_ through the shared profile reader, and turns
 * values into integers with StrToIntDef.
 */
#include "platform/system/IniFile.h"

#include "platform/system/IniReader.h"
#include "platform/system/WholeNumbers.h"

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const
{
    return GetPrivateProfileString(Section, Key, Default, INI_BUFFER_SIZE, fileName_);
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) const
{
    std::string text = ReadString(Section, Key, "");
    // "0x1F" becomes "$1F"; a bare "0x" is left as it is and gives Default.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, "$");
    return StrToIntDef(text, Default);
}

bool TIniFile::SectionExists(const std::string& Section) const
{
    return IniSectionExists(Section, fileName_);
}

bool TIniFile::FillsBuffer(const std::string& Value)
{
    // The reader keeps at most 2047 characters, so a value that long may have been cut.
    return Value.size() >= INI_BUFFER_SIZE - 1;
}
