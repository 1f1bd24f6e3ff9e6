#include "disk/sector_reader.h"

#include "disk/read_cache.h"
#include "platform/device_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace torvane {

DeviceHandle SharedDiskHandle;

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

bool SameDevice(const std::string& a, const std::string& b)
{
    return !a.empty() && CanonicalDevicePath(a) == CanonicalDevicePath(b);
}

}  // namespace

// ---------------------------------------------------------------- DeviceHandle

bool DeviceHandle::Open(const std::string& devicePath, std::string* error, int* errnoOut)
{
    DevicePtr device;
    try {
        device = DeviceRegistry::Instance().Open(devicePath, error, errnoOut);
    } catch (...) {
        device = nullptr;
    }
    DevicePtr previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(device_);  // released outside the lock
        device_ = device;
        path_ = device ? devicePath : std::string();
        position_ = 0;
    }
    return device != nullptr;
}

void DeviceHandle::Adopt(DevicePtr device, const std::string& devicePath)
{
    DevicePtr previous;
    std::lock_guard lock(mutex_);
    previous = std::move(device_);
    device_ = std::move(device);
    path_ = device_ ? devicePath : std::string();
    position_ = 0;
}

void DeviceHandle::Close()
{
    DevicePtr previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(device_);
        device_.reset();
        path_.clear();
        position_ = 0;
    }
    // `previous` goes here. When a read on another thread still holds the
    // device, the descriptor is closed only when that read lets go of it.
}

bool DeviceHandle::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return device_ != nullptr;
}

std::string DeviceHandle::OpenPath() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

DevicePtr DeviceHandle::Get() const
{
    std::lock_guard lock(mutex_);
    return device_;
}

std::uint64_t DeviceHandle::Position() const
{
    std::lock_guard lock(mutex_);
    return position_;
}

// ------------------------------------------------------------ shared handle

bool OpenDeviceHandle(const std::string& devicePath)
{
    if (SharedDiskHandle.IsOpen() && SameDevice(SharedDiskHandle.OpenPath(), devicePath))
        return true;
    return SharedDiskHandle.Open(devicePath);
}

void CloseDeviceHandle()
{
    SharedDiskHandle.Close();
}

// ------------------------------------------------------------------- reading

std::int64_t RequestFromDevice(Device& device, std::uint64_t offset, void* buffer, std::size_t length, bool direct)
{
    std::int64_t n = -1;
    try {
        n = direct ? device.ReadDirect(offset, buffer, length) : device.ReadAt(offset, buffer, length);
    } catch (...) {
        errno = EIO;
        n = -1;
    }
    const int e = errno;
    device.Ledger().CountRequest(offset, length, direct, n < 0);
    if (n > 0) {
        device.Ledger().NoteReadable(offset / kSectorSize);
        if (device.Ledger().Gone())
            device.Ledger().SetGone(false);  // it answers again
    }
    errno = e;
    return n;
}

namespace {

// A failed read small enough to be read sector by sector (one 4 KiB page).
constexpr std::uint64_t kSectorBySectorRun = 8;
// The page of a buffered block device: a bad sector fails its whole page.
constexpr std::uint64_t kPageSectors = 8;

bool IsGoneErrno(int e) { return e == ENODEV || e == ENXIO || e == ENOMEDIUM; }

// Finds the bad sectors of a range whose read failed. The range is read
// again past the page cache in halves (sector by sector once small), and
// what each read gives is kept; a sector is bad only when a read of that
// sector alone failed.
class FailedRange {
public:
    FailedRange(Device& device, std::uint64_t first, std::uint64_t end, std::uint64_t deviceBytes)
        : device_(device),
          first_(first),
          end_(end),
          deviceBytes_(deviceBytes),
          bytes_(static_cast<std::size_t>(end - first) * kSectorSize, 0),
          state_(static_cast<std::size_t>(end - first), kUnknown)
    {
    }

    // The range was asked in one read that failed with `err`. `exact`: that
    // read was not subject to a read-ahead window, so a one-sector range
    // that failed is bad without another read.
    // `asked`: false when nothing was asked yet (the range lies in a page
    // that holds a bad sector, which a buffered read would fail whole): its
    // sectors are read past the page cache at once.
    void Sift(int err, bool exact, bool asked = true)
    {
        if (!asked) {
            for (std::uint64_t s : device_.Ledger().UnreadableIn(first_, end_))
                state_[static_cast<std::size_t>(s - first_)] = kBad;
            ReadUnknownRuns();
            Record();
            return;
        }
        if (IsGoneErrno(err)) {
            GoneNow();
            return;
        }
        DeviceLedger& ledger = device_.Ledger();
        if (ledger.Gone()) {
            // Gone a moment ago: a sector it gave before tells whether it is back.
            if (!Probe())
                return;
            ledger.SetGone(false);
        }
        // Sectors another reader recorded meanwhile are not asked again.
        for (std::uint64_t s : ledger.UnreadableIn(first_, end_))
            state_[static_cast<std::size_t>(s - first_)] = kBad;
        bool clean = true;
        for (char c : state_)
            clean = clean && c == kUnknown;
        if (clean)
            Failed(first_, end_, exact);
        else
            ReadUnknownRuns();
        Record();
    }

    bool Ended() const { return ended_; }
    std::uint64_t EndSector() const { return endedAt_; }
    bool Good(std::uint64_t sector) const { return state_[static_cast<std::size_t>(sector - first_)] == kGood; }
    const std::uint8_t* Bytes(std::uint64_t sector) const { return bytes_.data() + (sector - first_) * kSectorSize; }

private:
    enum : char { kUnknown, kGood, kBad, kFoundBad };

    void Record()
    {
        if (gone_)
            return;
        std::vector<std::uint64_t> found;
        for (std::uint64_t s = first_; s < end_; ++s)
            if (state_[static_cast<std::size_t>(s - first_)] == kFoundBad)
                found.push_back(s);
        if (found.empty())
            return;
        device_.Ledger().RecordUnreadable(found);
    }

    void GoneNow()
    {
        gone_ = true;
        device_.Ledger().SetGone(true);
        for (char& c : state_)
            if (c != kGood)
                c = kBad;
    }

    // The device's first sector, its last one, or the one it gave last, out
    // of the range: true when the device still gives it. (The first and last
    // sectors are asked first: a reader walking through the volume is not
    // made to read a sector of its own twice.)
    bool Probe()
    {
        std::uint64_t candidates[3] = {0, ~std::uint64_t{0}, ~std::uint64_t{0}};
        if (deviceBytes_ >= kSectorSize)
            candidates[1] = deviceBytes_ / kSectorSize - 1;
        device_.Ledger().LastReadable(candidates[2]);
        bool tried = false;
        std::uint8_t one[kSectorSize];
        for (std::uint64_t c : candidates) {
            if (c == ~std::uint64_t{0} || (c >= first_ && c < end_) || device_.Ledger().IsUnreadable(c))
                continue;
            tried = true;
            if (RequestFromDevice(device_, c * kSectorSize, one, kSectorSize, true) > 0)
                return true;
            if (IsGoneErrno(errno))
                return false;
        }
        return !tried;  // nothing to ask: the failure stands for itself
    }

    void ReadUnknownRuns()
    {
        for (std::uint64_t s = first_; s < end_ && !gone_ && !ended_;) {
            if (state_[static_cast<std::size_t>(s - first_)] != kUnknown) {
                ++s;
                continue;
            }
            std::uint64_t e = s;
            while (e < end_ && state_[static_cast<std::size_t>(e - first_)] == kUnknown)
                ++e;
            Read(s, e);
            s = e;
        }
    }

    // [first, end) failed as one read.
    void Failed(std::uint64_t first, std::uint64_t end, bool exact)
    {
        const std::uint64_t count = end - first;
        if (count == 1 && exact) {
            // Before the first sector is taken for bad while nothing came
            // through: a device that left fails every read.
            if (!anyGood_ && !probed_) {
                probed_ = true;
                if (!Probe()) {
                    GoneNow();
                    return;
                }
            }
            state_[static_cast<std::size_t>(first - first_)] = kFoundBad;
            return;
        }
        if (count <= kSectorBySectorRun) {
            for (std::uint64_t s = first; s < end && !gone_ && !ended_; ++s)
                Read(s, s + 1);
            return;
        }
        const std::uint64_t mid = first + count / 2;
        Read(first, mid);
        if (!gone_ && !ended_)
            Read(mid, end);
    }

    void Read(std::uint64_t first, std::uint64_t end)
    {
        std::uint8_t* at = bytes_.data() + (first - first_) * kSectorSize;
        const std::size_t length = static_cast<std::size_t>(end - first) * kSectorSize;
        const std::int64_t n = RequestFromDevice(device_, first * kSectorSize, at, length, true);
        if (n < 0) {
            if (IsGoneErrno(errno)) {
                GoneNow();
                return;
            }
            Failed(first, end, true);
            return;
        }
        const std::uint64_t got = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), length);
        const std::uint64_t whole = got / kSectorSize;
        for (std::uint64_t s = first; s < first + whole; ++s)
            state_[static_cast<std::size_t>(s - first_)] = kGood;
        if (whole > 0)
            anyGood_ = true;
        if (got == length)
            return;
        const std::uint64_t stop = first + whole;
        const std::uint64_t stopByte = first * kSectorSize + got;
        if (deviceBytes_ != 0 && stopByte >= deviceBytes_) {
            // The device's last, partial sector: the rest of it is past the end.
            if (got % kSectorSize != 0) {
                state_[static_cast<std::size_t>(stop - first_)] = kGood;
                anyGood_ = true;
            }
            return;
        }
        if (n == 0) {
            // The device ended before its size said.
            ended_ = true;
            endedAt_ = stop;
            return;
        }
        // Stopped short before a failure: the rest failed.
        std::memset(at + whole * kSectorSize, 0, length - static_cast<std::size_t>(whole) * kSectorSize);
        Failed(stop, end, true);
    }

    Device& device_;
    const std::uint64_t first_, end_;
    const std::uint64_t deviceBytes_;
    std::vector<std::uint8_t> bytes_;
    std::vector<char> state_;
    bool anyGood_ = false;
    bool probed_ = false;
    bool gone_ = false;
    bool ended_ = false;
    std::uint64_t endedAt_ = 0;
};

std::uint64_t ReadBytesImpl(Device& device, std::uint64_t offset, void* buffer, std::size_t length,
                            SectorReadReport* report, bool useCache, int failedWith = 0)
{
    SectorReadReport rep;
    rep.unreadableAt = report ? report->unreadableAt : nullptr;
    auto* out = static_cast<unsigned char*>(buffer);
    const std::uint64_t size = device.SizeBytes();  // 0 when the device did not say
    DeviceReadCache* cache = useCache ? ReadCacheScope::ActiveFor(device, offset, length) : nullptr;
    DeviceLedger& ledger = device.Ledger();
    // The part of the range below 2^64.
    const std::size_t span = offset > kMaxU64 - length ? static_cast<std::size_t>(kMaxU64 - offset) : length;
    if (span < length)
        rep.reachedEnd = true;
    auto lastSectorOf = [&](std::uint64_t at) { return (at + (span - (at - offset)) - 1) / kSectorSize; };
    std::vector<std::uint64_t> known;
    if (span > 0)
        known = ledger.UnreadableIn(offset / kSectorSize, lastSectorOf(offset) + 1);
    std::size_t k = 0;
    // A device that reads ahead fails a whole page for one bad sector: the
    // pages that hold a recorded one are read past the cache.
    const bool readsAhead = device.ReadsAhead();
    std::vector<std::uint64_t> nearby;
    auto findNearby = [&](std::uint64_t from) {
        if (readsAhead && span > 0 && ledger.AnyUnreadable())
            nearby = ledger.UnreadableIn(from / kPageSectors * kPageSectors,
                                         (lastSectorOf(offset) / kPageSectors + 1) * kPageSectors);
    };
    if (span > 0)
        findNearby(offset / kSectorSize);
    auto unreadable = [&](std::uint64_t sector) {
        ++rep.unreadableSectors;
        if (rep.unreadableAt)
            rep.unreadableAt->push_back(sector * kSectorSize);
    };
    std::size_t pos = 0;
    while (pos < span) {
        const std::uint64_t at = offset + pos;
        const std::uint64_t sector = at / kSectorSize;
        const std::uint64_t next = (sector + 1) * kSectorSize;
        while (k < known.size() && known[k] < sector)
            ++k;
        if (k < known.size() && known[k] == sector) {
            // Known to be bad: zeros, and the device is not asked.
            const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(next - at, span - pos));
            std::memset(out + pos, 0, skip);
            pos += skip;
            unreadable(sector);
            ++k;
            continue;
        }
        std::size_t want = span - pos;
        if (k < known.size())
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, known[k] * kSectorSize - at));
        bool fresh = false;
        if (!nearby.empty()) {
            const std::uint64_t pageFirst = sector / kPageSectors * kPageSectors;
            auto it = std::lower_bound(nearby.begin(), nearby.end(), pageFirst);
            if (it != nearby.end() && *it < pageFirst + kPageSectors) {
                fresh = true;
                want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(want, (pageFirst + kPageSectors) * kSectorSize - at));
            } else if (it != nearby.end()) {
                want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(want, *it / kPageSectors * kPageSectors * kSectorSize - at));
            }
        }
        std::int64_t n = -1;
        bool declined = false;
        errno = 0;
        if (fresh) {
            // Read past the cache below.
        } else if (failedWith != 0) {
            // The caller's own read of the whole range just failed.
            errno = failedWith;
            failedWith = 0;
        } else if (cache) {
            n = cache->ReadAt(at, out + pos, want, &declined);
        } else {
            n = RequestFromDevice(device, at, out + pos, want);
        }
        if (declined) {
            // The cache found bad sectors there (now recorded): read around them.
            cache = nullptr;
            known = ledger.UnreadableIn(sector, lastSectorOf(at) + 1);
            k = 0;
            findNearby(sector);
            continue;
        }
        if (n > 0) {
            const std::size_t got =
                static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), want));
            pos += got;
            rep.bytesRead += got;
            continue;
        }
        if (n == 0 || (size != 0 && at >= size)) {
            rep.reachedEnd = true;
            break;
        }
        // An I/O error somewhere in [at, at + want): find its bad sectors.
        const int err = errno;
        std::uint64_t last = (at + want - 1) / kSectorSize + 1;
        bool pastEnd = false;
        if (size != 0) {
            const std::uint64_t deviceSectors = size / kSectorSize + (size % kSectorSize != 0 ? 1 : 0);
            if (last > deviceSectors) {
                last = deviceSectors;
                pastEnd = true;
            }
        }
        // One sector that failed a buffered read of a device that reads
        // ahead may be good: it is read again past the cache.
        FailedRange failed(device, sector, last, size);
        failed.Sift(err, !readsAhead, !fresh);
        findNearby(last);
        const std::uint64_t stop = failed.Ended() ? failed.EndSector() : last;
        for (std::uint64_t s = sector; s < stop; ++s) {
            const std::uint64_t from = std::max(at, s * kSectorSize);
            const std::uint64_t to = std::min<std::uint64_t>((s + 1) * kSectorSize, at + want);
            std::uint64_t within = to;
            if (size != 0)
                within = std::min(within, std::max(from, size));
            const std::size_t n1 = static_cast<std::size_t>(to - from);
            unsigned char* dest = out + pos + (from - at);
            if (failed.Good(s)) {
                std::memcpy(dest, failed.Bytes(s) + (from - s * kSectorSize), n1);
                rep.bytesRead += within - from;
                if (within < to)
                    std::memset(dest + (within - from), 0, static_cast<std::size_t>(to - within));
            } else {
                std::memset(dest, 0, n1);
                unreadable(s);
            }
        }
        if (failed.Ended() || pastEnd) {
            const std::uint64_t reached = std::min<std::uint64_t>(stop * kSectorSize, at + want);
            pos += static_cast<std::size_t>(std::max(reached, at) - at);
            rep.reachedEnd = true;
            break;
        }
        pos += want;
    }
    if (pos < length)
        std::memset(out + pos, 0, length - pos);
    if (rep.bytesRead == 0 && length > 0)
        std::memset(out, 0, length);  // nothing read: not a byte of what was there before stays
    if (report)
        *report = rep;
    return rep.bytesRead;
}

}  // namespace

std::uint64_t ReadBytesFrom(Device& device, std::uint64_t offset, void* buffer, std::size_t length,
                            SectorReadReport* report)
{
    return ReadBytesImpl(device, offset, buffer, length, report, true);
}

std::uint64_t ReadBytesUncached(Device& device, std::uint64_t offset, void* buffer, std::size_t length,
                                SectorReadReport* report)
{
    return ReadBytesImpl(device, offset, buffer, length, report, false);
}

std::uint64_t ReadBytesAfterFailedRead(Device& device, std::uint64_t offset, void* buffer, std::size_t length, int err,
                                       SectorReadReport* report)
{
    return ReadBytesImpl(device, offset, buffer, length, report, false, err == 0 ? EIO : err);
}

bool ReadSectorsFrom(Device& device, std::uint32_t count, std::uint64_t firstSector, void* buffer,
                     SectorReadReport* report)
{
    if (report) {
        std::vector<std::uint64_t>* at = report->unreadableAt;  // the caller's list stays
        *report = SectorReadReport{};
        report->unreadableAt = at;
    }
    if (count == 0)
        return true;
    if (!buffer)
        return false;
    const std::size_t length = static_cast<std::size_t>(count) * kSectorSize;
    if (firstSector > kMaxU64 / kSectorSize) {
        std::memset(buffer, 0, length);
        if (report)
            report->reachedEnd = true;
        return false;
    }
    return ReadBytesFrom(device, firstSector * kSectorSize, buffer, length, report) > 0;
}

bool ReadSectors(std::uint32_t count, const std::string& devicePath, std::uint64_t firstSector, void* buffer,
                 std::uint8_t useSharedHandle)
{
    try {
        DevicePtr device;
        // The shared handle serves only reads of the device it was opened on.
        if (useSharedHandle != 0 && SameDevice(SharedDiskHandle.OpenPath(), devicePath))
            device = SharedDiskHandle.Get();
        if (!device)
            device = DeviceRegistry::Instance().Open(devicePath);
        if (!device) {
            if (count > 0 && buffer)
                std::memset(buffer, 0, static_cast<std::size_t>(count) * kSectorSize);
            return false;
        }
        return ReadSectorsFrom(*device, count, firstSector, buffer);
    } catch (...) {
        if (count > 0 && buffer)
            std::memset(buffer, 0, static_cast<std::size_t>(count) * kSectorSize);
        return false;
    }
}

// --------------------------------------------------------- position reading

std::uint64_t SeekDevice(DeviceHandle& handle, std::int64_t distance, int moveMethod)
{
    std::lock_guard lock(handle.mutex_);
    if (!handle.device_)
        return kInvalidSeekPosition;
    std::uint64_t base = 0;
    switch (moveMethod) {
    case kSeekBegin:
        base = 0;
        break;
    case kSeekCurrent:
        base = handle.position_;
        break;
    case kSeekEnd:
        base = handle.device_->SizeBytes();
        break;
    default:
        return kInvalidSeekPosition;
    }
    std::uint64_t target = 0;
    if (distance >= 0) {
        std::uint64_t d = static_cast<std::uint64_t>(distance);
        if (base > kMaxU64 - 1 - d)
            return kInvalidSeekPosition;
        target = base + d;
    } else {
        // Magnitude of a negative distance, INT64_MIN included.
        std::uint64_t d = static_cast<std::uint64_t>(-(distance + 1)) + 1;
        if (d > base)
            return kInvalidSeekPosition;  // before the start: the position stays
        target = base - d;
    }
    handle.position_ = target;
    return target;
}

std::uint64_t SeekDevice(DeviceHandle& handle, std::uint32_t distanceLow, std::int32_t distanceHigh, int moveMethod)
{
    std::uint64_t joined = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(distanceHigh)) << 32) | distanceLow;
    return SeekDevice(handle, static_cast<std::int64_t>(joined), moveMethod);
}

std::int64_t ReadFromPosition(DeviceHandle& handle, void* buffer, std::size_t length)
{
    DevicePtr device;
    std::uint64_t at = 0;
    std::uint64_t covered = 0;
    {
        // Claim the range first: two threads reading on one handle get
        // consecutive ranges, never the same one.
        std::lock_guard lock(handle.mutex_);
        device = handle.device_;
        if (!device) {
            if (buffer && length)
                std::memset(buffer, 0, length);
            return -1;
        }
        at = handle.position_;
        const std::uint64_t size = device->SizeBytes();
        if (size == 0)
            covered = length;  // size unknown: let the read find the end
        else
            covered = at >= size ? 0 : std::min<std::uint64_t>(length, size - at);
        handle.position_ = at + covered;
    }
    if (length == 0)
        return 0;
    if (!buffer)
        return -1;
    if (covered == 0) {
        std::memset(buffer, 0, length);
        return 0;
    }
    std::uint64_t got = ReadBytesFrom(*device, at, buffer, length);
    if (got == 0)
        return -1;
    return static_cast<std::int64_t>(covered);
}

}  // namespace torvane
