/*
 * Keeps per-device bookkeeping: a mutex-guarded ordered set of unreadable sectors, plain atomic
 * request counters, and an optional per-sector tally under a second mutex. Each change to the set
 * publishes the new set size into an atomic count while the lock is still held, so readers that
 * see zero can skip the lock and the set entirely. The tally stores one saturating byte per sector
 * in 65536-sector pages, which are allocated on first touch and dropped when a new tally starts.
 */
#include "platform/device_ledger.h"

#include <algorithm>
#include <cstring>

namespace torvane {

namespace {
constexpr std::uint64_t kLedgerSectorBytes = 512;
}  // namespace

bool DeviceLedger::IsUnreadable(std::uint64_t sector) const
{
    // With nothing recorded, the answer is known without taking the mutex.
    if (!AnyUnreadable())
        return false;
    std::lock_guard lock(mutex_);
    return unreadable_.count(sector) != 0;
}

std::vector<std::uint64_t> DeviceLedger::UnreadableIn(std::uint64_t first, std::uint64_t end) const
{
    std::vector<std::uint64_t> out;
    if (!AnyUnreadable() || first >= end)
        return out;
    std::lock_guard lock(mutex_);
    // lower_bound starts at the first recorded sector not below first, and the set's order makes
    // the output ascending. The loop stops at the first sector at or past end.
    for (auto it = unreadable_.lower_bound(first); it != unreadable_.end() && *it < end; ++it)
        out.push_back(*it);
    return out;
}

void DeviceLedger::RecordUnreadable(const std::vector<std::uint64_t>& sectors)
{
    if (sectors.empty())
        return;
    std::lock_guard lock(mutex_);
    unreadable_.insert(sectors.begin(), sectors.end());
    // The published count is the set size after insertion, so sectors that were already recorded
    // do not raise it.
    recorded_.store(unreadable_.size(), std::memory_order_release);
}

void DeviceLedger::ForgetUnreadable()
{
    std::lock_guard lock(mutex_);
    unreadable_.clear();
    recorded_.store(0, std::memory_order_release);
}

void DeviceLedger::ForgetUnreadable(std::uint64_t first, std::uint64_t end)
{
    std::lock_guard lock(mutex_);
    // std::max turns an inverted range (end < first) into an empty one instead of an invalid
    // erase.
    unreadable_.erase(unreadable_.lower_bound(first), unreadable_.lower_bound(std::max(first, end)));
    recorded_.store(unreadable_.size(), std::memory_order_release);
}

bool DeviceLedger::LastReadable(std::uint64_t& sector) const
{
    sector = lastReadable_.load(std::memory_order_relaxed);
    // All ones is the initial value meaning no sector has been noted yet.
    return sector != ~std::uint64_t{0};
}

void DeviceLedger::CountRequest(std::uint64_t offset, std::size_t length, bool direct, bool failed)
{
    requests_.fetch_add(1, std::memory_order_relaxed);
    if (direct)
        direct_.fetch_add(1, std::memory_order_relaxed);
    if (failed)
        failed_.fetch_add(1, std::memory_order_relaxed);
    if (length == 0)
        return;
    const std::uint64_t first = offset / kLedgerSectorBytes;
    // length - 1 keeps the byte just past the request out of the range. For example, offset 1000
    // and length 100 give sectors 1 to 2 (two sectors), while offset 0 and length 512 give sector
    // 0 only.
    const std::uint64_t last = (offset + (length - 1)) / kLedgerSectorBytes;
    sectors_.fetch_add(last - first + 1, std::memory_order_relaxed);
    if (!Tallying())
        return;
    std::lock_guard lock(tallyMutex_);
    // The outer loop looks each page up once; s is advanced by the inner loop.
    for (std::uint64_t s = first; s <= last;) {
        const std::uint64_t page = s / kTallyPageSectors;
        auto& bytes = pages_[page];
        if (!bytes) {
            bytes.reset(new std::uint8_t[kTallyPageSectors]);
            std::memset(bytes.get(), 0, kTallyPageSectors);
        }
        // The span stops at the range end or the page end, whichever comes first. For example,
        // sectors 65530 to 65540 split into 65530..65535 on page 0 and 65536..65540 on page 1.
        const std::uint64_t pageEnd = std::min(last + 1, (page + 1) * kTallyPageSectors);
        for (; s < pageEnd; ++s) {
            std::uint8_t& n = bytes[s - page * kTallyPageSectors];
            // Saturates at 255 instead of wrapping back to zero.
            if (n != 255)
                ++n;
        }
    }
}

DeviceReadCounts DeviceLedger::Counts() const
{
    DeviceReadCounts c;
    c.requests = requests_.load(std::memory_order_relaxed);
    c.directRequests = direct_.load(std::memory_order_relaxed);
    c.sectorsAsked = sectors_.load(std::memory_order_relaxed);
    c.failedRequests = failed_.load(std::memory_order_relaxed);
    return c;
}

void DeviceLedger::StartTally()
{
    std::lock_guard lock(tallyMutex_);
    // Dropping every page under the lock makes the new tally start from zero.
    pages_.clear();
    tallying_.store(true, std::memory_order_relaxed);
}

void DeviceLedger::StopTally() { tallying_.store(false, std::memory_order_relaxed); }

std::uint32_t DeviceLedger::Touches(std::uint64_t sector) const
{
    std::lock_guard lock(tallyMutex_);
    auto it = pages_.find(sector / kTallyPageSectors);
    // For example, sector 70000 is page 1, index 4464. Sectors on pages that were never allocated
    // count as zero.
    return it == pages_.end() ? 0 : it->second[sector % kTallyPageSectors];
}

ReadTallySummary DeviceLedger::TallySummary() const
{
    ReadTallySummary out;
    std::lock_guard lock(tallyMutex_);
    // Only allocated pages are scanned, and sectors in them with a count of zero were never read.
    for (const auto& [page, bytes] : pages_) {
        for (std::uint64_t i = 0; i < kTallyPageSectors; ++i) {
            const std::uint8_t n = bytes[i];
            if (n == 0)
                continue;
            ++out.sectorsRead;
            if (n > 1)
                ++out.sectorsReadAgain;
            out.mostReads = std::max<std::uint32_t>(out.mostReads, n);
        }
    }
    return out;
}

}  // namespace torvane
