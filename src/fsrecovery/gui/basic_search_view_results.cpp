// The Basic Search view's results: the tree's selection lists its folder, and a listed file opens.
#include "fsrecovery/gui/basic_search_view.h"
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

// ---- results tree and file list ------------------------------------------------------------

void CBasicSearchView::OnResultsSelChanged(TreeNodeId item)
{
    // Nothing is listed while a listing is still busy or before any scan has run.
    if (ListBusy() || m_session.ScanCount() == 0)
        return;
    // While the scan runs, the selection is cleared instead of listed. An empty item that this may
    // report back stops at the kNoTreeNode check below.
    if (ScanRunning()) {
        // No listing while the scan changes the tree.
        m_pResultsTree->SelectItem(kNoTreeNode);
        return;
    }
    if (item == kNoTreeNode)
        return;
    TreeModel& tree = m_session.Results().Tree();
    // The root shows the drive image, a folder its closed-folder image.
    if (tree.Parent(item) == kNoTreeNode && tree.Text(item).rfind(kRootItemText, 0) == 0)
        tree.SetImage(item, 0);
    else
        tree.SetImage(item, 1);
    // When BeginFolderSelection declines the item, it returns before the population window, the
    // disabled host and the wait cursor are set up, so there is nothing to undo.
    if (!BeginFolderSelection(m_session.ListState(), tree, item))
        return;

    // The population window is made once and kept for later listings. Its cancel button only asks
    // the session to stop listing; the end still arrives through OnListJobFinished.
    if (!m_pPopulate) {
        m_pPopulate = new CPopulate(m_host ? static_cast<QWidget*>(m_host.data()) : this);
        m_pPopulate->SetCancelAction([this] { m_session.StopListing(); });
        Dialogs().PopulateWndPtr = m_pPopulate.data();
    }
    // The dialog is disabled while the list fills, which takes the focus
    // away: it goes back where it was (Space on the tree ticks the item).
    // (The dialog's own focus child: the dialog need not be the active window.)
    m_focusBeforeListing = m_host ? m_host->focusWidget() : QApplication::focusWidget();
    // The host stays disabled until OnListJobFinished enables it again. The focus is taken above,
    // before disabling, while it still sits where the user left it.
    if (m_host)
        m_host->setEnabled(false);
    // Qt stacks override cursors, so this one must be matched by exactly one
    // restoreOverrideCursor, which OnListJobFinished does.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pPopulate->SetListingRunning(true);
    m_pPopulate->setEnabled(true);
    if (QWidget* owner = m_host ? static_cast<QWidget*>(m_host.data()) : window())
        m_pPopulate->move(owner->geometry().center() - m_pPopulate->rect().center());
    m_pPopulate->show();
    m_pPopulate->raise();

    // Repaints of the file list are held off while it fills and are switched back on when the
    // listing finishes.
    m_pFileList->setUpdatesEnabled(false);
    // A listing that could not start has no job to finish, so the finishing path runs at once.
    if (!m_session.StartListing(item))
        OnListJobFinished();
}

void CBasicSearchView::OnListJobFinished()
{
    // While a box of the view is open, this call is queued; the modal guard runs it again when the
    // last box closes.
    if (DeferWhileModal(&CBasicSearchView::OnListJobFinished))
        return;
    // When FinishListing refuses, the method returns before anything set up for the listing is
    // restored.
    if (!m_session.FinishListing())
        return;
    if (m_pPopulate) {
        m_pPopulate->SetListingRunning(false);
        m_pPopulate->hide();
    }
    QApplication::restoreOverrideCursor();
    m_pFileList->setUpdatesEnabled(true);
    m_pFileList->ApplyIcons();
    m_pFileList->FitColumnsToContent();
    if (m_host)
        m_host->setEnabled(true);
    m_pResultsTree->setEnabled(true);
    // Focus is handed back only to a widget that can still take it. A widget hidden or disabled
    // meanwhile is skipped.
    if (m_focusBeforeListing && m_focusBeforeListing->isVisible() && m_focusBeforeListing->isEnabled()) {
        // The population window had the keyboard: the dialog takes it back
        // (without a window manager nobody else would hand it over).
        if (QWidget* top = m_focusBeforeListing->window();
            top && !top->isActiveWindow() && !QApplication::activeModalWidget())
            top->activateWindow();
        m_focusBeforeListing->setFocus(Qt::OtherFocusReason);
    }
    // Cleared so a later listing never restores focus to a widget kept from this one.
    m_focusBeforeListing = nullptr;

    // Without a job, the counts shown are zero and no end box appears.
    ListingEndNotice notice = ListingEndNotice::None;
    std::uint64_t files = 0, folders = 0;
    if (const FileListPopulationJob* job = m_session.ListJob()) {
        notice = job->EndNotice();
        files = job->ListedFileCount();
        folders = job->ListedFolderCount();
    }
    ProgramState::Instance().StatusFileCount = files;
    ProgramState::Instance().StatusFolderCount = folders;
    ShowFolderCounts();
    // The folder's own file count beside the description (the Basic Search only).
    RecoveredFolder* rec = m_session.RecoveryMode() == 1 ? m_session.Results().FolderOfItem(m_session.ListState().LastPopulatedItem) : nullptr;
    if (rec) {
        m_pTreeCount->setText(QStringLiteral("Tree:%1").arg(rec->fileCount));
        m_pTreeCount->show();
    }
    emit listPopulated();

    QWidget* owner = Owner();
    // An empty result shows its box on every listing. The end-of-search box shows only once,
    // because the EndBoxShown flag stays set afterwards.
    if (notice == ListingEndNotice::EmptyResult) {
        ShowEndOfSearchMessage(owner, 0, m_session.ScanStoppedByUser());
    } else if (notice == ListingEndNotice::SearchFinished && !m_session.EndBoxShown()) {
        m_session.SetEndBoxShown(true);
        ShowEndOfSearchMessage(owner, 1, m_session.ScanStoppedByUser());
    }
}

void CBasicSearchView::OnResultListDoubleClicked(const QModelIndex& index)
{
    if (!index.isValid() || m_session.ScanCount() == 0)
        return;
    // The view's row is mapped through sourceRow, so sorting the list does not change which record
    // opens.
    OpenListRow(m_pFileList->sourceRow(index.row()));
}

void CBasicSearchView::OnOpenFile()
{
    if (m_session.ScanCount() == 0 || !m_pFileList->selectionModel())
        return;
    const QModelIndexList selected = m_pFileList->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    // Only one row opens: the topmost selected one. For example, with view rows 7, 2 and 5
    // selected, row 2 is mapped and opened.
    int first = selected.first().row();
    for (const QModelIndex& index : selected)
        first = std::min(first, index.row());
    OpenListRow(m_pFileList->sourceRow(first));
}

void CBasicSearchView::OpenListRow(int row)
{
    ListRowModel& rows = m_pFileList->Rows();
    // Rows out of range, and rows whose type cell is blank after trimming, open nothing.
    if (row < 0 || row >= rows.RowCount() || TrimWhite(rows.Cell(row, kListType)).empty())
        return;
    // A folder row opens the folder in the tree.
    if (IsFolderListRow(rows, row)) {
        ShowFolderCounts();
        // A folder row keeps its tree item as decimal text. A value that is not a valid node of
        // the results tree is ignored.
        const TreeNodeId item = static_cast<TreeNodeId>(ParseDecimalU64(rows.Cell(row, kListTreeItem)));
        if (m_session.Results().Tree().IsValid(item))
            m_pResultsTree->SelectItem(item);
        return;
    }
    // A file: copied into this run's temporary folder and handed to the
    // desktop. Nothing without a volume to read it from, or while a copy runs.
    if (!m_session.Volumes() || m_session.Volumes()->Empty() || m_session.OpenFileRunning())
        return;
    // Opening a file waits for any scan, listing or log job to end, so that only one job reads the
    // volume at a time.
    if (ScanRunning() || ListBusy() || LogJobRunning())
        return;
    const std::optional<SaveRow> found = m_session.SaveRowOfList(row);
    if (!found)
        return;
    const SaveRow& file = *found;
    const std::string folder = TemporaryExtractFolder::Instance().Path();
    // The file is copied into this folder, so without one the user gets a message and no job
    // starts.
    if (folder.empty()) {
        ShowMessage(Owner(), QString::fromLatin1(kNoTemporaryFolderText));
        return;
    }
    QWidget* owner = Owner();
    // The window is made before the job starts so that its stop action is wired in time. If the
    // start fails, the window is deleted again.
    m_pOpenWindow = new COpenSingleFile(owner);
    m_pOpenWindow->SetFile(Q(OpenDisplayName(file.name)), file.size);
    m_pOpenWindow->SetStopAction([this] { m_session.StopOpenFile(); });
    if (!m_session.StartOpenFile(file, folder)) {
        delete m_pOpenWindow.data();
        return;
    }
    // The host stays disabled until OnOpenFileFinished.
    if (m_host)
        m_host->setEnabled(false);
    m_pOpenWindow->setEnabled(true);
    m_pOpenWindow->move(owner->geometry().center() - m_pOpenWindow->rect().center());
    m_pOpenWindow->show();
    m_pOpenWindow->raise();
    // Progress is drawn once now; after that, the timer's ticks keep it current.
    ShowOpenProgress();
    m_openTimer.start();
}

void CBasicSearchView::ShowOpenProgress()
{
    const OpenFoundFileJob* job = m_session.OpenFileJob();
    if (!job || !m_pOpenWindow)
        return;
    // The byte counters are atomics, read with load, while the job runs.
    m_pOpenWindow->SetProgress(job->Counters().fileBytesDone.load(), job->Counters().fileBytesTotal.load());
    m_pOpenWindow->SetStatusText(Q(job->StatusText()));
}

void CBasicSearchView::OnOpenFileFinished()
{
    // When FinishOpenFile refuses, the timer, the window and the disabled host are left as they
    // are.
    if (!m_session.FinishOpenFile())
        return;
    m_openTimer.stop();
    if (m_pOpenWindow) {
        m_pOpenWindow->hide();
        // Deletion is left to the event loop. Clearing the pointer stops ShowOpenProgress from
        // using the window.
        m_pOpenWindow->deleteLater();
        m_pOpenWindow = nullptr;
    }
    if (m_host)
        m_host->setEnabled(true);
    m_pFileList->viewport()->update();
    const OpenFoundFileJob* job = m_session.OpenFileJob();
    if (!job)
        return;
    QWidget* owner = Owner();
    const QString path = Q(job->Path());
    // The checks run in order: the job's own refusal, then the copied file missing from disk, then
    // no application taking it. At most one message is shown.
    if (!job->Openable())
        ShowMessage(owner, Q(job->Message()));
    else if (!QFileInfo::exists(path))
        ShowMessage(owner, QString::fromLatin1(kOpenFileMissingText));
    else if (!ShellOpenFile(path))
        ShowMessage(owner, QString::fromLatin1(kNoApplicationText).arg(path));
    // fileOpened is emitted after any of these outcomes, but not when there is no job.
    emit fileOpened();
}

}  // namespace torvane
