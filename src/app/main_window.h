// The main window: one tile per search mode, the contact line, Load Log,
// About, Help Manual, Support and Review. A mode opens its search dialog
// behind the loading window; closing asks and ends the program.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/ui/search_dialog.h"
#include "app/ui/scroll_helper.h"
#include "app/ui/wait_window.h"
#include "base/task_job.h"

#include <memory>

class QLabel;
class QPushButton;

namespace torvane {

class ColourLabel;
class LinkLabel;
class IconButton;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window's initialisation: program-wide pointers and state, texts,
    // the scan log of the command line (which runs its dialog before the
    // window first shows), then the edition layout and the fit to the screen.
    void OnInitDialog();

    // Mode buttons, pictures and captions.
    void OnBasicSearch();
    void OnVideoSearch();
    void OnSignatureSearch();
    // Shows the loading window and starts building the drive list; the
    // dialog opens when the list is ready. Does nothing while a dialog is
    // opening or open.
    void StartSearchDialog();
    // "Load Log".
    void OnLoadLog();
    // The close box and Alt+F4: the exit question, then the exit sequence.
    void OnClose();

    // The loading window while a dialog opens (null otherwise).
    WaitWindow* LoadingWindow() const { return loadingWnd_.data(); }
    // Stops the loading window's timer and closes it.
    void CloseLoadingWindow();
    int LoadingTickCount() const { return loadingTicks_; }
    // One tick of the loading timer (80 ms): the bar moves by its step.
    void OnLoadingTimer();

    // True while a search dialog is opening or open.
    bool SearchDialogActive() const { return launchState_ != LaunchState::Idle; }
    // The open search dialog (null while none).
    SearchDialogBase* OpenSearchDialog() const { return searchDialog_.data(); }

    // Controls, by role (tests and the per-mode routines).
    QPushButton* ModeButton(RecoveryMode recoveryMode) const;
    ColourLabel* ModeCaption(RecoveryMode recoveryMode) const;
    QLabel* ModePicture(RecoveryMode recoveryMode) const;
    ColourLabel* SummaryLine1173() const { return summary1173_; }
    ColourLabel* SummaryLine1177() const { return summary1177_; }
    QWidget* ModeDescription(RecoveryMode recoveryMode) const;
    QPushButton* ReviewButton() const { return review_; }
    IconButton* AboutButton() const { return about_; }
    IconButton* SupportButton() const { return support_; }
    IconButton* HelpManualButton() const { return helpManual_; }
    IconButton* LoadLogButton() const { return loadLog_; }
    LinkLabel* EmailLink() const { return emailLink_; }
    LinkLabel* WebsiteLinkLabel() const { return websiteLink_; }

    // Lays the window out for the screen: as large as its content when the
    // screen has room, else the screen's size with scroll bars.
    void FitToScreen();
    // Set once the content did not fit the screen; never cleared again.
    bool ScreenFitFlag() const { return screenFit_; }
    ScrollHelper* GetScrollHelper() const { return scrollHelper_.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class LaunchState { Idle, Loading, Open };

    void ModeSelected(RecoveryMode recoveryMode);
    void OnDriveListReady(std::shared_ptr<DriveListSnapshot> drives, bool failed);
    void OnSearchDialogFinished();
    void ApplyEditionLayout();
    QWidget* BuildModeTile(RecoveryMode recoveryMode, int pictureId, const QString& buttonText, const QString& caption,
                           const QString& description);
    QWidget* BuildContactRow();
    void ApplyCompactLayout(bool compact);

    std::unique_ptr<ScrollHelper> scrollHelper_;
    bool screenFit_ = false;
    QWidget* content_ = nullptr;
    QWidget* banner_ = nullptr;
    bool compact_ = false;
    int pictureIds_[6] = {};
    QWidget* tiles_[6] = {};
    QPushButton* modeButtons_[6] = {};
    ColourLabel* captions_[6] = {};
    QLabel* pictures_[6] = {};
    QWidget* descriptions_[6] = {};
    ColourLabel* summary1173_ = nullptr;
    ColourLabel* summary1177_ = nullptr;
    IconButton* about_ = nullptr;
    IconButton* helpManual_ = nullptr;
    IconButton* support_ = nullptr;
    IconButton* loadLog_ = nullptr;
    QPushButton* review_ = nullptr;
    LinkLabel* emailLink_ = nullptr;
    LinkLabel* websiteLink_ = nullptr;

    QPointer<WaitWindow> loadingWnd_;
    QTimer loadingTimer_;
    int loadingTicks_ = 0;
    LaunchState launchState_ = LaunchState::Idle;
    // The drive-list build of the dialog being opened (null before the first).
    std::unique_ptr<TaskJob> launchWorker_;
    QPointer<SearchDialogBase> searchDialog_;
    bool screenWatched_ = false;
};

// Gives the current search dialog the main window's size and scroll display
// size, once the main window did not fit the screen.
void RelayoutSearchDialog();

}  // namespace torvane
