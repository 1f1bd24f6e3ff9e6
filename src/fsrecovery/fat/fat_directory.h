// FAT directory entries: the 32-byte short entry and the long-name slots in
// front of it.
//
// Short entry (little-endian):
//   0  8  name, space padded   (0x00 = end of directory, 0xE5 = deleted)
//   8  3  extension, space padded
//  11  1  attribute            (0x0F = long-name slot, 0x10 = directory)
//  20  2  first cluster, high word (FAT32)
//  22  2  write time           (h << 11 | m << 5 | s / 2)
//  24  2  write date           ((y - 1980) << 9 | month << 5 | day)
//  26  2  first cluster, low word
//  28  4  file size
// Long-name slot: order byte at 0 (run position from 1 next to the short entry,
// + 0x40 on the last slot), 13 UTF-16LE units at 1..10, 14..25 and 28..31.
#pragma once

#include "base/byte_view.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torvane {

inline constexpr std::size_t kFatEntrySize = 32;
inline constexpr int kFatEntriesPerSector = 16;

class Device;
struct FatVolume;

// Reads the directory sector that comes in front of `sector` in the
// directory's own order into `out512` and gives its number in `previous`.
// Returns 1 when read, 0 when the directory has no sector in front, -1 when
// that sector cannot be read.
using SectorFetch = std::function<int(std::uint64_t sector, std::uint8_t* out512, std::uint64_t& previous)>;

// The directory sector a walk went over last, read or not: when it is the
// sector in front of the next one (a long name crossing the sector start
// needs it), it is taken from here, not read again (a sector that could not
// be read is not tried again: on a failing disk each try may take seconds).
struct LastDirectorySector {
    bool known = false;  // a sector was walked
    bool read = false;   // and read: `data` holds it
    std::uint64_t number = 0;
    std::uint8_t data[512];

    // `bytes` null: the sector could not be read.
    void Set(std::uint64_t sector, const std::uint8_t* bytes);
    // 1 and the bytes in `out512` when `sector` is the one held and was
    // read, -1 when it is held and could not be read, 0 when not held.
    int Take(std::uint64_t sector, std::uint8_t* out512) const;
};

// Device order: the sector in front is sector - 1 (none at sector 1 or below).
SectorFetch DeviceOrderPrevious(Device& device);
// Directory order along a cluster chain: inside a cluster the sector in
// front, at a cluster's first sector the last sector of the previous cluster
// of the chain (a fragmented directory continues there, not in the sector
// that happens to lie in front on the device).
// `last` (may be null) is the walk's own memory of the sector it went over last.
SectorFetch ChainOrderPrevious(Device& device, const FatVolume& volume, std::vector<std::uint32_t> chain,
                               const LastDirectorySector* last = nullptr);
// The fixed FAT16 root area starting at `rootStart`.
SectorFetch FixedRootPrevious(Device& device, std::uint64_t rootStart, const LastDirectorySector* last = nullptr);

// The view over one 32-byte directory entry (or long-name slot) at `entry`.
inline ByteView FatEntryBytes(const std::uint8_t* entry) { return ByteView(entry, kFatEntrySize); }

// First cluster of a short entry: high word (20..21) * 65536 + low word (26..27).
inline std::uint32_t FatEntryFirstCluster(const std::uint8_t* entry)
{
    const ByteView e = FatEntryBytes(entry);
    return (static_cast<std::uint32_t>(e.U16(20)) << 16) | e.U16(26);
}

// The first entry in [from, end) that is not a long-name slot (the short
// entry a run of slots ends at), or null when the slots run to `end`.
inline const std::uint8_t* FatEntryAfterLongNames(const std::uint8_t* from, const std::uint8_t* end)
{
    while (from < end && from[11] == 0x0F)
        from += kFatEntrySize;
    return from < end ? from : nullptr;
}

enum class FatEntryMode {
    Directory,   // directory-entry rules: the 0x10 bit must be set
    File,        // file-entry rules: size within the source, a usable attribute
};

// What every entry must pass:
//  - the attribute: neither 0x40 nor 0x80 set, not a long-name slot (0x0F),
//    not a volume label (0x08 without 0x10); any mix of read-only (0x01),
//    hidden (0x02), system (0x04) and archive (0x20) is a file, and so is
//    attribute 0, which some devices and tools write. Directory rules want
//    the 0x10 bit;
//  - the 8.3 name: no control character, none of  " \ / ? * < > | :;
//  - the write date and time: a real month, day and time of day (any year).
// strictNames adds the stricter name test of IsPlausibleShortName.
struct FatEntryRules {
    FatEntryMode mode = FatEntryMode::Directory;
    bool filesOnly = false;          // refuse entries with the directory bit
    std::uint64_t endByte = 0;       // file-entry rules: a size above this is refused
    // The sector is only guessed to hold directory entries (a cluster read
    // behind a folder's own chain): any file's data may stand there, and the
    // name test is what keeps such bytes out of the results. The 8.3 name must
    // then pass the strict test, unless a long name stands in front whose
    // slots all carry the 8.3 name's checksum (which proves the pair).
    bool strictNames = false;
    // The sector is one of a folder's own chain, and the folder is known to
    // be one (the root, or a folder whose first cluster begins with its "."
    // and ".." entries): an entry whose attribute, date and first cluster
    // are sound is a real entry with one damaged field, and is kept
    //  - when its 8.3 name holds a character no name may hold: it is listed
    //    under RepairedShortName ("_" for each such character);
    //  - when, a live file, its size runs past `endByte`: it is read by its
    //    chain, and saved as far as its chain goes (PlanFatFileData).
    // Not with strictNames: there the name test is what tells entries from
    // other data.
    bool keepDamaged = false;
    // keepDamaged: the highest cluster number of the volume; an entry kept
    // for a damaged field must name a cluster from 2 to it (0 also for an
    // empty file). 0: not known, not tested.
    std::uint64_t lastCluster = 0;
};

struct FatEntryResult {
    std::string name;                // display name (UTF-8): long name when there is one; empty = not taken
    std::string shortName;           // NAME.EXT (set only for a taken entry)
    bool deleted = false;            // first byte 0xE5 (set once the attribute tests pass)
    bool endOfDirectory = false;     // first byte 0x00
    bool nameRepaired = false;       // kept with a repaired 8.3 name (FatEntryRules::keepDamaged)
    bool sizePastEnd = false;        // kept with a size past FatEntryRules::endByte
};

// Decodes entry `index` (0..15) of a 512-byte directory sector. `sectorNumber`
// is the device sector the data came from; `previous` reads the sector in
// front when the long-name slots continue there (may be empty: then no
// slot is taken from another sector). Returns result.name.
std::string ParseFatDirEntry(const std::uint8_t* sector, int index, std::uint64_t sectorNumber,
                             const FatEntryRules& rules, const SectorFetch& previous, FatEntryResult& result);

// An end entry (first byte 0) at entry `index` of `sector` (device sector
// `sectorNumber`) ends a folder only when no entry in use follows it up to
// `lastSector`, the last sector of its cluster: a folder's clusters are
// zeroed when they are given to it, so a real end has only empty entries
// behind it, while a sector zeroed by damage has the folder's entries behind
// it. True when an entry whose first byte is not 0 follows (sectors that
// cannot be read count as empty). Reads at most kMaxFatHoleLookSectors
// sectors.
inline constexpr std::uint64_t kMaxFatHoleLookSectors = 256;
bool FatEntriesFollowEnd(Device& device, const std::uint8_t* sector, int index, std::uint64_t sectorNumber,
                         std::uint64_t lastSector);

}  // namespace torvane
