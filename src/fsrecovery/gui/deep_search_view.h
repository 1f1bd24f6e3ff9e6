// The Deep Search's scan and results views: the views every file-system
// search shares, over a Deep search session, with what the Deep Search has
// beyond them: the sector
// range group and the file-system choice of the drive view, the list of the
// file systems the sweep found, the sector text with its size, and the
// timers that show the tree the sweep's passes grow (456, 789 and 222).
//
// The sweep itself, its passes and the volumes it finds live in the session
// (SearchSession::StartDeepScan); this view only shows them and forwards.
//
// In the drive view the same "Found File System" list stands in for the
// property list while a "Recognised" item is selected (a file system found
// inside a logical drive by Search More Partitions): it lists the drive's
// recognised file systems, the selected one in blue. The hidden list of
// every recognised file system of the dialog stays hidden.
#pragma once

#include "base/list_model.h"
#include "base/tree_model.h"
#include "fsrecovery/gui/fs_search_view.h"

#include <QPointer>

#include <string>

class QComboBox;

namespace torvane {

class HiddenColumnList;
class SectorRangeGroup;

inline constexpr char kDeepFileSystemLabel[] = "Search selected Drive's file system as:";

class DeepSearchView final : public FileSystemSearchView {
    Q_OBJECT
public:
    // `rangeParent`: where the range panel lives (the dialog places it).
    DeepSearchView(SearchDialogBase* host, DriveTreeView* drives, QWidget* driveArea, QWidget* placeholder,
                    QWidget* parent = nullptr);
    ~DeepSearchView() override;

    // The drive view's range group and file-system choice, as one panel.
    QWidget* RangePanel() const { return rangePanel_; }
    SectorRangeGroup* RangeGroup() const { return range_; }
    QComboBox* FileSystemCombo() const { return fsCombo_; }
    // The "Found File System" list of the sweep.
    HiddenColumnList* FoundFileSystemList() const { return foundList_; }
    ListRowModel& FoundFileSystemRows() { return foundRows_; }
    // What the list shows in the drive view: the rows of the selected
    // "Recognised" item's drive ("Found File System" .. "partType").
    ListRowModel& RecognisedDriveRows() { return recognisedRows_; }
    // The row drawn in blue (-1: none).
    int HighlightedFoundRow() const { return blueRow_; }
    // The hidden list of every recognised file system ("SNo" .. "partType").
    HiddenColumnList* RecognisedVolumeList() const { return recognisedList_; }
    ListRowModel& RecognisedVolumeRows() { return recognisedTable_; }

    // A sweep of a logical drive added a "Recognised" item under `driveItem`:
    // the hidden list takes its row, and the drive's rows show in the list.
    void OnRecognisedAdded(TreeNodeId driveItem, TreeNodeId item);

    // The per-mode routines the drive tree calls.
    void InitSectorRangeControls(std::uint64_t start, std::uint64_t end, std::uint64_t minimum, std::uint64_t maximum);
    void ShowSectorRangeControls(bool show);
    void SelectFileSystemInCombo(int index);

    // The periods of the sweep's passes and of the timers that show them
    // (tests shorten them).
    void SetPassIntervals(std::chrono::milliseconds pass, std::chrono::milliseconds timers);

private:
    BasicScanStart ResolveScanStart(const DriveInventory& inv, const BasicScanStartInput& in) override;
    void OnScanStarted() override;
    void ShowOwnDriveControls(bool show) override;
    QString CurrentSectorText(std::uint64_t sector) override;
    void ShowFoundFileSystems() override;

    void OnDriveSelected();
    void ShowRecognisedRows(TreeNodeId driveItem, const std::string& blueName);
    void HideRecognisedRows();
    void FillRecognisedTable();
    // Puts the list in the drive view (beside the drive tree, where the
    // property list goes) or under the results.
    void PlaceFoundList(bool driveView);
    void OnFoundSystemsTick();
    void OnRootExpandTick();
    void OnDeepScanFinished();

    QWidget* rangePanel_ = nullptr;
    SectorRangeGroup* range_ = nullptr;   // 1008, 1211-1219, 1238
    QComboBox* fsCombo_ = nullptr;         // 1066
    HiddenColumnList* foundList_ = nullptr;     // 1157
    ListRowModel foundRows_;
    ListRowModel recognisedRows_;           // 1157 in the drive view
    HiddenColumnList* recognisedList_ = nullptr;   // 1225
    ListRowModel recognisedTable_;
    QPointer<DriveTreeView> drivePanel_;
    QPointer<QWidget> drivePlaceholder_;
    bool foundListInDriveView_ = false;
    int blueRow_ = -1;
    QTimer foundSystemsTimer_;
    QTimer rootExpandTimer_;
    std::chrono::milliseconds timerPeriod_{0};   // 0: the periods of the sweep
    bool rangeShown_ = true;
    bool driveView_ = true;
};

}  // namespace torvane
