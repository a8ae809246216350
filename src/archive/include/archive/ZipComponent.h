#pragma once

#include "archive/UnzipLib.h"
#include "platform/system/Components.h"
#include "platform/system/Lists.h"

#include <cstdint>
#include <functional>
#include <string>

// A set of up to eight members of an enumeration, held in one byte: member n
// in bit n.
template <class E>
class TByteSet {
public:
    constexpr TByteSet() = default;
    constexpr TByteSet(std::initializer_list<E> Members)
    {
        for (E m : Members)
            bits_ = static_cast<std::uint8_t>(bits_ | Bit(m));
    }
    constexpr bool Contains(E Member) const { return (bits_ & Bit(Member)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint8_t Bits() const { return bits_; }
    static constexpr TByteSet FromBits(std::uint8_t Bits)
    {
        TByteSet s;
        s.bits_ = Bits;
        return s;
    }
    friend constexpr bool operator==(TByteSet, TByteSet) = default;

private:
    static constexpr std::uint8_t Bit(E m) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(m)); }
    std::uint8_t bits_ = 0;
};

enum class AddOptsEnum : std::uint8_t {
    AddDirNames,
    AddRecurseDirs,
    AddMove,
    AddFreshen,
    AddUpdate,
    AddZipTime,
    AddForceDOS
};
enum class ExtrOptsEnum : std::uint8_t { ExtrDirNames, ExtrOverWrite, ExtrFreshen, ExtrUpdate };
using AddOpts = TByteSet<AddOptsEnum>;
using ExtrOpts = TByteSet<ExtrOptsEnum>;

enum class ProgressType : std::uint8_t { ProgrFileBegin = 0, ProgrFileStep = 1, ProgrBatchEnd = 2 };

using TProgressEvent =
    std::function<void(TObject* Sender, ProgressType ProgrType, const std::string& Filename, std::int32_t FileSize)>;
using TMessageEvent = std::function<void(TObject* Sender, std::int32_t ErrCode, const std::string& Message)>;

// One archive member as the unzip library reads it (its local header checked
// against the central directory). The first ten fields are the 26 bytes
// behind the local header's signature, in file order.
struct ZipDirEntry {
    std::uint16_t VersionNeeded = 0;
    std::uint16_t Flag = 0;
    std::uint16_t CompressionMethod = 0;
    std::uint16_t ModTime = 0;
    std::uint16_t ModDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t FileNameLength = 0;
    std::uint16_t ExtraFieldLength = 0;
    std::string FileName;
    // The sizes whole, beyond 32 bits too (the two above are cut to
    // 0xFFFFFFFF, as a zip64 local header marks them).
    std::uint64_t CompressedSize64 = 0;
    std::uint64_t UncompressedSize64 = 0;

    static constexpr int HeaderBytes = 26;
    // Fills the first ten fields from the 26 little-endian header bytes.
    void SetHeaderFields(const unsigned char (&Bytes)[HeaderBytes]);
};

// The archive component: the archive settings, the member list read through
// the unzip library, and the extraction through it.
class TZipComponent : public TComponent {
public:
    explicit TZipComponent(TComponent* AOwner);
    ~TZipComponent() override;

    // Properties that only store their value.
    bool Verbose = false;
    bool Trace = false;
    std::int32_t AddCompLevel = 9;
    AddOpts AddOptions;
    std::string ExtrBaseDir;
    ExtrOpts ExtrOptions;
    TNotifyEvent OnDirUpdate;
    TProgressEvent OnProgress;
    TMessageEvent OnMessage;

    // The file specifications handed to the unzip library. Writing copies the
    // items; the list object stays the component's own.
    TStrings& FSpecArgs() { return specArgs_; }
    void SetFSpecArgs(const TStrings& Value) { specArgs_.Assign(Value); }

    // Writing the archive's path reads its member list at once.
    const std::string& ZipFilename() const { return zipFilename_; }
    void SetZipFilename(const std::string& Value);

    // The members the library extracts, in archive order.
    TList<ZipDirEntry> DirEntries;
    void ClearDirEntries();

    // While set, the unzip library is asked to stop the run.
    bool AbortRequested = false;
    bool Extracting() const { return extracting_; }
    std::int32_t UnzipResult() const { return unzipResult_; }
    const TUnzipRequest& UnzipRequest() const { return request_; }

    // Runs one extraction into ExtrBaseDir and returns when it has ended.
    void ExtractFiles();

    // The live component that a library callback's Requester refers to;
    // raises EInvalidCast when it refers to none.
    static TZipComponent* FromRequester(void* Requester);

private:
    void ReadDirectory();
    void PrepareUnzipRequest();

    TStringList specArgs_;
    std::string zipFilename_;
    bool extracting_ = false;
    std::int32_t unzipResult_ = 0;
    TUnzipRequest request_{};
};

// The routine whose address every request carries: turns each library call
// into at most one of the component's events and answers AbortRequested.
TUnzipBool UNZIP_CALL UnzipCallback(const TUnzipCallbackInfo* Info);

// Overwrites a closing CR or LF in the last two positions with NUL, keeping the
// length.
std::string TrimMessageEnd(const std::string& Text);

// The file begins as a ZIP archive does: with a local file header, an end of
// central directory record (an archive with no members) or the mark of a
// split archive. A damaged download still does; a document or a photo does
// not.
bool BeginsAsZipArchive(const std::string& FileName);

// The texts the component shows in its plain message box.
inline constexpr const char* FatalDllErrorText = "Fatal DLL Error: abort exception";
