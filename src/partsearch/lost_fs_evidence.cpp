/*
 * Judges raw sectors met during a partition sweep as evidence of lost FAT, exFAT and NTFS volumes,
 * and rebuilds each volume's layout from that evidence. Single-sector predicates recognise an NTFS
 * mirror record, a FAT directory start, a FAT32 table start, an exFAT entry set or an exFAT root.
 * The Rebuild, Find and Place functions take such a hit and either do arithmetic on it or read
 * around it through the Device to locate the volume start, the tables, the data area and the end.
 * LikelyVolumeStart, IsLikelyPartitionStart and LikelyVolumeEnd snap derived positions to
 * 2048-sector or 255×63 cylinder boundaries, and the FAT32 and exFAT placement both use them.
 */
#include "partsearch/lost_fs_evidence.h"

#include "base/saturating.h"
#include "disk/boot_record.h"
#include "disk/sector_reader.h"
#include "fsrecovery/exfat/exfat_directory_start.h"
#include "fsrecovery/exfat/exfat_fat_search.h"
#include "fsrecovery/exfat/exfat_format.h"
#include "fsrecovery/exfat/exfat_volume_derivation.h"
#include "fsrecovery/ntfs/ntfs_data_runs.h"
#include "fsrecovery/ntfs/ntfs_fixup.h"
#include "fsrecovery/ntfs/ntfs_record.h"

#include "partsearch/sweep_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace torvane {

namespace {

// Size of the FILE record that FirstDataCluster reads. NtfsVolumeEnd takes the record size from
// the placement instead.
constexpr std::size_t kMftRecordBytes = 1024;

// First-entry types that may open a sector inside an exFAT directory. Any other byte makes
// TestExfatEntrySet answer NotApplicable rather than Fails.
bool IsExfatSetStartType(std::uint8_t t)
{
    return IsExfatFileType(t) || t == 0x83 || t == 0x03 || IsExfatStreamType(t) || IsExfatNameType(t);
}

// The first cluster of the unnamed non-resident $DATA of a FILE record read
// (and fixed up) at `sector`.
std::optional<std::uint64_t> FirstDataCluster(Device& device, std::uint64_t sector)
{
    // Stops sector * kSectorSize from wrapping, so a sector number that is too high gives no
    // result.
    if (sector > kU64Max / kSectorSize)
        return std::nullopt;
    std::array<std::uint8_t, kMftRecordBytes> record{};
    if (ReadBytesFrom(device, sector * kSectorSize, record.data(), record.size()) != record.size())
        return std::nullopt;
    // The update sequence must be applied before attributes are parsed; an Invalid result means
    // the record is torn or is not a record at all.
    if (ApplyUpdateSequenceFixup(record.data(), record.size()) == FixupResult::Invalid)
        return std::nullopt;
    const NtfsBytes view(record.data(), record.size());
    if (!HasFileSignature(view))
        return std::nullopt;
    const auto data = FindNtfsAttribute(view, kNtfsAttrData, true);
    // A resident $DATA has no cluster, so only a non-resident one can yield an LCN.
    if (!data || !data->nonResident)
        return std::nullopt;
    const RunList runs = DecodeRunList(view, *data);
    // A sparse first run has no LCN, and an empty list means no run was decoded.
    if (runs.runs.empty() || runs.runs.front().sparse)
        return std::nullopt;
    return runs.runs.front().lcn;
}

// Checks only the four signature bytes, which lie ahead of any update-sequence position, so no
// record processing is needed.
bool BeginsWithFile(Device& device, std::uint64_t sector)
{
    if (sector > kU64Max / kSectorSize)
        return false;
    std::uint8_t head[4] = {};
    return ReadBytesFrom(device, sector * kSectorSize, head, sizeof head) == 4 && head[0] == 'F' && head[1] == 'I' &&
           head[2] == 'L' && head[3] == 'E';
}

bool IsSmallPowerOfTwo(std::uint64_t n) { return IsClusterSizeValid(n); }

// Clamps at kU64Max instead of wrapping, so a derived end stays large rather than coming out
// small: kU64Max - 5 plus 10 gives kU64Max.
std::uint64_t SaturatingAdd64(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// Requires both FSInfo signatures, at offsets 0 and 484, as well as the boot signature.
bool IsFsInfoSector(ByteView v) { return v.Matches(0, "RRaA") && v.Matches(484, "rrAa") && HasBootSignature(v); }

}  // namespace

// A FILE record whose name, read as the low byte of every second byte from offset 0xF2, begins
// "$MFTM". The high bytes of the UTF-16 characters are not compared.
bool IsMftMirrRecordSector(ByteView sector)
{
    return sector.Matches(0, "FILE") && sector.U8(0xF2) == '$' && sector.U8(0xF4) == 'M' &&
           sector.U8(0xF6) == 'F' && sector.U8(0xF8) == 'T' && sector.U8(0xFA) == 'M';
}

bool IsFatDirectoryStartSector(ByteView sector)
{
    // The first cluster of a FAT subdirectory holds the "." entry and then the ".." entry 32 bytes
    // later, each with a space-padded name.
    return sector.Matches(0, ". ") && sector.Matches(32, ".. ");
}

bool IsFat32TableStartSector(ByteView sector)
{
    // Cell 0 starts F8 FF FF with byte 3 not FF, cell 1 is all FF, and byte 11 is not FF, so a
    // sector filled with FF does not pass. Has(0, 12) makes sure bytes up to 11 exist.
    return sector.U8(0) == 0xF8 && sector.U8(1) == 0xFF && sector.U8(2) == 0xFF && sector.U8(3) != 0xFF &&
           sector.Has(0, 12) && sector.U32(4) == 0xFFFFFFFFu && sector.U8(11) != 0xFF;
}

std::uint32_t DirectoryStartCluster(ByteView sector)
{
    // Combines the low-word bytes at 26–27 with the high-word bytes at 20–21 of a 32-byte FAT
    // directory entry into one cluster number.
    return MakeDwordFromBytes(sector.U8(26), sector.U8(27), sector.U8(20), sector.U8(21));
}

// Returns NotApplicable when the first type byte cannot start a set, and Fails when fewer than 512
// bytes are present or no pattern matches. `kind`, when given, is cleared and then filled by
// IsExfatDirectoryStart or with the name of the fallback pattern.
ExfatEvidence TestExfatEntrySet(ByteView sector, std::string* kind)
{
    if (kind)
        kind->clear();
    const std::uint8_t t0 = sector.U8(0);
    if (!IsExfatSetStartType(t0))
        return ExfatEvidence::NotApplicable;
    if (!sector.Has(0, 512))
        return ExfatEvidence::Fails;
    if (IsExfatDirectoryStart(sector.data(), kind))
        return ExfatEvidence::Passes;
    // A name entry followed by the next file's entry also passes when the
    // fourth entry is a deleted name entry.
    auto t = [&sector](unsigned k) { return sector.U8(32 * k); };
    // t(k) is the type byte of the k-th 32-byte entry. The pattern needs a name entry whose second
    // byte is zero, then a file entry, a nonzero entry, and 0x41 in the fourth slot.
    if (IsExfatNameType(t0) && sector.U8(1) == 0 && t(1) != 0 && t(2) != 0 && IsExfatFileType(t(1)) && t(3) == 0x41) {
        if (kind)
            *kind = "C1_41";
        return ExfatEvidence::Passes;
    }
    return ExfatEvidence::Fails;
}

// Two directory starts with their own cluster numbers fix the geometry: sector distance over
// cluster distance gives the sectors per cluster. For example, clusters 5 and 10 at sectors 10000
// and 10040 give spc 8 and cluster0 9960. With rangeStart 63 and reserved 32 this gives before
// 127, spf (9976-127)/2 = 4924, fat1 95, fat2 5019 and rootStart 9943, typed Fat32.
std::optional<FatRebuild> RebuildFromFolderPair(std::uint64_t prevSector, std::uint32_t prevCluster,
                                                std::uint64_t sector, std::uint32_t cluster,
                                                std::uint64_t rangeStart, std::uint32_t reserved, FsKind type)
{
    // Data clusters start at 2, and the end-of-chain value or a repeated cluster cannot give a
    // distance.
    if (prevCluster < 2 || cluster == 0xFFFFFFFFu || cluster == prevCluster)
        return std::nullopt;
    // sector = cluster0 + cluster*spc is at least cluster when spc ≥ 1, so a cluster number above
    // its sector cannot fit. The second start must also lie after the first.
    if (cluster >= sector || cluster >= prevSector || sector < prevSector)
        return std::nullopt;
    const std::uint32_t clusterDistance = cluster - prevCluster;  // modulo 2^32, as the distances are compared
    const std::uint64_t sectorDistance = sector - prevSector;
    if (clusterDistance == 0 || sectorDistance % clusterDistance != 0)
        return std::nullopt;
    const std::uint64_t spc = sectorDistance / clusterDistance;
    if (!IsSmallPowerOfTwo(spc))
        return std::nullopt;
    FatRebuild r;
    r.sectorsPerCluster = static_cast<std::uint32_t>(spc);
    const std::uint64_t prevOffset = static_cast<std::uint64_t>(prevCluster) * spc;
    // A cluster 0 placed before sector 0 would underflow.
    if (prevOffset > prevSector)
        return std::nullopt;
    r.cluster0 = prevSector - prevOffset;
    // The space between the reserved sectors and the data area, less 32 root
    // folder sectors, shared by two FATs.
    const std::uint64_t dataStart = r.cluster0 + 2 * spc;
    const std::uint64_t before = rangeStart + reserved + 32;
    // before < rangeStart catches a wrapped sum. dataStart < before means there is no room for the
    // FATs.
    if (before < rangeStart || dataStart < before)
        return std::nullopt;
    const std::uint64_t spf = (dataStart - before) / 2;
    if (spf > 0xFFFFFFFFu)
        return std::nullopt;
    r.sectorsPerFat = static_cast<std::uint32_t>(spf);
    // With no room for a FAT, fat1 is 0, and fat2 and rootStart collapse to the end of the
    // reserved sectors.
    r.fat1 = spf == 0 ? 0 : rangeStart + reserved;
    r.fat2 = rangeStart + spf + reserved;
    r.rootStart = r.fat2 + spf;
    // spf*128 is the count of 32-bit cells. Above 65536 the volume is FAT32; otherwise the given
    // type is kept, with Unknown defaulting to Fat16.
    r.type = spf * 128 > 65536 ? FsKind::Fat32 : (type == FsKind::Unknown ? FsKind::Fat16 : type);
    return r;
}

// f1 and f2 are two FAT copies, so their distance is the FAT size, and byte16 picks the cell
// width: FF means 128 cells per sector, anything else 256. For example, spf 1000 with FF gives
// 128000 cells (Fat32); 1024000 disk sectors then give spc 8 and cluster0 f2+1000-16. rootStart is
// set to 2 when spc is found and to 0 otherwise, whereas the folder-pair rebuild stores a sector
// there.
std::optional<FatRebuild> RebuildFromTablePair(std::uint64_t f1, std::uint64_t f2, std::uint8_t byte16,
                                               std::uint64_t diskSectors)
{
    if (f2 <= f1 || f2 - f1 > 0xFFFFFFFFu)
        return std::nullopt;
    FatRebuild r;
    r.fat1 = f1;
    r.fat2 = f2;
    r.sectorsPerFat = static_cast<std::uint32_t>(f2 - f1);
    const std::uint64_t root = f2 + r.sectorsPerFat;
    std::uint64_t entries = 0;
    if (byte16 == 0xFF) {
        r.type = FsKind::Fat32;
        entries = static_cast<std::uint64_t>(r.sectorsPerFat) * 128;
    } else {
        r.type = FsKind::Fat16;
        entries = static_cast<std::uint64_t>(r.sectorsPerFat) * 256;
    }
    if (entries > 65536)
        r.type = FsKind::Fat32;
    // entries is at least 128 because f2 > f1, so the division is always defined. The result
    // assumes the FAT covers the whole disk.
    const std::uint64_t spc = diskSectors / entries;
    r.sectorsPerCluster = IsSmallPowerOfTwo(spc) ? static_cast<std::uint32_t>(spc) : 0;
    if (r.sectorsPerCluster > 0) {
        const std::uint64_t twoClusters = 2ull * r.sectorsPerCluster;
        // A root less than two clusters from sector 0 gets clamped to 0.
        r.cluster0 = root >= twoClusters ? root - twoClusters : 0;
        r.rootStart = 2;
    } else {
        r.cluster0 = root;
        r.rootStart = 0;
    }
    return r;
}

// Scans backward from fat1 in 64-sector chunks over at most 0xFFFF sectors. For example, with
// FSInfo sectors at 2055 and 2049 and fat1 2080, 2055 is met first; 2049 also passes, so the
// result is 2048.
std::optional<std::uint64_t> FindFat32VolumeStart(Device& device, std::uint64_t fat1)
{
    // The nearest FSInfo sector in front of the FAT (reserved sectors are
    // counted in 16 bits); when another one lies 6 sectors before it, that
    // is the primary and this the backup.
    constexpr std::uint64_t kChunk = 64;
    const std::uint64_t lowest = fat1 > 0xFFFF ? fat1 - 0xFFFF : 0;
    if (fat1 > kU64Max / kSectorSize)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(kChunk * kSectorSize);
    // Reads one sector on its own, because s - 6 may lie in a chunk that has not been read yet.
    auto isFsInfo = [&](std::uint64_t sector) {
        std::array<std::uint8_t, kSectorSize> one{};
        return ReadAsFarAsPossible(device, sector * kSectorSize, one.data(), one.size()) == one.size() &&
               IsFsInfoSector(ByteView(one.data(), one.size()));
    };
    // Sectors lowest+1 through fat1-1 are tested, so a result of s - 1 never falls below lowest.
    for (std::uint64_t end = fat1; end > lowest + 1;) {
        const std::uint64_t first = std::max(lowest + 1, end >= kChunk ? end - kChunk : 0);
        const std::size_t got =
            ReadAsFarAsPossible(device, first * kSectorSize, bytes.data(), static_cast<std::size_t>(end - first) * kSectorSize);
        // Walks downward so that the FSInfo nearest the FAT is found first.
        for (std::uint64_t s = end; s-- > first;) {
            const std::uint64_t off = (s - first) * kSectorSize;
            // A short read leaves the tail of the chunk untested.
            if (off + kSectorSize > got || !IsFsInfoSector(ByteView(bytes.data() + off, kSectorSize)))
                continue;
            // s >= 7 keeps s - 7 from underflowing.
            if (s >= 7 && isFsInfo(s - 6))
                return s - 7;
            return s - 1;
        }
        end = first;
    }
    return std::nullopt;
}

// Takes the first sector after volumeStart that starts like a FAT and assumes two copies fill the
// gap up to dataStart. For example, volumeStart 2048, dataStart 20000 and a hit at 2080 give spf
// 8960, with the copy checked at 11040. The first hit decides: if it does not fit, the search
// ends.
std::optional<Fat32Tables> FindFat32Tables(Device& device, std::uint64_t volumeStart, std::uint64_t dataStart)
{
    auto beginsLikeFat = [&](std::uint64_t sector) {
        std::uint8_t head[3] = {};
        return sector <= kU64Max / kSectorSize && ReadBytesFrom(device, sector * kSectorSize, head, 3) == 3 &&
               head[0] == 0xF8 && head[1] == 0xFF && head[2] == 0xFF;
    };
    // Reserved sectors are counted in 16 bits, so FAT1 lies within 0x10000 sectors of the start.
    const std::uint64_t last = std::min(dataStart, SaturatingAdd64(volumeStart, 0x10000));
    for (std::uint64_t f1 = volumeStart + 1; f1 < last; ++f1) {
        if (!beginsLikeFat(f1))
            continue;
        if ((dataStart - f1) % 2 != 0 || (dataStart - f1) / 2 > 0xFFFFFFFFu)
            return std::nullopt;
        const std::uint64_t spf = (dataStart - f1) / 2;
        if (spf == 0 || !beginsLikeFat(f1 + spf))
            return std::nullopt;
        return Fat32Tables{f1, static_cast<std::uint32_t>(spf)};
    }
    return std::nullopt;
}

// Tests the first two 32-bit cells while ignoring the top nibble of each cell's high byte: F8 FF
// FF x F, then FF FF FF x F.
bool BeginsLikeFat32Table(ByteView sector)
{
    return sector.Has(0, 8) && sector.U8(0) == 0xF8 && sector.U8(1) == 0xFF && sector.U8(2) == 0xFF &&
           (sector.U8(3) & 0x0F) == 0x0F && sector.U8(4) == 0xFF && sector.U8(5) == 0xFF && sector.U8(6) == 0xFF &&
           (sector.U8(7) & 0x0F) == 0x0F;
}

// Collects sectors that start like FAT32 tables within 2*kMostFat32TableSectorsBefore sectors
// before dataStart, but not below lowest. Each one is then tried as FAT1 with two equal copies
// ending at dataStart. For example, identical heads at 10000 and 20000 with dataStart 30000 give
// {10000, 10000}.
std::optional<Fat32Tables> FindFat32TablesBefore(Device& device, std::uint64_t dataStart, std::uint64_t lowest)
{
    if (dataStart > kU64Max / kSectorSize || dataStart <= lowest)
        return std::nullopt;
    constexpr std::uint64_t kWindow = 2 * kMostFat32TableSectorsBefore;
    const std::uint64_t first = std::max(lowest, dataStart > kWindow ? dataStart - kWindow : 0);
    // The sectors that begin as a FAT32 table, read in chunks.
    struct Head {
        std::uint64_t sector;
        std::array<std::uint8_t, kSectorSize> bytes;
    };
    std::vector<Head> heads;
    constexpr std::uint64_t kChunk = 2048;
    std::vector<std::uint8_t> bytes(kChunk * kSectorSize);
    for (std::uint64_t at = first; at < dataStart; at += kChunk) {
        const std::uint64_t n = std::min(kChunk, dataStart - at);
        const std::size_t got =
            ReadAsFarAsPossible(device, at * kSectorSize, bytes.data(), static_cast<std::size_t>(n) * kSectorSize);
        for (std::uint64_t k = 0; (k + 1) * kSectorSize <= got; ++k) {
            const std::uint8_t* v = bytes.data() + k * kSectorSize;
            // Heads past 4096 are dropped to bound memory, so a copy that lies past that cap
            // cannot be paired.
            if (!BeginsLikeFat32Table(ByteView(v, kSectorSize)) || heads.size() >= 4096)
                continue;
            Head h{at + k, {}};
            std::memcpy(h.bytes.data(), v, kSectorSize);
            heads.push_back(h);
        }
    }
    for (const Head& one : heads) {
        if ((dataStart - one.sector) % 2 != 0)
            continue;
        const std::uint64_t spf = (dataStart - one.sector) / 2;
        // lower_bound works because heads were appended in ascending sector order.
        const auto two = std::lower_bound(heads.begin(), heads.end(), one.sector + spf,
                                          [](const Head& h, std::uint64_t s) { return h.sector < s; });
        // The copy must begin with a byte-identical sector.
        if (spf == 0 || two == heads.end() || two->sector != one.sector + spf || two->bytes != one.bytes)
            continue;
        return Fat32Tables{one.sector, static_cast<std::uint32_t>(spf)};
    }
    return std::nullopt;
}

// Guesses the volume start from FAT1 alone. For example, fat1 2080 and lowest 0 give
// LikelyVolumeStart(0, 2079) = 2048, which is returned.
std::uint64_t Fat32StartBeforeTables(std::uint64_t fat1, std::uint64_t lowest)
{
    constexpr std::uint64_t kFormattersReserved = 32;
    // With no sector between lowest and fat1, the sector just before the FAT is the only choice.
    if (fat1 <= lowest || fat1 - lowest <= 1)
        return fat1 > 0 ? fat1 - 1 : 0;
    const std::uint64_t from = std::max(lowest, fat1 > 0xFFFF ? fat1 - 0xFFFF : 0);
    const std::uint64_t likely = LikelyVolumeStart(from, fat1 - 1);
    // LikelyVolumeStart returns highest when no boundary lies at or above from, so an unmoved
    // result is kept only if that sector is aligned itself.
    if (likely != fat1 - 1 || IsLikelyPartitionStart(likely))
        return likely;
    // Otherwise assumes 32 reserved sectors when they fit above lowest.
    return fat1 - lowest >= kFormattersReserved ? fat1 - kFormattersReserved : fat1 - 1;
}

// Reads the root directory's first sector at dataStart. For each live subdirectory entry it tries
// spc 1, 2, …, 128 until the cluster's sector is a directory start whose "." entry names the same
// cluster. For example, cluster 5 with spc 8 is probed at dataStart + 24.
std::optional<std::uint32_t> FindFat32ClusterSize(Device& device, std::uint64_t dataStart)
{
    std::array<std::uint8_t, kSectorSize> root{}, probe{};
    if (dataStart > kU64Max / kSectorSize ||
        ReadAsFarAsPossible(device, dataStart * kSectorSize, root.data(), root.size()) != root.size())
        return std::nullopt;
    const ByteView entries(root.data(), root.size());
    for (std::size_t e = 0; e < kSectorSize; e += 32) {
        const ByteView entry = entries.Sub(e, 32);
        const std::uint8_t first = entry.U8(0);
        // A zero first byte ends the directory.
        if (first == 0)
            break;
        // Deleted entries, dot entries, long-name entries and non-directories are skipped.
        if (first == 0xE5 || first == '.' || entry.U8(11) == 0x0F || (entry.U8(11) & 0x10) == 0)
            continue;
        const std::uint32_t cluster = DirectoryStartCluster(entry);
        // For cluster 2 the probe is dataStart for every spc, so it would pass at spc 1 and cannot
        // tell sizes apart.
        if (cluster < 3 || cluster >= 0x0FFFFFF0u)
            continue;
        for (std::uint32_t spc = 1; spc <= 128; spc *= 2) {
            const std::uint64_t at = dataStart + static_cast<std::uint64_t>(cluster - 2) * spc;
            if (ReadAsFarAsPossible(device, at * kSectorSize, probe.data(), probe.size()) != probe.size())
                continue;
            const ByteView v(probe.data(), probe.size());
            if (IsFatDirectoryStartSector(v) && DirectoryStartCluster(v) == cluster)
                return spc;
        }
    }
    return std::nullopt;
}

// True for multiples of 2048, for 255*63 cylinder starts and for sectors 63 into a cylinder. For
// example, 16128 = 16065 + 63 passes.
bool IsLikelyPartitionStart(std::uint64_t sector)
{
    constexpr std::uint64_t kCylinder = 255 * 63;
    const std::uint64_t inCylinder = sector % kCylinder;
    return sector % 2048 == 0 || inCylinder == 0 || inCylinder == 63;
}

// Takes the highest boundary at or below highest, but only if it is at or above lowest. For
// example, lowest 16000 and highest 16200 give candidates 14336, 16065 and 16128, so 16128 is
// returned.
std::uint64_t LikelyVolumeStart(std::uint64_t lowest, std::uint64_t highest)
{
    constexpr std::uint64_t kCylinder = 255 * 63;
    if (highest < lowest)
        return highest;
    // The last 1 MiB boundary, cylinder start and head 1 at or before `highest`.
    std::uint64_t best = highest - highest % 2048;
    const std::uint64_t cylinder = highest - highest % kCylinder;
    best = std::max(best, cylinder);
    if (cylinder + 63 <= highest)
        best = std::max(best, cylinder + 63);
    else if (cylinder >= kCylinder)
        best = std::max(best, cylinder - kCylinder + 63);
    // Returns highest itself when no boundary reaches lowest.
    return best >= lowest ? best : highest;
}

// Rounds fewest up to the grid that start is aligned to, but never past most. For example, start
// 2048, fewest 100000 and most 200000 give 100352, and an unaligned start gives most.
std::uint64_t LikelyVolumeEnd(std::uint64_t start, std::uint64_t fewest, std::uint64_t most)
{
    constexpr std::uint64_t kCylinder = 255 * 63;
    if (fewest > most)
        return most;
    std::uint64_t grid = 0;
    if (start % 2048 == 0)
        grid = 2048;
    else if (start % kCylinder == 0 || start % kCylinder == 63)
        grid = kCylinder;
    // The guard keeps fewest + grid - 1 from wrapping.
    if (grid == 0 || fewest > kU64Max - grid)
        return most;
    const std::uint64_t end = (fewest + grid - 1) / grid * grid;
    return end <= most ? end : most;
}

// Reads up to 2560 sectors before dataStart in one buffer and pairs FAT-like starts as two copies
// followed by a root directory. For example, first 1000 with starts 1 and 201 gives spf 200 and
// root 1401; dataStart 1433 leaves 32 root sectors.
std::optional<Fat16Tables> FindFat16TablesBefore(Device& device, std::uint64_t dataStart, std::uint64_t lowest)
{
    constexpr std::uint64_t kMaxSectorsPerFat = 256;   // 65536 cells of 16 bits
    constexpr std::uint64_t kMaxRootSectors = 2048;    // 32768 root entries
    constexpr std::uint64_t kWindow = 2 * kMaxSectorsPerFat + kMaxRootSectors;
    if (dataStart > kU64Max / kSectorSize || dataStart <= lowest)
        return std::nullopt;
    const std::uint64_t first = std::max(lowest, dataStart > kWindow ? dataStart - kWindow : 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(dataStart - first) * kSectorSize);
    const std::size_t got = ReadAsFarAsPossible(device, first * kSectorSize, bytes.data(), bytes.size());
    const std::uint64_t sectors = got / kSectorSize;
    auto at = [&](std::uint64_t k) { return bytes.data() + k * kSectorSize; };
    // Sectors that begin as a FAT does: the media cell (F8 fixed, F0 removable), FF FF.
    std::vector<std::uint64_t> starts;
    for (std::uint64_t k = 0; k < sectors; ++k) {
        const std::uint8_t* v = at(k);
        if ((v[0] == 0xF8 || v[0] == 0xF0) && v[1] == 0xFF && v[2] == 0xFF)
            starts.push_back(k);
    }
    // The lowest pair that fits: a FAT's own sectors further in may begin
    // the same way, one FAT size apart in both copies.
    for (std::size_t i = 0; i < starts.size(); ++i) {
        for (std::size_t j = i + 1; j < starts.size(); ++j) {
            const std::uint64_t spf = starts[j] - starts[i];
            // starts is ascending, so every later j is even further apart.
            if (spf > kMaxSectorsPerFat)
                break;
            const std::uint64_t root = first + starts[j] + spf;
            // At least one root sector is required, and no more than 32768 entries.
            if (root >= dataStart || dataStart - root > kMaxRootSectors)
                continue;
            // The two copies must begin with an identical sector.
            if (std::memcmp(at(starts[i]), at(starts[j]), kSectorSize) != 0)
                continue;
            return Fat16Tables{first + starts[i], static_cast<std::uint32_t>(spf), root,
                               static_cast<std::uint32_t>(dataStart - root)};
        }
    }
    return std::nullopt;
}

bool IsExfatRootSector(ByteView sector) { return ExfatRootEntriesOf(sector).has_value(); }

// Tries every spc from 2^0 to 2^16 and two root-cluster guesses, placing the heap so that the root
// cluster lands on rootSector. Each placement must pass the up-case checksum, show the used
// clusters in the bitmap and have a FAT found by FindExfatFat before it is returned.
std::optional<ExfatPlacement> PlaceExfatFromRoot(Device& device, std::uint64_t rootSector, ByteView root,
                                                 std::uint64_t lowest, std::uint64_t diskEnd)
{
    const auto e = ExfatRootEntriesOf(root);
    if (!e)
        return std::nullopt;
    // The boot regions (24 sectors) and at least one FAT sector lie before the heap.
    constexpr std::uint64_t kBootRegions = 24;
    // Every bitmap bit stands for a cluster, so this is the upper bound on the cluster count.
    const std::uint64_t clusters = e->bitmapLength * 8;
    for (unsigned shift = 0; shift <= 16; ++shift) {
        const std::uint64_t spc = 1ull << shift, clusterBytes = spc * kSectorSize;
        // Ceiling division: a 4000-byte bitmap at cluster 2 with 4096-byte clusters takes one
        // cluster, so afterBitmap is 3.
        const std::uint64_t afterBitmap = e->bitmapFirst + (e->bitmapLength + clusterBytes - 1) / clusterBytes;
        const std::uint64_t afterUpcase = e->upcaseFirst + (e->upcaseLength + clusterBytes - 1) / clusterBytes;
        // The root is guessed to follow whichever of the bitmap and up-case table ends later, or
        // to follow the up-case table.
        for (const std::uint64_t rootCluster : {std::max(afterBitmap, afterUpcase), afterUpcase}) {
            if (rootCluster > 0xFFFFFFF5u)
                continue;
            const std::uint64_t offset = (rootCluster - 2) * spc;
            // The heap must lie more than 24 sectors above lowest, leaving room for the boot
            // regions.
            if (offset > rootSector || rootSector - offset <= SaturatingAdd64(lowest, kBootRegions))
                continue;
            const std::uint64_t heap = rootSector - offset;
            const std::uint64_t upcaseSector = heap + (e->upcaseFirst - 2ull) * spc;
            if (upcaseSector > kU64Max / kSectorSize ||
                !ExfatUpcaseChecksumMatches(device, upcaseSector * kSectorSize, e->upcaseLength, e->upcaseSum))
                continue;
            std::vector<std::uint64_t> used = {e->bitmapFirst, rootCluster};
            // At most 64 clusters are checked in the bitmap.
            for (std::uint64_t c = e->upcaseFirst; c < afterUpcase && used.size() < 64; ++c)
                used.push_back(c);
            if (heap > kU64Max / kSectorSize ||
                !ExfatBitmapMarksInUse(device, (heap + (e->bitmapFirst - 2ull) * spc) * kSectorSize, e->bitmapLength,
                                       used))
                continue;
            // The FAT: the one whose cells chain the root, the bitmap and
            // the up-case table, searched back from the heap (as the Deep
            // Search finds it).
            ExfatFatSearch search;
            search.volumeByte = SaturatingAdd64(lowest, kBootRegions) * kSectorSize;
            search.heapByte = heap * kSectorSize;
            search.endByte = std::min(diskEnd, SaturatingAdd64(heap, clusters * spc)) * kSectorSize;
            search.clusterBytes = static_cast<std::uint32_t>(clusterBytes);
            search.rootCluster = static_cast<std::uint32_t>(rootCluster);
            const std::optional<ExfatFatPlace> fat = FindExfatFat(device, search);
            if (!fat)
                continue;
            const std::uint64_t fatSector = fat->fatByte / kSectorSize;
            ExfatPlacement p;
            // Default start: the boundary at or before the boot regions in front of the FAT.
            p.start = LikelyVolumeStart(lowest, fatSector - kBootRegions);
            // Formatters align the FAT and the heap to one unit: the FAT one
            // unit into the volume, the heap at the first boundary behind the
            // FAT's end. Where the FAT lies a power of two in front of the
            // heap and its cells take at most half of that, the gap is one
            // unit (two or more units of half the size would need a longer
            // FAT), and the volume begins as far in front of the FAT (a unit
            // of several MiB puts sectors where partitions are made to start
            // between the volume's start and its FAT). A longer FAT may span
            // several smaller units: the rule below it holds then. The
            // volume's own geometry decides, wherever that start lies: its
            // FAT (the cells of the bitmap's clusters) fits the unit, its heap
            // lies two units into the volume, and its clusters fit the disk.
            const std::uint64_t unit = heap - fatSector;
            // Sectors needed for (clusters + 2) 4-byte cells. For example, 100000 clusters need
            // 400008 bytes, which is 782 sectors.
            const std::uint64_t fatLength = ((clusters + 2) * 4 + kSectorSize - 1) / kSectorSize;
            // Bitmap bytes can round the cluster count up by as many as 7 bits.
            const std::uint64_t leastClusters = clusters > 7 ? clusters - 7 : 0;
            // unit >= 24 also excludes unit 0, which would pass the power-of-two test. For
            // example, fatSector 6144 and heap 10240 give unit 4096 and start 2048.
            if ((unit & (unit - 1)) == 0 && unit >= 2 * fatLength && unit >= kBootRegions &&
                fatSector - lowest >= unit && SaturatingAdd64(heap, leastClusters * spc) <= diskEnd)
                p.start = fatSector - unit;
            p.fat = fatSector;
            p.heap = heap;
            p.sectorsPerCluster = static_cast<std::uint32_t>(spc);
            p.rootCluster = static_cast<std::uint32_t>(rootCluster);
            p.end = std::min(diskEnd, SaturatingAdd64(heap, clusters * spc));
            // A placement whose end does not lie past its start is rejected.
            if (p.end <= p.start)
                continue;
            return p;
        }
    }
    return std::nullopt;
}

// Converts a byte size to 512-byte units, so 4096 gives 8. Values that do not fit in 32 bits give
// 0, and 244 maps to 4096.
std::uint32_t SectorsPerClusterFromMirrorSize(std::uint64_t size)
{
    const std::uint64_t v = size / 512;
    if (v > 0xFFFFFFFFu)
        return 0;
    return v == 244 ? 4096 : static_cast<std::uint32_t>(v);
}

// `sector` holds the mirror's record, and record 0 is taken to be two sectors earlier. Both
// records' first data LCNs are tried under each cluster size, with the record assumed to lie in
// either copy. For example, recordZero 2064 in the mirror at LCN 2 with spc 8 gives start 2048.
// The placement is accepted only if both derived positions begin with FILE.
std::optional<NtfsPlacement> PlaceNtfsFromMftMirrRecord(Device& device, std::uint64_t sector,
                                                        std::uint32_t preferred)
{
    if (sector < 2)
        return std::nullopt;
    const std::uint64_t recordZero = sector - 2;
    const auto mftLcn = FirstDataCluster(device, recordZero);
    const auto mirrLcn = FirstDataCluster(device, sector);
    if (!mftLcn || !mirrLcn || *mftLcn == *mirrLcn)
        return std::nullopt;
    std::uint32_t recordSectors = 2;
    {
        std::uint8_t header[32] = {};
        if (ReadBytesFrom(device, sector * kSectorSize, header, sizeof header) == sizeof header) {
            // Offset 28 of the record header holds the allocated record size. Only 1024, 2048 and
            // 4096 replace the default of two sectors.
            const std::uint32_t allocated = ByteView(header, sizeof header).U32(28);
            if (allocated == 1024 || allocated == 2048 || allocated == 4096)
                recordSectors = allocated / 512;
        }
    }
    // The caller's preferred size is tried first. If it fails IsSmallPowerOfTwo it is skipped, and
    // a duplicate is simply tried twice.
    std::uint32_t sizes[9] = {preferred, 1, 2, 4, 8, 16, 32, 64, 128};
    for (std::uint32_t spc : sizes) {
        if (!IsSmallPowerOfTwo(spc))
            continue;
        // The record lies in the $MFT itself, or in its mirror.
        for (std::uint64_t lcn : {*mftLcn, *mirrLcn}) {
            if (lcn > (kU64Max / spc) || lcn * spc > recordZero)
                continue;
            const std::uint64_t start = recordZero - lcn * spc;
            // Guards start + lcn*spc against overflow for both LCNs.
            if (*mftLcn > (kU64Max - start) / spc || *mirrLcn > (kU64Max - start) / spc)
                continue;
            const std::uint64_t mft = start + *mftLcn * spc;
            const std::uint64_t mirr = start + *mirrLcn * spc;
            if (BeginsWithFile(device, mft) && BeginsWithFile(device, mirr))
                return NtfsPlacement{start, spc, mft, mirr, recordSectors};
        }
    }
    return std::nullopt;
}

// Reads record 6 at mftStart + 6*recordSectors and uses its data size in bytes times 8 as the most
// clusters possible. It then looks for a backup NTFS boot sector whose total sector count equals
// its own offset from start. For example, start 2048, spc 8 and 1000 bitmap bytes give a scan from
// 65544 to 66056, with upper 66048 returned if no backup is found.
std::optional<std::uint64_t> NtfsVolumeEnd(Device& device, const NtfsPlacement& placement)
{
    const std::uint64_t spc = placement.sectorsPerCluster;
    const std::uint64_t recordSectors = placement.fileRecordSectors;
    // At most 8 record sectors fit the 4096-byte buffer.
    if (!IsSmallPowerOfTwo(spc) || recordSectors == 0 || recordSectors > 8)
        return std::nullopt;
    const std::uint64_t recordSix = SaturatingAdd64(placement.mftStart, 6 * recordSectors);
    if (recordSix > kU64Max / kSectorSize)
        return std::nullopt;
    std::array<std::uint8_t, 4096> record{};
    const std::size_t bytes = static_cast<std::size_t>(recordSectors * kSectorSize);
    if (ReadAsFarAsPossible(device, recordSix * kSectorSize, record.data(), bytes) != bytes ||
        ApplyUpdateSequenceFixup(record.data(), bytes) == FixupResult::Invalid)
        return std::nullopt;
    const NtfsBytes view(record.data(), bytes);
    if (!HasFileSignature(view))
        return std::nullopt;
    // A missing size becomes 0, which the range check below rejects.
    const std::uint64_t bitmapBytes = GetNtfsDataSize(view).value_or(0);
    // 2^40 bytes of bitmap: more clusters than any sector number holds.
    if (bitmapBytes < 8 || bitmapBytes > (1ull << 40))
        return std::nullopt;
    // fewest allows the bitmap to hold up to 63 more bits than there are clusters.
    const std::uint64_t most = bitmapBytes * 8, fewest = most - 63;
    // The - 1 leaves room for last = upper + spc.
    if (most > (kU64Max - placement.start) / spc - 1)
        return std::nullopt;
    const std::uint64_t upper = placement.start + most * spc;
    // The backup lies at start + total sectors, and the clusters are those
    // sectors divided by the cluster size: between fewest and most + 1 clusters in.
    const std::uint64_t first = placement.start + fewest * spc, last = upper + spc;
    std::vector<std::uint8_t> stretch(static_cast<std::size_t>(last - first) * kSectorSize);
    const std::size_t got = ReadAsFarAsPossible(device, first * kSectorSize, stretch.data(), stretch.size());
    for (std::uint64_t x = first; x < last; ++x) {
        const std::size_t off = static_cast<std::size_t>(x - first) * kSectorSize;
        if (off + kSectorSize > got)
            break;
        const ByteView v(stretch.data() + off, kSectorSize);
        // The backup boot sector lies at start + total sectors, so a match ends the volume one
        // sector later.
        if (HasBootSignature(v) && RecognizeBootRecord(v, BootMarks::SweepMarks) == FsKind::Ntfs &&
            BootRecordDiskSectors(v, FsKind::Ntfs) == x - placement.start)
            return x + 1;
    }
    return upper;
}

}  // namespace torvane
