// Boot sectors met by the sector sweeps, and the rules that tell a boot
// sector of a partition the disk already has (its own, or its backup copy)
// from a new one.
#pragma once

#include "base/byte_view.h"
#include "disk/fs_kind.h"
#include "disk/partition_table.h"
#include "platform/device.h"

#include <cstdint>
#include <optional>

namespace torvane {

// A boot sector the sweeps would record: its kind, where it lies and the
// size it declares in the disk's 512-byte sectors (a volume of 4096-byte
// sectors spans eight times its own count). Sizes are read 64 bits wide, and a
// FAT volume's size falls back to the 16-bit field (small FAT16 volumes keep it
// there).
struct BootCandidate {
    FsKind kind = FsKind::Unknown;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    // The disk's sectors per sector of the volume (8 for 4096-byte sectors):
    // its backup boot sector lies 6 (FAT32) or 12 (exFAT) of its own sectors in.
    std::uint64_t sectorRatio = 1;
    // NTFS: `size` takes in the backup boot sector behind the volume (the
    // partition's last sector), found where the size field puts it.
    bool backupCounted = false;
    // One past the last sector (saturating: a size that would wrap ends at 2^64 - 1).
    std::uint64_t End() const;
};

// The candidate the sector at `sector` holds: the signature 0x55 0xAA and one
// of the sweeps' marks (BootMarks::SweepMarks), with a size that is not 0.
std::optional<BootCandidate> MatchSweepBootSector(ByteView bytes, std::uint64_t sector);

// An NTFS candidate whose backup boot sector lies where its size field puts
// it (right behind the volume, the same volume's size) spans that sector too:
// the partition ends one of the volume's sectors past what the field counts.
// Other kinds, and a sector that holds no such copy, are left as they are.
void CountNtfsBackupBootSector(Device& device, BootCandidate& c);

// A boot sector's copy whose original is gone (wiped, or no boot record of
// the same kind any more) stands for the volume at the original's place:
// FAT32's six sectors in, exFAT's twelve, NTFS's at the volume's last sector
// (disk/boot_sector_copy.h tells them apart by where the volume's FAT or $MFT
// lies). Taken where it lies, the volume's FAT or $MFT would be looked for
// that many sectors late and nothing on it read right. `sector` holds the
// candidate's bytes; c.start is left as it is for an original, for a copy
// whose original stands, and where it cannot be told.
void PlaceBootSectorCopy(Device& device, BootCandidate& c, ByteView sector);

// The Advanced sweep's known-partition rules. `blockStart` is the start of the
// 256 KB block the candidate lies in, `diskSectors` the disk's sector count.
// FAT32 candidates are compared with records 0 to fat32Records - 1, the others
// with all records. `candidateCluster0` is the cluster-0 sector the
// candidate's own boot sector gives (FAT only; empty when it gives none): a
// FAT candidate whose volume has the cluster 0 of a known FAT record is that
// record's volume, whatever end the record was listed with.
bool IsKnownToAdvancedSweep(const DiskPartitionEntry& table, std::uint32_t fat32Records, const BootCandidate& c,
                            std::uint64_t blockStart, std::uint64_t diskSectors,
                            std::optional<std::uint64_t> candidateCluster0);

// The Standard sweep's rule: a record with the candidate's start, type and
// end (NTFS: an end less than 10 sectors away); or, for a FAT candidate, a FAT
// record whose volume has the candidate's cluster 0 (`candidateCluster0`).
bool IsKnownToStandardSweep(const DiskPartitionEntry& table, std::uint32_t fat32Records, const BootCandidate& c,
                            std::optional<std::uint64_t> candidateCluster0 = std::nullopt);

}  // namespace torvane
