/*
 * Drives a Basic or Deep search dialog offscreen through its widgets. Each step clicks or types as
 * a user would and returns whether the window reacted, and Run chains the steps, stopping at the
 * first that fails. A BoxAnswerer owned by the road answers modal boxes and keeps their texts.
 * SaveAll adds a handler for the save's browse and completion dialogs, swaps in folder functions,
 * and restores all of them before it returns.
 */
#include "support/window_road.h"

#include "app/ui/sector_range_group.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "disk/drive_inventory.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/deep_search_dialog.h"
#include "fsrecovery/gui/deep_search_view.h"
#include "fsrecovery/search_session.h"
#include "results/gui/open_export_folder_dialog.h"
#include "results/gui/save_browse_dialog.h"
#include "support/gui_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <functional>

namespace torvane::test {

namespace {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // QTest::qWaitFor takes an int of milliseconds, so longer timeouts are clamped to INT_MAX; ten
    // minutes (600000 ms) passes unchanged.
    return QTest::qWaitFor(done, static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX)));
}

}  // namespace

WindowRoad::WindowRoad(RecoveryMode mode, QSize size)
    : answerer_(std::make_unique<BoxAnswerer>()), mode_(mode), size_(size)
{
    if (mode == RecoveryMode::Deep)
        dialog_ = std::make_unique<DeepSearchDialog>();
    else
        dialog_ = std::make_unique<BasicSearchDialog>();
    PrepareDrivePanel(dialog_->DrivePanel());
}

WindowRoad::~WindowRoad()
{
    // Running work is stopped before the dialog is destroyed.
    if (dialog_)
        dialog_->StopRunningWork();
    dialog_.reset();
}

bool WindowRoad::Open()
{
    dialog_->resize(size_);
    dialog_->show();
    return RefreshDrives(dialog_->DrivePanel());
}

FileSystemSearchView& WindowRoad::View() { return *dialog_->SearchView(); }

DriveTreeView& WindowRoad::Drives() { return *dialog_->DrivePanel(); }

bool WindowRoad::SelectItem(TreeNodeId item)
{
    if (item == kNoTreeNode)
        return false;
    DriveTreeView& panel = Drives();
    // Pending tree changes are published to the view's model before the item is selected.
    // processEvents then lets the selection's handlers run before this returns.
    panel.Tree()->itemModel()->publishChanges();
    panel.Tree()->SelectItem(item);
    QCoreApplication::processEvents();
    return true;
}

TreeNodeId WindowRoad::DiskItem(int disk)
{
    DriveInventory& inv = *Drives().Inventory();
    // The inventory's lock is held while the tree is searched.
    auto lock = inv.Lock();
    return FindDiskTreeItem(inv, disk, inv.PhysicalDrivesItem);
}

bool WindowRoad::SelectDisk(int disk) { return SelectItem(DiskItem(disk)); }

bool WindowRoad::SelectPartition(int disk, std::uint64_t startSector)
{
    // Candidates are gathered inside the block, so the inventory lock is released before any of
    // them is selected.
    std::vector<TreeNodeId> parts;
    {
        DriveInventory& inv = *Drives().Inventory();
        auto lock = inv.Lock();
        const TreeNodeId diskItem = FindDiskTreeItem(inv, disk, inv.PhysicalDrivesItem);
        if (diskItem == kNoTreeNode)
            return false;
        // Logical drives stand below their extended partition.
        for (TreeNodeId n = inv.Tree.FirstChild(diskItem); n != kNoTreeNode; n = inv.Tree.NextPreOrder(n, diskItem))
            parts.push_back(n);
    }
    // Each candidate is selected in turn until the panel reports a partition starting at
    // `startSector`. When none matches, the last one tried stays selected and false is returned.
    for (TreeNodeId part : parts)
        if (SelectItem(part) && Drives().LastSelection().NodeKindText == "part" &&
            Drives().LastSelection().Source.Partition.Record.StartSector == startSector)
            return true;
    return false;
}

void WindowRoad::SetRange(std::uint64_t start, std::uint64_t end)
{
    // On a Basic dialog the cast gives null and nothing is typed.
    auto* deep = qobject_cast<DeepSearchDialog*>(dialog_.get());
    if (!deep)
        return;
    SectorRangeGroup* range = deep->DeepView()->RangeGroup();
    range->StartEdit()->setText(QString::number(start));
    range->EndEdit()->setText(QString::number(end));
}

bool WindowRoad::ChooseFileSystem(const QString& text)
{
    auto* deep = qobject_cast<DeepSearchDialog*>(dialog_.get());
    if (!deep)
        return false;
    QComboBox* combo = deep->DeepView()->FileSystemCombo();
    const int index = combo->findText(text);
    // A text that is not among the combo's items leaves the choice unchanged and returns false.
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

void WindowRoad::SetPassPeriod(std::chrono::milliseconds period)
{
    if (auto* deep = qobject_cast<DeepSearchDialog*>(dialog_.get()))
        deep->DeepView()->SetPassIntervals(period, period);
}

bool WindowRoad::ScanNow()
{
    View().ScanNowButton()->click();
    // Whether a scan started is read back from the view after the click.
    return View().ScanRunning();
}

bool WindowRoad::WaitForEnd(std::chrono::milliseconds timeout)
{
    FileSystemSearchView& view = View();
    // The end-of-search box comes after the root's listing, once no other
    // box is open: the road goes on once it was shown and answered.
    return WaitFor([&view] { return !view.ScanRunning(); }, timeout) &&
           WaitFor([&view] { return view.Session().EndBoxShown(); }, timeout) &&
           WaitFor([] { return QApplication::activeModalWidget() == nullptr; }, timeout) &&
           WaitFor([&view] { return !view.ListBusy() && !view.Session().WorkRunning(); }, timeout);
}

bool WindowRoad::TickAll()
{
    FileSystemSearchView& view = View();
    TreeModel& tree = view.Results().Tree();
    const TreeNodeId root = tree.RootItem();
    if (root == kNoTreeNode)
        return false;
    // The root is toggled only when it is not yet Checked, since toggling a checked root would
    // untick it. A partly ticked root is toggled once and then tested.
    if (tree.GetCheck(root) != CheckState::Checked)
        view.ResultsTree()->ToggleCheck(root);
    return tree.GetCheck(root) == CheckState::Checked;
}

bool WindowRoad::SaveAll(const std::filesystem::path& destination, std::chrono::milliseconds timeout)
{
    // Cleared first, so a save that never reaches its completion dialog leaves the text empty.
    saveEndText_.clear();
    if (!TickAll())
        return false;
    // The folder browse answers with `destination`, and the open-folder function does nothing.
    SetBrowseForFolderFunction([destination](QWidget*) { return QString::fromStdString(destination.string()); });
    SetOpenFolderFunction([](QWidget*, const QString&) {});
    bool ended = false;
    // The save-browse dialog is answered with Browse then OK. The completion dialog has its text
    // kept, `ended` set and OK pressed. Returning false leaves a box to the answerer's default.
    answerer_->SetHandler([this, &ended](QWidget* w) {
        if (w->objectName() == QStringLiteral("CSaveBrowse")) {
            auto* browse = w->findChild<QPushButton*>(QStringLiteral("Browse"));
            auto* ok = w->findChild<QPushButton*>(QStringLiteral("OK"));
            if (!browse || !ok)
                return false;
            browse->click();
            ok->click();
            return true;
        }
        if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
            saveEndText_ = done->Text();
            ended = true;
            if (auto* ok = done->findChild<QPushButton*>(QStringLiteral("OK")))
                ok->click();
            return true;
        }
        return false;  // message boxes: answered and kept as any other
    });
    View().SaveDataButton()->click();
    // Finished means the completion dialog was handled and then no modal box was left open, each
    // within `timeout`.
    const bool finished = WaitFor([&ended] { return ended; }, timeout) &&
                          WaitFor([] { return QApplication::activeModalWidget() == nullptr; }, timeout);
    // The handler refers to the local `ended`, so it is removed before this returns, along with
    // both functions.
    answerer_->handler = nullptr;
    SetBrowseForFolderFunction({});
    SetOpenFolderFunction({});
    return finished;
}

std::vector<std::string> WindowRoad::TreePaths()
{
    std::vector<std::string> paths;
    ScanResults& results = View().Results();
    auto lk = results.Lock();
    const TreeModel& tree = results.Tree();
    // Only the first root's subtree is walked.
    for (TreeNodeId n = tree.RootItem(); n != kNoTreeNode; n = tree.NextPreOrder(n, tree.RootItem())) {
        std::string p;
        // Each path is built from the item up to the root, prepending "/" and the item's text,
        // plus its note when it has one.
        for (TreeNodeId a = n; a != kNoTreeNode; a = tree.Parent(a)) {
            const std::string note = tree.Note(a);
            p = "/" + tree.Text(a) + (note.empty() ? std::string() : " " + note) + p;
        }
        paths.push_back(p);
    }
    return paths;
}

QStringList WindowRoad::Messages() const { return answerer_->texts; }

WindowRoadOutcome WindowRoad::Run(const WindowRoadSteps& steps)
{
    WindowRoadOutcome out;
    // fail records the step and the messages so far, and returns the outcome for the caller to
    // return.
    auto fail = [&out, this](const char* step) {
        out.failure = step;
        out.messages = Messages();
        return out;
    };
    if (!Open())
        return fail("the drive list did not come");
    // `item` takes precedence over `partitionStart`, which takes precedence over a plain disk.
    const bool selected = steps.item != kNoTreeNode ? SelectItem(steps.item)
                          : steps.partitionStart    ? SelectPartition(steps.disk, *steps.partitionStart)
                                                    : SelectDisk(steps.disk);
    if (!selected)
        return fail("the drive-tree item is not listed");
    if (steps.range)
        SetRange(steps.range->first, steps.range->second);
    if (!steps.fileSystem.isEmpty() && !ChooseFileSystem(steps.fileSystem))
        return fail("the file system is not a choice of the combo");
    if (steps.passPeriod)
        SetPassPeriod(*steps.passPeriod);
    if (!ScanNow())
        return fail("Scan Now started no scan");
    if (!WaitForEnd())
        return fail("the scan did not end");
    // With an empty destination the road ends after the scan and nothing is saved.
    if (!steps.destination.empty()) {
        if (!SaveAll(steps.destination))
            return fail("Save Data did not end");
        out.saveEndText = saveEndText_;
    }
    out.ok = true;
    out.messages = Messages();
    return out;
}

}  // namespace torvane::test
