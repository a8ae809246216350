#pragma once

#include "platform/system/FileStream.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads a file through a buffer, so that a scan that reads a few bytes at a
// time costs one system call per buffer, not one per read. Positions are the
// file's own.
class BufferedFileReader {
public:
    explicit BufferedFileReader(const std::string& FileName, std::size_t BufferSize = 64 * 1024);

    // Reads up to Count bytes; returns how many came.
    std::int64_t Read(void* Buffer, std::int64_t Count);
    // Moves the position by Offset from the current one; returns the new
    // position, or -1 when it would fall outside what the file can address.
    std::int64_t SeekForward(std::int64_t Offset);
    std::int64_t Position() const { return position_; }
    std::int64_t Size() const { return size_; }

private:
    bool Fill();

    TFileStream stream_;
    std::int64_t size_;
    std::int64_t position_ = 0; // logical position in the file
    std::vector<unsigned char> buffer_;
    std::int64_t bufferStart_ = 0; // file position of buffer_[0]
    std::size_t bufferLength_ = 0; // valid bytes in buffer_
};
