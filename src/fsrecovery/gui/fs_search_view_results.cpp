// The file-system search view's results: the tree's selection lists its folder, and a listed file opens.
#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/input_hold.h"
#include "app/ui/message_dialog.h"
#include "app/ui/system_image_list.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "app/ui/ui_fonts.h"
#include "base/main_window_state.h"
#include "base/program_state.h"
#include "base/start_up.h"
#include "base/status_routines.h"
#include "base/text_routines.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/gui/property_table_view.h"
#include "fsrecovery/gui/fs_search_view.h"
#include "fsrecovery/gui/fs_search_view_texts.h"
#include "fsrecovery/module/file_system_volume.h"
#include "fsrecovery/store/name_rules.h"
#include "results/file_list_rows.h"
#include "results/gui/file_list_view.h"
#include "results/gui/open_single_file_dialog.h"
#include "results/gui/populate_window.h"
#include "results/gui/saving_dialog.h"
#include "results/gui/scan_log_dialog.h"
#include "results/save_walkers.h"
#include "savekit/file_list_columns.h"
#include <QApplication>
#include <QBoxLayout>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace torvane {

using namespace basic_view_detail;

// ---- results tree and file list ------------------------------------------------------------

void FileSystemSearchView::OnResultsSelChanged(TreeNodeId item)
{
    if (ListBusy() || session_.ScanCount() == 0)
        return;
    if (ScanRunning()) {
        // No listing while the scan changes the tree.
        resultsTree_->SelectItem(kNoTreeNode);
        return;
    }
    if (item == kNoTreeNode)
        return;
    TreeModel& tree = session_.Results().Tree();
    // The root shows the drive image, a folder its closed-folder image.
    if (tree.Parent(item) == kNoTreeNode && tree.Text(item).rfind(kRootItemText, 0) == 0)
        tree.SetImage(item, 0);
    else
        tree.SetImage(item, 1);
    if (!BeginFolderSelection(session_.ListState(), tree, item))
        return;

    if (!populate_) {
        populate_ = new PopulatingWindow(host_ ? static_cast<QWidget*>(host_.data()) : this);
        populate_->SetCancelAction([this] { session_.StopListing(); });
    }
    Dialogs().PopulateWndPtr = populate_.data();
    // The dialog takes no input while the list fills, and the population
    // window takes the keyboard: it goes back where it was (Space on the tree
    // ticks the item).
    // (The dialog's own focus child: the dialog need not be the active window.)
    focusBeforeListing_ = host_ ? host_->focusWidget() : QApplication::focusWidget();
    SetInputHeld(host_, true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    populate_->SetListingRunning(true);
    populate_->setEnabled(true);
    if (QWidget* owner = host_ ? static_cast<QWidget*>(host_.data()) : window())
        populate_->move(owner->geometry().center() - populate_->rect().center());
    populate_->show();
    populate_->raise();

    fileList_->setUpdatesEnabled(false);
    listUnreadableSectors_ = 0;
    listingShown_ = true;
    if (!session_.StartListing(item))
        OnListJobFinished();
}

void FileSystemSearchView::OnListJobFinished()
{
    if (DeferWhileModal(&FileSystemSearchView::OnListJobFinished))
        return;
    // The list takes a listing's rows a few thousand per turn of the event
    // loop: the listing ends when it has them all.
    if (const ListItemModel* shown = fileList_->itemModel(); shown && !shown->allPublished()) {
        QTimer::singleShot(1, this, &FileSystemSearchView::OnListJobFinished);
        return;
    }
    // The worker reports its end just before it leaves. Joining it now would
    // hold the window until that worker, of low priority, gets a processor
    // again (over a tenth of a second on a busy machine): the end is taken
    // again shortly, once the listing no longer runs.
    if (session_.ListBusy()) {
        QTimer::singleShot(2, this, &FileSystemSearchView::OnListJobFinished);
        return;
    }
    if (!session_.FinishListing())
        return;
    // Back or closing asked the listing to stop: they go on now, once. A
    // late end (the view was closed already) changes nothing.
    const bool shown = CloseListingView();
    if (afterWork_) {
        GoOnAfterWork();
        return;
    }
    if (!shown)
        return;

    ListingEndNotice notice = ListingEndNotice::None;
    std::uint64_t files = 0, folders = 0;
    if (const FileListPopulationJob* job = session_.ListJob()) {
        notice = job->EndNotice();
        files = job->ListedFileCount();
        folders = job->ListedFolderCount();
        listUnreadableSectors_ = job->UnreadableSectorCount();
    }
    ProgramState::Instance().StatusFileCount = files;
    ProgramState::Instance().StatusFolderCount = folders;
    ShowFolderCounts();
    // The folder's own file count beside the description, where the search shows it.
    RecoveredFolder* rec =
        kind_.showsFolderFileCount ? session_.Results().FolderOfItem(session_.ListState().LastPopulatedItem) : nullptr;
    if (rec) {
        treeCount_->setText(QStringLiteral("Tree:%1").arg(rec->fileCount));
        treeCount_->show();
    }
    emit listPopulated();

    QWidget* owner = Owner();
    if (notice == ListingEndNotice::EmptyResult) {
        ShowEndOfSearchMessage(owner, 0, session_.ScanEndedEarly());
    } else if (notice == ListingEndNotice::SearchFinished && !session_.EndBoxShown()) {
        session_.SetEndBoxShown(true);
        ShowEndOfSearchMessage(owner, 1, session_.ScanEndedEarly());
    }
}

bool FileSystemSearchView::StopListingThen(std::function<void()> then)
{
    if (!ListBusy())
        return false;
    afterWork_ = std::move(then);
    session_.StopListing();
    return true;
}

bool FileSystemSearchView::StopWorkThen(std::function<void()> then)
{
    if (!session_.WorkRunning())
        return false;
    afterWork_ = std::move(then);
    // A listing shows its own wait; any other work gets one here.
    if (!stoppingShown_ && !listingShown_) {
        stoppingShown_ = true;
        SetInputHeld(host_, true);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    stopRequest_ = true;
    interimTreeTimer_.stop();
    session_.RequestStopAll();
    return true;
}

bool FileSystemSearchView::GoOnAfterWork()
{
    if (!afterWork_ || session_.WorkRunning())
        return false;
    std::function<void()> then = std::move(afterWork_);
    afterWork_ = nullptr;
    if (stoppingShown_) {
        stoppingShown_ = false;
        QApplication::restoreOverrideCursor();
        if (host_)
            SetInputHeld(host_, false);
    }
    then();
    return true;
}

bool FileSystemSearchView::CloseListingView()
{
    if (!listingShown_)
        return false;
    listingShown_ = false;
    if (populate_) {
        populate_->SetListingRunning(false);
        populate_->hide();
    }
    QApplication::restoreOverrideCursor();
    fileList_->setUpdatesEnabled(true);
    fileList_->FitColumnsToContent();
    if (host_)
        SetInputHeld(host_, false);
    resultsTree_->setEnabled(true);
    if (focusBeforeListing_ && focusBeforeListing_->isVisible() && focusBeforeListing_->isEnabled()) {
        // The population window had the keyboard: the dialog takes it back
        // (without a window manager nobody else would hand it over).
        if (QWidget* top = focusBeforeListing_->window();
            top && !top->isActiveWindow() && !QApplication::activeModalWidget())
            top->activateWindow();
        focusBeforeListing_->setFocus(Qt::OtherFocusReason);
    }
    focusBeforeListing_ = nullptr;
    return true;
}

void FileSystemSearchView::OnResultListDoubleClicked(const QModelIndex& index)
{
    if (!index.isValid() || session_.ScanCount() == 0)
        return;
    OpenListRow(fileList_->sourceRow(index.row()));
}

void FileSystemSearchView::OnOpenFile()
{
    if (session_.ScanCount() == 0 || !fileList_->selectionModel())
        return;
    const QModelIndexList selected = fileList_->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    int first = selected.first().row();
    for (const QModelIndex& index : selected)
        first = std::min(first, index.row());
    OpenListRow(fileList_->sourceRow(first));
}

void FileSystemSearchView::OpenListRow(int row)
{
    ListRowModel& rows = fileList_->Rows();
    if (row < 0 || row >= rows.RowCount() || TrimWhite(rows.Cell(row, kListType)).empty())
        return;
    // A folder row opens the folder in the tree.
    if (IsFolderListRow(rows, row)) {
        ShowFolderCounts();
        const TreeNodeId item = static_cast<TreeNodeId>(ParseDecimalU64(rows.Cell(row, kListTreeItem)));
        if (session_.Results().Tree().IsValid(item))
            resultsTree_->SelectItem(item);
        return;
    }
    // A file: copied into this run's temporary folder and handed to the
    // desktop. Nothing without a volume to read it from, or while a copy runs.
    if (!session_.Volumes() || session_.Volumes()->Empty() || session_.OpenFileRunning())
        return;
    if (ScanRunning() || ListBusy() || LogJobRunning())
        return;
    const std::optional<SaveRow> found = session_.SaveRowOfList(row);
    if (!found)
        return;
    const SaveRow& file = *found;
    const std::string folder = TemporaryExtractFolder::Instance().Path();
    if (folder.empty()) {
        ShowMessage(Owner(), QString::fromLatin1(kNoTemporaryFolderText));
        return;
    }
    QWidget* owner = Owner();
    openWindow_ = new OpenSingleFileDialog(owner);
    openWindow_->SetFile(Q(OpenDisplayName(file.name)), file.size);
    openWindow_->SetStopAction([this] { session_.StopOpenFile(); });
    if (!session_.StartOpenFile(file, folder)) {
        delete openWindow_.data();
        return;
    }
    SetInputHeld(host_, true);
    openWindow_->setEnabled(true);
    openWindow_->move(owner->geometry().center() - openWindow_->rect().center());
    openWindow_->show();
    openWindow_->raise();
    ShowOpenProgress();
    openTimer_.start();
}

void FileSystemSearchView::ShowOpenProgress()
{
    const OpenFoundFileJob* job = session_.OpenFileJob();
    if (!job || !openWindow_)
        return;
    openWindow_->SetProgress(job->Counters().fileBytesDone.load(), job->Counters().fileBytesTotal.load());
    openWindow_->SetStatusText(Q(job->StatusText()));
}

void FileSystemSearchView::OnOpenFileFinished()
{
    if (!session_.FinishOpenFile())
        return;
    openTimer_.stop();
    if (openWindow_) {
        openWindow_->hide();
        openWindow_->deleteLater();
        openWindow_ = nullptr;
    }
    if (host_ && !stoppingShown_)
        SetInputHeld(host_, false);
    // Closing stopped the copy: the window closes, nothing is opened.
    if (afterWork_) {
        GoOnAfterWork();
        return;
    }
    fileList_->viewport()->update();
    const OpenFoundFileJob* job = session_.OpenFileJob();
    if (!job)
        return;
    QWidget* owner = Owner();
    const QString path = Q(job->Path());
    if (!job->Openable())
        ShowMessage(owner, Q(job->Message()));
    else if (!QFileInfo::exists(path))
        ShowMessage(owner, QString::fromLatin1(kOpenFileMissingText));
    else {
        // The opener may start and then find no program for the file.
        auto noProgram = [owner = QPointer<QWidget>(owner), path] {
            ShowMessage(owner.data(), QString::fromLatin1(kNoApplicationText).arg(path));
        };
        if (!ShellOpenFile(path, noProgram))
            noProgram();
    }
    emit fileOpened();
}

}  // namespace torvane
