// Fills staged files on worker threads: reads and decodes each member's data
// in chunks, checks its CRC-32 and size, writes the chunks into the file the
// calling thread created for it, then gives the file its mode and time and
// closes it. The calling thread goes on creating files and reporting while
// the workers fill them, and learns of each file's progress and outcome
// through the pool, so that it can send the events in archive order.
//
// Per file the chunks are decoded one after another and written one after
// another, in order; a chunk is written while the next one decodes, on the
// other thread, and members are decoded side by side on as many workers as
// there are (no more than the cores the process may run on). A member's decoder starts
// only while the decoders alive take no more than kDecoderBudget bytes of
// memory between them (one always may), and chunks come from a fixed set of
// kChunkCount buffers, so the memory stays bounded whatever the members.
//
// A file's failure is the one that came first in the order a single thread
// would have met it: a chunk that fails to decode after the chunks before it
// were written, a write after the chunk before it. What was written up to
// there is what the calling thread reports in steps before the failure.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "unziplib/UniqueFd.h"

namespace unziplib {

class ArchiveFile;
class EarlyFlush;
class MemberReader;
struct Action;

// One file to fill: made by the calling thread, filled by the pool.
struct StagingJob {
    const Action* action = nullptr;
    UniqueFd fd;                // the staged file, created empty
    bool modeAsCreated = false; // created with its final mode already

    // The pool's, under its lock; the calling thread reads them through
    // StagingPool::Wait.
    struct Chunk {
        size_t index = 0;
        uint64_t offset = 0;
        size_t size = 0;
        std::vector<uint8_t> bytes;
    };
    std::unique_ptr<MemberReader> reader; // while decoding
    bool started = false;
    bool decoding = false;    // a thread is decoding its next chunk
    bool decodeEnded = false; // no more chunks come
    bool writing = false;     // a thread is writing a chunk or finishing the file
    size_t chunksMade = 0;
    uint64_t decoded = 0;
    uint64_t written = 0;       // bytes of the chunks written, in order
    bool endsInHole = false;    // the last chunk written was all zero and left as a hole
    uint64_t writebackFrom = 0; // the data before this offset has been handed to writeback
    std::deque<Chunk> ready;    // decoded, waiting to be written
    std::exception_ptr failure;
    uint64_t failureRank = ~uint64_t{0}; // where it came: 2 * chunk (decode), 2 * chunk + 1 (write)
    bool done = false;
};

class StagingPool {
public:
    // Large chunks: every hand-over between threads costs a wake-up.
    static constexpr size_t kChunkSize = 1024 * 1024;
    static constexpr size_t kChunkCount = 8;
    static constexpr uint64_t kDecoderBudget = 40u << 20;
    // Workers started at most, whatever the cores. On Windows none: the
    // calling thread fills the files itself. Under Wine as these machines
    // run it (its 32-bit loader under qemu), a process that has started a
    // second thread crashes at its next raised exception, and the program
    // raises one for every trace record (OutputDebugStringA); two threads
    // waiting on one of mingw's condition variables hang or crash there too.
#ifdef _WIN32
    static constexpr size_t kMaxWorkers = 0;
#else
    static constexpr size_t kMaxWorkers = 8;
#endif

    // Starts the workers: as many as the cores the process may run on (at most
    // kMaxWorkers); none when no thread can be started, and then the
    // calling thread fills the files itself while it waits.
    StagingPool(const ArchiveFile& archive, EarlyFlush& flush);
    // Stops the workers after the chunk each is busy with, and joins them.
    ~StagingPool();
    StagingPool(const StagingPool&) = delete;
    StagingPool& operator=(const StagingPool&) = delete;

    size_t Workers() const noexcept
    {
        return threads_.size();
    }

    // Hands a created file over; the job stays where it is until it is done.
    void Add(StagingJob& job);
    // The files handed over and not yet done.
    size_t Open();

    struct Progress {
        uint64_t written = 0;
        bool done = false;
    };
    // Waits, for a while at most, until the job is done, more of it has
    // been written than `seen`, or a file has been done (room for one more).
    Progress Wait(StagingJob& job, uint64_t seen);

private:
    enum class TaskKind { None, Decode, Write, Finish };
    struct Task {
        TaskKind kind = TaskKind::None;
        StagingJob* job = nullptr;
        StagingJob::Chunk chunk;
    };

    void Work(const ArchiveFile& archive);
    Task Pick();
    void Run(Task& task, const ArchiveFile& archive, std::unique_lock<std::mutex>& lock);
    void Decode(StagingJob& job, const ArchiveFile& archive, std::unique_lock<std::mutex>& lock);
    void Write(StagingJob& job, StagingJob::Chunk& chunk, std::unique_lock<std::mutex>& lock);
    void Finish(StagingJob& job, std::unique_lock<std::mutex>& lock);
    void WriteTheRest(StagingJob& job, std::unique_lock<std::mutex>& lock);
    void Fail(StagingJob& job, uint64_t rank, std::exception_ptr error);
    void EndDecoding(StagingJob& job);
    void Release(std::vector<uint8_t>&& buffer);
    void Settle(StagingJob& job);

    const ArchiveFile& archive_; // the calling thread's
    EarlyFlush& flush_;
    std::vector<std::unique_ptr<ArchiveFile>> archives_; // one for each worker
    std::mutex mutex_;
    std::condition_variable work_;        // for the workers: a task may be there
    std::condition_variable events_;      // for the calling thread: progress
    std::deque<StagingJob*> open_;        // in archive order
    const StagingJob* watched_ = nullptr; // the job the calling thread waits for
    std::vector<std::vector<uint8_t>> free_;
    size_t buffersMade_ = 0;
    size_t decoders_ = 0;
    uint64_t decoderMemory_ = 0;
    uint64_t unflushed_ = 0;
    uint64_t finished_ = 0; // files done so far
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace unziplib
