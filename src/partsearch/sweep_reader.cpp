#include "partsearch/sweep_reader.h"

#include "disk/sector_reader.h"
#include "platform/thread_priority.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace torvane {

std::size_t ReadAsFarAsPossible(Device& device, std::uint64_t offset, std::uint8_t* buffer, std::size_t length)
{
    // The sector reader reads around bad sectors (and remembers them); what
    // is handed on stops at the first one, or at the device's end.
    std::vector<std::uint64_t> badAt;
    SectorReadReport report;
    report.unreadableAt = &badAt;
    const std::uint64_t got = ReadBytesFrom(device, offset, buffer, length, &report);
    if (badAt.empty())
        return static_cast<std::size_t>(got);
    const std::uint64_t firstBad = std::max(badAt.front(), offset);
    return static_cast<std::size_t>(std::min<std::uint64_t>(got, firstBad - offset));
}

// --- BlockStream ------------------------------------------------------------------

BlockStream::BlockStream(Device& device, std::uint64_t first, std::uint64_t end, std::uint32_t blockSectors,
                         unsigned depth)
    : device_(device), first_(first), end_(end), blockSectors_(blockSectors == 0 ? 1 : blockSectors)
{
    if (end_ > first_)
        blockCount_ = (end_ - first_ + blockSectors_ - 1) / blockSectors_;
    synchronous_ = depth == 0;
    slots_.resize(synchronous_ ? 1 : std::max(2u, depth));
    for (Slot& s : slots_)
        s.bytes.resize(static_cast<std::size_t>(blockSectors_) * kSectorSize);
}

BlockStream::~BlockStream()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void BlockStream::Fill(Slot& slot, std::uint64_t index)
{
    const std::uint64_t start = first_ + index * blockSectors_;
    const std::uint64_t sectors = std::min<std::uint64_t>(blockSectors_, end_ - start);
    std::size_t got = 0;
    if (start <= std::numeric_limits<std::uint64_t>::max() / kSectorSize)
        got = ReadAsFarAsPossible(device_, start * kSectorSize, slot.bytes.data(),
                                  static_cast<std::size_t>(sectors) * kSectorSize);
    slot.block = Block{start, got / kSectorSize, slot.bytes.data()};
}

void BlockStream::Produce(std::uint64_t from)
{
    const std::uint64_t depth = slots_.size();
    for (std::uint64_t k = from; k < blockCount_; ++k) {
        {
            std::unique_lock lock(mutex_);
            // Block k may go into its slot once the block `depth` before it
            // has been handed back.
            auto occupied = [&] { return k - (consumed_ - (holding_ ? 1 : 0)); };
            cv_.wait(lock, [&] { return quit_ || occupied() < depth; });
            if (quit_)
                break;
        }
        Fill(slots_[k % depth], k);
        {
            std::lock_guard lock(mutex_);
            readCount_ = k + 1;
        }
        cv_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        readerDone_ = true;
    }
    cv_.notify_all();
}

bool BlockStream::Next(Block& out)
{
    if (!thread_.joinable()) {
        // Read here: no read-ahead, or while the first blocks tell how fast
        // the source is, or for good after a source as fast as memory.
        if (consumed_ >= blockCount_)
            return false;
        Slot& slot = slots_[consumed_ % slots_.size()];
        const auto started = std::chrono::steady_clock::now();
        Fill(slot, consumed_);
        const auto took = std::chrono::steady_clock::now() - started;
        out = slot.block;
        ++consumed_;
        ++readInline_;
        if (!synchronous_ && !decided_) {
            readTimes_.push_back(took);
            if (readTimes_.size() >= kSettleBlocks) {
                // The lower quartile, so that reads put aside for a while by
                // a busy machine do not make the page cache look slow (a
                // disk gives none of its reads that fast).
                decided_ = true;
                const auto quartile = readTimes_.begin() + static_cast<std::ptrdiff_t>(readTimes_.size() / 4);
                std::nth_element(readTimes_.begin(), quartile, readTimes_.end());
                inline_ = *quartile < kInlineBlockTime;
                if (!inline_ && consumed_ < blockCount_) {
                    // A disk: the rest is read ahead while this block and
                    // the ones after it are examined.
                    holding_ = true;
                    readCount_ = consumed_;
                    thread_ = StartWorkerThread([this, from = consumed_] { Produce(from); });
                }
            }
        }
        return true;
    }
    std::unique_lock lock(mutex_);
    if (holding_) {
        holding_ = false;
        cv_.notify_all();
    }
    if (consumed_ >= blockCount_)
        return false;
    cv_.wait(lock, [&] { return readCount_ > consumed_ || readerDone_; });
    Slot& slot = slots_[consumed_ % slots_.size()];
    if (readCount_ <= consumed_) {
        // The reader stopped short (it was told to quit): read here.
        const std::uint64_t index = consumed_;
        lock.unlock();
        Fill(slot, index);
        lock.lock();
        ++readInline_;
    }
    out = slot.block;
    ++consumed_;
    holding_ = true;
    return true;
}

// --- ProbeReader --------------------------------------------------------------------

ProbeReader::ProbeReader(Device& device, unsigned threads) : device_(device)
{
    threads = std::max(1u, threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.push_back(StartWorkerThread([this] { Work(); }));
}

ProbeReader::~ProbeReader()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void ProbeReader::Read(const std::vector<std::uint64_t>& sectors, std::vector<Sector>& out, std::vector<char>& ok)
{
    out.assign(sectors.size(), Sector{});
    ok.assign(sectors.size(), 0);
    RunBatch(sectors.size(), [&](std::size_t i) {
        const std::uint64_t sector = sectors[i];
        Sector& dest = out[i];
        bool good = false;
        if (sector <= std::numeric_limits<std::uint64_t>::max() / kSectorSize) {
            // Zeros past the device's end and for an unreadable sector.
            good = ReadBytesFrom(device_, sector * kSectorSize, dest.data(), dest.size()) > 0;
        }
        ok[i] = good ? 1 : 0;
    });
}

void ProbeReader::Read(const std::vector<Run>& runs, std::vector<std::vector<std::uint8_t>>& out,
                       std::vector<std::uint32_t>& got)
{
    out.resize(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        out[i].assign(static_cast<std::size_t>(runs[i].count) * kSectorSize, 0);
    got.assign(runs.size(), 0);
    RunBatch(runs.size(), [&](std::size_t i) {
        const Run& run = runs[i];
        if (run.first > std::numeric_limits<std::uint64_t>::max() / kSectorSize)
            return;
        const std::size_t bytes = ReadAsFarAsPossible(device_, run.first * kSectorSize, out[i].data(), out[i].size());
        got[i] = static_cast<std::uint32_t>((bytes + kSectorSize - 1) / kSectorSize);
    });
}

void ProbeReader::RunBatch(std::size_t count, const std::function<void(std::size_t)>& task)
{
    if (count == 0)
        return;
    std::unique_lock lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0);
    done_.store(0);
    ++batch_;
    cv_.notify_all();
    doneCv_.wait(lock, [&] { return done_.load() == count_; });
    task_ = nullptr;
}

void ProbeReader::Work()
{
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return quit_ || batch_ != seen; });
            if (quit_)
                return;
            seen = batch_;
        }
        // The batch's slots are taken one by one without the lock; the last
        // reader to finish wakes the caller.
        for (std::size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
            (*task_)(i);
            if (done_.fetch_add(1) + 1 == count_) {
                std::lock_guard lock(mutex_);
                doneCv_.notify_all();
            }
        }
    }
}

}  // namespace torvane
