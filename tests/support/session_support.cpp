/*
 * Drives a search session from scan to a saved tree, and turns the session's results into text
 * that two runs can compare: hashes of a saved folder, one line per tree item, and the rows each
 * item's listing shows. The save ticks the whole tree and runs a SaveJob built from the session's
 * own tree save request. Its counts come from the job's report, which the returned SavedEverything
 * keeps alive through its job. ListMountedVolume builds a drive-tree entry for one volume, and
 * ScanEndWaiter lets a test block until a session reports the end of its scan.
 */
#include "support/session_support.h"

#include "e2e/sha256.h"
#include "fsrecovery/store/folder_ids.h"
#include "fsrecovery/store/recovered_folder.h"
#include "fsrecovery/store/scan_results.h"
#include "savekit/file_list_columns.h"

namespace torvane::test {

SavedEverything SaveEverything(SearchSession& session, const std::filesystem::path& out, JobEvents* events)
{
    SavedEverything result;
    TreeModel& tree = session.Results().Tree();
    // An empty results tree saves nothing: `ran` stays false and every count stays zero.
    if (tree.RootItem() == kNoTreeNode)
        return result;
    tree.SetSubtreeCheck(tree.RootItem(), CheckState::Checked);
    SaveRequest request = session.TreeSaveRequest();
    request.destination = out.string();
    result.job = std::make_unique<SaveJob>(request, events);
    // When the job did not run or failed, `ran` stays false and `report` stays null.
    if (!result.job->RunHere() || result.job->Failed())
        return result;
    SaveReport& report = result.job->Session().Report();
    result.ran = true;
    result.report = &report;
    // Files with unreadable sectors are still written, so both outcomes count as written.
    result.written = report.Count(FileOutcome::Written) + report.Count(FileOutcome::Unreadable);
    result.failed = report.Count(FileOutcome::Failed);
    result.folders = result.job->Session().Counters().foldersSaved.load();
    return result;
}

SavedEverything ScanAndSaveEverything(SearchSession& session, const CurrentPartition& partition,
                                      const std::filesystem::path& out, JobEvents* events)
{
    // With no scan job or a failed geometry, a default result is returned, so `ran` is false.
    if (!session.RunScanHere(partition) || !session.ScanJob() || session.ScanJob()->GeometryFailed())
        return {};
    return SaveEverything(session, out, events);
}

std::map<std::string, std::string> HashFolder(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    if (!fs::is_directory(root))
        return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // A folder gets a key ending in "/" and the value "folder", so an empty folder in one tree
        // but not the other still makes the two maps differ.
        if (it->is_regular_file())
            out[fs::relative(it->path(), root).string()] = Sha256OfFile(it->path().string());
        else if (it->is_directory())
            out[fs::relative(it->path(), root).string() + "/"] = "folder";
    }
    return out;
}

std::vector<std::string> DescribeTree(ScanResults& results)
{
    std::vector<std::string> lines;
    // The results lock is held for the whole walk.
    auto lock = results.Lock();
    const TreeModel& tree = results.Tree();
    // Each top-level item is walked with its subtree in pre-order; bounding NextPreOrder by `root`
    // stops the walk at the end of that subtree.
    for (TreeNodeId root = tree.RootItem(); root != kNoTreeNode; root = tree.NextSibling(root)) {
        for (TreeNodeId n = root; n != kNoTreeNode; n = tree.NextPreOrder(n, root)) {
            std::string line = std::to_string(tree.Depth(n)) + " " + tree.Text(n);
            if (const RecoveredFolder* f = results.FolderOfItem(n)) {
                // Only the miscellaneous folder with date 0 has its time replaced.
                const bool scanClock = f->selfId == kMiscFolderId && f->date == 0;
                line += " | " + f->name + " " + std::to_string(f->selfId) + " " + std::to_string(f->parentId) + " " +
                        std::to_string(f->date) + " " +
                        (scanClock ? std::string("(scan time)") : std::to_string(f->time)) + " " +
                        std::to_string(f->deleted) + " " + std::to_string(f->fsKey) + " " +
                        std::to_string(f->fileCount);
            }
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> DescribeListings(SearchSession& session, const std::set<int>& skipped)
{
    std::vector<std::string> lines;
    TreeModel& tree = session.Results().Tree();
    std::vector<TreeNodeId> items;
    // Every item is gathered before any listing runs.
    for (TreeNodeId root = tree.RootItem(); root != kNoTreeNode; root = tree.NextSibling(root))
        for (TreeNodeId n = root; n != kNoTreeNode; n = tree.NextPreOrder(n, root))
            items.push_back(n);
    for (TreeNodeId n : items) {
        lines.push_back("== " + tree.Text(n));
        if (!session.RunListingHere(n)) {
            lines.push_back("(not listed)");
            continue;
        }
        ListRowModel& list = session.FileRows();
        for (int r = 0; r < list.RowCount(); ++r) {
            // The miscellaneous folder is dated when the results were made
            // (a scan, a loaded log): no two sessions share that time.
            const bool misc = list.Cell(r, 0) == kMiscFolderName;
            std::string line;
            for (int c = 0; c < list.ColumnCount(); ++c)
                if (!skipped.count(c))
                    line += (misc && (c == kListDate || c == kListTime) ? std::string("(made)") : list.Cell(r, c)) + "\t";
            lines.push_back(line + std::to_string(list.RowData(r)));
        }
    }
    return lines;
}

TreeNodeId ListMountedVolume(DriveInventory& inv, LogicalVolumeInfo volume)
{
    TreeNodeInit init;
    init.text = "Logical Drives";
    init.image = kImageDriveGroup;
    inv.LogicalDrivesItem = inv.Tree.InsertChild(inv.MyComputerItem, init);
    // A volume with letter 0 is listed as E:, with the device path \\.\E:.
    if (volume.Letter == 0) {
        volume.Letter = 'E';
        volume.Id = "\\\\.\\E:";
    }
    EnumerateLogicalDrives(inv, {volume});
    // The first child of the new node is the volume's item.
    return inv.Tree.FirstChild(inv.LogicalDrivesItem);
}

void ScanEndWaiter::OnScanEnded()
{
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    ended_.notify_all();
}

bool ScanEndWaiter::Wait(std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Because of the predicate, an end signalled before Wait is still seen. False means the limit
    // passed while `done_` was still false.
    return ended_.wait_for(lock, limit, [this] { return done_; });
}

}  // namespace torvane::test
