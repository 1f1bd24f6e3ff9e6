#include "fsrecovery/fat/deep_fat_assign.h"

#include "disk/boot_sector_copy.h"
#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_directory.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace torvane {

namespace {

// The FAT-start search keeps at most this many candidates.
constexpr std::size_t kMaxFatStartHits = 64;

}  // namespace

void SearchFatStart(DeepFatStepContext& ctx, FatBootRow& row, std::uint64_t maxSectors)
{
    const std::uint64_t c0 = row.cluster0Start;
    // The window opens 550 (FAT16) or 30000 (FAT32) sectors before cluster
    // 0, but not before the range swept: a volume that begins the range (an
    // image of a volume, a card without a partition table) keeps its FATs
    // within its first sectors, which a window opening at sector 63, as
    // for the partitions of old, passed over.
    const std::uint64_t floor = ctx.partition.Descriptor.StartSector;
    std::uint64_t start = c0;
    if (row.partType == "FAT16")
        start = c0 > floor + 550 ? c0 - 550 : floor;
    else if (row.partType == "FAT32")
        start = c0 > floor + 30000 ? c0 - 30000 : floor;
    std::uint64_t end = c0;
    if (maxSectors != 0 && end > start + maxSectors)
        end = start + maxSectors;
    const std::uint64_t deviceSectors = ctx.device.SizeBytes() / kSectorSize;
    end = std::min(end, deviceSectors);
    if (start >= end)
        return;
    // Where the FATs of the row's layout lie: the second one ends where its
    // data area (FAT32) or its root area (FAT16) begins. A pair of FAT
    // starts fits when the second is as far from the first as from that
    // end; a FAT16's root area is the boot sector's size when known, else
    // at most kMaxFat16RootSectors.
    const bool fat32 = row.partType == "FAT32";
    const std::uint64_t dataStart = row.sectorsPerCluster != 0 ? c0 + 2ull * row.sectorsPerCluster : 0;
    auto rootGapFits = [&](std::uint64_t fatsEnd) {
        if (dataStart == 0 || fatsEnd > dataStart)
            return false;
        const std::uint64_t gap = dataStart - fatsEnd;
        if (fat32)
            return gap == 0;
        return row.rootSectors != 0 ? gap == row.rootSectors : gap <= kMaxFat16RootSectors;
    };
    auto pairFits = [&](std::uint64_t a, std::uint64_t b) { return b > a && rootGapFits(b + (b - a)); };
    // Room for one read of at most 256 sectors, or for the whole span when
    // it is shorter (a small device, or a FAT-start search near its head).
    std::vector<std::uint8_t> batch(static_cast<std::size_t>(std::min<std::uint64_t>(256, end - start)) * kSectorSize);
    struct Hit {
        std::uint64_t sector;
        bool ownKind;  // its first cells are of the row's width
    };
    // The first two FAT starts are the volume's FATs where they fit its
    // layout (the normal case: the search ends there). Past them the search
    // goes on through the window, for a re-format with another layout that
    // wrote its own FATs in front of the old ones, or over the old first.
    std::vector<Hit> hits;
    auto firstTwoFit = [&] { return hits.size() >= 2 && pairFits(hits[0].sector, hits[1].sector); };
    for (std::uint64_t s = start; s < end && hits.size() < kMaxFatStartHits && !firstTwoFit();) {
        if (ctx.stop && ctx.stop())
            return;
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(256, end - s));
        SectorReadReport report;
        ReadSectorsFrom(ctx.device, n, s, batch.data(), &report);
        for (std::uint32_t k = 0; k < n && hits.size() < kMaxFatStartHits && !firstTwoFit(); ++k) {
            const std::uint8_t* b = batch.data() + k * kSectorSize;
            if (IsFatStartSector(b))
                hits.push_back(Hit{s + k, (b[3] == 0x0F) == fat32});
        }
        s += n;
    }
    std::uint64_t first = 0, second = 0;
    if (!firstTwoFit()) {
        // A pair of the row's width that fits; else one FAT start of its
        // width that ends where the layout's FATs end (on FAT16 when the
        // root area's size is known): the second FAT, whose first copy in
        // front of it was written over.
        for (std::size_t i = 0; i < hits.size() && second == 0; ++i)
            for (std::size_t j = i + 1; j < hits.size() && second == 0; ++j)
                if (hits[i].ownKind && hits[j].ownKind && pairFits(hits[i].sector, hits[j].sector)) {
                    first = hits[i].sector;
                    second = hits[j].sector;
                }
        const std::uint64_t rootArea = fat32 ? 0 : row.rootSectors;
        if (second == 0 && dataStart > rootArea && (fat32 || rootArea != 0)) {
            const std::uint64_t fatsEnd = dataStart - rootArea;
            for (auto h = hits.rbegin(); h != hits.rend() && second == 0; ++h) {
                const std::uint64_t spf = fatsEnd > h->sector ? fatsEnd - h->sector : 0;
                if (h->ownKind && spf != 0 && h->sector > floor + spf) {
                    first = h->sector - spf;
                    second = h->sector;
                }
            }
        }
    }
    if (second == 0) {
        // The first two found (or the one), as they lie.
        if (!hits.empty())
            first = hits[0].sector;
        if (hits.size() >= 2)
            second = hits[1].sector;
    }
    PartitionDescriptor& d = ctx.partition.Descriptor;
    if (first != 0) {
        row.firstFat = first;
        d.FirstFatStart = first > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(first);
    }
    if (second != 0) {
        row.secondFat = second;
        d.SecondFatStart = second > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(second);
        const std::uint64_t spf = second - first;
        row.sectorsPerFat = spf > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(spf);
        row.rootStart = fat32 ? 2 : second + row.sectorsPerFat;
    }
}

void LoadGeometryFromFirstBootSector(DeepFatStepContext& ctx)
{
    if (ctx.tables.bootSectors.empty())
        return;
    FatBootRow& row = ctx.tables.bootSectors[0];
    PartitionDescriptor& d = ctx.partition.Descriptor;
    d.Cluster0Start = row.cluster0Start;
    d.Kind = FsKindFromText(row.partType);
    if (row.firstFat == 0)
        SearchFatStart(ctx, row);
    FatFileSystemRow asRow = FileSystemRowOfBoot(row);
    LoadFatVolumeRow(asRow, d);
}

void ManageMultipleFileSystems(DeepFatStepContext& ctx)
{
    DeepTables& t = ctx.tables;
    const std::size_t n = t.fileSystems.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::string text;
        if (n != 1) {
            char counter[48];
            std::snprintf(counter, sizeof counter, "( %zu / %zu )", i + 1, n);
            text = counter;
        }
        DeepFatStepText(ctx, text + " Manage Multiple File System " + " Information. Please wait...");
        LoadFileSystemRow(ctx, i);
        FatFileSystemRow& row = t.fileSystems[i];
        if (row.firstFat == 0) {
            row.fatSearched = true;
            SearchFatStart(ctx, row, t.finalAnalysis ? 2ull * row.sectorsPerCluster : 0);
        }
    }
}

}  // namespace torvane
