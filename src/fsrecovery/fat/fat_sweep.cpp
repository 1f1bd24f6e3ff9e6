#include "fsrecovery/fat/fat_sweep.h"

#include "disk/read_cache.h"
#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_chain.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_folder_clusters.h"
#include "fsrecovery/fat/fat_headerless_folders.h"
#include "fsrecovery/store/lost_directory_arrangement.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;

// A sector that begins with the "." and ".." entries of a directory.
bool IsDirectoryHeader(const std::uint8_t* s)
{
    return s[0] == '.' && s[1] == ' ' && s[32] == '.' && s[33] == '.' && s[34] == ' ';
}

std::string Printf(const char* fmt, unsigned long long v)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

bool Stopped(const FatSweepControl& c) { return c.stop && c.stop(); }

// The clusters of the block [b, b + count) (data area from `dataStart`)
// whose first sector cannot be read, each read alone.
void NoteUnreadableHeaders(Device& device, std::uint64_t b, std::uint32_t count, std::uint64_t dataStart,
                           std::uint32_t spc, std::vector<std::uint32_t>& out)
{
    std::uint8_t one[512];
    for (std::uint64_t idx = (b - dataStart + spc - 1) / spc;; ++idx) {
        const std::uint64_t t = dataStart + idx * spc;
        if (t >= b + count || idx + 2 > 0xFFFFFFFFull)
            break;
        SectorReadReport read;
        ReadSectorsFrom(device, 1, t, one, &read);
        if (read.unreadableSectors != 0)
            out.push_back(static_cast<std::uint32_t>(idx + 2));
    }
}

void ReportUnreadable(const FatSweepControl& control, std::string folder, std::uint64_t sectors)
{
    if (sectors != 0 && control.sink)
        control.sink->UnreadableFolder(UnreadableFolderSectors{std::move(folder), sectors});
}

// The root directory's entries that name sub-folders go to the root-directory name table.
// Root sectors that cannot be read are reported (their entries are lost).
void RootPass(ScanResults& results, const FatVolume& volume, Device& device, const FatSweepControl& control)
{
    std::uint64_t unreadable = 0;
    FatEntryRules rules;
    rules.mode = FatEntryMode::Directory;
    rules.endByte = volume.endByte;
    // The root's own sectors: a folder entry with a damaged name byte still
    // names its folder (not in the clusters read on past its chain, which
    // pass the strict test).
    rules.keepDamaged = true;
    rules.lastCluster = volume.LastClusterInVolume();
    SectorFetch previous;
    std::uint8_t data[512];
    auto takeSector = [&](std::uint64_t sectorNo) {
        SectorReadReport read;
        if (!ReadSectorsFrom(device, 1, sectorNo, data, &read)) {
            unreadable += read.unreadableSectors;
            return;
        }
        for (int i = 0; i < kFatEntriesPerSector; ++i) {
            FatEntryResult r;
            std::string name = TrimWhite(ParseFatDirEntry(data, i, sectorNo, rules, previous, r));
            if (r.endOfDirectory)
                return;      // the end entry ends this sector; the next one is still read
            if (name.empty())
                continue;
            const std::uint8_t* e = data + i * kFatEntrySize;
            RootDirectoryName row;
            row.self = FatEntryFirstCluster(e);
            row.name = name;
            row.date = FatEntryBytes(e).U16(24);
            row.time = FatEntryBytes(e).U16(22);
            row.sector = sectorNo;
            row.deleted = r.deleted;
            auto lk = results.Lock();
            results.RootDirectoryNames().Add(std::move(row));
        }
    };
    if (volume.fs == FsKind::Fat16) {
        previous = FixedRootPrevious(device, volume.rootStart);
        if (control.sink)
            control.sink->ProgressRange(0, static_cast<std::uint64_t>(volume.rootSectors) * 16);
        for (std::uint32_t k = 0; k < volume.rootSectors && volume.rootStart != 0 && !Stopped(control); ++k) {
            takeSector(static_cast<std::uint64_t>(volume.rootStart) + k);
            if (control.sink)
                control.sink->Progress((k + 1) * 16ull);
        }
    } else {
        // The root's clusters, read on past a chain the FAT no longer gives;
        // the entries of the clusters read on pass the strict name test.
        FatFolderClusterOptions options;
        options.isIndexedFolder = [&results](std::uint32_t c) { return results.IsIndexedFolderCluster(c); };
        options.stop = control.stop;
        const FatFolderClusters root = BuildFatFolderClusters(device, volume, volume.rootStart, options);
        previous = ChainOrderPrevious(device, volume, root.clusters);
        if (control.sink)
            control.sink->ProgressRange(0, root.clusters.size() * volume.sectorsPerCluster * 16ull);
        std::uint64_t done = 0;
        for (std::size_t k = 0; k < root.clusters.size(); ++k) {
            rules.strictNames = k >= root.fromFat;
            for (std::uint32_t j = 0; j < volume.sectorsPerCluster && !Stopped(control); ++j) {
                std::uint64_t sectorNo = volume.ClusterSector(root.clusters[k]) + j;
                if (volume.endSector != 0 && sectorNo >= volume.endSector)
                    break;
                takeSector(sectorNo);
                done += 16;
                if (control.sink)
                    control.sink->Progress(done);
            }
        }
    }
    ReportUnreadable(control, "/", unreadable);
}

// Folders whose first sector could not be read were not found by the sweep,
// but the entries that name them in their parents' directories still can
// be: the directories of the folders found are read for entries naming a
// cluster of `lost` (NameFoldersFromEntries), and each one becomes a
// pending folder under the folder whose entry names it, in its place.
// Folders placed so are read in turn (their other sectors may hold entries
// of lost folders too).
// `zeroed`: the clusters in `lost` were read and hold no "." and ".." entries
// (damage zeroed them; see PlaceFoldersWithoutHeader): only live entries name
// them, and nothing is reported unreadable.
void PlaceFoldersOfUnreadableHeaders(ScanResults& results, const FatVolume& volume, Device& device,
                                     const FatSweepControl& control, std::unordered_set<std::uint32_t>& lost,
                                     bool zeroed = false)
{
    if (lost.empty())
        return;
    std::vector<std::uint32_t> folders;
    std::unordered_map<std::uint32_t, std::string> names;   // a folder's own name, by its cluster
    {
        auto lk = results.Lock();
        PendingDirectoryTable& pending = results.PendingDirectories();
        for (const PendingDirectory& row : pending.Rows())
            if (row.self != kMiscFolderId && row.self <= 0xFFFFFFFFu) {
                folders.push_back(static_cast<std::uint32_t>(row.self));
                names.emplace(static_cast<std::uint32_t>(row.self), pending.Name(row));
            }
    }
    FolderNamingRules naming;
    naming.deletedEntries = !zeroed;
    naming.stop = control.stop;
    NameFoldersFromEntries(
        device, volume, std::move(folders), lost,
        [&](const HeaderlessFolderEntry& e) {
            auto lk = results.Lock();
            std::size_t row = results.AddPendingDirectory(e.name, e.sector, e.self, e.parent, e.date, e.time);
            results.PendingDirectories().Row(row).deleted = e.deleted;
            ++results.FoundFolderCount;
            if (!zeroed)
                ReportUnreadable(control, names[e.parent] + "/" + e.name, 1);
            names.emplace(e.self, e.name);
        },
        naming);
}

// A live root entry names a folder whose first cluster holds no "." and ".."
// entries (damage zeroed or overwrote it) while the FAT still gives that
// cluster out: the folder is where its entry says, in the root, with the
// entries of the later clusters of its chain and the sub-folders that name
// it as their parent. Left to the end of the steps, its name would file it
// under the miscellaneous folder, as one whose cluster went to other data.
void PlaceLiveRootFoldersWithoutHeader(ScanResults& results, const FatVolume& volume, Device& device)
{
    if (volume.fatStart == 0 || volume.kind == FatKind::None)
        return;
    std::vector<RootDirectoryName> names;
    {
        auto lk = results.Lock();
        names = results.RootDirectoryNames().LiveRows();
    }
    FatTable fat(device, volume.kind, volume.fatStart, volume.sectorsPerFat);
    const std::uint64_t last = volume.LastClusterInVolume();
    const std::uint32_t bad = volume.kind == FatKind::Fat32 ? 0x0FFFFFF7u : 0xFFF7u;
    for (const RootDirectoryName& n : names) {
        if (n.deleted || n.self < 2 || (last != 0 && n.self > last) ||
            (volume.fs == FsKind::Fat32 && n.self == volume.rootStart))
            continue;
        std::uint32_t cell = 0;
        if (!fat.Cell(n.self, cell) || cell == 0 || cell == 1 || cell == bad)
            continue;
        auto lk = results.Lock();
        RootDirectoryName taken;
        if (!results.RootDirectoryNames().TakeLast(n.self, taken))
            continue;
        ++results.FoundFolderCount;
        std::size_t row = results.AddPendingDirectory(n.name, n.sector, n.self, 0, n.date, n.time);
        results.PendingDirectories().Row(row).deleted = false;
    }
}

// A folder whose first cluster damage zeroed (no "." and ".." entries) is
// not found by the sweep, yet the clusters its FAT chain gives after the
// first one still hold its entries (FindHeaderlessFolders, from the clusters
// the sweep noted as `continuations`). The live entries of the folders found
// that name it place it, as a folder whose first sector cannot be read is
// placed, with its name; the folders are read only when there is one.
void PlaceFoldersWithoutHeader(ScanResults& results, const FatVolume& volume, Device& device,
                               const FatSweepControl& control, const std::vector<std::uint32_t>& continuations)
{
    std::unordered_set<std::uint32_t> known;
    {
        auto lk = results.Lock();
        for (const PendingDirectory& row : results.PendingDirectories().Rows())
            if (row.self <= 0xFFFFFFFFu)
                known.insert(static_cast<std::uint32_t>(row.self));
    }
    std::unordered_set<std::uint32_t> heads = FindHeaderlessFolders(
        device, volume, continuations, [&known](std::uint32_t c) { return known.count(c) != 0; }, control.stop);
    if (!heads.empty())
        PlaceFoldersOfUnreadableHeaders(results, volume, device, control, heads, true);
}

// A directory header the sweep met: where it lies, the cluster its "." entry
// names, and the one its ".." entry names.
struct SweptHeader {
    std::uint64_t sector = 0;
    std::uint32_t self = 0;
    std::uint32_t parent = 0;
};

// The most headers of other layouts the sweep keeps.
constexpr std::size_t kMaxOtherLayoutHeaders = 1u << 18;

// The headers whose "." does not name the cluster they lie at under the
// volume's layout, by sector.
class OtherLayoutHeaders {
public:
    void Add(const SweptHeader& h)
    {
        if (bySector_.size() < kMaxOtherLayoutHeaders)
            bySector_.emplace(h.sector, h);
    }

    // The header at `sector` when its "." names `self`.
    bool HasAt(std::uint64_t sector, std::uint32_t self) const
    {
        const auto it = bySector_.find(sector);
        return it != bySector_.end() && it->second.self == self;
    }

private:
    std::unordered_map<std::uint64_t, SweptHeader> bySector_;
};

// Whether the folder `h`, found where the volume's layout (`spc`) puts its
// cluster, belongs to another layout that the volume's geometry meets at
// this one cluster only (a volume formatted anew with another cluster size
// over its old folders): its parent is no folder of this layout (`here`)
// but is one where the other layout (the cluster size and cluster-0 sector
// that place `h` too) puts it. Returns that other cluster size, or 0. (A
// folder at the root names no parent to tell by: RootFolderOfAnotherLayout
// tells it by its sub-folders when the sweep meets it, before the interim
// tree may show it.)
std::uint32_t PlacedByAnotherLayout(const SweptHeader& h, std::uint32_t spc,
                                    const std::unordered_set<std::uint32_t>& here, const OtherLayoutHeaders& others)
{
    if (h.parent == 0 || here.count(h.parent) != 0)
        return 0;
    for (std::uint32_t q = 1; q <= 128; q *= 2) {
        const std::uint64_t used = static_cast<std::uint64_t>(h.self) * q;
        if (q == spc || used > h.sector)
            continue;
        if (others.HasAt(h.sector - used + static_cast<std::uint64_t>(h.parent) * q, h.parent))
            return q;
    }
    return 0;
}

// The most sectors of a folder at the root, and of its sub-folder entries,
// that RootFolderOfAnotherLayout looks at.
constexpr std::uint32_t kOtherLayoutEntrySectors = 16;
constexpr std::size_t kOtherLayoutChildren = 16;

// The sector at `sector`: in the sweep's block (at `blockStart`,
// `blockSectors` long) when it lies there, else read from the device into
// `one`; nullptr when it cannot be read.
const std::uint8_t* SectorFromBlockOrDevice(Device& device, const std::vector<std::uint8_t>& block,
                                            std::uint64_t blockStart, std::uint32_t blockSectors, std::uint64_t sector,
                                            std::uint8_t* one)
{
    if (sector >= blockStart && sector < blockStart + blockSectors)
        return block.data() + (sector - blockStart) * kSectorSize;
    return ReadSectorsFrom(device, 1, sector, one) ? one : nullptr;
}

// Whether the sector at `sector` holds the "." and ".." entries of the folder
// at cluster `self` whose parent is at cluster `parent`. The sector comes from
// `block` (the sweep's block at `blockStart`, `blockSectors` long) when it lies
// there, else from the device; a sector that cannot be read holds none.
bool HeaderAt(Device& device, const std::vector<std::uint8_t>& block, std::uint64_t blockStart,
              std::uint32_t blockSectors, std::uint64_t sector, std::uint32_t self, std::uint32_t parent)
{
    std::uint8_t one[512];
    const std::uint8_t* sec = SectorFromBlockOrDevice(device, block, blockStart, blockSectors, sector, one);
    return sec && IsDirectoryHeader(sec) && FatEntryFirstCluster(sec) == self &&
           FatEntryFirstCluster(sec + 32) == parent;
}

// Whether the folder at the root that the sweep found at `sector` (its "."
// naming `self`, which the volume's layout puts there) belongs to another
// layout that meets this one at this one cluster (a volume formatted anew
// with another cluster size over its old folders), told by its sub-folders:
// the entries of its first sectors name them, and under this layout none of
// them begins where its cluster lies, while under another cluster size (the
// one that places this folder at `sector` too) one does, its ".." naming this
// folder. Returns that cluster size, or 0 (a folder of this layout, or one
// that names no sub-folder to tell by).
std::uint32_t RootFolderOfAnotherLayout(Device& device, const std::vector<std::uint8_t>& block,
                                        std::uint64_t blockStart, std::uint32_t blockSectors, std::uint64_t sector,
                                        std::uint32_t self, std::uint32_t spc, std::uint64_t end)
{
    // The sub-folders its entries name, from the first sectors on to the
    // entry that ends the folder.
    std::vector<std::uint32_t> children;
    std::uint8_t one[512];
    bool ended = false;
    for (std::uint32_t k = 0; k < kOtherLayoutEntrySectors && !ended && sector + k < end; ++k) {
        const std::uint8_t* sec = SectorFromBlockOrDevice(device, block, blockStart, blockSectors, sector + k, one);
        if (!sec)
            break;
        for (int i = 0; i < kFatEntriesPerSector && children.size() < kOtherLayoutChildren; ++i) {
            const std::uint8_t* e = sec + i * kFatEntrySize;
            if (e[0] == 0) {
                ended = true;
                break;
            }
            const std::uint8_t attr = e[11];
            if (e[0] == '.' || (attr & 0x0F) == 0x0F || (attr & 0x10) == 0)
                continue;
            const std::uint32_t child = FatEntryFirstCluster(e);
            if (child >= 2 && child != self)
                children.push_back(child);
        }
    }
    // Where cluster `child` lies under `q` sectors per cluster when cluster
    // `self` lies at `sector`; false when that is before the volume or past it.
    auto place = [&](std::uint32_t child, std::uint32_t q, std::uint64_t& at) {
        const std::int64_t offset =
            (static_cast<std::int64_t>(child) - static_cast<std::int64_t>(self)) * static_cast<std::int64_t>(q);
        if (static_cast<std::uint64_t>(self - 2) * q > sector ||
            (offset < 0 && static_cast<std::uint64_t>(-offset) > sector))
            return false;
        at = static_cast<std::uint64_t>(static_cast<std::int64_t>(sector) + offset);
        return at < end;
    };
    std::uint32_t other = 0;
    for (const std::uint32_t child : children) {
        std::uint64_t at = 0;
        if (place(child, spc, at) && HeaderAt(device, block, blockStart, blockSectors, at, child, self))
            return 0;
        for (std::uint32_t q = 1; q <= 128 && other == 0; q *= 2)
            if (q != spc && place(child, q, at) && HeaderAt(device, block, blockStart, blockSectors, at, child, self))
                other = q;
    }
    return other;
}

}  // namespace

std::string FoldersOfAnotherLayoutText(std::uint64_t folders, std::uint32_t sectorsPerCluster,
                                       std::vector<std::uint32_t> otherSizes)
{
    std::sort(otherSizes.begin(), otherSizes.end());
    auto sectors = [](std::uint32_t n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); };
    std::string sizes;
    for (std::size_t i = 0; i < otherSizes.size(); ++i) {
        sizes += i == 0 ? "" : (i + 1 == otherSizes.size() ? " or " : ", ");
        sizes += i + 1 == otherSizes.size() ? sectors(otherSizes[i]) : std::to_string(otherSizes[i]);
    }
    const bool one = folders == 1;
    std::string text = std::to_string(folders) + (one ? " folder" : " folders") + " found on this volume " +
                       (one ? "belongs" : "belong") + " to an earlier format of it with another cluster size";
    if (!sizes.empty())
        text += " (" + sizes + " per cluster, where the volume now has " + std::to_string(sectorsPerCluster) + ")";
    text += std::string(" and ") + (one ? "is" : "are") + " left out of the results: read in the volume's present " +
            "layout, " + (one ? "its" : "their") + " files would come out with wrong contents.\n\nThe Deep Search " +
            "finds " + (one ? "its" : "their") + " files in the earlier layout: choose the file system there and " +
            "scan this volume.";
    return text;
}

bool RecalculateFatParameters(CurrentPartition& p, Device& device, const FatSweepControl& control)
{
    const FsKind fs = p.Descriptor.ListedKind();
    const std::uint64_t start = p.Descriptor.StartSector;
    const std::uint64_t end = std::min<std::uint64_t>(p.Descriptor.EndSector, device.SizeBytes() / kSectorSize);
    const bool fat16 = fs == FsKind::Fat16;
    if (!IsFatKind(fs) && fs != FsKind::Exfat)
        return false;
    VolumeGeometry& g = p.Geometry;
    ScanSink* sink = control.sink;

    // Reserved sectors: the last sector of the window that begins like a FAT.
    g.ReservedSectors = 0;
    std::uint8_t one[512];
    const unsigned first = fat16 ? 0 : 30, last = fat16 ? 9 : 59;
    for (unsigned off = first; off <= last; ++off)
        if (ReadSectorsFrom(device, 1, start + off, one) && one[0] == 0xF8 && one[1] == 0xFF)
            g.ReservedSectors = off;
    if (g.ReservedSectors == 0)
        g.ReservedSectors = fat16 ? 1 : 32;
    if (fat16) {
        g.RootSectors = 32;
    } else {
        g.RootStart = 2;
        g.RootSectors = 0;
    }
    // The counter: the block being read, of the partition's end (its
    // caption goes: the text after the number says what it counts).
    ParamsCounter counter;
    counter.shown = true;
    counter.captionShown = false;
    counter.total = Printf("/ %llu [ Calculating Partition Parameters ] ...", p.Descriptor.EndSector);
    auto showBlock = [sink, &counter](std::uint64_t block) {
        if (!sink)
            return;
        counter.sector = Printf("%llu", block);
        sink->ParamsCounterChanged(counter);
        sink->Progress(block);
    };
    if (sink) {
        sink->ProgressRange(start, end);
        sink->ParamsCounterChanged(counter);
    }

    bool pairing = false;
    std::uint64_t s0 = 0;
    std::uint32_t n0 = 0;
    // A volume smaller than one block needs no more than its own size.
    std::vector<std::uint8_t> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(kSweepBlockSectors, end > start ? end - start : 1)) *
        kSectorSize);
    const std::uint64_t fatStart = start + g.ReservedSectors;
    for (std::uint64_t b = start; b < end; b += kSweepBlockSectors) {
        if (Stopped(control))
            return false;
        std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kSweepBlockSectors, end - b));
        // FAT16 counts a block before reading it; FAT32 and exFAT once it
        // was read and examined (an unreadable block is not counted).
        if (fat16)
            showBlock(b);
        if (!ReadSectorsFrom(device, count, b, block.data()))
            continue;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* sec = block.data() + static_cast<std::size_t>(i) * kSectorSize;
            if (!IsDirectoryHeader(sec))
                continue;
            const std::uint64_t s = b + i;
            const std::uint32_t n = FatEntryFirstCluster(sec);
            if (!pairing) {
                s0 = s;
                n0 = n;
                pairing = n >= 2 && n <= 0xFFFFFFFEu;
                continue;
            }
            bool ok = n0 >= 2 && n != 0xFFFFFFFFu && n != n0 && n < s && n < s0;
            std::uint32_t d = n - n0;
            std::uint64_t delta = s - s0;
            std::uint64_t q = 0;
            std::uint64_t k = 0;
            if (ok && d != 0 && delta % d == 0) {
                q = delta / d;
                ok = q == 1 || q == 2 || q == 4 || q == 8 || q == 16 || q == 32 || q == 64 || q == 128;
            } else {
                ok = false;
            }
            if (ok) {
                ok = static_cast<std::uint64_t>(n0) * q <= s0 && static_cast<std::uint64_t>(n) * q <= s &&
                     s0 - static_cast<std::uint64_t>(n0) * q == s - static_cast<std::uint64_t>(n) * q;
                k = s0 - static_cast<std::uint64_t>(n0) * q;
            }
            // The FAT area must have room: a cluster 0 in front of the FATs
            // would give a negative FAT length.
            std::uint64_t fatArea = 0;
            if (ok) {
                std::uint64_t dataStart = k + 2 * q;
                std::uint64_t used = fatStart + (fat16 ? 32 : 0);
                ok = dataStart > used;
                fatArea = ok ? dataStart - used : 0;
                ok = ok && fatArea / 2 > 0 && fatArea / 2 <= 0xFFFFFFFFull && k <= 0xFFFFFFFFull;
            }
            if (!ok) {
                s0 = s;
                n0 = n;
                continue;
            }
            g.Cluster0Start = k;
            g.SectorsPerCluster = static_cast<std::uint32_t>(q);
            g.SectorsPerFat = static_cast<std::uint32_t>(fatArea / 2);
            g.FirstFatStart = static_cast<std::uint32_t>(fatStart);
            g.SecondFatStart = g.FirstFatStart + g.SectorsPerFat;
            if (fat16)
                g.RootStart = g.SecondFatStart + g.SectorsPerFat;
            g.NumberOfFats = 2;
            return true;
        }
        if (!fat16)
            showBlock(b);
    }
    return false;
}

namespace {

// The folders left out as another layout's, and that layout's cluster sizes.
struct FoldersOfOtherLayouts {
    std::uint64_t folders = 0;
    std::vector<std::uint32_t> sizes;
    void Add(std::uint32_t q)
    {
        ++folders;
        if (std::find(sizes.begin(), sizes.end(), q) == sizes.end())
            sizes.push_back(q);
    }
};

// One sweep of a volume (SweepFatVolume): what its steps share.
struct VolumeSweep {
    VolumeSweep(ScanResults& r, const FatVolume& v, Device& d, const FatSweepControl& c)
        : results(r),
          volume(v),
          device(d),
          control(c),
          sink(c.sink),
          spc(v.sectorsPerCluster),
          dataStart(v.cluster0Start + 2ull * spc),
          end(v.endByte != 0 ? std::min<std::uint64_t>(v.endSector, v.endByte / kSectorSize) : v.endSector),
          fat32(v.fs == FsKind::Fat32)
    {
    }

    ScanResults& results;
    const FatVolume& volume;
    Device& device;
    const FatSweepControl& control;
    ScanSink* sink;
    const std::uint32_t spc;
    const std::uint64_t dataStart;
    const std::uint64_t end;
    const bool fat32;
    std::vector<std::uint8_t> block;
    bool rootDone = false;
    std::uint64_t dirNumber = 0;
    // Clusters whose first sector could not be read: a folder may have begun there.
    std::vector<std::uint32_t> unreadableHeaders;
    // Clusters that begin like a folder's later cluster (PlaceFoldersWithoutHeader).
    std::vector<std::uint32_t> continuations;
    // The folders found, and the headers that lie elsewhere than their "."
    // says under this layout (those of another layout, PlacedByAnotherLayout).
    std::vector<SweptHeader> swept;
    OtherLayoutHeaders others;
    FoldersOfOtherLayouts leftOut;
    Clock::time_point lastInterim = Clock::now();
    // A folder's clusters are read again after the sweep (its chain, the
    // count of its files): a read cache the scan keeps takes them from the
    // block just read, [blockFirst, blockFirst + blockCount).
    DeviceReadCache* cache = nullptr;
    std::uint64_t blockFirst = 0;
    std::uint32_t blockCount = 0;
};

// Hands the cluster at sector `t` to the scan's read cache, from the block just read.
void KeepFolderCluster(VolumeSweep& w, std::uint64_t t)
{
    if (w.cache)
        w.cache->Offer(w.blockFirst * kSectorSize, w.block.data(), static_cast<std::size_t>(w.blockCount) * kSectorSize,
                       t * kSectorSize, (t + w.spc) * kSectorSize);
}

// The miscellaneous folder, and the sweep's status line.
void BeginVolumeSweep(VolumeSweep& w)
{
    {
        auto lk = w.results.Lock();
        // Names left over from a sweep that did not finish must not name this one's clusters.
        w.results.RootDirectoryNames().Clear();
        ++w.results.FoundFolderCount;
        w.results.AddPendingDirectory(kMiscFolderName, 0, kMiscFolderId, kNtfsRootId, 0, CurrentFatTimeWord());
    }
    if (w.sink) {
        w.sink->StatusText(Printf("sectors  of  total %llu", w.volume.endSector));
        w.sink->ProgressRange(w.dataStart, w.volume.endSector);
    }
}

// The root's names, once, before the first readable block's folders.
void RootPassOnce(VolumeSweep& w)
{
    if (w.rootDone)
        return;
    w.rootDone = true;
    if (w.sink)
        w.sink->StepText(kSearchingLostDirectoriesText);
    RootPass(w.results, w.volume, w.device, w.control);
    if (w.sink) {
        w.sink->StepText("");
        w.sink->StatusText(Printf("sectors  of  total %llu", w.volume.endSector));
        w.sink->ProgressRange(w.dataStart, w.volume.endSector);
    }
}

// Every sector of the block at `b` for the headers of another layout.
void NoteHeadersOfOtherLayouts(VolumeSweep& w, std::uint64_t b, std::uint32_t count)
{
    const std::uint8_t* const data = w.block.data();
    const std::uint64_t dataStart = w.dataStart, spc = w.spc;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* sec = data + static_cast<std::size_t>(k) * kSectorSize;
        if (!IsDirectoryHeader(sec))
            continue;
        const std::uint64_t t = b + k;
        const std::uint32_t self = FatEntryFirstCluster(sec);
        if ((t - dataStart) % spc == 0 && self == (t - dataStart) / spc + 2)
            continue;
        w.others.Add(SweptHeader{t, self, FatEntryFirstCluster(sec + 32)});
    }
}

// The clusters whose first sector lies in the block at `b`, from the one of
// index `firstIndex` on: each folder header becomes a pending folder, each
// cluster that begins like a folder's later cluster is noted.
void TakeFoldersOfBlock(VolumeSweep& w, std::uint64_t b, std::uint32_t count, std::uint64_t firstIndex)
{
    ScanResults& results = w.results;
    const std::uint8_t* const data = w.block.data();
    const std::uint64_t dataStart = w.dataStart, spc = w.spc;
    for (std::uint64_t idx = firstIndex;; ++idx) {
        std::uint64_t t = dataStart + idx * spc;
        if (t >= b + count)
            break;
        std::uint64_t e = idx + 2;
        if (e > 0xFFFFFFFFull)
            break;
        const std::uint8_t* sec = data + (t - b) * kSectorSize;
        if (!IsDirectoryHeader(sec) || FatEntryFirstCluster(sec) != e) {
            if (sec[0] != 0 && IsFatContinuationSector(ByteView(sec, kSectorSize))) {
                if (w.continuations.size() < kMaxFatContinuationRows)
                    w.continuations.push_back(static_cast<std::uint32_t>(e));
                KeepFolderCluster(w, t);
            }
            continue;
        }
        KeepFolderCluster(w, t);
        std::uint32_t parent = FatEntryFirstCluster(sec + 32);
        // ".." of a root child names 0; some writers name the FAT32 root cluster instead.
        if (w.fat32 && parent == w.volume.rootStart)
            parent = 0;
        RootDirectoryName rootName;
        bool named = false;
        {
            auto lk = results.Lock();
            named = results.RootDirectoryNames().TakeLast(static_cast<std::uint32_t>(e), rootName);
        }
        // A folder at the root that the root directory does not name may
        // be an old folder of another layout that this one places by
        // chance: its sub-folders tell.
        if (!named && parent == 0) {
            if (const std::uint32_t q = RootFolderOfAnotherLayout(w.device, w.block, b, count, t,
                                                                  static_cast<std::uint32_t>(e), w.spc, w.end)) {
                w.others.Add(SweptHeader{t, static_cast<std::uint32_t>(e), parent});
                w.leftOut.Add(q);
                continue;
            }
        }
        w.swept.push_back(SweptHeader{t, static_cast<std::uint32_t>(e), parent});
        ++w.dirNumber;
        std::string name = "DIR" + std::to_string(w.dirNumber);
        bool deleted = false;
        if (named) {
            name = rootName.name;
            deleted = rootName.deleted;
        }
        auto lk = results.Lock();
        ++results.FoundFolderCount;
        const ByteView dot = FatEntryBytes(sec);
        std::size_t row = results.AddPendingDirectory(name, t, e, parent, dot.U16(24), dot.U16(22));
        results.PendingDirectories().Row(row).deleted = deleted;
    }
}

// The sweep of the data area, block by block.
void SweepDataArea(VolumeSweep& w)
{
    w.block.resize(static_cast<std::size_t>(
                       std::min<std::uint64_t>(kSweepBlockSectors, w.end > w.dataStart ? w.end - w.dataStart : 1)) *
                   kSectorSize);
    w.cache = ReadCacheScope::ActiveFor(w.device);
    constexpr std::uint64_t kCacheBlockSectors = kReadCacheBlock / kSectorSize;
    std::uint32_t count = 0;
    for (std::uint64_t b = w.dataStart; b < w.end; b += count) {
        w.results.CurrentScanSector = b;
        if (w.sink)
            w.sink->Progress(b);
        if (Stopped(w.control))
            break;
        count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kSweepBlockSectors, w.end - b));
        // Blocks end on the read cache's block bounds, so a folder's
        // cluster handed over is never split between two reads.
        if (b + count < w.end && count > kCacheBlockSectors)
            count -= static_cast<std::uint32_t>((b + count) % kCacheBlockSectors);
        // A short read at the end of the device comes back zero-filled, and a
        // failed read leaves nothing to examine: no stale bytes of the
        // previous block are ever tested. Unreadable sectors read as zeros;
        // the first sectors of clusters among them are noted.
        SectorReadReport read;
        const bool readable = ReadSectorsFrom(w.device, count, b, w.block.data(), &read);
        if (read.unreadableSectors != 0)
            NoteUnreadableHeaders(w.device, b, count, w.dataStart, w.spc, w.unreadableHeaders);
        if (!readable)
            continue;
        w.blockFirst = b;
        w.blockCount = read.unreadableSectors == 0 ? count : 0;  // no zeros kept for unread sectors
        RootPassOnce(w);
        // The clusters whose first sector lies in this block. Their numbers
        // follow from the block's position, so a block that could not be
        // read never puts later clusters out of step.
        std::uint64_t firstIndex = (b - w.dataStart + w.spc - 1) / w.spc;
        // Only the first 64 bytes of each cluster are tested. Large reads
        // reach memory past the cache, so ask for all those lines at once
        // rather than waiting for them one by one.
        for (std::uint64_t t = w.dataStart + firstIndex * w.spc; t < b + count; t += w.spc)
            __builtin_prefetch(w.block.data() + (t - b) * kSectorSize);
        NoteHeadersOfOtherLayouts(w, b, count);
        TakeFoldersOfBlock(w, b, count, firstIndex);
        if (w.control.interimInterval.count() > 0 && Clock::now() - w.lastInterim >= w.control.interimInterval) {
            ArrangeBasicFatDirectories(w.results, 0, nullptr, true, w.control.stop);
            if (w.control.afterInterim)
                w.control.afterInterim();
            w.lastInterim = Clock::now();
        }
    }
}

// A folder whose first sector could not be read keeps its place when
// its own entry can be read: a root folder by its root name, any other
// by its parent's entries. What is left may have been a folder or not.
void PlaceUnreadableHeaders(VolumeSweep& w)
{
    ScanResults& results = w.results;
    std::unordered_set<std::uint32_t> lost;
    for (std::uint32_t e : w.unreadableHeaders) {
        RootDirectoryName rootName;
        auto lk = results.Lock();
        if (results.RootDirectoryNames().TakeLast(e, rootName)) {
            ++results.FoundFolderCount;
            std::size_t row =
                results.AddPendingDirectory(rootName.name, rootName.sector, e, 0, rootName.date, rootName.time);
            results.PendingDirectories().Row(row).deleted = rootName.deleted;
            ReportUnreadable(w.control, "/" + rootName.name, 1);
        } else {
            lost.insert(e);
        }
    }
    PlaceFoldersOfUnreadableHeaders(results, w.volume, w.device, w.control, lost);
    ReportUnreadable(w.control, "", lost.size());
}

// A folder that another layout places, and this one at one cluster by
// chance, is not read in this layout: its clusters are not its files'.
void LeaveOutFoldersOfOtherLayouts(VolumeSweep& w)
{
    std::unordered_set<std::uint32_t> here(w.unreadableHeaders.begin(), w.unreadableHeaders.end());
    for (const SweptHeader& h : w.swept)
        here.insert(h.self);
    std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> elsewhere;  // sector -> cluster, size
    for (const SweptHeader& h : w.swept)
        if (const std::uint32_t q = PlacedByAnotherLayout(h, w.spc, here, w.others))
            elsewhere.emplace(h.sector, std::make_pair(h.self, q));
    if (!elsewhere.empty()) {
        FoldersOfOtherLayouts& leftOut = w.leftOut;
        auto lk = w.results.Lock();
        const std::size_t removed =
            w.results.PendingDirectories().RemoveIf([&elsewhere, &leftOut](const PendingDirectory& row) {
                const auto it = elsewhere.find(row.sector);
                if (row.placed || it == elsewhere.end() || row.self != it->second.first)
                    return false;
                leftOut.Add(it->second.second);
                return true;
            });
        w.results.FoundFolderCount -= std::min<std::uint64_t>(w.results.FoundFolderCount, removed);
    }
    // The user learns of the folders left out, and where their files are found.
    if (w.leftOut.folders != 0 && w.sink)
        w.sink->Notice(FoldersOfAnotherLayoutText(w.leftOut.folders, w.spc, w.leftOut.sizes));
}

}  // namespace

void SweepFatVolume(ScanResults& results, const FatVolume& volume, Device& device, const FatSweepControl& control)
{
    VolumeSweep w(results, volume, device, control);
    BeginVolumeSweep(w);
    if (w.spc == 0)
        return;
    SweepDataArea(w);
    // A volume with no readable block still gets its root names.
    if (!w.rootDone && !Stopped(control))
        RootPass(results, volume, device, control);
    PlaceUnreadableHeaders(w);
    LeaveOutFoldersOfOtherLayouts(w);
    if (!Stopped(control))
        PlaceLiveRootFoldersWithoutHeader(results, volume, device);
    if (!Stopped(control))
        PlaceFoldersWithoutHeader(results, volume, device, control, w.continuations);
}

void DrainRootDirectoryNames(ScanResults& results)
{
    auto lk = results.Lock();
    for (const RootDirectoryName& n : results.RootDirectoryNames().LiveRows()) {
        std::size_t row = results.AddPendingDirectory(n.name, n.sector, n.self, kMiscFolderId, n.date, n.time);
        results.PendingDirectories().Row(row).deleted = n.deleted;
    }
    results.RootDirectoryNames().Clear();
}

void RunBasicFatSteps(ScanResults& results, std::uint64_t rootFolderId, ScanSink* sink)
{
    if (results.Kind() == FsKind::Exfat)
        results.SortFoundEntries();
    if (sink) {
        sink->Progress(0);
        sink->StepText(kStep1Of5Text);
    }
    results.PurgePlacedPendingDirectories(sink);
    DrainRootDirectoryNames(results);
    if (sink)
        sink->StepText(kStep2Of5Text);
    results.SortPendingDirectories();
    if (sink) {
        sink->StatusText("");
        sink->StepText(kStep3Of5Text);
    }
    ArrangeBasicFatDirectories(results, rootFolderId, sink, false);
}

}  // namespace torvane
