/*
 * Turns a record into the run log's lines, each one behind a UTC time stamp and the process id.
 */
#include "platform/system/RunLog.h"
#include "platform/system/TimeStamp.h"

std::string StampedLines(const std::string& Record, unsigned long ProcessId, const char* LineEnd)
{
    const std::string stamp = UtcTimeStamp() + " [" + std::to_string(ProcessId) + "] ";
    const std::string text = Record.substr(0, Record.find('\0'));
    std::string lines;
    std::size_t start = 0;
    do {
        const std::size_t end = text.find('\n', start);
        lines += stamp + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + LineEnd;
        // After a final newline, start equals the size, so one more empty line is stamped; an
        // empty record also gives one line.
        start = end == std::string::npos ? text.size() + 1 : end + 1;
    } while (start <= text.size());
    return lines;
}
