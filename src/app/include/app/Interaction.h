#pragma once
// How much a person takes part in the update: the instructions' Interaction.

#include "platform/system/IniFile.h"

#include <cstdint>

enum class TInteraction {
    // The window asks and waits for its answers (the default).
    Full,
    // The window shows the progress and asks nothing; it closes itself.
    Passive,
    // No window at all.
    Silent
};

// Interaction in the UpdateInfo section: full, passive or silent, in any
// case; anything else is full, which asks a person rather than decide alone.
TInteraction ReadInteraction(const TIniFile& Ini);
// WaitSeconds: how long an unattended run waits for the caller and then for
// the blockers before it gives the update up; 60 when missing or negative.
std::uint32_t ReadWaitSeconds(const TIniFile& Ini);
