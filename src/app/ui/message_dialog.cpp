/*
 * Provides the program's modal boxes and its exit flow. These are plain message and yes/no boxes,
 * variants that close themselves once running work ends, the end-of-search notice, the
 * save-before-exit question, a frameless please-wait box and the exit sequence. Most boxes run
 * modally on the stack, parented to the given owner or else the main window, and call
 * RestoreBusyState after exec returns. A few process-wide values tie the calls together: the
 * end-box-shown flag, the please-wait pointer, and the exit flag, code and handler that
 * ExitProgram sets and ExitRequested and RequestedExitCode read.
 */
#include "app/ui/message_dialog.h"

#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/info_dialogs.h"
#include "app/ui/search_dialog.h"
#include "app/ui/shell_links.h"
#include "app/ui/ui_fonts.h"
#include "base/program_state.h"
#include "base/start_up.h"
#include "base/status_routines.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace torvane {
namespace {

// The same grey as InfoDialogBase's background, so the boxes here match the information dialogs.
QColor Background() { return QColor(242, 242, 242); }

// Set by the first Basic or Deep end box after a finished search, and cleared only by
// ResetEndOfSearchBox.
std::atomic<bool> g_endBoxShown{false};
// Set by ExitProgram and cleared only by ResetExitForTests.
std::atomic<bool> g_exitRequested{false};
std::atomic<int> g_exitCode{0};
// A function-local static, so the handler is constructed on first use. It stays empty until
// SetExitHandler gives it a function.
std::function<void(int)>& ExitHandler()
{
    static std::function<void(int)> handler;
    return handler;
}

// A QPointer, so a box deleted by its parent reads as null here instead of pointing at freed
// memory.
QPointer<PleaseWaitDialog>& PleaseWaitPointer()
{
    static QPointer<PleaseWaitDialog> box;
    return box;
}

// A null owner means the main window. MainWindowWidget may itself return null, so callers check
// the result.
QWidget* OwnerOrMain(QWidget* owner)
{
    return owner != nullptr ? owner : MainWindowWidget();
}

void PaintDialogBackground(QWidget* dialog)
{
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, Background());
    dialog->setPalette(pal);
    dialog->setAutoFillBackground(true);
}

QLabel* BlackLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(pal);
    return label;
}

}  // namespace

// True only for a visible modal widget that is neither self nor one of self's ancestors. A modal
// parent of self therefore does not count as another box.
bool OtherBoxOpen(const QWidget* self)
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->isVisible() && modal != self && !modal->isAncestorOf(self);
}

// exec blocks until the box closes, then RestoreBusyState runs, as after every box in this file.
void ShowMessage(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Message"), text, QMessageBox::Ok, OwnerOrMain(owner));
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
    RestoreBusyState();
}

bool AskYesNo(QWidget* owner, const QString& text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Message"), text, QMessageBox::Yes | QMessageBox::No,
                    OwnerOrMain(owner));
    box.setObjectName(QStringLiteral("QuestionBox"));
    // No is both the default and the escape button, so Enter, Escape and the close box all answer
    // No.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    const bool yes = box.exec() == QMessageBox::Yes;
    RestoreBusyState();
    return yes;
}

// --- boxes about running work -----------------------------------------------------

int ExecWhileWorkRuns(QDialog& box, const WorkRunningTest& workRunning, int endedResult)
{
    // With no test, or with work that has already ended, the box is never shown and endedResult
    // comes back at once.
    if (!workRunning || !workRunning()) return endedResult;
    // Polled every kWorkPollMs. The first poll that finds the work ended closes the box with
    // endedResult, and ended makes that the return value whatever exec reports.
    bool ended = false;
    QTimer watch;
    watch.setInterval(kWorkPollMs);
    QObject::connect(&watch, &QTimer::timeout, &box, [&] {
        if (ended || workRunning()) return;
        ended = true;
        watch.stop();
        box.done(endedResult);
    });
    watch.start();
    const int result = box.exec();
    watch.stop();
    // For example, a click on Yes before the work ends leaves ended false, so Yes's result is
    // returned.
    return ended ? endedResult : result;
}

WorkBoxAnswer AskYesNoWhileWorkRuns(QWidget* owner, const QString& text, const WorkRunningTest& workRunning)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Message"), text, QMessageBox::Yes | QMessageBox::No,
                    OwnerOrMain(owner));
    box.setObjectName(QStringLiteral("QuestionBox"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // A result no button gives.
    constexpr int kEnded = -2;
    const int result = ExecWhileWorkRuns(box, workRunning, kEnded);
    RestoreBusyState();
    // WorkEnded when the work finished before or while the box was up. Otherwise Yes only for the
    // Yes button, and any other way of closing is No.
    if (result == kEnded) return WorkBoxAnswer::WorkEnded;
    return result == QMessageBox::Yes ? WorkBoxAnswer::Yes : WorkBoxAnswer::No;
}

bool ShowMessageWhileWorkRuns(QWidget* owner, const QString& text, const WorkRunningTest& workRunning)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Message"), text, QMessageBox::Ok, OwnerOrMain(owner));
    box.setObjectName(QStringLiteral("MessageBox"));
    constexpr int kEnded = -2;
    const int result = ExecWhileWorkRuns(box, workRunning, kEnded);
    RestoreBusyState();
    // False when the end of the work closed the box or kept it from opening; true when the user
    // dismissed it.
    return result != kEnded;
}

// --- end-of-search box -------------------------------------------------------

EndOfSearchDialog::EndOfSearchDialog(QWidget* parent) : QDialog(parent)
{
    // The main text and the dynamic-volume note start empty. exec fills them just before the box
    // appears.
    setObjectName(QStringLiteral("CMsgStand"));
    setWindowTitle(QStringLiteral("Message"));
    setWindowIcon(ProgramIcon());
    PaintDialogBackground(this);
    const SharedFonts& fonts = GetSharedFonts();
    const ProgramState& state = ProgramState::Instance();

    auto* layout = new QVBoxLayout(this);
    mainText_ = BlackLabel(QString(), this);
    mainText_->setObjectName(QStringLiteral("MainText"));
    mainText_->setFont(fonts.ArialBold12Font);
    layout->addWidget(mainText_);

    auto* heading = BlackLabel(QStringLiteral("Important:"), this);
    heading->setFont(fonts.ArialBold12Font);
    layout->addWidget(heading);
    layout->addWidget(BlackLabel(QStringLiteral("Please allow every process of the software to be completed up to 100 percent."), this));
    layout->addWidget(BlackLabel(QStringLiteral("Make sure that your storage media is connected properly to your system and you have sufficient user access permissions to run the software."), this));
    dynamicText_ = BlackLabel(QString(), this);
    dynamicText_->setObjectName(QStringLiteral("DynamicVolumeText"));
    layout->addWidget(dynamicText_);
    auto* invitation = BlackLabel(QStringLiteral("If you are facing any difficulty, please contact us with the details of your data loss case :"), this);
    layout->addWidget(invitation);

    // The same two contact rows and button places as InfoDialogBase::AddContactBlock, built here
    // in full because this dialog derives from QDialog, not from InfoDialogBase.
    auto* contacts = new QGridLayout;
    auto* emailCaption = BlackLabel(QStringLiteral("Support Email :"), this);
    contacts->addWidget(emailCaption, 0, 0);
    auto* email = new LinkLabel(QString::fromStdString(state.Contacts.SupportEmailText), this);
    email->setObjectName(QStringLiteral("EmailLink"));
    contacts->addWidget(email, 0, 1, Qt::AlignLeft);
    auto* websiteCaption = BlackLabel(QStringLiteral("Website :"), this);
    contacts->addWidget(websiteCaption, 1, 0);
    auto* web = new LinkLabel(QString::fromStdString(ShortenUrlForDisplay(state.Contacts.WebsiteLink, false)), this);
    contacts->addWidget(web, 1, 1, Qt::AlignLeft);
    web->setObjectName(QStringLiteral("WebsiteLink"));
    auto* copyEmail = MakeIconButton(QStringLiteral("Copy Email"), kIconCopy, 16, this);
    copyEmail->setObjectName(QStringLiteral("CopyEmail"));
    auto* copyUrl = MakeIconButton(QStringLiteral("Copy URL"), kIconCopy, 16, this);
    copyUrl->setObjectName(QStringLiteral("CopyUrl"));
    auto* sendEmail = MakeIconButton(QStringLiteral("Send Email"), kIconSendEmail, 16, this);
    sendEmail->setObjectName(QStringLiteral("SendEmail"));
    auto* openSite = MakeIconButton(QStringLiteral("Open Website"), kIconOpenWebsite, 16, this);
    openSite->setObjectName(QStringLiteral("OpenWebsite"));
    contacts->addWidget(copyEmail, 0, 2);
    contacts->addWidget(sendEmail, 0, 3);
    contacts->addWidget(copyUrl, 1, 2);
    contacts->addWidget(openSite, 1, 3);
    contacts->setColumnStretch(1, 1);
    layout->addLayout(contacts);

    auto* ok = MakeIconButton(QStringLiteral("OK"), kIconOk, 24, this);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(copyEmail, &QPushButton::clicked, this, [] { CopySupportEmail(); });
    connect(copyUrl, &QPushButton::clicked, this, [] { CopyWebsiteLink(); });
    connect(sendEmail, &QPushButton::clicked, this, [] { SendSupportMail(); });
    connect(email, &LinkLabel::clicked, this, [] { SendSupportMail(); });
    connect(openSite, &QPushButton::clicked, this, [] { OpenWebsiteLink(); });
    connect(web, &LinkLabel::clicked, this, [] { OpenWebsiteLink(); });
    // The invitation line goes in as the heading.
    HideUnsetContacts({emailCaption, email, copyEmail, sendEmail}, {websiteCaption, web, copyUrl, openSite}, invitation);
    setMinimumWidth(600);
}

QString EndOfSearchDialog::MainText() const
{
    return mainText_->text();
}

// Records itself in Dialogs().MsgStandPtr and marks both the Basic and Deep end notices shown
// before it appears. ShowEndOfSearchMessage clears that pointer after exec returns.
int EndOfSearchDialog::exec()
{
    ProgramState& state = ProgramState::Instance();
    Dialogs().MsgStandPtr = this;
    state.BasicEndNoticeState = kEndNoticeShown;
    state.DeepEndNoticeState = kEndNoticeShown;
    // A caller-given text wins. Otherwise EndOfSearchText builds the text from finished_, the
    // current recovery mode and stoppedByUser_.
    mainText_->setText(!givenText_.isEmpty() ? givenText_
                                             : QString::fromStdString(EndOfSearchText(
                                                   finished_, state.RecoveryMode.load(), stoppedByUser_)));
    // The dynamic-volume note appears only when ListAllDriveTypes is exactly 1; otherwise that
    // label stays empty.
    if (state.Profile.ListAllDriveTypes == 1) {
        dynamicText_->setText(QStringLiteral(
            "When you need to recover data from Dynamic volumes (such as spanned, striped, mirrored, and RAID volumes etc), "
            "you Must perform 'Logical Scanning' of drive by selecting the logical drive (e.g. Drive letter C:, D: or E: etc) "
            "from the Drives list tree."));
    }
    // Raised and activated so the notice comes to the front even when another window has focus.
    raise();
    activateWindow();
    return QDialog::exec();
}

void ResetEndOfSearchBox()
{
    g_endBoxShown = false;
}

void ShowEndOfSearchMessage(QWidget* owner, int finished, bool stoppedByUser, const QString& text)
{
    // The owner is shown first so the modal box has a visible parent.
    QWidget* shown = OwnerOrMain(owner);
    if (shown != nullptr) shown->show();
    const RecoveryMode mode = ProgramState::Instance().RecoveryMode.load();
    // Only a Basic or Deep search with finished == 1 is shown once. exchange sets the flag and
    // returns its old value, so later such calls return without a box until ResetEndOfSearchBox
    // runs. Other modes or outcomes show a box every time.
    if ((mode == RecoveryMode::Basic || mode == RecoveryMode::Deep) && finished == 1) {
        if (g_endBoxShown.exchange(true)) return;
    }
    EndOfSearchDialog box(shown);
    box.finished_ = finished;
    box.stoppedByUser_ = stoppedByUser;
    box.givenText_ = text;
    box.exec();
    // Cleared here because the box on the stack is destroyed when this function returns.
    Dialogs().MsgStandPtr = nullptr;
}

// --- save before exit --------------------------------------------------------

ExitConfirmationDialog::ExitConfirmationDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CExit_Confirmation"));
    setWindowTitle(QStringLiteral("Confirm"));
    setWindowIcon(ProgramIcon());
    PaintDialogBackground(this);
    const SharedFonts& fonts = GetSharedFonts();
    auto* layout = new QVBoxLayout(this);
    auto* question = BlackLabel(QStringLiteral("Do you want to save scanning log file before exit from Software?"), this);
    question->setFont(fonts.ArialBold12Font);
    layout->addWidget(question);
    auto* hint = BlackLabel(
        QStringLiteral("You can use the scanning log to directly load the recovery results without scanning the drive again."), this);
    hint->setFont(fonts.ArialRegular12Font);
    layout->addWidget(hint);
    auto* save = MakeIconButton(QStringLiteral("Save before Exit"), kIconSaveBeforeExit, 24, this);
    save->setObjectName(QStringLiteral("SaveBeforeExit"));
    save->setFont(fonts.ArialBold12Font);
    save->setDefault(true);
    auto* discard = MakeIconButton(QStringLiteral("Exit without Saving"), kIconExitWithoutSaving, 24, this);
    discard->setObjectName(QStringLiteral("ExitWithoutSaving"));
    auto* stay = MakeIconButton(QStringLiteral("Do not Exit"), kIconDoNotExit, 24, this);
    stay->setObjectName(QStringLiteral("DoNotExit"));
    auto* row = new QHBoxLayout;
    row->addWidget(save);
    row->addWidget(discard);
    row->addWidget(stay);
    layout->addLayout(row);
    // Each button ends the dialog with its own code, and exec returns that code to the caller.
    connect(save, &QPushButton::clicked, this, [this] { done(kSaveBeforeExit); });
    connect(discard, &QPushButton::clicked, this, [this] { done(kExitWithoutSaving); });
    connect(stay, &QPushButton::clicked, this, [this] { done(kDoNotExit); });
}

// --- please wait ---------------------------------------------------------------

PleaseWaitDialog::PleaseWaitDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("PleaseWaitDialog"));
    setWindowIcon(ProgramIcon());
    PaintDialogBackground(this);
    auto* layout = new QVBoxLayout(this);
    auto* stat = new ColourLabel(QString(), this);
    stat->SetColors(Qt::black, Background());
    stat->setAlignment(Qt::AlignCenter);
    stat->setFont(GetSharedFonts().ArialBold12Font);
    static_ = stat;
    layout->addWidget(stat);
    // A fixed 300x90 size, which ShowPleaseWait uses to centre the box on its owner.
    setFixedSize(300, 90);
    setStyleSheet(QStringLiteral("PleaseWaitDialog { border: 1px solid #808080; }"));
    // Filters its own events and the label's, so keys and clicks are dropped. With closeEvent
    // ignoring every close, the box goes away only through HidePleaseWait.
    installEventFilter(this);
    stat->installEventFilter(this);
    // When the program becomes the active application again, the box comes
    // back to the front.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
        if (appState == Qt::ApplicationActive && isVisible()) raise();
    });
}

QString PleaseWaitDialog::Text() const
{
    return static_->text();
}

void PleaseWaitDialog::SetText(const QString& text)
{
    static_->setText(text);
}

bool PleaseWaitDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Keys and clicks never reach the box.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void PleaseWaitDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

PleaseWaitDialog* PleaseWaitBox()
{
    return PleaseWaitPointer().data();
}

// Disables the owner and the main window, then centres the box on the owner and shows it. The box
// itself is disabled last, after show and raise.
void ShowPleaseWait(QWidget* owner)
{
    owner = OwnerOrMain(owner);
    if (owner != nullptr) owner->setEnabled(false);
    if (QWidget* main = MainWindowWidget()) main->setEnabled(false);
    QPointer<PleaseWaitDialog>& box = PleaseWaitPointer();
    // Created only when none exists, so a second call reuses the box and just resets its text and
    // position.
    if (box.isNull()) box = new PleaseWaitDialog(owner);
    if (owner != nullptr) {
        // For example, with the owner's centre at global (500, 400), the 300x90 box moves to (350,
        // 355).
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        box->move(centre - QPoint(box->width() / 2, box->height() / 2));
    }
    box->SetText(QStringLiteral("It may take a while, Please wait..."));
    box->show();
    box->raise();
    if (owner != nullptr) owner->setEnabled(false);
    box->setEnabled(false);
}

// Enables the owner (the main window when owner is null) and destroys the box. The next
// ShowPleaseWait creates a new one.
void HidePleaseWait(QWidget* owner)
{
    owner = OwnerOrMain(owner);
    if (owner != nullptr) owner->setEnabled(true);
    QPointer<PleaseWaitDialog>& box = PleaseWaitPointer();
    if (!box.isNull()) {
        box->hide();
        // Deleted right away rather than with deleteLater, and the pointer is then cleared.
        delete box.data();
        box = nullptr;
    }
}

// --- information dialogs ------------------------------------------------------

void ShowAboutDialog()
{
    // Parented to the active window when there is one, so the dialog opens over it; otherwise to
    // the main window.
    AboutDialog dialog(QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : MainWindowWidget());
    dialog.exec();
    RestoreBusyState();
}

void ShowSupportDialog()
{
    SupportDialog dialog(QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : MainWindowWidget());
    dialog.exec();
    RestoreBusyState();
}

// --- exit ---------------------------------------------------------------------

void RunExitSequence(QWidget* owner)
{
    // Stop every worker and wait for it, then delete this run's temporary
    // extracts (registered as a clean-up step at start-up).
    ShutdownRegistry::Instance().StopAllAndCleanUp();
    // Runs after StopAllAndCleanUp, so no stopped worker is still using an extract while it is
    // deleted.
    DeleteTempExtractedFiles();
    owner = OwnerOrMain(owner);
    // Shown so the review dialog has a visible owner. RunExitSequence returns only after that
    // modal dialog closes.
    if (owner != nullptr) owner->show();
    // The review prompt only where there is a review page to open.
    if (ProgramState::Instance().Profile.ReviewPromptFlag == 1 && ReviewPageSet()) {
        ReviewDialog review(owner);
        review.exec();
    }
}

void ExitProgram(int code)
{
    // The code and the flag are stored before the handler runs, so ExitRequested and
    // RequestedExitCode already report them inside it. A set handler takes the place of
    // QCoreApplication::exit.
    g_exitCode = code;
    g_exitRequested = true;
    if (ExitHandler()) {
        ExitHandler()(code);
        return;
    }
    // Leaves every running event loop (the modal runs included); a modal run
    // started after this returns at once.
    QCoreApplication::exit(code);
}

bool ExitRequested()
{
    return g_exitRequested.load();
}

int RequestedExitCode()
{
    return g_exitCode.load();
}

// Passing an empty function clears the handler, and ExitProgram then falls back to
// QCoreApplication::exit.
void SetExitHandler(std::function<void(int)> handler)
{
    ExitHandler() = std::move(handler);
}

// Leaves the exit handler and the end-box flag as they are; SetExitHandler and ResetEndOfSearchBox
// reset those.
void ResetExitForTests()
{
    g_exitRequested = false;
    g_exitCode = 0;
}

}  // namespace torvane
