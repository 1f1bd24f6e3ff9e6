// Device doubles for tests: a sparse device of any size, a faulty device that
// fails byte ranges or returns short reads, and a gate that holds a read in
// flight until the test lets it go.
#pragma once

#include "platform/device.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvane::test {

// The byte at `offset` of a SparseDevice without a written region there.
using ByteFunction = std::function<std::uint8_t(std::uint64_t offset)>;

// A pattern that tells every sector apart: byte i of sector n is
// (n * 31 + i + (n >> 32) * 7) & 0xFF, so sectors 2^32 apart differ too.
std::uint8_t SectorPattern(std::uint64_t offset);

// A device of any size (2^42 bytes is fine) whose content is a function of
// the offset (zeros by default), with written regions on top.
class SparseDevice final : public Device {
public:
    explicit SparseDevice(std::uint64_t sizeBytes, ByteFunction content = {}, std::string name = "sparse");

    // Puts `bytes` at `offset` (over the function's content). Regions may
    // overlap; the later write wins. Bytes past the device's end are dropped.
    void Write(std::uint64_t offset, const std::string& bytes);
    void WriteSector(std::uint64_t sector, const std::string& bytes) { Write(sector * kSectorSize, bytes); }

    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override;
    std::uint64_t SizeBytes() const override { return size_; }
    const std::string& Path() const override { return name_; }

private:
    std::uint64_t size_;
    ByteFunction content_;
    std::string name_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::string> regions_;  // by start offset, not overlapping
};

// How a FaultyDevice fails a read that meets a bad range.
enum class FailureShape {
    // The bytes in front of the bad range come back (a short read), and a
    // read that starts inside it fails: a device that fails politely.
    kShortRead,
    // Every request that touches a bad byte fails as a whole (-1), as a
    // device-mapper error target, many USB bridges and card readers do.
    kWholeRequest,
    // A buffered block device: ReadAt fails every aligned window (the page or
    // read-ahead window, WindowBytes) that holds a bad byte, returning the
    // bytes of the windows in front of it; ReadDirect, which goes past the
    // page cache, fails only the requests that touch a bad byte.
    kReadAhead,
};

const char* FailureShapeName(FailureShape shape);
// The shape a FaultyDevice takes when none is given: TORVANE_TEST_FAILURE_SHAPE
// ("whole" or "readahead"; kShortRead otherwise), so that the tests of
// unreadable sectors run against every shape (torvane_failure_shape_tests).
FailureShape DefaultFailureShape();
inline constexpr FailureShape kAllFailureShapes[] = {FailureShape::kShortRead, FailureShape::kWholeRequest,
                                                     FailureShape::kReadAhead};

// Wraps another device: byte ranges that fail with an I/O error, the way the
// chosen FailureShape says, and an upper bound on the bytes one ReadAt
// returns (short reads, as a pipe or a slow USB bridge may give). Counts the
// requests, and for each bad sector how many requests touched it.
class FaultyDevice final : public Device {
public:
    explicit FaultyDevice(DevicePtr inner, FailureShape shape = DefaultFailureShape(), std::size_t windowBytes = 4096);

    // Reads that touch [first, first + length) fail (see FailureShape).
    void FailRange(std::uint64_t first, std::uint64_t length);
    void FailSectors(std::uint64_t firstSector, std::uint64_t count) { FailRange(firstSector * kSectorSize, count * kSectorSize); }
    // Every ReadAt returns at most `bytes` bytes (0: no limit).
    void SetMaxChunk(std::size_t bytes) { maxChunk_ = bytes; }
    // Every read fails with `err` (the device was unplugged: EIO, or ENODEV
    // and the like where the system already knows it is gone).
    void FailEverything(bool fail, int err = EIO)
    {
        failAllErrno_ = err;
        failAll_ = fail;
    }
    // The bad ranges read again (a sector that came back after a retry).
    void HealAll();

    FailureShape Shape() const { return shape_; }
    std::uint64_t ReadCalls() const { return calls_; }
    std::uint64_t FailedCalls() const { return failedCalls_; }
    // Requests (ReadAt or ReadDirect) that covered bad sector `sector` while
    // the device's ledger did not hold it yet; the most of any bad sector;
    // the bad sectors touched at all.
    std::uint32_t BadSectorTouches(std::uint64_t sector) const;
    std::uint32_t MostBadSectorTouches() const;
    std::size_t BadSectorsTouched() const;
    // Touches of bad sectors the ledger already held (asked again although
    // known to be bad); the most sectors of a request that failed.
    std::uint64_t TouchesAfterRecorded() const { return afterRecorded_; }
    std::uint64_t LargestFailedRequestSectors() const { return largestFailed_; }
    // Sectors the ledger holds as unreadable that are not bad here.
    std::size_t RecordedReadable() const;
    void ResetCounts();

    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override;
    std::int64_t ReadDirect(std::uint64_t offset, void* buffer, std::size_t length) override;
    bool ReadsAhead() const override { return shape_ == FailureShape::kReadAhead; }
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }

private:
    std::int64_t Read(std::uint64_t offset, void* buffer, std::size_t length, bool direct);
    void CountTouches(std::uint64_t offset, std::size_t length);

    DevicePtr inner_;
    const FailureShape shape_;
    const std::size_t window_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> failing_;  // [first, end)
    std::map<std::uint64_t, std::uint32_t> touches_;                // bad sector -> requests
    std::atomic<std::size_t> maxChunk_{0};
    std::atomic<bool> failAll_{false};
    std::atomic<int> failAllErrno_{EIO};
    std::atomic<std::uint64_t> calls_{0};
    std::atomic<std::uint64_t> failedCalls_{0};
    std::atomic<std::uint64_t> afterRecorded_{0};
    std::atomic<std::uint64_t> largestFailed_{0};
};

// Another device with every read of `minLength` bytes and more (by default
// the sweeps' 64 KiB blocks) held back for `delayMs` milliseconds: a slow USB
// stick, so that a stop can come while a scan is under way. The delay may
// change while reads run.
class SlowDevice final : public Device {
public:
    explicit SlowDevice(DevicePtr inner, int delayMs = 0, std::size_t minLength = 64 * 1024)
        : inner_(std::move(inner)), minLength_(minLength), delayMs(delayMs)
    {
    }
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override;
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }

private:
    DevicePtr inner_;
    std::size_t minLength_;

public:
    std::atomic<int> delayMs{0};
};

// Wraps another device and holds every read inside ReadAt until Release():
// for tests of what happens while a read is in flight. Tells when it is
// destroyed (the last reference went).
//
// Or one read at a time: HoldEachRead() closes the gate (again), PassOne()
// lets the oldest read waiting through and the gate closes behind it;
// WaitForReaderOr waits for the next read to arrive, or for `done` (a job
// that ended reads no more), which it looks at every few milliseconds.
class GatedDevice final : public Device {
public:
    GatedDevice(DevicePtr inner, std::atomic<bool>* destroyed = nullptr);
    ~GatedDevice() override;

    // Blocks until `n` reads are waiting at the gate.
    void WaitForReaders(int n);
    void Release();

    // True when a read waits at the gate that PassOne has not let through;
    // false once `done` holds and none waits.
    void HoldEachRead();
    bool WaitForReaderOr(const std::function<bool()>& done);
    void PassOne();

    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override;
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }

private:
    DevicePtr inner_;
    std::atomic<bool>* destroyed_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
    std::uint64_t arrived_ = 0;   // reads that came to the gate
    std::uint64_t passed_ = 0;    // reads PassOne let through
    std::uint64_t permits_ = 0;   // passes not yet taken by a read
};

// For a step that must not wait for a read the gate holds: lets the gate go
// after `after` all the same, unless Done() came first, so that a step that
// does wait still ends and the test can tell that it waited (ReleasedLate).
class ReleaseIfHeldTooLong {
public:
    explicit ReleaseIfHeldTooLong(GatedDevice& gate, std::chrono::milliseconds after = std::chrono::seconds(5));
    ~ReleaseIfHeldTooLong();
    // The step returned; the gate stays as it is.
    void Done();
    bool ReleasedLate() const { return releasedLate_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> releasedLate_{false};
    std::thread thread_;
};

// Wraps another device and notes every read made while the reading thread
// holds a view lock (base/view_mutex.h: the results, the results tree, a
// list's rows): the GUI thread, which takes those locks to show what was
// found, would wait for that read.
class ViewLockCheckDevice final : public Device {
public:
    explicit ViewLockCheckDevice(DevicePtr inner) : inner_(std::move(inner)) {}

    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override;
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }

    std::uint64_t Reads() const { return reads_; }
    std::uint64_t ReadsUnderViewLock() const { return underLock_; }
    // The byte offsets of the first few reads made under a view lock.
    std::vector<std::uint64_t> OffsetsUnderViewLock() const;

private:
    DevicePtr inner_;
    std::atomic<std::uint64_t> reads_{0};
    std::atomic<std::uint64_t> underLock_{0};
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> offsets_;
};

// Sets up DeviceRegistry::Instance() for a test without the machine's disks
// (empty sysfs root) and resets it again at the end of the scope.
class ScopedTestRegistry {
public:
    ScopedTestRegistry();
    ~ScopedTestRegistry();
    ScopedTestRegistry(const ScopedTestRegistry&) = delete;
    ScopedTestRegistry& operator=(const ScopedTestRegistry&) = delete;
};

}  // namespace torvane::test
