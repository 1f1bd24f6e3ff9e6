// The copies FAT32, exFAT and NTFS keep of a volume's boot sector, and how a
// copy is told from the original where the original is gone.
//
// FAT32 keeps a copy a few sectors in (the field at 50, 6 as a rule), exFAT a
// whole copy of its boot region twelve sectors in (sector 6 of the main region
// is an extended boot sector: signed, and telling nothing), NTFS one at the
// volume's last sector (its size field counts the sectors before it). A copy
// taken where it lies puts every structure of the volume that many sectors
// off, so what the volume's sectors hold decides which one it is: the FAT
// (FAT32, exFAT) or the $MFT (NTFS) lies where the original's values put it.
#pragma once

#include "base/byte_view.h"
#include "disk/fs_kind.h"
#include "platform/device.h"

#include <cstdint>
#include <string>

namespace torvane {

// The sector of an exFAT volume's backup boot sector (after the main boot region).
inline constexpr std::uint64_t kExfatBackupBootSector = 12;

// A FAT start: the media byte F8 and the first two cells as formatters
// write them. FAT32: F8 FF FF, byte 3 not FF, bytes 4-7 FF FF FF FF or
// FF FF FF 0F (cell 1 with or without its top bits), byte 11 not FF. FAT16:
// F8 FF, then cell 1 FF FF (or with its shutdown bits clear: FF 7F, FF BF,
// FF 3F). `b` holds a whole sector.
bool IsFatStartSector(const std::uint8_t* b);

// The file system of the volume at [start, end) whose first sector is not a
// boot sector any more but whose boot sector's copy survives, each copy at its
// place and passing its reader's checks: "FAT32", "exFAT" or "NTFS"; "" when
// none does.
std::string RecognizeBootSectorCopy(Device& device, std::uint64_t start, std::uint64_t end);

// The first sector of the volume whose boot sector of `kind`, `sector`, was
// read at `s`: s for an original, the original's place for a copy (its FAT
// or $MFT lies where the values put them from there, and not from s). s when
// it cannot be told, for other kinds and on a read that fails. A volume of
// larger sectors (4096 bytes) keeps its copies that many of its own sectors
// in: FAT32's 48 of the disk's sectors in, exFAT's 96, NTFS's at its last.
std::uint64_t BootSectorHome(Device& device, FsKind kind, std::uint64_t s, ByteView sector);

}  // namespace torvane
