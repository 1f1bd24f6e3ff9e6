/*
 * Test doubles for devices. SparseDevice builds each read from a byte function, or zeros, and then
 * copies written regions over it; those regions sit in a map of runs that neither overlap nor
 * touch. FaultyDevice wraps an inner device and, under its mutex, counts touches of bad sectors
 * against the ledger, then fails, shortens or passes on the read as its FailureShape says.
 * GatedDevice parks each ReadAt on a condition variable until Release opens the gate or PassOne
 * hands out a permit, and ReleaseIfHeldTooLong runs a watchdog thread that opens the gate if
 * nobody else does in time. ViewLockCheckDevice notes reads made under a view lock, SlowDevice
 * sleeps before large reads, and ScopedTestRegistry resets the shared DeviceRegistry around a
 * test.
 */
#include "support/device_doubles.h"

#include <chrono>
#include <thread>

#include "base/view_mutex.h"
#include "disk/sector_reader.h"
#include "platform/device_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace torvane::test {

std::uint8_t SectorPattern(std::uint64_t offset)
{
    // n is the sector and i the byte within it; the final mask keeps only the low eight bits of
    // the sum.
    std::uint64_t n = offset / kSectorSize;
    std::uint64_t i = offset % kSectorSize;
    return static_cast<std::uint8_t>((n * 31 + i + (n >> 32) * 7) & 0xFF);
}

// ------------------------------------------------------------- SparseDevice

SparseDevice::SparseDevice(std::uint64_t sizeBytes, ByteFunction content, std::string name)
    : size_(sizeBytes), content_(std::move(content)), name_(std::move(name))
{
}

void SparseDevice::Write(std::uint64_t offset, const std::string& bytes)
{
    if (offset >= size_ || bytes.empty())
        return;
    // Bytes past the end are cut off: with size 1000, writing 20 bytes at offset 990 keeps 10.
    std::string data = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - offset)));
    const std::uint64_t end = offset + data.size();
    std::lock_guard lock(mutex_);
    // Merge with every region that overlaps or touches [offset, end): the new
    // bytes win, the old ones outside the new range are kept.
    auto it = regions_.upper_bound(offset);
    // Steps back one entry so that a region starting before offset that reaches or overlaps it is
    // merged too.
    if (it != regions_.begin())
        --it;
    std::uint64_t mergedStart = offset;
    std::string merged = data;
    // Uses <= so a region starting exactly at end, touching the new bytes, joins the merged run.
    while (it != regions_.end() && it->first <= end) {
        const std::uint64_t rStart = it->first;
        const std::uint64_t rEnd = rStart + it->second.size();
        // Only a region ending strictly before offset is left alone; one ending at offset merges.
        if (rEnd < offset) {
            ++it;
            continue;
        }
        if (rStart < mergedStart) {
            // Keeps the old head in front of the new bytes. Writing "b" at 1 over {0:"aaaa"} gives
            // "a"+"b" = "ab" starting at 0.
            merged = it->second.substr(0, static_cast<std::size_t>(mergedStart - rStart)) + merged;
            mergedStart = rStart;
        }
        const std::uint64_t mergedEnd = mergedStart + merged.size();
        if (rEnd > mergedEnd)
            merged += it->second.substr(static_cast<std::size_t>(mergedEnd - rStart));
        it = regions_.erase(it);
    }
    // One entry replaces every region it absorbed, which keeps the map free of overlapping or
    // touching runs.
    regions_[mergedStart] = std::move(merged);
}

std::int64_t SparseDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t length)
{
    if (offset >= size_ || length == 0)
        return 0;
    // Reads are clamped to the device end; a read at or past the end returns 0.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (content_) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = content_(offset + i);
    } else {
        std::memset(out, 0, n);
    }
    std::lock_guard lock(mutex_);
    const std::uint64_t end = offset + n;
    auto it = regions_.upper_bound(offset);
    if (it != regions_.begin())
        --it;
    // Each region intersecting [offset, end) overwrites its overlapping bytes in the output, so
    // written data wins over the function.
    for (; it != regions_.end() && it->first < end; ++it) {
        const std::uint64_t rStart = it->first;
        const std::uint64_t rEnd = rStart + it->second.size();
        if (rEnd <= offset)
            continue;
        const std::uint64_t from = std::max(rStart, offset);
        const std::uint64_t to = std::min(rEnd, end);
        std::memcpy(out + (from - offset), it->second.data() + (from - rStart), static_cast<std::size_t>(to - from));
    }
    return static_cast<std::int64_t>(n);
}

// ------------------------------------------------------------- FaultyDevice

const char* FailureShapeName(FailureShape shape)
{
    switch (shape) {
    case FailureShape::kShortRead: return "ShortRead";
    case FailureShape::kWholeRequest: return "WholeRequest";
    case FailureShape::kReadAhead: return "ReadAhead";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

FailureShape DefaultFailureShape()
{
    const char* env = std::getenv("TORVANE_TEST_FAILURE_SHAPE");
    // An unset variable compares as empty and falls through to kShortRead.
    const std::string shape = env ? env : "";
    if (shape == "whole")
        return FailureShape::kWholeRequest;
    if (shape == "readahead")
        return FailureShape::kReadAhead;
    return FailureShape::kShortRead;
}

FaultyDevice::FaultyDevice(DevicePtr inner, FailureShape shape, std::size_t windowBytes)
    : inner_(std::move(inner)), shape_(shape), window_(std::max<std::size_t>(windowBytes, kSectorSize))
{
}

void FaultyDevice::FailRange(std::uint64_t first, std::uint64_t length)
{
    std::lock_guard lock(mutex_);
    // Ranges are kept as given; overlapping calls add separate entries, and a sector in two ranges
    // is counted twice by CountTouches.
    failing_.emplace_back(first, first + length);
}

void FaultyDevice::HealAll()
{
    std::lock_guard lock(mutex_);
    failing_.clear();
}

std::uint32_t FaultyDevice::BadSectorTouches(std::uint64_t sector) const
{
    std::lock_guard lock(mutex_);
    auto it = touches_.find(sector);
    return it == touches_.end() ? 0 : it->second;
}

std::uint32_t FaultyDevice::MostBadSectorTouches() const
{
    std::lock_guard lock(mutex_);
    std::uint32_t most = 0;
    for (const auto& [sector, n] : touches_)
        most = std::max(most, n);
    return most;
}

std::size_t FaultyDevice::BadSectorsTouched() const
{
    std::lock_guard lock(mutex_);
    return touches_.size();
}

void FaultyDevice::ResetCounts()
{
    std::lock_guard lock(mutex_);
    touches_.clear();
    calls_ = 0;
    failedCalls_ = 0;
    afterRecorded_ = 0;
    largestFailed_ = 0;
}

std::size_t FaultyDevice::RecordedReadable() const
{
    // Asks the ledger for every recorded sector before taking mutex_, then counts those that
    // overlap no failing range.
    const std::vector<std::uint64_t> recorded = Ledger().UnreadableIn(0, ~std::uint64_t{0});
    std::lock_guard lock(mutex_);
    std::size_t readable = 0;
    for (std::uint64_t s : recorded) {
        const bool bad = std::any_of(failing_.begin(), failing_.end(), [&](const auto& r) {
            return r.first < (s + 1) * kSectorSize && r.second > s * kSectorSize;
        });
        readable += bad ? 0 : 1;
    }
    return readable;
}

// Runs with mutex_ held by Read, over the chunk-capped length. Each bad sector in [from, to) is
// counted: sectors from / kSectorSize through (to - 1) / kSectorSize.
void FaultyDevice::CountTouches(std::uint64_t offset, std::size_t length)
{
    if (length == 0)
        return;
    const std::uint64_t end = offset + length;
    for (const auto& [first, last] : failing_) {
        const std::uint64_t from = std::max(first, offset);
        const std::uint64_t to = std::min(last, end);
        if (from >= to)
            continue;
        for (std::uint64_t s = from / kSectorSize; s <= (to - 1) / kSectorSize; ++s) {
            if (Ledger().IsUnreadable(s))
                ++afterRecorded_;
            else
                ++touches_[s];
        }
    }
}

std::int64_t FaultyDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t length)
{
    return Read(offset, buffer, length, false);
}

std::int64_t FaultyDevice::ReadDirect(std::uint64_t offset, void* buffer, std::size_t length)
{
    return Read(offset, buffer, length, true);
}

std::int64_t FaultyDevice::Read(std::uint64_t offset, void* buffer, std::size_t length, bool direct)
{
    // Every call counts, including those failed by FailEverything and zero-length ones.
    ++calls_;
    // FailEverything wins before the zero-length check, so even an empty read fails then.
    if (failAll_) {
        ++failedCalls_;
        errno = failAllErrno_;
        return -1;
    }
    if (length == 0)
        return 0;
    std::size_t limit = length;
    if (std::size_t chunk = maxChunk_; chunk != 0)
        limit = std::min(limit, chunk);
    {
        std::lock_guard lock(mutex_);
        CountTouches(offset, limit);
        const std::uint64_t end = offset + limit;
        // A polite device fails alike past the cache; a buffered read of a
        // read-ahead device fails whole windows.
        const bool whole = shape_ == FailureShape::kWholeRequest || (shape_ == FailureShape::kReadAhead && direct);
        const bool windowed = shape_ == FailureShape::kReadAhead && !direct;
        bool fail = false;
        for (const auto& [first, last] : failing_) {
            std::uint64_t badFirst = first, badEnd = last;
            if (windowed) {
                // Rounds the bad range out to whole windows. With window 4096 and bad [5000,
                // 5100), the range becomes [4096, 8192): a read of 8192 at 0 returns 4096 bytes,
                // and a read at 4096 fails.
                badFirst = first / window_ * window_;
                badEnd = (last + window_ - 1) / window_ * window_;
            }
            if (badFirst >= end || badEnd <= offset)
                continue;  // not touched
            // A read starting inside the bad range fails in every shape; one starting before it
            // fails only in whole mode.
            if (whole || offset >= badFirst) {
                fail = true;
                break;
            }
            // Shortens to the nearest bad start over all ranges. In kShortRead, reading [0, 8192)
            // with bad [5000, 5100) returns 5000 bytes.
            limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, badFirst - offset));  // stop short
        }
        if (fail) {
            ++failedCalls_;
            // Records the size of the request as asked, not of the chunk-capped part.
            const std::uint64_t sectors = (length + kSectorSize - 1) / kSectorSize;
            if (sectors > largestFailed_)
                largestFailed_ = sectors;
            errno = EIO;
            return -1;
        }
    }
    // The inner read runs outside mutex_ and may itself return fewer than limit bytes.
    return inner_->ReadAt(offset, buffer, limit);
}

// -------------------------------------------------------------- GatedDevice

ReleaseIfHeldTooLong::ReleaseIfHeldTooLong(GatedDevice& gate, std::chrono::milliseconds after)
    : thread_([this, &gate, after] {
          // thread_ is the last member, so mutex_, cv_ and done_ exist before this lambda runs.
          std::unique_lock<std::mutex> lock(mutex_);
          // Times out only if Done() did not come within `after`; the gate is then opened and the
          // late release noted.
          if (!cv_.wait_for(lock, after, [this] { return done_; })) {
              releasedLate_ = true;
              gate.Release();
          }
      })
{
}

ReleaseIfHeldTooLong::~ReleaseIfHeldTooLong()
{
    // Done() wakes the watchdog at once, so join does not wait out the full delay.
    Done();
    thread_.join();
}

void ReleaseIfHeldTooLong::Done()
{
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    cv_.notify_all();
}

GatedDevice::GatedDevice(DevicePtr inner, std::atomic<bool>* destroyed) : inner_(std::move(inner)), destroyed_(destroyed)
{
}

GatedDevice::~GatedDevice()
{
    // The flag outlives the device, so a test can see the last reference go.
    if (destroyed_)
        *destroyed_ = true;
}

void GatedDevice::WaitForReaders(int n)
{
    std::unique_lock lock(mutex_);
    // waiting_ counts reads blocked in ReadAt right now; each arrival notifies cv_.
    cv_.wait(lock, [&] { return waiting_ >= n; });
}

void GatedDevice::Release()
{
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

std::int64_t GatedDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t length)
{
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        ++arrived_;
        // Wakes WaitForReaders and WaitForReaderOr so they see the new arrival.
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_ || permits_ > 0; });
        // An open gate lets reads through without using a permit.
        if (!open_)
            --permits_;
        --waiting_;
    }
    // The gate's lock is dropped before the inner read, so the read runs while other reads queue.
    return inner_->ReadAt(offset, buffer, length);
}

void GatedDevice::HoldEachRead()
{
    std::lock_guard lock(mutex_);
    open_ = false;
    // Also makes WaitForReaderOr wait for a read arriving after this call.
    passed_ = arrived_;   // reads that came through the open gate count as passed
    permits_ = 0;
}

bool GatedDevice::WaitForReaderOr(const std::function<bool()>& done)
{
    std::unique_lock lock(mutex_);
    // arrived_ > passed_ means a read arrived that PassOne has not covered yet.
    while (arrived_ <= passed_) {
        if (done())
            return false;
        // `done` is not signalled through cv_, so it is polled every 5 ms.
        cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

void GatedDevice::PassOne()
{
    std::lock_guard lock(mutex_);
    ++passed_;
    // One permit lets one waiting read out of the closed gate.
    ++permits_;
    cv_.notify_all();
}

// ------------------------------------------------------- ViewLockCheckDevice

// Where a read under a view lock is noted: a place for a debugger's breakpoint.
[[gnu::noinline]] void ReadUnderViewLock(std::uint64_t offset)
{
    // The empty asm takes offset as an input and clobbers memory, so the call and its argument are
    // not optimised away.
    asm volatile("" : : "r"(offset) : "memory");
}

std::int64_t ViewLockCheckDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t length)
{
    ++reads_;
    if (ViewMutex::HeldByThisThread() > 0) {
        ReadUnderViewLock(offset);
        ++underLock_;
        std::lock_guard lock(mutex_);
        // Only the first 16 offsets are kept; the counters keep counting past that.
        if (offsets_.size() < 16)
            offsets_.push_back(offset);
    }
    return inner_->ReadAt(offset, buffer, length);
}

std::vector<std::uint64_t> ViewLockCheckDevice::OffsetsUnderViewLock() const
{
    std::lock_guard lock(mutex_);
    return offsets_;
}

// ------------------------------------------------------- ScopedTestRegistry

ScopedTestRegistry::ScopedTestRegistry()
{
    // Closes the device handle before resetting the registry, and runs again on destruction.
    CloseDeviceHandle();
    DeviceRegistry::Instance().Reset();
    DeviceRegistry::Instance().SetSysfsRoot("");
}

ScopedTestRegistry::~ScopedTestRegistry()
{
    CloseDeviceHandle();
    DeviceRegistry::Instance().Reset();
}

std::int64_t SlowDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t length)
{
    // The delay is read once per call, so a change affects later reads; shorter reads and a delay
    // of 0 or less pass at once.
    if (const int ms = delayMs.load(); ms > 0 && length >= minLength_)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return inner_->ReadAt(offset, buffer, length);
}

}  // namespace torvane::test
