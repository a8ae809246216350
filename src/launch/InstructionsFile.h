// The update instructions file, written for one launch into the user's
// private folder, and removed again when the launch does not go ahead.
#pragma once

#include <cstddef>
#include <string>

namespace updatehelper {

// The longest value the helper reads whole: it reads each into a buffer of
// 2,048 bytes and does not use a path that fills it.
constexpr std::size_t kLongestValue = 2046;

struct Instructions {
    int instance = 0;
    std::string archive, destination, name, executable;
    // Written only when given: the archive's verification.
    std::string publicKey, signature, sha256;
    // Where the helper writes the result; empty for none.
    std::string resultFilename;
};

// Raised with a message for the user.
struct LaunchFailure {
    int status;
    std::string message;
};

class InstructionsFile {
public:
    // Writes the file under a fresh name; throws LaunchFailure.
    explicit InstructionsFile(const Instructions& Values);
    // Removes the file unless Keep() was called.
    ~InstructionsFile();
    InstructionsFile(const InstructionsFile&) = delete;
    InstructionsFile& operator=(const InstructionsFile&) = delete;

    const std::string& Path() const { return path_; }
    // The helper has it now: it deletes the file when it is done.
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

// The value as an INI value that reads back exactly: enclosed in quotes, so
// that the reader keeps blanks at either end. Throws LaunchFailure for a
// value that holds a line end, which would end the line.
std::string QuotedValue(const std::string& Key, const std::string& Value);
// "Key=value" and a line end, or nothing for an empty value.
std::string OptionalLine(const std::string& Key, const std::string& What, const std::string& Value);

} // namespace updatehelper
