// Widget tests of the drive-tree panel: the tree of the fixture disks, the
// property list of each kind of node, Refresh Drive List, Show Logical
// Drives, and devices coming and going (an injected event source) with the
// no-device box; then the panel inside each of the four search dialogs.
#include "app/dialog_registry.h"
#include "app/ui/search_dialog.h"
#include "app/ui/sector_range_group.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "app/ui/wait_window.h"
#include "base/program_state.h"
#include "disk/device_events.h"
#include "disk/drive_refresh.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/gui/logical_prompt_dialog.h"
#include "disk/gui/no_device_window.h"
#include "disk/gui/property_table_view.h"
#include "disk/logical_drives.h"
#include "partsearch/found_partition_apply.h"
#include "partsearch/partition_search_tree.h"
#include "platform/device_registry.h"
#include "support/fixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>

using namespace torvane;

namespace {

std::string Fixture(const char* name) { return test::FixtureImage(name).string(); }

// A drive list from a registry of the test's own (no sysfs, no mounts).
DriveTreeView::InventoryBuilder BuilderOver(DeviceRegistry& registry) {
    return [&registry](RecoveryMode mode, bool withLogical) {
        auto inv = std::make_shared<DriveInventory>();
        inv->RecoveryMode = mode;
        inv->ComputerName = "testhost";
        DriveRefreshOptions options;
        options.WithLogicalDrives = withLogical;
        options.RefreshRegistry = false;
        options.Logical.MountInfoPath = "/nonexistent/mountinfo";
        BuildDriveInventory(*inv, registry, options);
        return inv;
    };
}

LogicalVolumeInfo CardVolume() {
    LogicalVolumeInfo v;
    v.Letter = 'E';
    v.Id = "\\\\.\\E:";
    v.BlockDevice = "/dev/sdz1";
    v.MountPoint = "/media/card";
    v.FsName = "FAT32";
    v.Label = "CARD";
    v.SizeKnown = true;
    v.TotalBytes = 37748736;
    v.SectorCount = 73728;
    v.Extent = VolumeDiskExtent{true, 0, 2048, 75776};
    return v;
}

std::vector<std::string> ChildTexts(const TreeModel& tree, TreeNodeId parent) {
    std::vector<std::string> out;
    for (TreeNodeId c : tree.Children(parent)) out.push_back(tree.Text(c));
    return out;
}

// Closes the modal boxes a test does not look at (the logical-drives note).
void CloseNotes() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* note = qobject_cast<LogicalDrivesNoteDialog*>(w)) note->accept();
}

struct PanelFixture {
    DeviceRegistry registry;
    QWidget host;
    DriveTreeView* panel = nullptr;
    ManualDeviceEventSource* events = nullptr;

    explicit PanelFixture(RecoveryMode mode, bool withImages = true)
    {
        registry.SetSysfsRoot("");
        if (withImages) {
            registry.AddImage(Fixture("mbr.img"), false);
            registry.AddImage(Fixture("gpt.img"), true);
        }
        panel = new DriveTreeView(mode, nullptr, &host);
        panel->SetInventoryBuilder(BuilderOver(registry));
        panel->SetLogicalBranchBuilder([](DriveInventory& inv) {
            auto lock = inv.Lock();
            if (inv.LogicalDrivesItem == kNoTreeNode) {
                TreeNodeInit init;
                init.text = "Logical Drives";
                init.image = kImageDriveGroup;
                inv.LogicalDrivesItem = inv.Tree.InsertChild(inv.MyComputerItem, init);
            }
            inv.LogicalDrivesListed = false;
            EnumerateLogicalDrives(inv, {CardVolume()});
        });
        panel->SetSettleDelayMs(0);
        panel->SetShowLogicalNote(false);
        auto source = std::make_unique<ManualDeviceEventSource>();
        events = source.get();
        panel->SetDeviceEventSource(std::move(source));
        panel->SetGiveUpAction([this] { gaveUp = true; });
        host.resize(400, 500);
    }
    bool Refresh() {
        QSignalSpy done(panel, &DriveTreeView::refreshFinished);
        panel->RefreshDriveTree();
        return done.wait(10000);
    }
    DriveInventory& Inv() { return *panel->Inventory(); }
    bool gaveUp = false;
};

}  // namespace

class DriveTreeViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void treeShowsFixtureDisksAndPartitions();
    void propertyListOfEachNode();
    void refreshButtonRebuildsAndRefusesSecondRun();
    void showLogicalDrivesAddsAndRemovesBranch();
    void deviceArrivalClosesNoDeviceBox();
    void deviceRemovalRefreshesTreeAndPromptsAgain();
    void cancelOfNoDeviceBoxGivesUp();
    void logicalScanPromptResults();
    void everySearchDialogShowsTheTree();
    void enterInTheTreeAndTheSectorEditsDoesNothing();
    void foundPartitionsOutliveDevicesComingAndGoing();
    void longPropertyValuesAreReadable();
};

void DriveTreeViewTest::initTestCase() {
    // The program's registry: no real disks of this machine, the fixtures as disks.
    DeviceRegistry& registry = DeviceRegistry::Instance();
    registry.Reset();
    registry.SetSysfsRoot("");
    QVERIFY(registry.AddImage(Fixture("mbr.img"), false) >= 0);
    QVERIFY(registry.AddImage(Fixture("gpt.img"), false) >= 0);
}

void DriveTreeViewTest::treeShowsFixtureDisksAndPartitions() {
    PanelFixture f(RecoveryMode::Basic);
    QVERIFY(f.Refresh());
    DriveInventory& inv = f.Inv();
    const TreeModel& tree = inv.Tree;
    QCOMPARE(tree.Text(tree.RootItem()), std::string("My Computer"));
    // "Show Logical Drives" is ticked and not offered: the volumes are always listed.
    QCOMPARE(ChildTexts(tree, inv.MyComputerItem), (std::vector<std::string>{"Physical Drives", "Logical Drives"}));
    QVERIFY(f.panel->ShowLogicalDrivesBox()->isChecked());
    QVERIFY(f.panel->ShowLogicalDrivesBox()->isHidden());
    QVERIFY(f.panel->LogicalNoteButton()->isHidden());
    const std::vector<std::string> disks = ChildTexts(tree, inv.PhysicalDrivesItem);
    QCOMPARE(disks.size(), std::size_t(2));
    QVERIFY(disks[0].find(" (Disk0 - ") != std::string::npos);
    QVERIFY(disks[1].find("Removable Media (Disk1 - ") == 0);
    QCOMPARE(ChildTexts(tree, tree.Child(inv.PhysicalDrivesItem, 0)),
             (std::vector<std::string>{"Partition - 1 ( FAT32 )", "Partition - 2 ( NTFS )", "Partition - 3 ( FAT16 )",
                                       "Partition - 4 ( exFAT )"}));
    QCOMPARE(ChildTexts(tree, tree.Child(inv.PhysicalDrivesItem, 1)),
             (std::vector<std::string>{"Partition - 1 ( FAT32 )", "Partition - 2 ( NTFS )", "Partition - 3 ( exFAT )"}));
    // Icons by the rules; the view shows every item, expanded.
    QCOMPARE(tree.Image(inv.PhysicalDrivesItem), int(kImageDisk));
    QCOMPARE(tree.Image(tree.Child(tree.Child(inv.PhysicalDrivesItem, 0), 0)), int(kImagePartition));
    TriStateTree* view = f.panel->Tree();
    QCOMPARE(view->model()->rowCount(), 1);
    const QModelIndex firstDisk = view->indexFromNode(tree.Child(inv.PhysicalDrivesItem, 0));
    QVERIFY(firstDisk.isValid());
    QVERIFY(view->isExpanded(firstDisk));
    QCOMPARE(view->model()->rowCount(firstDisk), 4);
    // The root is selected after a refresh; nothing is busy.
    QCOMPARE(view->SelectedItem(), inv.MyComputerItem);
    QVERIFY(!inv.DriveListBusy.load());
    QVERIFY(f.panel->RefreshButton()->isEnabled());
    QVERIFY(f.panel->NoDeviceBox() == nullptr);
}

void DriveTreeViewTest::propertyListOfEachNode() {
    PanelFixture f(RecoveryMode::Deep);
    f.host.show();
    QVERIFY(f.Refresh());
    DriveInventory& inv = f.Inv();
    PropertyTableView* list = f.panel->PropertyList();
    TriStateTree* view = f.panel->Tree();

    // My Computer: no table.
    QVERIFY(list->isHidden());

    const TreeNodeId disk0 = inv.Tree.Child(inv.PhysicalDrivesItem, 0);
    view->SelectItem(disk0);
    QCOMPARE(f.panel->SelectedNodeKind(), QStringLiteral("Hard Disk"));
    QVERIFY(!list->isHidden());
    QCOMPARE(list->Rows().RowCount(), 13);
    QCOMPARE(list->Rows().Cell(6, 0), std::string("7. Sectors :"));
    QCOMPARE(list->Value(6), std::string("216064"));
    QCOMPARE(list->Rows().RowImage(0), kPropertyRowImage);
    QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QCOMPARE(f.panel->LastSelection().DeviceId, std::string("\\\\.\\PhysicalDrive0"));

    const TreeNodeId part2 = inv.Tree.Child(disk0, 1);
    view->SelectItem(part2);
    QCOMPARE(f.panel->SelectedNodeKind(), QStringLiteral("part"));
    QCOMPARE(list->Rows().RowCount(), 7);
    QCOMPARE(list->Value(2), std::string("NTFS"));
    QCOMPARE(list->Value(3), std::string("Deep Search"));
    QCOMPARE(list->Value(4), std::string("75776"));
    QCOMPARE(list->Value(5), std::string("108544"));
    QCOMPARE(f.panel->LastSelection().RangeStart, std::uint64_t(75776));

    // "Physical Drives": the disks table, "No." hidden, rows by "Disk number".
    view->SelectItem(inv.PhysicalDrivesItem);
    QCOMPARE(list->Rows().ColumnCount(), 4);
    QCOMPARE(list->Rows().RowCount(), 2);
    QVERIFY(list->isColumnHidden(0));
    QCOMPARE(list->Rows().Cell(0, 1), std::string("Disk0"));
    QCOMPARE(list->Rows().Cell(1, 1), std::string("Disk1"));

    view->SelectItem(inv.MyComputerItem);
    QVERIFY(list->isHidden());

    // The disks table is ordered by the "Disk number", numbers by value:
    // Disk10 comes after Disk9, not between Disk1 and Disk2.
    PropertyTable disks;
    disks.Columns = {{"No.", 0}, {"Disk number", 80}, {"Name", 200}, {"Value", 180}};
    disks.HideFirstColumn = true;
    disks.SortByColumn1 = true;
    for (const char* d : {"Disk10", "Disk0", "Disk2", "Disk1", "Disk11", "Disk9"})
        disks.Rows.push_back({"n", d, "model", "size"});
    list->ShowTable(disks);
    std::vector<std::string> order;
    for (int r = 0; r < list->Rows().RowCount(); ++r) order.push_back(list->Rows().Cell(r, 1));
    QCOMPARE(order, (std::vector<std::string>{"Disk0", "Disk1", "Disk2", "Disk9", "Disk10", "Disk11"}));
    QVERIFY(list->isColumnHidden(0));

    // A click on a header sorts that column the same way: drive names and
    // numbered rows by their numbers, sizes by their values.
    PropertyTable volumes;
    volumes.Columns = {{"No.", 0}, {"Volume", 80}, {"Label", 100}, {"Size", 100}, {"Type", 100}};
    volumes.HideFirstColumn = true;
    volumes.Rows = {{"1", "/dev/sdb10", "Partition 10", " 16.00 MB", "FAT16"},
                    {"2", "/dev/sdb2", "Partition 2", "  2.00 GB", "exFAT"},
                    {"3", "/dev/sdb1", "Partition 1", "512 Byte", "FAT32"},
                    {"4", "/dev/sdb9", "Partition 9", "  1.50 KB", "NTFS"},
                    {"5", "/dev/sda", "partition 3", "128.00 MB", "NTFS"}};
    list->ShowTable(volumes);
    const auto viewColumn = [list](int column) {
        std::vector<std::string> cells;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            cells.push_back(list->model()->index(r, column).data().toString().toStdString());
        return cells;
    };
    list->SortByColumn(3, true);
    QCOMPARE(viewColumn(3), (std::vector<std::string>{"512 Byte", "  1.50 KB", " 16.00 MB", "128.00 MB", "  2.00 GB"}));
    list->SortByColumn(2, true);
    QCOMPARE(viewColumn(2),
             (std::vector<std::string>{"Partition 1", "Partition 2", "partition 3", "Partition 9", "Partition 10"}));
    list->SortByColumn(1, false);
    QCOMPARE(viewColumn(1),
             (std::vector<std::string>{"/dev/sdb10", "/dev/sdb9", "/dev/sdb2", "/dev/sdb1", "/dev/sda"}));
}

void DriveTreeViewTest::refreshButtonRebuildsAndRefusesSecondRun() {
    PanelFixture f(RecoveryMode::Photo);
    QVERIFY(f.Refresh());
    const std::shared_ptr<DriveInventory> before = f.panel->Inventory();
    QSignalSpy done(f.panel, &DriveTreeView::refreshFinished);
    QTest::mouseClick(f.panel->RefreshButton(), Qt::LeftButton);
    // While it runs, the buttons are off and a second refresh does nothing.
    QVERIFY(f.panel->RefreshRunning());
    QVERIFY(!f.panel->RefreshButton()->isEnabled());
    QVERIFY(before->DriveListBusy.load());
    f.panel->RefreshDriveTree();
    QVERIFY(done.wait(10000));
    QTest::qWait(50);
    QCOMPARE(done.count(), 1);
    QVERIFY(f.panel->Inventory() != before);
    QCOMPARE(f.Inv().Tree.ChildCount(f.Inv().PhysicalDrivesItem), std::size_t(2));
    QVERIFY(!f.Inv().DriveListBusy.load());
}

void DriveTreeViewTest::showLogicalDrivesAddsAndRemovesBranch() {
    PanelFixture f(RecoveryMode::Basic);
    QVERIFY(f.Refresh());
    QVERIFY(f.Inv().LogicalDrivesItem != kNoTreeNode);
    // The box, were it offered: unticked it takes the branch away, ticked it lists it again.
    f.panel->ShowLogicalDrivesBox()->setChecked(false);
    QCOMPARE(f.Inv().LogicalDrivesItem, kNoTreeNode);
    QSignalSpy done(f.panel, &DriveTreeView::refreshFinished);
    f.panel->ShowLogicalDrivesBox()->setChecked(true);
    QVERIFY(f.panel->ReloadRunning());
    QVERIFY(!f.panel->ShowLogicalDrivesBox()->isEnabled());
    QVERIFY(done.wait(10000));
    DriveInventory& inv = f.Inv();
    QVERIFY(inv.LogicalDrivesItem != kNoTreeNode);
    QCOMPARE(ChildTexts(inv.Tree, inv.MyComputerItem),
             (std::vector<std::string>{"Physical Drives", "Logical Drives"}));
    // The loading window is gone (not left over the property values), and
    // the branch just listed is selected.
    QCoreApplication::processEvents();
    for (WaitWindow* loading : f.host.findChildren<WaitWindow*>())
        QVERIFY(!loading->isVisible());
    QCOMPARE(f.panel->Tree()->SelectedItem(), inv.LogicalDrivesItem);
    const TreeNodeId volume = inv.Tree.FirstChild(inv.LogicalDrivesItem);
    QCOMPARE(inv.Tree.Text(volume).substr(0, 2), std::string("E:"));
    QCOMPARE(inv.Tree.Image(volume), int(kImageVolume));

    f.panel->Tree()->SelectItem(volume);
    QCOMPARE(f.panel->SelectedNodeKind(), QStringLiteral("Logical"));
    QCOMPARE(f.panel->PropertyList()->Rows().RowCount(), 9);
    QCOMPARE(f.panel->PropertyList()->Value(1), std::string("73728"));

    // Unticking removes the branch; the selected drive goes with it, the root is selected.
    f.panel->ShowLogicalDrivesBox()->setChecked(false);
    QCOMPARE(inv.LogicalDrivesItem, kNoTreeNode);
    QCOMPARE(ChildTexts(inv.Tree, inv.MyComputerItem), (std::vector<std::string>{"Physical Drives"}));
    QCOMPARE(f.panel->Tree()->SelectedItem(), inv.MyComputerItem);

    // The note button shows the note.
    f.panel->LogicalNoteButton()->click();
    LogicalDrivesNoteDialog* note = f.panel->window()->findChild<LogicalDrivesNoteDialog*>();
    QVERIFY(note != nullptr);
    note->accept();
}

void DriveTreeViewTest::deviceArrivalClosesNoDeviceBox() {
    PanelFixture f(RecoveryMode::Basic, /*withImages=*/false);
    f.host.show();
    QVERIFY(f.Refresh());
    // Nothing listed: the no-device box asks for a medium.
    QVERIFY(f.panel->NoDeviceBoxShown());
    NoDeviceWindow* box = f.panel->NoDeviceBox();
    QVERIFY(box != nullptr);
    QCOMPARE(box->HeadlineText(), QStringLiteral("Could not find any USB Removable Media connected to your System."));
    if (const char* shots = std::getenv("TORVANE_SCREENSHOT_DIR"))
        box->grab().save(QString::fromUtf8(shots) + QStringLiteral("/no-device-box.png"));

    // A removal while the box is up changes nothing.
    f.events->Push(DeviceEventKind::Removal, "sdb");
    QTest::qWait(200);
    QVERIFY(!f.panel->RefreshRunning());
    QVERIFY(f.panel->NoDeviceBoxShown());

    // The card arrives: one Retry for two quick arrivals, the tree gets the
    // disk and the box closes by itself.
    QSignalSpy closed(f.panel, &DriveTreeView::noDeviceBoxClosed);
    QSignalSpy refreshed(f.panel, &DriveTreeView::refreshFinished);
    f.registry.AddImage(Fixture("mbr.img"), true);
    f.events->Push(DeviceEventKind::Arrival, "sdb");
    f.events->Push(DeviceEventKind::Arrival, "sdb1");
    QVERIFY(closed.wait(10000));
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).toBool(), false);
    QVERIFY(!f.panel->NoDeviceBoxShown());
    QCOMPARE(refreshed.count(), 1);
    DriveInventory& inv = f.Inv();
    QCOMPARE(inv.Tree.ChildCount(inv.PhysicalDrivesItem), std::size_t(1));
    // ReselectDriveItem: the first partition of the first disk.
    const TreeNodeId firstPartition = inv.Tree.FirstChild(inv.Tree.FirstChild(inv.PhysicalDrivesItem));
    QCOMPARE(f.panel->Tree()->SelectedItem(), firstPartition);
    QCOMPARE(f.panel->SelectedNodeKind(), QStringLiteral("part"));
    QVERIFY(!f.gaveUp);
}

void DriveTreeViewTest::deviceRemovalRefreshesTreeAndPromptsAgain() {
    PanelFixture f(RecoveryMode::Deep, /*withImages=*/false);
    f.host.show();
    const int number = f.registry.AddImage(Fixture("gpt.img"), true);
    QVERIFY(f.Refresh());
    QVERIFY(!f.panel->NoDeviceBoxShown());
    // The user looks at the second partition.
    const TreeNodeId disk = f.Inv().Tree.FirstChild(f.Inv().PhysicalDrivesItem);
    f.panel->Tree()->SelectItem(f.Inv().Tree.Child(disk, 1));

    // A device that is not a listed disk leaves the tree alone.
    QSignalSpy refreshed(f.panel, &DriveTreeView::refreshFinished);
    f.events->Push(DeviceEventKind::Arrival, "zram0");
    QTest::qWait(200);
    QCOMPARE(refreshed.count(), 0);

    // Another disk arrives: the tree follows and keeps the user's item.
    f.registry.AddImage(Fixture("mbr.img"), false);
    f.events->Push(DeviceEventKind::Arrival, "");
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(f.Inv().Tree.ChildCount(f.Inv().PhysicalDrivesItem), std::size_t(2));
    QCOMPARE(f.panel->SelectedNodeKind(), QStringLiteral("part"));
    QCOMPARE(f.Inv().Tree.Text(f.panel->Tree()->SelectedItem()), std::string("Partition - 2 ( NTFS )"));

    // Both go away: the tree is rebuilt empty and the box asks again.
    f.registry.RemoveDisk(number);
    f.registry.RemoveDisk(1 - number);
    f.events->Push(DeviceEventKind::Removal, "");
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(f.Inv().Tree.ChildCount(f.Inv().PhysicalDrivesItem), std::size_t(0));
    QVERIFY(f.panel->NoDeviceBoxShown());

    // Retry with still nothing keeps the box up.
    QSignalSpy again(f.panel, &DriveTreeView::refreshFinished);
    QTest::mouseClick(f.panel->NoDeviceBox()->RetryButton(), Qt::LeftButton);
    QVERIFY(again.wait(10000));
    QVERIFY(f.panel->NoDeviceBoxShown());
    QVERIFY(f.panel->NoDeviceBox()->RetryButton()->isEnabled());
    f.panel->NoDeviceBox()->CancelButton()->click();
}

void DriveTreeViewTest::cancelOfNoDeviceBoxGivesUp() {
    PanelFixture f(RecoveryMode::Signature, /*withImages=*/false);
    f.host.show();
    QVERIFY(f.Refresh());
    QVERIFY(f.panel->NoDeviceBoxShown());
    QSignalSpy closed(f.panel, &DriveTreeView::noDeviceBoxClosed);
    QTest::mouseClick(f.panel->NoDeviceBox()->CancelButton(), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(0).toBool(), true);
    QVERIFY(f.gaveUp);
    QVERIFY(!f.panel->NoDeviceBoxShown());
}

void DriveTreeViewTest::logicalScanPromptResults() {
    struct Case {
        const char* button;
        int expected;
    } cases[] = {{"PerformLogicalScan", LogicalScanDialog::kLogicalScan},
                 {"PerformPhysicalScan", LogicalScanDialog::kPhysicalScan},
                 {"CancelButton", LogicalScanDialog::kCancel}};
    for (const Case& c : cases) {
        LogicalScanDialog dialog(QStringLiteral("\\\\.\\E:"));
        QCOMPARE(dialog.QuestionText(), QStringLiteral("You have selected a Logical Partition ( E: ) to recover data."));
        QTimer::singleShot(0, &dialog, [&dialog, &c] { dialog.findChild<QPushButton*>(c.button)->click(); });
        QCOMPARE(dialog.exec(), c.expected);
    }
    // Escape is the close box: a physical scan.
    LogicalScanDialog dialog(QStringLiteral("\\\\.\\F:"));
    QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    QCOMPARE(dialog.exec(), int(LogicalScanDialog::kPhysicalScan));
}

void DriveTreeViewTest::everySearchDialogShowsTheTree() {
    const char* shots = std::getenv("TORVANE_SCREENSHOT_DIR");
    for (RecoveryMode mode : {RecoveryMode::Basic, RecoveryMode::Deep, RecoveryMode::Photo, RecoveryMode::Signature}) {
        ProgramState::Instance().RecoveryMode = mode;
        RegisterSearchDialogs();
        SearchDialogBase* dialog = CreateSearchDialog(mode, nullptr);
        QVERIFY(dialog != nullptr);
        auto* panel = dialog->findChild<DriveTreeView*>();
        QVERIFY2(panel != nullptr, "the dialog has no drive-tree panel");
        panel->SetDeviceEventSource(std::make_unique<ManualDeviceEventSource>());
        // The launch hands over the list its worker built.
        auto snapshot = Services().BuildDriveList ? Services().BuildDriveList(mode) : nullptr;
        QVERIFY(snapshot != nullptr);
        dialog->BeginSession(snapshot);
        dialog->show();
        DriveInventory& inv = *panel->Inventory();
        QCOMPARE(inv.Tree.ChildCount(inv.PhysicalDrivesItem), std::size_t(2));
        const TreeNodeId disk = inv.Tree.FirstChild(inv.PhysicalDrivesItem);
        QCOMPARE(inv.Tree.ChildCount(disk), std::size_t(4));
        // Selecting a partition shows its rows beside the tree.
        panel->Tree()->SelectItem(inv.Tree.FirstChild(disk));
        QVERIFY(panel->PropertyList()->isVisible());
        QCOMPARE(panel->PropertyList()->Rows().RowCount(), 7);
        // The machine's logical drives come with the list: the box is ticked and not shown.
        QVERIFY(inv.LogicalDrivesItem != kNoTreeNode);
        QVERIFY(panel->ShowLogicalDrivesBox()->isChecked());
        QVERIFY(!panel->ShowLogicalDrivesBox()->isVisible());
        QVERIFY(!panel->LogicalNoteButton()->isVisible());
        panel->Tree()->SelectItem(inv.Tree.FirstChild(disk));
        QCoreApplication::processEvents();
        if (shots != nullptr)
            dialog->grab().save(QString::fromUtf8(shots) +
                                QStringLiteral("/search-dialog-%1.png").arg(RecoveryModeNumber(mode)));
        CloseNotes();
        dialog->hide();
        delete dialog;
    }
    ProgramState::Instance().RecoveryMode = RecoveryMode::None;
}

// Enter on the drive tree and in the sector edits of each search window
// presses no button: the drives are not listed again, the selection and its
// properties stay.
void DriveTreeViewTest::enterInTheTreeAndTheSectorEditsDoesNothing()
{
    for (RecoveryMode mode : {RecoveryMode::Basic, RecoveryMode::Deep, RecoveryMode::Photo, RecoveryMode::Signature}) {
        ProgramState::Instance().RecoveryMode = mode;
        RegisterSearchDialogs();
        std::unique_ptr<SearchDialogBase> dialog(CreateSearchDialog(mode, nullptr));
        QVERIFY(dialog != nullptr);
        auto* panel = dialog->findChild<DriveTreeView*>();
        QVERIFY(panel != nullptr);
        panel->SetDeviceEventSource(std::make_unique<ManualDeviceEventSource>());
        dialog->BeginSession(Services().BuildDriveList(mode));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        DriveInventory& inv = *panel->Inventory();
        const TreeNodeId partition = inv.Tree.FirstChild(inv.Tree.FirstChild(inv.PhysicalDrivesItem));
        panel->Tree()->SelectItem(partition);
        QVERIFY(panel->PropertyList()->isVisible());
        int pressed = 0;
        QStringList names;
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
            connect(b, &QAbstractButton::clicked, dialog.get(), [&pressed, &names, b] {
                ++pressed;
                names << b->objectName();
            });
        std::vector<QWidget*> targets{panel->Tree()};
        if (auto* range = dialog->findChild<SectorRangeGroup*>()) {
            targets.push_back(range->StartEdit());
            targets.push_back(range->EndEdit());
        }
        if (mode == RecoveryMode::Deep)
            QCOMPARE(targets.size(), std::size_t(3));
        for (QWidget* target : targets) {
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
            QCoreApplication::processEvents();
            QVERIFY2(pressed == 0, qPrintable(names.join(QStringLiteral(", "))));
            QVERIFY(!panel->RefreshRunning());
            QCOMPARE(panel->Tree()->SelectedItem(), partition);
            QCOMPARE(panel->SelectedNodeKind(), QStringLiteral("part"));
            QVERIFY(panel->PropertyList()->isVisible());
            QVERIFY(dialog->isVisible());
        }
        dialog->hide();
    }
    ProgramState::Instance().RecoveryMode = RecoveryMode::None;
}

// A search found a partition on a disk without a table; then another disk
// comes and goes. The tree follows the devices, and the partition the search
// found stays under its disk, marked, and selected where the user left it;
// "Refresh Drive List" starts afresh.
void DriveTreeViewTest::foundPartitionsOutliveDevicesComingAndGoing()
{
    PanelFixture f(RecoveryMode::Basic);
    const std::string image = Fixture("found-fat32.img");
    const int lost = f.registry.AddImage(image, false);
    QVERIFY(lost >= 0);
    f.host.show();
    QVERIFY(f.Refresh());

    // The disk whose device is the image, and what is under it.
    auto diskOf = [&](DriveInventory& inv) {
        for (TreeNodeId item : inv.Tree.Children(inv.PhysicalDrivesItem))
            if (DescribeDisk(inv, PartitionSearchTargetOf(inv, item).disk).Record.DevicePath == image)
                return item;
        return kNoTreeNode;
    };
    TreeNodeId disk = diskOf(f.Inv());
    QVERIFY(disk != kNoTreeNode);
    QCOMPARE(f.Inv().Tree.ChildCount(disk), std::size_t(0));

    // Search More Partitions on it, its finds put in the tree as the dialog puts them.
    {
        DriveInventory& inv = f.Inv();
        const PartitionSearchTarget target = PartitionSearchTargetOf(inv, disk);
        PartitionSearchParams params = PreparePartitionSearch(inv, target, SmpMode::Standard);
        params.device = OpenFileDevice(image);
        PartitionSearchControl control;
        control.onFound = [&](const FoundPartitionEvent& found) { ApplyFoundPartition(inv, target.disk, disk, found); };
        RunPartitionSearch(params, control);
        f.panel->Tree()->itemModel()->publishChanges();
    }
    QCOMPARE(ChildTexts(f.Inv().Tree, disk), (std::vector<std::string>{"Partition - 1 ( FAT32 )"}));
    const TreeNodeId found = f.Inv().Tree.FirstChild(disk);
    f.panel->Tree()->SelectItem(found);
    QCOMPARE(f.panel->SelectedNodeKind(), QStringLiteral("part"));

    auto stillThere = [&](const char* when) {
        DriveInventory& inv = f.Inv();
        const TreeNodeId d = diskOf(inv);
        QVERIFY2(d != kNoTreeNode, when);
        QCOMPARE(ChildTexts(inv.Tree, d), (std::vector<std::string>{"Partition - 1 ( FAT32 )"}));
        const TreeNodeId item = inv.Tree.FirstChild(d);
        QVERIFY2(inv.Tree.Highlighted(item), when);
        QCOMPARE(f.panel->Tree()->SelectedItem(), item);
        QCOMPARE(f.panel->SelectedNodeKind(), QStringLiteral("part"));
        const ScanSource source = DescribeDriveNode(inv, item);
        QCOMPARE(source.Partition.Record.StartSector, std::uint64_t(2048));
        QVERIFY2(source.Partition.Record.FoundBySearch, when);
    };

    // A disk arrives.
    QSignalSpy refreshed(f.panel, &DriveTreeView::refreshFinished);
    const int card = f.registry.AddImage(Fixture("exfat.img"), true);
    QVERIFY(card >= 0);
    f.events->Push(DeviceEventKind::Arrival, "");
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(f.Inv().Tree.ChildCount(f.Inv().PhysicalDrivesItem), std::size_t(4));
    stillThere("after an arrival");

    // It goes again.
    QVERIFY(f.registry.RemoveDisk(card));
    f.events->Push(DeviceEventKind::Removal, "");
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(f.Inv().Tree.ChildCount(f.Inv().PhysicalDrivesItem), std::size_t(3));
    stillThere("after a removal");

    // The disk itself goes: its finds go with it, and come not back with it.
    QVERIFY(f.registry.RemoveDisk(lost));
    f.events->Push(DeviceEventKind::Removal, "");
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(diskOf(f.Inv()), kNoTreeNode);
    QCOMPARE(f.registry.AddImage(image, false), lost);
    f.events->Push(DeviceEventKind::Arrival, "");
    QVERIFY(refreshed.wait(10000));
    disk = diskOf(f.Inv());
    QVERIFY(disk != kNoTreeNode);
    QCOMPARE(f.Inv().Tree.ChildCount(disk), std::size_t(0));

    // "Refresh Drive List" starts afresh.
    {
        DriveInventory& inv = f.Inv();
        FoundPartitionEvent again;
        again.fsName = "FAT32";
        again.start = 2048;
        again.end = 133120;
        again.itemText = PartitionItemText(1, "FAT32");
        ApplyFoundPartition(inv, PartitionSearchTargetOf(inv, disk).disk, disk, again);
        f.panel->Tree()->itemModel()->publishChanges();
    }
    QVERIFY(f.Refresh());
    QCOMPARE(f.Inv().Tree.ChildCount(diskOf(f.Inv())), std::size_t(0));
}

// A long value (a partition's note) is wrapped in its row and shown whole in
// the tooltip over it.
void DriveTreeViewTest::longPropertyValuesAreReadable()
{
    QWidget host;
    host.resize(420, 300);
    auto* list = new PropertyTableView(&host);
    list->resize(420, 300);
    PropertyTable table;
    table.Columns = {{"Name", 120}, {"Value", 200}};
    const std::string note = "The partition table gives the end sector 102048, past the disk's end; only the sectors "
                             "up to 65536 are read.";
    table.Rows = {{"7. Size : ", "32.00 MB"}, {"8. Note : ", note}};
    list->ShowTable(table);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(list->wordWrap());
    const int plain = list->rowHeight(0);
    QVERIFY2(list->rowHeight(1) >= 2 * plain, "the note's row holds its lines");
    const QRect cell = list->visualRect(list->model()->index(1, 1));
    QCOMPARE(list->ToolTipAt(cell.center()).toStdString(), note);
    if (const char* shots = std::getenv("TORVANE_SCREENSHOT_DIR"))
        host.grab().save(QString::fromUtf8(shots) + QStringLiteral("/property-note.png"));
}

QTEST_MAIN(DriveTreeViewTest)
#include "drive_tree_view_test.moc"
