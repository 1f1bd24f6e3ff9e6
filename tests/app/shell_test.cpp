// Widget tests of the application shell: start-up, the main window, the
// launch of the search dialogs behind the loading window, Back, the exit
// question and sequence, the information dialogs and the message windows.
#include "app/application_window.h"
#include "app/main_window.h"
#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/info_dialogs.h"
#include "app/ui/message_dialog.h"
#include "app/ui/search_dialog.h"
#include "app/ui/shell_links.h"
#include "app/ui/wait_window.h"
#include "base/main_window_state.h"
#include "base/program_state.h"
#include "base/start_up.h"
#include "carving/gui/sig_duplicate_dialog.h"
#include "carving/signature_file.h"
#include "disk/gui/no_device_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <QScreen>
#include <QScopeGuard>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

using namespace torvane;

namespace {

// Records the links the program hands to the desktop instead of opening them.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Links in the order they arrived; tests read them by position, and init() empties the list
    // before every test.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by its name "open" with the QUrl, so the name and the
    // single QUrl parameter must stay as they are.
    void open(const QUrl& url) { opened.append(url); }
};

// Acts once on the next visible modal window of type T (polled, since the
// window runs its own event loop).
template <typename T>
void OnNextModal(std::function<void(T*)> act)
{
    // The timer belongs to qApp, not to the caller, because the caller goes on into the modal
    // window's exec(); the timer then fires inside that window's nested event loop. It must be set
    // up before the call that opens the window.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // The timer is the context object, so the connection and the lambda go away together when the
    // timer is deleted.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            T* target = qobject_cast<T*>(w);
            // The "handled" property marks a window already acted on, so a box still visible while
            // it closes is not matched again by a later OnNextModal.
            if (target == nullptr || !target->isVisible() || target->property("handled").toBool()) continue;
            target->setProperty("handled", true);
            // The timer is stopped before act runs, so a nested event loop started by act cannot
            // fire it again and act twice.
            timer->stop();
            timer->deleteLater();
            act(target);
            return;
        }
    });
    // It polls every 10 ms until a matching visible window shows up.
    timer->start();
}

// Answers the next message box with `button` and keeps its text.
void AnswerNextMessage(QMessageBox::StandardButton button, QString* text = nullptr)
{
    // The text is read before the click, because the click closes the box.
    OnNextModal<QMessageBox>([button, text](QMessageBox* box) {
        if (text) *text = box->text();
        box->button(button)->click();
    });
}

// True when `dialog` shows a label with exactly `text`.
bool ShowsLabel(QWidget* dialog, const QString& text)
{
    // findChildren searches the whole subtree, and the match is exact, so a label whose text only
    // contains `text` does not count.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == text) return true;
    }
    return false;
}

// Saves a PNG of `widget` as `name`.png, but only when TORVANE_SCREENSHOT_DIR is set. The folder
// is created first, with any missing parents.
void SaveShot(QWidget* widget, const QString& name)
{
    const QByteArray dir = qgetenv("TORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty() || widget == nullptr) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    widget->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A drive-list builder that holds the worker until the test lets it go.
struct GatedBuilder {
    std::mutex mutex;
    std::condition_variable cv;
    // The gate starts open, so builds go straight through unless a test closes it.
    bool open = true;
    // The counter is atomic because it is raised on the worker thread and read by the test on the
    // GUI thread.
    std::atomic<int> calls{0};
    // Closing wakes nobody, since waiters only need waking when the gate opens.
    void Close() { std::lock_guard<std::mutex> l(mutex); open = false; }
    // The lock is dropped before notify_all, so the woken worker can take the mutex at once.
    // init() calls this before every test, so a test that ends with the gate closed does not hold
    // the next test's builds.
    void Release() { { std::lock_guard<std::mutex> l(mutex); open = true; } cv.notify_all(); }
    std::shared_ptr<DriveListSnapshot> Build(RecoveryMode)
    {
        // The call is counted before it waits, so a test can see that a build started while it is
        // still held.
        ++calls;
        std::unique_lock<std::mutex> l(mutex);
        // The predicate makes a spurious wakeup wait again until the gate is open.
        cv.wait(l, [this] { return open; });
        return std::make_shared<DriveListSnapshot>();
    }
};

}  // namespace

// A single Application and main window serve the whole run. It is built in initTestCase, and
// init() checks that each test starts from the visible main window with no search dialog.
class ShellTest : public QObject {
    Q_OBJECT

private:
    // XDG_DATA_HOME points here, so the desktop entry and MIME file written at start-up land in a
    // temporary folder.
    QTemporaryDir dataHome_;
    QTemporaryDir tempParent_;
    Application* app_ = nullptr;
    UrlRecorder urls_;
    GatedBuilder builder_;
    // The exit handler appends the code here instead of ending the process, so tests can check
    // exit codes.
    QList<int> exitCodes_;

    MainWindow* Main() { return app_->TopWindow(); }

    // Opens the dialog of `mode` with its button and waits until it shows.
    SearchDialogBase* Launch(RecoveryMode mode)
    {
        // Video's button is hidden in this edition (see mainWindowShowsModesAndEditionTexts), so
        // its slot is called directly.
        QPushButton* button = Main()->ModeButton(mode);
        if (mode == RecoveryMode::Video)
            Main()->OnVideoSearch();
        else button->click();
        // The builder's gate is open by default, so the dialog should appear. After 5 s of waiting
        // this returns nullptr for the caller to check.
        if (!QTest::qWaitFor([&] { return Main()->OpenSearchDialog() != nullptr && Main()->OpenSearchDialog()->isVisible(); }, 5000))
            return nullptr;
        return Main()->OpenSearchDialog();
    }

private slots:
    // Everything the start-up reads is set before InitInstance runs: the data home, the extract
    // folder, the link handlers, the drive-list builder, the exit handler and the contact points.
    void initTestCase()
    {
        QVERIFY(dataHome_.isValid());
        // Set before InitInstance, because start-up writes its file association under this folder.
        qputenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit());
        TemporaryExtractFolder::Instance().SetParentForTests(tempParent_.path().toStdString());
        // All four schemes go to urls_, so no link the program opens reaches the desktop.
        for (const char* scheme : {"http", "https", "mailto", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &urls_, "open");
        // Every drive-list build now goes through the gated builder, which lets a test hold the
        // loading window open.
        Services().BuildDriveList = [this](RecoveryMode mode) { return builder_.Build(mode); };
        SetExitHandler([this](int code) { exitCodes_.append(code); });
        // Contact points as a build that sets them has them (a build sets
        // none by default: unsetContactPointsShowNothingAndOpenNothing).
        ProgramState::Instance().Contacts = BuildContactTexts(
            ProgramState::Instance().ProgramDisplayName,
            {"support@torvane.example", "https://www.torvane.example/", "https://www.torvane.example/review"});

        // Static storage keeps argv alive for as long as the application, and the list ends with a
        // nullptr as argv does.
        static char arg0[] = "torvane";
        static char* argv[] = {arg0, nullptr};
        app_ = new Application;
        // The test requires InitInstance to return -1 and to leave an exposed main window.
        QCOMPARE(app_->InitInstance(1, argv), -1);
        QVERIFY(Main() != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(Main()));
    }

    // Undoes the URL handlers, then destroys the application once all tests have run.
    void cleanupTestCase()
    {
        for (const char* scheme : {"http", "https", "mailto", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        delete app_;
        app_ = nullptr;
    }

    // Runs before each test. It clears the exit state and the recorded codes and links, opens the
    // builder's gate, and checks the shell is back on the visible main window.
    void init()
    {
        ResetExitForTests();
        exitCodes_.clear();
        urls_.opened.clear();
        builder_.Release();
        QVERIFY(!Main()->SearchDialogActive());
        QVERIFY(Main()->isVisible());
    }

    // --- start-up -------------------------------------------------------

    void startUpWritesTheScanLogAssociation()
    {
        // Both files are looked up under the temporary data home set in initTestCase.
        const QString desktop = dataHome_.path() + QStringLiteral("/applications/torvane.desktop");
        const QString mime = dataHome_.path() + QStringLiteral("/mime/packages/torvane-scanlog.xml");
        QVERIFY(QFile::exists(desktop));
        QVERIFY(QFile::exists(mime));
        QFile d(desktop);
        QVERIFY(d.open(QIODevice::ReadOnly));
        const QString entry = QString::fromUtf8(d.readAll());
        // The Exec line names this test binary's own path, followed by %f for the opened file.
        QVERIFY(entry.contains(QStringLiteral("Exec=") + QCoreApplication::applicationFilePath() + QStringLiteral(" %f")));
        QVERIFY(entry.contains(QStringLiteral("MimeType=application/x-torvane-scanlog;")));
        QFile m(mime);
        QVERIFY(m.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(m.readAll()).contains(QStringLiteral("<glob pattern=\"*.vql\"/>")));
    }

    void startUpLoadsThePhotoSignatures()
    {
        // Start-up must fill both photo signature sets. No scan log is pending because argv
        // carries no file.
        QVERIFY(!SharedPhotoSignatures().general.Empty());
        QVERIFY(!SharedPhotoSignatures().advance.Empty());
        QVERIFY(ProgramState::Instance().PendingScanLogPath.Empty());
    }

    // --- main window ------------------------------------------------------

    void mainWindowShowsModesAndEditionTexts()
    {
        MainWindow* main = Main();
        SaveShot(main, QStringLiteral("main_window"));
        QCOMPARE(main->windowTitle(), QStringLiteral("Torvane (Freeware)"));
        struct Mode {
            RecoveryMode mode;
            const char* button;
            const char* caption;
            bool visible;
        };
        // Each row gives the expected button text, caption and visibility for one mode.
        const Mode modes[] = {
            {RecoveryMode::Basic, "Basic", "Basic Search", true},
            {RecoveryMode::Deep, "Deep", "Deep Search", true},
            {RecoveryMode::Photo, "Photo", "Photo Search", true},
            {RecoveryMode::Video, "Video", "Video Search", false},  // not in this edition
            {RecoveryMode::Signature, "Sig-raw", "Signature Search", true},
        };
        for (const Mode& m : modes) {
            QCOMPARE(main->ModeButton(m.mode)->text(), QString::fromLatin1(m.button));
            QCOMPARE(main->ModeCaption(m.mode)->text(), QString::fromLatin1(m.caption));
            QCOMPARE(main->ModeButton(m.mode)->isVisible(), m.visible);
            // The edition layout hides the per-mode descriptions.
            QVERIFY(!main->ModeDescription(m.mode)->isVisible());
        }
        QCOMPARE(main->SummaryLine1177()->text(),
                 QStringLiteral("Photo and Signature Search modes are use signature search algorithm to find the various "
                                "file types regardless of file system structure of storage media."));
        QVERIFY(main->SummaryLine1173()->isVisible());
        QVERIFY(main->ReviewButton()->isVisible());
        QCOMPARE(main->EmailLink()->text(), QStringLiteral("support@torvane.example"));
        QCOMPARE(main->WebsiteLinkLabel()->text(), QStringLiteral("torvane.example/"));
        QCOMPARE(main->LoadLogButton()->text(), QStringLiteral("Load Log"));
    }

    // Neither key closes the main window or starts the exit.
    void escapeAndEnterDoNothingOnTheMainWindow()
    {
        QTest::keyClick(Main(), Qt::Key_Escape);
        QTest::keyClick(Main(), Qt::Key_Return);
        QVERIFY(Main()->isVisible());
        QVERIFY(exitCodes_.isEmpty());
    }

    // --- launch -------------------------------------------------------------

    void eachModeOpensItsDialogBehindTheLoadingWindow_data()
    {
        // modeText matters only for the SignatureSearchDialog rows, where Video and Signature
        // share one class and differ only in searchMode_.
        QTest::addColumn<RecoveryMode>("mode");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("modeText");
        QTest::newRow("basic") << RecoveryMode::Basic << "torvane::BasicSearchDialog"
                               << "";
        QTest::newRow("deep") << RecoveryMode::Deep << "torvane::DeepSearchDialog"
                              << "";
        QTest::newRow("photo") << RecoveryMode::Photo << "torvane::PhotoSearchDialog"
                               << "";
        QTest::newRow("video") << RecoveryMode::Video << "torvane::SignatureSearchDialog"
                               << "Video";
        QTest::newRow("signature") << RecoveryMode::Signature << "torvane::SignatureSearchDialog"
                                   << "Signature";
    }

    void eachModeOpensItsDialogBehindTheLoadingWindow()
    {
        QFETCH(RecoveryMode, mode);
        QFETCH(QString, className);
        QFETCH(QString, modeText);
        ProgramState& state = ProgramState::Instance();

        builder_.Close();  // hold the drive list until the loading window was seen
        // The builder is shared by all rows, so the count is taken relative to its value before
        // this press.
        const int callsBefore = builder_.calls.load();
        // Pressed from the keyboard: Enter on the focused button.
        Main()->move(0, 0);
        // Video's button is hidden, so its slot stands in for the key press.
        if (mode == RecoveryMode::Video) {
            Main()->OnVideoSearch();
        } else {
            Main()->ModeButton(mode)->setFocus();
            QTest::keyClick(Main()->ModeButton(mode), Qt::Key_Return);
        }
        // The dialog counts as active right away, while the drive list is still held.
        QVERIFY(Main()->SearchDialogActive());
        WaitWindow* loading = Main()->LoadingWindow();
        QVERIFY(loading != nullptr);
        QVERIFY(loading->isVisible());
        QCOMPARE(loading->Text(), QStringLiteral("Loading required information. Please wait..."));
        // The mode is set when the button is pressed, before the list is built.
        QCOMPARE(state.RecoveryMode.load(), mode);
        // The main window stays disabled while the loading window is up.
        QVERIFY(!Main()->isEnabled());
        // A second press while loading does nothing.
        Main()->OnBasicSearch();
        // The second press neither changes the mode nor starts another build (checked below).
        QCOMPARE(state.RecoveryMode.load(), mode);
        // At least two timer ticks must pass before the bar is checked for progress.
        QTRY_VERIFY(Main()->LoadingTickCount() >= 2);
        QVERIFY(loading->ProgressBar()->value() > 0);
        if (mode == RecoveryMode::Basic)
            SaveShot(loading, QStringLiteral("loading_window"));
        // Exactly one build for both presses proves the second press started none.
        QCOMPARE(builder_.calls.load(), callsBefore + 1);

        // Opening the gate lets the held build finish, so the dialog replaces the loading window.
        builder_.Release();
        QTRY_VERIFY(Main()->OpenSearchDialog() != nullptr && Main()->OpenSearchDialog()->isVisible());
        SearchDialogBase* dialog = Main()->OpenSearchDialog();
        // className() includes the namespace, as in the data rows.
        QCOMPARE(QString::fromLatin1(dialog->metaObject()->className()), className);
        QTRY_VERIFY(!Main()->isVisible());
        QTRY_VERIFY(Main()->LoadingWindow() == nullptr);
        QCOMPARE(CurrentSearchDialog(), dialog);
        // Video and Signature open the same class, and searchMode_ tells them apart.
        if (auto* sig = qobject_cast<SignatureSearchDialog*>(dialog)) QCOMPARE(sig->searchMode_, modeText);
        SaveShot(dialog, QStringLiteral("search_dialog_%1").arg(RecoveryModeNumber(mode)));

        // Escape does not end a search dialog.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());

        // Back returns to the main window with no mode.
        QPointer<SearchDialogBase> guard(dialog);
        // The Back button is found by its objectName.
        dialog->findChild<QPushButton*>(QStringLiteral("BackButton"))->click();
        // The QPointer turns null once Back has deleted the dialog.
        QTRY_VERIFY(guard.isNull());
        QVERIFY(Main()->isVisible());
        QVERIFY(Main()->isEnabled());
        // Whole on the screen, centred.
        const QRect area = Main()->screen()->availableGeometry();
        const QRect frame = Main()->frameGeometry();
        // The frame must lie inside the available area, unless it is at least as wide or as tall
        // as the area.
        QVERIFY(area.contains(frame) || frame.width() >= area.width() || frame.height() >= area.height());
        // Centring allows 1 px of rounding. For example, a 1280 px area and an 801 px frame cannot
        // have matching centres, so they differ by one.
        if (frame.width() < area.width())
            QVERIFY(std::abs(frame.center().x() - area.center().x()) <= 1);
        // Back clears the mode and the current search dialog.
        QCOMPARE(state.RecoveryMode.load(), RecoveryMode::None);
        QVERIFY(!Main()->SearchDialogActive());
        QVERIFY(CurrentSearchDialog() == nullptr);
    }

    // On a screen smaller than the main window's content the window scrolls,
    // and a fit to the screen gives the open search dialog the same size and
    // the same scrollable display size.
    void screenFitCarriesTheMainWindowSizeToTheSearchDialog()
    {
        // If the screen holds the whole main window, no fit happens and the test is skipped.
        Main()->FitToScreen();
        if (!Main()->ScreenFitFlag()) QSKIP("the test screen holds the whole main window");
        const QSize display = Main()->GetScrollHelper()->DisplaySize();
        // A display size larger than the window in some direction means the window scrolls.
        QVERIFY(display.width() > Main()->width() || display.height() > Main()->height());

        Main()->ModeButton(RecoveryMode::Basic)->click();
        QTRY_VERIFY(Main()->OpenSearchDialog() != nullptr && Main()->OpenSearchDialog()->isVisible());
        SearchDialogBase* dialog = Main()->OpenSearchDialog();
        // The dialog is resized to an unrelated size, so the next fit has to set its size again.
        dialog->resize(400, 300);
        Main()->FitToScreen();
        QCOMPARE(dialog->size(), Main()->size());
        QCOMPARE(dialog->GetScrollHelper()->DisplaySize(), display);
        // The scroll bars appear only after layout, hence the retry.
        QTRY_VERIFY(dialog->GetScrollHelper()->Area()->verticalScrollBar()->isVisible() ||
                    dialog->GetScrollHelper()->Area()->horizontalScrollBar()->isVisible());

        // Leaves the dialog by Back, so the next test finds the main window.
        QPointer<SearchDialogBase> guard(dialog);
        dialog->findChild<QPushButton*>(QStringLiteral("BackButton"))->click();
        QTRY_VERIFY(guard.isNull());
        QTRY_VERIFY(Main()->isVisible());
    }

    // Each log-load flag is set in turn and cleared again, so no test that follows sees it set.
    void modeButtonsDoNothingWhileAScanLogLoads()
    {
        for (std::atomic<int>* flag : {&MainWindowState::Instance().BasicLogLoadThread,
                                       &MainWindowState::Instance().DeepLogLoadThread}) {
            *flag = 1;
            // The button click and the direct slot call must both be ignored while a log loads.
            Main()->ModeButton(RecoveryMode::Basic)->click();
            Main()->OnSignatureSearch();
            QVERIFY(!Main()->SearchDialogActive());
            QVERIFY(Main()->LoadingWindow() == nullptr);
            // No loading window opens and no mode is set.
            QCOMPARE(ProgramState::Instance().RecoveryMode.load(), RecoveryMode::None);
            *flag = 0;
        }
    }

    // The range 0 to 100 with step 2 fills the bar by 2 per tick: 49 ticks give 98, the 50th gives
    // 100, and later ticks stay clamped at 100.
    void loadingBarFillsInFiftyTicksAndStaysFull()
    {
        WaitWindow window;
        QProgressBar* bar = window.ProgressBar();
        SetProgressRange64(bar, 0, 100, 2);
        for (int tick = 1; tick <= 49; ++tick) UpdateProgress64(bar, 0, 100, tick, 1, false);
        QCOMPARE(bar->value(), 98);
        UpdateProgress64(bar, 0, 100, 50, 1, false);
        QCOMPARE(bar->value(), 100);
        for (int tick = 51; tick <= 120; ++tick) UpdateProgress64(bar, 0, 100, tick, 1, false);
        QCOMPARE(bar->value(), 100);
    }

    // --- exit ------------------------------------------------------------------

    void answeringNoToTheExitQuestionKeepsEverything()
    {
        // The question is answered No, and its text is captured.
        QString question;
        AnswerNextMessage(QMessageBox::No, &question);
        // close() asks through a modal message box, so the answer has to be set up before it.
        Main()->close();
        QCOMPARE(question, QStringLiteral("Do you want to exit from Torvane (Freeware)?"));
        QVERIFY(Main()->isVisible());
        QVERIFY(exitCodes_.isEmpty());
        // No exit request stays pending after No.
        QVERIFY(!ExitRequested());
    }

    void exitStopsWorkersCleansUpShowsReviewAndEndsWithZero()
    {
        // A running worker and a temporary extract of this run.
        std::atomic<bool> stop{false};
        // The worker spins until `stop` is set, so it ends only through its registered stop
        // function.
        std::thread worker([&] { while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        // The stop function is expected to run during the exit sequence, setting `stop` and
        // joining the thread.
        ShutdownRegistry::Instance().AddWorker("test worker", [&] { stop = true; worker.join(); });
        // The file name is appended directly to the extract folder's Path().
        const QString extract = QString::fromStdString(TemporaryExtractFolder::Instance().Path()) + QStringLiteral("KZUC0.jpg");
        QFile f(extract);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();

        bool reviewShown = false;
        // Yes lets the exit go on to the review form, which the next poll catches.
        AnswerNextMessage(QMessageBox::Yes);
        OnNextModal<ReviewDialog>([&](ReviewDialog* review) {
            reviewShown = true;
            QCOMPARE(review->windowTitle(), QStringLiteral("Review us on Google"));
            QVERIFY(ShowsLabel(review, QStringLiteral("Show your Support for our FREEWARE Apps.")));
            QVERIFY(ShowsLabel(review, QStringLiteral("Your positive reviews encourage us developing more Freeware Apps.")));
            QVERIFY(ShowsLabel(review, QStringLiteral("Email :")));
            QCOMPARE(review->WebsiteLinkLabel()->text(), QStringLiteral("torvane.example/"));
            SaveShot(review, QStringLiteral("review_form"));
            review->close();  // the close box ends the program too
        });
        // close() returns only after both modal windows are done, so everything after it checks
        // the finished exit.
        Main()->close();
        QVERIFY(reviewShown);
        // Exactly one exit, with code 0.
        QCOMPARE(exitCodes_, QList<int>{0});
        // The thread can no longer be joined, which proves the stop function joined it.
        QVERIFY(!worker.joinable());
        // The extract is removed, and the registry holds no worker afterwards.
        QVERIFY(!QFile::exists(extract));
        QCOMPARE(ShutdownRegistry::Instance().WorkerCount(), std::size_t(0));
    }

    void closingASearchDialogAsksAndExits()
    {
        // Launch returns nullptr if the dialog did not show within 5 s.
        SearchDialogBase* dialog = Launch(RecoveryMode::Photo);
        QVERIFY(dialog != nullptr);
        // No: the dialog stays.
        AnswerNextMessage(QMessageBox::No);
        // The dialog stays after No.
        dialog->close();
        QVERIFY(dialog->isVisible());
        QVERIFY(exitCodes_.isEmpty());
        // Yes: the exit sequence (review form, OK opens the review page).
        QString question;
        AnswerNextMessage(QMessageBox::Yes, &question);
        // OK on the review form opens the review page set in initTestCase.
        OnNextModal<ReviewDialog>([](ReviewDialog* review) { review->OkButton()->click(); });
        dialog->close();
        QCOMPARE(question, QStringLiteral("Do you want to exit from Torvane (Freeware)?"));
        QCOMPARE(exitCodes_, QList<int>{0});
        QVERIFY(urls_.opened.contains(QUrl(QStringLiteral("https://www.torvane.example/review"))));
        // Leave the dialog the test way (the real exit would have ended the run).
        ResetExitForTests();
        // Leaves the dialog through OnBack after the exit state is reset, so the next test finds
        // the main window.
        QPointer<SearchDialogBase> guard(dialog);
        dialog->OnBack();
        QTRY_VERIFY(guard.isNull());
    }

    // --- information dialogs -------------------------------------------------------

    void aboutDialogTextsAndActions()
    {
        // The dialog is shown without exec, so the test can drive its buttons directly.
        AboutDialog about(Main());
        about.show();
        SaveShot(&about, QStringLiteral("about_dialog"));
        QCOMPARE(about.windowTitle(), QStringLiteral("About us"));
        QCOMPARE(about.TitleLabel()->text(), QStringLiteral("Torvane (Freeware)"));
        QCOMPARE(about.EmailLink()->text(), QStringLiteral("support@torvane.example"));
        QCOMPARE(about.WebsiteLinkLabel()->text(), QStringLiteral("torvane.example/"));
        QVERIFY(about.ReviewButton()->isVisible());

        QString message;
        // The clipboard is cleared first, so the copied text comes from the button.
        QApplication::clipboard()->clear();
        AnswerNextMessage(QMessageBox::Ok, &message);
        // The copy buttons are found by objectName, and each confirms the copy with a message box.
        about.findChild<QPushButton*>(QStringLiteral("CopyEmail"))->click();
        QCOMPARE(message, QStringLiteral("Text copied successfully."));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("support@torvane.example"));

        AnswerNextMessage(QMessageBox::Ok, &message);
        about.findChild<QPushButton*>(QStringLiteral("CopyUrl"))->click();
        QCOMPARE(message, QStringLiteral("Text copied successfully."));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("https://www.torvane.example/"));

        about.findChild<QPushButton*>(QStringLiteral("SendEmail"))->click();
        about.findChild<QPushButton*>(QStringLiteral("OpenWebsite"))->click();
        about.ReviewButton()->click();
        QTest::mouseClick(about.WebsiteLinkLabel(), Qt::LeftButton);
        // Four links in click order: the mail button, the website button, Review and the link
        // label.
        QCOMPARE(urls_.opened.size(), 4);
        QCOMPARE(urls_.opened[0].scheme(), QStringLiteral("mailto"));
        const QString mail = QString::fromUtf8(urls_.opened[0].toEncoded());
        // Only the start is compared, since the body goes on past the greeting.
        QVERIFY(mail.startsWith(QStringLiteral("mailto:support@torvane.example?subject=Torvane%20(Freeware)%20Question&body=Dear%20Customer%20Support,%0A%0A")));
        QCOMPARE(urls_.opened[1], QUrl(QStringLiteral("https://www.torvane.example/")));
        QCOMPARE(urls_.opened[2], QUrl(QStringLiteral("https://www.torvane.example/review")));
        QCOMPARE(urls_.opened[3], QUrl(QStringLiteral("https://www.torvane.example/")));

        // The help manual is not beside the test program: "Does not exist."
        AnswerNextMessage(QMessageBox::Ok, &message);
        // Asking for the help manual gives the "Does not exist." message.
        about.HelpManualButton()->click();
        QCOMPARE(message, QStringLiteral("Does not exist."));

        // OK hides the dialog.
        about.OkButton()->click();
        QVERIFY(!about.isVisible());
    }

    void supportDialogTextsAndF1()
    {
        // The dialog is shown and exposed, so isVisible reflects its layout.
        SupportDialog support(Main());
        support.show();
        QVERIFY(QTest::qWaitForWindowExposed(&support));
        SaveShot(&support, QStringLiteral("support_dialog"));
        QCOMPARE(support.windowTitle(), QStringLiteral("Support"));
        QCOMPARE(support.WebsiteLinkLabel()->text(), QStringLiteral("torvane.example/"));
        for (const char* text : {"To find help topics or open software manual", "Support Email :", "Website :",
                                 "If you are facing any difficulty, please contact us with the details of your data loss case :"})
            QVERIFY2(ShowsLabel(&support, QString::fromLatin1(text)), text);
        QVERIFY(support.ReviewButton()->isVisible());
        QString message;
        AnswerNextMessage(QMessageBox::Ok, &message);
        // F1 triggers the same help manual lookup as the about box's button.
        QTest::keyClick(&support, Qt::Key_F1);
        QCOMPARE(message, QStringLiteral("Does not exist."));
        // Clicking the email link label opens a mailto link.
        QTest::mouseClick(support.EmailLink(), Qt::LeftButton);
        QCOMPARE(urls_.opened.size(), 1);
        QCOMPARE(urls_.opened[0].scheme(), QStringLiteral("mailto"));
    }

    // A build that sets no contact point (the default): no window shows a
    // contact button or link label, no Review button, no review prompt at
    // exit, and the handlers open nothing.
    void unsetContactPointsShowNothingAndOpenNothing()
    {
        // The scope guard puts back the contacts from initTestCase even when a failed check
        // returns early.
        ContactTexts& contacts = ProgramState::Instance().Contacts;
        const ContactTexts kept = contacts;
        // All three contact points are empty.
        contacts = BuildContactTexts(ProgramState::Instance().ProgramDisplayName, {"", "", ""});
        auto restore = qScopeGuard([&] { contacts = kept; });

        // Every window with a contact block, shown.
        MainWindow main;
        AboutDialog about;
        SupportDialog support;
        ReviewDialog review;
        EndOfSearchDialog endOfSearch;
        NoDeviceWindow noDevice;
        const QList<QWidget*> windows{&main, &about, &support, &review, &endOfSearch, &noDevice};
        // Each window is shown and exposed, because a child of a hidden window always reports
        // isVisible() false.
        for (QWidget* w : windows) {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
            for (QPushButton* button : w->findChildren<QPushButton*>()) {
                // A button with one of these texts fails only if it is visible.
                for (const char* text : {"Send Email", "Send Mail", "Open Website", "Copy Email", "Copy URL", "Review"})
                    QVERIFY2(!(button->isVisible() && button->text() == QString::fromLatin1(text)),
                             qPrintable(w->objectName() + QStringLiteral(": ") + button->text()));
            }
            // No link label may be visible.
            for (LinkLabel* link : w->findChildren<LinkLabel*>())
                QVERIFY2(!link->isVisible(), qPrintable(w->objectName() + QStringLiteral(": ") + link->text()));
            for (const char* text : {"Support Email :", "Website :", "Email :",
                                     "If you are facing any difficulty, please contact us with the details of your data loss case :"})
                for (QLabel* label : w->findChildren<QLabel*>())
                    QVERIFY2(!(label->isVisible() && label->text() == QString::fromLatin1(text)),
                             qPrintable(w->objectName() + QStringLiteral(": ") + label->text()));
        }
        // The main window's Review button is hidden as well.
        QVERIFY(!main.ReviewButton()->isVisible());
        QVERIFY(main.ModeButton(RecoveryMode::Basic)->isVisible());  // the rest of the window is there

        // The handlers open nothing should a button be pressed all the same.
        SendSupportMail();
        OpenWebsiteLink();
        OpenReviewPage();
        about.ReviewButton()->click();
        // The direct handler calls and the click open no link.
        QCOMPARE(urls_.opened.size(), 0);

        // The exit: workers stopped, no review prompt.
        auto reviewShown = std::make_shared<bool>(false);
        // If a modal review form shows during the exit, this records it and closes it, so the test
        // cannot block in it.
        QTimer::singleShot(50, qApp, [reviewShown] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<ReviewDialog*>(w); form != nullptr && form->isVisible() && form->isModal()) {
                    *reviewShown = true;
                    form->close();
                }
        });
        // The exit sequence is run directly on the shared main window.
        RunExitSequence(Main());
        // Waiting 100 ms gives the 50 ms single-shot time to fire.
        QTest::qWait(100);
        QVERIFY(!*reviewShown);
        QCOMPARE(urls_.opened.size(), 0);
        for (QWidget* w : windows)
            w->hide();
    }

    void mainWindowAboutAndSupportButtonsOpenTheirDialogs()
    {
        // Each poll is set up before its click, since the dialog's exec blocks until OK is
        // pressed.
        bool about = false, support = false;
        OnNextModal<AboutDialog>([&](AboutDialog* d) { about = true; d->OkButton()->click(); });
        Main()->AboutButton()->click();
        OnNextModal<SupportDialog>([&](SupportDialog* d) { support = true; d->OkButton()->click(); });
        Main()->SupportButton()->click();
        QVERIFY(about);
        QVERIFY(support);
    }

    void linkLabelFollowsItsTextAndStaticsHaveDefaults()
    {
        LinkLabel link(QStringLiteral("a@b.example"));
        // The width before the text changes; the label widens to fit its longer text.
        const int narrow = link.width();
        QCOMPARE(link.palette().color(QPalette::WindowText), QColor(0, 0, 255));  // 0xFF0000 is blue
        QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
        link.setText(QStringLiteral("a-much-longer-address@support.torvane.example"));
        QVERIFY(link.width() > narrow);
        // One mouse click must emit clicked once.
        QSignalSpy clicked(&link, &LinkLabel::clicked);
        link.show();
        QTest::mouseClick(&link, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);

        ColourLabel plain(QStringLiteral("x"));
        // A new ColourLabel is opaque and fills its background.
        QCOMPARE(plain.bkMode_, int(ColourLabel::Opaque));
        QVERIFY(plain.autoFillBackground());
        plain.SetColors(QColor(80, 80, 80), QColor(242, 242, 242));
        QCOMPARE(plain.palette().color(QPalette::Window), QColor(242, 242, 242));
        // Byte order, as the expectation shows: the low byte 0xFA gives red 250, 0xEE gives green
        // 238 and 0xD4 gives blue 212.
        QCOMPARE(FromColorRef(0xD4EEFA), QColor(250, 238, 212));
    }

    // --- message windows ------------------------------------------------------------

    void exitConfirmationAnswers()
    {
        // Maps each button's objectName to the result exec() must return.
        struct Case { const char* button; int result; };
        const Case cases[] = {{"SaveBeforeExit", 1}, {"ExitWithoutSaving", 5}, {"DoNotExit", 2}};
        for (const Case& c : cases) {
            // A fresh dialog for each case, each run once with exec().
            ExitConfirmationDialog dialog(Main());
            OnNextModal<ExitConfirmationDialog>([&](ExitConfirmationDialog* d) {
                SaveShot(d, QStringLiteral("exit_confirmation"));
                d->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
            });
            QCOMPARE(dialog.exec(), c.result);
        }
        ExitConfirmationDialog dialog(Main());
        // Escape gives the same result as DoNotExit.
        OnNextModal<ExitConfirmationDialog>([](ExitConfirmationDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
        QCOMPARE(dialog.exec(), int(ExitConfirmationDialog::kDoNotExit));
    }

    void pleaseWaitIsReusedAndHidingWithoutOneOnlyEnables()
    {
        QWidget owner;
        owner.show();
        // Hiding with no box open only enables the owner and creates no box.
        HidePleaseWait(&owner);
        QVERIFY(owner.isEnabled());
        QVERIFY(PleaseWaitBox() == nullptr);
        ShowPleaseWait(&owner);
        PleaseWaitDialog* first = PleaseWaitBox();
        QVERIFY(first != nullptr);
        QCOMPARE(first->Text(), QStringLiteral("It may take a while, Please wait..."));
        QVERIFY(!owner.isEnabled());
        // Showing the box also disables the main window.
        QVERIFY(!Main()->isEnabled());
        ShowPleaseWait(&owner);
        // A second show reuses the same box.
        QCOMPARE(PleaseWaitBox(), first);
        HidePleaseWait(&owner);
        QVERIFY(owner.isEnabled());
        QVERIFY(PleaseWaitBox() == nullptr);
        // HidePleaseWait enabled the owner; the main window is enabled here so later tests find it
        // enabled.
        Main()->setEnabled(true);
    }

    void endOfSearchBoxOncePerScan()
    {
        ProgramState& state = ProgramState::Instance();
        // The mode decides which mode name the box's text names.
        state.RecoveryMode = RecoveryMode::Basic;
        // Resets the once-per-scan record, so earlier tests do not suppress the box.
        ResetEndOfSearchBox();
        QString text;
        OnNextModal<EndOfSearchDialog>([&](EndOfSearchDialog* box) {
            text = box->MainText();
            SaveShot(box, QStringLiteral("end_of_search"));
            box->accept();
        });
        // A finished value of 1 shows the completion text and records the notice as shown.
        ShowEndOfSearchMessage(nullptr, 1);
        QCOMPARE(text, QStringLiteral("Recovery is completed in Basic Search Mode, If your data is not recovered, use other "
                                      "search modes to recover your data."));
        QCOMPARE(state.BasicEndNoticeState.load(), int(kEndNoticeShown));
        // A second box for the same scan is not shown.
        ShowEndOfSearchMessage(nullptr, 1);
        // With finished 0 it always shows.
        OnNextModal<EndOfSearchDialog>([&](EndOfSearchDialog* box) { text = box->MainText(); box->accept(); });
        // A finished value of 0 gives the not-possible text even though the notice is already
        // recorded.
        ShowEndOfSearchMessage(nullptr, 0);
        QCOMPARE(text, QStringLiteral("Recovery is not possible in Basic Search Mode, use other search modes to recover your data."));
        // The mode is cleared, as init() and later tests expect.
        state.RecoveryMode = RecoveryMode::None;
    }
};

// QTEST_MAIN creates the QApplication and runs every private slot in order. The moc include is
// needed because Q_OBJECT classes live in this .cpp file.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
