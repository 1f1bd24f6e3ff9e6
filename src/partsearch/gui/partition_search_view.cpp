/*
 * Runs three kinds of background work from one panel under the drive tree: the partition search of
 * a disk, the discovery of partitions on removable disks, and the Deep Search sweep of a logical
 * drive for file systems. Each run's worker reports through an events object that posts a lambda
 * to the GUI thread, tagged with that run's generation number, so reports from an older run are
 * dropped. Every run records the inventory it started on in inventory_ and ignores finds once the
 * drive list has been rebuilt. BeginRun and RestoreControls show and hide the progress controls
 * around each run. A finish handler waits until its worker has left, settles any close requested
 * through StopThen, and only then shows the result; Stop clears the run's active flag first, so
 * that later finish report does nothing more.
 */
#include "partsearch/gui/partition_search_view.h"
#include "app/ui/action_icons.h"
#include "app/ui/plain_progress_bar.h"

#include "app/ui/colour_label.h"
#include "app/ui/message_dialog.h"
#include "app/ui/search_dialog.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "app/ui/ui_fonts.h"
#include "base/main_window_state.h"
#include "base/program_state.h"
#include "disk/gui/drive_tree_view.h"
#include "partsearch/automatic_search.h"
#include "partsearch/found_partition_apply.h"
#include "partsearch/gui/search_depth_dialog.h"
#include "partsearch/partition_search_text.h"

#include <QApplication>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace torvane {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr std::uint64_t kCylinderSectors = 255 * 63;

constexpr char kSelectDriveToSearchDeepText[] =
    "Please Select the Physical or Logical Drive to search deleted or missing Partitions.";

// Used when a logical drive to be swept reports no size, neither from the drive itself nor from
// its device.
QString NoStorageInDriveText(const std::string& drive)
{
    return QStringLiteral("No physical storage area found in Drive(Drive - %1 ).\n\nIf you have connected your "
                          "storage using any usb hub or extension, check storage connections or connect the storage "
                          "media directly to your system.")
        .arg(Q(drive));
}

// Queues `f` on the application object, so it runs on the GUI thread's event loop. The QPointer is
// checked when the lambda runs, not when it is posted, so a report that arrives after the view is
// destroyed is silently dropped.
template <typename F>
void PostTo(const QPointer<PartitionSearchView>& view, F f)
{
    QMetaObject::invokeMethod(
        qApp,
        [view, f = std::move(f)]() mutable {
            if (view)
                f(view.data());
        },
        Qt::QueuedConnection);
}

}  // namespace

// What the engine reports, passed to the GUI thread with the run's number.
class PartitionSearchView::EngineEvents final : public PartitionSearchEvents {
public:
    // `generation` is the run number the view had when this run started; every report carries it
    // so the view can tell a stale run's reports from the current one's.
    EngineEvents(PartitionSearchView* view, unsigned generation) : view_(view), generation_(generation) {}
    void OnPartitionFound(const FoundPartitionEvent& found) override
    {
        const unsigned g = generation_;
        // `found` is captured by value, so the queued lambda keeps its own copy after the worker's
        // reference is gone.
        PostTo(view_, [g, found](PartitionSearchView* v) { v->OnEngineFound(g, found); });
    }
    void OnFinished(bool /*stopped*/) override
    {
        const unsigned g = generation_;
        PostTo(view_, [g](PartitionSearchView* v) { v->OnEngineFinished(g); });
    }

private:
    QPointer<PartitionSearchView> view_;
    unsigned generation_;
};

// What the discovery reports, likewise.
class PartitionSearchView::MediaEvents final : public RemovableMediaEvents {
public:
    MediaEvents(PartitionSearchView* view, unsigned generation) : view_(view), generation_(generation) {}
    void OnDiskStarted(const MediaScanDisk& disk) override
    {
        const unsigned g = generation_;
        PostTo(view_, [g, disk](PartitionSearchView* v) { v->OnMediaDiskStarted(g, disk); });
    }
    void OnMediaPartitionFound(const MediaScanDisk& disk, const FoundPartitionEvent& found) override
    {
        const unsigned g = generation_;
        PostTo(view_, [g, disk, found](PartitionSearchView* v) { v->OnMediaFound(g, disk, found); });
    }
    void OnDiskEnded(const MediaScanDisk& disk, int gained) override
    {
        const unsigned g = generation_;
        PostTo(view_, [g, disk, gained](PartitionSearchView* v) { v->OnMediaDiskEnded(g, disk, gained); });
    }
    // The reply callback travels to the GUI thread with the question; whoever handles it there
    // must call it exactly once for the worker to hear an answer.
    void OnQuestion(const JobQuestion& question, std::function<void(int)> reply) override
    {
        const unsigned g = generation_;
        const QString text = Q(question.text);
        PostTo(view_, [g, text, reply](PartitionSearchView* v) { v->OnMediaQuestion(g, text, reply); });
    }
    void OnFinished(bool /*stopped*/) override
    {
        const unsigned g = generation_;
        PostTo(view_, [g](PartitionSearchView* v) { v->OnMediaFinished(g); });
    }

private:
    QPointer<PartitionSearchView> view_;
    unsigned generation_;
};

// What the logical-drive sweep reports, likewise.
class PartitionSearchView::SweepEvents final : public LogicalSweepEvents {
public:
    SweepEvents(PartitionSearchView* view, unsigned generation) : view_(view), generation_(generation) {}
    void OnRecognised(const RecognisedVolume& row, FoundBy /*by*/) override
    {
        const unsigned g = generation_;
        PostTo(view_, [g, row](PartitionSearchView* v) { v->OnSweepRecognised(g, row); });
    }
    void OnFinished(bool /*stopped*/) override
    {
        const unsigned g = generation_;
        PostTo(view_, [g](PartitionSearchView* v) { v->OnSweepFinished(g); });
    }

private:
    QPointer<PartitionSearchView> view_;
    unsigned generation_;
};

// The panel starts with only "Search More Partitions" visible; the other controls appear during a
// run. The depth question, the stop confirmation and the message box are held as function members,
// and every call goes through these members.
PartitionSearchView::PartitionSearchView(SearchDialogBase* host, DriveTreeView* drives, QWidget* parent)
    : PartitionSearchPanel(parent), host_(host), drives_(drives)
{
    setObjectName(QStringLiteral("PartitionSearchPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    searchMore_ = new QPushButton(QStringLiteral("Search More Partitions"), this);
    searchMore_->setObjectName(QStringLiteral("SearchMorePartitions"));
    ApplyActionIcon(searchMore_, 16);
    layout->addWidget(searchMore_);

    const QColor background(255, 255, 255);
    status_ = new ColourLabel(QString(), this);
    status_->setObjectName(QStringLiteral("PartitionSearchStatus"));
    status_->SetColors(QColor(20, 78, 134), background, ColourLabel::Transparent);
    status_->setFont(GetSharedFonts().ArialBold12Font);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    progress_ = new PlainProgressBar(this);
    progress_->setObjectName(QStringLiteral("PartitionSearchProgress"));
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(14);
    layout->addWidget(progress_);

    auto* counterRow = new QHBoxLayout;
    counterRow->setSpacing(0);
    counter_ = new ColourLabel(QString(), this);
    counter_->setObjectName(QStringLiteral("PartitionSearchCounter"));
    counter_->SetColors(QColor(0, 0, 0), background, ColourLabel::Transparent);
    ofTotal_ = new ColourLabel(QString(), this);
    ofTotal_->setObjectName(QStringLiteral("PartitionSearchOfTotal"));
    ofTotal_->SetColors(QColor(0, 0, 0), background, ColourLabel::Transparent);
    counterRow->addWidget(counter_);
    counterRow->addWidget(ofTotal_);
    counterRow->addStretch();
    layout->addLayout(counterRow);

    stop_ = new QPushButton(QStringLiteral("Stop Searching Partitions"), this);
    stop_->setObjectName(QStringLiteral("StopSearchingPartitions"));
    ApplyActionIcon(stop_, 16);
    layout->addWidget(stop_);

    for (QWidget* w : {static_cast<QWidget*>(status_), static_cast<QWidget*>(progress_),
                       static_cast<QWidget*>(counter_), static_cast<QWidget*>(ofTotal_),
                       static_cast<QWidget*>(stop_)})
        w->hide();

    // Returns SmpMode::None when the user cancels, which OnSearchMorePartitions treats as "do not
    // search".
    chooseDepth_ = [](QWidget* owner) { return RunPartitionModeDialog(owner); };
    // The stop question goes with the search: one that ends meanwhile closes it.
    confirmStop_ = [this](QWidget* owner, const QString& text) {
        return AskYesNoWhileWorkRuns(owner, text, [this] { return Busy(); }) == WorkBoxAnswer::Yes;
    };
    showMessage_ = [](QWidget* owner, const QString& text) { ShowMessage(owner, text); };

    // The workers publish only atomic progress counters; this timer reads them twice a second, and
    // OnProgressTick stops it once no run is active.
    progressTimer_.setInterval(500);
    connect(&progressTimer_, &QTimer::timeout, this, &PartitionSearchView::OnProgressTick);
    connect(searchMore_, &QPushButton::clicked, this, &PartitionSearchView::OnSearchMorePartitions);
    connect(stop_, &QPushButton::clicked, this, &PartitionSearchView::OnStopSearchingPartitions);
}

// Each job holds a raw pointer to its events object (the `.get()` passed when it is created).
// Stopping, waiting for and resetting the jobs here makes sure no worker can still call into an
// events member when the members are destroyed after this body.
PartitionSearchView::~PartitionSearchView()
{
    // The workers end before the events they report to.
    if (searchJob_)
        searchJob_->StopAndWait();
    if (mediaJob_)
        mediaJob_->StopAndWait();
    if (sweepJob_)
        sweepJob_->StopAndWait();
    searchJob_.reset();
    mediaJob_.reset();
    sweepJob_.reset();
}

QLabel* PartitionSearchView::StatusLabel() const { return status_; }
QLabel* PartitionSearchView::CounterLabel() const { return counter_; }
QLabel* PartitionSearchView::OfTotalLabel() const { return ofTotal_; }

std::shared_ptr<DriveInventory> PartitionSearchView::Inventory() const
{
    return drives_ ? drives_->Inventory() : nullptr;
}

// Boxes are parented to the search dialog when there is one, so they centre on it; otherwise they
// are parented to the panel itself.
QWidget* PartitionSearchView::Owner() const
{
    return host_ ? static_cast<QWidget*>(host_.data()) : const_cast<PartitionSearchView*>(this);
}

// `letter` comes from SmpModeStatusLetter: "S" and "A" get their mode named, and anything else,
// including the empty string the sweep and discovery pass, gets the generic text. In Deep mode
// that text starts with a newline.
void PartitionSearchView::SetPartitionSearchStatus(const QString& letter)
{
    if (letter == QLatin1String("S"))
        status_->setText(QStringLiteral("Searching Partitions by Standard Mode:"));
    else if (letter == QLatin1String("A"))
        status_->setText(QStringLiteral("Searching Partitions by Advanced Mode:"));
    else if (host_ && host_->RecoveryMode() == RecoveryMode::Deep)
        status_->setText(QStringLiteral("\nSearching Partitions..."));
    else
        status_->setText(QStringLiteral("Searching Partitions..."));
}

// ---- controls ------------------------------------------------------------------------

void PartitionSearchView::BeginRun(bool engine)
{
    // The per-run count and the shared MainWindowState copy both start at zero; ApplyFound and
    // ShowResultInTree keep the two equal afterwards.
    foundPartitions_ = 0;
    MainWindowState& main = MainWindowState::Instance();
    main.FoundPartitions = 0;
    main.PartitionSearchBusy = 1;
    // `engine` is true for the partition search and the logical sweep, and false for
    // removable-media discovery, so only the first two mark PartitionSearchRunning.
    if (engine)
        main.PartitionSearchRunning = 1;
    // The sector range has no meaning while a disk is searched.
    if (host_ && host_->RecoveryMode() >= RecoveryMode::Deep)
        host_->ShowSectorRangeControls(false);
    // locked_ makes the lock happen only once per run, so RestoreControls unlocks exactly what was
    // locked.
    if (host_ && !locked_) {
        host_->LockForPartitionSearch(true, this);
        locked_ = true;
    }
    searchMore_->hide();
    status_->show();
    progress_->setValue(0);
    progress_->show();
    counter_->setText(QStringLiteral("0"));
    counter_->show();
    ofTotal_->show();
    stop_->setEnabled(true);
    stop_->show();
    progressTimer_.start();
}

// Only the widgets, the timer and the dialog lock are reset here; the active flags and generations
// belong to the caller.
void PartitionSearchView::RestoreControls()
{
    progressTimer_.stop();
    if (host_ && locked_)
        host_->LockForPartitionSearch(false, this);
    locked_ = false;
    stop_->hide();
    status_->hide();
    progress_->hide();
    counter_->hide();
    ofTotal_->hide();
    searchMore_->setEnabled(true);
    searchMore_->show();
}

void PartitionSearchView::OnProgressTick()
{
    // At most one of the three branches applies at a time, tried in this order. The counter shows
    // the raw sector reached for the search and the sweep.
    if (engineActive_ && searchJob_) {
        const std::uint64_t sector = searchJob_->Progress().done.load();
        counter_->setText(QString::number(sector));
        UpdateProgress64(progress_, 0, searchSectors_, sector, 512, true);
    } else if (sweepActive_ && sweepJob_) {
        const std::uint64_t sector = sweepJob_->Progress().done.load();
        counter_->setText(QString::number(sector));
        UpdateProgress64(progress_, 0, searchSectors_, sector, 1024, true);
    } else if (discoveryActive_ && mediaJob_) {
        // Discovery counts in cylinders of 255*63 = 16065 sectors: 48195 sectors done shows as
        // cylinder 3.
        const std::uint64_t cylinder = mediaJob_->Progress().done.load() / kCylinderSectors;
        counter_->setText(QString::number(cylinder));
        UpdateProgress64(progress_, 0, mediaJob_->CurrentCylinders(), cylinder, 1, true);
    } else {
        progressTimer_.stop();
    }
}

// ---- the drive tree --------------------------------------------------------------------

void PartitionSearchView::SelectInTree(TreeNodeId item)
{
    // Does nothing for kNoTreeNode, so callers can pass the result of a failed lookup without
    // checking it.
    if (!drives_ || !drives_->Tree() || item == kNoTreeNode)
        return;
    TriStateTree* tree = drives_->Tree();
    // New items exist in the inventory before the view's model knows them; publishing first lets
    // the item be selected and shown.
    tree->itemModel()->publishChanges();
    // Selecting the item that is already selected would trigger no selection change, so the
    // handler is called directly to refresh what the view shows for it.
    if (tree->SelectedItem() == item)
        drives_->OnSelChanged(item);
    else
        tree->SelectItem(item);
}

void PartitionSearchView::ApplyFound(const std::shared_ptr<DriveInventory>& inv, int disk, TreeNodeId diskItem,
                                      const FoundPartitionEvent& found)
{
    // A refresh rebuilt the tree meanwhile: the partition belongs to a tree that is gone.
    if (!inv || inv != Inventory())
        return;
    // ApplyFoundPartition returns no item for an automatic-way find, a disk out of range or a full
    // table; none of these counts toward foundPartitions_.
    const TreeNodeId item = ApplyFoundPartition(*inv, disk, diskItem, found);
    if (item == kNoTreeNode)
        return;
    ++foundPartitions_;
    MainWindowState::Instance().FoundPartitions = foundPartitions_;
    // The disk item is expanded after publishing, so the new partition item is visible under it.
    if (drives_ && drives_->Tree()) {
        drives_->Tree()->itemModel()->publishChanges();
        drives_->Tree()->ExpandItem(diskItem);
    }
}

// Checks inventory_, the run's inventory, so the end of a run on a rebuilt drive list leaves the
// new tree untouched.
void PartitionSearchView::ShowResultInTree(int disk, TreeNodeId diskItem, std::uint64_t sectors)
{
    const std::shared_ptr<DriveInventory> inv = Inventory();
    if (!inv || inv != inventory_)
        return;
    const SearchEndInTree end = ShowSearchResultInTree(*inv, disk, diskItem, sectors);
    // A whole-disk entry added at the end counts as one more found partition in both counters.
    if (end.wholeDiskEntry) {
        ++foundPartitions_;
        MainWindowState::Instance().FoundPartitions = foundPartitions_;
    }
    if (drives_ && drives_->Tree()) {
        drives_->Tree()->itemModel()->publishChanges();
        drives_->Tree()->ExpandItem(diskItem);
    }
    SelectInTree(end.select);
}

// ---- Search More Partitions ---------------------------------------------------------------

void PartitionSearchView::OnSearchMorePartitions()
{
    // Clicks during a run, a refresh or a reload are ignored rather than queued.
    if (!drives_ || Busy())
        return;
    if (drives_->RefreshRunning() || drives_->ReloadRunning())
        return;
    const std::shared_ptr<DriveInventory> inv = Inventory();
    if (!inv)
        return;
    TriStateTree* tree = drives_->Tree();
    const TreeNodeId selected = tree ? tree->SelectedItem() : kNoTreeNode;
    // The Deep Search sweeps a logical drive for the file systems inside it.
    if (host_ && host_->RecoveryMode() == RecoveryMode::Deep) {
        const TreeNodeId drive = LogicalSweepDriveItem(*inv, selected);
        if (drive != kNoTreeNode) {
            StartLogicalSweep(inv, drive);
            return;
        }
    }
    // target.disk < 0 means the selection maps to no physical disk (for example a group heading).
    const PartitionSearchTarget target = PartitionSearchTargetOf(*inv, selected);
    if (target.disk < 0) {
        // Not a disk: while the no-device box asks for one, nothing; else the
        // prompt, and the selection moves to something that can be searched.
        if (drives_->NoDeviceBoxShown())
            return;
        // The Deep Search also searches logical drives, and from "Logical
        // Drives" goes to the first of them.
        const bool deep = host_ && host_->RecoveryMode() == RecoveryMode::Deep;
        showMessage_(Owner(), deep ? QString::fromLatin1(kSelectDriveToSearchDeepText)
                                    : Q(ProgramState::Instance().Messages.SelectPhysicalDriveText));
        TreeNodeId next = kNoTreeNode;
        {
            // The inventory lock is held only while the tree is read; SelectInTree is called after
            // it is released.
            auto lock = inv->Lock();
            if (deep && selected != kNoTreeNode && selected == inv->LogicalDrivesItem)
                next = inv->Tree.FirstChild(inv->LogicalDrivesItem);
            else if (inv->PhysicalDrivesItem != kNoTreeNode)
                next = inv->Tree.FirstChild(inv->PhysicalDrivesItem);
        }
        SelectInTree(next);
        return;
    }
    // A partition searches its disk: the disk is shown.
    if (selected != target.diskItem)
        SelectInTree(target.diskItem);
    // A disk reporting zero sectors has nothing to search: the no-storage message is shown and no
    // run starts.
    if (target.sectors == 0) {
        showMessage_(Owner(), Q(NoPhysicalStorageText(target.disk)));
        return;
    }
    // Without a depth chooser the search runs in Standard mode.
    const SmpMode depth = chooseDepth_ ? chooseDepth_(Owner()) : SmpMode::Standard;
    if (depth == SmpMode::None)
        return;
    // Nothing changed under the depth question (it is modal), but be sure.
    if (Busy() || Inventory() != inv)
        return;

    // The previous job is destroyed before the new one is built; with a stopped worker this may
    // wait for it to leave.
    searchJob_.reset();   // a stopped run's worker is at most a block from its end
    inventory_ = inv;
    target_ = target;
    searchSectors_ = target.sectors;
    PartitionSearchParams params = PreparePartitionSearch(*inv, target, depth);
    // The events object is replaced together with the generation bump, so reports still queued
    // from the old run carry an older number and are ignored.
    engineEvents_ = std::make_unique<EngineEvents>(this, ++engineGeneration_);
    searchJob_ = std::make_unique<PartitionSearchJob>(std::move(params), engineEvents_.get());
    engineActive_ = true;
    BeginRun(true);
    SetPartitionSearchStatus(Q(SmpModeStatusLetter(depth)));
    // Cylinder mode counts in cylinders: 1,606,500 sectors shows " / 100 reading"; the other modes
    // show the sector total.
    if (depth == SmpMode::Cylinder) {
        const std::uint64_t cylinders = target.sectors / kCylinderSectors;
        ofTotal_->setText(QStringLiteral(" / %1 reading").arg(cylinders));
    } else {
        ofTotal_->setText(QStringLiteral(" / %1 sectors").arg(target.sectors));
    }
    SetProgressRange64(progress_, 0, target.sectors, depth == SmpMode::Advanced ? 512 : 1);
    // If the worker cannot start, everything BeginRun did is undone, leaving the panel as it was
    // before the click.
    if (!searchJob_->Start()) {
        engineActive_ = false;
        RestoreControls();
        ClearPartitionSearchState();
    }
}

void PartitionSearchView::OnEngineFound(unsigned generation, const FoundPartitionEvent& found)
{
    // Dropped when it comes from an older run or after Stop has cleared engineActive_; finds
    // already applied stay in the tree.
    if (generation != engineGeneration_ || !engineActive_)
        return;
    // Uses the disk recorded in target_ at start, not the current selection, which the user may
    // have moved since.
    ApplyFound(inventory_, target_.disk, target_.diskItem, found);
}

void PartitionSearchView::OnEngineFinished(unsigned generation)
{
    if (generation != engineGeneration_ || !searchJob_)
        return;
    // Its worker reports the end just before it leaves: the end is taken
    // again shortly rather than waiting here for a worker of low priority
    // that a busy machine keeps from a processor.
    if (searchJob_->Running()) {
        // The retry every 2 ms keeps the GUI thread responsive while the worker winds down.
        QTimer::singleShot(2, this, [this, generation] { OnEngineFinished(generation); });
        return;
    }
    // Running() is already false here, so Wait only reaps the worker.
    searchJob_->Wait();
    // A close requested through StopThen takes over: it clears engineActive_ and runs the pending
    // action once no run is left.
    if (EndForClose(engineActive_))
        return;
    if (!engineActive_)
        return;   // stopped: the Stop handler showed the result
    engineActive_ = false;
    RestoreControls();
    // Controls are restored first, so the result is shown in an unlocked dialog before the summary
    // box.
    ShowResultInTree(target_.disk, target_.diskItem, target_.sectors);
    ClearPartitionSearchState();
    showMessage_(Owner(), Q(FormatPartitionSearchResult(target_.disk, foundPartitions_, foundPartitions_ != 0,
                                                         "Disk", "")));
    emit searchFinished();
}

// ---- Stop Searching Partitions ---------------------------------------------------------------

void PartitionSearchView::OnStopSearchingPartitions()
{
    if (drives_ && (drives_->RefreshRunning() || drives_->ReloadRunning()))
        return;
    // With nothing running, the click only clears any leftover search state.
    if (!Busy()) {
        ClearPartitionSearchState();
        return;
    }
    if (!confirmStop_(Owner(), Q(ProgramState::Instance().Messages.StopPartitionSearchQuestionText)))
        return;   // the search goes on
    // Only one kind of run is stopped per click, tried in the order sweep, search, discovery;
    // clearing the flag before Stop makes that run's later finish report return at its "stopped"
    // check.
    if (sweepActive_) {
        // The worker ends at its next chunk; the items added so far stay.
        sweepActive_ = false;
        if (sweepJob_)
            sweepJob_->Stop();
        EndSweep();
        showMessage_(Owner(), Q(LogicalSweepResultText(recognisedCount_, sweepDriveText_)));
        emit sweepFinished();
        return;
    }
    if (engineActive_) {
        // The worker ends at its next block; what it reports from now on is dropped.
        engineActive_ = false;
        if (searchJob_)
            searchJob_->Stop();
        RestoreControls();
        ShowResultInTree(target_.disk, target_.diskItem, target_.sectors);
        ClearPartitionSearchState();
        showMessage_(Owner(), Q(FormatPartitionSearchResult(target_.disk, foundPartitions_,
                                                             foundPartitions_ != 0, "Disk", "")));
        emit searchFinished();
        return;
    }
    // Reaching here means only discovery can be running.
    discoveryActive_ = false;
    if (mediaJob_)
        mediaJob_->Stop();
    RestoreControls();
    // A result is shown only when a disk had started and not yet ended; stopping between disks
    // shows only the ones already finished.
    const bool diskOpen = mediaDiskOpen_;
    mediaDiskOpen_ = false;
    if (diskOpen) {
        ShowResultInTree(mediaDisk_.disk, mediaDisk_.item, mediaDisk_.totalSectors);
        showMessage_(Owner(), Q(FormatPartitionSearchResult(mediaDisk_.disk, foundPartitions_,
                                                             foundPartitions_ != 0, "Disk", "")));
    }
    ClearPartitionSearchState();
    emit discoveryFinished();
}

// ---- closing while a run goes on ---------------------------------------------------------------

bool PartitionSearchView::StopThen(std::function<void()> then)
{
    if (!Busy())
        return false;
    afterStop_.Begin(host_, std::move(then));
    // The workers end at their next block, chunk or cylinder (a question
    // they wait on is given up); their ends arrive as usual.
    if (engineActive_ && searchJob_)
        searchJob_->Stop();
    if (sweepActive_ && sweepJob_)
        sweepJob_->Stop();
    if (discoveryActive_ && mediaJob_)
        mediaJob_->Stop();
    return true;
}

// Called by each finish handler with its own active flag. While another run still makes Busy()
// true, it returns true and leaves the action pending; the last one to end restores the controls
// and runs the action exactly once.
bool PartitionSearchView::EndForClose(bool& active)
{
    if (!afterStop_.Waiting())
        return false;
    active = false;
    if (Busy())
        return true;
    mediaDiskOpen_ = false;
    RestoreControls();
    ClearPartitionSearchState();
    // Finish() hands back the stored action, which is called at once.
    afterStop_.Finish()();
    return true;
}

// ---- the sweep of a logical drive (Deep Search) -------------------------------------------

bool PartitionSearchView::StartLogicalSweep(const std::shared_ptr<DriveInventory>& inv, TreeNodeId driveItem)
{
    // A "Recognised" item sweeps its drive: the drive is shown.
    if (drives_ && drives_->Tree() && drives_->Tree()->SelectedItem() != driveItem)
        SelectInTree(driveItem);
    LogicalSweepParams params = PrepareLogicalDriveSweep(*inv, driveItem);
    std::uint64_t sectors = params.driveSectors;
    // A drive that reports no size is measured from its device instead: 1,048,576,000 bytes gives
    // 2,048,000 sectors of 512 bytes, if kSectorSize is 512.
    if (sectors == 0 && params.device)
        sectors = params.device->SizeBytes() / kSectorSize;
    if (sectors == 0) {
        showMessage_(Owner(), NoStorageInDriveText(params.driveText));
        return false;
    }
    // Checked after the message box, since the box lets events run and another run or a refresh
    // may have begun meanwhile.
    if (Busy() || Inventory() != inv)
        return false;

    sweepJob_.reset();   // a stopped sweep's worker is at most a chunk from its end
    inventory_ = inv;
    sweepDrive_ = driveItem;
    sweepDriveText_ = params.driveText;
    // lastRecognised_ and recognisedCount_ start fresh for each sweep; EndSweep and the result
    // text read them.
    lastRecognised_ = kNoTreeNode;
    recognisedCount_ = 0;
    searchSectors_ = sectors;
    sweepEvents_ = std::make_unique<SweepEvents>(this, ++sweepGeneration_);
    sweepJob_ = std::make_unique<LogicalDriveSweepJob>(std::move(params), sweepEvents_.get());
    sweepActive_ = true;
    BeginRun(true);
    SetPartitionSearchStatus(QString());
    ofTotal_->setText(QStringLiteral(" / %1 sectors").arg(sectors));
    SetProgressRange64(progress_, 0, sectors, 1024);
    if (!sweepJob_->Start()) {
        sweepActive_ = false;
        RestoreControls();
        ClearPartitionSearchState();
        return false;
    }
    return true;
}

void PartitionSearchView::OnSweepRecognised(unsigned generation, const RecognisedVolume& row)
{
    if (generation != sweepGeneration_ || !sweepActive_)
        return;
    // A refresh rebuilt the tree meanwhile: the drive belongs to a tree that is gone.
    const std::shared_ptr<DriveInventory> inv = Inventory();
    if (!inv || inv != inventory_)
        return;
    // AddRecognisedVolume returns kNoTreeNode when it adds no item, and then nothing is counted or
    // emitted.
    const TreeNodeId item = AddRecognisedVolume(*inv, sweepDrive_, row);
    if (item == kNoTreeNode)
        return;
    ++recognisedCount_;
    lastRecognised_ = item;
    if (drives_ && drives_->Tree()) {
        TriStateTree* tree = drives_->Tree();
        tree->itemModel()->publishChanges();
        tree->ExpandItem(sweepDrive_);
        // The view scrolls to each new row, so the latest find stays in sight while the sweep
        // runs.
        tree->scrollTo(tree->indexFromNode(item));
    }
    emit recognisedAdded(sweepDrive_, item);
}

void PartitionSearchView::OnSweepFinished(unsigned generation)
{
    if (generation != sweepGeneration_ || !sweepJob_)
        return;
    // Its worker reports the end just before it leaves: the end is taken
    // again shortly rather than waiting here for a worker of low priority
    // that a busy machine keeps from a processor.
    if (sweepJob_->Running()) {
        QTimer::singleShot(2, this, [this, generation] { OnSweepFinished(generation); });
        return;
    }
    sweepJob_->Wait();
    if (EndForClose(sweepActive_))
        return;
    if (!sweepActive_)
        return;   // stopped: the Stop handler showed the result
    sweepActive_ = false;
    EndSweep();
    // The natural end uses the job's own result text; a stopped sweep builds its text from
    // recognisedCount_ instead.
    showMessage_(Owner(), Q(sweepJob_->ResultText()));
    emit sweepFinished();
}

void PartitionSearchView::EndSweep()
{
    // Shared by the natural end and Stop, so both leave the tree in the same state.
    RestoreControls();
    // The last file system found shows with its drive's rows; without one,
    // the drive's range group comes back.
    if (lastRecognised_ != kNoTreeNode && Inventory() == inventory_)
        SelectInTree(lastRecognised_);
    else if (host_)
        host_->ShowSectorRangeControls(true);
    if (drives_ && drives_->Tree())
        drives_->Tree()->setFocus();
    ClearPartitionSearchState();
}

// ---- the removable-media discovery ------------------------------------------------------------

void PartitionSearchView::StartRemovableMediaScan()
{
    if (!drives_ || Busy())
        return;
    // Unlike the other starts, a discovery whose worker is still leaving is not reset here; the
    // scan simply does not start this time.
    if (mediaJob_ && mediaJob_->Running())
        return;   // a stopped discovery is still leaving its cylinder
    const std::shared_ptr<DriveInventory> inv = Inventory();
    if (!inv)
        return;
    // Discovery runs only when some removable disk lists no partitions; that disk is selected
    // before the scan begins.
    const TreeNodeId first = FirstRemovableDiskWithoutPartitions(*inv);
    if (first == kNoTreeNode)
        return;
    SelectInTree(first);
    RemovableMediaScanParams params;
    params.disks = RemovableMediaDisks(*inv);
    if (params.disks.empty())
        return;
    // The discovery asks the user about its results only when no scan log path is pending.
    params.askResults = ProgramState::Instance().PendingScanLogPath.Empty();

    mediaJob_.reset();
    inventory_ = inv;
    mediaDiskOpen_ = false;
    mediaEvents_ = std::make_unique<MediaEvents>(this, ++mediaGeneration_);
    mediaJob_ = std::make_unique<RemovableMediaScanJob>(std::move(params), mediaEvents_.get());
    discoveryActive_ = true;
    // false: discovery does not mark PartitionSearchRunning; the total stays empty until the first
    // disk starts.
    BeginRun(false);
    SetPartitionSearchStatus(QString());
    ofTotal_->setText(QString());
    if (!mediaJob_->Start()) {
        discoveryActive_ = false;
        RestoreControls();
        ClearPartitionSearchState();
    }
}

void PartitionSearchView::OnMediaDiskStarted(unsigned generation, const MediaScanDisk& disk)
{
    if (generation != mediaGeneration_ || !discoveryActive_)
        return;
    // Each disk starts its own count, so a disk's result message reports only that disk's
    // partitions.
    mediaDisk_ = disk;
    mediaDiskOpen_ = true;
    foundPartitions_ = 0;
    MainWindowState::Instance().FoundPartitions = 0;
    // The disk is selected only while the tree is the one the discovery started on.
    if (Inventory() == inventory_)
        SelectInTree(disk.item);
    status_->show();
    counter_->setText(QStringLiteral("0"));
    ofTotal_->setText(QStringLiteral(" / %1 reading").arg(disk.cylinders));
    SetProgressRange64(progress_, 0, disk.cylinders, 1);
}

void PartitionSearchView::OnMediaFound(unsigned generation, const MediaScanDisk& disk, const FoundPartitionEvent& found)
{
    if (generation != mediaGeneration_ || !discoveryActive_)
        return;
    ApplyFound(inventory_, disk.disk, disk.item, found);
}

void PartitionSearchView::OnMediaDiskEnded(unsigned generation, const MediaScanDisk& disk, int /*gained*/)
{
    if (generation != mediaGeneration_ || !discoveryActive_)
        return;
    mediaDiskOpen_ = false;
    counter_->setText(QString::number(disk.cylinders));
    // The bar is filled to the disk's full cylinder count whatever the worker reached.
    UpdateProgress64(progress_, 0, disk.cylinders, disk.cylinders, 1, true);
    // The last disk gives the dialog back before its result shows.
    if (disk.last)
        RestoreControls();
    ShowResultInTree(disk.disk, disk.item, disk.totalSectors);
}

void PartitionSearchView::OnMediaQuestion(unsigned generation, const QString& text, std::function<void(int)> reply)
{
    // A stale or stopped discovery is still answered, with -1, so its worker is not left waiting.
    if (generation != mediaGeneration_ || !discoveryActive_) {
        reply(-1);
        return;
    }
    // One box at a time: a box already open (the note on disks that cannot be
    // read comes up as the dialog lists the drives) is answered first; the
    // discovery waits for its answer meanwhile.
    if (OtherBoxOpen(this)) {
        // Retries every 50 ms until the other box is closed; the reply is held by the lambda until
        // then.
        QTimer::singleShot(50, this, [this, generation, text, reply] { OnMediaQuestion(generation, text, reply); });
        return;
    }
    showMessage_(Owner(), text);
    // 0 is the answer given once the user has closed the message.
    reply(0);
}

void PartitionSearchView::OnMediaFinished(unsigned generation)
{
    if (generation != mediaGeneration_ || !mediaJob_)
        return;
    // Its worker reports the end just before it leaves: the end is taken
    // again shortly rather than waiting here for a worker of low priority
    // that a busy machine keeps from a processor.
    if (mediaJob_->Running()) {
        QTimer::singleShot(2, this, [this, generation] { OnMediaFinished(generation); });
        return;
    }
    mediaJob_->Wait();
    if (EndForClose(discoveryActive_))
        return;
    if (!discoveryActive_)
        return;   // stopped: the Stop handler restored the dialog
    discoveryActive_ = false;
    mediaDiskOpen_ = false;
    RestoreControls();
    // The selection handler runs again for a partition, so its table is current.
    if (drives_ && drives_->Tree() && Inventory() == inventory_ && inventory_) {
        const TreeNodeId selected = drives_->Tree()->SelectedItem();
        if (selected != kNoTreeNode && inventory_->Tree.Text(selected).find("Partition") != std::string::npos)
            drives_->OnSelChanged(selected);
    }
    ClearPartitionSearchState();
    emit discoveryFinished();
}

// ---- the automatic way -------------------------------------------------------------------------

AutomaticPartitionSearch PartitionSearchView::AutomaticSearch()
{
    QPointer<PartitionSearchView> self(this);
    // The callback runs on the scan's thread and blocks it until the GUI thread has shown the
    // find, or until the scan is asked to stop.
    return MakeAutomaticPartitionSearch([self](const AutomaticSearchRequest& request, const FoundPartitionEvent& found) {
        // The scan goes on once the user has seen what it goes on with, or
        // at once when it is stopped meanwhile.
        struct Shown {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
        };
        // The shared state stays alive in the queued lambda even after this thread has stopped
        // waiting and returned.
        auto shown = std::make_shared<Shown>();
        const int disk = request.diskNumber;
        QMetaObject::invokeMethod(
            qApp,
            [self, disk, found, shown] {
                // When the view is gone the flag is still set, so the scan thread is released
                // either way.
                if (self)
                    self->ShowAutomaticFind(disk, found);
                std::lock_guard<std::mutex> lk(shown->mutex);
                shown->done = true;
                shown->cv.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lk(shown->mutex);
        // Waking every 50 ms lets a stop request end the wait even if the notification never
        // comes.
        while (!shown->done && !(request.stop && request.stop()))
            shown->cv.wait_for(lk, std::chrono::milliseconds(50));
    });
}

// `found` is taken by value because it is changed below before being applied.
void PartitionSearchView::ShowAutomaticFind(int disk, FoundPartitionEvent found)
{
    const std::shared_ptr<DriveInventory> inv = Inventory();
    if (!inv)
        return;
    TreeNodeId diskItem = kNoTreeNode;
    {
        auto lock = inv->Lock();
        // FindDiskTreeItem and the child count are read under the inventory lock; an early return
        // leaves the lock released by scope.
        diskItem = FindDiskTreeItem(*inv, disk, inv->PhysicalDrivesItem);
        // Only a disk that still lists nothing gains it.
        if (diskItem == kNoTreeNode || inv->Tree.ChildCount(diskItem) != 0)
            return;
    }
    // The partition the scan reads is listed under its disk like any other found one.
    found.automatic = false;
    found.index = 0;
    found.itemText = PartitionItemText(1, found.fsName);
    // The count is restarted, so the message appears only when this one find actually produced an
    // item.
    foundPartitions_ = 0;
    ApplyFound(inv, disk, diskItem, found);
    if (foundPartitions_ != 0)
        showMessage_(Owner(), Q(FormatPartitionSearchResult(disk, foundPartitions_, true, "Disk", "")));
}

}  // namespace torvane
