#include "fsrecovery/gui/fs_search_dialog.h"

#include "app/ui/message_dialog.h"
#include "app/ui/tri_state_tree.h"
#include "base/program_state.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/fs_search_view.h"
#include "partsearch/gui/partition_search_view.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace torvane {

FileSystemSearchDialog::FileSystemSearchDialog(torvane::RecoveryMode recoveryMode, QWidget* parent)
    : SearchDialogBase(recoveryMode, parent)
{
    drivePanel_ = EmbedDriveTreePanel(this, DriveTreeArea(), PlaceholderPanel());
    // The partition-search controls go under the tree, in every dialog alike.
    AttachDrivePanel(drivePanel_, new PartitionSearchView(this, drivePanel_, DriveTreeArea()));
}

void FileSystemSearchDialog::AttachSearchView(FileSystemSearchView* view)
{
    searchView_ = view;
    BodyLayout()->addWidget(searchView_, 0);   // takes the height once results show
    drivePanel_->SetIdleQuery([this] { return searchView_->BasicScanCount() == 0; });
    drivePanel_->SetResultsQuery([this] { return searchView_->BasicScanCount() > 0; });
    // A scan of a disk that lists no partition waits for the partition search.
    if (PartitionSearch())
        searchView_->Session().SetAutomaticPartitionSearch(PartitionSearch()->AutomaticSearch());
}

void FileSystemSearchDialog::FillDriveTree(const std::shared_ptr<DriveListSnapshot>& drives)
{
    drivePanel_->Adopt(drives);
    if (drivePanel_->Tree())
        drivePanel_->Tree()->setFocus();
    // Opened for a scan log (the command line, the main window's Load Log, a
    // hand-over): the dialog loads it as soon as it runs.
    if (!ProgramState::Instance().PendingScanLogPath.Empty())
        QTimer::singleShot(0, searchView_, [this] { LoadPendingLogWhenQuiet(); });
}

void FileSystemSearchDialog::LoadPendingLogWhenQuiet()
{
    // One box at a time: the drive list is built and what it had to say (the
    // disks that cannot be read, no disk at all) is answered before the log
    // loads and says it has loaded.
    if (ProgramState::Instance().PendingScanLogPath.Empty())
        return;   // Back was pressed meanwhile
    if (drivePanel_->RefreshRunning() || OtherBoxOpen(this)) {
        QTimer::singleShot(50, searchView_, [this] { LoadPendingLogWhenQuiet(); });
        return;
    }
    searchView_->OnLoadLog();
}

void FileSystemSearchDialog::OnScanNow()
{
    searchView_->OnScanNow();
}

void FileSystemSearchDialog::OnStop()
{
    searchView_->OnStop();
}

void FileSystemSearchDialog::OnBack()
{
    if (searchView_->OnBack())
        return;
    // No scan yet: back to the main window.
    ClosePopulateWindow(true);
    SearchDialogBase::OnBack();
}

void FileSystemSearchDialog::OnClose()
{
    show();
    if (!searchView_->ConfirmClose())
        return;
    CloseWhenWorkEnded();
}

bool FileSystemSearchDialog::StopRunningWorkThen(std::function<void()> then)
{
    return searchView_->StopWorkThen(std::move(then));
}

void FileSystemSearchDialog::StopRunningWork()
{
    searchView_->StopRunningWork();
}

void FileSystemSearchDialog::RestoreBusyState()
{
    if ((searchView_->ListBusy() || searchView_->LogJobRunning()) && searchView_->ResultsTree())
        searchView_->ResultsTree()->setEnabled(false);
}

void FileSystemSearchDialog::SetFoundCountStatus(const QString& text)
{
    searchView_->SetFoundCountStatus(text);
}

QString FileSystemSearchDialog::SelectedResultsItemText() const
{
    return searchView_->SelectedResultsItemText();
}

bool FileSystemSearchDialog::HasSelectedResultsItem() const
{
    return !searchView_->SelectedResultsItemText().isNull();
}

}  // namespace torvane
