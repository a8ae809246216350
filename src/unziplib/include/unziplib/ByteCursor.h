// Little-endian reads from a byte range, with bounds checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "unziplib/Failure.h"
#include "unziplib/LittleEndian.h"

namespace unziplib {

// Reads fields in order from bytes it does not own; pos_ only moves forward, so a record's fields
// are read in their stored order.
class ByteCursor {
public:
    // A read past the end throws UnzipFailure(failureCode, what + " is truncated"), e.g. "local
    // header is truncated"; what must outlive the cursor.
    ByteCursor(std::span<const uint8_t> bytes, int32_t failureCode, const char* what)
        : bytes_(bytes),
          failureCode_(failureCode),
          what_(what)
    {}

    size_t Remaining() const noexcept { return bytes_.size() - pos_; }
    size_t Position() const noexcept { return pos_; }

    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t U64() { return Take(8); }
    // The returned span points into the caller's bytes, not a copy.
    std::span<const uint8_t> Bytes(size_t count)
    {
        Need(count);
        auto out = bytes_.subspan(pos_, count);
        pos_ += count;
        return out;
    }
    std::string String(size_t count)
    {
        auto span = Bytes(count);
        return std::string(reinterpret_cast<const char*>(span.data()), span.size());
    }
    void Skip(size_t count) { Bytes(count); }

private:
    // Comparing with Remaining() instead of pos_ + count cannot overflow for a huge count.
    void Need(size_t count) const
    {
        if (count > Remaining())
            throw UnzipFailure(failureCode_, std::string(what_) + " is truncated");
    }
    // Only widths 2, 4 and 8 are passed, and each value fits its caller's cast.
    uint64_t Take(size_t width)
    {
        Need(width);
        const uint64_t value = LoadLittleEndian(bytes_.data() + pos_, width);
        pos_ += width;
        return value;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    int32_t failureCode_;
    const char* what_;
};

} // namespace unziplib
