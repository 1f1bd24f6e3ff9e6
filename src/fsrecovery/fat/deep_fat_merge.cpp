#include "fsrecovery/fat/deep_fat_assign.h"

#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_headerless_folders.h"
#include "fsrecovery/fat/fat_volume.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace torvane {

namespace {

// Whether `sector` lies in the fixed root area of the FAT16 volume `fs`,
// which ends where its data begins: the boot sector's size where it gave
// it, else from the root's start where that is known, else the largest
// root area taken for a layout's own.
bool InFat16RootArea(const FatFileSystemRow& fs, std::uint64_t sector)
{
    if (fs.partType != "FAT16")
        return false;
    const std::uint64_t dataStart = fs.cluster0Start + 2ull * fs.sectorsPerCluster;
    std::uint64_t rootStart = 0;
    if (fs.rootSectors != 0)
        rootStart = dataStart > fs.rootSectors ? dataStart - fs.rootSectors : 0;
    else if (fs.rootStart != 0 && fs.rootStart < dataStart)
        rootStart = fs.rootStart;
    else
        rootStart = dataStart > kMaxFat16RootSectors ? dataStart - kMaxFat16RootSectors : 0;
    return sector >= rootStart && sector < dataStart;
}

// The date and time of the folder whose directory-looking sector `s` is, as
// the sweep takes them: those of its first entry after the long-name slots.
void ReadEntryDateTime(Device& device, std::uint64_t s, std::uint16_t& date, std::uint16_t& time)
{
    std::uint8_t sector[kSectorSize];
    if (!ReadSectorsFrom(device, 1, s, sector))
        return;
    if (const std::uint8_t* entry = FatEntryAfterLongNames(sector, sector + kSectorSize)) {
        date = FatEntryBytes(entry).U16(24);
        time = FatEntryBytes(entry).U16(22);
    }
}

// The later clusters the sweep noted where the range's FAT gives them out
// (liveContinuationSectors) that lie in a volume laid out otherwise, at the
// first sector of one of its clusters, which that volume's own FAT does not
// give out: the clusters of its folders the FAT has forgotten, which the
// sweep, judging by the range's FAT, passed over. Each becomes a row of the
// continuation runs, as the sweep makes one in the range's own layout (the date and
// time of its first entry after the long-name slots).
void AddForgottenClustersOfOtherLayouts(DeepFatStepContext& ctx, ClusterUseJudge& inUse)
{
    DeepTables& t = ctx.tables;
    const VolumeGeometry& g = ctx.partition.Geometry;
    // A continuation run for the cluster that begins at `s`, as the sweep
    // makes one (its cluster in the range's layout where that is known).
    auto addRow = [&ctx, &t, &g](std::uint64_t s) {
        FatContinuationRun n;
        n.sector = s;
        if (g.SectorsPerCluster != 0 && g.Cluster0Start > 0 && s >= g.Cluster0Start) {
            n.self = (s - g.Cluster0Start) / g.SectorsPerCluster + 1;
            n.selfIsClusterPlusOne = true;
        }
        ReadEntryDateTime(ctx.device, s, n.date, n.time);
        t.continuationRuns.push_back(n);
    };
    for (const std::uint64_t s : t.liveContinuationSectors) {
        const std::optional<std::size_t> fs = FileSystemHoldingSector(t.fileSystems, s, false);
        if (!fs)
            continue;
        const FatFileSystemRow& row = t.fileSystems[*fs];
        const std::uint64_t spc = row.sectorsPerCluster, c0 = row.cluster0Start;
        if (spc == 0 || (g.SectorsPerCluster == spc && g.Cluster0Start == c0) || s < c0 + 2 * spc ||
            (s - c0) % spc != 0 || (s - c0) / spc > 0xFFFFFFFFull ||
            inUse.InUse(c0, static_cast<std::uint32_t>((s - c0) / spc)))
            continue;
        addRow(s);
    }
    // The runs of such sectors: every cluster of a volume laid out otherwise
    // that lies in them, wherever it begins (the sweep noted the first
    // sectors of clusters of the range's layout and of the volume whose boot
    // sector it met last only). One its FAT gives out is noted among the
    // later clusters of its folders, one it does not becomes a row as above.
    auto nextStartAfter = [&t](std::uint64_t x) {
        std::uint64_t next = ~std::uint64_t{0};
        for (const FatFileSystemRow& row : t.fileSystems) {
            const std::uint64_t start = row.totalSectors > row.sector ? row.sector : row.cluster0Start;
            if (start > x)
                next = std::min(next, start);
        }
        return next;
    };
    std::vector<std::uint64_t> later;
    for (const auto& [first, count] : t.liveRuns) {
        const std::uint64_t end = first + count;
        for (std::uint64_t x = first; x < end;) {
            const std::optional<std::size_t> fs = FileSystemHoldingSector(t.fileSystems, x, false);
            const FatFileSystemRow* row = fs ? &t.fileSystems[*fs] : nullptr;
            const std::uint64_t spc = row ? row->sectorsPerCluster : 0, c0 = row ? row->cluster0Start : 0;
            if (!row || spc == 0 || (g.SectorsPerCluster == spc && g.Cluster0Start == c0)) {
                // No volume, or the range's own layout (the sweep judged
                // those sectors): on to the next volume that begins.
                x = std::min(end, std::max(x + 1, nextStartAfter(x)));
                continue;
            }
            if (x < c0 + 2 * spc) {
                x = std::min(end, c0 + 2 * spc);
                continue;
            }
            const std::uint64_t at = x, cluster = (x - c0) / spc;
            x = std::min(end, c0 + (cluster + 1) * spc);
            if (cluster > 0xFFFFFFFFull || (row->partType == "FAT32" && cluster == row->rootStart))
                continue;
            if (inUse.InUse(c0, static_cast<std::uint32_t>(cluster))) {
                later.push_back(c0 + cluster * spc);
                continue;
            }
            addRow(at);
        }
    }
    for (const std::uint64_t s : later)
        if (t.liveContinuationSectors.size() < kMaxFatContinuationRows)
            t.liveContinuationSectors.push_back(s);
    std::sort(t.liveContinuationSectors.begin(), t.liveContinuationSectors.end());
    t.liveContinuationSectors.erase(std::unique(t.liveContinuationSectors.begin(), t.liveContinuationSectors.end()),
                                    t.liveContinuationSectors.end());
}

}  // namespace

ClusterUseJudge::Fats& ClusterUseJudge::FatsOf(std::uint64_t fsKey)
{
    const auto [it, added] = byKey_.try_emplace(fsKey);
    Fats& f = it->second;
    if (!added)
        return f;
    for (const FatFileSystemRow& row : ctx_.tables.fileSystems) {
        if (row.cluster0Start != fsKey)
            continue;
        f.row = &row;
        f.volume = VolumeOfRow(ctx_, row);
        if (f.volume.fatStart != 0 && f.volume.kind != FatKind::None) {
            f.first = std::make_unique<FatTable>(ctx_.device, f.volume.kind, f.volume.fatStart, f.volume.sectorsPerFat);
            if (row.secondFat > row.firstFat && row.firstFat != 0)
                f.second = std::make_unique<FatTable>(ctx_.device, f.volume.kind,
                                                      f.volume.fatStart + (row.secondFat - row.firstFat),
                                                      f.volume.sectorsPerFat);
        }
        break;
    }
    return f;
}

bool ClusterUseJudge::InUse(std::uint64_t fsKey, std::uint32_t cluster)
{
    Fats& f = FatsOf(fsKey);
    if (!f.row || !f.first || cluster < 2 || (f.volume.fs == FsKind::Fat32 && cluster == f.volume.rootStart))
        return false;
    const std::uint64_t last = f.volume.LastClusterInVolume();
    if (last != 0 && cluster > last)
        return false;
    std::uint32_t cell = 0;
    const std::uint32_t bad = f.volume.kind == FatKind::Fat32 ? 0x0FFFFFF7u : 0xFFF7u;
    if (!f.first->Cell(cluster, cell))
        return false;
    if (cell == 0 && f.second && !f.second->Cell(cluster, cell))
        return false;
    return cell > 1 && cell != bad;
}

std::optional<std::size_t> FileSystemHoldingSector(const std::vector<FatFileSystemRow>& rows, std::uint64_t sector,
                                                   bool extentsOnly)
{
    std::optional<std::size_t> best, firstAfter;
    std::uint64_t bestStart = 0, firstAfterStart = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FatFileSystemRow& row = rows[i];
        const bool endKnown = row.totalSectors > row.sector;
        if (extentsOnly && !endKnown)
            continue;
        const std::uint64_t start = endKnown ? row.sector : row.cluster0Start;
        if (endKnown && sector >= row.totalSectors)
            continue;
        if (start <= sector) {
            if (!best || start > bestStart) {
                best = i;
                bestStart = start;
            }
        } else if (!endKnown && (!firstAfter || start < firstAfterStart)) {
            firstAfter = i;
            firstAfterStart = start;
        }
    }
    return best ? best : firstAfter;
}

std::vector<std::uint32_t> LiveContinuationsOfVolume(const DeepTables& tables, std::size_t index)
{
    std::vector<std::uint32_t> clusters;
    if (index >= tables.fileSystems.size())
        return clusters;
    const FatFileSystemRow& fs = tables.fileSystems[index];
    const std::uint64_t spc = fs.sectorsPerCluster, c0 = fs.cluster0Start;
    if (spc == 0)
        return clusters;
    for (const std::uint64_t s : tables.liveContinuationSectors) {
        if (s < c0 + 2 * spc || (s - c0) % spc != 0 || (s - c0) / spc > 0xFFFFFFFFull)
            continue;
        if (FileSystemHoldingSector(tables.fileSystems, s, false) == index)
            clusters.push_back(static_cast<std::uint32_t>((s - c0) / spc));
    }
    return clusters;
}

namespace {

// One cluster of a file system that a continuation run's sectors hold.
struct ClusterPlacement {
    std::size_t row = 0;       // the continuation run
    std::uint64_t sector = 0;  // the row's first sector in the cluster
    std::size_t fs = 0;
    std::uint64_t cluster = 0;
    bool keep = false;
};

// One merge (MergeContinuationRunsIntoFolders): what its steps share.
struct ContinuationRunMerge {
    ContinuationRunMerge(DeepFatStepContext& c, bool f)
        : ctx(c),
          t(c.tables),
          g(c.partition.Geometry),
          final(f),
          inUse(c),
          leftOutStep(std::max<std::uint64_t>(g.SectorsPerCluster, 1) + 1)
    {
    }

    DeepFatStepContext& ctx;
    DeepTables& t;
    const VolumeGeometry& g;
    const bool final;
    ClusterUseJudge inUse;
    std::vector<ClusterPlacement> placements;
    std::vector<FatContinuationRun> waiting;
    bool notedLater = false;
    // The sectors that hold a folder's "." and ".." entries.
    std::unordered_set<std::uint64_t> folderStarts;
    // The sectors left out, noted once per step of FolderRunsOfSectors:
    // a run of them counts as one folder there.
    const std::uint64_t leftOutStep;
};

void SortByCluster(DeepTables& t)
{
    std::stable_sort(t.folders.begin(), t.folders.end(), [](const FatFolderRow& a, const FatFolderRow& b) {
        return SortKey32(a.self) < SortKey32(b.self);
    });
    std::stable_sort(
        t.continuationRuns.begin(), t.continuationRuns.end(),
        [](const FatContinuationRun& a, const FatContinuationRun& b) { return SortKey32(a.self) < SortKey32(b.self); });
}

// The sweep numbered each sector's cluster in the range's own layout and
// passed over those its FAT gives out. A sector of a volume laid out
// otherwise is numbered in that volume's layout, and judged by its FAT;
// the sectors a row stands for may hold several clusters of that
// volume, each of which gets its own place.
void PlaceContinuationRun(ContinuationRunMerge& m, std::size_t k)
{
    DeepTables& t = m.t;
    const VolumeGeometry& g = m.g;
    const FatContinuationRun& r = t.continuationRuns[k];
    const std::uint64_t end = r.sector + std::max<std::uint32_t>(r.sectors, 1);
    std::optional<std::uint64_t> lastLeftOut;
    auto leaveOut = [&](std::uint64_t x) {
        if (!lastLeftOut || x >= *lastLeftOut + m.leftOutStep) {
            t.sectorsOfNoVolume.push_back(x);
            lastLeftOut = x;
        }
    };
    for (std::uint64_t x = r.sector; x < end;) {
        const std::optional<std::size_t> holder = FileSystemHoldingSector(t.fileSystems, x, !m.final);
        if (!holder) {
            // No volume found so far holds the sector: it waits for the
            // volumes the finishing steps find, and is left out after them.
            if (m.final) {
                leaveOut(x++);
                continue;
            }
            FatContinuationRun rest = r;
            if (x != r.sector) {
                rest.sector = x;
                rest.sectors = static_cast<std::uint32_t>(end - x);
                if (rest.selfIsClusterPlusOne && g.SectorsPerCluster != 0 && x >= g.Cluster0Start)
                    rest.self = (x - g.Cluster0Start) / g.SectorsPerCluster + 1;
                ReadEntryDateTime(m.ctx.device, x, rest.date, rest.time);
            }
            m.waiting.push_back(rest);
            break;
        }
        const FatFileSystemRow& fs = t.fileSystems[*holder];
        const std::uint32_t spc = fs.sectorsPerCluster;
        const std::uint64_t c0 = fs.cluster0Start;
        const bool rangeLayout = g.SectorsPerCluster == spc && g.Cluster0Start == c0;
        if (rangeLayout || spc == 0) {
            // The sweep wrote a row per cluster of the range's layout.
            if (x == r.sector)
                m.placements.push_back(
                    {k, x, *holder, r.selfIsClusterPlusOne && r.self > 0 ? r.self - 1 : r.self, true});
            break;
        }
        if (x < c0 + 2ull * spc) {
            // In front of the volume's data: its root area is listed as
            // its root; anything else there is no folder of this volume.
            if (!InFat16RootArea(fs, x))
                leaveOut(x);
            ++x;
            continue;
        }
        const std::uint64_t at = x, cluster = (x - c0) / spc;
        x = std::min(end, c0 + (cluster + 1) * spc);
        // A folder's first cluster (its later sectors look like a
        // folder's too) is read as that folder; a FAT32 volume's root
        // begins without "." and ".." as a later cluster does: it is
        // listed as the volume's root.
        if (m.folderStarts.count(c0 + cluster * spc) != 0 || (fs.partType == "FAT32" && cluster == fs.rootStart))
            continue;
        const bool keep = cluster > 0xFFFFFFFFull || !m.inUse.InUse(c0, static_cast<std::uint32_t>(cluster));
        if (keep)
            m.placements.push_back({k, at, *holder, cluster, keep});
        // A cluster the volume's FAT gives out is a later cluster of one
        // of its folders: noted as the sweep notes those of the range's
        // own layout, for a folder whose first cluster was zeroed.
        if (!keep && t.liveContinuationSectors.size() < kMaxFatContinuationRows) {
            t.liveContinuationSectors.push_back(c0 + cluster * spc);
            m.notedLater = true;
        }
    }
}

// The placements become continuation rows among the folder rows. Rows of one cluster
// of one file system keep one of them (the last).
void AddPlacedRows(ContinuationRunMerge& m)
{
    DeepTables& t = m.t;
    const std::vector<ClusterPlacement>& placements = m.placements;
    std::vector<bool> drop(placements.size(), false);
    std::set<std::pair<std::size_t, std::uint64_t>> taken;
    for (std::size_t k = placements.size(); k-- > 0;) {
        const ClusterPlacement& p = placements[k];
        if (p.keep && !taken.emplace(p.fs, p.cluster).second)
            drop[k] = true;
    }
    for (std::size_t k = 0; k < placements.size(); ++k) {
        const ClusterPlacement& p = placements[k];
        if (drop[k] || !p.keep)
            continue;
        const FatContinuationRun& r = t.continuationRuns[p.row];
        FatFolderRow d;
        d.sector = p.sector;
        d.self = p.cluster > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(p.cluster);
        d.parent = 0;
        d.continuation = true;
        d.fileSystem = static_cast<std::uint32_t>(p.fs + 1);
        d.cluster0Start = t.fileSystems[p.fs].cluster0Start;
        d.date = r.date;
        d.time = r.time;
        if (p.sector != r.sector)
            ReadEntryDateTime(m.ctx.device, p.sector, d.date, d.time);
        t.folders.push_back(std::move(d));
    }
}

}  // namespace

void MergeContinuationRunsIntoFolders(DeepFatStepContext& ctx, bool final)
{
    DeepTables& t = ctx.tables;
    if (t.fileSystems.empty())
        return;
    PurgePlacedFolderRows(t);
    ContinuationRunMerge m(ctx, final);
    if (final)
        AddForgottenClustersOfOtherLayouts(ctx, m.inUse);
    SortByCluster(t);
    for (const FatFolderRow& d : t.folders)
        if (!d.continuation)
            m.folderStarts.insert(d.sector);
    for (std::size_t k = 0; k < t.continuationRuns.size(); ++k)
        PlaceContinuationRun(m, k);
    AddPlacedRows(m);
    t.continuationRuns = std::move(m.waiting);
    if (m.notedLater) {
        std::sort(t.liveContinuationSectors.begin(), t.liveContinuationSectors.end());
        t.liveContinuationSectors.erase(std::unique(t.liveContinuationSectors.begin(), t.liveContinuationSectors.end()),
                                        t.liveContinuationSectors.end());
    }
    // The user learns of the folders left out, and how to reach them.
    if (final && ctx.sink && !t.sectorsOfNoVolume.empty())
        ctx.sink->Notice(FoldersOfNoVolumeText(FolderRunsOfSectors(t.sectorsOfNoVolume, m.g.SectorsPerCluster)));
}

std::uint64_t FolderRunsOfSectors(std::vector<std::uint64_t> sectors, std::uint32_t sectorsPerCluster)
{
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
    // The sweep notes a run of directory-looking sectors once per cluster
    // of the range's layout (every other sector when that is unknown), at
    // the next sector that looks so by its first entry: a sector of the
    // folder that begins with a short name does not, and puts the next note
    // one step further. A gap of more than two steps begins another folder.
    const std::uint64_t step = std::max<std::uint64_t>(sectorsPerCluster, 1) + 1;
    std::uint64_t runs = 0;
    for (std::size_t i = 0; i < sectors.size(); ++i)
        if (i == 0 || sectors[i] - sectors[i - 1] > 2 * step)
            ++runs;
    return runs;
}

std::string FoldersOfNoVolumeText(std::uint64_t folders)
{
    const bool one = folders == 1;
    return std::to_string(folders) + (one ? " folder" : " folders") + " found in the range searched " +
           (one ? "lies" : "lie") + " outside every volume the search found (or in front of the data area of " +
           "the volume around " + (one ? "it" : "them") + ") and " + (one ? "is" : "are") +
           " left out of the results: read in the layout of a volume found, " + (one ? "its" : "their") +
           " files would come out with wrong contents.\n\nA partition search of the disk may find the volume " +
           (one ? "it belongs" : "they belong") + " to; a Deep Search of that volume's own range then recovers " +
           (one ? "its" : "their") + " files.";
}

}  // namespace torvane
