// The file-system search view while a scan runs: the periodic display of its progress and counters.
#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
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
#include "fsrecovery/fs_module_table.h"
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

void FileSystemSearchView::ShowScanDisplay()
{
    // Takes one snapshot of the scan's display state per call; every field below comes from that
    // snapshot.
    const ScanDisplay d = session_.TakeScanDisplay();
    if (d.textsChanged) {
        stepText_->setText(Q(d.step));
        // An empty step text hides the label, and an empty status keeps the previous status text.
        stepText_->setVisible(!d.step.empty());
        if (!d.status.empty())
            status_->setText(Q(d.status));
    }
    ShowParamsCounter(d.paramsCounter);
    // The loading marker shows only while the scan panel is visible within this view.
    loadingTree_->setVisible(d.loadingTree && scanPanel_->isVisibleTo(this));
    // Each new folder goes in at the top, so the newest comes first.
    for (const std::string& name : d.liveFolders)
        liveList_->insertItem(0, Q(name));
    // The list is capped at 100 rows, dropping from the bottom. For example, 98 rows plus 5 new
    // ones makes 103, and the last 3 are removed.
    while (liveList_->count() > 100)
        delete liveList_->takeItem(liveList_->count() - 1);
    // A high bound of 0 means the step gives no range, and the bar is left as it was.
    if (d.progressHigh > 0) {
        // A step of the scan measures its own range (the $MFT's sectors, the
        // partition's): the bar starts again over it.
        if (d.progressLow != barLow_ || d.progressHigh != barHigh_) {
            barLow_ = d.progressLow;
            barHigh_ = d.progressHigh;
            SetProgressRange64(progress_, barLow_, barHigh_, 1);
        }
        // With no module found for the kind, the last argument is false.
        const FsModule* module = FindFsModule(session_.Results().Kind());
        UpdateProgress64(progress_, d.progressLow, d.progressHigh, d.progressPos, 512, true,
                         module && module->progressOnlyForward);
    }
}

void FileSystemSearchView::UpdateCounters()
{
    session_.RefreshFoundFileCount();
    const ScanResults& results = session_.Results();
    // "&&" of the dialog's text shows a single "&".
    counters_->setText(QStringLiteral("Folder Entries: %1 & File Entries: %2 ")
                             .arg(results.FoundFolderCount.load())
                             .arg(results.FoundFileCount.load()));
}

// One last display runs before the timer stops itself, so the final sector, counts and progress
// are shown once the scan has ended.
void FileSystemSearchView::OnProgressTick()
{
    sector_->setText(CurrentSectorText(session_.Results().CurrentScanSector.load()));
    UpdateCounters();
    ShowScanDisplay();
    if (!ScanRunning())
        progressTimer_.stop();
}

// Opens the root of the interim tree on each tick while the scan runs, and stops the timer once
// the scan ends or a stop was requested.
void FileSystemSearchView::OnInterimTreeTick()
{
    // The interim tree is placed by the scan between two blocks; the tick
    // shows it opened at the root.
    if (!ScanRunning() || stopRequest_) {
        interimTreeTimer_.stop();
    } else {
        TreeModel& tree = session_.Results().Tree();
        const TreeNodeId root = tree.RootItem();
        if (root != kNoTreeNode)
            tree.RequestExpand(root);
    }
    // Runs on every tick, including the one that stops the timer, so the found file systems are
    // shown once more at the end.
    ShowFoundFileSystems();
}

}  // namespace torvane
