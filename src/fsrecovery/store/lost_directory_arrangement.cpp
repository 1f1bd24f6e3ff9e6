#include "fsrecovery/store/lost_directory_arrangement.h"

#include "base/large_buffers.h"
#include "fsrecovery/store/name_rules.h"
#include "fsrecovery/store/stable_order.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace torvane {
namespace {

// Root-level rows of the FAT/exFAT arrangement. On FAT16/FAT32 only parent 0
// is the root; where the root has an id of its own (on exFAT the root's
// cluster, ExfatRootFolderId) that id and 0. A folder may sit at cluster 5 on
// either (on exFAT the first folder of every card of 32 GiB and more, whose
// root is at cluster 4): it is an ordinary folder. The miscellaneous folder's
// own row (parent 5) is root-level.
bool IsFatRootLevel(std::uint64_t rootFolderId, const FolderFiling& filing, const PendingDirectory& row)
{
    if (row.parent == 0)
        return true;
    if (filing.rootHasOwnId && row.parent == rootFolderId)
        return true;
    return row.parent == kNtfsRootId && row.self == kMiscFolderId;
}

bool IsRootLevelLeftover(std::uint64_t rootFolderId, const FolderFiling& filing, const PendingDirectory& row)
{
    if (filing.clusterSteps)
        return IsFatRootLevel(rootFolderId, filing, row);
    return row.parent == 0 || row.parent == kNtfsRootId;
}

std::uint64_t PendingCount(PendingDirectoryTable& table)
{
    std::uint64_t n = 0;
    for (const auto& r : table.Rows())
        n += r.placed ? 0 : 1;
    return n;
}

// The parents of the pending rows of a table, one bit per hashed id: a
// folder whose bit is clear has no pending child row (a set bit may be
// another id's), so a child walk over every folder passes it by without
// asking the table. Two bytes per row, so it stays in cache where the
// table's own index of a million folders does not.
class ParentFilter {
public:
    explicit ParentFilter(PendingDirectoryTable& table)
    {
        unsigned log2 = 10;
        while ((std::size_t{1} << log2) < table.Count() * 16 && log2 < 40)
            ++log2;
        bits_.assign((std::size_t{1} << log2) / 64, 0);
        shift_ = 64 - log2;
        for (const PendingDirectory& row : table.Rows())
            if (!row.placed) {
                const std::uint64_t h = Hash(row.parent);
                bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
            }
    }
    bool MayHaveChildren(std::uint64_t id) const
    {
        const std::uint64_t h = Hash(id);
        return (bits_[h >> 6] >> (h & 63)) & 1;
    }

private:
    std::uint64_t Hash(std::uint64_t id) const { return (id * 0x9E3779B97F4A7C15ull) >> shift_; }
    std::vector<std::uint64_t> bits_;
    unsigned shift_ = 0;
};

// The placement pass (step 3) over a parent-sorted table without asking
// the folder index once per row. The result is that of the row-by-row pass
// (the same folders under the same parents, with the same texts, made in the
// same order): a row goes in when its parent is the root or was indexed
// before the row; a row whose id was indexed before it makes no folder.
//
// Where the folders of the pass are is kept per distinct id of the pending
// rows in a dense table (the ids ranked once by a radix sort), a tenth of the
// folder index's size, read in the order of the rows' parents; the folders
// made go into the index in one batch at the end, slot by slot. With a
// million folders the index is far larger than the cache, and probing it
// twice per folder was most of the arrangement's time.
//
// `ntfs` chooses the NTFS rules (root-level rows are those of parent 5, the
// miscellaneous folder's own row is taken for one, dates and times are
// passed whole, Deep passes the file-system key) over the FAT/exFAT ones.
// Returns false, with nothing done, where the shortcut does not apply.
constexpr std::uint32_t kNoRank = ~std::uint32_t{0};

// One placement pass (PlaceRowsWithKnownParents): its tables, and its steps.
class KnownParentPass {
public:
    KnownParentPass(ScanResults& results, PendingDirectoryTable& table, const FolderFiling& filing,
                    std::uint64_t rootFolderId, bool ntfs, ScanSink* sink)
        : results_(results),
          table_(table),
          filing_(filing),
          rootFolderId_(rootFolderId),
          ntfs_(ntfs),
          sink_(sink),
          tree_(results.Tree()),
          n_(table.Count()),
          rootItem_(tree_.RootItem()),
          deep_(results.RecoveryMode() == RecoveryMode::Deep)
    {
    }

    bool Applies() const;
    bool CollectIds();
    void RankIds();
    void FindIndexedItems();
    void PlaceRows();

    // Whatever happens (an insert may throw), the folders made are indexed:
    // the ranks given an item by the pass, gathered to the front of `keys_`
    // and `itemOfRank_`, with the row tables, done with by then, as the
    // batch's working tables (no fresh pages for it); then the entry of an
    // insert that threw after making its item.
    void IndexMadeFolders();

private:
    void Insert(std::size_t i, PendingDirectory& row, TreeNodeId parentItem, std::uint64_t fileCount);

    ScanResults& results_;
    PendingDirectoryTable& table_;
    const FolderFiling filing_;
    const std::uint64_t rootFolderId_;
    const bool ntfs_;
    ScanSink* const sink_;
    TreeModel& tree_;
    const std::size_t n_;
    const TreeNodeId rootItem_;
    const bool deep_;
    // The pending rows' ids with their row numbers (id << 32 | row), sorted
    // by id; then the distinct ids, keys_[rank] the id of that rank.
    std::vector<std::uint64_t> keys_;
    // The rows' parents are kept from the first pass (where they fit in 32
    // bits) in the table that later holds their ranks: a table of a million
    // rows is far larger than the cache and is read through once less.
    std::vector<std::uint32_t> parentRankOfRow_;
    std::vector<std::uint32_t> rankOfRow_;
    bool wideParents_ = false;
    std::size_t textBytes_ = 0;
    std::uint32_t idBits_ = 0;  // the bits the ids use
    std::size_t ranks_ = 0;
    // The item each id has in the tree so far (kNoTreeNode: not indexed).
    std::vector<TreeNodeId> itemOfRank_;
    bool indexEmpty_ = true;
    std::vector<bool> indexedBefore_;
    // The folders the pass makes are indexed at its end from the rank
    // tables (keys_[rank] -> itemOfRank_[rank]); an insert's own entry goes
    // through `made_` and is dropped at once.
    std::vector<std::pair<std::uint64_t, TreeNodeId>> made_;
};

bool KnownParentPass::Applies() const
{
    const TreeNodeId misc = results_.MiscFolderItem();
    if ((!ntfs_ && !filing_.clusterSteps) || n_ == 0 || n_ > 0xFFFFFFFFu || rootItem_ == kNoTreeNode ||
        results_.LogLoading() || results_.LogLoadedFlag() || results_.FoldersKeyedByFileSystem())
        return false;
    // The miscellaneous folder in the tree but not indexed: a row of its id
    // would get its item back without being indexed; the row pass handles it.
    return !(misc != kNoTreeNode && tree_.IsValid(misc) && !results_.IndexedFolders().Contains(kMiscFolderId));
}

// The pending rows' ids, sorted; false where the table is not sorted by
// parent or an id does not fit in 32 bits.
bool KnownParentPass::CollectIds()
{
    // The tables below are filled at once: their pages are mapped in one
    // call each (ReserveLarge), not a fault per page.
    ReserveLarge(keys_, n_, /*populate=*/true);
    ReserveLarge(parentRankOfRow_, n_, /*populate=*/true);
    parentRankOfRow_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
        const PendingDirectory& row = table_.Row(i);
        if (i > 0 && table_.Row(i - 1).parent > row.parent)
            return false;
        if (row.self > 0xFFFFFFFFu)
            return false;
        parentRankOfRow_[i] = static_cast<std::uint32_t>(row.parent);
        wideParents_ = wideParents_ || row.parent > 0xFFFFFFFFu;
        if (!row.placed) {
            keys_.push_back(row.self << 32 | i);
            idBits_ |= static_cast<std::uint32_t>(row.self);
            textBytes_ += row.nameSize;
        }
    }
    {
        std::vector<std::uint64_t> tmp;
        stable_order::SortByHighHalf(keys_, tmp, idBits_);  // by id, the rows of an id in their order
    }
    tree_.Reserve(keys_.size(), textBytes_);
    return true;
}

// Rank of every row's id among the distinct ids (keys_[rank] becomes the
// id), and of every row's parent among the same ids.
void KnownParentPass::RankIds()
{
    ReserveLarge(rankOfRow_, n_, /*populate=*/true);
    rankOfRow_.assign(n_, kNoRank);
    std::size_t ranks = 0;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        const std::uint64_t key = keys_[k];  // read before the slot may take a rank's id
        const std::uint64_t id = key >> 32;
        if (ranks == 0 || keys_[ranks - 1] != id)
            keys_[ranks++] = id;
        rankOfRow_[key & 0xFFFFFFFFu] = static_cast<std::uint32_t>(ranks - 1);
    }
    keys_.resize(ranks);
    ranks_ = ranks;
    // The parents ascend.
    for (std::size_t i = 0, r = 0; i < n_; ++i) {
        const std::uint64_t p = wideParents_ ? table_.Row(i).parent : parentRankOfRow_[i];
        while (r < ranks && keys_[r] < p)
            ++r;
        parentRankOfRow_[i] = r < ranks && keys_[r] == p ? static_cast<std::uint32_t>(r) : kNoRank;
    }
}

void KnownParentPass::FindIndexedItems()
{
    ReserveLarge(itemOfRank_, ranks_, /*populate=*/true);
    itemOfRank_.assign(ranks_, kNoTreeNode);
    indexEmpty_ = results_.IndexedFolders().Count() == 0;
    if (!indexEmpty_) {
        indexedBefore_.assign(ranks_, false);
        for (std::size_t r = 0; r < ranks_; ++r) {
            itemOfRank_[r] = results_.IndexedFolders().Find(keys_[r]);
            indexedBefore_[r] = itemOfRank_[r] != kNoTreeNode;
        }
    }
    made_.reserve(1);
}

void KnownParentPass::Insert(std::size_t i, PendingDirectory& row, TreeNodeId parentItem, std::uint64_t fileCount)
{
    const std::uint32_t rank = rankOfRow_[i];
    if (itemOfRank_[rank] != kNoTreeNode)
        return;  // indexed before: InsertRecoveredFolder would give the existing item back
    const std::string_view name = table_.Name(row);
    if (row.self != kMiscFolderId && name.find(kMiscFolderName) != std::string_view::npos &&
        TrimWhite(name) == kMiscFolderName)
        return;  // refused: only the miscellaneous folder may bear its name
    const std::uint64_t date = ntfs_ ? row.date : row.date & 0xFFFF;
    const std::uint64_t time = ntfs_ ? static_cast<std::uint32_t>(row.time) : row.time & 0xFFFF;
    const std::uint64_t fsKey = ntfs_ && deep_ ? row.cluster0Start : 0;
    itemOfRank_[rank] = results_.InsertNewRecoveredFolder(parentItem, std::string(name), row.self, date, time,
                                                          row.parent, row.deleted ? 1 : 0, fsKey, fileCount, made_);
    made_.clear();
}

// The rows in parent order: a row goes in when its parent is the root or
// has an item.
void KnownParentPass::PlaceRows()
{
    // The tables are read through plain pointers: none of them grows
    // during the pass, and the inserts cannot move them.
    const std::size_t n = n_;
    const std::uint32_t* const rankOfRow = rankOfRow_.data();
    const std::uint32_t* const parentRankOfRow = parentRankOfRow_.data();
    const TreeNodeId* const itemOfRank = itemOfRank_.data();
    const bool ntfs = ntfs_;
    bool haveParent = false;
    std::uint64_t parent = 0;
    TreeNodeId parentItem = kNoTreeNode;
    constexpr std::size_t kAhead = 32;   // rows: the rank table is read at random, far ahead of need
    // The tree's lock is held over runs of rows (every insert takes it) and
    // let go between them, so a view waiting for it waits a moment only.
    ViewLock treeLock;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 4096 == 0) {
            LetWaiterIn(treeLock);
            treeLock = tree_.Lock();
        }
        if (sink_)
            sink_->Progress(i);
        if (i + kAhead < n && rankOfRow[i + kAhead] != kNoRank)
            __builtin_prefetch(&itemOfRank[rankOfRow[i + kAhead]]);
        // The names are kept in the order the rows came, not by parent.
        if (i + kAhead < n)
            table_.PrefetchName(i + kAhead);
        // The tree node of a parent is read once per run of its rows, at random.
        if (i + 2 * kAhead < n && parentRankOfRow[i + 2 * kAhead] != kNoRank)
            __builtin_prefetch(&itemOfRank[parentRankOfRow[i + 2 * kAhead]]);
        if (i + kAhead < n && parentRankOfRow[i + kAhead] != kNoRank &&
            parentRankOfRow[i + kAhead] != parentRankOfRow[i + kAhead - 1]) {
            const TreeNodeId next = itemOfRank[parentRankOfRow[i + kAhead]];
            if (next != kNoTreeNode)
                tree_.Prefetch(next);
        }
        PendingDirectory& row = table_.Row(i);
        if (row.placed)
            continue;
        bool rootLevel;
        if (ntfs) {
            if (row.parent == kMiscFolderId && row.self == kMiscFolderId)
                row.parent = kNtfsRootId;
            rootLevel = row.parent == kNtfsRootId && row.self != kNtfsRootId;
        } else {
            rootLevel = IsFatRootLevel(rootFolderId_, filing_, row);
            if (rootLevel && i >= 2)
                results_.SetSeveralFoldersFlag(true);
        }
        if (rootLevel) {
            Insert(i, row, rootItem_, ntfs ? 0 : row.fileCount);
            table_.MarkPlaced(i);
            continue;
        }
        if (!haveParent || row.parent != parent) {
            // A run of rows of one parent: whether and where the parent is
            // cannot change within the run (only a row of the parent's own
            // id before the run could have placed it).
            haveParent = true;
            parent = row.parent;
            if (parentRankOfRow[i] != kNoRank)
                parentItem = itemOfRank[parentRankOfRow[i]];
            else
                parentItem = indexEmpty_ ? kNoTreeNode : results_.IndexedFolders().Find(parent);
        }
        if (parentItem != kNoTreeNode) {
            Insert(i, row, parentItem, 0);
            table_.MarkPlaced(i);
        }
    }
}

void KnownParentPass::IndexMadeFolders()
{
    try {
        std::size_t count = 0;
        for (std::size_t r = 0; r < itemOfRank_.size(); ++r) {
            if (itemOfRank_[r] == kNoTreeNode || (!indexedBefore_.empty() && indexedBefore_[r]))
                continue;
            keys_[count] = keys_[r];
            itemOfRank_[count] = itemOfRank_[r];
            ++count;
        }
        results_.IndexedFolders().AddMany(keys_.data(), itemOfRank_.data(), count, rankOfRow_, parentRankOfRow_);
        results_.IndexedFolders().AddMany(made_);
    } catch (const std::exception&) {
        // Out of memory: the steps end here anyway.
    }
}

bool PlaceRowsWithKnownParents(ScanResults& results, PendingDirectoryTable& table, const FolderFiling& filing,
                               std::uint64_t rootFolderId, bool ntfs, ScanSink* sink)
{
    KnownParentPass pass(results, table, filing, rootFolderId, ntfs, sink);
    if (!pass.Applies() || !pass.CollectIds())
        return false;
    pass.RankIds();
    pass.FindIndexedItems();
    // The folders made are indexed however the rows' placing ends.
    struct IndexAtEnd {
        KnownParentPass& pass;
        ~IndexAtEnd() { pass.IndexMadeFolders(); }
    } indexAtEnd{pass};
    pass.PlaceRows();
    return true;
}

}  // namespace

int MoveChildRowsIntoTree(ScanResults& results, std::uint64_t key, TreeNodeId parentItem)
{
    try {
        auto lk = results.Lock();
        PendingDirectoryTable& table = results.PendingDirectories();
        if (!table.Sorted())
            table.SortByParent();
        auto [lo, hi] = table.ParentRange(static_cast<std::uint32_t>(key));
        const bool deep = results.RecoveryMode() == RecoveryMode::Deep;
        for (std::size_t i = lo; i < hi; ++i) {
            PendingDirectory& row = table.Row(i);
            if (row.placed || row.parent != static_cast<std::uint32_t>(key))
                continue;
            std::string name(table.Name(row));
            if (name.empty())
                name = "DIR_" + std::to_string(ScanResults::NextUnnamedDirNumber());
            results.SetSeveralFoldersFlag(true);
            std::uint32_t self = static_cast<std::uint32_t>(row.self);
            std::uint32_t parent = static_cast<std::uint32_t>(row.parent);
            results.InsertRecoveredFolder(parentItem, name, self, row.date, row.time, parent, row.deleted ? 1 : 0,
                                          deep ? row.cluster0Start : 0, deep ? 0 : row.fileCount);
            table.MarkPlaced(i);
        }
    } catch (const std::bad_alloc&) {
        throw;  // out of memory: the scan tells the user and ends
    } catch (const std::exception&) {
        // A failed insert leaves the rest pending; the steps go on.
    }
    return 1;
}

void BuildMiscellaneousFolder(ScanResults& results, std::uint64_t rootFolderId, bool interim, ScanSink* sink,
                              const StopTest& stop, std::uint64_t deepFsKey)
{
    auto lk = results.Lock();
    results.PurgePlacedPendingDirectories(sink);
    PendingDirectoryTable& table = results.PendingDirectories();
    if (table.Empty() || results.FolderCount() == 0)
        return;
    const FolderFiling filing = results.Filing();
    const bool deep = results.RecoveryMode() == RecoveryMode::Deep;
    TreeNodeId misc = results.MiscFolderItem();
    if (misc == kNoTreeNode || !results.Tree().IsValid(misc)) {
        misc = results.InsertRecoveredFolder(results.Tree().RootItem(), kMiscFolderName, kMiscFolderId, 0,
                                             CurrentFatTimeWord(), kNtfsRootId, 0, 0, 0);
        results.SetMiscFolderItem(misc);
    }
    // Rows whose parent is in the tree go under it; rows whose parent is no
    // pending folder either (the tops of lost subtrees) go under the
    // miscellaneous folder. Their own pending sub-folders then follow them
    // by the same child walk as step 4, so a lost subtree stays whole
    // whatever the order of its ids. Folders that only name each other
    // (a cycle) are taken one at a time, first row first.
    std::unordered_set<std::uint64_t> pendingSelves;
    for (const PendingDirectory& row : table.Rows())
        if (!row.placed && !IsRootLevelLeftover(rootFolderId, filing, row))
            pendingSelves.insert(row.self);
    if (sink)
        sink->ProgressRange(0, table.Count());
    auto place = [&](std::size_t r) {
        PendingDirectory& row = table.Row(r);
        std::uint64_t time = static_cast<std::uint32_t>(row.time);
        std::uint64_t fsKey = deep ? row.cluster0Start : 0;
        TreeNodeId parentItem = results.IndexedFolders().Find(row.parent);
        if (parentItem != kNoTreeNode)
            results.InsertRecoveredFolder(parentItem, std::string(table.Name(row)), row.self, row.date, time,
                                          row.parent, row.deleted ? 1 : 0, fsKey, 0);
        else
            results.InsertRecoveredFolder(misc, std::string(table.Name(row)), row.self, row.date, time, kMiscFolderId,
                                          row.deleted ? 1 : 0, fsKey, 0);
        table.MarkPlaced(r);
    };
    const ParentFilter parents(table);
    auto takeChildren = [&](std::size_t fromSequence) {
        for (std::size_t seq = fromSequence; seq < results.FolderCount(); ++seq) {
            RecoveredFolder* rec = results.FolderAt(seq);
            if (rec->selfId != kMiscFolderId && parents.MayHaveChildren(rec->selfId))
                MoveChildRowsIntoTree(results, rec->selfId, rec->treeItem);
        }
    };
    const std::size_t firstNew = results.FolderCount();
    bool stopped = false;
    for (std::size_t r = 0; r < table.Count(); ++r) {
        if (sink)
            sink->Progress(r + 1);
        if (interim && stop && stop()) {
            stopped = true;
            break;
        }
        const PendingDirectory& row = table.Row(r);
        if (row.placed || IsRootLevelLeftover(rootFolderId, filing, row))
            continue;
        if (results.IndexedFolders().Contains(row.parent) || !pendingSelves.count(row.parent))
            place(r);
    }
    if (!stopped) {
        takeChildren(firstNew);
        for (std::size_t r = 0; r < table.Count(); ++r) {
            const PendingDirectory& row = table.Row(r);
            if (row.placed || IsRootLevelLeftover(rootFolderId, filing, row))
                continue;
            std::size_t before = results.FolderCount();
            place(r);
            takeChildren(before);
        }
    }
    table.PurgePlaced();

    // Root-directory names whose cluster held no directory (Deep; empty after the Basic steps).
    for (const RootDirectoryName& n : results.RootDirectoryNames().LiveRows())
        results.InsertRecoveredFolder(misc, n.name, n.self, n.date, n.time, kMiscFolderId, 1, deep ? deepFsKey : 0, 0);
}

int ArrangeBasicFatDirectories(ScanResults& results, std::uint64_t rootFolderId, ScanSink* sink, bool interim,
                               const StopTest& stop)
{
    try {
        auto lk = results.Lock();
        PendingDirectoryTable& table = results.PendingDirectories();
        const FolderFiling filing = results.Filing();
        TreeModel& tree = results.Tree();

        // Step 3: rows whose parent is the root or already in the tree.
        if (!interim)
            results.ReserveFolders(results.FolderCount() + table.Count());
        if (!interim && sink)
            sink->ProgressRange(0, table.Count());
        const bool batched = !interim && PlaceRowsWithKnownParents(results, table, filing, rootFolderId, false, sink);
        for (std::size_t i = 0; i < table.Count() && !batched; ++i) {
            if (interim) {
                if (stop && stop())
                    break;
            } else if (sink) {
                sink->Progress(i);
            }
            PendingDirectory& row = table.Row(i);
            if (row.placed || !filing.clusterSteps)
                continue;
            std::uint64_t date = row.date & 0xFFFF;
            std::uint64_t time = row.time & 0xFFFF;
            if (IsFatRootLevel(rootFolderId, filing, row)) {
                if (i >= 2)
                    results.SetSeveralFoldersFlag(true);
                results.InsertRecoveredFolder(tree.RootItem(), std::string(table.Name(row)), row.self, date, time,
                                              row.parent, row.deleted ? 1 : 0, 0, row.fileCount);
                table.MarkPlaced(i);
            } else {
                TreeNodeId parentItem = results.IndexedFolders().Find(row.parent);
                if (parentItem != kNoTreeNode) {
                    results.InsertRecoveredFolder(parentItem, std::string(table.Name(row)), row.self, date, time,
                                                  row.parent, row.deleted ? 1 : 0, 0, 0);
                    table.MarkPlaced(i);
                }
            }
        }
        if (interim)
            return 1;

        // Step 4: every folder takes its pending children, folders appended
        // during the walk included, so whole subtrees are placed in one walk.
        if (sink) {
            sink->Progress(table.Count());
            sink->StepText(kStep4Of5Text);
        }
        tree.RequestExpand(tree.RootItem());
        results.ResetRootItemText();
        if (!table.Sorted())
            table.SortByParent();
        const std::size_t rowsBeforeStep4 = table.Count();
        // The rows step 3 placed go now rather than at step 5: the child walk
        // below then looks its parents up among the few rows still pending,
        // an index that stays in cache, instead of among every row found.
        // The purge keeps the order (and so the sort) of the rows left.
        table.PurgePlaced();
        std::uint64_t pending = PendingCount(table);
        if (sink)
            sink->ProgressRange(1, results.FolderCount() + rowsBeforeStep4);
        const ParentFilter parents(table);
        for (std::size_t seq = 0; seq < results.FolderCount() && pending > 0; ++seq) {
            RecoveredFolder* rec = results.FolderAt(seq);
            if (filing.clusterSteps && parents.MayHaveChildren(rec->selfId)) {
                std::size_t before = results.FolderCount();
                MoveChildRowsIntoTree(results, rec->selfId, rec->treeItem);
                std::uint64_t moved = results.FolderCount() - before;
                pending = moved >= pending ? 0 : pending - moved;
            }
            if (sink)
                sink->Progress(seq + 1);
        }

        // Step 5: what is left.
        if (sink)
            sink->StepText(kStep5Of5Text);
        BuildMiscellaneousFolder(results, rootFolderId, false, sink);
        if (results.MiscFolderItem() != kNoTreeNode)
            tree.RequestExpand(results.MiscFolderItem());
    } catch (const std::bad_alloc&) {
        throw;  // out of memory: the scan tells the user and ends
    } catch (const std::exception&) {
    }
    return 1;
}

int ArrangeLostDirectories(ScanResults& results, bool withWindow, ScanSink* sink, bool interim,
                           const StopTest& stop, const std::function<void()>& addMissingParents)
{
    try {
        auto lk = results.Lock();
        PendingDirectoryTable& table = results.PendingDirectories();
        TreeModel& tree = results.Tree();
        const bool deep = results.RecoveryMode() == RecoveryMode::Deep;

        const std::size_t n = table.Count();
        if (n >= 2)
            results.SetSeveralFoldersFlag(true);
        if (!interim)
            results.ReserveFolders(results.FolderCount() + n);
        if (!interim && sink)
            sink->ProgressRange(0, n);
        const bool batched = !interim && PlaceRowsWithKnownParents(results, table, results.Filing(), 0, true, sink);
        for (std::size_t i = 0; i < n && i < table.Count() && !batched; ++i) {
            if (interim && withWindow) {
                if (stop && stop())
                    break;
            } else if (!interim && sink) {
                sink->Progress(i);
            }
            PendingDirectory& row = table.Row(i);
            if (row.placed)
                continue;
            if (row.parent == kMiscFolderId && row.self == kMiscFolderId)
                row.parent = kNtfsRootId;
            std::uint64_t fsKey = deep ? row.cluster0Start : 0;
            std::uint64_t time = static_cast<std::uint32_t>(row.time);
            if (row.parent == kNtfsRootId && row.self != kNtfsRootId) {
                results.InsertRecoveredFolder(tree.RootItem(), std::string(table.Name(row)), row.self, row.date, time,
                                              row.parent, row.deleted ? 1 : 0, fsKey, 0);
                table.MarkPlaced(i);
            } else {
                TreeNodeId parentItem = results.IndexedFolders().Find(row.parent);
                if (parentItem != kNoTreeNode) {
                    results.InsertRecoveredFolder(parentItem, std::string(table.Name(row)), row.self, row.date, time,
                                                  row.parent, row.deleted ? 1 : 0, fsKey, 0);
                    table.MarkPlaced(i);
                }
            }
        }
        if (!withWindow || interim) {
            if (results.MiscFolderItem() != kNoTreeNode)
                tree.RequestExpand(results.MiscFolderItem());
            return 1;
        }

        // Step 4.
        if (sink)
            sink->StepText(deep ? kStep4Of6Text : kStep4Of5Text);
        tree.RequestExpand(tree.RootItem());
        results.ResetRootItemText();
        if (!table.Sorted())
            table.SortByParent();
        std::uint64_t pending = PendingCount(table);
        if (sink)
            sink->ProgressRange(1, results.FolderCount() + n);
        const ParentFilter parents(table);
        for (std::size_t seq = 0; seq < results.FolderCount() && pending > 0;) {
            RecoveredFolder* rec = results.FolderAt(seq);
            std::uint32_t self = rec->selfId;
            if (parents.MayHaveChildren(self)) {
                std::size_t before = results.FolderCount();
                MoveChildRowsIntoTree(results, self, rec->treeItem);
                std::uint64_t moved = results.FolderCount() - before;
                pending = moved >= pending ? 0 : pending - moved;
            }
            ++seq;
            while (seq < results.FolderCount() && results.FolderAt(seq)->selfId == self)
                ++seq;
            if (sink)
                sink->Progress(seq);
        }

        // Step 5 (and Deep's step 6).
        if (sink)
            sink->StepText(deep ? kStep5Of6Text : kStep5Of5Text);
        if (deep) {
            if (addMissingParents)
                addMissingParents();
            if (sink)
                sink->StepText(kStep6Of6Text);
        }
        BuildMiscellaneousFolder(results, 0, false, sink);
        // The folders directly under "Root" in text order.
        if (tree.RootItem() != kNoTreeNode)
            tree.SortChildren(tree.RootItem());
        if (results.MiscFolderItem() != kNoTreeNode)
            tree.RequestExpand(results.MiscFolderItem());
    } catch (const std::bad_alloc&) {
        throw;  // out of memory: the scan tells the user and ends
    } catch (const std::exception&) {
    }
    return 1;
}

}  // namespace torvane
