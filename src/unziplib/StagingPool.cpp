#include "unziplib/StagingPool.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <system_error>

#include "unziplib/ArchiveFile.h"
#include "unziplib/EarlyFlush.h"
#include "unziplib/FileSystem.h"
#include "unziplib/MemberReader.h"
#include "unziplib/Plan.h"
#include "unziplib/Stager.h"
#include "unziplib/Validator.h"

namespace unziplib {

namespace {

// The calling thread looks at a large member's progress at least this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(20);

} // namespace

StagingPool::StagingPool(const ArchiveFile& archive, EarlyFlush& flush) : archive_(archive), flush_(flush)
{
    const size_t wanted = std::min(fs::CoresAvailable(), kMaxWorkers);
    // Each worker reads through a copy of its own: a copy's read window is
    // its thread's alone.
    std::vector<std::unique_ptr<ArchiveFile>> copies;
    copies.reserve(wanted);
    for (size_t i = 0; i < wanted; ++i)
        copies.push_back(std::make_unique<ArchiveFile>(archive));
    archives_ = std::move(copies);
    threads_.reserve(wanted);
    for (size_t i = 0; i < wanted; ++i) {
        try {
            threads_.emplace_back([this, i] { Work(*archives_[i]); });
        } catch (const std::system_error&) {
            break; // fewer workers; with none, the calling thread does the work
        }
    }
}

StagingPool::~StagingPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void StagingPool::Add(StagingJob& job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.push_back(&job);
    }
    work_.notify_one();
}

size_t StagingPool::Open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
}

StagingPool::Progress StagingPool::Wait(StagingJob& job, uint64_t seen)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t finishedBefore = finished_;
    const auto moved = [&] { return job.done || job.written > seen || finished_ != finishedBefore; };
    watched_ = &job;
    if (threads_.empty()) {
        while (!moved()) {
            Task task = Pick();
            if (task.kind == TaskKind::None)
                break;
            Run(task, archive_, lock);
        }
    } else {
        events_.wait_for(lock, kProgressInterval, moved);
    }
    return {job.written, job.done};
}

void StagingPool::Work(const ArchiveFile& archive)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        Task task = Pick();
        if (task.kind == TaskKind::None)
            work_.wait(lock);
        else
            Run(task, archive, lock);
    }
}

// The first task in archive order: writing comes before decoding, so that
// the chunks go out as they come and the decoders keep buffers to fill.
StagingPool::Task StagingPool::Pick()
{
    for (StagingJob* job : open_) {
        while (!job->writing && !job->ready.empty()) {
            StagingJob::Chunk chunk = std::move(job->ready.front());
            job->ready.pop_front();
            if (2 * chunk.index + 1 > job->failureRank) {
                Release(std::move(chunk.bytes)); // after the file's failure: never written
                continue;
            }
            job->writing = true;
            return {TaskKind::Write, job, std::move(chunk)};
        }
    }
    for (StagingJob* job : open_) {
        if (!job->writing && !job->decoding && job->decodeEnded && job->ready.empty() && !job->failure) {
            job->writing = true;
            return {TaskKind::Finish, job, {}};
        }
    }
    for (StagingJob* job : open_) {
        if (job->decodeEnded || job->decoding || job->failure)
            continue;
        if (free_.empty() && buffersMade_ >= kChunkCount)
            break;
        if (!job->started) {
            // Members start decoding in archive order, as memory allows.
            const uint64_t memory = job->action->member->decoderMemory;
            if (decoders_ > 0 &&
                (decoders_ >= std::max<size_t>(threads_.size(), 1) || decoderMemory_ + memory > kDecoderBudget))
                break;
            job->started = true;
            ++decoders_;
            decoderMemory_ += memory;
        }
        job->decoding = true;
        return {TaskKind::Decode, job, {}};
    }
    return {};
}

void StagingPool::Run(Task& task, const ArchiveFile& archive, std::unique_lock<std::mutex>& lock)
{
    switch (task.kind) {
    case TaskKind::Decode: Decode(*task.job, archive, lock); break;
    case TaskKind::Write: Write(*task.job, task.chunk, lock); break;
    case TaskKind::Finish: Finish(*task.job, lock); break;
    case TaskKind::None: return;
    }
    Settle(*task.job);
    work_.notify_all();
}

void StagingPool::Decode(StagingJob& job, const ArchiveFile& archive, std::unique_lock<std::mutex>& lock)
{
    std::vector<uint8_t> buffer;
    if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
    } else {
        ++buffersMade_;
    }
    lock.unlock();
    size_t filled = 0;
    bool ended = false;
    std::exception_ptr error;
    try {
        buffer.resize(kChunkSize);
        // Only the thread that decodes touches the reader.
        if (!job.reader)
            job.reader =
                std::make_unique<MemberReader>(archive, *job.action->member->record, job.action->member->dataOffset);
        job.reader->ReadThrough(archive);
        // Piece by piece, as a single thread would decode and write: what
        // decoded before a piece that fails is written all the same.
        while (filled < buffer.size()) {
            const size_t got = job.reader->Read(
                std::span<uint8_t>(buffer.data() + filled, std::min(Stager::kWritePiece, buffer.size() - filled)));
            if (got == 0) {
                ended = true;
                break;
            }
            filled += got;
        }
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    job.decoding = false;
    const bool failedMeanwhile = job.failure != nullptr; // a write: nothing after it is written
    if (filled > 0 && !failedMeanwhile) {
        job.ready.push_back({job.chunksMade++, job.decoded, filled, std::move(buffer)});
        job.decoded += filled;
    } else {
        Release(std::move(buffer));
    }
    if (error)
        Fail(job, 2 * job.chunksMade, error); // after the chunk decoded before it
    if (error || ended || failedMeanwhile)
        EndDecoding(job);
    if (ended && !error && !failedMeanwhile)
        WriteTheRest(job, lock);
}

// The thread that decoded a file's last chunk writes what no other thread
// is writing and finishes the file, in the same task: a small file is one
// chunk, and three hand-overs between threads (decode, write, finish) cost
// more than the file itself.
void StagingPool::WriteTheRest(StagingJob& job, std::unique_lock<std::mutex>& lock)
{
    while (!job.writing && !job.failure && !job.ready.empty()) {
        StagingJob::Chunk chunk = std::move(job.ready.front());
        job.ready.pop_front();
        job.writing = true;
        Write(job, chunk, lock);
    }
    if (!job.writing && !job.failure && job.ready.empty() && !job.done) {
        job.writing = true;
        Finish(job, lock);
    }
}

void StagingPool::Write(StagingJob& job, StagingJob::Chunk& chunk, std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    bool hole = false;
    std::exception_ptr error;
    try {
        hole = WriteStagedChunk(job, chunk.offset, std::span<const uint8_t>(chunk.bytes.data(), chunk.size));
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    job.writing = false;
    Release(std::move(chunk.bytes));
    if (error) {
        Fail(job, 2 * chunk.index + 1, error);
        return;
    }
    job.written += chunk.size;
    job.endsInHole = hole;
    unflushed_ += chunk.size;
    if (unflushed_ >= Stager::kFlushEvery && !flush_.Busy()) {
        // Started mid-file too: the flush covers what is written so far.
        flush_.Start(job.fd.Get());
        unflushed_ = 0;
    }
    if (&job == watched_)
        events_.notify_all();
}

void StagingPool::Finish(StagingJob& job, std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    std::exception_ptr error;
    try {
        FinishStagedFile(job);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    job.writing = false;
    job.fd.Reset();
    if (error)
        Fail(job, ~uint64_t{0} - 1, error);
    job.done = true;
}

void StagingPool::Fail(StagingJob& job, uint64_t rank, std::exception_ptr error)
{
    if (rank < job.failureRank) {
        job.failureRank = rank;
        job.failure = std::move(error);
    }
}

void StagingPool::EndDecoding(StagingJob& job)
{
    if (job.started && !job.decodeEnded) {
        --decoders_;
        decoderMemory_ -= job.action->member->decoderMemory;
    }
    job.decodeEnded = true;
    job.reader.reset();
}

void StagingPool::Release(std::vector<uint8_t>&& buffer)
{
    if (!buffer.empty())
        free_.push_back(std::move(buffer));
    else
        --buffersMade_; // one that could not be made after all
}

// A failed file with nothing left in flight is done: what is written stays
// for the staging folder's removal. A done file leaves the open ones.
void StagingPool::Settle(StagingJob& job)
{
    if (!job.done && job.failure && !job.decoding && !job.writing) {
        const bool writable = std::any_of(job.ready.begin(), job.ready.end(), [&](const StagingJob::Chunk& c) {
            return 2 * c.index + 1 < job.failureRank;
        });
        if (!writable) {
            EndDecoding(job);
            for (StagingJob::Chunk& c : job.ready)
                Release(std::move(c.bytes));
            job.ready.clear();
            job.fd.Reset();
            job.done = true;
        }
    }
    if (job.done) {
        const auto at = std::find(open_.begin(), open_.end(), &job);
        if (at != open_.end()) {
            open_.erase(at);
            ++finished_;
            events_.notify_all();
        }
    }
}

} // namespace unziplib
