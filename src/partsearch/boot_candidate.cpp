/*
 * Turns a boot sector found by a partition sweep into a candidate volume, refines the candidate by
 * reading the device, and decides whether it matches a volume already in the partition table.
 * MatchSweepBootSector makes the candidate. CountNtfsBackupBootSector and PlaceBootSectorCopy
 * adjust its size and start. The two IsKnown checks compare it with the table's records, by FAT
 * cluster 0 or by start and end sectors, with rules that differ per file system kind.
 */
#include "partsearch/boot_candidate.h"

#include "base/saturating.h"
#include "disk/boot_record.h"
#include "disk/boot_sector_copy.h"
#include "disk/sector_bytes.h"

#include <algorithm>
#include <limits>

namespace torvane {

namespace {



// |a - b| < 10, as signed 64-bit distances are taken.
bool Near(std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) < 10; }

std::uint32_t Count(const DiskPartitionEntry& table, std::uint32_t limit)
{
    // The number of records checked is the smallest of three: the table's count, the caller's
    // limit (fat32Records for FAT32 candidates) and kMaxPartitionsPerDisk.
    return std::min<std::uint32_t>({table.RecordCount, limit, static_cast<std::uint32_t>(kMaxPartitionsPerDisk)});
}

}  // namespace

// Saturates at the largest 64-bit value instead of wrapping; CountNtfsBackupBootSector treats that
// value as no end.
std::uint64_t BootCandidate::End() const { return SaturatingAdd(start, size); }

std::optional<BootCandidate> MatchSweepBootSector(ByteView bytes, std::uint64_t sector)
{
    const FsKind kind = RecognizeBootRecord(bytes, BootMarks::SweepMarks);
    if (kind == FsKind::Unknown)
        return std::nullopt;
    const std::uint64_t size = BootRecordDiskSectors(bytes, kind);
    if (size == 0)
        return std::nullopt;
    return BootCandidate{kind, sector, size, BootRecordSectorRatio(bytes, kind)};
}

void CountNtfsBackupBootSector(Device& device, BootCandidate& c)
{
    if (c.kind != FsKind::Ntfs || c.backupCounted || c.size == 0)
        return;
    const std::uint64_t at = c.End();
    // Skips the read when End saturated or when the byte offset at * kSectorSize would overflow 64
    // bits.
    if (at == kU64Max || at > kU64Max / kSectorSize)
        return;
    SectorBytes copy;
    if (!ReadOneSector(device, at, copy) || !copy.HasSignature())
        return;
    if (RecognizeBootRecord(copy.View(), BootMarks::SweepMarks) != FsKind::Ntfs ||
        BootRecordDiskSectors(copy.View(), FsKind::Ntfs) != c.size)
        return;
    // The backup counts only when it states the same size. The size then grows by one volume
    // sector, measured in device sectors (sectorRatio), and backupCounted stops a second addition.
    c.size = SaturatingAdd(c.size, c.sectorRatio);
    c.backupCounted = true;
}

void PlaceBootSectorCopy(Device& device, BootCandidate& c, ByteView sector)
{
    const std::uint64_t home = BootSectorHome(device, c.kind, c.start, sector);
    if (home == c.start)
        return;
    SectorBytes original;
    // If the home sector reads back with a boot record of the same kind, the candidate keeps its
    // start. It moves to the home only when the read fails or finds no such record.
    if (ReadOneSector(device, home, original) && RecognizeBootRecord(original.View(), BootMarks::SweepMarks) == c.kind)
        return;
    c.start = home;
}

bool IsKnownToAdvancedSweep(const DiskPartitionEntry& table, std::uint32_t fat32Records, const BootCandidate& c,
                            std::uint64_t blockStart, std::uint64_t diskSectors,
                            std::optional<std::uint64_t> candidateCluster0)
{
    const std::uint64_t s = c.start, size = c.size, b = blockStart, T = diskSectors;
    const std::uint64_t e = c.End();
    const std::uint64_t ec = std::min(e, T);
    // bEnd is the extent as if the volume began at the block start b; ec clips the candidate's end
    // to the disk size T.
    const std::uint64_t bEnd = SaturatingAdd(b, size);
    // Six and twelve of the volume's own sectors (sectorRatio is at most 8).
    const std::uint64_t six = 6 * c.sectorRatio, twelve = 12 * c.sectorRatio;
    const std::string type(FsKindText(c.kind));
    const std::uint32_t n = Count(table, c.kind == FsKind::Fat32 ? fat32Records : table.RecordCount);
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::string& nj = table.FsNames[j];
        const std::uint64_t sj = table.Records[j].StartSector, ej = table.Records[j].EndSector;
        switch (c.kind) {
        case FsKind::Fat32:
        case FsKind::Fat16: {
            // R0: the same volume as a known FAT record (its cluster 0).
            if (nj.rfind("FAT", 0) == 0 && candidateCluster0 && table.Records[j].Geometry.Cluster0Start != 0 &&
                *candidateCluster0 == table.Records[j].Geometry.Cluster0Start)
                return true;
            // Apart from the cluster-0 match, only records whose file system name equals the
            // candidate's kind text are compared.
            if (nj != type)
                break;
            // R1..R5 / F1..F5
            if ((sj == s && ej == e) || (sj == s && ej == T) || (sj == b && ej == bEnd) || (sj == s && ej == ec) ||
                (sj == b && ej == ec))
                return true;
            // R6, R7 / F6, F7: the backup boot sector six sectors in.
            if (s >= six && sj == s - six && (ej == e || ej == T))
                return true;
            // R8
            if (c.kind == FsKind::Fat32 && s >= six && sj == s - six && e >= six && ej == e - six)
                return true;
            break;
        }
        case FsKind::Ntfs:
            if (nj != type)
                break;
            // N1 .. N4; N5: the candidate lies within 10 sectors of a record's
            // end (the backup boot sector at the last sector of a known volume).
            if ((sj == s && ej == e) || (sj == b && ej == bEnd) || (sj == s && Near(ej, ec)) || (sj == s && ej == T) ||
                Near(s, ej))
                return true;
            break;
        case FsKind::Exfat:
            if (nj != type)
                break;
            // X1, X2, X6; X3..X5: the backup boot sector twelve sectors in.
            if ((sj == s && ej == e) || (sj == s && ej == T) || (sj == b && ej == bEnd))
                return true;
            // Matches a candidate found twelve volume sectors after a record's start. For example,
            // with sectorRatio 1, a candidate at 1012 matches a record starting at 1000.
            if (s >= twelve && sj == s - twelve && (ej == e || ej == T || (e >= twelve && ej == e - twelve)))
                return true;
            break;
        default: return false;  // a kind without known-volume rules
        }
    }
    return false;
}

bool IsKnownToStandardSweep(const DiskPartitionEntry& table, std::uint32_t fat32Records, const BootCandidate& c,
                            std::optional<std::uint64_t> candidateCluster0)
{
    const std::string type(FsKindText(c.kind));
    const std::uint64_t e = c.End();
    const std::uint32_t n = Count(table, c.kind == FsKind::Fat32 ? fat32Records : table.RecordCount);
    for (std::uint32_t j = 0; j < n; ++j) {
        if (candidateCluster0 && table.FsNames[j].rfind("FAT", 0) == 0 &&
            table.Records[j].Geometry.Cluster0Start != 0 && table.Records[j].Geometry.Cluster0Start == *candidateCluster0)
            return true;
        if (table.Records[j].StartSector != c.start || table.FsNames[j] != type)
            continue;
        const std::uint64_t ej = table.Records[j].EndSector;
        // Only records that start where the candidate does count. An NTFS end may differ by under
        // 10 sectors (2000 against 2009 matches); other kinds must end exactly at End().
        if (c.kind == FsKind::Ntfs ? Near(ej, e) : ej == e)
            return true;
    }
    return false;
}

}  // namespace torvane
