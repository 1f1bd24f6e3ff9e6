#include "fsrecovery/fat/fat_headerless_folders.h"

#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_chain.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_folder_clusters.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>

namespace torvane {

namespace {

bool FirstSectorZeroed(Device& device, const FatVolume& volume, std::uint32_t cluster)
{
    std::uint8_t sector[kSectorSize];
    const std::uint64_t at = volume.ClusterSector(cluster);
    if ((volume.endSector != 0 && at >= volume.endSector) || !ReadSectorsFrom(device, 1, at, sector))
        return false;
    return std::all_of(sector, sector + kSectorSize, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::unordered_set<std::uint32_t> FindHeaderlessFolders(Device& device, const FatVolume& volume,
                                                        const std::vector<std::uint32_t>& continuations,
                                                        const std::function<bool(std::uint32_t)>& isKnownFolder,
                                                        const std::function<bool()>& stop)
{
    std::unordered_set<std::uint32_t> heads;
    const std::uint64_t last = volume.LastClusterInVolume();
    if (continuations.empty() || volume.fatStart == 0 || volume.kind == FatKind::None || last < 2 ||
        volume.sectorsPerCluster == 0)
        return heads;
    const std::unordered_set<std::uint32_t> later(continuations.begin(), continuations.end());
    FatTable fat(device, volume.kind, volume.fatStart, volume.sectorsPerFat);
    // Where a sector of the first FAT cannot be read, the second copy's cell,
    // when that copy begins as a FAT does (its media cell); else the cells of
    // that sector are passed over: the cells after it still name clusters.
    std::optional<FatTable> second;
    if (volume.sectorsPerFat != 0) {
        second.emplace(device, volume.kind, volume.fatStart + volume.sectorsPerFat, volume.sectorsPerFat);
        if (!second->BeginsWithMediaCell())
            second.reset();
    }
    const std::uint64_t cellEnd = fat.CellCapacity();
    // One pass over the FAT: for each cluster of `wanted`, the first cell
    // that names it and how many do. False when stopped.
    struct InFront {
        std::uint32_t cluster = 0;
        int cells = 0;
    };
    auto cellsInFront = [&](const std::unordered_set<std::uint32_t>& wanted,
                            std::unordered_map<std::uint32_t, InFront>& out) {
        for (std::uint64_t c = 2; c <= last && c <= 0xFFFFFFFFull; ++c) {
            if ((c & 0xFFFF) == 0 && stop && stop())
                return false;
            std::uint32_t cell = 0;
            if (!fat.Cell(static_cast<std::uint32_t>(c), cell)) {
                if (c >= cellEnd)
                    break;
                if (!second || !second->Cell(static_cast<std::uint32_t>(c), cell))
                    continue;
            }
            if (cell < 2 || !wanted.count(cell))
                continue;
            InFront& f = out[cell];
            if (f.cells++ == 0)
                f.cluster = static_cast<std::uint32_t>(c);
        }
        return true;
    };
    // A zeroed cluster that may have begun a folder: none found already and
    // no later cluster of one.
    auto mayBeHead = [&](std::uint32_t c) {
        return !later.count(c) && !(volume.fs == FsKind::Fat32 && c == volume.rootStart) &&
               !(isKnownFolder && isKnownFolder(c));
    };
    // First the zeroed clusters in front of later clusters (the first cell
    // that names one). A folder whose first clusters were all zeroed begins
    // further back: while the one cell that names a zeroed head belongs to
    // a zeroed cluster that may begin a folder, that cluster takes its place
    // (the entry in the parent names the first cluster of the chain).
    std::vector<std::uint32_t> tips = continuations;
    for (std::uint32_t step = 0; step <= kMaxZeroedFolderClusters && !tips.empty(); ++step) {
        const std::unordered_set<std::uint32_t> wanted(tips.begin(), tips.end());
        std::unordered_map<std::uint32_t, InFront> front;
        if (!cellsInFront(wanted, front))
            return {};
        std::vector<std::uint32_t> next;
        for (std::uint32_t tip : tips) {
            const auto it = front.find(tip);
            if (it == front.end() || (step > 0 && it->second.cells != 1))
                continue;
            const std::uint32_t before = it->second.cluster;
            if (heads.count(before) || !mayBeHead(before) || !FirstSectorZeroed(device, volume, before))
                continue;
            if (step > 0)
                heads.erase(tip);
            heads.insert(before);
            next.push_back(before);
        }
        tips = std::move(next);
    }
    return heads;
}

void NameFoldersFromEntries(Device& device, const FatVolume& volume, std::vector<std::uint32_t> folders,
                            std::unordered_set<std::uint32_t>& heads,
                            const std::function<void(const HeaderlessFolderEntry&)>& place,
                            const FolderNamingRules& naming)
{
    const std::function<bool()>& stop = naming.stop;
    std::deque<std::uint32_t> queue(folders.begin(), folders.end());
    std::unordered_set<std::uint32_t> read;
    FatEntryRules rules;
    rules.mode = FatEntryMode::Directory;
    rules.endByte = volume.endByte;
    // The folder's own chain (strictNames past it): a name with a damaged
    // byte still names the folder its entry points at.
    rules.keepDamaged = true;
    rules.lastCluster = volume.LastClusterInVolume();
    while (!queue.empty() && !heads.empty() && read.size() < kMaxHeaderlessFolderReads && !(stop && stop())) {
        const std::uint32_t self = queue.front();
        queue.pop_front();
        if (self < 2 || !read.insert(self).second)
            continue;
        FatFolderClusterOptions options;
        options.stop = stop;
        const FatFolderClusters folder = BuildFatFolderClusters(device, volume, self, options);
        const SectorFetch previous = ChainOrderPrevious(device, volume, folder.clusters);
        bool end = false;
        for (std::size_t k = 0; k < folder.clusters.size() && !end && !heads.empty(); ++k) {
            rules.strictNames = k >= folder.fromFat;
            const std::uint64_t first = volume.ClusterSector(folder.clusters[k]);
            const std::uint64_t lastSector = first + volume.sectorsPerCluster - 1;
            bool clusterEnded = false;
            for (std::uint32_t j = 0; j < volume.sectorsPerCluster && !clusterEnded; ++j) {
                const std::uint64_t sectorNo = first + j;
                if (volume.endSector != 0 && sectorNo >= volume.endSector)
                    break;
                std::uint8_t data[kSectorSize];
                if (!ReadSectorsFrom(device, 1, sectorNo, data))
                    continue;
                for (int i = 0; i < kFatEntriesPerSector; ++i) {
                    FatEntryResult r;
                    const std::string name = TrimWhite(ParseFatDirEntry(data, i, sectorNo, rules, previous, r));
                    if (r.endOfDirectory) {
                        // A hole that damage zeroed has entries behind it in
                        // its cluster; an end ends only its cluster while the
                        // FAT chain goes on (as the folder is listed).
                        if (FatEntriesFollowEnd(device, data, i, sectorNo, lastSector))
                            continue;
                        clusterEnded = true;
                        end = k + 1 >= folder.fromFat;
                        break;
                    }
                    const std::uint8_t* e = data + i * kFatEntrySize;
                    const std::uint32_t cluster = FatEntryFirstCluster(e);
                    if (name.empty() || (r.deleted && !naming.deletedEntries) || !heads.count(cluster))
                        continue;
                    heads.erase(cluster);
                    HeaderlessFolderEntry found;
                    found.parent = self;
                    found.self = cluster;
                    found.name = name;
                    found.sector = sectorNo;
                    found.date = static_cast<std::uint16_t>(FatEntryBytes(e).U16(24));
                    found.time = static_cast<std::uint16_t>(FatEntryBytes(e).U16(22));
                    found.deleted = r.deleted;
                    if (place)
                        place(found);
                    queue.push_back(cluster);
                }
            }
        }
    }
}

}  // namespace torvane
