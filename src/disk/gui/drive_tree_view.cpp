#include "disk/gui/drive_tree_view.h"
#include "app/ui/action_icons.h"
#include "app/ui/icon_button.h"

#include "app/ui/message_dialog.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "app/ui/wait_window.h"
#include "base/main_window_state.h"
#include "base/program_state.h"
#include "base/status_routines.h"
#include "base/text_routines.h"
#include "disk/drive_refresh.h"
#include "disk/drive_tree_rules.h"
#include "disk/gui/logical_prompt_dialog.h"
#include "disk/gui/no_device_window.h"
#include "disk/gui/property_table_view.h"
#include "platform/device_registry.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

namespace torvane {
namespace {

QIcon ThemedIcon(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

// The five images of the drive trees, in the order of DriveTreeImage. They
// are looked up once: under X the desktop's icon theme may only come into
// use after the first message box, and every drive tree of a session shows
// the same images. (Kept for the whole run; never freed.)
QList<QIcon> DriveTreeIcons() {
    static const QList<QIcon>* icons = new QList<QIcon>{
        ThemedIcon("computer", QStyle::SP_ComputerIcon),
        ThemedIcon("folder", QStyle::SP_DirIcon),
        ThemedIcon("drive-partition", QStyle::SP_DriveFDIcon),
        ThemedIcon("drive-harddisk", QStyle::SP_DriveHDIcon),
        ThemedIcon("drive-removable-media", QStyle::SP_DriveCDIcon),
    };
    return *icons;
}

// The layout (anywhere below `layout`) that holds `widget` directly.
QBoxLayout* BoxLayoutHolding(QLayout* layout, QWidget* widget) {
    if (layout == nullptr) return nullptr;
    if (layout->indexOf(widget) >= 0) return qobject_cast<QBoxLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        if (QLayout* inner = layout->itemAt(i)->layout())
            if (QBoxLayout* found = BoxLayoutHolding(inner, widget)) return found;
    }
    return nullptr;
}

// The kernel names of the listed disks ("sdb", "loop3"), for device events.
std::vector<std::string> ListedDiskNames(const DriveInventory& inv) {
    std::vector<std::string> names;
    auto lock = inv.Tree.Lock();
    if (inv.PhysicalDrivesItem == kNoTreeNode) return names;
    for (TreeNodeId child : inv.Tree.Children(inv.PhysicalDrivesItem)) {
        auto* d = inv.Tree.PayloadAs<DriveDetails>(child);
        if (d == nullptr || d->DevicePath.rfind("/dev/", 0) != 0) continue;
        names.push_back(std::filesystem::path(d->DevicePath).filename().string());
    }
    return names;
}

}  // namespace

std::shared_ptr<DriveInventory> BuildDriveInventoryForMode(torvane::RecoveryMode recoveryMode, bool withLogicalDrives)
{
    auto inv = std::make_shared<DriveInventory>();
    const ProgramState& state = ProgramState::Instance();
    inv->RecoveryMode = recoveryMode;
    inv->SignatureModeText = state.SignatureModeText;
    inv->ListAllDriveTypes = state.Profile.ListAllDriveTypes != 0;
    DriveRefreshOptions options;
    options.WithLogicalDrives = withLogicalDrives;
    BuildDriveInventory(*inv, DeviceRegistry::Instance(), options);
    return inv;
}

void InstallDriveTreeServices() {
    ShellServices& services = Services();
    if (!services.BuildDriveList) {
        services.BuildDriveList = [](torvane::RecoveryMode recoveryMode) -> std::shared_ptr<DriveListSnapshot> {
            auto snapshot = std::make_shared<DriveTreeSnapshot>();
            snapshot->Inventory = BuildDriveInventoryForMode(recoveryMode, true);
            return snapshot;
        };
    }
    if (!services.RunLogicalScanPrompt) {
        services.RunLogicalScanPrompt = [] {
            QWidget* owner = CurrentSearchDialog();
            if (owner == nullptr) owner = MainWindowWidget();
            return RunLogicalScanPromptDialog(owner);
        };
    }
}

namespace {
// The launch finds the services set as soon as this panel is part of the program.
const bool kServicesInstalled = (InstallDriveTreeServices(), true);
}  // namespace

// ---- the panel ---------------------------------------------------------------------

DriveTreeView::DriveTreeView(torvane::RecoveryMode recoveryMode, SearchDialogBase* host, QWidget* parent)
    : QWidget(parent), recoveryMode_(recoveryMode), host_(host)
{
    (void)kServicesInstalled;
    setObjectName(QStringLiteral("DriveTreePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    tree_ = new TriStateTree(this);
    tree_->setObjectName(QStringLiteral("DriveTree"));
    tree_->setImageList(DriveTreeIcons());
    tree_->setHeaderHidden(true);
    // Long disk texts scroll sideways instead of being cut off.
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    // Room for four rows and the sideways scroll bar, at any scale.
    const int row = std::max(tree_->fontMetrics().height(), 16) + 4;
    tree_->setMinimumHeight(4 * row + 2 * tree_->frameWidth() +
                            tree_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree_));
    layout->addWidget(tree_, 1);

    auto* logicalRow = new QHBoxLayout;
    showLogical_ = new QCheckBox(QStringLiteral("Show Logical Drives"), this);
    showLogical_->setObjectName(QStringLiteral("ShowLogicalDrives"));
    noteButton_ = new QToolButton(this);
    noteButton_->setObjectName(QStringLiteral("LogicalDrivesNote"));
    noteButton_->setIcon(NoteBadgeIcon());
    noteButton_->setAutoRaise(true);
    logicalRow->addWidget(showLogical_);
    logicalRow->addWidget(noteButton_);
    logicalRow->addStretch();
    layout->addLayout(logicalRow);
    // The mounted volumes are always listed: the box stays ticked, and it
    // and its note are not offered.
    showLogical_->setChecked(true);
    showLogical_->hide();
    noteButton_->hide();

    refresh_ = new QPushButton(QStringLiteral("Refresh Drive List"), this);
    refresh_->setObjectName(QStringLiteral("RefreshDriveList"));
    // Enter elsewhere in the dialog must not re-list the drives.
    refresh_->setAutoDefault(false);
    ApplyActionIcon(refresh_, 16);
    layout->addWidget(refresh_);

    properties_ = new PropertyTableView(this);
    properties_->hide();

    builder_ = [](RecoveryMode mode, bool withLogical) { return BuildDriveInventoryForMode(mode, withLogical); };
    logicalBuilder_ = [](DriveInventory& inv) { AddLogicalDrivesBranch(inv, DeviceRegistry::Instance()); };
    // Without word from the dialog: idle while the drive view is on screen
    // (the dialogs hide it while a scan or its results show).
    idle_ = [this] { return isVisible(); };
    holdsResults_ = [] { return false; };
    giveUp_ = [this] {
        if (host_) host_->SearchDialogBase::OnBack();
    };

    connect(tree_, &TriStateTree::selChanged, this, &DriveTreeView::OnSelChanged);
    connect(refresh_, &QPushButton::clicked, this, &DriveTreeView::RefreshDriveTree);
    connect(showLogical_, &QCheckBox::toggled, this, &DriveTreeView::ToggleLogicalDrives);
    connect(noteButton_, &QToolButton::clicked, this, &DriveTreeView::ShowLogicalDrivesNote);

    settleTimer_.setSingleShot(true);
    connect(&settleTimer_, &QTimer::timeout, this, [this] { RunDeviceAction(); });
    connect(&pollTimer_, &QTimer::timeout, this, &DriveTreeView::OnDeviceEvents);
    SetDeviceEventSource(MakeDeviceEventSource(DeviceRegistry::Instance().SysfsRoot()));
}

DriveTreeView::~DriveTreeView() {
    settleTimer_.stop();
    pollTimer_.stop();
    if (worker_) worker_->StopAndWait();
    // The view lets go of the model before the inventory goes.
    tree_->setTreeModel(nullptr);
    if (loading_) loading_->deleteLater();
}

NoDeviceWindow* DriveTreeView::NoDeviceBox() const { return noDevice_.data(); }

void DriveTreeView::JoinWorker() {
    if (worker_) worker_->Wait();
}

void DriveTreeView::StartWorker(std::function<void(const Job&)> task) {
    worker_ = std::make_unique<TaskJob>(std::move(task));
    // Without a thread the work is done here; its result still arrives queued.
    if (!worker_->Start()) worker_->RunHere();
}

void DriveTreeView::SetInventoryBuilder(InventoryBuilder builder) { builder_ = std::move(builder); }
void DriveTreeView::SetLogicalBranchBuilder(LogicalBranchBuilder builder) { logicalBuilder_ = std::move(builder); }

void DriveTreeView::SetDeviceEventSource(std::unique_ptr<DeviceEventSource> source) {
    delete notifier_;
    notifier_ = nullptr;
    pollTimer_.stop();
    source_ = std::move(source);
    if (!source_) return;
    if (source_->Fd() >= 0) {
        notifier_ = new QSocketNotifier(source_->Fd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &DriveTreeView::OnDeviceEvents);
    } else {
        pollTimer_.start(source_->PollIntervalMs());
    }
}

// ---- content -----------------------------------------------------------------------

void DriveTreeView::Adopt(const std::shared_ptr<DriveListSnapshot>& drives) {
    auto snapshot = std::dynamic_pointer_cast<DriveTreeSnapshot>(drives);
    if (snapshot && snapshot->Inventory) {
        AdoptInventory(snapshot->Inventory);
        // The dialog is not on screen yet: its boxes come once it is.
        QTimer::singleShot(0, this, [this] {
            if (!inventory_) return;
            ShowPermissionNoteOnce();
            if (DriveTreeIsEmpty(*inventory_)) PromptDeviceReconnect();
        });
        DispatchRemovableMediaScan();
        return;
    }
    StartRefresh(RefreshCause::Initial);
}

void DriveTreeView::AdoptInventory(std::shared_ptr<DriveInventory> inventory) {
    if (!inventory) return;
    retired_ = std::move(inventory_);
    inventory_ = std::move(inventory);
    inventory_->RecoveryMode = recoveryMode_;
    tree_->setTreeModel(&inventory_->Tree);
    retired_.reset();
    shownItem_.clear();
    selection_ = DriveSelection{};
    {
        const QSignalBlocker block(showLogical_);
        showLogical_->setChecked(inventory_->LogicalDrivesItem != kNoTreeNode);
    }
    MainWindowState::Instance().LogicalDrivesListed = inventory_->LogicalDrivesListed ? 1 : 0;
    SetDriveTreeIcons(inventory_->Tree);
    tree_->itemModel()->publishChanges();
    ExpandRoots();
    SelectNode(inventory_->MyComputerItem);
}

void DriveTreeView::ExpandRoots() {
    if (!inventory_) return;
    tree_->itemModel()->publishChanges();
    for (TreeNodeId item : {inventory_->MyComputerItem, inventory_->PhysicalDrivesItem, inventory_->LogicalDrivesItem})
        if (item != kNoTreeNode) tree_->ExpandItem(item);
    for (TreeNodeId disk : inventory_->Tree.Children(inventory_->PhysicalDrivesItem)) tree_->ExpandItem(disk);
}

void DriveTreeView::SelectNode(TreeNodeId node) {
    if (!inventory_ || node == kNoTreeNode) return;
    tree_->itemModel()->publishChanges();
    tree_->SelectItem(node);
    // A selection the view already had does not signal again.
    if (inventory_->SelectedItem.load() != node || selection_.Kind == DriveNodeKind::None) OnSelChanged(node);
}

// ---- refresh -------------------------------------------------------------------------

void DriveTreeView::SetBusy(bool busy) {
    refresh_->setEnabled(!busy);
    showLogical_->setEnabled(!busy);
    noteButton_->setEnabled(!busy);
    tree_->setEnabled(!busy);
    if (inventory_) inventory_->DriveListBusy = busy;
}

void DriveTreeView::RefreshDriveTree() { StartRefresh(RefreshCause::User); }

void DriveTreeView::StartRefresh(RefreshCause cause) {
    if (refreshRunning_ || reloadRunning_) return;
    refreshRunning_ = true;
    std::string reselect;
    if (cause == RefreshCause::Device && inventory_) {
        const TreeNodeId selected = inventory_->SelectedItem.load();
        if (selected != kNoTreeNode) reselect = inventory_->Tree.Text(selected);
    }
    // A device that came or went changes nothing of the other disks: the
    // selection and what the searches found on the disks still there stay.
    // "Refresh Drive List" starts afresh.
    keptSelection_ = {};
    keptFinds_.clear();
    if (cause == RefreshCause::Device && inventory_) {
        const TreeNodeId selected = inventory_->SelectedItem.load();
        if (selected != kNoTreeNode)
            keptSelection_ = KeyOfDriveItem(*inventory_, selected);
        keptFinds_ = KeepFoundPartitions(*inventory_);
    }
    SetBusy(true);
    if (cause == RefreshCause::User && host_) ShowPleaseWait(host_);
    properties_->Clear();
    properties_->hide();
    if (host_) {
        if (recoveryMode_ >= RecoveryMode::Deep)
            host_->ShowSectorRangeControls(false);
    }
    tree_->ClearItemHighlights();
    MainWindowState::Instance().LogicalDrivesListed = 0;
    if (cause != RefreshCause::Device)
        MainWindowState::Instance().FoundPartitions = 0;

    JoinWorker();
    const InventoryBuilder builder = builder_;
    const RecoveryMode mode = recoveryMode_;
    const bool withLogical = showLogical_->isChecked();
    QPointer<DriveTreeView> self(this);
    StartWorker([self, builder, mode, withLogical, cause, reselect](const Job& job) {
        std::shared_ptr<DriveInventory> inventory;
        try {
            if (builder) inventory = builder(mode, withLogical);
        } catch (const std::exception& e) {
            LogCaughtError(GetModeLabel(mode), "Reload disk...", e.what());
        } catch (...) {
            LogCaughtError(GetModeLabel(mode), "Reload disk...", kUnknownCaughtError);
        }
        // A view that is going away stopped the job and takes no result.
        if (job.StopRequested()) return;
        QMetaObject::invokeMethod(
            qApp,
            [self, inventory, cause, reselect] {
                if (self) self->FinishRefresh(inventory, cause, reselect);
            },
            Qt::QueuedConnection);
    });
}

void DriveTreeView::FinishRefresh(std::shared_ptr<DriveInventory> inventory, RefreshCause cause,
                                   std::string reselectText) {
    // The worker hands its list over just before it leaves: the list is
    // taken again shortly rather than waiting here for a worker of low
    // priority that a busy machine keeps from a processor.
    if (worker_ && worker_->Running()) {
        QTimer::singleShot(2, this,
                           [this, inventory, cause, reselectText] { FinishRefresh(inventory, cause, reselectText); });
        return;
    }
    JoinWorker();
    refreshRunning_ = false;
    // The partitions found on disks still there, back under their disks.
    if (inventory)
        RestoreFoundPartitions(*inventory, keptFinds_);
    keptFinds_.clear();
    if (inventory) AdoptInventory(std::move(inventory));
    SetBusy(false);
    if (cause == RefreshCause::User && host_) HidePleaseWait(host_);
    if (cause == RefreshCause::Retry) {
        retryRunning_ = false;
        if (noDevice_) noDevice_->SetRetryRunning(false);
    }
    if (!inventory_) {
        emit refreshFinished();
        return;
    }
    ShowPermissionNoteOnce();
    DispatchRemovableMediaScan();

    if (DriveTreeIsEmpty(*inventory_)) {
        PromptDeviceReconnect();
    } else if (noDeviceBoxShown_) {
        // A drive is listed now: the box has done its work.
        noDevice_->accept();
        ReselectDriveItem();
    } else if (cause == RefreshCause::Retry) {
        ReselectDriveItem();
    } else if (!keptSelection_.text.empty()) {
        // After a device event the user's item stays selected while it
        // exists (a disk's and a partition's under the same device).
        const TreeNodeId same = FindDriveItem(*inventory_, keptSelection_);
        if (same != kNoTreeNode)
            SelectNode(same);
    } else if (!reselectText.empty()) {
        TreeNodeId same = kNoTreeNode;
        inventory_->Tree.ForEachPreOrder(kNoTreeNode, [&](TreeNodeId id) {
            if (inventory_->Tree.Text(id) != reselectText) return true;
            same = id;
            return false;
        });
        if (same != kNoTreeNode) SelectNode(same);
    }
    if (cause == RefreshCause::User) tree_->setFocus();
    emit refreshFinished();
    if (pendingAction_ != DeviceEventAction::Ignore) {
        // Devices changed while the list was being built.
        pendingAction_ = DeviceEventAction::Ignore;
        settleTimer_.start(settleMs_);
    }
}

void DriveTreeView::ToggleLogicalDrives(bool ticked) {
    if (!inventory_) return;
    if (ticked) {
        if (showNote_) ShowLogicalDrivesNote();
        MainWindowState::Instance().LogicalDrivesListed = 0;
        if (reloadRunning_ || refreshRunning_) return;
        reloadRunning_ = true;
        SetBusy(true);
        loading_ = new WaitWindow(window());
        loading_->setAttribute(Qt::WA_DeleteOnClose);
        loading_->show();
        JoinWorker();
        std::shared_ptr<DriveInventory> inventory = inventory_;
        const LogicalBranchBuilder builder = logicalBuilder_;
        const RecoveryMode mode = recoveryMode_;
        QPointer<DriveTreeView> self(this);
        StartWorker([self, inventory, builder, mode](const Job& job) {
            try {
                if (builder) builder(*inventory);
            } catch (const std::exception& e) {
                LogCaughtError(GetModeLabel(mode), "Loading connected devices ...", e.what());
            } catch (...) {
                LogCaughtError(GetModeLabel(mode), "Loading connected devices ...", kUnknownCaughtError);
            }
            if (job.StopRequested()) return;
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (self) self->FinishReload();
                },
                Qt::QueuedConnection);
        });
        return;
    }
    // Unticked (the box is disabled while a reload runs, so the branch is not being filled).
    const bool selectionInside = RemoveLogicalDrivesBranch(*inventory_);
    MainWindowState::Instance().LogicalDrivesListed = 0;
    tree_->itemModel()->publishChanges();
    if (selectionInside || tree_->SelectedItem() == kNoTreeNode) {
        tree_->SelectItem(kNoTreeNode);
        SelectNode(inventory_->MyComputerItem);
    }
}

void DriveTreeView::FinishReload() {
    // As for a refresh: taken again shortly while the worker still leaves.
    if (worker_ && worker_->Running()) {
        QTimer::singleShot(2, this, [this] { FinishReload(); });
        return;
    }
    JoinWorker();
    reloadRunning_ = false;
    if (loading_) {
        // Not close(): the window refuses to be closed by the user (its
        // reject does nothing), and a refused close would leave it up.
        loading_->hide();
        loading_->deleteLater();
        loading_ = nullptr;
    }
    SetBusy(false);
    if (inventory_) {
        MainWindowState::Instance().LogicalDrivesListed = inventory_->LogicalDrivesListed ? 1 : 0;
        SetDriveTreeIcons(inventory_->Tree);
        ExpandRoots();
        // The branch just listed is where the user looks next.
        const TreeNodeId logical = inventory_->LogicalDrivesItem;
        const TreeNodeId selected = inventory_->SelectedItem.load();
        if (logical != kNoTreeNode && inventory_->Tree.IsValid(logical)) {
            SelectNode(logical);
        } else if (selected == kNoTreeNode || !inventory_->Tree.IsValid(selected)) {
            SelectNode(inventory_->MyComputerItem);
        }
    }
    emit refreshFinished();
}

void DriveTreeView::ShowLogicalDrivesNote() {
    auto* note = new LogicalDrivesNoteDialog(window());
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->open();
}

void DriveTreeView::ReselectDriveItem() {
    if (!inventory_) return;
    tree_->viewport()->update();
    SelectNode(ChooseReselectItem(*inventory_));
    tree_->setFocus();
}

void DriveTreeView::ShowPermissionNoteOnce() {
    static bool shown = false;
    if (shown || !inventory_ || inventory_->AccessDeniedDisks.empty()) return;
    shown = true;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Message"),
                                QString::fromStdString(DiskPermissionMessageFor(inventory_->AccessDeniedDisks,
                                                                                ::geteuid() == 0)),
                                QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("DiskPermissionMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// ---- selection -----------------------------------------------------------------------

void DriveTreeView::OnSelChanged(TreeNodeId node) {
    if (!inventory_ || node == kNoTreeNode) return;
    RecoveryMode mode = recoveryMode_;
    // One dialog serves the Video and the signature search.
    if (mode == RecoveryMode::Signature && ProgramState::Instance().RecoveryMode.load() == RecoveryMode::Video)
        mode = RecoveryMode::Video;
    inventory_->RecoveryMode = mode;  // the "Search Mode" rows name it
    DriveSelectionContext context;
    context.RecoveryMode = mode;
    context.ShownItem = shownItem_;
    context.HoldsResults = holdsResults_ && holdsResults_();
    // The sector range stays hidden while a partition search works on the tree.
    context.RemovableScanRunning = host_ && host_->PartitionSearchBusy();
    const DriveSelection s = PrepareDriveSelection(*inventory_, node, context);
    if (s.Kind == DriveNodeKind::None) return;
    inventory_->SelectedItem = node;
    if (s.Unchanged) return;
    selection_ = s;
    shownItem_ = s.ShownItem;
    ApplySelection(s);
    emit driveSelected(static_cast<int>(s.Kind));
}

void DriveTreeView::ApplySelection(const DriveSelection& s) {
    MainWindowState& main = MainWindowState::Instance();
    if (!s.VolumePath.empty()) main.VolumePath.Set(s.VolumePath);
    if (s.ShowTable) {
        properties_->ShowTable(s.Table);
        // Not over the results of a scan or a log: the drive row shows it when it comes back.
        properties_->setVisible(isVisibleTo(window()));
    } else {
        properties_->Clear();
        properties_->hide();
    }
    if (host_) {
        host_->ShowProgressStatics(!s.ShowTable);
        if (s.ShowRange) host_->ShowSectorRangeControls(*s.ShowRange);
        if (s.SetRange) host_->InitSectorRangeControls(s.RangeStart, s.RangeEnd, s.RangeMin, s.RangeMax);
        if (s.FsComboName && recoveryMode_ == RecoveryMode::Deep)
            host_->SelectFileSystemInCombo(FileSystemComboIndex(*s.FsComboName));
    }
}

// ---- devices ---------------------------------------------------------------------------

bool DriveTreeView::DialogIdle() const {
    // A partition search adds to the tree it started on: no rebuild meanwhile.
    if (host_ && host_->PartitionSearchBusy()) return false;
    return !idle_ || idle_();
}

void DriveTreeView::OnDeviceEvents() {
    if (!source_) return;
    const std::vector<DeviceEvent> events = source_->Poll();
    if (events.empty()) return;
    const std::vector<std::string> listed = inventory_ ? ListedDiskNames(*inventory_) : std::vector<std::string>{};
    for (const DeviceEvent& event : events) {
        if (!DeviceEventConcernsDrives(event, listed)) continue;
        DeviceEventContext context;
        context.NoDeviceBoxShown = noDeviceBoxShown_;
        context.RetryRunning = retryRunning_;
        context.DriveListBusy = refreshRunning_ || reloadRunning_;
        context.DialogIdle = DialogIdle();
        context.FollowDevices = followDevices_;
        const DeviceEventAction action = DecideDeviceEvent(event.Kind, context);
        if (action == DeviceEventAction::Retry) {
            OnRetry();
        } else if (action == DeviceEventAction::RefreshTree) {
            // A burst of events (a disk and its partitions) gives one refresh.
            settleTimer_.start(settleMs_);
        } else if (context.DriveListBusy && !retryRunning_ &&
                   (noDeviceBoxShown_ ? event.Kind == DeviceEventKind::Arrival
                                        : (followDevices_ && context.DialogIdle))) {
            // The list being built may miss this change: look again after it.
            pendingAction_ = noDeviceBoxShown_ ? DeviceEventAction::Retry : DeviceEventAction::RefreshTree;
        }
    }
}

void DriveTreeView::RunDeviceAction() {
    if (refreshRunning_ || reloadRunning_) {
        pendingAction_ = DeviceEventAction::RefreshTree;
        return;
    }
    if (noDeviceBoxShown_) {
        OnRetry();
        return;
    }
    if (followDevices_ && DialogIdle()) StartRefresh(RefreshCause::Device);
}

void DriveTreeView::OnRetry() {
    if (refreshRunning_ || reloadRunning_ || retryRunning_) return;
    retryRunning_ = true;
    if (noDevice_) noDevice_->SetRetryRunning(true);
    MainWindowState::Instance().LogicalDrivesListed = 0;
    // A moment for the system to set the new device up.
    QTimer::singleShot(settleMs_, this, [this] {
        if (refreshRunning_ || reloadRunning_) {
            retryRunning_ = false;
            if (noDevice_) noDevice_->SetRetryRunning(false);
            pendingAction_ = DeviceEventAction::Retry;
            return;
        }
        StartRefresh(RefreshCause::Retry);
    });
}

void DriveTreeView::PromptDeviceReconnect() {
    if (host_) {
        host_->raise();
        host_->activateWindow();
    }
    if (noDeviceBoxShown_) return;
    QWidget* owner = host_ ? static_cast<QWidget*>(host_.data()) : window();
    auto* box = new NoDeviceWindow(owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (inventory_ && !inventory_->AccessDeniedDisks.empty())
        box->SetReasonText(
            QString::fromStdString(DiskPermissionMessageFor(inventory_->AccessDeniedDisks, ::geteuid() == 0)));
    noDevice_ = box;
    noDeviceBoxShown_ = true;
    retryRunning_ = false;
    connect(box, &NoDeviceWindow::retryRequested, this, &DriveTreeView::OnRetry);
    connect(box, &QDialog::finished, this, [this](int result) {
        noDeviceBoxShown_ = false;
        noDevice_ = nullptr;
        const bool gaveUp = result != QDialog::Accepted;
        emit noDeviceBoxClosed(gaveUp);
        if (gaveUp && giveUp_) giveUp_();
    });
    box->open();
}

// ---- embedding ---------------------------------------------------------------------------

DriveTreeView* EmbedDriveTreePanel(SearchDialogBase* dialog, QWidget* driveArea, QWidget* placeholder) {
    auto* panel = new DriveTreeView(dialog != nullptr ? dialog->RecoveryMode() : RecoveryMode::None, dialog, driveArea);
    if (driveArea != nullptr) {
        if (QLayout* layout = driveArea->layout()) {
            for (int i = layout->count() - 1; i >= 0; --i)
                if (layout->itemAt(i)->spacerItem() != nullptr) delete layout->takeAt(i);
            layout->addWidget(panel);
        }
        // The tree's own root says "My Computer".
        if (auto* heading = driveArea->findChild<QLabel*>(QStringLiteral("DriveTreeHeading"))) heading->hide();
    }
    if (placeholder != nullptr && placeholder->parentWidget() != nullptr) {
        if (QBoxLayout* box = BoxLayoutHolding(placeholder->parentWidget()->layout(), placeholder)) {
            const int index = box->indexOf(placeholder);
            box->insertWidget(index + 1, panel->PropertyList(), box->stretch(index));
        }
    }
    panel->PropertyList()->hide();
    return panel;
}

}  // namespace torvane
