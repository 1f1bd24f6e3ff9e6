// A read cache for the many small reads that follow a sweep of a device.
//
// The steps after a Deep sweep read the FAT over and over (every folder's
// chain is walked from a FAT table of its own) and the folders' clusters one
// sector at a time, and the count of every folder's files then reads them
// again: tens of thousands of reads of a few sectors each, where the system
// call costs more than the bytes. While a ReadCacheScope is open on a
// thread, the reads that thread makes of the cache's device through
// ReadBytesFrom/ReadSectorsFrom (disk/sector_reader.h) are served from
// aligned blocks of kReadCacheBlock bytes, each read from the device once.
// The sweep itself can hand over blocks it has just read and knows will be
// read again (Offer: a folder's first cluster), so those are not read twice.
//
// What a read gives is what the device gives: a block is kept only when the
// device gave all of it (or the sweep read all of it); a read that runs past
// the device's end, is larger than kReadCacheMaxRead, or finds the cache full
// is passed to the device as asked. Blocks that hold an unreadable sector are
// not kept: their bad sectors are found (and recorded) once, and the caller
// reads around them. Blocks are never
// evicted: once the cache holds its capacity, further blocks are read
// straight from the device.
//
// Not thread-safe: one thread fills and reads a cache (the Deep scan job's
// own). Other threads, and reads of other devices, go to the device as
// before. Meant for the length of one scan of a device that does not change
// meanwhile; the memory (at most the capacity) is given back with the cache.
#pragma once

#include "platform/device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace torvane {

inline constexpr std::size_t kReadCacheBlock = 4096;
inline constexpr std::size_t kReadCacheMaxRead = 64 * 1024;
inline constexpr std::size_t kReadCacheDefaultBytes = std::size_t{32} << 20;

class DeviceReadCache {
public:
    explicit DeviceReadCache(Device& device, std::size_t capacityBytes = kReadCacheDefaultBytes);
    DeviceReadCache(const DeviceReadCache&) = delete;
    DeviceReadCache& operator=(const DeviceReadCache&) = delete;

    Device& CachedDevice() const { return device_; }

    // Whether [offset, offset + length) lies inside the bytes LimitTo keeps.
    bool Covers(std::uint64_t offset, std::uint64_t length) const
    {
        return offset >= from_ && offset < to_ && length <= to_ - offset;
    }

    // Keeps only bytes [from, to) of the device: a read that does not lie
    // wholly inside goes to the device as asked (a save keeps the FAT area
    // this way, which it reads again for every file, and not the files'
    // data, which it reads once).
    void LimitTo(std::uint64_t from, std::uint64_t to);

    // As Device::ReadAt, counted in the device's ledger. When the blocks
    // around the read hold sectors that cannot be read (found now, or known
    // to the ledger), nothing is read, -1 is returned and `declined` is set:
    // the caller reads around the recorded sectors itself.
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length, bool* declined = nullptr);

    // `length` bytes at device byte `offset`, as just read from the device:
    // the blocks that overlap [from, to) and lie wholly inside them are kept
    // (as far as the capacity allows).
    void Offer(std::uint64_t offset, const std::uint8_t* data, std::size_t length, std::uint64_t from,
               std::uint64_t to);

    // Blocks held; reads passed on to the device uncached.
    std::size_t BlocksHeld() const { return slots_.size(); }
    std::uint64_t ReadsPassedOn() const { return passedOn_; }

private:
    // Room for one more block, or null when the cache is full.
    std::uint8_t* NewBlock(std::uint64_t index);
    enum class Filled { kYes, kNoRoom, kUnreadable };
    // Makes blocks first .. last present (reading the missing ones in one
    // read): kNoRoom when they cannot all be held, kUnreadable when some of
    // their sectors cannot be read (they are then recorded in the ledger).
    Filled Fill(std::uint64_t first, std::uint64_t last);

    Device& device_;
    std::uint64_t size_;
    std::uint64_t from_ = 0;
    std::uint64_t to_;
    std::size_t capacityBlocks_;
    std::unordered_map<std::uint64_t, std::uint8_t*> slots_;   // block index -> its bytes
    std::vector<std::unique_ptr<std::uint8_t[]>> arenas_;      // the blocks' memory, in large pieces
    std::size_t arenaUsed_ = 0;                                // blocks used of the last arena
    std::size_t arenaBlocks_ = 0;                              // blocks the last arena holds
    std::unique_ptr<std::uint8_t[]> span_;                     // a run of missing blocks, as read
    std::uint64_t passedOn_ = 0;
};

// While it lives, ReadBytesFrom on this thread reads `cache`'s device through
// `cache`. Scopes nest (the inner one serves its own device while it lives).
class ReadCacheScope {
public:
    explicit ReadCacheScope(DeviceReadCache& cache);
    ~ReadCacheScope();
    ReadCacheScope(const ReadCacheScope&) = delete;
    ReadCacheScope& operator=(const ReadCacheScope&) = delete;

    // The cache this thread reads `device` through (the innermost), or null.
    static DeviceReadCache* ActiveFor(const Device& device);

    // The cache a read of [offset, offset + length) of `device` goes
    // through: of the scopes open for the device, the outermost whose cache
    // keeps those bytes. An outer scope belongs to the longer task (a whole
    // scan) and what it holds serves every step inside it; an inner one kept
    // to part of the device (a saver's FAT area, opened once per volume
    // found) would read its blocks again. Failing that, the innermost.
    static DeviceReadCache* ActiveFor(const Device& device, std::uint64_t offset, std::uint64_t length);

private:
    DeviceReadCache& cache_;
    ReadCacheScope* outer_;
};

}  // namespace torvane
