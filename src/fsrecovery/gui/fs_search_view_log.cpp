// The file-system search view's saving and scan logs: Save Data, Save Log, Load Log and the results a log brings back.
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
#include "fsrecovery/gui/fs_search_view_modal.h"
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
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace torvane {

using namespace basic_view_detail;

// ---- saving and the scan log ---------------------------------------------------------------

void FileSystemSearchView::OnSaveData() { SaveCheckedItems(); }

// The four cases: with no scan yet a message says there is nothing to save; while a scan or a
// listing runs, a message stays up while that work goes on; with no log job running, the log is
// saved; while a log job already runs, nothing is shown. The middle message runs under a
// ModalGuard, so handlers that open boxes wait until it closes.
void FileSystemSearchView::OnSaveLog()
{
    QWidget* owner = Owner();
    if (session_.ScanCount() == 0) {
        ShowMessage(owner, Q(Texts().SaveLogBeforeScanText));
    } else if (ScanRunning() || ListBusy()) {
        // The guard lasts until the end of this branch. When its count drops to zero, its
        // destructor queues any handlers that waited.
        ModalGuard guard(this);
        ShowMessageWhileWorkRuns(owner, Q(Texts().ScanRunningSaveLogText), ScanOrListingRunning());
    } else if (!LogJobRunning()) {
        // SaveScanLog releases the held input and the Back button itself, so this branch returns
        // before RestoreBusyState.
        SaveScanLog();
        return;
    }
    // Every branch except the save itself ends here: after either message, or when a log job was
    // already running.
    RestoreBusyState();
}

// Collects the partition, the selection description and a copy of the drive inventory's disk
// identities for the log writer. With no drive view or no inventory, the identity list stays
// empty.
ScanLogSourceFacts FileSystemSearchView::SourceFacts() const
{
    std::vector<std::string> identities;
    if (drives_ && drives_->Inventory()) {
        // The shared_ptr keeps the inventory alive while its lock is held and the list is copied.
        std::shared_ptr<DriveInventory> inv = drives_->Inventory();
        auto lock = inv->Lock();
        identities = inv->DiskIdentityList;
    }
    return ScanLogSourceFactsOf(session_.Partition(), identities, selectionDescription_);
}

// Returns 1 when the log was written and 0 otherwise. That covers nothing scanned, other work
// running, a cancelled path dialog, a job that failed to start, and a failed write. The call
// blocks in a nested event loop until OnLogSaved quits it.
int FileSystemSearchView::SaveScanLog()
{
    QWidget* owner = Owner();
    if (session_.ScanCount() == 0 || ScanRunning() || ListBusy() || LogJobRunning())
        return 0;
    // The host is disabled while the path dialog is open, so it takes no clicks meanwhile. It is
    // enabled again whatever the answer.
    if (host_)
        host_->setEnabled(false);
    const QString path = AskScanLogSavePath(owner);
    if (host_)
        host_->setEnabled(true);
    // An empty path means the dialog was cancelled. The host is raised and activated again, and
    // nothing is started.
    if (path.isEmpty()) {
        if (host_) {
            host_->raise();
            host_->activateWindow();
        }
        return 0;
    }
    ScanLogSaveRequest request;
    request.path = path.toStdString();
    request.source = SourceFacts();
    // If the job fails to start, nothing was held yet, so there is nothing to undo.
    if (!session_.StartSaveLog(std::move(request)))
        return 0;

    // The writer runs on its worker; the dialog waits for its end, taking no input.
    QPushButton* back = host_ ? host_->findChild<QPushButton*>(QStringLiteral("BackButton")) : nullptr;
    if (back)
        back->setEnabled(false);
    SetInputHeld(host_, true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // saveLoop_ is how OnLogSaved reaches this loop. exec runs only while the job still runs, and
    // the pointer is cleared right after, so a later OnLogSaved does nothing.
    QEventLoop loop;
    saveLoop_ = &loop;
    if (session_.SaveLogJob() && session_.SaveLogJob()->Running())
        loop.exec();
    saveLoop_ = nullptr;
    QApplication::restoreOverrideCursor();
    // The job is still read after FinishSaveLog: its result decides the message below.
    session_.FinishSaveLog();
    // When StopWorkThen shows its own wait (stoppingShown_), input stays held; GoOnAfterWork
    // releases it.
    if (host_ && !stoppingShown_)
        SetInputHeld(host_, false);
    if (back)
        back->setEnabled(true);
    const ScanLogSaveJob* job = session_.SaveLogJob();
    // A write counts as done only if the job exists, its result is ok, and it did not fail.
    const bool written = job && job->Result().ok() && !job->Failed();
    // Closing waited for the log to be written: the window goes now.
    if (afterWork_) {
        GoOnAfterWork();
        return written ? 1 : 0;
    }
    if (written)
        ShowMessage(owner, QString::fromLatin1(kScanLogSavedText));
    else
        ShowMessage(owner, Q(job ? job->Result().message : std::string()));
    emit logSaved();
    return written ? 1 : 0;
}

// Quits only the nested loop of SaveScanLog. With no loop waiting, it does nothing.
void FileSystemSearchView::OnLogSaved()
{
    if (saveLoop_)
        saveLoop_->quit();
}

// A log loads only before any scan. The view switches to a loading display, and the worker's end
// is handled in OnLogLoadFinished.
void FileSystemSearchView::OnLoadLog()
{
    QWidget* owner = Owner();
    ProgramState& state = ProgramState::Instance();
    if (session_.ScanCount() != 0) {
        // With results already present, a pending log path is dropped, so it is never loaded
        // later.
        state.PendingScanLogPath.Clear();
        ModalGuard guard(this);
        if (ScanRunning() || ListBusy())
            ShowMessageWhileWorkRuns(owner, QString::fromLatin1(kLoadLogDuringScanText), ScanOrListingRunning());
        else
            ShowMessage(owner, QString::fromLatin1(kLoadLogLaterText));
        RestoreBusyState();
        return;
    }
    // Returning here leaves the pending path in place for a later call.
    if (LogJobRunning() || ScanRunning())
        return;
    // The pending log is taken once; a later Load Log asks.
    std::string path = state.PendingScanLogPath.Get();
    state.PendingScanLogPath.Clear();
    // With no pending path the user is asked; a cancelled dialog leaves the view unchanged.
    if (path.empty()) {
        path = AskScanLogOpenPath(owner).toStdString();
        if (path.empty())
            return;
    }
    // Kept for OnLogLoadFinished, which hands this path on when the log belongs to another search.
    loadPath_ = path;
    // Counts are zeroed first, so the status shows no stale folder totals during the load.
    state.StatusFileCount = 0;
    state.StatusFolderCount = 0;
    listUnreadableSectors_ = 0;
    ShowFolderCounts();

    // The loading view: the progress of the tree and the file table.
    ShowResultViews(false);
    ShowDriveViews(false);
    session_.SetupResultColumns();
    fileList_->ShowResultColumns();
    scanPanel_->show();
    stop_->hide();
    // These labels are hidden during the load. ShowLoadedResults and ReturnToDriveSelection show
    // them again.
    for (ColourLabel* s : {status_, rangeLabel_, rangeText_, sector_, ofTotal_})
        s->hide();
    progress_->show();
    // The bar holds the range 0..1 until OnLoadTimer learns the job's total.
    SetProgressRange64(progress_, 0, 1, 1);
    stepText_->setText(QString::fromLatin1(kScanLogLoadingStepText));
    stepText_->show();
    if (host_)
        if (auto* back = host_->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(false);
    scanNow_->hide();
    loadLog_->hide();
    instruction_->setText(Q(Texts().SelectFilesToSaveText));
    liveList_->hide();
    resultsTree_->setEnabled(false);

    ScanLogLoadRequest request;
    request.path = path;
    // If the load fails to start, the loading display is undone by going back to drive selection.
    if (!session_.StartLoadLog(std::move(request))) {
        ReturnToDriveSelection();
        return;
    }
    // The flag stays 1 while the load runs; OnLogLoadFinished sets it back to 0.
    MainWindowState::Instance().BasicLogLoadThread = 1;
    loadTimer_.start();
}

// Polled by loadTimer_. The bar follows the job's atomic done and total counts, and a total of 0
// leaves it untouched. For example, done 500 of total 2000 shows a quarter.
void FileSystemSearchView::OnLoadTimer()
{
    const ScanLogLoadJob* job = session_.LoadLogJob();
    if (!job)
        return;
    const std::uint64_t total = job->total.load();
    if (total > 0)
        UpdateProgress64(progress_, 0, total, job->done.load(), 1, true, true);
}

// If FinishLoadLog refuses, the timer keeps running and nothing changes.
void FileSystemSearchView::OnLogLoadFinished()
{
    if (!session_.FinishLoadLog())
        return;
    loadTimer_.stop();
    MainWindowState::Instance().BasicLogLoadThread = 0;
    // Closing stopped the load: the window goes, nothing is shown.
    if (afterWork_) {
        GoOnAfterWork();
        return;
    }
    const ScanLogLoadJob* job = session_.LoadLogJob();
    if (!job)
        return;
    QWidget* owner = Owner();
    // Going back to the drive view forgets the job: keep what it said.
    const ScanLogLoadOutcome outcome = job->Outcome();
    const std::string message = job->Message();
    const RecoveryMode handOverMode = job->HandOverMode();
    // Loaded and Damaged both show the results. Damaged shows the job's message instead of the
    // loaded text.
    if (outcome == ScanLogLoadOutcome::Loaded || outcome == ScanLogLoadOutcome::Damaged) {
        ShowLoadedResults(job->SourceDescription());
        // A log that broke off shows what it held and says it is invalid.
        // Each search says it in its own words (the Deep one's spacing differs).
        const char* loaded = kind_.mode == RecoveryMode::Deep ? kDeepScanLogLoadedText : kScanLogLoadedText;
        ShowMessage(owner, outcome == ScanLogLoadOutcome::Loaded ? QString::fromLatin1(loaded) : Q(message));
        TreeModel& tree = session_.Results().Tree();
        const TreeNodeId root = tree.RootItem();
        if (root != kNoTreeNode) {
            // Clearing the selection first makes selecting the root a change even when the root
            // was already selected.
            resultsTree_->SelectItem(kNoTreeNode);
            resultsTree_->SelectItem(root);
        }
        const TreeNodeId misc = session_.Results().MiscFolderItem();
        // The miscellaneous folder opens only when it exists and is still a valid node.
        if (misc != kNoTreeNode && tree.IsValid(misc)) {
            tree.RequestExpand(misc);
            resultsTree_->ExpandItem(misc);
        }
    } else if (outcome == ScanLogLoadOutcome::HandOver) {
        // The hand-over mode and log path are passed on only after the view has gone back to drive
        // selection.
        ReturnToDriveSelection();
        HandOverScanLog(host_.data(), handOverMode, loadPath_);
    } else {
        // Any other outcome goes back to drive selection. A message appears only if the job gave
        // one.
        ReturnToDriveSelection();
        if (!message.empty())
            ShowMessage(owner, Q(message));
    }
    // Emitted for every outcome, but not when afterWork_ took over or there was no job.
    emit logLoaded();
}

// Undoes the loading display from OnLoadLog. The description is kept in selectionDescription_,
// which SourceFacts writes into any log saved later.
void FileSystemSearchView::ShowLoadedResults(const std::string& description)
{
    ShowStopSearchControls(false);
    scanPanel_->hide();
    stepText_->hide();
    stepText_->setText(QString());
    for (ColourLabel* s : {status_, rangeLabel_, rangeText_, sector_, ofTotal_})
        s->show();
    instruction_->setText(Q(Texts().SelectFilesToSaveText));
    selectionDescription_ = description;
    description_->setText(Q(description));
    description_->show();
    UpdateCounters();
    counters_->show();
    resultsTree_->setEnabled(true);
    ShowResultViews(true);
    saveData_->show();
    saveLog_->show();
    scanNow_->hide();
    loadLog_->hide();
    // Publishing makes the model show the tree the load built while the tree was disabled.
    if (resultsTree_->itemModel())
        resultsTree_->itemModel()->publishChanges();
    // The file systems the log holds, listed as after the scan that wrote it.
    ShowFoundFileSystems();
    if (host_)
        if (auto* back = host_->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(true);
    // The root opens when the tree has one, as after a scan.
    const TreeNodeId root = session_.Results().Tree().RootItem();
    if (root != kNoTreeNode) {
        session_.Results().Tree().RequestExpand(root);
        resultsTree_->ExpandItem(root);
    }
}

// Shows the labels OnLoadLog hid and re-enables Back, with ResetForNewSelection in between.
void FileSystemSearchView::ReturnToDriveSelection()
{
    for (ColourLabel* s : {status_, rangeLabel_, rangeText_, sector_, ofTotal_})
        s->show();
    stepText_->setText(QString());
    ResetForNewSelection();
    if (host_)
        if (auto* back = host_->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(true);
}

}  // namespace torvane
