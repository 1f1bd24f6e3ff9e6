// Read-only access to a disk, a partition or a disk image.
//
// Every read is positional: there is no shared file position, so several
// threads may read one Device at once. A read that runs past the end of the
// device returns what exists; callers that need whole sectors zero-fill the
// rest (see disk/sector_reader.h).
#pragma once

#include "platform/device_ledger.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace torvane {

inline constexpr std::uint32_t kSectorSize = 512;

class Device {
public:
    virtual ~Device() = default;

    // Reads up to `length` bytes at byte `offset` into `buffer`.
    // Returns the number of bytes read (0 at or past the end), or -1 on an I/O
    // error (errno tells which). It may return fewer bytes than asked before
    // the end. A read that meets a bad sector may return the bytes before it,
    // or fail as a whole (-1) as most disks, USB bridges and card readers do;
    // a buffered block device fails every read that touches the read-ahead
    // window around a bad sector. Bytes of `buffer` beyond the returned count
    // are unspecified. Callers read through disk/sector_reader.h, which finds
    // the bad sectors exactly whatever the device does.
    virtual std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) = 0;

    // Reads whole sectors (`offset` and `length` multiples of kSectorSize)
    // past the system's page cache and read-ahead, so that a bad sector fails
    // only the reads that touch that very sector. Same results as ReadAt.
    // A device without such a road reads as ReadAt does.
    virtual std::int64_t ReadDirect(std::uint64_t offset, void* buffer, std::size_t length)
    {
        return ReadAt(offset, buffer, length);
    }
    // True when ReadAt may fail for sectors that ReadDirect reads (a failed
    // read-ahead window of a buffered block device).
    virtual bool ReadsAhead() const { return false; }

    // Size of the device in bytes.
    virtual std::uint64_t SizeBytes() const = 0;

    // What the device was opened on (a file or block-device path, or a test name).
    virtual const std::string& Path() const = 0;

    // The sectors found unreadable while the device is open and the count of
    // what was asked of it (platform/device_ledger.h). Kept by the sector
    // reader; a device opened again starts with a fresh one.
    DeviceLedger& Ledger() const { return ledger_; }

private:
    mutable DeviceLedger ledger_;
};

using DevicePtr = std::shared_ptr<Device>;

// Opens a regular file or a block device read-only (O_RDONLY | O_CLOEXEC).
// While the program holds a device opened on the same file or block device
// (and it did not go away meanwhile), that device is returned again, so
// every search on it shares its ledger of unreadable sectors. A block device
// reads its sectors directly (ReadDirect) with O_DIRECT on a second
// descriptor opened at the first need, or with read-ahead turned off where
// O_DIRECT is refused. On failure returns nullptr and, when `error` is given, a text such as
// "Permission denied"; `errnoOut` receives errno when given.
DevicePtr OpenFileDevice(const std::string& path, std::string* error = nullptr, int* errnoOut = nullptr);

// The next OpenFileDevice of `path` opens it afresh even while the program
// still holds a device opened on it (the disk left and came back).
void ForgetOpenDevice(const std::string& path);

// An in-memory device over a copy of `bytes`.
DevicePtr MakeMemoryDevice(std::string name, std::string bytes);

}  // namespace torvane
