/*
 * Fills the results list for one selected tree item. Run clears the list, marks folder images, and
 * adds a row per sub-folder through AddSubfolderRows. It then has the item's volume append file
 * rows through FillFolderFileList; for the top-level root, every volume does so in turn. It ends
 * with DecideEndNotice. FileListState carries the last listed item, the previously opened folder
 * and the files-found flag from one listing to the next, so BeginFolderSelection and
 * DecideEndNotice depend on what earlier listings left there. Run checks StopRequested between its
 * steps, and a stop keeps the rows added so far.
 */
#include "results/file_list_population.h"

#include "base/text_routines.h"
#include "fsrecovery/module/fs_module.h"
#include "savekit/file_list_columns.h"
#include "savekit/file_list_marks.h"
#include "savekit/file_type_texts.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace torvane {
namespace {

// True only for an item with no parent whose text begins with kRootItemText; a longer text with
// that prefix also counts, which BeginFolderSelection narrows by an exact match.
bool IsTopLevelRoot(const TreeModel& tree, TreeNodeId item)
{
    return item != kNoTreeNode && tree.Parent(item) == kNoTreeNode && tree.Text(item).rfind(kRootItemText, 0) == 0;
}

// Gives a two-digit day, three-letter month and four-digit year; tm_year counts from 1900, so 1900
// is added back, and localtime_r fills tmv rather than a shared static buffer.
std::string TodayText(std::time_t now)
{
    std::tm tmv{};
    localtime_r(&now, &tmv);
    static const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d", tmv.tm_mday, kMonths[tmv.tm_mon % 12], tmv.tm_year + 1900);
    return buf;
}

}  // namespace

// Only re-selecting the plain root item that was listed last is skipped; any other item, including
// the same sub-folder picked again, is recorded and relisted.
bool BeginFolderSelection(FileListState& state, const TreeModel& tree, TreeNodeId item)
{
    if (item == kNoTreeNode)
        return false;
    if (item == state.LastPopulatedItem && IsTopLevelRoot(tree, item) && tree.Text(item) == kRootItemText)
        return false;
    state.LastPopulatedItem = item;
    return true;
}

std::vector<std::string> FolderRowCells(const RecoveredFolder& folder, TreeNodeId item, const FsModule* module,
                                        int columns, std::time_t now)
{
    // At least kListShortName + 1 cells, so the cells up to the short-name column exist even when
    // `columns` is smaller, such as 0.
    std::vector<std::string> cells(static_cast<std::size_t>(columns < kListShortName + 1 ? kListShortName + 1 : columns));
    cells[kListName] = folder.name;
    cells[kListType] = "FOLDER";
    cells[kListSize] = "0";
    // A kind that formats its own folder dates fills both cells; otherwise the folder's date and
    // time values are formatted as FAT words.
    if (module && module->folderDateCells) {
        module->folderDateCells(folder, now, cells[kListDate], cells[kListTime]);
    } else {
        cells[kListDate] = FormatFatDate(static_cast<std::uint32_t>(folder.date), now);
        cells[kListTime] = FormatFatTime(static_cast<std::uint32_t>(folder.time), now);
    }
    // The miscellaneous folder's date cell is replaced with the day of `now`, whichever branch
    // filled it before.
    if (folder.name == kMiscFolderName)
        cells[kListDate] = TodayText(now);
    cells[kListSelfId] = std::to_string(folder.selfId);
    cells[kListParentId] = std::to_string(folder.parentId);
    cells[kListTreeItem] = std::to_string(static_cast<std::uint64_t>(item));
    return cells;
}

void SetupBasicResultColumns(ListRowModel& list)
{
    // Rows, row colours and every column are removed first, so each table entry below is inserted
    // at its own index.
    list.Clear();
    list.ClearRowColors();
    while (list.ColumnCount() > 0)
        list.DeleteColumn(list.ColumnCount() - 1);
    // Columns of width 0 are not shown but still hold the data cells written for each row.
    static const struct {
        const char* name;
        int width;
    } columns[kBasicListColumnCount] = {
        {"Name", 140},
        {"Type", 70},
        {"Size", 70},
        {"Date", 80},
        {"Time", 70},
        {"SelfCluster-Debug Info 1", 0},
        {"ParentCluster-Debug Info 2", 0},
        {"TreeItem-Debug Info 3", 0},
        {"SFN", 0},
        {"INDX", 0},
        {"FILE_SYS", 0},
    };
    for (int i = 0; i < kBasicListColumnCount; ++i)
        list.InsertColumn(i, columns[i].name, columns[i].width);
}

void SetupDeepResultColumns(ListRowModel& list)
{
    list.Clear();
    list.ClearRowColors();
    while (list.ColumnCount() > 0)
        list.DeleteColumn(list.ColumnCount() - 1);
    // Unlike the Basic layout, this one ends with a visible Volume column, which the listing fills
    // only when the list has more columns than kDeepListVolume.
    static const struct {
        const char* name;
        int width;
    } columns[kDeepListColumnCount] = {
        {"Name", 120},
        {"Type", 80},
        {"Size", 70},
        {"Date", 80},
        {"Time", 80},
        {"Sector-Debug Info 1", 0},
        {"ParentMFT-Debug Info 2", 0},
        {"SelfMFT-Debug Info 3", 0},
        {"SFN", 0},
        {"FILE_SYS", 0},
        {"attr", 0},
        {"INDX", 0},
        {"Volume", 150},
    };
    for (int i = 0; i < kDeepListColumnCount; ++i)
        list.InsertColumn(i, columns[i].name, columns[i].width);
}

FileListPopulationJob::FileListPopulationJob(ScanResults& results, ListRowModel& list, FileListState& state,
                                             std::shared_ptr<const VolumeSet> volumes, FileListRequest request,
                                             JobEvents* events)
    : Job(events),
      results_(results),
      list_(list),
      state_(state),
      volumes_(std::move(volumes)),
      request_(request)
{
}

FileListPopulationJob::~FileListPopulationJob()
{
    // StopAndWait is called here, in the derived destructor, while the references and volumes this
    // job uses are still members.
    StopAndWait();
}

void FileListPopulationJob::AddSubfolderRows(TreeNodeId item, std::uint64_t& rowCount)
{
    TreeModel& tree = results_.Tree();
    // A request time of 0 means the present moment, read once so every row of this pass shares it.
    const std::time_t now = request_.now ? request_.now : std::time(nullptr);
    for (TreeNodeId child : tree.Children(item)) {
        if (StopRequested())
            return;
        RecoveredFolder* rec = results_.FolderOfItem(child);
        if (!rec)
            continue;
        // A folder row already there (the same folder listed once per volume) is not repeated.
        const int existing = list_.FindRow(kListName, rec->name);
        // Only the row FindRow returns is compared, and it is skipped only when the type, self id
        // and parent id all match as well.
        if (existing >= 0 && list_.Cell(existing, kListType) == "FOLDER" &&
            list_.Cell(existing, kListSelfId) == std::to_string(rec->selfId) &&
            list_.Cell(existing, kListParentId) == std::to_string(rec->parentId))
            continue;
        // The list's own column count wins; when the list has no columns, the column count of the
        // request's mode is used.
        const int columns = list_.ColumnCount() > 0                       ? list_.ColumnCount()
                            : request_.recoveryMode == RecoveryMode::Deep ? kDeepListColumnCount
                                                                          : kBasicListColumnCount;
        // The folder's own volume chooses how dates are formatted; without one, the request's
        // module is used.
        const std::shared_ptr<FileSystemVolume> volume = volumes_ ? volumes_->OfFolder(rec) : nullptr;
        const FsModule* module = volume ? volume->Module() : request_.module;
        std::vector<std::string> cells = FolderRowCells(*rec, child, module, columns, now);
        // A Deep result tells which file system each folder was found on
        // (a range may hold several; the miscellaneous folder is none's).
        if (request_.recoveryMode == RecoveryMode::Deep && columns > kDeepListVolume && volumes_)
            if (const std::shared_ptr<FileSystemVolume> own = volumes_->Find(rec->fsKey))
                cells[kDeepListVolume] = VolumeLabelText(*own);
        ListRow row;
        row.cells = std::move(cells);
        row.image = 1;  // the folder icon
        SetRowDeletedMark(row, rec->deleted != 0);
        std::vector<ListRow> one;
        one.push_back(std::move(row));
        // Rows go in at rowCount, so sub-folders keep tree order at the top, and rowCount ends
        // where file rows will start.
        list_.InsertRows(static_cast<int>(rowCount), std::move(one));
        Progress().folders++;
        ++rowCount;
    }
}

void FileListPopulationJob::FillFolderFileList(FileSystemVolume& volume, std::uint64_t folderId,
                                               std::uint64_t rowCount)
{
    FolderListing listing;
    listing.list = &list_;
    listing.firstRow = rowCount;
    listing.deepLayout = request_.recoveryMode == RecoveryMode::Deep;
    // The volume polls this callback, so a Cancel reaches into ListFolderFiles.
    listing.abort = [this] { return StopRequested(); };
    std::atomic<std::uint64_t>& files = Progress().files;
    const std::uint64_t before = files.load();
    // The volume reports its own running count n, shown on top of the files counted before; for
    // example, 40 before and n = 7 shows 47.
    listing.progress = [&files, before](std::uint64_t n) { files = before + n; };
    listing.unreadableSector = [this](std::uint64_t) { ++unreadableSectors_; };
    if (listing.deepLayout && list_.ColumnCount() > kDeepListVolume)
        listing.volumeText = VolumeLabelText(volume);
    const std::uint64_t added = volume.ListFolderFiles(results_, folderId, listing);
    // The total is set back and the returned count added once, so it ends at before + added
    // whatever the last report said.
    files = before;
    if (added > 0)
        state_.FilesFoundFlag = true;
    Progress().files += added;
}

void FileListPopulationJob::DecideEndNotice()
{
    endNotice_ = ListingEndNotice::None;
    TreeModel& tree = results_.Tree();
    const TreeNodeId root = tree.RootItem();
    const std::size_t nodes = tree.NodeCount();
    bool pending = false;
    // Nothing counts as found only when no file was found and the tree holds just the root, or the
    // root plus one child with the miscellaneous folder's name; two nodes with a child of another
    // name are not empty.
    if (!state_.FilesFoundFlag) {
        if (nodes == 1)
            pending = true;
        else if (nodes == 2 && root != kNoTreeNode && tree.Text(tree.FirstChild(root)) == kMiscFolderName)
            pending = true;
    }
    if (request_.loadedFromLog)
        pending = false;
    if (pending) {
        // The mark goes from 0 to 1 on the first empty result, and EmptyResult is chosen only
        // while it is 1; any other value set elsewhere suppresses it.
        if (state_.EmptyResultMark == 0)
            state_.EmptyResultMark = 1;
        if (state_.EmptyResultMark == 1)
            endNotice_ = ListingEndNotice::EmptyResult;
    } else if (!request_.scanLogActive) {
        endNotice_ = ListingEndNotice::SearchFinished;
    }
}

void FileListPopulationJob::Run()
{
    // Counters and notice are reset first, so every early return below reports no rows and no
    // notice.
    Progress().Reset();
    endNotice_ = ListingEndNotice::None;
    TreeModel& tree = results_.Tree();
    const TreeNodeId item = request_.item;
    if (item == kNoTreeNode || !tree.IsValid(item))
        return;
    list_.Clear();
    list_.ClearRowColors();
    const bool rootSelected = IsTopLevelRoot(tree, item);

    // Decide whether there is anything to list.
    if (results_.FolderCount() == 0 && !state_.FilesFoundFlag) {
        // With no folders and no files found, only a root selection can still produce a notice.
        if (rootSelected)
            DecideEndNotice();
        return;
    }

    // Folder images: the selected folder shows open, the one before closed.
    if (state_.PreviousFolderItem != kNoTreeNode && tree.IsValid(state_.PreviousFolderItem) &&
        tree.Text(state_.PreviousFolderItem).rfind("Partition", 0) != 0)
        tree.SetImage(state_.PreviousFolderItem, 1);
    // The root is never marked open nor remembered, and an item whose text starts with "Partition"
    // is never set back to closed.
    if (!rootSelected) {
        tree.SetImage(item, 2);
        state_.PreviousFolderItem = item;
    }

    // For the root, record is null, and folderId comes from whatever volume OfFolder returns for
    // null, or stays 0.
    RecoveredFolder* record = rootSelected ? nullptr : results_.FolderOfItem(item);
    const std::shared_ptr<FileSystemVolume> volume = volumes_ ? volumes_->OfFolder(record) : nullptr;
    std::uint64_t folderId = volume ? volume->RootFolderId() : 0;

    // Lost sub-folders of a FAT folder get their names from its directory
    // entries on its first listing.
    if (record) {
        // A folder's own id replaces the volume root id; PrepareChildren runs only for folders
        // with children that are not the miscellaneous folder.
        folderId = record->selfId;
        if (volume && record->selfId != kMiscFolderId && tree.ChildCount(item) > 0)
            volume->PrepareChildren(results_, item, [this] { return StopRequested(); });
    }
    if (StopRequested())
        return;

    std::uint64_t rowCount = 0;
    AddSubfolderRows(item, rowCount);
    if (StopRequested())
        return;
    if (rootSelected && volumes_) {
        // The root item stands for the root of every volume found.
        bool first = true;
        for (const std::shared_ptr<FileSystemVolume>& v : volumes_->All()) {
            if (StopRequested())
                return;
            // Only the first volume starts at rowCount; later volumes append after the rows now in
            // the list, so 3 folder rows plus 10 files put the next volume at row 13.
            FillFolderFileList(*v, v->RootFolderId(), first ? rowCount : static_cast<std::uint64_t>(list_.RowCount()));
            first = false;
        }
    } else if (volume) {
        FillFolderFileList(*volume, folderId, rowCount);
    }

    // The folder's stored file count only grows: it takes this listing's total when that is
    // larger, for example 12 listed over a stored 9.
    if (record && Progress().files.load() > record->fileCount)
        record->fileCount = Progress().files.load();
    DecideEndNotice();
}

}  // namespace torvane
