// What a Basic or Deep scan finds, and the results tree it builds.
//
// A scan delivers two kinds of items:
//  - folders: items of the results tree, each with a RecoveredFolder record
//    behind it (the node's payload). Folders enter the tree only through
//    ScanResults::InsertRecoveredFolder, which keeps the tree, the folder
//    index (folder id -> tree item) and the record list in step;
//  - files of NTFS and exFAT volumes: FoundEntry values, kept sorted by the
//    id of their folder. FAT files are not stored: the file list reads them
//    from the folder's directory clusters when the folder is opened.
// Folders wait as pending rows (PendingDirectoryTable) until their parent is
// in the tree; see lost_directory_arrangement.h.
//
// Folder ids and the root item's text: folder_ids.h.
//
// Threads. One ScanResults per search dialog. Every member takes the object's
// recursive mutex, so any thread may call any member; hold Lock() across a
// compound step (read a row, then insert). The tree has its own lock
// (TreeModel); the results lock is always taken first. Counters the dialog's
// timers read are atomics and need no lock, and so is the file system's
// kind. Both locks are view locks (base/view_mutex.h): the GUI thread takes
// them, so no device is read while one is held.
#pragma once

#include "base/recovery_mode.h"
#include "base/stable_rows.h"
#include "base/tree_model.h"
#include "base/view_mutex.h"
#include "disk/fs_kind.h"
#include "fsrecovery/store/flat_id_map.h"
#include "fsrecovery/store/folder_ids.h"
#include "fsrecovery/store/folder_index.h"
#include "fsrecovery/store/found_entry_store.h"
#include "fsrecovery/store/pending_directory_table.h"
#include "fsrecovery/store/recovered_folder.h"
#include "fsrecovery/store/root_directory_names.h"
#include "fsrecovery/store/scan_sink.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace torvane {

// Where the results report things the dialog shows.
class ResultsEvents {
public:
    virtual ~ResultsEvents() = default;
    // A folder was added to the tree (the dialog's live list of latest found items).
    virtual void OnLiveFolder(const std::string& /*name*/) {}
    // A FAT folder with an unknown file count was added during a scan; the
    // dialog may walk its entries to show its files in the live list.
    virtual void OnNewFatFolder(std::uint32_t /*selfId*/) {}
};

// How the folders of the kind of file system scanned are filed, as the
// kind's record (fsrecovery/module/fs_module.h) says: whoever sets the kind
// tells this too. The store itself has no rule for any kind.
struct FolderFiling {
    // Folder ids are first clusters, and the root's id is 0: a folder may sit
    // at cluster 5, so only the miscellaneous folder's parent 5 is taken for
    // the root (elsewhere 0 is taken for 5, the root's id); a Deep range of
    // several such file systems keeps a folder of each one's cluster; a
    // loaded log indexes every folder it inserts.
    bool clusterIds = false;
    // The lost-directory steps by cluster (ArrangeBasicFatDirectories) place
    // the found folders: a row of parent 0 is at the root level, and the
    // miscellaneous folder takes such rows nowhere.
    bool clusterSteps = false;
    // A row whose parent is the root's own id (the steps' rootFolderId) is at
    // the root level too.
    bool rootHasOwnId = false;
};

// The found items of one search dialog.
class ScanResults {
public:
    ScanResults();
    ~ScanResults();
    ScanResults(const ScanResults&) = delete;
    ScanResults& operator=(const ScanResults&) = delete;

    [[nodiscard]] ViewLock Lock() const;
    // The lock when no other thread holds it (owns_lock() tells), else at
    // once nothing: for the GUI thread, which must not wait for a worker.
    [[nodiscard]] ViewLock TryLock() const;

    // ---- context -------------------------------------------------------------
    // The file system of the volume being scanned or loaded (what
    // PartitionDescriptor.Kind says); FsName() is its text ("FAT16", ...).
    void SetFsKind(FsKind kind);
    void SetFsName(const std::string& fsName);   // the text form, e.g. from a scan log
    FsKind Kind() const;
    // Set with the kind, from its record; the default files as NTFS does.
    void SetFolderFiling(const FolderFiling& filing);
    FolderFiling Filing() const;
    std::string FsName() const;
    void SetRecoveryMode(torvane::RecoveryMode mode);
    torvane::RecoveryMode RecoveryMode() const;
    void SetLogLoading(bool on);              // a scan-log loader is inserting
    bool LogLoading() const;
    void SetLogLoadedFlag(bool on);           // the shown result is held in a scan log
    bool LogLoadedFlag() const;
    void SetFileSystemCount(std::uint64_t n); // Deep: rows of FileSystemTable
    // When the results were made (the scan's start; a loaded log's scan):
    // a zero FAT date or time word shows this day and time.
    std::time_t ScanTime() const;
    void SetScanTime(std::time_t t);
    void SetEvents(ResultsEvents* events);    // may be null
    ResultsEvents* Events() const;

    // ---- stores --------------------------------------------------------------
    TreeModel& Tree() { return tree_; }
    const TreeModel& Tree() const { return tree_; }
    PendingDirectoryTable& PendingDirectories() { return pendingDirectories_; }
    RootDirectoryNameTable& RootDirectoryNames() { return rootDirectoryNames_; }
    FolderIndex& IndexedFolders() { return indexedFolders_; }
    const FolderIndex& IndexedFolders() const { return indexedFolders_; }
    FoundEntryStore& FoundEntries() { return foundEntries_; }
    const FoundEntryStore& FoundEntries() const { return foundEntries_; }

    // RecoveredFolderList, in creation order (stable addresses).
    RecoveredFolder* FirstFolder();
    std::size_t FolderCount() const { return folders_.size(); }
    RecoveredFolder* FolderAt(std::size_t sequence);
    // The record behind a tree item, or null.
    RecoveredFolder* FolderOfItem(TreeNodeId item) const;

    TreeNodeId MiscFolderItem() const { return miscFolderItem_; }
    void SetMiscFolderItem(TreeNodeId item) { miscFolderItem_ = item; }
    bool SeveralFoldersFlag() const { return severalFolders_; }
    void SetSeveralFoldersFlag(bool on) { severalFolders_ = on; }

    // Counters the dialog's timers show.
    std::atomic<std::uint64_t> FoundFolderCount{0};
    std::atomic<std::uint64_t> FoundFileCount{0};
    std::atomic<std::uint64_t> CurrentScanSector{0};

    // ---- operations ----------------------------------------------------------
    // Adds a folder to the results tree; returns its item (an existing item when
    // the folder is there already; kNoTreeNode when refused: a folder named
    // "KZU_Miscellaneous" whose id is not 0x0FFFFFFF).
    TreeNodeId InsertRecoveredFolder(TreeNodeId parentItem, std::string name, std::uint64_t selfId,
                                     std::uint64_t date, std::uint64_t time, std::uint64_t parentId,
                                     std::uint32_t deleted, std::uint64_t fsKey, std::uint64_t knownFileCount);
    // InsertRecoveredFolder for a folder the caller knows to be new: its id
    // is neither in the folder index nor inserted earlier in the batch, and
    // `parentItem` is a live item. The index is not read; (id, item) is
    // appended to `toIndex`, which the caller hands to IndexedFolders().AddMany
    // before the index is asked again. Only while no scan log is loading or
    // loaded and the folders are not keyed by file system.
    TreeNodeId InsertNewRecoveredFolder(TreeNodeId parentItem, std::string name, std::uint64_t selfId,
                                        std::uint64_t date, std::uint64_t time, std::uint64_t parentId,
                                        std::uint32_t deleted, std::uint64_t fsKey, std::uint64_t knownFileCount,
                                        std::vector<std::pair<std::uint64_t, TreeNodeId>>& toIndex);
    // The top-level "Root" item (created, last at the top level, when missing).
    TreeNodeId EnsureRootItem();
    // Sets the root item's text to "Root" and its image to 0.
    void ResetRootItemText();
    // Empties the folder index, the found files and the pending folders (not
    // the records, the tree or the root-directory names).
    void ClearFoundStores();
    // Forgets the whole result: tree, records, every store, misc item, flags.
    void ForgetResults();

    // Queues a pending directory (an empty name becomes "DIR_<self>").
    std::size_t AddPendingDirectory(std::string name, std::uint64_t sector, std::uint64_t selfId,
                                    std::uint64_t parentId, std::uint64_t date, std::uint64_t time);
    // Queues a complete row named `name` (Deep writers that fill the texts,
    // file-system key and file count).
    std::size_t AddPendingRow(const PendingDirectory& row, std::string name);
    void SortPendingDirectories();
    void PurgePlacedPendingDirectories(ScanSink* sink = nullptr);
    // Stable sort of FoundEntryStore by parentId (once: nothing to do when sorted).
    void SortFoundEntries();
    // Entries whose parentId equals `parentId`, as [first, last) indexes
    // (the store is sorted and indexed first when it is not): constant time
    // once indexed.
    std::pair<std::size_t, std::size_t> FoundEntryRange(std::uint64_t parentId);
    // One step of fetching ahead the files of a folder
    // (FoundEntryStore::PrefetchRun): a hint, nothing changes.
    void PrefetchFoundEntries(FoundEntryStore::FetchAhead& ahead, FoundEntryStore::Fetch step) const;
    // How many entries folder `parentId` holds (as FoundEntryRange).
    std::size_t FoundEntryCount(std::uint64_t parentId);

    // Directory sectors the scan could not read, for the save of volumes whose
    // files come from the found entries (exFAT, NTFS): a save never reads
    // those folders again, so it learns here which of their files it cannot
    // write. Sectors of the folder `folderId` (the id its files are filed
    // under) go to a save of that folder; sectors whose folder is not known
    // (records of the $MFT, a swept range) go to every save from the tree.
    // Forgotten with the results.
    void AddUnreadableFolderSectors(std::uint64_t folderId, std::uint64_t sectors);
    void AddUnplacedUnreadableSectors(std::uint64_t sectors);
    std::uint64_t UnreadableFolderSectorsOf(std::uint64_t folderId) const;
    std::uint64_t UnplacedUnreadableSectors() const;

    // True when `cluster` is the first cluster of a folder already in the tree.
    bool IsIndexedFolderCluster(std::uint32_t cluster) const;
    // The same for the volume `fsKey`: while the folders are keyed by file
    // system (FoldersKeyedByFileSystem), only a folder of that volume counts;
    // otherwise as above.
    bool IsIndexedFolderCluster(std::uint32_t cluster, std::uint64_t fsKey) const;
    // A Deep result of several FAT file systems: folders are told apart by
    // (file system, cluster), since two volumes may use the same numbers.
    bool FoldersKeyedByFileSystem() const;
    // True (and *child set) when `parentItem` has a child whose text equals
    // `name` exactly and begins with "DIR".
    bool FindDirNameChild(TreeNodeId parentItem, std::string_view name, TreeNodeId* child = nullptr) const;
    // Makes room for `n` folders in the indexes (before placing many at once).
    void ReserveFolders(std::size_t n);
    // Changes a folder's text (item and record) and keeps the indexes right.
    void RenameFolder(RecoveredFolder& folder, const std::string& name);
    // Marks a folder deleted (record and tree item) once its entry is found
    // to be marked deleted.
    void MarkFolderDeleted(RecoveredFolder& folder);

    // The first folder record with this (parent id, own id) created at or
    // after `fromSequence` (creation order), or null: the naming of lost
    // sub-folders finds the records an entry names with it.
    RecoveredFolder* FindFolderByParentSelf(std::uint32_t parentId, std::uint32_t selfId, std::uint64_t fromSequence);
    // The same, among the folders of the volume `fsKey` only while the
    // folders are keyed by file system.
    RecoveredFolder* FindFolderByParentSelf(std::uint32_t parentId, std::uint32_t selfId, std::uint64_t fromSequence,
                                            std::uint64_t fsKey);

    // Number of folders ever given a "DIR_<n>" name by the arrangement (program-wide).
    static int NextUnnamedDirNumber();

private:
    TreeNodeId InsertFolder(TreeNodeId parentItem, std::string name, std::uint64_t selfId, std::uint64_t date,
                            std::uint64_t time, std::uint64_t parentId, std::uint32_t deleted, std::uint64_t fsKey,
                            std::uint64_t knownFileCount,
                            std::vector<std::pair<std::uint64_t, TreeNodeId>>* toIndex);
    // The child-text index of a parent with more than kFewChildren children
    // (`parent` holds the child already / still).
    void IndexChildText(TreeNodeId parent, const std::string& text, int delta);
    // After a child `text` went in under `parent`.
    void IndexNewChildText(TreeNodeId parent, const std::string& text);

    mutable ViewMutex mutex_;
    TreeModel tree_;
    // Read by the dialogs' timers: no lock.
    std::atomic<FsKind> fsKind_{FsKind::Unknown};
    std::atomic<torvane::RecoveryMode> recoveryMode_{torvane::RecoveryMode::Basic};
    std::atomic<bool> logLoading_{false};
    std::atomic<bool> logLoaded_{false};
    std::uint64_t fileSystemCount_ = 0;
    FolderFiling filing_;
    std::time_t scanTime_ = 0;
    ResultsEvents* events_ = nullptr;

    PendingDirectoryTable pendingDirectories_;
    RootDirectoryNameTable rootDirectoryNames_;
    FolderIndex indexedFolders_;
    // (file system, first cluster) of the FAT folders in the tree, for the
    // keyed lookups; emptied with indexedFolders_. Only Deep results of several
    // FAT volumes ask for it, so it is built from the records at its first
    // use (the records from keyedFrom_ on that are FAT folders) and kept up
    // to date from then on: a scan that never asks never pays for it.
    struct KeyedClusterHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint32_t>& k) const
        {
            return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
        }
    };
    mutable std::unordered_set<std::pair<std::uint64_t, std::uint32_t>, KeyedClusterHash> keyedFolderClusters_;
    std::size_t keyedFrom_ = 0;          // first record the keyed set covers (ClearFoundStores moves it)
    mutable bool keyedClustersBuilt_ = false;
    void BuildKeyedFolderClusters() const;
    FoundEntryStore foundEntries_;
    std::unordered_map<std::uint64_t, std::uint64_t> unreadableFolderSectors_;  // folder id -> sectors
    std::uint64_t unplacedUnreadableSectors_ = 0;
    // A record per folder, each at the address the tree item keeps; the rows
    // go into chunks mapped a chunk at a time, not a page fault per few folders.
    StableRows<RecoveredFolder> folders_;
    // (parentId << 32 | selfId) -> first and last record of that pair, the
    // records of one pair linked in creation order: the naming pass.
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> foldersByParentSelf_;
    std::vector<std::uint64_t> nextSameParentSelf_;
    // Children whose text begins with "DIR", by a 64-bit hash of (parent
    // item, text), with their count: FindDirNameChild. Only parents of more
    // than kFewChildren children are indexed; the children of the others
    // are compared in the tree (close together, mostly made one after
    // another), which spares a probe into a table of millions per folder.
    static constexpr std::size_t kFewChildren = 16;
    FlatIdMap<std::uint32_t> dirChildTexts_;
    bool parentSelfIndexBuilt_ = false;
    void BuildParentSelfIndex();
    void IndexParentSelf(const RecoveredFolder& rec);
    TreeNodeId miscFolderItem_ = kNoTreeNode;
    bool severalFolders_ = false;
};

// The file-system name that every child of a drive-tree item shows in
// parentheses ("Partition - 1 ( FAT32 )"), normalised; empty when the
// children disagree or there are none.
std::string GetCommonChildFileSystem(const TreeModel& tree, TreeNodeId item);

}  // namespace torvane
