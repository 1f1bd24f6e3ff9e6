/*
 * Rebuilds per-file allocation records by reading a folder's directory clusters from the device.
 * Each readable sector goes to an entry-set assembler, whose callback adds one index record for
 * each file set with a valid first cluster. LearnExfatDeletedMarks builds such an index and copies
 * its deleted marks onto found entries under the results lock. ExfatFolderRecordCache keeps a
 * most-recent-first list of these indexes, so a save reads a folder only once while it stays among
 * the last kFoldersKept. A folder id is its own cluster, except the root's id, which maps to the
 * volume's root cluster.
 */
#include "fsrecovery/exfat/exfat_folder_records.h"

#include "disk/sector_reader.h"
#include "fsrecovery/exfat/exfat_directory_start.h"
#include "fsrecovery/exfat/exfat_entry_set.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "fsrecovery/store/folder_ids.h"
#include "fsrecovery/store/found_entry.h"
#include "fsrecovery/store/found_entry_store.h"
#include "fsrecovery/store/scan_results.h"

#include <algorithm>
#include <vector>

namespace torvane {

std::uint64_t ReadExfatFolderRecords(const ExfatVolume& volume, std::uint32_t folderCluster, std::uint64_t folderId,
                                     ExfatFileIndex& index, std::uint64_t* unreadable)
{
    // An unusable volume or a folder cluster out of range reads nothing and returns 0.
    if (!volume.Usable() || !volume.ValidCluster(folderCluster))
        return 0;
    std::uint64_t taken = 0;
    ExfatEntrySetAssembler sets([&](const ExfatEntrySet& set) {
        // Folder sets are skipped; only files get records.
        if (set.directory)
            return;
        // As the scan files it: own id the sector of the first cluster (a
        // file without one is saved from nothing and needs no record), the
        // name it lists.
        if (!volume.ValidCluster(set.firstCluster))
            return;
        const std::string name = set.name.empty() ? ExfatUnnamedFileName(set.entryByte) : set.name;
        index.Add(volume.ClusterSector(set.firstCluster), folderId, name, set.dataLength,
                  ExfatFileRecord{set.firstCluster, set.validLength, set.dataLength, set.noFatChain, set.deleted});
        ++taken;
    });

    ExfatFatReader fat(volume);
    // The cap on clusters read is kExfatMaxDirectoryBytes / clusterBytes. If clusters are larger
    // than that limit the division gives 0, and max keeps one cluster.
    const std::uint64_t most = std::max<std::uint64_t>(kExfatMaxDirectoryBytes / volume.clusterBytes, 1);
    const std::optional<std::uint32_t> cell = fat.Cell(folderCluster);
    // Without a chain the clusters behind the first are the folder's only
    // while they go on with entries.
    const bool guessed = !cell || *cell == 0;
    const std::vector<std::uint32_t> clusters =
        ExfatClusterList(volume, fat, ExfatAllocation{folderCluster, 0, false}, most);

    // The buffer is sized to one cluster, at most 64 KiB, and this size only sets the middle
    // loop's step; reads below fill just its first 512 bytes.
    std::vector<std::uint8_t> block(std::min<std::size_t>(volume.clusterBytes, 64 * 1024));
    bool ended = false;
    for (std::size_t ci = 0; ci < clusters.size() && !ended; ++ci) {
        const std::uint64_t base = volume.ClusterByte(clusters[ci]);
        // Past the first cluster of a guessed run, a cluster whose first sector is unreadable,
        // short or not a directory start ends the folder.
        if (guessed && ci > 0) {
            std::uint8_t first[512];
            SectorReadReport read;
            ReadBytesFrom(*volume.device, base, first, sizeof first, &read);
            if (read.unreadableSectors != 0 || read.bytesRead != sizeof first || !IsExfatDirectoryStart(first))
                break;
        }
        for (std::uint64_t off = 0; off < volume.clusterBytes && !ended; off += block.size()) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), volume.clusterBytes - off));
            // A block that starts at or past the volume's end stops the whole read.
            if (base + off >= volume.endByte) {
                ended = true;
                break;
            }
            for (std::size_t at = 0; at < n && !ended; at += 512) {
                // Sector by sector: an unreadable one drops the set it cuts
                // and the reading goes on behind it.
                SectorReadReport read;
                ReadBytesFrom(*volume.device, base + off + at, block.data(), 512, &read);
                if (read.unreadableSectors != 0 || read.bytesRead != 512) {
                    // Only sectors reported unreadable are counted; a short read with none still
                    // drops the set but is not counted.
                    if (unreadable && read.unreadableSectors != 0)
                        ++*unreadable;
                    sets.Drop();
                    continue;
                }
                const ExfatEntrySetAssembler::Step step = sets.FeedBlock(block.data(), 512, base + off + at);
                // Any step other than Continue stops the reading of all remaining sectors and
                // clusters.
                if (step != ExfatEntrySetAssembler::Step::Continue)
                    ended = true;
            }
        }
    }
    sets.Flush();
    return taken;
}

namespace {

// The first cluster of the folder whose files carry `folderId`: the id
// itself, or the volume's root cluster for the root's id.
std::uint64_t FolderClusterOfId(const ExfatVolume& volume, std::uint64_t folderId)
{
    // The root is mapped only when the volume has a root cluster of 2 or more; any other id is
    // taken as the cluster itself.
    if (volume.rootCluster >= 2 && folderId == ExfatRootFolderId(volume.rootCluster))
        return volume.rootCluster;
    return folderId;
}

}  // namespace

void LearnExfatDeletedMarks(ScanResults& results, const ExfatVolume& volume, std::uint64_t folderId)
{
    const std::uint64_t cluster = FolderClusterOfId(volume, folderId);
    // An id above 32 bits cannot be a cluster, so no marks are learned.
    if (cluster > 0xFFFFFFFFu)
        return;
    ExfatFileIndex records;
    // The device is read before the lock is taken; a folder that yields no records changes
    // nothing.
    if (ReadExfatFolderRecords(volume, static_cast<std::uint32_t>(cluster), folderId, records) == 0)
        return;
    auto lock = results.Lock();
    auto [first, last] = results.FoundEntryRange(folderId);
    FoundEntryStore& entries = results.FoundEntries();
    for (std::size_t i = first; i < last && i < entries.size(); ++i) {
        FoundEntry& e = entries[i];
        if (e.parentId != folderId)
            continue;
        ExfatFileRecord record;
        // Only an exact key match sets the mark; an entry without one keeps its mark.
        if (records.FindExact(ExfatFileKey{e.ownId, e.parentId, std::string(e.Name()), e.size}, record))
            e.SetDeleted(record.deleted);
    }
}

bool ExfatFolderRecordCache::Find(const ExfatVolume& volume, const ExfatFileKey& key, ExfatFileRecord& out,
                                  bool* folderUnread)
{
    std::shared_ptr<ExfatFileIndex> records;
    bool unread = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A linear search over at most kFoldersKept folders; a hit moves to the front, so the
        // least recently used folder sits at the back.
        for (auto it = folders_.begin(); it != folders_.end(); ++it) {
            if (it->id == key.parentId) {
                records = it->records;
                unread = it->unread;
                if (it != folders_.begin()) {
                    auto kept = std::move(*it);
                    folders_.erase(it);
                    folders_.push_front(std::move(kept));
                }
                break;
            }
        }
    }
    // On a miss the folder is read with the mutex released, so other lookups are not held up while
    // the device is read.
    if (!records) {
        // The root's files are filed under the root's folder id, which is
        // its cluster when the volume knows it.
        const std::uint64_t cluster = FolderClusterOfId(volume, key.parentId);
        records = std::make_shared<ExfatFileIndex>();
        std::uint64_t unreadable = 0;
        // An id above 32 bits reads nothing; the empty index is still cached, so Find fails for
        // it.
        if (cluster <= 0xFFFFFFFFu)
            ReadExfatFolderRecords(volume, static_cast<std::uint32_t>(cluster), key.parentId, *records, &unreadable);
        unread = unreadable != 0;
        std::lock_guard<std::mutex> lock(mutex_);
        folders_.push_front(Folder{key.parentId, records, unread});
        // Past kFoldersKept (8) the back folder is dropped; callers that still hold its shared_ptr
        // keep its records.
        if (folders_.size() > kFoldersKept)
            folders_.pop_back();
    }
    if (folderUnread)
        *folderUnread = unread;
    // The lookup runs outside the mutex on the shared_ptr taken above, which stays valid even if
    // the folder is evicted in the meantime.
    return records->FindExact(key, out);
}

}  // namespace torvane
