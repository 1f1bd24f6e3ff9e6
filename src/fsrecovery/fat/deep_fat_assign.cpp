#include "fsrecovery/fat/deep_fat_assign.h"

#include "disk/boot_sector_copy.h"
#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_chain.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_folder_clusters.h"
#include "fsrecovery/fat/fat_headerless_folders.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace torvane {

namespace {

std::uint64_t AbsDiff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

FatFileSystemRow FromBoot(const FatBootRow& b)
{
    FatFileSystemRow r;
    static_cast<FatBootRow&>(r) = b;
    return r;
}

// The pair check of two directories: true with the cluster size and the
// cluster-0 sector that both fit.
bool CheckPair(const DirTableRow& a, const DirTableRow& b, std::uint32_t& spc, std::uint64_t& c0)
{
    const std::uint64_t ca = a.self, cb = b.self, sa = a.sector, sb = b.sector;
    if (!(cb > ca && sb > sa && cb < sb && cb < sa))
        return false;
    const std::uint64_t dc = cb - ca, ds = sb - sa;
    if (ds % dc != 0)
        return false;
    const std::uint64_t q = ds / dc;
    if (q == 0 || q > 128 || (q & (q - 1)) != 0)
        return false;
    if (!(sa > ca * q && sb > cb * q))
        return false;
    if (sa - ca * q != sb - cb * q)
        return false;
    spc = static_cast<std::uint32_t>(q);
    c0 = sa - ca * q;
    return true;
}

// The unassigned DirTable rows by (cluster size, sector - self x cluster size),
// in table order: the rows a geometry places.
class PlacementIndex {
public:
    explicit PlacementIndex(const std::vector<DirTableRow>& dirs) : dirs_(dirs) {}

    std::vector<std::size_t>& Rows(std::uint32_t spc, std::uint64_t c0)
    {
        auto it = bySpc_.find(spc);
        if (it == bySpc_.end()) {
            auto& map = bySpc_[spc];
            for (std::size_t i = 0; i < dirs_.size(); ++i) {
                const DirTableRow& d = dirs_[i];
                if (d.fileSystem != 0 || d.placed)
                    continue;
                const std::uint64_t used = static_cast<std::uint64_t>(d.self) * spc;
                if (used > d.sector)
                    continue;
                map[d.sector - used].push_back(i);
            }
            it = bySpc_.find(spc);
        }
        static std::vector<std::size_t> none;
        auto r = it->second.find(c0);
        if (r == it->second.end()) {
            none.clear();
            return none;
        }
        return r->second;
    }

    // Whether the folder `d` shares its layout under another cluster size
    // than `spc` with more folders than `placed`: its "." cluster and sector
    // then belong to that layout, and the geometry of `spc` placed it by
    // chance (a volume re-formatted with another cluster size keeps the old
    // folders; the new boot sector's geometry meets at most one of them).
    bool PlacedElsewhere(const DirTableRow& d, std::uint32_t spc, std::size_t placed)
    {
        for (std::uint32_t q = 1; q <= 128; q *= 2) {
            const std::uint64_t used = static_cast<std::uint64_t>(d.self) * q;
            if (q == spc || used > d.sector)
                continue;
            Rows(q, 0);
            const auto& byC0 = bySpc_[q];
            const auto r = byC0.find(d.sector - used);
            if (r != byC0.end() && r->second.size() > placed)
                return true;
        }
        return false;
    }

private:
    const std::vector<DirTableRow>& dirs_;
    std::unordered_map<std::uint32_t, std::unordered_map<std::uint64_t, std::vector<std::size_t>>> bySpc_;
};

// The root sectors a boot sector's volume is tested on: its first 512 entries.
constexpr std::uint32_t kRootSectorsLooked = 32;

// Whether the volume boot row `b` names holds something to list by its root
// alone: a sane geometry, lying on the device, and a root whose first
// sectors (the fixed area on FAT16, the root's first cluster on FAT32; at
// most kRootSectorsLooked) hold at least one file or folder entry, live or
// deleted. An empty root, or one with only a volume label, gives no volume.
bool BootRowHasRootEntries(DeepFatStepContext& ctx, const FatBootRow& b)
{
    const std::uint32_t spc = b.sectorsPerCluster;
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0 || b.sectorsPerFat == 0 || b.reservedSectors == 0)
        return false;
    const std::uint64_t deviceSectors = ctx.device.SizeBytes() / kSectorSize;
    const std::uint64_t dataStart = b.cluster0Start + 2ull * spc;
    // cluster0Start wraps in front of sector 0 on nonsense fields.
    if (dataStart <= b.sector || dataStart >= deviceSectors || b.totalSectors <= dataStart)
        return false;
    std::uint64_t first = 0;
    std::uint32_t count = 0;
    if (b.partType == "FAT16") {
        if (b.rootSectors == 0)
            return false;
        first = b.rootStart;
        count = b.rootSectors;
    } else if (b.partType == "FAT32") {
        if (b.rootStart < 2 || b.rootStart > 0x0FFFFFF6u)
            return false;
        first = b.cluster0Start + b.rootStart * spc;
        count = spc;
    } else {
        return false;
    }
    // The root's first sectors only, in one read: a boot sector costs the
    // same however many the sweep met.
    count = std::min<std::uint32_t>(count, kRootSectorsLooked);
    if (first >= deviceSectors)
        return false;
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, deviceSectors - first));
    std::vector<std::uint8_t> data(static_cast<std::size_t>(count) * kSectorSize);
    if (!ReadSectorsFrom(ctx.device, count, first, data.data()))
        return false;
    FatEntryRules rules;
    rules.mode = FatEntryMode::File;
    rules.endByte = ctx.device.SizeBytes();
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t s = first + k;
        const std::uint8_t* sector = data.data() + static_cast<std::size_t>(k) * kSectorSize;
        for (int e = 0; e < kFatEntriesPerSector; ++e) {
            FatEntryResult r;
            const std::string name = TrimWhite(ParseFatDirEntry(sector, e, s, rules, {}, r));
            if (r.endOfDirectory)
                return false;
            if (!name.empty())
                return true;
        }
    }
    return false;
}

// The volumes known from a boot sector alone (or a FAT32 boot sector's
// copy): a boot sector that no folder found matched, since the volume has
// no folder but its root (the files of a camera's or recorder's card often
// all lie there), or since its folders' clusters were all overwritten.
// Each becomes a volume of its own when its root holds entries; its root
// is then listed as the volume's. They come after the volumes the folders
// gave, so the numbers those carry stay.
void AddVolumesOfBootSectorsAlone(DeepFatStepContext& ctx)
{
    DeepTables& t = ctx.tables;
    const std::size_t boots = std::min(t.bootSectors.size(), kMaxBootRowsForPhase1);
    for (std::size_t bi = 0; bi < boots; ++bi) {
        if (ctx.stop && ctx.stop())
            return;
        const FatBootRow& b = t.bootSectors[bi];
        // A FAT32 boot sector's copy follows its original in the table, its
        // geometry a few sectors off: the original alone is tested (the
        // copy's root would be read where the volume's data lies).
        if (bi > 0 && AbsDiff(t.bootSectors[bi - 1].cluster0Start, b.cluster0Start) < 10)
            continue;
        std::uint64_t v = b.cluster0Start;
        if (MatchFoundFileSystem(t, v) || !BootRowHasRootEntries(ctx, b))
            continue;
        t.fileSystems.push_back(FromBoot(b));
    }
}

// The fixed FAT16 root area as every formatter makes it: 512 entries.
constexpr std::uint32_t kFat16RootSectors = 32;
// A FAT16 FAT holds at most 65,536 cells of two bytes.
constexpr std::uint64_t kMaxFat16Sectors = 256;

// The cluster size (sectors) under which the chain of every live file of
// the FAT16 root area `root` (kFat16RootSectors sectors) in `fat` (cells of
// two bytes) is as long as its size needs: the smallest that fits them all
// (a larger one fits files of one cluster as well; a file of several
// clusters tells the size). 0 when no live file with data and a whole chain
// is there to tell it, or when none fits.
std::uint32_t ClusterSizeFromRootChains(const std::vector<std::uint8_t>& root, const std::vector<std::uint8_t>& fat,
                                        std::uint64_t rootStart, std::uint64_t endByte)
{
    const std::uint64_t cells = fat.size() / 2;
    const ByteView fatView(fat.data(), fat.size());
    FatEntryRules rules;
    rules.mode = FatEntryMode::File;
    rules.filesOnly = true;
    rules.endByte = endByte;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files;   // size, clusters
    for (std::size_t k = 0; k * kSectorSize < root.size(); ++k) {
        const std::uint8_t* sector = root.data() + k * kSectorSize;
        for (int e = 0; e < kFatEntriesPerSector; ++e) {
            FatEntryResult r;
            const std::string name = ParseFatDirEntry(sector, e, rootStart + k, rules, {}, r);
            if (r.endOfDirectory)
                break;
            const std::uint8_t* entry = sector + e * kFatEntrySize;
            const std::uint64_t size = FatEntryBytes(entry).U32(28);
            std::uint32_t c = FatEntryFirstCluster(entry);
            if (name.empty() || r.deleted || size == 0 || c < 2 || c >= cells)
                continue;
            std::uint64_t n = 0;
            bool whole = false;
            while (n <= cells) {
                ++n;
                const std::uint32_t next = fatView.U16(2ull * c);
                if (next >= 0xFFF8) {
                    whole = true;
                    break;
                }
                if (next < 2 || next >= cells || next == 0xFFF7)
                    break;
                c = next;
            }
            if (whole)
                files.emplace_back(size, n);
        }
    }
    if (files.empty())
        return 0;
    for (std::uint32_t spc = 1; spc <= 128; spc *= 2) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(spc) * kSectorSize;
        bool fits = true;
        for (const auto& [size, n] : files)
            fits = fits && (size + bytes - 1) / bytes == n;
        if (fits)
            return spc;
    }
    return 0;
}

// FAT16 volumes known from their FATs alone: FAT16 keeps no copy of its
// boot sector, so a volume that lost it and has no folder but its root
// gives neither a boot row nor a pair of directories. Its two FATs still
// begin with the media byte and the end mark, one FAT length apart and
// alike; the fixed root area follows the second FAT; and the cluster size
// is the one under which the chains of the root's live files are as long
// as their sizes need (ClusterSizeFromRootChains). Each such volume that no
// volume found already covers, and whose root holds entries, becomes a
// volume of its own. Reads at most two sectors, a FAT of at most
// kMaxFat16Sectors and a root area per pair of FAT starts.
void AddVolumesOfFatsAlone(DeepFatStepContext& ctx)
{
    DeepTables& t = ctx.tables;
    std::vector<std::uint64_t> starts = t.fatStarts;
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const std::uint64_t deviceSectors = ctx.device.SizeBytes() / kSectorSize;
    const PartitionDescriptor& d = ctx.partition.Descriptor;
    const std::uint64_t rangeEnd = d.EndSector != 0 ? std::min(d.EndSector, deviceSectors) : deviceSectors;
    std::uint8_t first[kSectorSize], second[kSectorSize];
    for (std::size_t i = 0; i < starts.size(); ++i) {
        for (std::size_t j = i + 1; j < starts.size() && starts[j] - starts[i] <= kMaxFat16Sectors; ++j) {
            if (ctx.stop && ctx.stop())
                return;
            const std::uint64_t a = starts[i], b = starts[j], length = b - a;
            const std::uint64_t root = b + length;
            if (a == 0 || a > 0xFFFFFFFFull || root + kFat16RootSectors >= rangeEnd)
                continue;
            // A volume found already (by its boot sector or its folders).
            bool known = false;
            for (const FatFileSystemRow& f : t.fileSystems)
                known = known || f.firstFat == a || f.secondFat == b ||
                        AbsDiff(f.cluster0Start + 2ull * f.sectorsPerCluster, root + kFat16RootSectors) < 10;
            if (known)
                break;
            if (!ReadSectorsFrom(ctx.device, 1, a, first) || !ReadSectorsFrom(ctx.device, 1, b, second) ||
                std::memcmp(first, second, kSectorSize) != 0)
                continue;
            std::vector<std::uint8_t> fat(static_cast<std::size_t>(length) * kSectorSize);
            std::vector<std::uint8_t> rootArea(static_cast<std::size_t>(kFat16RootSectors) * kSectorSize);
            if (!ReadSectorsFrom(ctx.device, static_cast<std::uint32_t>(length), a, fat.data()) ||
                !ReadSectorsFrom(ctx.device, kFat16RootSectors, root, rootArea.data()))
                continue;
            const std::uint32_t spc = ClusterSizeFromRootChains(rootArea, fat, root, ctx.device.SizeBytes());
            if (spc == 0)
                continue;
            const std::uint64_t dataStart = root + kFat16RootSectors;
            FatBootRow row;
            row.sector = 0;   // none left: the volume is known from its FATs
            row.sectorsPerFat = static_cast<std::uint32_t>(length);
            row.sectorsPerCluster = spc;
            row.rootSectors = kFat16RootSectors;
            row.rootStart = root;
            row.reservedSectors = static_cast<std::uint32_t>(a);
            row.cluster0Start = dataStart - 2ull * spc;
            row.firstFat = a;
            row.secondFat = b;
            row.totalSectors = std::min(rangeEnd, dataStart + (length * kSectorSize / 2 - 2) * spc);
            row.partType = "FAT16";
            std::uint64_t v = row.cluster0Start;
            if (MatchFoundFileSystem(t, v) || !BootRowHasRootEntries(ctx, row))
                continue;
            t.fileSystems.push_back(FromBoot(row));
            t.fileSystems.back().fatSearched = true;
            i = j;   // both FATs taken
            break;
        }
    }
}

// The FAT-start search keeps at most this many candidates.
constexpr std::size_t kMaxFatStartHits = 64;
// The largest FAT16 root area taken for a layout's own when the boot sector
// does not give its size (8192 entries; formatters write 512).
constexpr std::uint64_t kMaxFat16RootSectors = 512;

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

}  // namespace

bool MatchFoundFileSystem(const DeepTables& tables, std::uint64_t& value, std::size_t* row)
{
    for (std::size_t i = 0; i < tables.fileSystems.size(); ++i) {
        if (AbsDiff(tables.fileSystems[i].cluster0Start, value) < 10) {
            value = tables.fileSystems[i].cluster0Start;
            if (row)
                *row = i;
            return true;
        }
    }
    return false;
}

bool LoadFileSystemRow(DeepFatStepContext& ctx, std::size_t index)
{
    if (index >= ctx.tables.fileSystems.size())
        return false;
    LoadFatVolumeRow(ctx.tables.fileSystems[index], ctx.partition.Descriptor);
    return true;
}

void DeepFatStepText(DeepFatStepContext& ctx, const std::string& text)
{
    if (ctx.sink)
        ctx.sink->StepText(text);
}

void PurgePlacedDirRows(DeepTables& t)
{
    t.dirs.erase(std::remove_if(t.dirs.begin(), t.dirs.end(), [](const DirTableRow& r) { return r.placed; }),
                 t.dirs.end());
}

CurrentPartition VolumePartitionOfRow(const FatFileSystemRow& row, const CurrentPartition& partition)
{
    CurrentPartition p = partition;
    LoadFatVolumeRow(row, p.Descriptor);
    p.Descriptor.FsType = row.partType;
    // The volume's own extent where its boot sector told it.
    if (row.sector != 0 && row.totalSectors > row.sector) {
        p.Descriptor.StartSector = row.sector;
        p.Descriptor.EndSector = std::min(row.totalSectors, partition.Descriptor.EndSector);
        p.Descriptor.EndByte = p.Descriptor.EndSector * kSectorSize;
    }
    p.Geometry = p.Descriptor.GeometryCopy();
    return p;
}

FatVolume VolumeOfRow(const DeepFatStepContext& ctx, const FatFileSystemRow& row)
{
    FatVolume v = FatVolumeFromPartition(VolumePartitionOfRow(row, ctx.partition));
    v.fs = FsKindFromText(row.partType);
    v.kind = FatKindOf(v.fs);
    return v;
}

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
// new list, as the sweep makes one in the range's own layout (the date and
// time of its first entry after the long-name slots).
void AddForgottenClustersOfOtherLayouts(DeepFatStepContext& ctx, ClusterUseJudge& inUse)
{
    DeepTables& t = ctx.tables;
    const VolumeGeometry& g = ctx.partition.Geometry;
    // A row of the new list for the cluster that begins at `s`, as the sweep
    // makes one (its cluster in the range's layout where that is known).
    auto addRow = [&ctx, &t, &g](std::uint64_t s) {
        NewListRow n;
        n.sector = s;
        if (g.SectorsPerCluster != 0 && g.Cluster0Start > 0 && s >= g.Cluster0Start) {
            n.self = (s - g.Cluster0Start) / g.SectorsPerCluster + 1;
            n.selfIsClusterPlusOne = true;
        }
        ReadEntryDateTime(ctx.device, s, n.date, n.time);
        t.newList.push_back(n);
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

void MergeNewListIntoDirTable(DeepFatStepContext& ctx, bool final)
{
    DeepTables& t = ctx.tables;
    if (t.fileSystems.empty())
        return;
    PurgePlacedDirRows(t);
    const VolumeGeometry& g = ctx.partition.Geometry;
    ClusterUseJudge inUse(ctx);
    if (final)
        AddForgottenClustersOfOtherLayouts(ctx, inUse);
    std::stable_sort(t.dirs.begin(), t.dirs.end(),
                     [](const DirTableRow& a, const DirTableRow& b) { return SortKey32(a.self) < SortKey32(b.self); });
    std::stable_sort(t.newList.begin(), t.newList.end(),
                     [](const NewListRow& a, const NewListRow& b) { return SortKey32(a.self) < SortKey32(b.self); });
    // The sweep numbered each sector's cluster in the range's own layout and
    // passed over those its FAT gives out. A sector of a volume laid out
    // otherwise is numbered in that volume's layout, and judged by its FAT;
    // the sectors a row stands for may hold several clusters of that
    // volume, each of which gets its own place.
    struct Placement {
        std::size_t row = 0;       // the new-list row
        std::uint64_t sector = 0;  // the row's first sector in the cluster
        std::size_t fs = 0;
        std::uint64_t cluster = 0;
        bool keep = false;
    };
    std::vector<Placement> placements;
    std::vector<NewListRow> waiting;
    bool notedLater = false;
    // The sectors that hold a folder's "." and ".." entries.
    std::unordered_set<std::uint64_t> folderStarts;
    for (const DirTableRow& d : t.dirs)
        if (!d.continuation)
            folderStarts.insert(d.sector);
    // The sectors left out, noted once per step of FolderRunsOfSectors:
    // a run of them counts as one folder there.
    const std::uint64_t leftOutStep = std::max<std::uint64_t>(g.SectorsPerCluster, 1) + 1;
    for (std::size_t k = 0; k < t.newList.size(); ++k) {
        const NewListRow& r = t.newList[k];
        const std::uint64_t end = r.sector + std::max<std::uint32_t>(r.sectors, 1);
        std::optional<std::uint64_t> lastLeftOut;
        auto leaveOut = [&](std::uint64_t x) {
            if (!lastLeftOut || x >= *lastLeftOut + leftOutStep) {
                t.sectorsOfNoVolume.push_back(x);
                lastLeftOut = x;
            }
        };
        for (std::uint64_t x = r.sector; x < end;) {
            const std::optional<std::size_t> holder = FileSystemHoldingSector(t.fileSystems, x, !final);
            if (!holder) {
                // No volume found so far holds the sector: it waits for the
                // volumes the finishing steps find, and is left out after them.
                if (final) {
                    leaveOut(x++);
                    continue;
                }
                NewListRow rest = r;
                if (x != r.sector) {
                    rest.sector = x;
                    rest.sectors = static_cast<std::uint32_t>(end - x);
                    if (rest.selfIsClusterPlusOne && g.SectorsPerCluster != 0 && x >= g.Cluster0Start)
                        rest.self = (x - g.Cluster0Start) / g.SectorsPerCluster + 1;
                    ReadEntryDateTime(ctx.device, x, rest.date, rest.time);
                }
                waiting.push_back(rest);
                break;
            }
            const FatFileSystemRow& fs = t.fileSystems[*holder];
            const std::uint32_t spc = fs.sectorsPerCluster;
            const std::uint64_t c0 = fs.cluster0Start;
            const bool rangeLayout = g.SectorsPerCluster == spc && g.Cluster0Start == c0;
            if (rangeLayout || spc == 0) {
                // The sweep wrote a row per cluster of the range's layout.
                if (x == r.sector)
                    placements.push_back(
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
            if (folderStarts.count(c0 + cluster * spc) != 0 || (fs.partType == "FAT32" && cluster == fs.rootStart))
                continue;
            const bool keep = cluster > 0xFFFFFFFFull || !inUse.InUse(c0, static_cast<std::uint32_t>(cluster));
            if (keep)
                placements.push_back({k, at, *holder, cluster, keep});
            // A cluster the volume's FAT gives out is a later cluster of one
            // of its folders: noted as the sweep notes those of the range's
            // own layout, for a folder whose first cluster was zeroed.
            if (!keep && t.liveContinuationSectors.size() < kMaxFatContinuationRows) {
                t.liveContinuationSectors.push_back(c0 + cluster * spc);
                notedLater = true;
            }
        }
    }
    // Rows of one cluster of one file system keep one of them (the last).
    std::vector<bool> drop(placements.size(), false);
    std::set<std::pair<std::size_t, std::uint64_t>> taken;
    for (std::size_t k = placements.size(); k-- > 0;) {
        const Placement& p = placements[k];
        if (p.keep && !taken.emplace(p.fs, p.cluster).second)
            drop[k] = true;
    }
    for (std::size_t k = 0; k < placements.size(); ++k) {
        const Placement& p = placements[k];
        if (drop[k] || !p.keep)
            continue;
        const NewListRow& r = t.newList[p.row];
        DirTableRow d;
        d.sector = p.sector;
        d.self = p.cluster > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(p.cluster);
        d.parent = 0;
        d.continuation = true;
        d.fileSystem = static_cast<std::uint32_t>(p.fs + 1);
        d.cluster0Start = t.fileSystems[p.fs].cluster0Start;
        d.date = r.date;
        d.time = r.time;
        if (p.sector != r.sector)
            ReadEntryDateTime(ctx.device, p.sector, d.date, d.time);
        t.dirs.push_back(std::move(d));
    }
    t.newList = std::move(waiting);
    if (notedLater) {
        std::sort(t.liveContinuationSectors.begin(), t.liveContinuationSectors.end());
        t.liveContinuationSectors.erase(std::unique(t.liveContinuationSectors.begin(), t.liveContinuationSectors.end()),
                                        t.liveContinuationSectors.end());
    }
    // The user learns of the folders left out, and how to reach them.
    if (final && ctx.sink && !t.sectorsOfNoVolume.empty())
        ctx.sink->Notice(FoldersOfNoVolumeText(FolderRunsOfSectors(t.sectorsOfNoVolume, g.SectorsPerCluster)));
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
    d.FsName = row.partType;
    if (row.firstFat == 0)
        SearchFatStart(ctx, row);
    FatFileSystemRow asRow = FromBoot(row);
    const std::uint32_t rootSectors = d.RootSectors;
    (void)rootSectors;
    LoadFatVolumeRow(asRow, d);
}

int WalkFatRootDirectory(DeepFatStepContext& ctx)
{
    const PartitionDescriptor& d = ctx.partition.Descriptor;
    FatVolume volume = FatVolumeFromDescriptor(d);
    volume.fs = FsKindFromText(d.FsName);
    volume.kind = FatKindOf(volume.fs);
    std::vector<std::uint64_t> sectors;
    if (d.FsName == "FAT32" && d.RootStart != 0 && d.SectorsPerCluster != 0) {
        ChainWalkOptions options;
        options.maxNodes = 4096;
        for (std::uint32_t c : BuildVolumeClusterChain(ctx.device, volume, d.RootStart, options))
            for (std::uint32_t k = 0; k < d.SectorsPerCluster && sectors.size() < 65536; ++k)
                sectors.push_back(static_cast<std::uint64_t>(c) * d.SectorsPerCluster + d.Cluster0Start + k);
    } else if (d.FsName == "FAT16") {
        for (std::uint32_t k = 0; k < d.RootSectors && k < 4096; ++k)
            sectors.push_back(static_cast<std::uint64_t>(d.RootStart) + k);
    } else {
        return 0;
    }
    FatEntryRules rules;
    rules.mode = FatEntryMode::Directory;
    int named = 0;
    std::uint8_t data[512];
    for (std::uint64_t s : sectors) {
        if (!ReadSectorsFrom(ctx.device, 1, s, data))
            continue;
        for (int i = 0; i < kFatEntriesPerSector; ++i) {
            FatEntryResult r;
            std::string name = ParseFatDirEntry(data, i, s, rules, {}, r);
            if (r.endOfDirectory)
                break;
            if (!TrimWhite(name).empty() && ++named == 2)
                return 2;
        }
    }
    return 0;
}

void AssignDirectoriesToFileSystems(DeepFatStepContext& ctx, bool quick)
{
    DeepTables& t = ctx.tables;
    // The root-walk case: a volume whose boot sector names a root with entries.
    if (t.rootWalkResult == 2 && !t.bootSectors.empty()) {
        std::uint64_t v = t.bootSectors[0].cluster0Start;
        if (!MatchFoundFileSystem(t, v)) {
            t.fileSystems.insert(t.fileSystems.begin(), FromBoot(t.bootSectors[0]));
            if (!t.dirs.empty()) {
                t.dirs[0].fileSystem = static_cast<std::uint32_t>(t.fileSystems.size());
                t.dirs[0].cluster0Start = t.bootSectors[0].cluster0Start;
            }
            ctx.results.SetFileSystemCount(t.fileSystems.size());
            return;
        }
    }
    // The first file system: the first boot sector, confirmed by the first two directories.
    if (!t.bootSectors.empty()) {
        std::uint64_t v = t.bootSectors[0].cluster0Start;
        if (!MatchFoundFileSystem(t, v) && !t.firstPairChecked && t.dirs.size() > 2) {
            t.firstPairChecked = true;
            std::uint32_t spc = 0;
            std::uint64_t c0 = 0;
            if (CheckPair(t.dirs[0], t.dirs[1], spc, c0) && c0 == t.bootSectors[0].cluster0Start)
                t.fileSystems.insert(t.fileSystems.begin(), FromBoot(t.bootSectors[0]));
        }
    }
    if (!quick) {
        DeepFatStepText(ctx, kPhase1Text);
        t.finalAnalysis = true;
        if (ctx.sink)
            ctx.sink->ProgressRange(0, t.bootSectors.size());
    }

    // Phase 1: the boot sectors, in order, take the directories their geometry places.
    {
        PlacementIndex index(t.dirs);
        const std::size_t boots = std::min(t.bootSectors.size(), kMaxBootRowsForPhase1);
        for (std::size_t bi = 0; bi < boots; ++bi) {
            const FatBootRow& b = t.bootSectors[bi];
            if (!quick && ctx.sink)
                ctx.sink->Progress(bi + 1);
            const std::vector<std::size_t> rows = index.Rows(b.sectorsPerCluster, b.cluster0Start);
            std::size_t number = 0;   // 1-based file-system number of b, once known
            std::uint64_t key = b.cluster0Start;
            std::size_t placed = 0;
            for (std::size_t r : rows) {
                const DirTableRow& d = t.dirs[r];
                if (d.sector >= b.cluster0Start && d.sector <= b.totalSectors)
                    ++placed;
            }
            // Two folders the geometry places tell its layout; one alone may
            // lie there by chance: the sweep may not have met the others of
            // its own layout yet, so it waits for the finishing steps.
            if (quick && placed < 2)
                continue;
            for (std::size_t r : rows) {
                DirTableRow& d = t.dirs[r];
                if (d.fileSystem != 0 || d.sector < b.cluster0Start || d.sector > b.totalSectors)
                    continue;
                if (index.PlacedElsewhere(d, b.sectorsPerCluster, placed))
                    continue;
                if (number == 0) {
                    std::size_t match = 0;
                    std::uint64_t v = b.cluster0Start;
                    if (MatchFoundFileSystem(t, v, &match)) {
                        number = match + 1;
                    } else {
                        t.fileSystems.push_back(FromBoot(b));
                        number = t.fileSystems.size();
                    }
                    key = t.fileSystems[number - 1].cluster0Start;
                }
                d.fileSystem = static_cast<std::uint32_t>(number);
                d.cluster0Start = key;
            }
        }
    }
    for (DirTableRow& d : t.dirs)
        if (d.fileSystem != 0 && d.fileSystem != kNoFileSystem && d.cluster0Start == 0 &&
            d.fileSystem <= t.fileSystems.size())
            d.cluster0Start = t.fileSystems[d.fileSystem - 1].cluster0Start;
    ctx.results.SetFileSystemCount(t.fileSystems.size());
    if (quick)
        return;

    // Phase 2: volumes without a boot sector, from pairs of directories.
    DeepFatStepText(ctx, kPhase2Text);
    if (ctx.sink)
        ctx.sink->ProgressRange(0, t.dirs.size());
    PlacementIndex index(t.dirs);
    const std::string fsType = ctx.partition.Descriptor.FsType;
    const VolumeGeometry& g = ctx.partition.Geometry;
    std::uint64_t lastC0 = 0;
    auto findUnassigned = [&](std::size_t from) -> std::size_t {
        for (std::size_t i = from; i < t.dirs.size(); ++i)
            if (t.dirs[i].fileSystem == 0)
                return i;
        return t.dirs.size();
    };
    for (std::size_t i = 0;;) {
        const std::size_t a = findUnassigned(i);
        if (a >= t.dirs.size())
            break;
        if (ctx.sink)
            ctx.sink->Progress(a);
        const std::size_t b = findUnassigned(a + 1);
        if (b >= t.dirs.size())
            break;
        std::uint32_t spc = 0;
        std::uint64_t c0 = 0;
        if (!CheckPair(t.dirs[a], t.dirs[b], spc, c0)) {
            t.dirs[a].fileSystem = t.fileSystems.empty() ? kNoFileSystem : 1;
            t.dirs[a].cluster0Start = lastC0;
            i = a + 1;
            continue;
        }
        lastC0 = c0;
        std::size_t match = 0;
        std::uint64_t v = c0;
        bool added = false;
        if (!MatchFoundFileSystem(t, v, &match)) {
            FatFileSystemRow row;
            row.sector = 0;
            const std::size_t bootRow = t.fileSystems.size();   // the count after adding, less one
            const FatBootRow* bs = bootRow < t.bootSectors.size() ? &t.bootSectors[bootRow] : nullptr;
            // A boot sector (or the range's geometry) whose cluster size or
            // cluster-0 sector the folders contradict describes another
            // volume (the one a re-format wrote over them): its FATs and
            // root are not this volume's. They stay unknown (firstFAT 0),
            // and the FAT is searched for in front of the folders' cluster 0.
            const std::uint32_t otherSpc = bs ? bs->sectorsPerCluster : g.SectorsPerCluster;
            const std::uint64_t otherC0 = bs ? bs->cluster0Start : g.Cluster0Start;
            const bool agrees = otherSpc == 0 || (otherSpc == spc && AbsDiff(otherC0, c0) < 10);
            if (agrees && bs) {
                row.sectorsPerFat = bs->sectorsPerFat;
                row.rootSectors = bs->rootSectors;
                row.rootStart = bs->rootStart;
                row.reservedSectors = bs->reservedSectors;
                row.firstFat = bs->firstFat;
                row.secondFat = bs->secondFat;
            } else if (agrees) {
                row.sectorsPerFat = g.SectorsPerFat;
                row.rootSectors = g.RootSectors;
                row.rootStart = g.RootStart;
                row.reservedSectors = g.ReservedSectors;
                row.firstFat = g.FirstFatStart;
                row.secondFat = g.SecondFatStart;
            } else {
                // The size of a FAT16 root area is the formatter's, the
                // same before and after a re-format.
                row.rootSectors = bs ? bs->rootSectors : g.RootSectors;
            }
            row.sectorsPerCluster = spc;
            row.cluster0Start = c0;
            row.partType = fsType;
            if (t.dirs[a].self > 0x10000 || t.dirs[b].self > 0x10000)
                row.partType = "FAT32";
            t.fileSystems.push_back(std::move(row));
            match = t.fileSystems.size() - 1;
            v = c0;
            added = true;
        }
        const std::uint32_t number = static_cast<std::uint32_t>(match + 1);
        t.dirs[a].fileSystem = t.dirs[b].fileSystem = number;
        t.dirs[a].cluster0Start = t.dirs[b].cluster0Start = v;
        std::vector<std::size_t>& rows = index.Rows(spc, c0);
        for (std::size_t r : rows) {
            DirTableRow& d = t.dirs[r];
            if (d.fileSystem != 0)
                continue;
            d.fileSystem = number;
            d.cluster0Start = v;
            if (added && fsType != "FAT32" && d.self > 0x10000)
                t.fileSystems[match].partType = "FAT32";
        }
        rows.clear();   // all taken: a later pair of this volume finds none left
        i = a + 1;
    }
    AddVolumesOfBootSectorsAlone(ctx);
    if (!quick)
        AddVolumesOfFatsAlone(ctx);
    ctx.results.SetFileSystemCount(t.fileSystems.size());
    MergeNewListIntoDirTable(ctx, true);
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

void CollectRootDirectoryNames(DeepFatStepContext& ctx, bool quick)
{
    DeepTables& t = ctx.tables;
    if (t.fileSystems.empty())
        return;
    // The first file system's during the sweep (the passes place its
    // folders alone), every file system's at its end; each one once, so
    // that no name stands twice and none waits for a read that never comes.
    const std::size_t n = quick ? 1 : t.fileSystems.size();
    FatEntryRules rules;
    rules.mode = FatEntryMode::Directory;
    // A root entry names a folder only where a folder found by its "." and
    // ".." entries has its cluster: a damaged name byte leaves it the
    // folder's name, with "_" for the byte.
    rules.keepDamaged = true;
    std::uint8_t data[512];
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = t.fileSystems[i].cluster0Start;
        if (std::find(t.rootNamesRead.begin(), t.rootNamesRead.end(), key) != t.rootNamesRead.end())
            continue;
        LoadFileSystemRow(ctx, i);
        const PartitionDescriptor& d = ctx.partition.Descriptor;
        FatVolume volume = FatVolumeFromDescriptor(d);
        volume.fs = FsKindFromText(d.FsName);
        volume.kind = FatKindOf(volume.fs);
        std::vector<std::uint64_t> sectors;
        if (d.FsName == "FAT32") {
            if (d.SectorsPerCluster == 0 || d.RootStart < 2)
                continue;
            // The root read on where the FAT gives no next cluster, as it is listed.
            FatFolderClusterOptions options;
            options.stop = ctx.stop;
            for (std::uint32_t c : BuildFatFolderClusters(ctx.device, volume, d.RootStart, options).clusters)
                for (std::uint32_t k = 0; k < d.SectorsPerCluster && sectors.size() < (1u << 20); ++k)
                    sectors.push_back(static_cast<std::uint64_t>(c) * d.SectorsPerCluster + d.Cluster0Start + k);
        } else if (d.FsName == "FAT16") {
            for (std::uint32_t k = 0; k < d.RootSectors && k < 4096; ++k)
                sectors.push_back(static_cast<std::uint64_t>(d.RootStart) + k);
        } else {
            continue;
        }
        t.rootNamesRead.push_back(key);
        const SectorFetch previous =
            d.FsName == "FAT16" ? FixedRootPrevious(ctx.device, d.RootStart) : DeviceOrderPrevious(ctx.device);
        for (std::uint64_t s : sectors) {
            if (!ReadSectorsFrom(ctx.device, 1, s, data))
                continue;
            for (int e = 0; e < kFatEntriesPerSector; ++e) {
                FatEntryResult r;
                std::string name = TrimWhite(ParseFatDirEntry(data, e, s, rules, previous, r));
                if (r.endOfDirectory)
                    break;
                if (name.empty())
                    continue;
                const std::uint8_t* entry = data + e * kFatEntrySize;
                RootDirectoryName row;
                row.self = FatEntryFirstCluster(entry);
                row.name = name;
                row.date = FatEntryBytes(entry).U16(24);
                row.time = FatEntryBytes(entry).U16(22);
                row.sector = s;
                row.deleted = r.deleted;
                row.fsKey = key;
                auto lk = ctx.results.Lock();
                ctx.results.RootDirectoryNames().Add(std::move(row));
            }
        }
    }
}

}  // namespace torvane
