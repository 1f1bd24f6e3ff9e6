// The drive-tree panel of the search dialogs: the tree "My Computer" /
// "Physical Drives" / "Logical Drives", the "Show Logical Drives" box with
// its note button, and "Refresh Drive List"; beside it (placed by the
// dialog) the property list of the selected node.
//
// The drive list is built on a worker (listing disks reads their partition
// tables and may take seconds on a slow USB stick); the finished inventory
// replaces the one the tree shows, on the GUI thread. While a refresh runs
// the panel is busy (DriveListBusy of the shown inventory is set) and a
// second refresh is refused.
//
// Devices: the panel watches block devices coming and going (udev, else
// polling /sys/block). When the tree lists nothing the no-device box asks
// for a medium; an arrival while it is up runs its Retry step after a 2 s
// pause for the system to settle, and the box closes once a drive is listed.
// While no box is up and the dialog is idle, arrivals and removals rebuild
// the tree, so it never lists a disk that is gone.
#pragma once

#include "app/ui/search_dialog.h"
#include "base/task_job.h"
#include "base/tree_model.h"
#include "disk/device_events.h"
#include "disk/drive_inventory.h"
#include "disk/drive_selection.h"
#include "partsearch/found_partition_apply.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QPushButton;
class QSocketNotifier;
class QToolButton;

namespace torvane {

class TriStateTree;
class PropertyTableView;
class NoDeviceWindow;
class WaitWindow;

// The drive list a search dialog starts with (built by the launch worker).
struct DriveTreeSnapshot : DriveListSnapshot {
    std::shared_ptr<DriveInventory> Inventory;
};

// Builds a complete drive list for a dialog of `recoveryMode` from the
// program's device registry. Any thread; touches no widget.
std::shared_ptr<DriveInventory> BuildDriveInventoryForMode(torvane::RecoveryMode recoveryMode, bool withLogicalDrives);

// Sets the launch's BuildDriveList and RunLogicalScanPrompt services (once).
void InstallDriveTreeServices();

class DriveTreeView : public QWidget {
    Q_OBJECT
public:
    // `host` receives the per-mode calls (progress statics, sector range,
    // file-system choice); it may be null (tests).
    DriveTreeView(torvane::RecoveryMode recoveryMode, SearchDialogBase* host, QWidget* parent = nullptr);
    ~DriveTreeView() override;

    // ---- content ----------------------------------------------------------
    // Shows a list built by the launch; null (or another kind of snapshot)
    // starts a refresh instead.
    void Adopt(const std::shared_ptr<DriveListSnapshot>& drives);
    // Shows `inventory` (GUI thread).
    void AdoptInventory(std::shared_ptr<DriveInventory> inventory);
    std::shared_ptr<DriveInventory> Inventory() const { return inventory_; }

    // ---- controls -----------------------------------------------------------
    TriStateTree* Tree() const { return tree_; }
    QCheckBox* ShowLogicalDrivesBox() const { return showLogical_; }
    QToolButton* LogicalNoteButton() const { return noteButton_; }
    QPushButton* RefreshButton() const { return refresh_; }
    // The property list; the dialog places it (EmbedDriveTreePanel does).
    PropertyTableView* PropertyList() const { return properties_; }
    // The no-device box while it is up, else null.
    NoDeviceWindow* NoDeviceBox() const;
    bool NoDeviceBoxShown() const { return noDeviceBoxShown_; }

    // ---- state --------------------------------------------------------------
    bool RefreshRunning() const { return refreshRunning_; }
    bool ReloadRunning() const { return reloadRunning_; }
    // The last selection's result (kind, device, sector range, and in
    // Source what the node stands for: what Scan Now scans).
    const DriveSelection& LastSelection() const { return selection_; }
    // SelectedNodeKind: "Hard Disk", "Logical", "part", ...
    QString SelectedNodeKind() const { return QString::fromStdString(selection_.NodeKindText); }

    // ---- settings (tests, dialogs) ------------------------------------------
    using InventoryBuilder =
        std::function<std::shared_ptr<DriveInventory>(torvane::RecoveryMode recoveryMode, bool withLogicalDrives)>;
    void SetInventoryBuilder(InventoryBuilder builder);
    // Adds the "Logical Drives" branch to a listed inventory (worker thread).
    using LogicalBranchBuilder = std::function<void(DriveInventory&)>;
    void SetLogicalBranchBuilder(LogicalBranchBuilder builder);
    // Replaces the device-event source (the default watches this machine).
    void SetDeviceEventSource(std::unique_ptr<DeviceEventSource> source);
    // The pause between a device event and the refresh it causes (2000 ms).
    void SetSettleDelayMs(int ms) { settleMs_ = ms; }
    // Whether the dialog is idle (no scan, search, log load; no results shown).
    // Default: while the panel is on screen.
    void SetIdleQuery(std::function<bool()> idle) { idle_ = std::move(idle); }
    // Whether the dialog shows results (volume rows are withheld then).
    void SetResultsQuery(std::function<bool()> holds) { holdsResults_ = std::move(holds); }
    // What Cancel of the no-device box does (default: back to the main window).
    void SetGiveUpAction(std::function<void()> giveUp) { giveUp_ = std::move(giveUp); }
    // Whether the logical-drives note is shown when the box is ticked (default on).
    void SetShowLogicalNote(bool on) { showNote_ = on; }

public slots:
    // "Refresh Drive List": rebuilds the tree from scratch.
    void RefreshDriveTree();
    // The "Show Logical Drives" box.
    void ToggleLogicalDrives(bool ticked);
    // The button beside the box.
    void ShowLogicalDrivesNote();
    // After a device arrived: the first partition of the first disk, else the
    // first disk, else "My Computer".
    void ReselectDriveItem();
    // The tree's selection moved (OnSelChanged of the drive tree).
    void OnSelChanged(TreeNodeId node);
    // Reads the device-event source and acts on what it reports.
    void OnDeviceEvents();
    // The Retry step of the no-device box (its button, or an arrival).
    void OnRetry();
    // Runs the no-device box (not modal to the caller: returns at once).
    void PromptDeviceReconnect();

signals:
    // A refresh (full, or the logical branch) finished and the tree shows it.
    void refreshFinished();
    // A node was selected and its table shown.
    void driveSelected(int kind);
    // The no-device box closed: `gaveUp` when the user cancelled it.
    void noDeviceBoxClosed(bool gaveUp);

private:
    enum class RefreshCause { User, Retry, Device, Initial };
    void StartRefresh(RefreshCause cause);
    void FinishRefresh(std::shared_ptr<DriveInventory> inventory, RefreshCause cause, std::string reselectText);
    void FinishReload();
    void ApplySelection(const DriveSelection& s);
    void SetBusy(bool busy);
    void ExpandRoots();
    void SelectNode(TreeNodeId node);
    void RunDeviceAction();
    void ShowPermissionNoteOnce();
    // Whether device events may rebuild the tree now.
    bool DialogIdle() const;
    // Waits for the drive-list worker to leave.
    void JoinWorker();
    // Starts `task` as the drive-list worker (the previous one has left).
    void StartWorker(std::function<void(const Job&)> task);

    const torvane::RecoveryMode recoveryMode_;
    QPointer<SearchDialogBase> host_;
    std::shared_ptr<DriveInventory> inventory_;
    // The inventory the view showed before the last swap: kept until the
    // view has let go of it.
    std::shared_ptr<DriveInventory> retired_;

    TriStateTree* tree_ = nullptr;
    QCheckBox* showLogical_ = nullptr;
    QToolButton* noteButton_ = nullptr;
    QPushButton* refresh_ = nullptr;
    PropertyTableView* properties_ = nullptr;
    QPointer<NoDeviceWindow> noDevice_;
    QPointer<WaitWindow> loading_;

    InventoryBuilder builder_;
    LogicalBranchBuilder logicalBuilder_;
    // The drive-list build or logical-drive reload under way (null before the first).
    std::unique_ptr<TaskJob> worker_;
    bool refreshRunning_ = false;
    // What a refresh that a device caused keeps of the list it replaces: the
    // selected item and what the searches found on the disks still there.
    DriveItemKey keptSelection_;
    std::vector<KeptDiskFinds> keptFinds_;
    bool reloadRunning_ = false;
    bool noDeviceBoxShown_ = false;
    bool retryRunning_ = false;
    bool followDevices_ = true;
    bool showNote_ = true;
    std::string shownItem_;
    DriveSelection selection_;

    std::unique_ptr<DeviceEventSource> source_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer pollTimer_;
    QTimer settleTimer_;
    int settleMs_ = 2000;
    DeviceEventAction pendingAction_ = DeviceEventAction::Ignore;
    std::function<bool()> idle_;
    std::function<bool()> holdsResults_;
    std::function<void()> giveUp_;
};

// Puts a drive-tree panel into a search dialog: the panel into the dialog's
// drive-tree area, the property list beside the "Select drive to start
// recovery..." panel (which it replaces while a table shows).
DriveTreeView* EmbedDriveTreePanel(SearchDialogBase* dialog, QWidget* driveArea, QWidget* placeholder);

}  // namespace torvane
