/*
 * Places the directories that a Deep Search left pending into the results tree, and builds the
 * folder that collects those whose parents are never found. ArrangeDeepPendingDirectories first
 * places root-level rows and rows whose parent is already a folder. It then lets each folder pull
 * in its pending sub-folders, and ends with either AddMissingParentFolders and a miscellaneous
 * folder (exFAT) or folder naming. DeepFolderIndex maps a file system key and folder id to a tree
 * item. It catches up with new folders only when Update is called, so keyed lookups refresh it
 * first. Most work runs under the results lock.
 */
#include "fsrecovery/deep/deep_arrangement.h"

#include "fsrecovery/store/lost_directory_arrangement.h"
#include "fsrecovery/store/name_rules.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace torvane {

// The "( n / m )" counter is left out when there is a single file system; for example, number 2 of
// count 3 gives "( 2 / 3 )".
std::string DeepStep3Of7Text(std::size_t number, std::size_t count)
{
    std::string counter;
    if (count != 1) {
        char text[48];
        std::snprintf(text, sizeof text, "( %zu / %zu )", number, count);
        counter = text;
    }
    return "[ Step 3 of 7 ] Arranging Multiple File System " + counter + " Directory Information. Please wait...";
}

void DeepFolderIndex::Update(ScanResults& results)
{
    auto lk = results.Lock();
    // Indexes only the folders added since the last call, so repeated updates during placement
    // stay incremental; emplace keeps the first item of a duplicate key.
    for (; indexed_ < results.FolderCount(); ++indexed_) {
        const RecoveredFolder* rec = results.FolderAt(indexed_);
        if (rec)
            items_.emplace(std::make_pair(rec->fsKey, static_cast<std::uint64_t>(rec->selfId)), rec->treeItem);
    }
}

TreeNodeId DeepFolderIndex::Find(std::uint64_t fsKey, std::uint64_t id) const
{
    // The id is cut to 32 bits before the lookup, so 0x100000005 finds the folder stored with id
    // 5.
    auto it = items_.find(std::make_pair(fsKey, static_cast<std::uint64_t>(static_cast<std::uint32_t>(id))));
    return it == items_.end() ? kNoTreeNode : it->second;
}

void DeepFolderIndex::Clear()
{
    items_.clear();
    indexed_ = 0;
}

namespace {

// A row is root-level when it has no parent, when it hangs from the exFAT root folder, or when it
// is the miscellaneous folder itself under the NTFS root.
bool IsRootLevel(bool exfat, std::uint64_t rootFolderId, const PendingDirectory& row)
{
    if (row.parent == 0)
        return true;
    if (exfat && row.parent == rootFolderId)
        return true;
    return row.parent == kNtfsRootId && row.self == kMiscFolderId;
}

// Unkeyed mode looks up the parent by id alone; keyed mode also matches the row's cluster0Start
// against the folder's fsKey, so equal ids on different file systems stay apart.
TreeNodeId FindParent(ScanResults& results, DeepFolderIndex& index, bool keyed, const PendingDirectory& row)
{
    if (!keyed)
        return results.IndexedFolders().Find(row.parent);
    index.Update(results);
    return index.Find(row.cluster0Start, row.parent);
}

// MoveChildRowsIntoTree of one folder, its own file system's rows only in keyed mode.
void MoveChildren(ScanResults& results, const RecoveredFolder& rec, bool keyed)
{
    if (!keyed) {
        MoveChildRowsIntoTree(results, rec.selfId, rec.treeItem);
        return;
    }
    // Keyed mode walks only this parent's range of the parent-sorted table and skips rows of
    // another file system whose ids collide.
    PendingDirectoryTable& table = results.PendingDirectories();
    if (!table.Sorted())
        table.SortByParent();
    auto [lo, hi] = table.ParentRange(rec.selfId);
    for (std::size_t i = lo; i < hi; ++i) {
        PendingDirectory& row = table.Row(i);
        if (row.placed || row.parent != rec.selfId || row.cluster0Start != rec.fsKey)
            continue;
        results.SetSeveralFoldersFlag(true);
        results.InsertRecoveredFolder(rec.treeItem, std::string(table.Name(row)), static_cast<std::uint32_t>(row.self),
                                      row.date, row.time, rec.selfId, row.deleted ? 1 : 0, row.cluster0Start, 0);
        table.MarkPlaced(i);
    }
}

}  // namespace

int ArrangeDeepPendingDirectories(ScanResults& results, DeepFolderIndex& index, const DeepArrangeOptions& options)
{
    try {
        auto lk = results.Lock();
        PendingDirectoryTable& table = results.PendingDirectories();
        TreeModel& tree = results.Tree();
        // Quick mode reports nothing, reserves nothing, and returns after the first placement
        // pass.
        ScanSink* sink = options.quick ? nullptr : options.sink;
        const std::size_t n = table.Count();
        if (n >= 2)
            results.SetSeveralFoldersFlag(true);
        if (!options.quick)
            results.ReserveFolders(results.FolderCount() + n);

        // Placement: root-level rows, and rows whose parent is in the tree.
        std::uint64_t rootLevel = 0, shown = 0;
        for (std::size_t i = 0; i < n && i < table.Count(); ++i) {
            PendingDirectory& row = table.Row(i);
            if (row.placed)
                continue;
            // Root-level rows keep only the low 16 bits of date and time, while rows placed under
            // a parent pass the date whole.
            const std::uint64_t date = row.date & 0xFFFF, time = row.time & 0xFFFF;
            if (IsRootLevel(options.exfat, options.rootFolderId, row)) {
                results.InsertRecoveredFolder(tree.RootItem(), std::string(table.Name(row)), row.self, date, time,
                                              row.parent, row.deleted ? 1 : 0, row.cluster0Start, 0);
                table.MarkPlaced(i);
                ++rootLevel;
                // Progress counts only root-level rows, as a percent of all rows. With 200 rows,
                // the third root row gives 1, and a value is sent only when it rises.
                const std::uint64_t pos = rootLevel * 100 / n;
                if (sink && pos > shown) {
                    shown = pos;
                    sink->Progress(pos);
                }
                continue;
            }
            // A row whose parent is not yet in the tree stays pending for step 5.
            const TreeNodeId parentItem = FindParent(results, index, options.keyed, row);
            if (parentItem != kNoTreeNode) {
                results.InsertRecoveredFolder(parentItem, std::string(table.Name(row)), row.self, row.date,
                                              static_cast<std::uint32_t>(row.time), row.parent, row.deleted ? 1 : 0,
                                              row.cluster0Start, 0);
                table.MarkPlaced(i);
            }
        }
        if (options.quick)
            return 1;

        // Step 5: every folder takes its pending sub-folders (folders added
        // during the walk included, so whole subtrees come in one walk).
        if (sink) {
            sink->StepText(kDeepStep5Of7Text);
            sink->ProgressRange(1, results.FolderCount() + n);
        }
        tree.RequestExpand(tree.RootItem());
        results.ResetRootItemText();
        if (!table.Sorted())
            table.SortByParent();
        std::uint64_t pending = 0;
        for (const PendingDirectory& r : table.Rows())
            pending += r.placed ? 0 : 1;
        // FolderCount is read on every pass, so folders inserted during the walk are visited too
        // and whole subtrees arrive in one walk; the loop stops early once no row is left pending.
        for (std::size_t seq = 0; seq < results.FolderCount() && pending > 0; ++seq) {
            const RecoveredFolder* rec = results.FolderAt(seq);
            const std::size_t before = results.FolderCount();
            if (rec->selfId != kMiscFolderId)
                MoveChildren(results, *rec, options.keyed);
            const std::uint64_t moved = results.FolderCount() - before;
            // Each inserted folder consumes one pending row, so the growth of FolderCount is
            // subtracted, floored at zero.
            pending = moved >= pending ? 0 : pending - moved;
            if (sink)
                sink->Progress(seq + 1);
        }

        // Step 6.
        if (sink)
            sink->StepText(kDeepStep6Of7Text);
        if (options.exfat) {
            std::uint64_t nameless = 0;
            // Every parent id that found entries name but no folder holds becomes a placeholder
            // "DIR<n>" row under the miscellaneous folder before that folder is built.
            AddMissingParentFolders(results, true, options.rootFolderId, nameless);
            if (options.keyed)
                BuildDeepMiscellaneousFolder(results, index, sink);
            else
                BuildMiscellaneousFolder(results, options.rootFolderId, false, sink);
            if (sink)
                sink->StepText(kDeepStep7Of7Text);
        } else {
            // The naming reads each folder's entries: the folders are picked
            // under the lock and named without it (the window takes it to
            // show what was found); each naming takes it for its own changes.
            std::vector<RecoveredFolder*> toName;
            const std::size_t folders = results.FolderCount();
            // Only folders that hold children or carry a placeholder name beginning with "DIR" are
            // named.
            for (std::size_t seq = 0; seq < folders && options.nameFolder; ++seq) {
                RecoveredFolder* rec = results.FolderAt(seq);
                if (rec->selfId != kMiscFolderId &&
                    (tree.ChildCount(rec->treeItem) > 0 || rec->name.rfind("DIR", 0) == 0))
                    toName.push_back(rec);
            }
            if (sink)
                sink->ProgressRange(1, folders);
            lk.unlock();
            for (std::size_t k = 0; k < toName.size(); ++k) {
                options.nameFolder(*toName[k]);
                {
                    auto named = results.Lock();
                    // The named flag is set under a short lock of its own, because the main lock
                    // is released while naming.
                    toName[k]->named = 1;
                }
                if (sink)
                    sink->Progress(toName[k]->sequence + 1);
            }
            if (sink)
                sink->Progress(folders);
            // The lock is taken again before the root's children are sorted, so that the closing
            // steps run under it as before.
            lk.lock();
            if (tree.RootItem() != kNoTreeNode)
                tree.SortChildren(tree.RootItem());
        }
        if (results.MiscFolderItem() != kNoTreeNode)
            tree.RequestExpand(results.MiscFolderItem());
    } catch (const std::bad_alloc&) {
        // Out of memory goes to the caller; any other exception keeps what was placed and still
        // returns 1, as every other path does.
        throw;  // out of memory: the scan tells the user and ends
    } catch (const std::exception&) {
        // What was placed stays; the rest waits for the next pass.
    }
    return 1;
}

void AddMissingParentFolders(ScanResults& results, bool exfat, std::uint64_t rootFolderId, std::uint64_t& nameless)
{
    auto lk = results.Lock();
    results.SortFoundEntries();
    const FoundEntryStore& store = results.FoundEntries();
    bool haveLast = false;
    std::uint64_t last = 0;
    std::vector<std::pair<PendingDirectory, std::string>> rows;
    for (const FoundEntry& e : store) {
        const std::uint64_t key = e.parentId;
        // Entries at the root (id 0 or the NTFS root id) need no missing parent.
        if (key == 0 || key == kNtfsRootId)
            continue;
        // After the sort, entries that share a parent lie together, so each run of one parent id
        // yields at most one row.
        if (haveLast && key == last)
            continue;
        haveLast = true;
        last = key;
        // Parents that already have a folder, or that are the exFAT root, are skipped.
        if (results.IndexedFolders().Contains(key))
            continue;
        if (exfat && key == rootFolderId)
            continue;
        ++nameless;
        results.FoundFolderCount.fetch_add(1);
        PendingDirectory row;
        row.self = key;
        // Placeholders hang from the miscellaneous folder, and only exFAT rows take their date and
        // time from the entry; nameless is the caller's counter, so the numbering continues across
        // calls.
        row.parent = kMiscFolderId;
        if (exfat) {
            row.date = e.FatDate();
            row.time = e.FatTime();
        }
        row.cluster0Start = e.fsKey;
        rows.emplace_back(row, "DIR" + std::to_string(nameless));
    }
    for (auto& [row, name] : rows)
        results.AddPendingRow(row, std::move(name));
}

// Places every pending row that is still left, under its parent when that is found and otherwise
// under the miscellaneous folder, created first when it is absent or no longer valid.
void BuildDeepMiscellaneousFolder(ScanResults& results, DeepFolderIndex& index, ScanSink* sink)
{
    auto lk = results.Lock();
    results.PurgePlacedPendingDirectories(sink);
    PendingDirectoryTable& table = results.PendingDirectories();
    // With nothing pending or no folder yet, there is nothing to attach to.
    if (table.Empty() || results.FolderCount() == 0)
        return;
    TreeNodeId misc = results.MiscFolderItem();
    if (misc == kNoTreeNode || !results.Tree().IsValid(misc)) {
        misc = results.InsertRecoveredFolder(results.Tree().RootItem(), kMiscFolderName, kMiscFolderId, 0,
                                             CurrentFatTimeWord(), kNtfsRootId, 0, 0, 0);
        results.SetMiscFolderItem(misc);
    }
    struct PairHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const
        {
            return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
        }
    };
    // The unplaced rows, keyed by (file system key, self), tell whether a missing parent may still
    // turn up among them.
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> pendingSelves;
    for (const PendingDirectory& row : table.Rows())
        if (!row.placed)
            pendingSelves.insert({row.cluster0Start, row.self});
    // Falls back to the miscellaneous folder with kMiscFolderId as the recorded parent when the
    // parent is not indexed.
    auto place = [&](std::size_t r) {
        PendingDirectory& row = table.Row(r);
        index.Update(results);
        const TreeNodeId parentItem = index.Find(row.cluster0Start, row.parent);
        const std::uint64_t time = static_cast<std::uint32_t>(row.time);
        if (parentItem != kNoTreeNode)
            results.InsertRecoveredFolder(parentItem, std::string(table.Name(row)), row.self, row.date, time,
                                          row.parent, row.deleted ? 1 : 0, row.cluster0Start, 0);
        else
            results.InsertRecoveredFolder(misc, std::string(table.Name(row)), row.self, row.date, time, kMiscFolderId,
                                          row.deleted ? 1 : 0, row.cluster0Start, 0);
        table.MarkPlaced(r);
    };
    auto takeChildren = [&](std::size_t fromSequence) {
        for (std::size_t seq = fromSequence; seq < results.FolderCount(); ++seq) {
            const RecoveredFolder* rec = results.FolderAt(seq);
            if (rec->selfId != kMiscFolderId)
                MoveChildren(results, *rec, true);
        }
    };
    const std::size_t firstNew = results.FolderCount();
    for (std::size_t r = 0; r < table.Count(); ++r) {
        const PendingDirectory& row = table.Row(r);
        if (row.placed || row.parent == 0)
            continue;
        index.Update(results);
        // The first pass places rows whose parent is in the tree or will never appear; rows
        // waiting on a pending parent are left for it.
        if (index.Find(row.cluster0Start, row.parent) != kNoTreeNode ||
            !pendingSelves.count({row.cluster0Start, row.parent}))
            place(r);
    }
    // Folders created in the first pass then pull in their own pending children.
    takeChildren(firstNew);
    // The rows still left (parents that stay pending, such as rows that name each other) are
    // placed one by one, each followed by the children of what it added.
    for (std::size_t r = 0; r < table.Count(); ++r) {
        const PendingDirectory& row = table.Row(r);
        if (row.placed || row.parent == 0)
            continue;
        const std::size_t before = results.FolderCount();
        place(r);
        takeChildren(before);
    }
    // Placed rows are dropped from the table; rows with parent 0 that were never placed remain.
    table.PurgePlaced();
}

}  // namespace torvane
