#include "fsrecovery/fat/fat_lost_folder_names.h"

#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_chain.h"
#include "fsrecovery/fat/fat_folder_clusters.h"

#include <string>
#include <vector>

namespace torvane {
namespace {

struct NamedEntry {
    std::string name;
    std::uint32_t cluster = 0;
    bool deleted = false;
};

// The named entries of one directory sector; false at the end of the
// directory or when the sector cannot be read. `lastSector` (0: none) is the
// last sector of the sector's cluster: an end entry with entries behind it
// there is a hole that damage zeroed, not the end.
bool ReadNamedEntries(Device& device, const FatVolume& volume, std::uint64_t sector, const SectorFetch& previous,
                      std::uint64_t lastSector, std::vector<NamedEntry>& out)
{
    std::uint8_t data[512];
    if (!ReadSectorsFrom(device, 1, sector, data))
        return false;
    FatEntryRules rules;
    rules.mode = FatEntryMode::Directory;
    rules.endByte = volume.endByte;
    // An entry names a folder here only when a folder found by its "." and
    // ".." entries has its cluster and this folder as parent: a damaged name
    // byte does not make it another's (it is named with "_" for the byte).
    rules.keepDamaged = true;
    rules.lastCluster = volume.LastClusterInVolume();
    for (int i = 0; i < kFatEntriesPerSector; ++i) {
        FatEntryResult entry;
        std::string name = ParseFatDirEntry(data, i, sector, rules, previous, entry);
        if (entry.endOfDirectory) {
            if (lastSector != 0 && FatEntriesFollowEnd(device, data, i, sector, lastSector))
                continue;
            return false;
        }
        if (!name.empty())
            out.push_back(NamedEntry{std::move(name), FatEntryFirstCluster(data + i * kFatEntrySize), entry.deleted});
    }
    return true;
}

}  // namespace

bool NameLostFoldersFromDirSector(ScanResults& results, Device& device, const FatVolume& volume, std::uint64_t sector,
                                  std::uint32_t parentSelfId, TreeNodeId parentItem,
                                  const SectorFetch* previousInDirectory, std::uint64_t clusterLastSector)
{
    SectorFetch previous = previousInDirectory ? *previousInDirectory : DeviceOrderPrevious(device);
    std::vector<NamedEntry> entries;
    const bool goOn = ReadNamedEntries(device, volume, sector, previous, clusterLastSector, entries);
    if (!goOn && entries.empty())
        return false;

    auto lk = results.Lock();
    const RecoveredFolder* parentRec = results.FolderOfItem(parentItem);
    const std::uint64_t fromSequence = parentRec ? parentRec->sequence : 0;
    // Only the parent's own volume's folders: another volume may use the same clusters.
    const std::uint64_t fsKey = parentRec ? parentRec->fsKey : 0;
    for (const NamedEntry& e : entries) {
        RecoveredFolder* rec = results.FindFolderByParentSelf(parentSelfId, e.cluster, fromSequence, fsKey);
        if (!rec)
            continue;
        std::string newName = e.name;
        // A folder named so already (by a pass that was stopped) is not its own namesake.
        if (rec->name != e.name && results.RecoveryMode() == RecoveryMode::Deep &&
            results.FindDirNameChild(parentItem, e.name))
            newName = e.name + "_" + std::to_string(e.cluster);
        if (newName != rec->name)
            results.RenameFolder(*rec, newName);
        if (e.deleted)
            results.MarkFolderDeleted(*rec);
    }
    return goOn;
}

bool NameLostSubfolders(ScanResults& results, Device& device, const FatVolume& volume, TreeNodeId item,
                        const std::function<bool()>& stop)
{
    // Only FAT16/FAT32 folders are named from FAT directory entries.
    if (!IsFatKind(volume.fs))
        return false;
    std::uint32_t selfId = 0;
    std::uint64_t fsKey = 0;
    {
        auto lk = results.Lock();
        TreeModel& tree = results.Tree();
        if (tree.Parent(item) == kNoTreeNode || tree.Text(tree.Parent(item)).empty())
            return false;
        RecoveredFolder* rec = results.FolderOfItem(item);
        if (!rec)
            return false;
        if (rec->selfId == kMiscFolderId) {
            rec->named = 1;
            return false;
        }
        if (rec->named)
            return false;
        rec->named = 1;
        TreeNodeId first = tree.FirstChild(item);
        if (first == kNoTreeNode || tree.Text(first).find("DIR") == std::string::npos)
            return false;
        selfId = rec->selfId;
        fsKey = rec->fsKey;
    }
    auto isIndexedFolder = [&results, fsKey](std::uint32_t c) { return results.IsIndexedFolderCluster(c, fsKey); };
    FatFolderClusterOptions options;
    options.isIndexedFolder = isIndexedFolder;
    const FatFolderClusters folder = BuildFatFolderClusters(device, volume, selfId, options);
    const std::vector<std::uint32_t>& chain = folder.clusters;
    SectorFetch previous = ChainOrderPrevious(device, volume, chain);
    auto stopped = [&] {
        if (!stop || !stop())
            return false;
        auto lk = results.Lock();
        if (RecoveredFolder* rec = results.FolderOfItem(item))
            rec->named = 0;
        return true;
    };
    for (std::size_t k = 0; k < chain.size(); ++k) {
        const std::uint64_t first = volume.ClusterSector(chain[k]);
        const std::uint64_t last = first + volume.sectorsPerCluster - 1;
        bool ended = false;
        for (std::uint32_t j = 0; j < volume.sectorsPerCluster && !ended; ++j) {
            if (stopped())
                return false;
            ended = !NameLostFoldersFromDirSector(results, device, volume, first + j, selfId, item, &previous, last);
        }
        // As the folder's files are listed: an end entry ends only its
        // cluster while the FAT chain goes on (a zeroed cluster of the
        // chain), and the folder past the chain.
        if (ended && k + 1 >= folder.fromFat)
            return true;
    }
    return true;
}

}  // namespace torvane
