// What the Photo Search and the Video/signature search dialogs share: the
// three-page wizard over a CarvingSession.
//
//   page 0  the drive tree, its property list and the sector range
//   page 1  the summary of the choice, the destination folder, the pass
//           choice (the signature search adds its check-list of file types)
//   page 2  the search: pass indicators, progress, "Stop Search", "Open
//           Containing Folder" and the dialog's result views
//
// "Next" moves forward (page 1's Next starts the search), "Back" moves back
// and, on page 0, returns to the main window. While a search runs, Back and
// Next do nothing; the end of the search enables Back again and shows the
// end-of-search box.
//
// The session's job reports from its worker; everything it says reaches the
// widgets through queued calls on the GUI thread. A read failure is asked
// with MediaRemovedDialog on the GUI thread while the worker waits for the answer.
#pragma once

#include "app/ui/search_dialog.h"
#include "app/ui/work_end_wait.h"
#include "base/list_model.h"
#include "carving/carving_session.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace torvane {

class ColourLabel;
class DriveTreeView;
class HiddenColumnList;
class SectorRangeGroup;

class CarvingSearchDialog : public SearchDialogBase {
    Q_OBJECT
public:
    // `modeText`: "Photo", "Video" or the signature mode text.
    CarvingSearchDialog(torvane::RecoveryMode recoveryMode, const QString& modeText, QWidget* parent = nullptr);
    ~CarvingSearchDialog() override;

    CarvingSession& Session() { return *session_; }
    int WizardStep() const { return session_->WizardStep(); }

    // ---- controls (tests) -------------------------------------------------------
    DriveTreeView* DrivePanel() const { return drivePanel_; }
    SectorRangeGroup* RangeGroup() const { return range_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* BackButton() const;
    QLineEdit* DestinationEdit() const { return destination_; }
    QPushButton* BrowseButton() const { return browse_; }
    QCheckBox* ThoroughBox() const { return thorough_; }
    HiddenColumnList* SummaryList() const { return summary_; }
    QLabel* StatusLine() const;
    QLabel* RangeLabel() const;
    QPushButton* StopSearchButton() const { return stopSearch_; }
    QPushButton* OpenFolderButton() const { return openFolder_; }
    QLabel* ClearedNote() const;
    QLabel* PassIndicator(int pass) const;

    // ---- the frame's per-mode routines -------------------------------------------
    void FillDriveTree(const std::shared_ptr<DriveListSnapshot>& drives) override;
    void OnBack() override;
    void StopRunningWork() override;
    bool StopRunningWorkThen(std::function<void()> then) override;
    void EnableSearchControls() override;
    void DisableSearchControls() override;
    void ShowStopSearchControls(bool show) override;
    void ShowProgressStatics(bool show) override;
    void ShowSectorRangeControls(bool show) override;
    void InitSectorRangeControls(std::uint64_t start, std::uint64_t end, std::uint64_t minimum,
                                 std::uint64_t maximum) override;
    void ReselectDriveTreeItem(int flag) override;
    void HidePassIndicators();

public slots:
    void OnNext();
    void OnBrowse();
    void OnStopSearch();
    void OnOpenContainingFolder();

signals:
    void wizardStepChanged(int step);
    // The search has ended and the end-of-search box was closed.
    void searchEnded(int finished);

protected:
    // The destination page's row: a dialog puts its own column first.
    QHBoxLayout* DestinationPageRow() const { return page1Row_; }
    // The summary above the destination, in the column right of the dialog's own.
    void StackSummaryOverDestination();
    // The explanation of the two passes on the destination page.
    QLabel* AlgorithmsText() const { return algorithmsText_; }
    // The search page's place for the result views.
    QVBoxLayout* ResultsLayout() const { return resultsLayout_; }
    // The note under the result views (shown from the first clearing on).
    QWidget* ClearedNoteWidget() const;
    void SetClearedNoteText(const QString& text);

    // Hooks of the two dialogs.
    virtual void OnDestinationPageShown() {}   // page 0 -> 1
    virtual void TakeDestinationChoices() {}   // just before page 1 -> 2
    virtual void PrepareResultViews() {}       // a search is about to start
    virtual void OnSearchStarted() {}          // it has started (the session has its rows)
    virtual void ClearResultViews() {}         // Back from the search page
    // A carved file was closed. On the worker thread: the default hands it
    // to OnCarvedFileShown on the GUI thread.
    virtual void OnCarvedFileOnWorker(const CarvedFile& file);
    virtual void OnCarvedFileShown(const CarvedFile& /*file*/) {}
    // The search is being stopped (Stop Search, Cancel Searching, closing):
    // drop what waits to be shown. GUI thread.
    virtual void OnSearchStopping() {}
    // The search has ended (before the end-of-search box).
    virtual void OnSearchFinished() {}

    // Runs `fn` on the GUI thread later, unless the dialog is gone by then.
    void PostToGui(std::function<void()> fn);

private:
    class SessionEvents;

    void BuildPages();
    void ShowPage(int step);
    void SetBodyStretch(QWidget* main);
    void OnProgressTick();
    void OnPassStartedShown(const CarvingPassInfo& info);
    void OnQuestionShown(const JobQuestion& question, const std::function<void(int)>& reply);
    void OnSearchEndedShown();
    void FillSummary();

    std::unique_ptr<SessionEvents> events_;   // outlives the session's job
    std::unique_ptr<CarvingSession> session_;

    DriveTreeView* drivePanel_ = nullptr;
    SectorRangeGroup* range_ = nullptr;       // 1008, 1211-1214, 1238
    ColourLabel* status_ = nullptr;           // 1022 / 1027
    QPushButton* next_ = nullptr;              // 1021 / 1026
    QWidget* page1_ = nullptr;
    QHBoxLayout* page1Row_ = nullptr;
    QVBoxLayout* page1Right_ = nullptr;
    QWidget* summaryBox_ = nullptr;
    QLabel* algorithmsText_ = nullptr;         // 1209
    ListRowModel summaryRows_;
    HiddenColumnList* summary_ = nullptr;           // 1132 / 1143
    QLineEdit* destination_ = nullptr;         // 1199 / 1139
    QPushButton* browse_ = nullptr;            // 1200 / 1144
    QCheckBox* thorough_ = nullptr;            // 1207 / 1140
    QWidget* page2_ = nullptr;
    QVBoxLayout* resultsLayout_ = nullptr;
    ColourLabel* passIndicator_[2] = {nullptr, nullptr};  // 1352-1355
    ColourLabel* passText_ = nullptr;         // 1134 / 1149
    QProgressBar* progress_ = nullptr;         // 1111 / 1148
    ColourLabel* sectorText_ = nullptr;       // 1229 / 1147
    ColourLabel* rangeText_ = nullptr;        // 1133 / 1065
    ColourLabel* clearedNote_ = nullptr;      // 1137
    QPushButton* stopSearch_ = nullptr;        // 1135 / 1150
    QPushButton* openFolder_ = nullptr;        // 1136 / 1151

    QTimer progressTimer_;
    // "Do you want to stop searching?" while it is open: the search's end
    // closes it, as nothing is left to stop.
    QPointer<QMessageBox> stopQuestion_;
    // What closing does once the search it stopped has ended; while it
    // waits, the dialog is disabled and shows the wait cursor.
    WorkEndWait afterSearch_;
    bool rangeShown_ = false;   // what the selection asked of the range group
};

}  // namespace torvane
