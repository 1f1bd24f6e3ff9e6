#include "fsrecovery/fat/fat_headerless_folders.h"

#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_chain.h"
#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_folder_clusters.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace torvane {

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
    std::unordered_map<std::uint32_t, std::uint32_t> inFront;
    FatTable fat(device, volume.kind, volume.fatStart, volume.sectorsPerFat);
    for (std::uint64_t c = 2; c <= last && c <= 0xFFFFFFFFull; ++c) {
        if ((c & 0xFFFF) == 0 && stop && stop())
            return {};
        std::uint32_t cell = 0;
        if (!fat.Cell(static_cast<std::uint32_t>(c), cell))
            break;
        if (cell >= 2 && later.count(cell))
            inFront.emplace(cell, static_cast<std::uint32_t>(c));
    }
    std::uint8_t sector[kSectorSize];
    for (std::uint32_t k : continuations) {
        const auto it = inFront.find(k);
        if (it == inFront.end())
            continue;
        const std::uint32_t head = it->second;
        if (later.count(head) || heads.count(head) || (volume.fs == FsKind::Fat32 && head == volume.rootStart) ||
            (isKnownFolder && isKnownFolder(head)))
            continue;
        const std::uint64_t at = volume.ClusterSector(head);
        if ((volume.endSector != 0 && at >= volume.endSector) || !ReadSectorsFrom(device, 1, at, sector))
            continue;
        if (std::all_of(sector, sector + kSectorSize, [](std::uint8_t b) { return b == 0; }))
            heads.insert(head);
    }
    return heads;
}

void NameHeaderlessFolders(Device& device, const FatVolume& volume, std::vector<std::uint32_t> folders,
                           std::unordered_set<std::uint32_t>& heads,
                           const std::function<void(const HeaderlessFolderEntry&)>& place,
                           const std::function<bool()>& stop)
{
    std::deque<std::uint32_t> queue(folders.begin(), folders.end());
    std::unordered_set<std::uint32_t> read;
    FatEntryRules rules;
    rules.mode = FatEntryMode::Directory;
    rules.endByte = volume.endByte;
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
                        if (FatEntriesFollowEnd(device, data, i, sectorNo, lastSector))
                            continue;
                        clusterEnded = true;
                        end = k + 1 >= folder.fromFat;
                        break;
                    }
                    const std::uint8_t* e = data + i * kFatEntrySize;
                    const std::uint32_t cluster = FatEntryFirstCluster(e);
                    if (name.empty() || r.deleted || !heads.count(cluster))
                        continue;
                    heads.erase(cluster);
                    HeaderlessFolderEntry found;
                    found.parent = self;
                    found.self = cluster;
                    found.name = name;
                    found.sector = sectorNo;
                    found.date = static_cast<std::uint16_t>(FatEntryBytes(e).U16(24));
                    found.time = static_cast<std::uint16_t>(FatEntryBytes(e).U16(22));
                    if (place)
                        place(found);
                    queue.push_back(cluster);
                }
            }
        }
    }
}

}  // namespace torvane
