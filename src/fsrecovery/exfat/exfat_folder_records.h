// How the files of one exFAT folder are allocated, read again from the
// volume's directory entries: the records a scan keeps for its file writer
// (ExfatFileIndex), made where the scan's own are not at hand (a result
// loaded from a scan log, which does not hold them).
//
// The folder's clusters are its FAT chain when its first cell names one;
// otherwise (a folder flagged NoFatChain, or deleted with its chain cleared)
// the clusters from its first on, while each begins with directory entries,
// up to the folder's end mark. A folder holds at most 256 MiB of entries.
// Every entry set is taken, deleted ones included, under the name the scan
// gives it (FILE_<n> for a set without a name). An unreadable sector ends
// nothing: its entries are lost, the reading goes on behind it.
#pragma once

#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/store/scan_results.h"
#include "fsrecovery/exfat/exfat_volume.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace torvane {

// Adds to `index` the record of every file entry set in the folder whose
// first cluster is `folderCluster`, filed under `folderId` (the id the
// folder's files carry: its cluster, or the root's folder id). Returns the
// number of sets taken; `unreadable`, when given, gets the number of the
// folder's sectors that could not be read.
std::uint64_t ReadExfatFolderRecords(const ExfatVolume& volume, std::uint32_t folderCluster, std::uint64_t folderId,
                                     ExfatFileIndex& index, std::uint64_t* unreadable = nullptr);

// Sets the deleted mark of every found file of folder `folderId` (its id
// in the results) as its entry set on the volume says, the folder's sets
// read again: a result loaded from a scan log, whose rows do not say which
// files were deleted, learns it so. A file whose set is not found there (an
// empty file, a set overwritten since) keeps the mark it has. The volume is
// read without the results' lock; the marks are set under it.
void LearnExfatDeletedMarks(ScanResults& results, const ExfatVolume& volume, std::uint64_t folderId);

// The records of the folders met last, read on demand: a save goes folder
// by folder, so a few folders are kept and the oldest is dropped. Shared by
// the copies of one writer; any thread.
class ExfatFolderRecordCache {
public:
    // The record of the file `key` (key.parentId its folder id; the folder's
    // first cluster is the folder id, or the volume's root cluster for the
    // root's id). False when the folder holds no such set, or holds two that
    // disagree. `folderUnread`, when given, tells whether sectors of the
    // folder could not be read (the set may have been in one of them).
    bool Find(const ExfatVolume& volume, const ExfatFileKey& key, ExfatFileRecord& out, bool* folderUnread = nullptr);

private:
    struct Folder {
        std::uint64_t id = 0;
        std::shared_ptr<ExfatFileIndex> records;
        bool unread = false;  // sectors of it could not be read
    };
    static constexpr std::size_t kFoldersKept = 8;
    std::mutex mutex_;
    std::deque<Folder> folders_;  // newest first
};

}  // namespace torvane
