#include "platform/device.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/fs.h>
#include <mutex>
#include <new>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace torvane {
namespace {

// pread() takes a signed off_t: offsets at or beyond 2^63 cannot be asked for.
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// What tells one opened file or block device from another.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    dev_t rdev = 0;
    bool block = false;
    bool operator==(const FileIdentity& o) const
    {
        return dev == o.dev && ino == o.ino && rdev == o.rdev && block == o.block;
    }
};

class FileDevice final : public Device {
public:
    FileDevice(int fd, std::string path, std::uint64_t size, FileIdentity identity, std::uint32_t logicalBlock)
        : fd_(fd), path_(std::move(path)), size_(size), identity_(identity), logicalBlock_(logicalBlock)
    {
    }
    ~FileDevice() override
    {
        ::close(fd_);
        if (directFd_ >= 0)
            ::close(directFd_);
    }
    FileDevice(const FileDevice&) = delete;
    FileDevice& operator=(const FileDevice&) = delete;

    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        if (length == 0)
            return 0;
        if (offset > kMaxOffset) {
            errno = EINVAL;
            return -1;
        }
        // Never ask for more than fits below 2^63 or in a ssize_t result.
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxOffset - offset));
        length = std::min<std::size_t>(length, static_cast<std::size_t>(std::numeric_limits<ssize_t>::max()));

        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t got = 0;
        while (got < length) {
            ssize_t n = ::pread(fd_, out + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Keep what was read before the error; the caller asks again
                // for the rest and then sees the error at its first byte.
                return got > 0 ? static_cast<std::int64_t>(got) : -1;
            }
            if (n == 0)
                break;  // end of the file or device
            got += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(got);
    }

    std::int64_t ReadDirect(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        if (!identity_.block)
            return ReadAt(offset, buffer, length);  // an image file keeps the buffered road
        if (length == 0)
            return 0;
        if (offset > kMaxOffset || length > kMaxOffset - offset) {
            errno = EINVAL;
            return -1;
        }
        const DirectRoad road = OpenDirectRoad();
        if (road == DirectRoad::kNone)
            return ReadAt(offset, buffer, length);
        if (road == DirectRoad::kUnbuffered)
            return ReadOnce(directFd_, offset, static_cast<unsigned char*>(buffer), length);
        // O_DIRECT: offsets, lengths and the buffer aligned to the logical
        // block size; a sector inside a larger block is read with its block.
        const std::uint64_t align = logicalBlock_;
        const std::uint64_t from = offset / align * align;
        const std::uint64_t to = (offset + length + align - 1) / align * align;
        const std::size_t span = static_cast<std::size_t>(to - from);
        void* raw = nullptr;
        if (::posix_memalign(&raw, std::max<std::size_t>(align, 4096), span) != 0) {
            errno = ENOMEM;
            return -1;
        }
        std::unique_ptr<unsigned char, void (*)(void*)> bounce(static_cast<unsigned char*>(raw), ::free);
        const std::int64_t n = ReadOnce(directFd_, from, bounce.get(), span);
        if (n < 0)
            return -1;
        const std::uint64_t lead = offset - from;
        if (static_cast<std::uint64_t>(n) <= lead)
            return 0;
        const std::size_t got =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, static_cast<std::uint64_t>(n) - lead));
        std::memcpy(buffer, bounce.get() + lead, got);
        return static_cast<std::int64_t>(got);
    }
    bool ReadsAhead() const override { return identity_.block; }

    std::uint64_t SizeBytes() const override { return size_; }
    const std::string& Path() const override { return path_; }
    const FileIdentity& Identity() const { return identity_; }

private:
    enum class DirectRoad { kUntried, kDirect, kUnbuffered, kNone };

    // One read, no retry after an error: the bytes before a failure, or -1.
    static std::int64_t ReadOnce(int fd, std::uint64_t offset, unsigned char* out, std::size_t length)
    {
        std::size_t got = 0;
        while (got < length) {
            ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return got > 0 ? static_cast<std::int64_t>(got) : -1;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(got);
    }

    // The second descriptor, opened (read-only) at the first direct read:
    // O_DIRECT, or where the system refuses it, a descriptor that reads no
    // further ahead than asked.
    DirectRoad OpenDirectRoad()
    {
        DirectRoad road = road_.load(std::memory_order_acquire);
        if (road != DirectRoad::kUntried)
            return road;
        std::lock_guard lock(directMutex_);
        road = road_.load(std::memory_order_relaxed);
        if (road != DirectRoad::kUntried)
            return road;
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT | O_NOCTTY);
        road = DirectRoad::kDirect;
        if (fd < 0) {
            fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            road = DirectRoad::kUnbuffered;
            if (fd >= 0)
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
        }
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != identity_.rdev)) {
            ::close(fd);  // the path names another device now
            fd = -1;
        }
        if (fd < 0)
            road = DirectRoad::kNone;
        directFd_ = fd;
        road_.store(road, std::memory_order_release);
        return road;
    }

    int fd_;
    std::string path_;
    std::uint64_t size_;
    FileIdentity identity_;
    std::uint32_t logicalBlock_;
    std::mutex directMutex_;
    std::atomic<DirectRoad> road_{DirectRoad::kUntried};
    int directFd_ = -1;
};

// The file devices the program holds open, so that opening one again gives
// the same device (and its ledger of unreadable sectors).
struct OpenFileDevices {
    std::mutex mutex;
    std::vector<std::weak_ptr<FileDevice>> devices;

    static OpenFileDevices& Instance()
    {
        static OpenFileDevices* table = new OpenFileDevices;  // lives to the end: devices may outlive statics
        return *table;
    }
};

class MemoryDevice final : public Device {
public:
    MemoryDevice(std::string name, std::string bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}

    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        if (offset >= bytes_.size() || length == 0)
            return 0;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - offset));
        std::memcpy(buffer, bytes_.data() + offset, n);
        return static_cast<std::int64_t>(n);
    }
    std::uint64_t SizeBytes() const override { return bytes_.size(); }
    const std::string& Path() const override { return name_; }

private:
    std::string name_;
    const std::string bytes_;  // never changes after construction: reads need no lock
};

void Fail(int e, std::string* error, int* errnoOut)
{
    if (error)
        *error = std::strerror(e);
    if (errnoOut)
        *errnoOut = e;
}

}  // namespace

DevicePtr OpenFileDevice(const std::string& path, std::string* error, int* errnoOut)
{
    if (path.empty()) {
        Fail(ENOENT, error, errnoOut);
        return nullptr;
    }
    // O_NONBLOCK only for the open itself: a FIFO given by mistake must not
    // hang the program. It is cleared again below for files and disks.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        Fail(errno, error, errnoOut);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        Fail(e, error, errnoOut);
        return nullptr;
    }
    // Only regular files (disk images) and block devices are devices; a
    // folder, a pipe or a terminal is refused.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        ::close(fd);
        Fail(S_ISDIR(st.st_mode) ? EISDIR : ENODEV, error, errnoOut);
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    std::uint64_t size = 0;
    std::uint32_t logicalBlock = kSectorSize;
    if (S_ISBLK(st.st_mode)) {
        unsigned long long bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0)
            size = bytes;
        int blockSize = 0;
        if (::ioctl(fd, BLKSSZGET, &blockSize) == 0 && blockSize >= static_cast<int>(kSectorSize) &&
            blockSize <= 65536 && (blockSize & (blockSize - 1)) == 0)
            logicalBlock = static_cast<std::uint32_t>(blockSize);
    } else {
        size = static_cast<std::uint64_t>(st.st_size);
    }
    if (error)
        error->clear();
    if (errnoOut)
        *errnoOut = 0;
    const FileIdentity identity{st.st_dev, st.st_ino, st.st_rdev, S_ISBLK(st.st_mode)};
    OpenFileDevices& open = OpenFileDevices::Instance();
    std::lock_guard lock(open.mutex);
    std::shared_ptr<FileDevice> held;
    for (auto it = open.devices.begin(); it != open.devices.end();) {
        std::shared_ptr<FileDevice> d = it->lock();
        if (!d) {
            it = open.devices.erase(it);
            continue;
        }
        // The same file or device, named the same way, of the same size and
        // still answering: shared.
        if (!held && d->Identity() == identity && d->Path() == path && d->SizeBytes() == size && !d->Ledger().Gone())
            held = d;
        ++it;
    }
    if (held) {
        ::close(fd);
        return held;
    }
    auto device = std::make_shared<FileDevice>(fd, path, size, identity, logicalBlock);
    open.devices.push_back(device);
    return device;
}

void ForgetOpenDevice(const std::string& path)
{
    OpenFileDevices& open = OpenFileDevices::Instance();
    std::lock_guard lock(open.mutex);
    open.devices.erase(std::remove_if(open.devices.begin(), open.devices.end(),
                                      [&](const std::weak_ptr<FileDevice>& w) {
                                          std::shared_ptr<FileDevice> d = w.lock();
                                          return !d || d->Path() == path;
                                      }),
                       open.devices.end());
}

DevicePtr MakeMemoryDevice(std::string name, std::string bytes)
{
    return std::make_shared<MemoryDevice>(std::move(name), std::move(bytes));
}

}  // namespace torvane
