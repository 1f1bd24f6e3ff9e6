// Message boxes, the end-of-search box, the save-before-exit question, the
// please-wait box, and the exit sequence every close path runs.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

namespace torvane {

// One box at a time: whether a modal box is open other than `self` or a
// window that holds it (a job's message then waits for its answer).
bool OtherBoxOpen(const QWidget* self);

// A message box with the caption "Message", the information icon and OK.
void ShowMessage(QWidget* owner, const QString& text);
// A Yes/No question with the caption "Message", the information icon and No
// as the default button. True for Yes.
bool AskYesNo(QWidget* owner, const QString& text);

// Boxes about work that is running (a scan, a listing, a partition search,
// a carving pass): a question such as "Do you want to stop searching?" or a
// note such as "The Disk scanning process is still going on." means nothing
// once the work has ended, so it must not stay on screen after it.
// `workRunning` is asked as the box is about to open and every
// kWorkPollMs while it is open (on the GUI thread; it must not block): once
// it answers false the box closes by itself. A box whose work has already
// ended does not open at all.
inline constexpr int kWorkPollMs = 100;
using WorkRunningTest = std::function<bool()>;

// How a box about running work was closed.
enum class WorkBoxAnswer { Yes, No, WorkEnded };

// Runs `box` modally while the work runs: its own result, or `endedResult`
// when the work ended first (or before it opened).
int ExecWhileWorkRuns(QDialog& box, const WorkRunningTest& workRunning, int endedResult);
// AskYesNo about running work.
WorkBoxAnswer AskYesNoWhileWorkRuns(QWidget* owner, const QString& text, const WorkRunningTest& workRunning);
// ShowMessage about running work; true when the user closed it, false when
// the work ended first.
bool ShowMessageWhileWorkRuns(QWidget* owner, const QString& text, const WorkRunningTest& workRunning);

// The end-of-search box.
class EndOfSearchDialog : public QDialog {
    Q_OBJECT
public:
    explicit EndOfSearchDialog(QWidget* parent = nullptr);
    // Set before the modal run: 0 or 1 (chooses the main text).
    int finished_ = 0;
    // Whether the user stopped the scan (Basic and Deep texts).
    bool stoppedByUser_ = false;
    // The main text as the search words it (when not empty: the carving
    // searches tell how a destination ended them).
    QString givenText_;
    int exec() override;
    QString MainText() const;

private:
    QLabel* mainText_ = nullptr;
    QLabel* dynamicText_ = nullptr;
};

// Shows the owner and runs the end-of-search box (GUI thread; a worker asks
// for it through its job's events). With finished 1 in the
// Basic and Deep searches the box appears at most once per scan (see
// ResetEndOfSearchBox). A `text` given is the box's main text instead of the
// one `finished` chooses.
void ShowEndOfSearchMessage(QWidget* owner, int finished, bool stoppedByUser = false, const QString& text = QString());
// A scan that starts lets its end-of-search box show again.
void ResetEndOfSearchBox();

// The save-before-exit question of the Basic and Deep dialogs. exec() gives
// kSaveBeforeExit (1), kExitWithoutSaving (5) or kDoNotExit (2); Escape and the
// close box answer kDoNotExit.
class ExitConfirmationDialog : public QDialog {
    Q_OBJECT
public:
    enum Result { kSaveBeforeExit = 1, kDoNotExit = 2, kExitWithoutSaving = 5 };
    explicit ExitConfirmationDialog(QWidget* parent = nullptr);
    void reject() override { done(kDoNotExit); }
};

// The small "It may take a while, Please wait..." box. It takes no input.
class PleaseWaitDialog : public QDialog {
    Q_OBJECT
public:
    explicit PleaseWaitDialog(QWidget* parent = nullptr);
    QString Text() const;
    void SetText(const QString& text);
    void reject() override {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* static_ = nullptr;
};

// Shows the please-wait box over the owner (the main window when null),
// disabling the owner and the main window; a second call reuses the box.
void ShowPleaseWait(QWidget* owner);
// Enables the owner and destroys the box (when there is one).
void HidePleaseWait(QWidget* owner);
// The open box, or null.
PleaseWaitDialog* PleaseWaitBox();

// The About and Support dialogs, run modally.
void ShowAboutDialog();
void ShowSupportDialog();

// The exit sequence, run after the user has confirmed the exit: asks every
// running worker to stop and waits for it (no thread is killed), deletes this
// run's temporary extracted files, shows the owner (the main window when
// null) and, with the edition's review prompt, runs the review form. The
// caller then calls ExitProgram(0).
void RunExitSequence(QWidget* owner);

// Ends the program with `code`: every event loop is left and nothing after
// the exit is shown. (Tests install their own handler.)
void ExitProgram(int code);
// True once ExitProgram ran; code after a modal run tests it before it does
// more.
bool ExitRequested();
int RequestedExitCode();
void SetExitHandler(std::function<void(int)> handler);
// Tests: forget an earlier exit.
void ResetExitForTests();

}  // namespace torvane
