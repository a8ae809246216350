/*
 * Reads the interaction level and the caller-wait seconds from the instructions' UpdateInfo
 * section, with defaults for values that are missing.
 */
#include "app/Interaction.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

constexpr const char* Section = "UpdateInfo";
constexpr std::int32_t DefaultWaitSeconds = 60;

} // namespace

TInteraction ReadInteraction(const TIniFile& Ini)
{
    std::string value = Ini.ReadString(Section, "Interaction", "full");
    // Compared lower-cased, so "Silent" also counts; any unknown value gives Full.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value == "passive")
        return TInteraction::Passive;
    if (value == "silent")
        return TInteraction::Silent;
    return TInteraction::Full;
}

std::uint32_t ReadWaitSeconds(const TIniFile& Ini)
{
    const std::int32_t seconds = Ini.ReadInteger(Section, "WaitSeconds", DefaultWaitSeconds);
    // A negative value falls back to 60, while zero is kept.
    return static_cast<std::uint32_t>(seconds < 0 ? DefaultWaitSeconds : seconds);
}
