#include "fsrecovery/fat/deep_fat_assign.h"

#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace torvane {

namespace {

std::uint64_t AbsDiff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The pair check of two directories: true with the cluster size and the
// cluster-0 sector that both fit.
bool CheckPair(const FatFolderRow& a, const FatFolderRow& b, std::uint32_t& spc, std::uint64_t& c0)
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

// The unassigned folder rows by (cluster size, sector - self x cluster size),
// in table order: the rows a geometry places.
class PlacementIndex {
public:
    explicit PlacementIndex(const std::vector<FatFolderRow>& folders) : folders_(folders) {}

    std::vector<std::size_t>& Rows(std::uint32_t spc, std::uint64_t c0)
    {
        auto it = bySpc_.find(spc);
        if (it == bySpc_.end()) {
            auto& map = bySpc_[spc];
            for (std::size_t i = 0; i < folders_.size(); ++i) {
                const FatFolderRow& d = folders_[i];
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
    bool PlacedElsewhere(const FatFolderRow& d, std::uint32_t spc, std::size_t placed)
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
    const std::vector<FatFolderRow>& folders_;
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
        t.fileSystems.push_back(FileSystemRowOfBoot(b));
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
            t.fileSystems.push_back(FileSystemRowOfBoot(row));
            t.fileSystems.back().fatSearched = true;
            i = j;   // both FATs taken
            break;
        }
    }
}

}  // namespace

FatFileSystemRow FileSystemRowOfBoot(const FatBootRow& boot)
{
    FatFileSystemRow r;
    static_cast<FatBootRow&>(r) = boot;
    return r;
}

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

void PurgePlacedFolderRows(DeepTables& t)
{
    t.folders.erase(std::remove_if(t.folders.begin(), t.folders.end(), [](const FatFolderRow& r) { return r.placed; }),
                    t.folders.end());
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

namespace {

// The root-walk case: a volume whose boot sector names a root with entries
// becomes the first, with the first folder row. True when it was added.
bool AddVolumeOfWalkedRoot(DeepFatStepContext& ctx)
{
    DeepTables& t = ctx.tables;
    if (t.rootWalkResult != 2 || t.bootSectors.empty())
        return false;
    std::uint64_t v = t.bootSectors[0].cluster0Start;
    if (MatchFoundFileSystem(t, v))
        return false;
    t.fileSystems.insert(t.fileSystems.begin(), FileSystemRowOfBoot(t.bootSectors[0]));
    if (!t.folders.empty()) {
        t.folders[0].fileSystem = static_cast<std::uint32_t>(t.fileSystems.size());
        t.folders[0].cluster0Start = t.bootSectors[0].cluster0Start;
    }
    ctx.results.SetFileSystemCount(t.fileSystems.size());
    return true;
}

// The first file system: the first boot sector, confirmed by the first two directories.
void ConfirmFirstBootSector(DeepTables& t)
{
    if (t.bootSectors.empty())
        return;
    std::uint64_t v = t.bootSectors[0].cluster0Start;
    if (!MatchFoundFileSystem(t, v) && !t.firstPairChecked && t.folders.size() > 2) {
        t.firstPairChecked = true;
        std::uint32_t spc = 0;
        std::uint64_t c0 = 0;
        if (CheckPair(t.folders[0], t.folders[1], spc, c0) && c0 == t.bootSectors[0].cluster0Start)
            t.fileSystems.insert(t.fileSystems.begin(), FileSystemRowOfBoot(t.bootSectors[0]));
    }
}

// Phase 1: the boot sectors, in order, take the directories their geometry places.
void PlaceDirectoriesByBootSectors(DeepFatStepContext& ctx, bool quick)
{
    DeepTables& t = ctx.tables;
    PlacementIndex index(t.folders);
    const std::size_t boots = std::min(t.bootSectors.size(), kMaxBootRowsForPhase1);
    for (std::size_t bi = 0; bi < boots; ++bi) {
        const FatBootRow& b = t.bootSectors[bi];
        if (!quick && ctx.sink)
            ctx.sink->Progress(bi + 1);
        const std::vector<std::size_t> rows = index.Rows(b.sectorsPerCluster, b.cluster0Start);
        std::size_t number = 0;  // 1-based file-system number of b, once known
        std::uint64_t key = b.cluster0Start;
        std::size_t placed = 0;
        for (std::size_t r : rows) {
            const FatFolderRow& d = t.folders[r];
            if (d.sector >= b.cluster0Start && d.sector <= b.totalSectors)
                ++placed;
        }
        // Two folders the geometry places tell its layout; one alone may
        // lie there by chance: the sweep may not have met the others of
        // its own layout yet, so it waits for the finishing steps.
        if (quick && placed < 2)
            continue;
        for (std::size_t r : rows) {
            FatFolderRow& d = t.folders[r];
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
                    t.fileSystems.push_back(FileSystemRowOfBoot(b));
                    number = t.fileSystems.size();
                }
                key = t.fileSystems[number - 1].cluster0Start;
            }
            d.fileSystem = static_cast<std::uint32_t>(number);
            d.cluster0Start = key;
        }
    }
}

// Every folder row of a file system carries that file system's key.
void FillFileSystemKeys(DeepTables& t)
{
    for (FatFolderRow& d : t.folders)
        if (d.fileSystem != 0 && d.fileSystem != kNoFileSystem && d.cluster0Start == 0 &&
            d.fileSystem <= t.fileSystems.size())
            d.cluster0Start = t.fileSystems[d.fileSystem - 1].cluster0Start;
}

// The FileSystemTable row of a volume known from the pair of folders rows
// `a` and `b`, whose cluster size `spc` and cluster-0 sector `c0` they give.
FatFileSystemRow VolumeOfPair(DeepFatStepContext& ctx, std::size_t a, std::size_t b, std::uint32_t spc,
                              std::uint64_t c0)
{
    DeepTables& t = ctx.tables;
    const VolumeGeometry& g = ctx.partition.Geometry;
    FatFileSystemRow row;
    row.sector = 0;
    const std::size_t bootRow = t.fileSystems.size();  // the count after adding, less one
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
    row.partType = ctx.partition.Descriptor.FsType;
    if (t.folders[a].self > 0x10000 || t.folders[b].self > 0x10000)
        row.partType = "FAT32";
    return row;
}

// Phase 2: volumes without a boot sector, from pairs of directories.
void PairDirectoriesIntoVolumes(DeepFatStepContext& ctx)
{
    DeepTables& t = ctx.tables;
    DeepFatStepText(ctx, kPhase2Text);
    if (ctx.sink)
        ctx.sink->ProgressRange(0, t.folders.size());
    PlacementIndex index(t.folders);
    const FsKind listed = ctx.partition.Descriptor.ListedKind();
    std::uint64_t lastC0 = 0;
    auto findUnassigned = [&](std::size_t from) -> std::size_t {
        for (std::size_t i = from; i < t.folders.size(); ++i)
            if (t.folders[i].fileSystem == 0)
                return i;
        return t.folders.size();
    };
    for (std::size_t i = 0;;) {
        const std::size_t a = findUnassigned(i);
        if (a >= t.folders.size())
            break;
        if (ctx.sink)
            ctx.sink->Progress(a);
        const std::size_t b = findUnassigned(a + 1);
        if (b >= t.folders.size())
            break;
        std::uint32_t spc = 0;
        std::uint64_t c0 = 0;
        if (!CheckPair(t.folders[a], t.folders[b], spc, c0)) {
            t.folders[a].fileSystem = t.fileSystems.empty() ? kNoFileSystem : 1;
            t.folders[a].cluster0Start = lastC0;
            i = a + 1;
            continue;
        }
        lastC0 = c0;
        std::size_t match = 0;
        std::uint64_t v = c0;
        bool added = false;
        if (!MatchFoundFileSystem(t, v, &match)) {
            t.fileSystems.push_back(VolumeOfPair(ctx, a, b, spc, c0));
            match = t.fileSystems.size() - 1;
            v = c0;
            added = true;
        }
        const std::uint32_t number = static_cast<std::uint32_t>(match + 1);
        t.folders[a].fileSystem = t.folders[b].fileSystem = number;
        t.folders[a].cluster0Start = t.folders[b].cluster0Start = v;
        std::vector<std::size_t>& rows = index.Rows(spc, c0);
        for (std::size_t r : rows) {
            FatFolderRow& d = t.folders[r];
            if (d.fileSystem != 0)
                continue;
            d.fileSystem = number;
            d.cluster0Start = v;
            if (added && listed != FsKind::Fat32 && d.self > 0x10000)
                t.fileSystems[match].partType = "FAT32";
        }
        rows.clear();   // all taken: a later pair of this volume finds none left
        i = a + 1;
    }
}

}  // namespace

void AssignDirectoriesToFileSystems(DeepFatStepContext& ctx, bool quick)
{
    DeepTables& t = ctx.tables;
    if (AddVolumeOfWalkedRoot(ctx))
        return;
    ConfirmFirstBootSector(t);
    if (!quick) {
        DeepFatStepText(ctx, kPhase1Text);
        t.finalAnalysis = true;
        if (ctx.sink)
            ctx.sink->ProgressRange(0, t.bootSectors.size());
    }
    PlaceDirectoriesByBootSectors(ctx, quick);
    FillFileSystemKeys(t);
    ctx.results.SetFileSystemCount(t.fileSystems.size());
    if (quick)
        return;
    PairDirectoriesIntoVolumes(ctx);
    AddVolumesOfBootSectorsAlone(ctx);
    AddVolumesOfFatsAlone(ctx);
    ctx.results.SetFileSystemCount(t.fileSystems.size());
    MergeContinuationRunsIntoFolders(ctx, true);
}

}  // namespace torvane
