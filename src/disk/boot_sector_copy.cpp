#include "disk/boot_sector_copy.h"

#include "disk/boot_record.h"
#include "disk/sector_bytes.h"

#include <limits>

namespace torvane {
namespace {


bool ReadSector(Device& device, std::uint64_t sector, SectorBytes& out)
{
    if (sector > std::numeric_limits<std::uint64_t>::max() / kSectorSize)
        return false;
    return ReadOneSector(device, sector, out);
}

bool FatStartsAt(Device& device, std::uint64_t sector)
{
    SectorBytes f;
    return ReadSector(device, sector, f) && IsFatStartSector(f.View().data());
}

// Cell 0 is F8 FF FF FF, cell 1 FF FF FF FF.
bool ExfatFatStartsAt(Device& device, std::uint64_t sector)
{
    SectorBytes f;
    if (!ReadSector(device, sector, f))
        return false;
    return f.U32(0) == 0xFFFFFFF8u && f.U32(4) == 0xFFFFFFFFu;
}

bool FileRecordAt(Device& device, std::uint64_t sector)
{
    SectorBytes f;
    return ReadSector(device, sector, f) && f.Has(0, "FILE");
}

// `s` minus `k`, when the volume that starts there puts its structure at
// `offset` sectors in (tested by `at`) and the one that starts at s does not.
template <typename At>
std::uint64_t HomeBy(std::uint64_t s, std::uint64_t k, std::uint64_t offset, At at)
{
    if (k == 0 || s < k || offset > std::numeric_limits<std::uint64_t>::max() - s)
        return s;
    if (at(s + offset))
        return s;
    return at(s - k + offset) ? s - k : s;
}

}  // namespace

bool IsFatStartSector(const std::uint8_t* b)
{
    if (b[0] != 0xF8 || b[1] != 0xFF || b[2] != 0xFF)
        return false;
    // FAT16: cell 0 is F8 FF, cell 1 FFFF with its two top bits (clean
    // shutdown, no error) set or clear; a sector of FF bytes after them is
    // no FAT start. Without this a FAT16 FAT was never found: its files were
    // read as consecutive clusters and its root's names never came back.
    if (b[3] == 0xFF || b[3] == 0x7F || b[3] == 0xBF || b[3] == 0x3F) {
        for (int i = 4; i < 16; ++i)
            if (b[i] != 0xFF)
                return true;
        return false;
    }
    // FAT32 (cell 0 ends in 0F): cell 1 FFFFFFFF, as the system's own
    // formatter writes it, or 0FFFFFFF, as others do; cell 2 (the root's)
    // not FF in its top byte.
    return b[4] == 0xFF && b[5] == 0xFF && b[6] == 0xFF && (b[7] == 0xFF || b[7] == 0x0F) && b[11] != 0xFF;
}

std::string RecognizeBootSectorCopy(Device& device, std::uint64_t start, std::uint64_t end)
{
    struct Copy {
        std::uint64_t sector;
        FsKind kind;
    };
    if (end <= start || start > std::numeric_limits<std::uint64_t>::max() - kExfatBackupBootSector)
        return {};
    const Copy copies[] = {{start + 6, FsKind::Fat32}, {start + kExfatBackupBootSector, FsKind::Exfat}, {end - 1, FsKind::Ntfs}};
    for (const Copy& c : copies) {
        if (c.sector <= start || c.sector >= end)
            continue;
        SectorBytes sector;
        if (!ReadSector(device, c.sector, sector))
            continue;
        if (RecognizeVolumeBootRecord(sector.View()) == c.kind && BootSectorHome(device, c.kind, c.sector, sector.View()) == start)
            return std::string(FsKindText(c.kind));
    }
    return {};
}

std::uint64_t BootSectorHome(Device& device, FsKind kind, std::uint64_t s, ByteView sector)
{
    constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
    // A volume of larger sectors (4096 bytes: eight of the disk's) counts
    // where its copy and its structures lie in its own sectors.
    const std::uint64_t ratio = BootRecordSectorRatio(sector, kind);
    switch (kind) {
    case FsKind::Fat32: {
        const FatBootRecord b = DecodeFatBootRecord(sector);
        const std::uint32_t k = sector.U16(50);
        // The copy lies inside the reserved sectors, before the FAT.
        if (k >= b.reservedSectors)
            return s;
        return HomeBy(s, k * ratio, b.reservedSectors * ratio, [&](std::uint64_t x) { return FatStartsAt(device, x); });
    }
    case FsKind::Exfat: {
        const auto b = ReadExfatBootRecord(sector);
        if (!b || b->bytesPerSector != kSectorSize * ratio || b->fatOffset <= kExfatBackupBootSector)
            return s;
        return HomeBy(s, kExfatBackupBootSector * ratio, b->fatOffset * ratio,
                      [&](std::uint64_t x) { return ExfatFatStartsAt(device, x); });
    }
    case FsKind::Ntfs: {
        const NtfsBootRecord b = DecodeNtfsBootRecord(sector);
        // Its FILE records may fill a cluster of one larger sector.
        const bool usable = ratio == 1 ? b.Valid() : b.signature && b.ClusterSizeValid();
        if (!usable || b.bytesPerSector != kSectorSize * ratio || b.totalSectors == 0 ||
            b.totalSectors > kU64Max / ratio || b.mftLcn > kU64Max / (b.sectorsPerCluster * ratio))
            return s;
        return HomeBy(s, b.totalSectors * ratio, b.mftLcn * b.sectorsPerCluster * ratio,
                      [&](std::uint64_t x) { return FileRecordAt(device, x); });
    }
    default:  // FAT16 keeps no copy of its boot sector, nor does a kind without a rule here
        break;
    }
    return s;
}

}  // namespace torvane
