// The Basic Search view's saving and scan logs: Save Data, Save Log, Load Log and the results a log brings back.
#include "fsrecovery/gui/basic_search_view.h"
#include "fsrecovery/gui/basic_search_view_modal.h"
#include "fsrecovery/gui/basic_search_view_texts.h"
#include "base/main_window_state.h"
#include "app/ui/message_dialog.h"
#include "base/start_up.h"
#include "base/program_state.h"
#include "app/ui/color_static.h"
#include "app/ui/system_image_list.h"
#include "app/ui/tree_class.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/ui_fonts.h"
#include "app/ui/xp_style_button.h"
#include "base/status_routines.h"
#include "base/text_routines.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/gui/property_table_view.h"
#include "fsrecovery/store/name_rules.h"
#include "results/file_list_columns.h"
#include "results/file_list_rows.h"
#include "results/gui/file_list_view.h"
#include "results/gui/open_single_file_dialog.h"
#include "results/gui/populate_window.h"
#include "results/save_walkers.h"
#include "results/file_system_volume.h"
#include "results/gui/saving_dialog.h"
#include "results/gui/scan_log_dialog.h"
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

void CBasicSearchView::OnSaveData()
{
    // Saving goes straight to the checked items, with no scan-state checks here.
    SaveCheckedItems();
}

void CBasicSearchView::OnSaveLog()
{
    QWidget* owner = Owner();
    // The checks run in order: no scan yet, then a scan or listing running, then a log job. Only a
    // save that actually starts returns without RestoreBusyState.
    if (m_session.ScanCount() == 0) {
        ShowMessage(owner, Q(Texts().SaveLogBeforeScanText));
    } else if (ScanRunning() || ListBusy()) {
        ModalGuard guard(this);
        ShowMessageWhileWorkRuns(owner, Q(Texts().ScanRunningSaveLogText), ScanOrListingRunning());
    } else if (!LogJobRunning()) {
        SaveScanLog();
        return;
    }
    // Reached after either message, and also when a log job is already running, where nothing is
    // shown.
    RestoreBusyState();
}

ScanLogSourceFacts CBasicSearchView::SourceFacts() const
{
    std::vector<std::string> identities;
    // With no drive panel or inventory, the identity list stays empty; otherwise it is copied
    // under the inventory's lock.
    if (m_drives && m_drives->Inventory()) {
        std::shared_ptr<DriveInventory> inv = m_drives->Inventory();
        auto lock = inv->Lock();
        identities = inv->DiskIdentityList;
    }
    return ScanLogSourceFactsOf(m_session.Partition(), identities, m_selectionDescription);
}

int CBasicSearchView::SaveScanLog()
{
    QWidget* owner = Owner();
    // Returns 0 without any dialog while another job runs. The result is 1 only when the log was
    // written.
    if (m_session.ScanCount() == 0 || ScanRunning() || ListBusy() || LogJobRunning())
        return 0;
    // The dialog stays disabled while the path is asked for, so it cannot be used behind the file
    // dialog.
    if (m_host)
        m_host->setEnabled(false);
    const QString path = AskScanLogSavePath(owner);
    if (m_host)
        m_host->setEnabled(true);
    // An empty path is a cancelled dialog: the host is brought back to the front and nothing is
    // saved.
    if (path.isEmpty()) {
        if (m_host) {
            m_host->raise();
            m_host->activateWindow();
        }
        return 0;
    }
    ScanLogSaveRequest request;
    request.path = path.toStdString();
    request.source = SourceFacts();
    // A save that fails to start returns 0 without a message.
    if (!m_session.StartSaveLog(std::move(request)))
        return 0;

    // The writer runs on its worker; the dialog waits, disabled, for its end.
    QPushButton* back = m_host ? m_host->findChild<QPushButton*>(QStringLiteral("BackButton")) : nullptr;
    if (back)
        back->setEnabled(false);
    if (m_host)
        m_host->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The local event loop keeps the UI responsive until OnLogSaved quits it through m_pSaveLoop.
    QEventLoop loop;
    m_pSaveLoop = &loop;
    // The loop is entered only if the job is still running; a job already finished would leave it
    // waiting for a quit that never comes.
    if (m_session.SaveLogJob() && m_session.SaveLogJob()->Running())
        loop.exec();
    // Cleared before anything else, so a later OnLogSaved cannot quit a loop that no longer
    // exists.
    m_pSaveLoop = nullptr;
    QApplication::restoreOverrideCursor();
    m_session.FinishSaveLog();
    if (m_host)
        m_host->setEnabled(true);
    if (back)
        back->setEnabled(true);

    const ScanLogSaveJob* job = m_session.SaveLogJob();
    // Success needs both an ok result and a job that did not fail. The message comes from the
    // result, or is empty when there is no job.
    const bool written = job && job->Result().ok() && !job->Failed();
    if (written)
        ShowMessage(owner, QString::fromLatin1(kScanLogSavedText));
    else
        ShowMessage(owner, Q(job ? job->Result().message : std::string()));
    // logSaved is emitted whether or not the log was written.
    emit logSaved();
    return written ? 1 : 0;
}

void CBasicSearchView::OnLogSaved()
{
    // Does nothing unless SaveScanLog is waiting in its loop.
    if (m_pSaveLoop)
        m_pSaveLoop->quit();
}

void CBasicSearchView::OnLoadLog()
{
    QWidget* owner = Owner();
    ProgramState& state = ProgramState::Instance();
    // After any scan, loading is refused, and the pending path is dropped so it is not loaded
    // later.
    if (m_session.ScanCount() != 0) {
        state.PendingScanLogPath.Clear();
        ModalGuard guard(this);
        if (ScanRunning() || ListBusy())
            ShowMessageWhileWorkRuns(owner, QString::fromLatin1(kLoadLogDuringScanText), ScanOrListingRunning());
        else
            ShowMessage(owner, QString::fromLatin1(kLoadLogLaterText));
        RestoreBusyState();
        return;
    }
    // Silently ignored while a log job or scan is running.
    if (LogJobRunning() || ScanRunning())
        return;
    // The pending log is taken once; a later Load Log asks.
    std::string path = state.PendingScanLogPath.Get();
    state.PendingScanLogPath.Clear();
    // With no pending path the user is asked; a cancel returns before any view has changed.
    if (path.empty()) {
        path = AskScanLogOpenPath(owner).toStdString();
        if (path.empty())
            return;
    }
    // The path is kept for the hand-over case in OnLogLoadFinished.
    m_loadPath = path;
    // The counters read zero while the log loads.
    state.StatusFileCount = 0;
    state.StatusFolderCount = 0;
    ShowFolderCounts();

    // The loading view: the progress of the tree and the file table.
    ShowResultViews(false);
    ShowDriveViews(false);
    m_session.SetupResultColumns();
    m_pFileList->ShowResultColumns();
    m_pScanPanel->show();
    m_pStop->hide();
    for (CColorStatic* s : {m_pStatus, m_pRangeLabel, m_pRangeText, m_pSector, m_pOfTotal})
        s->hide();
    m_pProgress->show();
    SetProgressRange64(m_pProgress, 0, 1, 1);
    m_pStepText->setText(QString::fromLatin1(kScanLogLoadingStepText));
    m_pStepText->show();
    if (m_host)
        if (auto* back = m_host->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(false);
    m_pScanNow->hide();
    m_pLoadLog->hide();
    m_pInstruction->setText(Q(Texts().SelectFilesToSaveText));
    m_pLiveList->hide();
    m_pResultsTree->setEnabled(false);

    ScanLogLoadRequest request;
    request.path = path;
    // If the load does not start, the drive selection view comes back.
    if (!m_session.StartLoadLog(std::move(request))) {
        ReturnToDriveSelection();
        return;
    }
    // The flag stays set until OnLogLoadFinished clears it. The timer drives the progress bar
    // through OnLoadTimer.
    MainWindowState::Instance().BasicLogLoadThread = 1;
    m_loadTimer.start();
}

void CBasicSearchView::OnLoadTimer()
{
    const ScanLogLoadJob* job = m_session.LoadLogJob();
    if (!job)
        return;
    // A total of 0 means the job has not yet counted its work, so the bar is left as it is.
    const std::uint64_t total = job->total.load();
    if (total > 0)
        UpdateProgress64(m_pProgress, 0, total, job->done.load(), 1, true, true);
}

void CBasicSearchView::OnLogLoadFinished()
{
    // When FinishLoadLog refuses, the timer and the flag are left running.
    if (!m_session.FinishLoadLog())
        return;
    m_loadTimer.stop();
    MainWindowState::Instance().BasicLogLoadThread = 0;
    const ScanLogLoadJob* job = m_session.LoadLogJob();
    if (!job)
        return;
    QWidget* owner = Owner();
    // Going back to the drive view forgets the job: keep what it said.
    const ScanLogLoadOutcome outcome = job->Outcome();
    const std::string message = job->Message();
    const int handOverMode = job->HandOverMode();
    // Loaded and Damaged logs both show their results; only the message differs.
    if (outcome == ScanLogLoadOutcome::Loaded || outcome == ScanLogLoadOutcome::Damaged) {
        ShowLoadedResults(job->SourceDescription());
        // A log that broke off shows what it held and says it is invalid.
        ShowMessage(owner, outcome == ScanLogLoadOutcome::Loaded ? QString::fromLatin1(kScanLogLoadedText)
                                                                 : Q(message));
        TreeModel& tree = m_session.Results().Tree();
        const TreeNodeId root = tree.RootItem();
        if (root != kNoTreeNode) {
            // Clearing the selection first makes selecting the root a change even when it was
            // already selected.
            m_pResultsTree->SelectItem(kNoTreeNode);
            m_pResultsTree->SelectItem(root);
        }
        const TreeNodeId misc = m_session.Results().MiscFolderItem();
        // The miscellaneous folder is expanded only when the loaded tree has a valid one.
        if (misc != kNoTreeNode && tree.IsValid(misc)) {
            tree.RequestExpand(misc);
            m_pResultsTree->ExpandItem(misc);
        }
    } else if (outcome == ScanLogLoadOutcome::HandOver) {
        // The drive view is restored before the log, its mode and its saved path are handed over.
        ReturnToDriveSelection();
        HandOverScanLog(m_host.data(), handOverMode, m_loadPath);
    } else {
        ReturnToDriveSelection();
        if (!message.empty())
            ShowMessage(owner, Q(message));
    }
    // Emitted for every outcome once the job has finished.
    emit logLoaded();
}

void CBasicSearchView::ShowLoadedResults(const std::string& description)
{
    ShowStopSearchControls(false);
    m_pScanPanel->hide();
    m_pStepText->hide();
    m_pStepText->setText(QString());
    // The status labels that OnLoadLog hid are shown again.
    for (CColorStatic* s : {m_pStatus, m_pRangeLabel, m_pRangeText, m_pSector, m_pOfTotal})
        s->show();
    m_pInstruction->setText(Q(Texts().SelectFilesToSaveText));
    // Stored so that SourceFacts for a later Save Log describes the loaded source.
    m_selectionDescription = description;
    m_pDescription->setText(Q(description));
    m_pDescription->show();
    UpdateCounters();
    m_pCounters->show();
    m_pResultsTree->setEnabled(true);
    ShowResultViews(true);
    m_pSaveData->show();
    m_pSaveLog->show();
    m_pScanNow->hide();
    m_pLoadLog->hide();
    // The tree model publishes its changes only if one is attached.
    if (m_pResultsTree->itemModel())
        m_pResultsTree->itemModel()->publishChanges();
    if (m_host)
        if (auto* back = m_host->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(true);
    const TreeNodeId root = m_session.Results().Tree().RootItem();
    if (root != kNoTreeNode) {
        m_session.Results().Tree().RequestExpand(root);
        m_pResultsTree->ExpandItem(root);
    }
}

void CBasicSearchView::ReturnToDriveSelection()
{
    // The labels hidden during a load come back before the view resets for a new selection.
    for (CColorStatic* s : {m_pStatus, m_pRangeLabel, m_pRangeText, m_pSector, m_pOfTotal})
        s->show();
    m_pStepText->setText(QString());
    ResetForNewSelection();
    if (m_host)
        if (auto* back = m_host->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(true);
}

}  // namespace torvane
