// The partition-search controls every search dialog carries under its drive
// tree: "Search More Partitions", "Stop Searching Partitions", the status text
// that names the running depth, the progress bar and its counter (renewed
// every half second), and the removable-media discovery that runs whenever
// the drive tree is filled.
//
// Search More Partitions searches the disk selected (or the disk of the
// selected partition) at the depth the user picks in SearchDepthDialog; the discovery
// probes each removable disk that lists no partition. Both run as jobs; what
// they find reaches the GUI thread as events and goes into the panel's drive
// inventory (record, item "Partition - N ( TYPE )", dark green). While one
// runs, the rest of the dialog is locked (SearchDialogBase::LockForPartitionSearch).
// Stop asks, and on Yes answers at once: the dialog is restored and the result
// shown with what was found so far; the worker ends at its next block or
// cylinder and nothing it reports afterwards is applied.
//
// In the Deep Search, Search More Partitions on a logical drive (or on a
// "Recognised" item inside one, whose drive is selected first) sweeps the
// drive for the file systems inside it instead: each one found becomes a
// "Recognised" item under the drive (recognisedAdded tells the dialog), and
// at the end the last one is selected.
//
// The scans of a disk that lists no partition take AutomaticSearch(): the
// engine's automatic way, whose find is shown in the drive tree as well.
#pragma once

#include "app/ui/search_dialog.h"
#include "app/ui/work_end_wait.h"
#include "disk/drive_inventory.h"
#include "fsrecovery/disk_without_partitions.h"
#include "partsearch/logical_drive_sweep.h"
#include "partsearch/partition_search.h"
#include "partsearch/partition_search_tree.h"
#include "partsearch/removable_media_scan.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace torvane {

class DriveTreeView;
class ColourLabel;
class SearchDialogBase;

class PartitionSearchView : public PartitionSearchPanel {
    Q_OBJECT
public:
    PartitionSearchView(SearchDialogBase* host, DriveTreeView* drives, QWidget* parent = nullptr);
    ~PartitionSearchView() override;

    // ---- controls ----------------------------------------------------------------
    QPushButton* SearchMoreButton() const { return searchMore_; }   // 1116 / 1119 / 1122 / 1126
    QPushButton* StopButton() const { return stop_; }               // 1118 / 1120 / 1123 / 1127
    QLabel* StatusLabel() const;                                      // 1117 / 1121 / 1124 / 1128
    QProgressBar* ProgressBar() const { return progress_; }
    QLabel* CounterLabel() const;                                     // 1209 / 1210
    QLabel* OfTotalLabel() const;                                     // 1075

    // ---- state ---------------------------------------------------------------------
    // A Search More Partitions run or the discovery is under way (for the user:
    // a stopped one is over at once, even while its worker finishes its block).
    bool SearchRunning() const { return engineActive_; }
    bool DiscoveryRunning() const { return discoveryActive_; }
    // The Deep Search's sweep of a logical drive is under way.
    bool SweepRunning() const { return sweepActive_; }
    bool Busy() const override { return engineActive_ || discoveryActive_ || sweepActive_; }
    // Partitions the current or last run added (foundPartitions_).
    int FoundPartitions() const { return foundPartitions_; }
    // The jobs (null before the first run). Their workers may still be
    // finishing a block after a Stop.
    const PartitionSearchJob* SearchJob() const { return searchJob_.get(); }
    const RemovableMediaScanJob* DiscoveryJob() const { return mediaJob_.get(); }
    const LogicalDriveSweepJob* SweepJob() const { return sweepJob_.get(); }

    // The partition search the scans of a disk listing no partition wait for.
    AutomaticPartitionSearch AutomaticSearch();

    // ---- what the dialogs and tests may change ---------------------------------------
    // The depth question (default: RunPartitionModeDialog).
    void SetDepthChooser(std::function<SmpMode(QWidget* owner)> choose) { chooseDepth_ = std::move(choose); }
    // The Stop question, true for Yes (default: a question that closes by
    // itself when the search ends).
    void SetStopConfirmer(std::function<bool(QWidget* owner, const QString& text)> ask) { confirmStop_ = std::move(ask); }
    // The result and selection messages (default: ShowMessage).
    void SetMessenger(std::function<void(QWidget* owner, const QString& text)> show) { showMessage_ = std::move(show); }

public slots:
    void OnSearchMorePartitions();
    void OnStopSearchingPartitions();
    // The removable-media discovery (the dialog's StartRemovableMediaScan).
    void StartRemovableMediaScan() override;
    bool StopThen(std::function<void()> then) override;
    // "S", "A" or anything else (the discovery's "").
    void SetPartitionSearchStatus(const QString& letter);

signals:
    // A Search More Partitions run ended and its result was shown (after Stop too).
    void searchFinished();
    // The discovery ended (all disks, or stopped) and the dialog is restored.
    void discoveryFinished();
    // A sweep of a logical drive added `item` under `driveItem`.
    void recognisedAdded(TreeNodeId driveItem, TreeNodeId item);
    // A sweep of a logical drive ended and its result was shown (after Stop too).
    void sweepFinished();

private:
    class EngineEvents;
    class MediaEvents;
    class SweepEvents;

    std::shared_ptr<DriveInventory> Inventory() const;
    QWidget* Owner() const;
    void BeginRun(bool engine);
    void RestoreControls();
    void OnProgressTick();
    void ShowResultInTree(int disk, TreeNodeId diskItem, std::uint64_t sectors);
    void SelectInTree(TreeNodeId item);
    void ApplyFound(const std::shared_ptr<DriveInventory>& inv, int disk, TreeNodeId diskItem,
                    const FoundPartitionEvent& found);

    // Engine events (GUI thread).
    void OnEngineFound(unsigned generation, const FoundPartitionEvent& found);
    void OnEngineFinished(unsigned generation);
    // Discovery events (GUI thread).
    void OnMediaDiskStarted(unsigned generation, const MediaScanDisk& disk);
    void OnMediaFound(unsigned generation, const MediaScanDisk& disk, const FoundPartitionEvent& found);
    void OnMediaDiskEnded(unsigned generation, const MediaScanDisk& disk, int gained);
    void OnMediaQuestion(unsigned generation, const QString& text, std::function<void(int)> reply);
    void OnMediaFinished(unsigned generation);
    // The logical-drive sweep (GUI thread).
    bool StartLogicalSweep(const std::shared_ptr<DriveInventory>& inv, TreeNodeId driveItem);
    void OnSweepRecognised(unsigned generation, const RecognisedVolume& row);
    void OnSweepFinished(unsigned generation);
    void EndSweep();
    // At the end of a run that closing stopped: `active` (the run's flag)
    // goes off and, once nothing runs, closing goes on. False when closing
    // waits for nothing.
    bool EndForClose(bool& active);
    // The automatic way's find (GUI thread).
    void ShowAutomaticFind(int disk, FoundPartitionEvent found);

    QPointer<SearchDialogBase> host_;
    QPointer<DriveTreeView> drives_;

    QPushButton* searchMore_ = nullptr;
    QPushButton* stop_ = nullptr;
    ColourLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    ColourLabel* counter_ = nullptr;
    ColourLabel* ofTotal_ = nullptr;
    QTimer progressTimer_;

    std::function<SmpMode(QWidget*)> chooseDepth_;
    std::function<bool(QWidget*, const QString&)> confirmStop_;
    std::function<void(QWidget*, const QString&)> showMessage_;

    // The events outlive the jobs (declared first).
    std::unique_ptr<EngineEvents> engineEvents_;
    std::unique_ptr<MediaEvents> mediaEvents_;
    std::unique_ptr<SweepEvents> sweepEvents_;
    std::unique_ptr<PartitionSearchJob> searchJob_;
    std::unique_ptr<RemovableMediaScanJob> mediaJob_;
    std::unique_ptr<LogicalDriveSweepJob> sweepJob_;

    // What the running (or last) run works on.
    std::shared_ptr<DriveInventory> inventory_;   // the inventory it applies to
    PartitionSearchTarget target_;                 // the engine's disk
    MediaScanDisk mediaDisk_;                      // the discovery's current disk
    bool mediaDiskOpen_ = false;                  // a disk was started and has not ended
    unsigned engineGeneration_ = 0;               // events of older runs are dropped
    unsigned mediaGeneration_ = 0;
    unsigned sweepGeneration_ = 0;
    bool engineActive_ = false;
    bool discoveryActive_ = false;
    bool sweepActive_ = false;
    // The sweep's drive, its letter ("E:") and the last item it added.
    TreeNodeId sweepDrive_ = kNoTreeNode;
    std::string sweepDriveText_;
    TreeNodeId lastRecognised_ = kNoTreeNode;
    int recognisedCount_ = 0;
    bool locked_ = false;
    // What closing does once the run it stopped has ended (the dialog is
    // disabled and shows the wait cursor until then).
    WorkEndWait afterStop_;
    int foundPartitions_ = 0;
    std::uint64_t searchSectors_ = 0;
};

}  // namespace torvane
