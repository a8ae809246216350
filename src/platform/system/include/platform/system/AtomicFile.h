#pragma once
// A file that a reader finds whole or not at all.

#include <string>

// Writes Contents to Path through a fresh temporary file in the same folder
// (mode 0600, created exclusively, made durable) that then takes the name
// over: a link planted at Path is replaced, never followed. False with
// Error set when any step fails; no temporary file is left behind.
bool WriteFileAtomically(const std::string& Path, const std::string& Contents, std::string& Error);
