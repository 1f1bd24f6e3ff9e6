// What was asked of one open device, and which of its sectors could not be
// read.
//
// The sector reader (disk/sector_reader.h) keeps it for every device: each
// request it sends (counted with the sectors it covers and whether it
// failed), and each sector it found unreadable once it had read the sectors
// around it. A sector recorded here is not asked of the device again while
// the program keeps the device open; a device opened again (it left and came
// back) starts with a fresh ledger. The user's Retry forgets the sectors it
// asks for again.
//
// A per-sector tally of the requests can be switched on (ReadTallyScope) to
// tell how many sectors a step read and how many it read more than once.
//
// All members are thread-safe. The record and the tally each have a small
// lock of their own that is never held across a device read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace torvane {

struct DeviceReadCounts {
    std::uint64_t requests = 0;        // reads sent to the device
    std::uint64_t directRequests = 0;  // of them, reads past the page cache (sector by sector after an error)
    std::uint64_t sectorsAsked = 0;    // sectors those reads covered, counted once per read
    std::uint64_t failedRequests = 0;  // reads the device failed
};

struct ReadTallySummary {
    std::uint64_t sectorsRead = 0;       // distinct sectors asked of the device
    std::uint64_t sectorsReadAgain = 0;  // of them, asked more than once
    std::uint32_t mostReads = 0;         // the most reads of one sector (counts stop at 255)
};

class DeviceLedger {
public:
    DeviceLedger() = default;
    DeviceLedger(const DeviceLedger&) = delete;
    DeviceLedger& operator=(const DeviceLedger&) = delete;

    // --- sectors found unreadable
    bool AnyUnreadable() const { return recorded_.load(std::memory_order_acquire) != 0; }
    std::size_t UnreadableCount() const { return recorded_.load(std::memory_order_acquire); }
    bool IsUnreadable(std::uint64_t sector) const;
    // The recorded sectors in [first, end), in order.
    std::vector<std::uint64_t> UnreadableIn(std::uint64_t first, std::uint64_t end) const;
    void RecordUnreadable(const std::vector<std::uint64_t>& sectors);
    // The device is asked again for every sector, or for those in [first, end).
    void ForgetUnreadable();
    void ForgetUnreadable(std::uint64_t first, std::uint64_t end);

    // --- whether the device still answers
    // A sector the device gave a moment ago: asked again to tell a device that
    // went away (every read fails) from a bad sector.
    void NoteReadable(std::uint64_t sector) { lastReadable_.store(sector, std::memory_order_relaxed); }
    bool LastReadable(std::uint64_t& sector) const;
    // Set when reads failed because the device is gone; such failures record nothing.
    void SetGone(bool gone) { gone_.store(gone, std::memory_order_relaxed); }
    bool Gone() const { return gone_.load(std::memory_order_relaxed); }

    // --- what was asked
    void CountRequest(std::uint64_t offset, std::size_t length, bool direct, bool failed);
    DeviceReadCounts Counts() const;

    // --- per-sector tally (off unless asked for)
    // Starts counting every sector of every request from zero.
    void StartTally();
    void StopTally();
    bool Tallying() const { return tallying_.load(std::memory_order_relaxed); }
    // Requests of the tally that covered `sector` (at most 255).
    std::uint32_t Touches(std::uint64_t sector) const;
    ReadTallySummary TallySummary() const;

private:
    static constexpr std::uint64_t kTallyPageSectors = 65536;

    mutable std::mutex mutex_;  // unreadable_
    std::set<std::uint64_t> unreadable_;
    std::atomic<std::size_t> recorded_{0};
    std::atomic<std::uint64_t> lastReadable_{~std::uint64_t{0}};
    std::atomic<bool> gone_{false};

    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> direct_{0};
    std::atomic<std::uint64_t> sectors_{0};
    std::atomic<std::uint64_t> failed_{0};

    std::atomic<bool> tallying_{false};
    mutable std::mutex tallyMutex_;  // pages_
    std::unordered_map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> pages_;
};

// Tallies the sectors asked of a device while it lives (one step, one
// scan); the summary can be taken at any time. One tally at a time per device.
class ReadTallyScope {
public:
    explicit ReadTallyScope(DeviceLedger& ledger) : ledger_(ledger) { ledger_.StartTally(); }
    ~ReadTallyScope() { ledger_.StopTally(); }
    ReadTallyScope(const ReadTallyScope&) = delete;
    ReadTallyScope& operator=(const ReadTallyScope&) = delete;

    ReadTallySummary Summary() const { return ledger_.TallySummary(); }

private:
    DeviceLedger& ledger_;
};

}  // namespace torvane
