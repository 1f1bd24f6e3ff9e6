#include "fsrecovery/exfat/exfat_volume_derivation.h"

#include "base/byte_view.h"
#include "disk/sector_reader.h"
#include "fsrecovery/exfat/exfat_directory_start.h"
#include "fsrecovery/exfat/exfat_format.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace torvane {

// Bytes to read per step of a sweep over [from, end): 256 KB, or less for a
// smaller range (whole sectors, at least one).
std::size_t ExfatSweepChunkBytes(std::uint64_t from, std::uint64_t end)
{
    constexpr std::uint64_t kChunk = 512 * 512;
    const std::uint64_t span = end > from ? end - from : 0;
    const std::uint64_t sectors = std::max<std::uint64_t>(1, (std::min(kChunk, span) + 511) / 512);
    return static_cast<std::size_t>(sectors * 512);
}

std::uint64_t ExfatDeviceEnd(const CurrentPartition& p, Device& device)
{
    std::uint64_t end = device.SizeBytes();
    if (p.Descriptor.EndByte != 0)
        end = std::min(end, p.Descriptor.EndByte);
    if (p.Descriptor.EndSector != 0)
        end = std::min(end, p.Descriptor.EndSector * 512);
    return end;
}

// The volume from the boot sector at `sector`, when it is a sound one.
bool ExfatVolumeFromBootSector(Device& device, std::uint64_t sector, std::uint64_t volumeByte, std::uint64_t end,
                               ExfatVolume& out, ExfatBootRecord* params)
{
    std::uint8_t boot[512];
    if (ReadBytesFrom(device, sector * 512, boot, sizeof boot) == 0)
        return false;
    const auto p = ReadExfatBootRecord(ByteView(boot, sizeof boot));
    if (!p)
        return false;
    out = MakeExfatVolume(device, volumeByte, *p, end);
    if (params)
        *params = *p;
    return out.Usable() && out.heapByte < end;
}

bool ExfatBitmapMarksInUse(Device& device, std::uint64_t bitmapByte, std::uint64_t bitmapLength,
                           const std::vector<std::uint64_t>& clusters)
{
    std::uint64_t last = 2;
    for (std::uint64_t c : clusters)
        last = std::max(last, c);
    const std::uint64_t bytes = (last - 2) / 8 + 1;
    if (bytes > bitmapLength || bytes > kExfatBitmapBytesJudged)
        return false;
    std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(bytes));
    if (ReadBytesFrom(device, bitmapByte, bitmap.data(), bitmap.size()) == 0)
        return false;
    for (std::uint64_t c : clusters)
        if (c < 2 || !(bitmap[static_cast<std::size_t>((c - 2) / 8)] & (1u << ((c - 2) % 8))))
            return false;
    return true;
}

std::optional<ExfatRootEntries> ExfatRootEntriesOf(ByteView sector)
{
    constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t{1} << 29;
    constexpr std::uint64_t kMaxUpcaseBytes = std::uint64_t{1} << 20;
    ExfatRootEntries e;
    bool bitmap = false, upcase = false;
    for (std::uint64_t off = 0; off + kExfatEntrySize <= 512 && sector.Has(off, kExfatEntrySize);
         off += kExfatEntrySize) {
        const std::uint8_t type = sector.U8(off);
        if (type == 0x00)
            break;
        if (type == kExfatBitmapEntry && !bitmap) {
            bitmap = true;
            e.bitmapFirst = sector.U32(off + 20);
            e.bitmapLength = sector.U64(off + 24);
        } else if (type == kExfatUpcaseEntry && !upcase) {
            upcase = true;
            e.upcaseSum = sector.U32(off + 4);
            e.upcaseFirst = sector.U32(off + 20);
            e.upcaseLength = sector.U64(off + 24);
        }
    }
    if (!bitmap || !upcase || e.bitmapFirst < 2 || e.upcaseFirst < 2 || e.bitmapLength == 0 ||
        e.bitmapLength > kMaxBitmapBytes || e.upcaseLength == 0 || e.upcaseLength > kMaxUpcaseBytes)
        return std::nullopt;
    return e;
}

bool ExfatUpcaseChecksumMatches(Device& device, std::uint64_t byte, std::uint64_t length, std::uint32_t expected)
{
    if (length == 0 || length > (std::uint64_t{1} << 20) || byte > std::numeric_limits<std::uint64_t>::max() - length)
        return false;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(length));
    if (ReadBytesFrom(device, byte, table.data(), table.size()) != length)
        return false;
    std::uint32_t sum = 0;
    for (std::uint8_t b : table)
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b;
    return sum == expected;
}

namespace {

std::uint32_t RoundDownPowerOfTwo(std::uint64_t n)
{
    std::uint32_t p = 1;
    while (static_cast<std::uint64_t>(p) * 2 <= n && p < 65536)
        p *= 2;
    return p;
}

}  // namespace

// Derives the volume from a root directory found at device byte `rootByte`
// whose first sector holds the allocation-bitmap and up-case entries.
// The cluster size: the volume's sectors over the clusters the bitmap can
// describe, rounded down to a power of two (the metadata in front of the
// heap makes the quotient a little too large; rounding it up would double
// the cluster size), confirmed by the up-case table's checksum where it can
// be. The root is taken to follow the up-case table directly, as every
// formatter places it. The range may be larger than the volume (a whole
// disk), so every cluster size is tried, the guess and its neighbours first.
// An up-case table that fits in one cluster of twice the size lies at the
// same place for both sizes, and its checksum cannot tell them apart: the
// size whose allocation bitmap, where that size puts it, marks its own
// clusters, the up-case table's and the root's in use is taken first.
bool DeriveExfatVolumeFromRoot(Device& device, std::uint64_t volumeByte, std::uint64_t end, std::uint64_t rootByte,
                               ByteView rootSector, ExfatVolume& out)
{
    const std::optional<ExfatRootEntries> entries = ExfatRootEntriesOf(rootSector);
    if (!entries || end <= volumeByte)
        return false;
    const std::uint64_t bitmapLength = entries->bitmapLength, upcaseLength = entries->upcaseLength;
    const std::uint32_t bitmapFirst = entries->bitmapFirst, upcaseFirst = entries->upcaseFirst;
    const std::uint32_t upcaseSum = entries->upcaseSum;
    const std::uint64_t clusters = bitmapLength * 8;
    const std::uint64_t volumeSectors = (end - volumeByte) / 512;
    const std::uint32_t guess = RoundDownPowerOfTwo(std::max<std::uint64_t>(volumeSectors / clusters, 1));
    // The guess first, then its neighbours further and further out.
    std::vector<std::uint32_t> candidates{guess};
    for (std::uint32_t below = guess / 2, above = guess * 2; below != 0 || above <= 65536; below /= 2, above *= 2) {
        if (below != 0)
            candidates.push_back(below);
        if (above <= 65536)
            candidates.push_back(above);
    }
    // Confirmed by the checksum and the bitmap, by the checksum alone, or
    // the guess unconfirmed, in this order.
    std::uint32_t chosen = 0, byChecksum = 0, unconfirmed = 0;
    std::uint64_t chosenHeap = 0, checksumHeap = 0, guessHeap = 0;
    for (std::uint32_t spc : candidates) {
        const std::uint64_t cb = static_cast<std::uint64_t>(spc) * 512;
        const std::uint64_t upcaseClusters = (upcaseLength + cb - 1) / cb;
        const std::uint64_t root = upcaseFirst + upcaseClusters;
        if (rootByte < (root - 2) * cb + volumeByte)
            continue;
        const std::uint64_t heap = rootByte - (root - 2) * cb;
        const std::uint64_t upcaseByte = heap + (upcaseFirst - 2) * cb;
        if (!ExfatUpcaseChecksumMatches(device, upcaseByte, upcaseLength, upcaseSum)) {
            if (spc == guess) {
                unconfirmed = spc;
                guessHeap = heap;
            }
            continue;
        }
        if (byChecksum == 0) {
            byChecksum = spc;
            checksumHeap = heap;
        }
        std::vector<std::uint64_t> inUse{root};
        for (std::uint64_t c = 0; c < (bitmapLength + cb - 1) / cb && c < 16; ++c)
            inUse.push_back(bitmapFirst + c);
        for (std::uint64_t c = 0; c < upcaseClusters && c < 16; ++c)
            inUse.push_back(upcaseFirst + c);
        if (ExfatBitmapMarksInUse(device, heap + (bitmapFirst - 2) * cb, bitmapLength, inUse)) {
            chosen = spc;
            chosenHeap = heap;
            break;
        }
    }
    if (chosen == 0) {
        chosen = byChecksum ? byChecksum : unconfirmed;
        chosenHeap = byChecksum ? checksumHeap : guessHeap;
    }
    if (chosen == 0)
        return false;
    ExfatVolume v;
    v.device = &device;
    v.volumeByte = volumeByte;
    v.clusterBytes = chosen * 512;
    v.heapByte = chosenHeap;
    v.endByte = end;
    v.clusterCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({clusters, (end - chosenHeap) / v.clusterBytes, 0xFFFFFFF5u}));
    v.rootCluster = static_cast<std::uint32_t>((rootByte - chosenHeap) / v.clusterBytes + 2);
    ExfatFatSearch search;
    search.volumeByte = volumeByte;
    search.heapByte = chosenHeap;
    search.endByte = end;
    search.clusterBytes = v.clusterBytes;
    search.rootCluster = v.rootCluster;
    if (const std::optional<ExfatFatPlace> fat = FindExfatFat(device, search)) {
        v.fatByte = fat->fatByte;
        v.fatCells = fat->fatCells;
    }
    out = v;
    return true;
}

void ExfatFolderEvidence::Take(const std::uint8_t* bytes, std::uint64_t sector)
{
    if (!IsExfatDirectoryStart(bytes))
        return;
    if (startSectors.size() < kMaxStarts)
        startSectors.push_back(sector);
    const ByteView entries(bytes, 512);
    for (std::size_t e = 0; e + 64 <= 512 && folders.size() < kMaxFolders; e += 32) {
        const ByteView x = entries.Sub(e, 2 * kExfatEntrySize);
        if (IsExfatFileType(x.U8(0)) && (x.U16(4) & kExfatDirectoryAttribute) && IsExfatStreamType(x.U8(32))) {
            const std::uint32_t f = x.U32(32 + 20);
            if (f < 2 || !folderSet.insert(f).second)
                continue;
            folders.push_back(f);
            if (x.U8(0) == kExfatFileEntry && x.U8(32) == kExfatStreamEntry && !(x.U8(32 + 1) & kExfatNoFatChainFlag))
                chainedFolders.push_back({f, x.U64(32 + 24)});
        }
    }
}

std::vector<ExfatChainedRun> CollectExfatChainedFolders(Device& device, std::uint64_t volumeByte, std::uint64_t end,
                                                        const std::function<bool()>& stop)
{
    ExfatFolderEvidence evidence;
    if (end <= volumeByte)
        return {};
    std::vector<std::uint8_t> chunk(ExfatSweepChunkBytes(volumeByte, end));
    for (std::uint64_t b = volumeByte; b < end && !evidence.FoldersFull(); b += chunk.size()) {
        if (stop && stop())
            break;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - b));
        if (ReadBytesFrom(device, b, chunk.data(), n) == 0)
            continue;
        for (std::size_t s = 0; s + 512 <= n; s += 512)
            evidence.Take(chunk.data() + s, (b + s) / 512);
    }
    return std::move(evidence.chainedFolders);
}

// Derives the volume from the directories alone, when no root with its
// bitmap and up-case entries is left: a folder's entry set names the first
// cluster F of that folder, and the folder's first sector begins with
// directory entries. Every pair (F, sector S) of one volume satisfies
// S = K + F * spc for one cluster-0 sector K and one power-of-two spc; the
// (spc, K) that places the most folder clusters on directory sectors wins
// (at least two).
bool DeriveExfatVolumeFromFolders(Device& device, std::uint64_t volumeByte, std::uint64_t end,
                                  const std::vector<std::uint64_t>& startSectors,
                                  const std::vector<std::uint32_t>& folders,
                                  const std::vector<ExfatChainedRun>& chainedFolders, ExfatVolume& out)
{
    if (startSectors.empty() || folders.size() < 2)
        return false;
    std::uint32_t bestSpc = 0;
    std::uint64_t bestK = 0;
    std::size_t bestHits = 1;
    for (std::uint32_t spc = 1; spc <= 256; spc *= 2) {
        std::unordered_map<std::uint64_t, std::size_t> hits;
        for (std::uint32_t f : folders) {
            const std::uint64_t offset = static_cast<std::uint64_t>(f) * spc;
            for (std::uint64_t sector : startSectors)
                if (sector >= offset)
                    ++hits[sector - offset];
        }
        for (const auto& [k, n] : hits) {
            if (n > bestHits || (n == bestHits && bestSpc == spc && k < bestK)) {
                bestHits = n;
                bestSpc = spc;
                bestK = k;
            }
        }
    }
    if (bestSpc == 0)
        return false;
    ExfatVolume v;
    v.device = &device;
    v.volumeByte = volumeByte;
    v.clusterBytes = bestSpc * 512;
    v.heapByte = (bestK + 2ull * bestSpc) * 512;
    if (v.heapByte < volumeByte || v.heapByte >= end)
        return false;
    v.endByte = end;
    v.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>((end - v.heapByte) / v.clusterBytes, 0xFFFFFFF5u));
    ExfatFatSearch search;
    search.volumeByte = volumeByte;
    search.heapByte = v.heapByte;
    search.endByte = end;
    search.clusterBytes = v.clusterBytes;
    search.folders = chainedFolders;
    if (const std::optional<ExfatFatPlace> fat = FindExfatFat(device, search)) {
        v.fatByte = fat->fatByte;
        v.fatCells = fat->fatCells;
    }
    out = v;
    return true;
}

void StoreExfatGeometry(CurrentPartition& p, const ExfatVolume& v)
{
    const std::uint32_t spc = v.SectorsPerCluster();
    p.Geometry.SectorsPerCluster = spc;
    p.Geometry.RootStart = v.rootCluster;
    p.Geometry.Cluster0Start = v.heapByte / 512 - 2ull * spc;
    p.Descriptor.SectorsPerCluster = spc;
    p.Descriptor.RootStart = v.rootCluster;
    p.Descriptor.Cluster0Start = p.Geometry.Cluster0Start;
    p.ExfatFallbackGeometry = true;
    p.Exfat.Cluster0Sector = p.Geometry.Cluster0Start;
    p.Exfat.VolumeByteBase = v.volumeByte;
    p.Exfat.SectorsPerCluster = spc;
    p.Exfat.HeapOffsetClusters = spc ? static_cast<std::uint32_t>((v.heapByte - v.volumeByte) / 512 / spc) : 0;
    if (v.fatByte > v.volumeByte && v.fatByte - v.volumeByte <= 0xFFFFFFFFu) {
        p.Exfat.FatByteOffset = static_cast<std::uint32_t>(v.fatByte - v.volumeByte);
        p.Geometry.SectorsPerFat = v.fatCells / 128;
        p.Descriptor.SectorsPerFat = p.Geometry.SectorsPerFat;
    }
}

bool DeriveExfatGeometryFromRoot(CurrentPartition& partition, Device& device)
{
    const std::uint64_t end = ExfatDeviceEnd(partition, device);
    const std::uint64_t start = partition.Descriptor.StartSector;
    if (start > std::numeric_limits<std::uint64_t>::max() / 512 - 12)
        return false;
    const std::uint64_t volumeByte = start * 512;
    if (end <= volumeByte)
        return false;
    ExfatVolume volume;
    if (ExfatVolumeFromBootSector(device, start, volumeByte, end, volume) ||
        ExfatVolumeFromBootSector(device, start + 12, volumeByte, end, volume))
        return false;
    // The root follows the FAT, the bitmap and the up-case table.
    constexpr std::uint64_t kRootWithin = 512ull << 20;
    const std::uint64_t last = std::min(end, volumeByte + kRootWithin);
    std::vector<std::uint8_t> chunk(ExfatSweepChunkBytes(volumeByte, last));
    for (std::uint64_t b = volumeByte; b < last; b += chunk.size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), last - b));
        if (ReadBytesFrom(device, b, chunk.data(), n) == 0)
            continue;
        for (std::size_t s = 0; s + 512 <= n; s += 512) {
            const std::uint8_t* sec = chunk.data() + s;
            if ((sec[0] == 0x83 || sec[0] == 0x03 || sec[0] == 0x81) &&
                DeriveExfatVolumeFromRoot(device, volumeByte, end, b + s, ByteView(sec, 512), volume) &&
                volume.Usable()) {
                StoreExfatGeometry(partition, volume);
                return true;
            }
        }
    }
    return false;
}

}  // namespace torvane
