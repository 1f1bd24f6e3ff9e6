#include "fsrecovery/exfat/exfat_fat_search.h"

#include "base/byte_view.h"
#include "disk/sector_reader.h"
#include "fsrecovery/exfat/exfat_format.h"

#include <algorithm>
#include <vector>

namespace torvane {
namespace {

constexpr std::uint64_t kSector = 512;
// Clusters of one run whose cells are followed.
constexpr std::uint32_t kRunClustersChecked = 16;
// Cells of a candidate's first sector that may hold what no exFAT FAT
// holds (damage) before the candidate is taken for another table.
constexpr int kOddCellsAllowed = 2;
// Bytes read per step of the search.
constexpr std::size_t kSearchChunk = 256 * 1024;

bool BeginsLikeFat(const std::uint8_t* sector)
{
    const ByteView s(sector, kSector);
    return s.U32(0) == 0xFFFFFFF8u && s.U32(4) == 0xFFFFFFFFu;
}

// What the volume's own entries say the FAT must hold.
struct Expected {
    std::uint64_t clusterLimit = 0;        // cluster numbers below it lie inside the volume
    std::uint64_t minCells = 0;            // cells the FAT holds at least ...
    std::uint64_t maxCells = 0;            // ... and at most
    std::vector<ExfatChainedRun> own;      // the root, the bitmap, the up-case table: all chained
    std::vector<ExfatChainedRun> folders;  // most chained
    bool HasRuns() const { return !own.empty() || !folders.empty(); }
};

Expected ExpectedCells(Device& device, const ExfatFatSearch& search)
{
    Expected x;
    const std::uint64_t heapClusters =
        std::min<std::uint64_t>((search.endByte - search.heapByte) / search.clusterBytes, 0xFFFFFFF5u);
    x.clusterLimit = heapClusters + 2;
    std::uint64_t bitmapLength = 0;
    if (search.rootCluster >= 2 && search.rootCluster < x.clusterLimit) {
        std::uint8_t root[kSector];
        const std::uint64_t rootByte =
            search.heapByte + static_cast<std::uint64_t>(search.rootCluster - 2) * search.clusterBytes;
        if (ReadBytesFrom(device, rootByte, root, sizeof root) != 0) {
            const ByteView entries(root, sizeof root);
            bool bitmap = false, upcase = false;
            for (std::size_t e = 0; e < kSector; e += kExfatEntrySize) {
                const ByteView entry = entries.Sub(e, kExfatEntrySize);
                const std::uint8_t type = entry.U8(0);
                if (type == kExfatBitmapEntry && !bitmap) {
                    bitmap = true;
                    bitmapLength = entry.U64(24);
                    x.own.push_back({entry.U32(20), bitmapLength});
                } else if (type == kExfatUpcaseEntry && !upcase) {
                    upcase = true;
                    x.own.push_back({entry.U32(20), entry.U64(24)});
                }
            }
            // Without its bitmap and up-case entries the sector is no root
            // to go by.
            if (bitmap && upcase)
                x.own.push_back({search.rootCluster, 0});
            else
                x.own.clear();
        }
    }
    // A bitmap of L bytes describes more than 8 (L - 1) clusters and at most 8 L.
    constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t{1} << 29;
    if (!x.own.empty() && bitmapLength != 0 && bitmapLength <= kMaxBitmapBytes) {
        x.clusterLimit = bitmapLength * 8 + 2;  // the volume may reach past the range searched
        x.minCells = bitmapLength * 8 - 5;
        x.maxCells = bitmapLength * 8 + 2;
    } else {
        x.maxCells = x.clusterLimit;
    }
    if (x.own.empty())
        x.folders = search.folders;
    for (const auto* runs : {&x.own, &x.folders})
        for (const ExfatChainedRun& r : *runs)
            x.minCells = std::max<std::uint64_t>(x.minCells, static_cast<std::uint64_t>(r.firstCluster) + 1);
    x.maxCells = std::max(x.maxCells, x.minCells);
    return x;
}

// The cells of a FAT that begins at `fatByte`, one sector kept.
class CandidateCells {
public:
    CandidateCells(Device& device, std::uint64_t fatByte, std::uint64_t heapByte)
        : device_(device), fatByte_(fatByte), cells_((heapByte - fatByte) / 4)
    {
    }
    std::optional<std::uint32_t> Cell(std::uint32_t cluster)
    {
        if (cluster >= cells_)
            return std::nullopt;
        const std::uint64_t byte = fatByte_ + static_cast<std::uint64_t>(cluster) * 4;
        const std::uint64_t sector = byte / kSector * kSector;
        if (sector != cached_) {
            cached_ = sector;
            SectorReadReport report;
            std::vector<std::uint64_t> unreadable;
            report.unreadableAt = &unreadable;
            ok_ = ReadBytesFrom(device_, sector, sector_, sizeof sector_, &report) != 0 && unreadable.empty();
        }
        if (!ok_)
            return std::nullopt;
        return ByteView(sector_, sizeof sector_).U32(byte - sector);
    }

private:
    Device& device_;
    std::uint64_t fatByte_;
    std::uint64_t cells_;
    std::uint64_t cached_ = ~std::uint64_t{0};
    bool ok_ = false;
    std::uint8_t sector_[kSector] = {};
};

// Whether the cells chain `run`: from its first cluster, a next cluster
// inside the volume until an end mark, as many clusters as its length
// takes (the first kRunClustersChecked of a longer run).
bool Chains(CandidateCells& cells, const ExfatChainedRun& run, std::uint64_t clusterLimit, std::uint32_t clusterBytes)
{
    if (run.firstCluster < 2 || run.firstCluster >= clusterLimit)
        return false;
    const std::uint64_t count = run.length == 0 ? 0 : (run.length + clusterBytes - 1) / clusterBytes;
    std::uint32_t cluster = run.firstCluster;
    for (std::uint32_t i = 0; i < kRunClustersChecked; ++i) {
        const std::optional<std::uint32_t> cell = cells.Cell(cluster);
        if (!cell)
            return false;
        const bool last = count != 0 && i + 1 == count;
        if (*cell == kExfatEndOfChain)
            return count == 0 || last;
        if (last || *cell < 2 || *cell >= clusterLimit)
            return false;
        cluster = *cell;
    }
    return true;
}

// Cells 2 onwards of a candidate's first sector that hold what no exFAT FAT
// holds: neither free, bad, an end mark nor a cluster of the volume. A FAT16
// table read as 32-bit cells pairs its cells into such values.
int OddCells(const std::uint8_t* sector, std::uint64_t clusterLimit)
{
    const ByteView s(sector, kSector);
    int odd = 0;
    for (std::uint64_t c = 2; c < kSector / 4 && c < clusterLimit; ++c) {
        const std::uint32_t cell = s.U32(c * 4);
        if (cell != 0 && cell != kExfatBadCluster && cell != kExfatEndOfChain && (cell < 2 || cell >= clusterLimit))
            ++odd;
    }
    return odd;
}

bool Confirms(Device& device, const ExfatFatSearch& search, const Expected& x, std::uint64_t fatByte,
              const std::uint8_t* first)
{
    if (!BeginsLikeFat(first) || OddCells(first, x.clusterLimit) > kOddCellsAllowed)
        return false;
    CandidateCells cells(device, fatByte, search.heapByte);
    for (const ExfatChainedRun& r : x.own)
        if (!Chains(cells, r, x.clusterLimit, search.clusterBytes))
            return false;
    if (x.folders.empty())
        return true;
    std::size_t chained = 0;
    for (const ExfatChainedRun& r : x.folders)
        chained += Chains(cells, r, x.clusterLimit, search.clusterBytes) ? 1 : 0;
    return chained * 2 > x.folders.size();
}

}  // namespace

std::optional<ExfatFatPlace> FindExfatFat(Device& device, const ExfatFatSearch& search)
{
    if (search.clusterBytes < kSector || search.heapByte <= search.volumeByte || search.endByte <= search.heapByte)
        return std::nullopt;
    const Expected x = ExpectedCells(device, search);
    auto place = [&](std::uint64_t fatByte) {
        return ExfatFatPlace{
            fatByte, static_cast<std::uint32_t>(std::min<std::uint64_t>((search.heapByte - fatByte) / 4, 0xFFFFFFFFu))};
    };
    std::uint8_t sector[kSector];
    const std::uint64_t known = search.knownFatByte;
    // Nothing to check a FAT by: none is taken, not even one found before.
    if (!x.HasRuns())
        return std::nullopt;
    if (known >= search.volumeByte && known % kSector == 0 && known + kSector <= search.heapByte &&
        ReadBytesFrom(device, known, sector, sizeof sector) != 0 && Confirms(device, search, x, known, sector))
        return place(known);
    if (x.minCells > (search.heapByte - search.volumeByte) / 4)
        return std::nullopt;
    // Nearest the heap first: the latest start that leaves room for the
    // smallest FAT, back to the largest FAT and the alignment gap.
    const std::uint64_t last = (search.heapByte - x.minCells * 4) / kSector * kSector;
    const std::uint64_t span =
        std::min((x.maxCells - x.minCells) * 4 + kExfatFatWindowBytes, kExfatFatWindowBytes + kSector);
    const std::uint64_t first = std::max(search.volumeByte, last > span ? last - span : 0);
    if (last + kSector > search.heapByte || last < first)
        return std::nullopt;
    std::vector<std::uint8_t> chunk(kSearchChunk);
    std::size_t candidates = 0;
    for (std::uint64_t top = last + kSector; top > first && candidates < kExfatFatCandidates;) {
        const std::uint64_t from = std::max(first, top > chunk.size() ? top - chunk.size() : 0);
        const std::size_t n = static_cast<std::size_t>(top - from);
        // Sectors that cannot be read come back as zeros, and are no candidate.
        const bool read = ReadBytesFrom(device, from, chunk.data(), n) != 0;
        for (std::size_t s = n; read && s >= kSector && candidates < kExfatFatCandidates; s -= kSector) {
            const std::uint8_t* at = chunk.data() + s - kSector;
            if (!BeginsLikeFat(at))
                continue;
            ++candidates;
            const std::uint64_t fatByte = from + s - kSector;
            if (Confirms(device, search, x, fatByte, at))
                return place(fatByte);
        }
        top = from;
    }
    return std::nullopt;
}

}  // namespace torvane
