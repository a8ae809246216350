#pragma once
// The shell's operations on files.

#include <cstdint>
#include <string>

constexpr int SW_SHOWNORMAL = 1;
// ShellExecute's answer when no program is there to open the file (the
// system's SE_ERR_NOASSOC).
constexpr std::intptr_t ShellNoAssociation = 31;
// "open" on a file: an executable is started detached; anything else is handed
// to the desktop's opener. Returns a value above 32 on success.
std::intptr_t ShellExecute(void* Owner, const std::string& Operation, const std::string& File,
                           const std::string& Parameters, const std::string& Directory, int ShowCmd);

// Sets a variable in this process's environment, which the programs it
// starts inherit. False when the system refuses.
bool SetEnvironmentValue(const std::string& Name, const std::string& Value);
