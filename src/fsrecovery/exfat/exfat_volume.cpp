/*
 * Works out where an exFAT volume's clusters and FAT lie on the device, then reads through that
 * layout. LoadExfatVolume tries the boot sector and its backup through MakeExfatVolume, and
 * otherwise builds the volume with ExfatVolumeOf from values stored in the partition record.
 * ExfatFatReader and ExfatBitmapReader keep a reference to that ExfatVolume, so it must outlive
 * them, and each caches one 512-byte sector. ExfatClusterList turns an allocation into ordered
 * cluster numbers. FindExfatAllocationBitmap uses it to collect the bitmap's clusters from the
 * root directory's bitmap entry.
 */
#include "fsrecovery/exfat/exfat_volume.h"

#include "disk/sector_reader.h"

#include <algorithm>
#include <unordered_set>

namespace torvane {

std::optional<std::uint32_t> ExfatVolume::ClusterOfByte(std::uint64_t byte) const
{
    if (clusterBytes == 0 || byte < heapByte)
        return std::nullopt;
    // Example: with heapByte 1048576 and clusterBytes 4096, byte heapByte+10000 gives index 2,
    // which is cluster 4.
    const std::uint64_t index = (byte - heapByte) / clusterBytes;
    // Keeps index + 2 within 32 bits before the narrowing cast.
    if (index > 0xFFFFFFF0u)
        return std::nullopt;
    const auto cluster = static_cast<std::uint32_t>(index + 2);
    if (!ValidCluster(cluster))
        return std::nullopt;
    return cluster;
}

std::uint64_t ExfatVolume::BytesFromClusterToEnd(std::uint32_t cluster) const
{
    if (!ValidCluster(cluster))
        return 0;
    std::uint64_t end = endByte;
    // When the cluster count is known, the heap's own end also bounds the range. Example: heap
    // 1048576, 100 clusters of 4096 bytes gives an end of 1458176.
    if (clusterCount != 0)
        end = std::min<std::uint64_t>(end, heapByte + static_cast<std::uint64_t>(clusterCount) * clusterBytes);
    const std::uint64_t start = ClusterByte(cluster);
    return end > start ? end - start : 0;
}

ExfatVolume MakeExfatVolume(Device& device, std::uint64_t volumeByte, const ExfatBootRecord& boot,
                            std::uint64_t deviceEnd)
{
    ExfatVolume v;
    v.device = &device;
    v.volumeByte = volumeByte;
    v.clusterBytes = boot.bytesPerSector * boot.sectorsPerCluster;
    v.heapByte = volumeByte + static_cast<std::uint64_t>(boot.heapOffset) * boot.bytesPerSector;
    v.clusterCount = boot.clusterCount;
    v.fatByte = volumeByte + static_cast<std::uint64_t>(boot.fatOffset) * boot.bytesPerSector;
    // Each FAT cell is 4 bytes. Example: 8 sectors of 512 bytes give 1024 cells.
    const std::uint64_t cells = static_cast<std::uint64_t>(boot.fatLength) * boot.bytesPerSector / 4;
    v.fatCells = static_cast<std::uint32_t>(std::min<std::uint64_t>(cells, 0xFFFFFFFFu));
    std::uint64_t end = deviceEnd;
    if (boot.volumeLength != 0) {
        const std::uint64_t volumeEnd = volumeByte + boot.volumeLength * boot.bytesPerSector;
        // If the sum wraps past 2^64, it is ignored and the device end stands.
        if (volumeEnd > volumeByte)
            end = std::min(end, volumeEnd);
    }
    v.endByte = end;
    v.rootCluster = boot.rootCluster;
    return v;
}

ExfatVolume ExfatVolumeOf(const CurrentPartition& p, Device& device)
{
    ExfatVolume v;
    v.device = &device;
    const std::uint64_t deviceEnd = device.SizeBytes();
    std::uint64_t end = deviceEnd;
    if (p.Descriptor.EndByte != 0)
        end = std::min(end, p.Descriptor.EndByte);
    // The partition's end is given in 512-byte sectors.
    if (p.Descriptor.EndSector != 0)
        end = std::min(end, p.Descriptor.EndSector * 512);
    const ExfatPositions& e = p.Exfat;
    const std::uint32_t spc = p.Geometry.SectorsPerCluster;
    // The boot-sector values are used only when the geometry was not marked as fallback and the
    // sector size is plausible.
    if (!p.ExfatFallbackGeometry && e.BytesPerSector >= 512 && e.BytesPerSector <= 4096 && e.SectorsPerCluster != 0) {
        // From the boot sector: Cluster0Start holds the heap offset (sectors of
        // the volume), FirstFatStart the FAT offset, relative to the volume.
        v.volumeByte = e.VolumeByteBase;
        const std::uint64_t bytes = static_cast<std::uint64_t>(e.BytesPerSector) * e.SectorsPerCluster;
        // An oversized cluster leaves clusterBytes and endByte at 0, so Usable() reports false.
        if (bytes > (32u << 20))
            return v;
        v.clusterBytes = static_cast<std::uint32_t>(bytes);
        v.heapByte = e.VolumeByteBase + p.Geometry.Cluster0Start * e.BytesPerSector;
        v.clusterCount = e.ClusterCount;
        v.fatByte = e.VolumeByteBase + e.FatByteOffset;
        const std::uint64_t cells = static_cast<std::uint64_t>(p.Geometry.SectorsPerFat) * e.BytesPerSector / 4;
        v.fatCells = static_cast<std::uint32_t>(std::min<std::uint64_t>(cells, 0xFFFFFFFFu));
        if (e.VolumeLength != 0)
            end = std::min(end, e.VolumeByteBase + e.VolumeLength * e.BytesPerSector);
        v.rootCluster = p.Geometry.RootStart;
    } else if (spc != 0 && spc <= 65536) {
        // Fallback: cluster k at Cluster0Start + k * spc (absolute sectors).
        v.volumeByte = p.Descriptor.StartSector * 512;
        v.clusterBytes = spc * 512;
        // Cluster 2 sits 2*spc sectors past Cluster0Start. Example: spc 8 and Cluster0Start 1000
        // give heapByte (1000+16)*512 = 520192.
        v.heapByte = (p.Geometry.Cluster0Start + 2ull * spc) * 512;
        if (e.FatByteOffset != 0) {
            v.fatByte = v.volumeByte + e.FatByteOffset;
            // A 512-byte sector holds 128 four-byte cells.
            v.fatCells = p.Geometry.SectorsPerFat ? p.Geometry.SectorsPerFat * 128u : 0;
        }
        v.rootCluster = p.Geometry.RootStart;
    }
    v.endByte = end;
    return v;
}

std::optional<std::uint32_t> ExfatFatReader::Cell(std::uint32_t cluster)
{
    // A fatCells of 0 places no upper bound on the cluster.
    if (volume_.fatByte == 0 || !volume_.device || (volume_.fatCells != 0 && cluster >= volume_.fatCells))
        return std::nullopt;
    const std::uint64_t byte = volume_.fatByte + static_cast<std::uint64_t>(cluster) * 4;
    if (byte + 4 > volume_.endByte)
        return std::nullopt;
    const std::uint64_t sector = byte / 512;
    // The sector is read only when it differs from the last one. A failed read is cached too, so
    // later cells in that sector give nullopt without a reread.
    if (sector != cachedSector_) {
        cachedSector_ = sector;
        cachedOk_ = ReadBytesFrom(*volume_.device, sector * 512, sector_, 512) != 0;
    }
    if (!cachedOk_)
        return std::nullopt;
    // Example: fatByte 65536 and cluster 200 give byte 66336, which is sector 129 at offset 288.
    return ByteView(sector_, sizeof sector_).U32(byte % 512);
}

bool ExfatFatReader::Next(std::uint32_t cluster, std::uint32_t& next)
{
    auto cell = Cell(cluster);
    // 0x0FFFFFFF is treated as an end mark as well.
    if (!cell || *cell == 0 || *cell == kExfatBadCluster || *cell == kExfatEndOfChain || *cell == 0x0FFFFFFF)
        return false;
    next = *cell;
    return true;
}

std::vector<std::uint32_t> ExfatClusterList(const ExfatVolume& volume, ExfatFatReader& fat,
                                            const ExfatAllocation& allocation, std::uint64_t maxClusters,
                                            bool* chainBroken)
{
    std::vector<std::uint32_t> out;
    if (chainBroken)
        *chainBroken = false;
    const std::uint32_t first = allocation.firstCluster;
    if (maxClusters == 0 || !volume.ValidCluster(first))
        return out;
    // Never more clusters than the volume has.
    const std::uint64_t available = volume.BytesFromClusterToEnd(first) / volume.clusterBytes;
    bool contiguous = allocation.noFatChain;
    if (!contiguous) {
        auto cell = fat.Cell(first);
        // An unreadable cell or a cell of 0 means no chain to follow, so the clusters are taken as
        // consecutive.
        contiguous = !cell || *cell == 0;
    }
    if (contiguous) {
        // At least the first cluster is returned, even when less than one full cluster remains
        // before the end.
        const std::uint64_t n = std::min(maxClusters, std::max<std::uint64_t>(available, 1));
        // The reservation is capped at 2^20 entries, so a huge maxClusters does not allocate up
        // front.
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 20)));
        for (std::uint64_t i = 0; i < n; ++i)
            out.push_back(static_cast<std::uint32_t>(first + i));
        return out;
    }
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t cluster = first;
    while (out.size() < maxClusters) {
        // The set catches a chain that loops back. Meeting a cluster again, or leaving the heap,
        // marks the chain broken.
        if (!volume.ValidCluster(cluster) || !seen.insert(cluster).second) {
            if (chainBroken)
                *chainBroken = true;
            break;
        }
        out.push_back(cluster);
        // Stopping here, before the cell is read, means that reaching maxClusters never counts as
        // broken.
        if (out.size() >= maxClusters)
            break;
        auto cell = fat.Cell(cluster);
        // An end mark or an unreadable cell ends the list without marking it broken.
        if (!cell || *cell == kExfatEndOfChain || *cell == 0x0FFFFFFF) {
            break;
        }
        // A free or bad cell in the middle of a chain does mark it broken.
        if (*cell == 0 || *cell == kExfatBadCluster) {
            if (chainBroken)
                *chainBroken = true;
            break;
        }
        cluster = *cell;
    }
    return out;
}

}  // namespace torvane

namespace torvane {

ExfatVolume LoadExfatVolume(const CurrentPartition& p, Device& device, bool* fromBootSector)
{
    std::uint64_t end = device.SizeBytes();
    if (p.Descriptor.EndByte != 0)
        end = std::min(end, p.Descriptor.EndByte);
    if (p.Descriptor.EndSector != 0)
        end = std::min(end, p.Descriptor.EndSector * 512);
    const std::uint64_t start = p.Descriptor.StartSector;
    // The main boot sector is tried first, then the backup 12 sectors later.
    for (std::uint64_t sector : {start, start + 12}) {
        std::uint8_t boot[512];
        if (ReadBytesFrom(device, sector * 512, boot, sizeof boot) == 0)
            continue;
        if (const auto params = ReadExfatBootRecord(ByteView(boot, sizeof boot))) {
            ExfatVolume v = MakeExfatVolume(device, start * 512, *params, end);
            // A record that parses but yields an unusable volume, or a heap past the end, falls
            // through to the next sector and then to the fallback.
            if (v.Usable() && v.heapByte < end) {
                if (fromBootSector)
                    *fromBootSector = true;
                return v;
            }
        }
    }
    if (fromBootSector)
        *fromBootSector = false;
    return ExfatVolumeOf(p, device);
}

}  // namespace torvane

namespace torvane {

ExfatAllocationBitmap FindExfatAllocationBitmap(const ExfatVolume& volume)
{
    ExfatAllocationBitmap bitmap;
    if (!volume.Usable() || !volume.ValidCluster(volume.rootCluster))
        return bitmap;
    // The bitmap entry comes first among the root's entries, as a rule; a
    // cluster of them is looked at (at most 4 KiB).
    std::vector<std::uint8_t> root(std::min<std::size_t>(volume.clusterBytes, 4096));
    SectorReadReport report;
    ReadBytesFrom(*volume.device, volume.ClusterByte(volume.rootCluster), root.data(), root.size(), &report);
    // A partly unreadable root leaves the result empty, with unread set so callers can tell it
    // from a missing entry.
    if (report.unreadableSectors != 0) {
        bitmap.unread = true;
        return bitmap;
    }
    // A volume whose geometry was derived (its boot sector lost) may not
    // know its cluster count: the bitmap's own length then stands, up to the
    // 2^32 clusters a bitmap can describe.
    const std::uint64_t needed = (static_cast<std::uint64_t>(volume.clusterCount) + 7) / 8;
    // Example: 100000 clusters need 12500 bytes, so with 4096-byte clusters the length must lie
    // between 12500 and 16596. 2^29 bytes hold 2^32 bits.
    const std::uint64_t most = volume.clusterCount != 0 ? needed + volume.clusterBytes : (std::uint64_t{1} << 29);
    // Entries are 32 bytes, and a type byte of 0 ends the directory.
    for (std::size_t e = 0; e + 32 <= root.size(); e += 32) {
        const ByteView x(root.data() + e, 32);
        if (x.U8(0) == 0)
            break;
        if (x.U8(0) != kExfatBitmapEntry)
            continue;
        const std::uint32_t first = x.U32(20);
        const std::uint64_t length = x.U64(24);
        // Only the first bitmap entry is considered, and a bad one leaves the result empty.
        if (!volume.ValidCluster(first) || length == 0 || length < needed || length > most)
            return bitmap;
        ExfatFatReader fat(volume);
        // Example: a length of 12500 with 4096-byte clusters gives 4 clusters.
        const std::uint64_t count = (length + volume.clusterBytes - 1) / volume.clusterBytes;
        bool broken = false;
        bitmap.clusters = ExfatClusterList(volume, fat, ExfatAllocation{first, length, false}, count, &broken);
        // A bitmap whose clusters could not all be gathered is dropped rather than read partially.
        if (broken || bitmap.clusters.size() < count)
            bitmap.clusters.clear();
        else
            bitmap.bytes = length;
        return bitmap;
    }
    return bitmap;
}

std::optional<bool> ExfatBitmapReader::InUse(std::uint32_t cluster)
{
    lastUnreadable_ = false;
    // Cluster 2 is bit 0, so clusters below 2 have no bit.
    if (cluster < 2 || bitmap_.Empty())
        return std::nullopt;
    const std::uint64_t bit = cluster - 2u;
    const std::uint64_t byte = bit / 8;
    if (byte >= bitmap_.bytes)
        return std::nullopt;
    // Example: cluster 40000 is bit 39998 in byte 4999, which lies in bitmap cluster index 1 at
    // offset 903 when clusters are 4096 bytes.
    const std::uint64_t index = byte / volume_.clusterBytes;
    if (index >= bitmap_.clusters.size())
        return std::nullopt;
    const std::uint64_t at = volume_.ClusterByte(bitmap_.clusters[index]) + byte % volume_.clusterBytes;
    const std::uint64_t sectorByte = at - at % 512;
    if (sectorByte != cachedByte_) {
        SectorReadReport report;
        ReadBytesFrom(*volume_.device, sectorByte, sector_, sizeof sector_, &report);
        if (report.unreadableSectors != 0) {
            // Resetting the cache makes the next call retry the read instead of using stale bytes.
            cachedByte_ = ~std::uint64_t(0);
            lastUnreadable_ = true;
            return std::nullopt;
        }
        cachedByte_ = sectorByte;
    }
    // Bits are taken from the least significant end of each byte.
    return ((sector_[at - sectorByte] >> (bit % 8)) & 1) != 0;
}

}  // namespace torvane
