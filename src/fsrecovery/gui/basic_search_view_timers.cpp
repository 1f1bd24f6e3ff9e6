// The Basic Search view while a scan runs: the periodic display of its progress and counters.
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

// ---- timers ----------------------------------------------------------------------------

void CBasicSearchView::ShowScanDisplay()
{
    const ScanDisplay d = m_session.TakeScanDisplay();
    if (d.textsChanged) {
        m_pStepText->setText(Q(d.step));
        m_pStepText->setVisible(!d.step.empty());
        if (!d.status.empty())
            m_pOfTotal->setText(QStringLiteral(" ") + Q(d.status));
    }
    ShowParamsCounter(d.paramsCounter);
    m_pLoadingTree->setVisible(d.loadingTree && m_pScanPanel->isVisibleTo(this));
    for (const std::string& name : d.liveFolders)
        m_pLiveList->insertItem(0, Q(name));
    while (m_pLiveList->count() > 100)
        delete m_pLiveList->takeItem(m_pLiveList->count() - 1);
    // exFAT folders lie anywhere on the volume: its bar only moves forward.
    if (d.progressHigh > 0) {
        // A step of the scan measures its own range (the $MFT's sectors, the
        // partition's): the bar starts again over it.
        if (d.progressLow != m_barLow || d.progressHigh != m_barHigh) {
            m_barLow = d.progressLow;
            m_barHigh = d.progressHigh;
            SetProgressRange64(m_pProgress, m_barLow, m_barHigh, 1);
        }
        UpdateProgress64(m_pProgress, d.progressLow, d.progressHigh, d.progressPos, 512, true,
                         m_session.Results().Kind() == FsKind::Exfat);
    }
}

void CBasicSearchView::UpdateCounters()
{
    ScanResults& results = m_session.Results();
    const FsKind fs = results.Kind();
    // The exFAT walk hands its files to the store when it ends: while it
    // runs, the count it keeps is the one shown.
    // Only when the store is free: a scan holding it is not waited for (the
    // count it keeps is shown meanwhile, the next tick takes the store's).
    if (fs == FsKind::Ntfs || (fs == FsKind::Exfat && !ScanRunning())) {
        auto lk = results.TryLock();
        if (lk.owns_lock())
            results.FoundFileCount = results.FoundEntries().size();
    }
    // "&&" of the dialog's text shows a single "&".
    m_pCounters->setText(QStringLiteral("Folder Entries: %1 & File Entries: %2 ")
                             .arg(results.FoundFolderCount.load())
                             .arg(results.FoundFileCount.load()));
}

void CBasicSearchView::OnTimer123()
{
    m_pSector->setText(QString::number(m_session.Results().CurrentScanSector.load()));
    UpdateCounters();
    ShowScanDisplay();
    if (!ScanRunning())
        m_timer123.stop();
}

void CBasicSearchView::OnTimer456()
{
    // The interim tree is placed by the scan between two blocks; the tick
    // shows it opened at the root.
    if (!ScanRunning() || m_bStopRequest) {
        m_timer456.stop();
        return;
    }
    TreeModel& tree = m_session.Results().Tree();
    const TreeNodeId root = tree.RootItem();
    if (root != kNoTreeNode)
        tree.RequestExpand(root);
}

}  // namespace torvane
