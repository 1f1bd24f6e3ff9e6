/*
 * Maps clusters to absolute sectors, reads sectors within the volume's bounds, and reads MFT
 * records on top of those reads. LimitSector is the shared bound: ClusterToSector rejects clusters
 * at or past it, and ReadSectorsOrZeros zero-fills any sector at or past it. ReadMftRecord reads
 * the record's two sectors and goes on to the signature and fixup checks only when every sector
 * was read. CheckMftRecord runs the same checks on a buffer the caller filled.
 */
#include "fsrecovery/ntfs/ntfs_volume.h"

#include "disk/sector_reader.h"

#include "fsrecovery/ntfs/ntfs_bytes.h"
#include "fsrecovery/ntfs/ntfs_fixup.h"
#include "fsrecovery/ntfs/ntfs_record.h"

#include <algorithm>
#include <cstring>

namespace torvane {

std::uint64_t NtfsVolume::LimitSector() const
{
    // Without a device the limit is 0, so no cluster maps to a sector and every read gives zeros.
    const std::uint64_t deviceSectors = device ? device->SizeBytes() / kSectorSize : 0;
    if (endSector == 0)
        return deviceSectors;
    return std::min(endSector, deviceSectors);
}

bool NtfsVolume::ClusterToSector(std::uint64_t lcn, std::uint64_t& sector) const
{
    if (sectorsPerCluster == 0)
        return false;
    // Rejects any lcn whose product and sum would pass 64 bits: with cluster0Sector 2048 and 8
    // sectors per cluster, every lcn above (2^64 - 1 - 2048) / 8 fails.
    if (lcn > (~std::uint64_t(0) - cluster0Sector) / sectorsPerCluster)
        return false;
    sector = cluster0Sector + lcn * sectorsPerCluster;
    return sector < LimitSector();
}

std::uint64_t ReadSectorsOrZeros(const NtfsVolume& volume, std::uint64_t first, std::uint32_t count,
                                 std::uint8_t* buffer)
{
    if (count == 0)
        return 0;
    const std::uint64_t limit = volume.LimitSector();
    if (volume.device == nullptr || first >= limit) {
        std::memset(buffer, 0, static_cast<std::size_t>(count) * kSectorSize);
        return count;
    }
    // With count 8 and limit - first = 3, inside is 3 and missing is 5, so only the last 5 sectors
    // are zeroed below.
    const std::uint32_t inside = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, limit - first));
    std::uint64_t missing = count - inside;
    const std::size_t bytes = static_cast<std::size_t>(inside) * kSectorSize;
    // Only the sectors past the limit are zeroed up front: a full read
    // overwrites the rest, and a failed one zeroes it below.
    std::memset(buffer + bytes, 0, static_cast<std::size_t>(missing) * kSectorSize);
    // The sector reader reads around bad sectors (one costs 512 bytes, not
    // the whole read) and zero-fills them and what lies past the device's end.
    SectorReadReport report;
    const std::uint64_t got = ReadBytesFrom(*volume.device, first * kSectorSize, buffer, bytes, &report);
    if (got == bytes && report.unreadableSectors == 0)
        return missing;
    // Nothing came back: every requested sector counts as missing.
    if (got == 0)
        return count;
    // Bytes neither read nor counted as bad sectors are rounded up to whole sectors: 700 such
    // bytes count as 2.
    const std::uint64_t notGiven = bytes - got - report.unreadableSectors * std::uint64_t{kSectorSize};
    return missing + report.unreadableSectors + (notGiven + kSectorSize - 1) / kSectorSize;
}

MftRecordRead ReadMftRecord(const NtfsVolume& volume, std::uint64_t sector, std::uint8_t* record,
                            std::uint32_t* tornSectors)
{
    if (tornSectors)
        *tornSectors = 0;
    // Any sector not read, including one past the limit, fails the whole record, so no fixup is
    // applied to a record with zeroed sectors.
    if (ReadSectorsOrZeros(volume, sector, kMftRecordSectors, record) != 0)
        return MftRecordRead::ReadFailed;
    return CheckMftRecord(record, tornSectors);
}

MftRecordRead CheckMftRecord(std::uint8_t* record, std::uint32_t* tornSectors)
{
    if (tornSectors)
        *tornSectors = 0;
    if (!HasFileSignature(NtfsBytes(record, kMftRecordSize)))
        return MftRecordRead::NotFileRecord;
    const FixupResult fixup = ApplyUpdateSequenceFixup(record, kMftRecordSize, tornSectors);
    if (fixup == FixupResult::Invalid)
        return MftRecordRead::BadFixup;
    return MftRecordRead::Ok;
}

}  // namespace torvane
