/*
 * Keeps one dialog's found folders and files: the results tree, a record per folder behind its
 * tree item, and the indexes that let a scan ask whether a folder is already placed. InsertFolder
 * is the one path into the tree. It trims the name, maps root ids, settles the miscellaneous
 * folder, picks a parent, consults the folder index, avoids "DIR" name clashes, then inserts the
 * item and appends the record. Three further indexes are kept beside the tree: a hash of large
 * parents' "DIR" children, a (parent, self) chain built at first use for the naming pass, and a
 * (file system, cluster) set built at first use for Deep results of several FAT volumes. Members
 * take the recursive results lock, so public calls may nest.
 */
#include "fsrecovery/store/scan_results.h"

#include "disk/drive_text.h"
#include "fsrecovery/store/name_rules.h"

#include <atomic>

namespace torvane {

namespace {

// Program-wide: numbers the folders that reach the tree without a name
// ("DIR_<n>"); starts at 1 and continues across scans of one program run.
std::atomic<int> g_unnamedDirCounter{1};

// Ends a chain in nextSameParentSelf_ and fills its new slots; no record sequence reaches this
// value.
constexpr std::uint64_t kNoSequence = ~std::uint64_t{0};

// substr(0, 3) never throws for position 0, so texts shorter than three characters simply compare
// unequal and count as not "DIR" names.
bool BeginsWithDir(std::string_view text) { return text.substr(0, 3) == "DIR"; }

// FNV-1a over the parent id and the text: 64 bits make a false match between
// two different names of one parent practically impossible.
std::uint64_t ChildTextKey(TreeNodeId parent, std::string_view text)
{
    // The standard 64-bit FNV-1a offset basis and prime.
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ull;
    };
    // The parent id's bytes go in lowest first, before the text, so one text under two parents
    // gives two keys.
    for (unsigned i = 0; i < sizeof parent; ++i)
        mix(static_cast<unsigned char>(parent >> (8 * i)));
    for (char c : text)
        mix(static_cast<unsigned char>(c));
    return h;
}

// Parent in the high half, self in the low: parent 2, self 7 give 0x0000000200000007, so pairs
// never collide.
std::uint64_t ParentSelfKey(std::uint32_t parentId, std::uint32_t selfId)
{
    return (static_cast<std::uint64_t>(parentId) << 32) | selfId;
}

}  // namespace

// ---- ScanResults -------------------------------------------------------------

ScanResults::ScanResults() = default;
ScanResults::~ScanResults()
{
    // The tree holds pointers to the records: empty it first.
    tree_.Clear();
}

ViewLock ScanResults::TryLock() const
{
    return ViewLock(mutex_, std::try_to_lock);
}

ViewLock ScanResults::Lock() const
{
    return ViewLock(mutex_);
}

// Only the kind is kept, so FsName() later returns the kind's own text rather than `fsName` as
// given.
void ScanResults::SetFsName(const std::string& fsName)
{
    SetFsKind(FsKindFromText(fsName));
}

void ScanResults::SetFsKind(FsKind kind)
{
    fsKind_ = kind;
}

FsKind ScanResults::Kind() const
{
    return fsKind_.load();
}

// The filing is a plain struct, not an atomic like the kind, so it is read and written under the
// lock.
void ScanResults::SetFolderFiling(const FolderFiling& filing)
{
    auto lk = Lock();
    filing_ = filing;
}

FolderFiling ScanResults::Filing() const
{
    auto lk = Lock();
    return filing_;
}

std::string ScanResults::FsName() const
{
    return std::string(FsKindText(Kind()));
}

void ScanResults::SetRecoveryMode(torvane::RecoveryMode mode) { recoveryMode_ = mode; }
torvane::RecoveryMode ScanResults::RecoveryMode() const { return recoveryMode_.load(); }
void ScanResults::SetLogLoading(bool on) { logLoading_ = on; }
bool ScanResults::LogLoading() const { return logLoading_.load(); }
void ScanResults::SetLogLoadedFlag(bool on) { logLoaded_ = on; }
bool ScanResults::LogLoadedFlag() const { return logLoaded_.load(); }
void ScanResults::SetFileSystemCount(std::uint64_t n) { auto lk = Lock(); fileSystemCount_ = n; }
// A zero scan time means none was set; each call then returns the current clock rather than
// storing it.
std::time_t ScanResults::ScanTime() const { auto lk = Lock(); return scanTime_ ? scanTime_ : CurrentScanClock(); }
void ScanResults::SetScanTime(std::time_t t) { auto lk = Lock(); scanTime_ = t; }
void ScanResults::SetEvents(ResultsEvents* events) { auto lk = Lock(); events_ = events; }
ResultsEvents* ScanResults::Events() const { auto lk = Lock(); return events_; }

// Record addresses stay valid as rows are added (StableRows), so the pointer may be kept past the
// lock.
RecoveredFolder* ScanResults::FirstFolder()
{
    auto lk = Lock();
    return folders_.empty() ? nullptr : &folders_.front();
}

RecoveredFolder* ScanResults::FolderAt(std::size_t sequence)
{
    auto lk = Lock();
    return sequence < folders_.size() ? &folders_[sequence] : nullptr;
}

// No lock: the payload is the record pointer InsertFolder set, read through the tree's own access.
RecoveredFolder* ScanResults::FolderOfItem(TreeNodeId item) const
{
    return tree_.PayloadAs<RecoveredFolder>(item);
}

// fetch_add returns the value before the increment, so the first call of a run gives 1.
int ScanResults::NextUnnamedDirNumber()
{
    return g_unnamedDirCounter.fetch_add(1);
}

// Counts rather than flags: two children with one text under one parent take the count to 2, and
// the key is erased only when it falls back to 0. A decrement of an absent key is ignored.
void ScanResults::IndexChildText(TreeNodeId parent, const std::string& text, int delta)
{
    if (!BeginsWithDir(text) || tree_.ChildCount(parent) <= kFewChildren)
        return;   // answered from the tree's own children
    std::uint64_t key = ChildTextKey(parent, text);
    if (delta > 0) {
        if (std::uint32_t* n = dirChildTexts_.Find(key))
            ++*n;
        else
            dirChildTexts_.Emplace(key, 1);
    } else if (std::uint32_t* n = dirChildTexts_.Find(key)) {
        if (--*n == 0)
            dirChildTexts_.Erase(key);
    }
}

// `count` already includes the new child. At 16 nothing is indexed; at 17 the parent has just
// crossed kFewChildren, so all 17 children go in; from 18 on only the new text is added.
void ScanResults::IndexNewChildText(TreeNodeId parent, const std::string& text)
{
    const std::size_t count = tree_.ChildCount(parent);
    if (count <= kFewChildren)
        return;
    if (count > kFewChildren + 1) {
        IndexChildText(parent, text, +1);
        return;
    }
    // The parent has just outgrown the walk: every child goes in, the new one included.
    for (TreeNodeId c = tree_.FirstChild(parent); c != kNoTreeNode; c = tree_.NextSibling(c))
        IndexChildText(parent, tree_.Text(c), +1);
}

// Small parents are searched directly in the tree; large ones are first checked in the hash, and
// only a hit pays for the tree search that yields the item.
bool ScanResults::FindDirNameChild(TreeNodeId parentItem, std::string_view name, TreeNodeId* child) const
{
    auto lk = Lock();
    if (parentItem == kNoTreeNode || !BeginsWithDir(name))
        return false;
    if (tree_.ChildCount(parentItem) <= kFewChildren) {
        TreeNodeId found = tree_.FindChild(parentItem, name);
        if (found == kNoTreeNode)
            return false;
        if (child)
            *child = found;
        return true;
    }
    // No key means no child with this "DIR" text, so the tree walk is skipped.
    if (!dirChildTexts_.Find(ChildTextKey(parentItem, name)))
        return false;
    if (child)
        *child = tree_.FindChild(parentItem, name);
    return true;
}

void ScanResults::ReserveFolders(std::size_t n)
{
    auto lk = Lock();
    indexedFolders_.Reserve(n);
}

// The old text's count comes off before the name changes and the new one goes on after, so the
// hash keeps matching the children's texts.
void ScanResults::RenameFolder(RecoveredFolder& folder, const std::string& name)
{
    auto lk = Lock();
    TreeNodeId parent = tree_.Parent(folder.treeItem);
    IndexChildText(parent, folder.name, -1);
    folder.name = name;
    tree_.SetText(folder.treeItem, name);
    IndexChildText(parent, name, +1);
}

void ScanResults::MarkFolderDeleted(RecoveredFolder& folder)
{
    auto lk = Lock();
    folder.deleted = 1;
    tree_.SetDeletedMark(folder.treeItem);
}

// An existing top-level item counts as the root only when its text is kRootItemText; otherwise a
// new one is inserted.
TreeNodeId ScanResults::EnsureRootItem()
{
    auto lk = Lock();
    TreeNodeId root = tree_.RootItem();
    if (root != kNoTreeNode && tree_.Text(root) == kRootItemText)
        return root;
    return tree_.InsertChild(kNoTreeNode, TreeNodeInit{kRootItemText, nullptr, 0, CheckState::Unchecked});
}

void ScanResults::ResetRootItemText()
{
    auto lk = Lock();
    TreeNodeId root = tree_.RootItem();
    if (root == kNoTreeNode)
        return;
    tree_.SetText(root, kRootItemText);
    tree_.SetImage(root, 0);
}

// keyedFrom_ moves to the current record count, so a later keyed build skips the records made
// before the folder index was emptied, and resetting keyedClustersBuilt_ forces that rebuild.
void ScanResults::ClearFoundStores()
{
    auto lk = Lock();
    indexedFolders_.Clear();
    keyedFolderClusters_.clear();
    keyedFrom_ = folders_.size();
    keyedClustersBuilt_ = false;
    foundEntries_.clear();
    pendingDirectories_.Clear();
    unreadableFolderSectors_.clear();
    unplacedUnreadableSectors_ = 0;
}

// The tree is cleared before the records because its items point into them. The records are
// cleared before ClearFoundStores, so keyedFrom_ comes back as 0.
void ScanResults::ForgetResults()
{
    auto lk = Lock();
    tree_.Clear();
    folders_.clear();
    foldersByParentSelf_.clear();
    nextSameParentSelf_.clear();
    parentSelfIndexBuilt_ = false;
    dirChildTexts_.Clear();
    ClearFoundStores();
    rootDirectoryNames_.Clear();
    miscFolderItem_ = kNoTreeNode;
    severalFolders_ = false;
    logLoaded_ = false;
    FoundFolderCount = 0;
    FoundFileCount = 0;
    CurrentScanSector = 0;
    scanTime_ = CurrentScanClock();
}

// The default name is built outside the lock; only the table's Add runs under it.
std::size_t ScanResults::AddPendingDirectory(std::string name, std::uint64_t sector, std::uint64_t selfId,
                                             std::uint64_t parentId, std::uint64_t date, std::uint64_t time)
{
    if (name.empty())
        name = "DIR_" + std::to_string(selfId);
    PendingDirectory row;
    row.sector = sector;
    row.self = selfId;
    row.parent = parentId;
    row.date = date;
    row.time = time;
    auto lk = Lock();
    return pendingDirectories_.Add(row, name);
}

std::size_t ScanResults::AddPendingRow(const PendingDirectory& row, std::string name)
{
    if (name.empty())
        name = "DIR_" + std::to_string(row.self);
    auto lk = Lock();
    return pendingDirectories_.Add(row, name);
}

void ScanResults::SortPendingDirectories()
{
    auto lk = Lock();
    pendingDirectories_.SortByParent();
}

// The sink is shown the full count before the purge, so the bar reads complete for the rows that
// were there.
void ScanResults::PurgePlacedPendingDirectories(ScanSink* sink)
{
    auto lk = Lock();
    if (sink) {
        sink->ProgressRange(0, pendingDirectories_.Count());
        sink->Progress(pendingDirectories_.Count());
    }
    pendingDirectories_.PurgePlaced();
}

void ScanResults::SortFoundEntries()
{
    auto lk = Lock();
    foundEntries_.SortByParent();
}

std::pair<std::size_t, std::size_t> ScanResults::FoundEntryRange(std::uint64_t parentId)
{
    auto lk = Lock();
    return foundEntries_.Range(parentId);
}

void ScanResults::PrefetchFoundEntries(FoundEntryStore::FetchAhead& ahead, FoundEntryStore::Fetch step) const
{
    auto lk = Lock();
    foundEntries_.PrefetchRun(ahead, step);
}

std::size_t ScanResults::FoundEntryCount(std::uint64_t parentId)
{
    auto lk = Lock();
    return foundEntries_.CountOf(parentId);
}

// Zero is dropped so that no folder gets an entry holding 0.
void ScanResults::AddUnreadableFolderSectors(std::uint64_t folderId, std::uint64_t sectors)
{
    if (sectors == 0)
        return;
    auto lk = Lock();
    unreadableFolderSectors_[folderId] += sectors;
}

void ScanResults::AddUnplacedUnreadableSectors(std::uint64_t sectors)
{
    auto lk = Lock();
    unplacedUnreadableSectors_ += sectors;
}

std::uint64_t ScanResults::UnreadableFolderSectorsOf(std::uint64_t folderId) const
{
    auto lk = Lock();
    const auto it = unreadableFolderSectors_.find(folderId);
    return it == unreadableFolderSectors_.end() ? 0 : it->second;
}

std::uint64_t ScanResults::UnplacedUnreadableSectors() const
{
    auto lk = Lock();
    return unplacedUnreadableSectors_;
}

bool ScanResults::IsIndexedFolderCluster(std::uint32_t cluster) const
{
    auto lk = Lock();
    return indexedFolders_.Contains(cluster);
}

// Keyed only when all three hold: Deep mode, more than one file system, and folder ids that are
// clusters.
bool ScanResults::FoldersKeyedByFileSystem() const
{
    auto lk = Lock();
    return recoveryMode_ == torvane::RecoveryMode::Deep && fileSystemCount_ > 1 && filing_.clusterIds;
}

// While keyed, the set is built here at first use, so the call may do a pass over the records.
bool ScanResults::IsIndexedFolderCluster(std::uint32_t cluster, std::uint64_t fsKey) const
{
    auto lk = Lock();
    if (!FoldersKeyedByFileSystem())
        return indexedFolders_.Contains(cluster);
    BuildKeyedFolderClusters();
    return keyedFolderClusters_.count({fsKey, cluster}) != 0;
}

// Const because the set and its flag are mutable caches. Only records from keyedFrom_ on that are
// FAT folders enter.
void ScanResults::BuildKeyedFolderClusters() const
{
    if (keyedClustersBuilt_)
        return;
    keyedFolderClusters_.clear();
    for (std::size_t seq = keyedFrom_; seq < folders_.size(); ++seq) {
        const RecoveredFolder& rec = folders_[seq];
        if (rec.fatCluster)
            keyedFolderClusters_.insert({rec.fsKey, rec.selfId});
    }
    keyedClustersBuilt_ = true;
}

// A null `toIndex` makes InsertFolder read and fill the folder index itself.
TreeNodeId ScanResults::InsertRecoveredFolder(TreeNodeId parentItem, std::string name, std::uint64_t selfId,
                                              std::uint64_t date, std::uint64_t time, std::uint64_t parentId,
                                              std::uint32_t deleted, std::uint64_t fsKey,
                                              std::uint64_t knownFileCount)
{
    return InsertFolder(parentItem, std::move(name), selfId, date, time, parentId, deleted, fsKey, knownFileCount,
                        nullptr);
}

// The non-null list makes InsertFolder skip the index lookup and defer the index add to the
// caller.
TreeNodeId ScanResults::InsertNewRecoveredFolder(TreeNodeId parentItem, std::string name, std::uint64_t selfId,
                                                 std::uint64_t date, std::uint64_t time, std::uint64_t parentId,
                                                 std::uint32_t deleted, std::uint64_t fsKey,
                                                 std::uint64_t knownFileCount,
                                                 std::vector<std::pair<std::uint64_t, TreeNodeId>>& toIndex)
{
    return InsertFolder(parentItem, std::move(name), selfId, date, time, parentId, deleted, fsKey, knownFileCount,
                        &toIndex);
}

// The results lock is taken before the tree's, in the order both locks must always follow.
TreeNodeId ScanResults::InsertFolder(TreeNodeId parentItem, std::string name, std::uint64_t selfId,
                                     std::uint64_t date, std::uint64_t time, std::uint64_t parentId,
                                     std::uint32_t deleted, std::uint64_t fsKey, std::uint64_t knownFileCount,
                                     std::vector<std::pair<std::uint64_t, TreeNodeId>>* toIndex)
{
    auto lk = Lock();
    auto treeLock = tree_.Lock();
    const bool fat = filing_.clusterIds;

    // 1. Name.
    name = TrimWhite(name);
    if (name.empty())
        name = "DIR_" + std::to_string(selfId);

    // 2. Root normalisation: 0 is the FAT root, 5 the NTFS root. On FAT a
    // real folder may sit at cluster 5, so only the miscellaneous folder's
    // parent 5 is taken for the root there. (exFAT root children keep the
    // root's cluster as their parent.)
    if (fat) {
        if (parentId == kNtfsRootId && selfId == kMiscFolderId)
            parentId = 0;
    } else if (parentId == 0) {
        parentId = kNtfsRootId;
    }

    // 3. The miscellaneous folder.
    const bool isMiscName = name == kMiscFolderName;
    // Unless a log is loaded, at most one miscellaneous item exists: a miscellaneous name with
    // another id is refused, and the right id returns the item already made while it is still
    // valid.
    if (!logLoaded_ && isMiscName) {
        if (selfId != kMiscFolderId)
            return kNoTreeNode;
        if (miscFolderItem_ != kNoTreeNode && tree_.IsValid(miscFolderItem_))
            return miscFolderItem_;
    }

    // 4. Parent.
    if (parentItem == kNoTreeNode || !tree_.IsValid(parentItem) || tree_.NodeCount() == 0) {
        TreeNodeId root = tree_.RootItem();
        if (root == kNoTreeNode || tree_.Text(root) != kRootItemText) {
            root = tree_.InsertChild(kNoTreeNode, TreeNodeInit{kRootItemText, nullptr, 0, CheckState::Unchecked});
            tree_.RequestExpand(root);
        }
        parentItem = root;
    }

    // 5. Folder index.
    bool indexAfterInsert = false;
    // While a log loads, the index is not read, so no insert is merged into an earlier one; only
    // cluster-id filing still indexes the new item.
    if (logLoading_) {
        indexAfterInsert = fat;
    } else if (toIndex) {
        indexAfterInsert = true;   // new by the caller's word
    } else {
        // A known id returns the existing item, except in a keyed Deep result where the existing
        // folder belongs to another volume.
        TreeNodeId existing = indexedFolders_.Find(selfId);
        if (existing == kNoTreeNode) {
            indexAfterInsert = true;
        } else {
            bool otherFileSystem = false;
            if (recoveryMode_ == torvane::RecoveryMode::Deep && fileSystemCount_ > 1 && fat) {
                const RecoveredFolder* rec = FolderOfItem(existing);
                otherFileSystem = rec && rec->fsKey != fsKey;
            }
            if (!otherFileSystem)
                return existing;
            // A folder of another file system found in Deep Search: it gets
            // its own item; the index keeps the first folder's row.
        }
    }

    // 6. Name clash with a "DIR..." sibling.
    if (!logLoaded_ && FindDirNameChild(parentItem, name))
        name += "_" + std::to_string(selfId);

    // 7-8. Tree item, unchecked, folder image.
    TreeNodeInit init{name, nullptr, 1, CheckState::Unchecked};
    init.deleted = deleted != 0;   // drawn as the list draws deleted rows
    // The name may by now carry "_<selfId>": a new folder 40 named "DIR_12" under a parent that
    // already has a "DIR_12" child becomes "DIR_12_40".
    TreeNodeId item = tree_.InsertChild(parentItem, init);
    if (item == kNoTreeNode)
        return kNoTreeNode;
    // Called after the insert because IndexNewChildText counts the new child among the parent's
    // children.
    IndexNewChildText(parentItem, name);
    TreeNodeId root = tree_.RootItem();
    if (item == root && name.rfind(kRootItemText, 0) == 0)
        tree_.SetImage(item, 0);
    // Each insert resets the root's check to Unchecked.
    if (root != kNoTreeNode)
        tree_.SetCheck(root, CheckState::Unchecked);
    if (events_)
        events_->OnLiveFolder(name);
    if (isMiscName && selfId == kMiscFolderId)
        miscFolderItem_ = item;

    // 9. Index completion.
    if (indexAfterInsert) {
        // On the batch path the pair waits in the caller's list; the index does not hold it until
        // the caller adds the list.
        if (toIndex)
            toIndex->emplace_back(selfId, item);
        else
            indexedFolders_.Add(selfId, item);
    }
    // Once the keyed set is built it is kept current here; before that, the next build will find
    // this record itself.
    if (fat && keyedClustersBuilt_)
        keyedFolderClusters_.insert({fsKey, static_cast<std::uint32_t>(selfId)});

    // 10. Record.
    RecoveredFolder& rec = folders_.emplace_back();
    rec.name = name;
    rec.treeItem = item;
    rec.selfId = static_cast<std::uint32_t>(selfId);
    rec.parentId = static_cast<std::uint32_t>(parentId);
    rec.fatCluster = fat;
    rec.date = date;
    rec.time = time;
    rec.deleted = deleted;
    rec.fsKey = fsKey;
    rec.sequence = folders_.size() - 1;
    if (folders_.size() >= 2)
        folders_[folders_.size() - 2].next = &rec;
    if (parentSelfIndexBuilt_)
        IndexParentSelf(rec);
    // The payload points at the record whose address StableRows keeps fixed.
    tree_.SetPayload(item, &rec);

    // 11. The first folder of an empty tree opens its parent.
    if (tree_.NodeCount() == 2)
        tree_.RequestExpand(parentItem);

    // The live list may show the new FAT folder's files.
    if (fat && knownFileCount == 0 && !logLoading_ && events_)
        events_->OnNewFatFolder(rec.selfId);
    return item;
}

// Each (parent, self) pair holds its first and last sequence, and records of one pair are chained
// in creation order: records 3 and 9 give (3, 9) with next[3] = 9 and next[9] = kNoSequence.
void ScanResults::IndexParentSelf(const RecoveredFolder& rec)
{
    nextSameParentSelf_.resize(folders_.size(), kNoSequence);
    auto [pair, fresh] = foldersByParentSelf_.try_emplace(ParentSelfKey(rec.parentId, rec.selfId), rec.sequence,
                                                          rec.sequence);
    if (!fresh) {
        nextSameParentSelf_[pair->second.second] = rec.sequence;
        pair->second.second = rec.sequence;
    }
}

// The naming pass's index is built at its first use, after the scan, and
// kept up to date from then on.
void ScanResults::BuildParentSelfIndex()
{
    // Built at first use, from every record; from then on InsertFolder keeps it current.
    if (parentSelfIndexBuilt_)
        return;
    foldersByParentSelf_.clear();
    nextSameParentSelf_.assign(folders_.size(), kNoSequence);
    for (const RecoveredFolder& rec : folders_)
        IndexParentSelf(rec);
    parentSelfIndexBuilt_ = true;
}

// Follows the pair's chain past sequences below `fromSequence`: with the chain 3 → 9 and
// fromSequence 5, record 9 is returned.
RecoveredFolder* ScanResults::FindFolderByParentSelf(std::uint32_t parentId, std::uint32_t selfId,
                                                    std::uint64_t fromSequence)
{
    auto lk = Lock();
    BuildParentSelfIndex();
    auto it = foldersByParentSelf_.find(ParentSelfKey(parentId, selfId));
    if (it == foldersByParentSelf_.end())
        return nullptr;
    std::uint64_t seq = it->second.first;
    while (seq != kNoSequence && seq < fromSequence)
        seq = nextSameParentSelf_[seq];
    return seq == kNoSequence ? nullptr : &folders_[seq];
}

RecoveredFolder* ScanResults::FindFolderByParentSelf(std::uint32_t parentId, std::uint32_t selfId,
                                                    std::uint64_t fromSequence, std::uint64_t fsKey)
{
    auto lk = Lock();
    if (!FoldersKeyedByFileSystem())
        return FindFolderByParentSelf(parentId, selfId, fromSequence);
    BuildParentSelfIndex();
    auto it = foldersByParentSelf_.find(ParentSelfKey(parentId, selfId));
    if (it == foldersByParentSelf_.end())
        return nullptr;
    std::uint64_t seq = it->second.first;
    // As above, but it also skips records of other volumes, so a pair shared by two file systems
    // yields only the one asked for.
    while (seq != kNoSequence && (seq < fromSequence || folders_[seq].fsKey != fsKey))
        seq = nextSameParentSelf_[seq];
    return seq == kNoSequence ? nullptr : &folders_[seq];
}

// The first child's name sets the expected value and any different child gives an empty result;
// with no children it is empty too.
std::string GetCommonChildFileSystem(const TreeModel& tree, TreeNodeId item)
{
    std::string common;
    bool first = true;
    for (TreeNodeId child : tree.Children(item)) {
        std::string fs = NormalizeFsName(GetTextInParentheses(tree.Text(child)));
        if (first) {
            common = fs;
            first = false;
        } else if (fs != common) {
            return {};
        }
    }
    return common;
}

}  // namespace torvane
