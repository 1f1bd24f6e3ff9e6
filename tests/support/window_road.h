// The window's road of the widget tests: a search window (Basic or Deep)
// driven offscreen as a user drives it, from the drive tree to saved files.
// Select a drive-tree item (a disk, one of its partitions, or any item such
// as a partition a search found), type the Deep Search's range and choose its
// file system, press Scan Now, wait for the end (the end-of-search box
// answered), tick the whole results tree and Save Data to a folder through
// the browse, counting and completion dialogs. Every message box on the way
// is answered (Yes, or OK) and its text kept.
//
//     test::WindowRoad road(RecoveryMode::Deep);
//     QVERIFY(road.Open());
//     QVERIFY(road.SelectDisk(diskNumber));
//     road.SetRange(0, 16777216);
//     QVERIFY(road.ChooseFileSystem("FAT32"));
//     QVERIFY(road.ScanNow() && road.WaitForEnd());
//     QVERIFY(road.SaveAll(destination));
//
// Run() does the whole road in one call. The disk is one the test gave the
// device registry (DeviceRegistry::RegisterMemoryDisk); the drive tree lists
// the registry's drives alone (RegistryInventory).
#pragma once

#include "base/recovery_mode.h"
#include "base/tree_model.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvane {
class DriveTreeView;
class FileSystemSearchDialog;
class FileSystemSearchView;
}  // namespace torvane

namespace torvane::test {

class BoxAnswerer;

// What Run() does, step by step.
struct WindowRoadSteps {
    int disk = -1;                                // the physical drive selected (registry number)
    std::optional<std::uint64_t> partitionStart;  // its partition starting there instead
    TreeNodeId item = kNoTreeNode;                // or this drive-tree item (before the two above)
    // Deep: the Start Sector and End Sector typed (End one past the last
    // sector, as the window shows it); none: the range the window shows.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    QString fileSystem;  // Deep: the combo's choice; empty: as the window shows
    // Deep: the period of the passes and of the window's timers; none: the
    // window's own.
    std::optional<std::chrono::milliseconds> passPeriod;
    std::filesystem::path destination;  // Save Data's folder; empty: nothing saved
};

struct WindowRoadOutcome {
    bool ok = false;
    std::string failure;   // the step that failed
    QStringList messages;  // the texts of the message boxes answered, in order
    QString saveEndText;   // the completion dialog's text after Save Data
};

class WindowRoad {
public:
    explicit WindowRoad(RecoveryMode mode, QSize size = QSize(1100, 720));
    ~WindowRoad();
    WindowRoad(const WindowRoad&) = delete;
    WindowRoad& operator=(const WindowRoad&) = delete;

    // Shows the window and lists the drives; false when the list did not come.
    bool Open();

    FileSystemSearchDialog& Dialog() { return *dialog_; }
    FileSystemSearchView& View();
    DriveTreeView& Drives();

    // ---- the drive view --------------------------------------------------------------------
    // Selects the item as a click on it would; false when it is not there.
    bool SelectItem(TreeNodeId item);
    bool SelectDisk(int disk);
    bool SelectPartition(int disk, std::uint64_t startSector);
    // The disk's item in the drive tree (kNoTreeNode when not listed).
    TreeNodeId DiskItem(int disk);
    // Deep: types the range into the Start Sector and End Sector boxes.
    void SetRange(std::uint64_t start, std::uint64_t end);
    // Deep: chooses the file system by its text in the combo.
    bool ChooseFileSystem(const QString& text);
    // Deep: shorter periods of the passes and timers (tests).
    void SetPassPeriod(std::chrono::milliseconds period);

    // ---- the scan --------------------------------------------------------------------------
    // Presses Scan Now; true when a scan started.
    bool ScanNow();
    // Waits for the scan's end, its end-of-search box answered and the
    // root's listing done; false when that did not come within the time.
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::minutes(10));

    // ---- the results -----------------------------------------------------------------------
    // Ticks the results tree's root (the whole tree).
    bool TickAll();
    // Ticks the whole tree and runs Save Data to `destination`: true when the
    // save ended with the completion dialog (its text in SaveEndText()).
    bool SaveAll(const std::filesystem::path& destination,
                 std::chrono::milliseconds timeout = std::chrono::minutes(10));
    QString SaveEndText() const { return saveEndText_; }
    // The path of every item of the results tree as the window shows it, a
    // top folder's volume included ("/Root/Documents [FAT16 at sector
    // 110592]/Projekte"), in tree order.
    std::vector<std::string> TreePaths();
    // The texts of every message box answered so far.
    QStringList Messages() const;

    // The whole road; a road that fails says at which step.
    WindowRoadOutcome Run(const WindowRoadSteps& steps);

private:
    std::unique_ptr<FileSystemSearchDialog> dialog_;
    std::unique_ptr<BoxAnswerer> answerer_;
    RecoveryMode mode_;
    QSize size_;
    QString saveEndText_;
};

}  // namespace torvane::test
