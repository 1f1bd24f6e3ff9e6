// The scan and results views the Basic and the Deep Search dialogs share, and
// the handlers that move between them: "Scan Now", the scan's progress
// (timers 123 and 456), "Stop", the result state, the results tree and its
// file list, opening a found file, "Save Data", "Save Log" and "Load Log",
// and the results half of "Back" and of closing.
//
// What the two searches do differently is fixed here as a few hooks that
// BasicSearchView and DeepSearchView fill in, and a small record each gives
// when it is made; the handlers themselves are the same for both.
//
// Everything but the widgets lives in the dialog's SearchSession: the scan
// and listing jobs, the results, the volumes read, the file list's rows and
// the state the buttons depend on. The timers read the session's counters
// and texts, so a worker never touches a widget; the session's ends reach
// this view through queued calls.
#pragma once

#include "app/ui/message_dialog.h"
#include "app/ui/search_dialog.h"
#include "disk/volume_geometry.h"
#include "fsrecovery/basic_scan_start.h"
#include "fsrecovery/search_session.h"
#include "results/gui/populate_window.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QEventLoop;

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;

namespace torvane {

class DriveTreeView;
class TriStateTree;
class ResultsFileList;
class ColourLabel;
class OpenSingleFileDialog;

// What a search gives its view when the view is made.
struct FileSystemSearchKind {
    RecoveryMode mode;           // the session's search: Basic or Deep
    const char* stopButtonText;  // the text of "Stop" while a scan runs
    bool showsFolderFileCount;   // a listed folder's own file count ("Tree:N") shows beside the description
};

class FileSystemSearchView : public QWidget {
    Q_OBJECT
public:
    ~FileSystemSearchView() override;

    // ---- the dialog's handlers ------------------------------------------------
public slots:
    void OnScanNow();
    void OnStop();
    void OnSaveData();
    void OnSaveLog();
    // Loads the log pending (ProgramState::PendingScanLogPath: the command
    // line, the main window's "Load Log", a hand-over) or one the user chooses.
    void OnLoadLog();
    // "Open" of the file list: the first selected row (a folder is selected
    // in the tree, a file copied and opened with its application).
    void OnOpenFile();
    // The results tree's "Save": what is ticked.
    void SaveCheckedItems();
    // The file list's "Save": the selected rows (a folder row with all below
    // it); "Save All": every row of the list.
    void SaveSelectedRows();
    void SaveAllRows();

public:
    // The status line above the file list ("( folder )    N Files, M Folders").
    void SetFoundCountStatus(const QString& text);
    // The text of the selected results-tree item; a null text when none is selected.
    QString SelectedResultsItemText() const;
    // The right-click menus, as they open at `pos` (in the view's viewport);
    // null when no menu belongs there now (tests run its actions).
    QMenu* MakeResultTreeMenu();
    QMenu* MakeResultListMenu(bool forClick = true);
    // Writes the results to a scan log the user chooses (Save Log, and the
    // save asked for by Back and Close). 1 when written; 0 when cancelled or
    // when it failed (the user was told why).
    int SaveScanLog();
    // "Back": true when the view handled it (refused, asked, reset to the
    // drive view, or a folder's listing asked to stop, Back going on when it
    // has ended); false when there are no results (the dialog returns to the
    // main window).
    bool OnBack();
    // The close box: whether the dialog may close (the exit sequence follows).
    bool ConfirmClose();
    // Stops a running scan or listing and waits for it.
    void StopRunningWork();
    // While a folder is being listed: asks the listing to stop and returns
    // true; `then` runs once, on the GUI thread, when the listing's end
    // arrives (the dialog stays disabled until then). False, and `then` is
    // not kept, when no listing runs.
    bool StopListingThen(std::function<void()> then);
    // Closing the window: asks every running job to stop (a log being
    // written is left to finish) and returns true; the dialog stays
    // disabled, with the wait cursor, and `then` runs once, on the GUI
    // thread, when the last of their ends has arrived. A worker may be
    // inside a read that a failing disk takes seconds to answer: nothing
    // here waits for it. False, and `then` is not kept, when nothing runs.
    bool StopWorkThen(std::function<void()> then);

    // ---- state ------------------------------------------------------------------
    SearchSession& Session() { return session_; }
    std::uint32_t BasicScanCount() const { return session_.ScanCount(); }
    bool ScanRunning() const { return session_.ScanRunning(); }
    bool ListBusy() const { return session_.ListBusy(); }
    bool LogJobRunning() const { return session_.LogJobRunning(); }
    bool ResultsInScanLog() const { return session_.ResultsLogged(); }
    ScanResults& Results() { return session_.Results(); }
    const CurrentPartition& Partition() const { return session_.Partition(); }

    // ---- controls (tests) -------------------------------------------------------
    TriStateTree* ResultsTree() const { return resultsTree_; }
    ResultsFileList* FileList() const { return fileList_; }
    QPushButton* ScanNowButton() const { return scanNow_; }
    QPushButton* StopButton() const { return stop_; }
    QPushButton* SaveDataButton() const { return saveData_; }
    QPushButton* SaveLogButton() const { return saveLog_; }
    QPushButton* LoadLogButton() const { return loadLog_; }
    QLabel* DescriptionLabel() const { return description_; }
    // The "Opening File" window while a file is copied for opening, else null.
    OpenSingleFileDialog* OpenFileWindow() const;
    QLabel* CounterLabel() const;        // static 1331
    QLabel* InstructionLabel() const;    // static 1011
    QLabel* FolderStatusLabel() const;   // static 1174
    QLabel* RangeLabel() const;          // static 1077
    QLabel* RangeTextLabel() const;      // static 1078
    QLabel* ScanStatusLabel() const;     // "sectors  of  total"
    QLabel* CurrentSectorLabel() const;  // static 1208
    QProgressBar* ScanProgress() const { return progress_; }
    // The interim tree period of the next scan (tests may shorten it).
    void SetInterimInterval(std::chrono::milliseconds ms) { session_.SetInterimInterval(ms); }

signals:
    // The scan reached its result state (after a normal end or a stop).
    void scanFinished();
    // A folder's list was populated (or the listing was cancelled).
    void listPopulated();
    // A scan log was written (or the writing failed).
    void logSaved();
    // A scan-log load ended, whatever its outcome.
    void logLoaded();
    // An open of a found file ended (opened or not).
    void fileOpened();

protected:
    // `host` is the dialog (message boxes, Back to the main window);
    // `driveArea` and `placeholder` are the frame's drive-view widgets, which
    // this view hides while it shows a scan or its results.
    FileSystemSearchView(const FileSystemSearchKind& kind, SearchDialogBase* host, DriveTreeView* drives,
                         QWidget* driveArea, QWidget* placeholder, QWidget* parent);

    // Shows the drive view (the drive tree and what goes with it) or hides it
    // for a scan or its results.
    void ShowDriveViews(bool show);
    // The scan's progress: the sector and counters (every half second) and the
    // interim tree (every ten seconds).
    void OnProgressTick();
    void OnInterimTreeTick();

private:
    // ---- what each search decides ----------------------------------------------
    // What Scan Now starts for the selected drive item.
    virtual BasicScanStart ResolveScanStart(const DriveInventory& inv, const BasicScanStartInput& in) = 0;
    // A Scan Now started a scan: the search's own displays start with it.
    virtual void OnScanStarted() = 0;
    // The search's own controls of the drive view, shown or hidden with it.
    virtual void ShowOwnDriveControls(bool show) = 0;
    // The text of the current-sector label for `sector` (the progress tick).
    virtual QString CurrentSectorText(std::uint64_t sector) = 0;
    // The file systems the scan found so far, where the search lists them
    // (the interim-tree tick).
    virtual void ShowFoundFileSystems() = 0;

    void StartScanOfSelection();
    class SessionEvents;

    void BuildWidgets();
    void ShowResultViews(bool show);
    void ShowStopSearchControls(bool show);
    void OnScanJobFinished();
    void ApplyResultState();
    void OnResultsSelChanged(TreeNodeId item);
    void OnListJobFinished();
    // Takes down what a listing shows while it runs (the population window,
    // the wait cursor, the disabled dialog); false when nothing was shown.
    bool CloseListingView();
    // At the end of a job: when Back or closing waits for the work it
    // stopped and none runs any longer, takes down what the wait showed and
    // goes on (once). False when nothing waited or work still runs.
    bool GoOnAfterWork();
    void OnResultListDoubleClicked(const QModelIndex& index);
    bool RefuseSaveNow();
    // One question or message at a time: while one is open, the ends of
    // the workers (and the boxes they bring) wait for it to close.
    class ModalGuard;
    bool DeferWhileModal(void (FileSystemSearchView::*handler)());
    void RunDeferred();
    void ShowFolderCounts();
    std::vector<SaveRow> SelectedSaveRows() const;
    void OpenListRow(int row);
    void OnOpenFileFinished();
    // The "Opening File" window's bar and status line, as the copy stands.
    void ShowOpenProgress();
    void OnLogSaved();
    void OnLogLoadFinished();
    void OnLoadTimer();
    void ShowLoadedResults(const std::string& description);
    void ReturnToDriveSelection();
    ScanLogSourceFacts SourceFacts() const;
    void ResetForNewSelection();
    void ShowScanDisplay();
    void ShowParamsCounter(const ParamsCounter& counter);
    void UpdateCounters();
    bool ResultsShown() const;
    // The work a box about a running scan goes with.
    WorkRunningTest ScanOrListingRunning() const;
    QWidget* Owner() const;

    const FileSystemSearchKind kind_;
    QPointer<SearchDialogBase> host_;
    QPointer<DriveTreeView> drives_;
    QPointer<QWidget> driveArea_;
    QPointer<QWidget> placeholder_;

    // Widgets.
    ColourLabel* instruction_ = nullptr;  // 1011
    QWidget* resultsArea_ = nullptr;
    TriStateTree* resultsTree_ = nullptr;   // 1008
    ResultsFileList* fileList_ = nullptr;   // 1004 as the results list
    ColourLabel* folderCaption_ = nullptr;  // 1167 "Current Folder"
    ColourLabel* folderStatus_ = nullptr;   // 1174
    QListWidget* liveList_ = nullptr;       // 1186
    QWidget* scanPanel_ = nullptr;
    QProgressBar* progress_ = nullptr;      // 1073
    ColourLabel* stepText_ = nullptr;       // 1197
    ColourLabel* status_ = nullptr;         // 1074
    ColourLabel* rangeLabel_ = nullptr;     // 1077
    ColourLabel* rangeText_ = nullptr;      // 1078
    ColourLabel* sector_ = nullptr;         // 1208
    ColourLabel* ofTotal_ = nullptr;        // 1075
    ColourLabel* paramsCaption_ = nullptr;  // 1198 "Calculating Partition Params: "
    ColourLabel* paramsSector_ = nullptr;   // 1199
    ColourLabel* paramsTotal_ = nullptr;    // 1200
    ColourLabel* loadingTree_ = nullptr;    // 1071 "Loading tree, Please wait..." (Deep)
    QLabel* counters_ = nullptr;            // 1331
    QLabel* treeCount_ = nullptr;           // 1332
    QLabel* description_ = nullptr;         // 1333
    QWidget* actionRow_ = nullptr;          // the buttons below, kept in sight by the dialog
    QPushButton* scanNow_ = nullptr;        // 1010
    QPushButton* stop_ = nullptr;           // 1044
    QPushButton* saveData_ = nullptr;       // 1092
    QPushButton* saveLog_ = nullptr;        // 1003
    QPushButton* loadLog_ = nullptr;        // 1093
    QPointer<PopulatingWindow> populate_;
    QPointer<OpenSingleFileDialog> openWindow_;
    QPointer<QWidget> focusBeforeListing_;
    bool listingShown_ = false;  // a listing's window and cursor are up
    // What Back or closing does once the work it stopped has ended.
    std::function<void()> afterWork_;
    // Closing disabled the dialog and put up the wait cursor until then.
    bool stoppingShown_ = false;
    // Sectors of the folder listed last that could not be read (said beside the counts).
    std::uint64_t listUnreadableSectors_ = 0;

    QTimer progressTimer_;
    QTimer interimTreeTimer_;
    QTimer loadTimer_;                // the log load's progress
    QTimer openTimer_;                // the copy's progress in the "Opening File" window
    QEventLoop* saveLoop_ = nullptr;  // SaveScanLog waits here for the writer
    std::string loadPath_;

    // The session's observer outlives the session's jobs (declared first).
    std::unique_ptr<SessionEvents> events_;
    SearchSession session_;

    int modalOpen_ = 0;
    std::vector<void (FileSystemSearchView::*)()> deferred_;
    bool stopRequest_ = false;        // StopRequestFlag
    bool stopControlsShown_ = false;  // the scan's range, bar and counters are on screen
    bool paramsShown_ = false;        // the layout counter stands in for the status
    std::uint64_t rangeStart_ = 0, rangeEnd_ = 0;
    std::uint64_t barLow_ = 0, barHigh_ = 0;  // the range the bar shows now
    std::string selectionDescription_;
};

}  // namespace torvane
