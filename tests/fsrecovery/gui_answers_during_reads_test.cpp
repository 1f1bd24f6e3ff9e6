// The Basic Search window keeps answering while its scan waits on the disk.
//
// A slow or failing disk makes each read take a second or more. The scan
// reads on its worker; the window must never wait for such a read, so the
// worker never holds a lock the GUI thread takes (the results, the results
// tree) while it reads. Here every read of the scan is held at a gate, one at
// a time, on each file system of the fixture disk; at each held read the GUI
// thread finds those locks free, and a queued call, the timers that are due
// and the results tree's publication all run, before the read is let go.
// Nothing here measures time: a read under a lock shows as a lock not free.
#include "app/ui/message_dialog.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "base/program_state.h"
#include "disk/drive_refresh.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/basic_search_view.h"
#include "platform/device_registry.h"
#include "results/gui/file_list_view.h"
#include "results/gui/open_single_file_dialog.h"
#include "results/gui/scan_log_dialog.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/gui_support.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace torvane;

class GuiAnswersDuringReadsTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<test::GatedDevice> gate_;
    int disk_ = -1;
    test::BoxAnswerer* answerer_ = nullptr;
    QStringList shellOpened;  // the copies handed to the desktop to open

    bool SelectPartition(BasicSearchDialog& dialog, const std::string& fs)
    {
        return test::SelectDiskPartition(dialog.DrivePanel(), disk_, fs);
    }

private slots:
    void initTestCase()
    {
        ProgramState::Instance().RecoveryMode = RecoveryMode::Basic;
        DeviceRegistry::Instance().SetSysfsRoot("");
        std::string error;
        DevicePtr image = OpenFileDevice(test::FixtureImage("mbr.img").string(), &error);
        QVERIFY2(image != nullptr, error.c_str());
        gate_ = std::make_shared<test::GatedDevice>(image);
        gate_->Release();
        disk_ = DeviceRegistry::Instance().RegisterMemoryDisk(gate_);
        QVERIFY(disk_ >= 0);
        answerer_ = new test::BoxAnswerer;
        SetShellOpenFileFunction([this](const QString& path) {
            shellOpened.push_back(path);
            return true;
        });
    }

    void cleanupTestCase()
    {
        gate_->Release();
        delete answerer_;
    }

    void windowAnswersWhileTheScanWaitsOnARead_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::newRow("FAT32") << QStringLiteral("FAT32");
        QTest::newRow("FAT16") << QStringLiteral("FAT16");
        QTest::newRow("exFAT") << QStringLiteral("exFAT");
        QTest::newRow("NTFS") << QStringLiteral("NTFS");
    }

    void windowAnswersWhileTheScanWaitsOnARead()
    {
        QFETCH(QString, fs);
        gate_->Release();
        auto dialog = std::make_unique<BasicSearchDialog>();
        DriveTreeView* panel = dialog->DrivePanel();
        test::PrepareDrivePanel(panel);
        dialog->resize(1100, 720);
        dialog->show();
        QVERIFY(test::RefreshDrives(panel));
        QVERIFY2(SelectPartition(*dialog, fs.toStdString()), qPrintable(fs));
        FileSystemSearchView* view = dialog->SearchView();
        // Interim trees between any two reads: the arrangement runs while
        // reads are held, as on a slow disk.
        view->SetInterimInterval(std::chrono::milliseconds(1));
        ScanResults& results = view->Results();
        TreeItemModel* treeModel = view->ResultsTree()->itemModel();
        QVERIFY(treeModel);

        QSignalSpy finished(view, &BasicSearchView::scanFinished);
        gate_->HoldEachRead();
        view->ScanNowButton()->click();
        QVERIFY(view->ScanRunning());

        int held = 0, locksTaken = 0, callsLate = 0, withTree = 0;
        while (gate_->WaitForReaderOr([view] { return !view->ScanRunning(); })) {
            ++held;
            // The worker waits inside a read. What the window takes to show
            // what was found is free...
            const bool resultsFree = results.TryLock().owns_lock();
            const bool treeFree = results.Tree().TryLock().owns_lock();
            if (!resultsFree || !treeFree) {
                ++locksTaken;
                gate_->PassOne();
                continue;
            }
            // ...and the event loop turns: a queued call runs, so do the
            // timers that are due and the tree's queued publication; the
            // tree answers the view.
            bool ran = false;
            QMetaObject::invokeMethod(view, [&ran] { ran = true; }, Qt::QueuedConnection);
            QCoreApplication::processEvents();
            treeModel->publishChanges();
            if (treeModel->rowCount() > 0) {
                ++withTree;
                QVERIFY(treeModel->data(treeModel->index(0, 0)).isValid());
            }
            callsLate += ran ? 0 : 1;
            gate_->PassOne();
        }
        gate_->Release();
        QVERIFY(finished.wait(60000) || !finished.isEmpty());
        qInfo("%s: %d reads held, %d with the tree shown", qPrintable(fs), held, withTree);
        QVERIFY2(held >= 3, qPrintable(QStringLiteral("reads held: %1").arg(held)));
        QVERIFY2(withTree > 0, "no read was held while the tree was shown");
        QCOMPARE(locksTaken, 0);
        QCOMPARE(callsLate, 0);
        QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 20000));
        view->StopRunningWork();
    }

    // Back, and closing the window, while a folder is being listed and the
    // listing's worker waits inside a read (on a failing disk, one of
    // seconds): the window does not wait for that read. The listing is asked
    // to stop, the dialog stays disabled and keeps answering, and Back (or
    // the exit) goes on, once, when the read is let go and the listing's end
    // arrives; then no listing worker is left.
    void backAndCloseDoNotWaitForAListingRead_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("Back") << false;
        QTest::newRow("Close") << true;
    }

    void backAndCloseDoNotWaitForAListingRead()
    {
        QFETCH(bool, close);
        gate_->Release();
        auto dialog = std::make_unique<BasicSearchDialog>();
        DriveTreeView* panel = dialog->DrivePanel();
        test::PrepareDrivePanel(panel);
        dialog->resize(1100, 720);
        dialog->show();
        QVERIFY(test::RefreshDrives(panel));
        QVERIFY(SelectPartition(*dialog, "FAT32"));
        FileSystemSearchView* view = dialog->SearchView();
        QSignalSpy finished(view, &FileSystemSearchView::scanFinished);
        QSignalSpy listed(view, &FileSystemSearchView::listPopulated);
        view->ScanNowButton()->click();
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QVERIFY(listed.count() > 0 || listed.wait(20000));  // the root, listed after the scan
        QTRY_VERIFY_WITH_TIMEOUT(test::TakesInput(dialog.get()) && QApplication::activeModalWidget() == nullptr, 20000);

        // A folder whose listing reads the disk: its worker is held in a read.
        TreeModel& tree = view->Results().Tree();
        const TreeNodeId root = tree.RootItem();
        QVERIFY(root != kNoTreeNode);
        gate_->HoldEachRead();
        bool held = false;
        for (TreeNodeId n = tree.NextPreOrder(root, root); n != kNoTreeNode && !held; n = tree.NextPreOrder(n, root)) {
            view->ResultsTree()->SelectItem(n);
            QCoreApplication::processEvents();
            held = view->ListBusy() && gate_->WaitForReaderOr([view] { return !view->ListBusy(); });
            if (!held) {
                QTRY_VERIFY_WITH_TIMEOUT(test::TakesInput(dialog.get()), 20000);  // its end came
            }
        }
        QVERIFY2(held, "no folder listing read the disk");
        QVERIFY(view->ListBusy());
        QVERIFY(!test::TakesInput(dialog.get()));

        // Should Back or Close wait for the read, the read is let go after
        // a while all the same, and the test sees that it was.
        auto watch = std::make_unique<test::ReleaseIfHeldTooLong>(*gate_);
        int exits = 0;
        SetExitHandler([&exits](int) { ++exits; });
        // Yes to the exit question; No to saving a log before Back.
        answerer_->sayNo = !close;
        if (close)
            dialog->OnClose();  // the exit question is answered Yes
        else
            dialog->OnBack();
        watch->Done();
        QVERIFY2(!watch->ReleasedLate(), "the window waited for the listing's read");

        // The GUI thread answers while the worker still waits in its read;
        // the dialog stays busy, and neither Back nor the exit has happened.
        bool ran = false;
        QMetaObject::invokeMethod(
            view, [&ran] { ran = true; }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        QVERIFY(ran);
        QVERIFY(view->ListBusy());
        QVERIFY(!test::TakesInput(dialog.get()));
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QVERIFY(view->BasicScanCount() > 0);
        QCOMPARE(exits, 0);

        watch.reset();
        gate_->Release();
        if (close) {
            QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 20000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(view->BasicScanCount() == 0u, 20000);
            QVERIFY(view->ScanNowButton()->isVisible());
            QVERIFY(test::TakesInput(dialog.get()));
            QVERIFY(QApplication::overrideCursor() == nullptr);
        }
        // The worker has left and was joined; nothing more comes.
        QVERIFY(!view->ListBusy());
        QVERIFY(view->Session().ListJob() == nullptr || !view->Session().ListJob()->Running());
        QTest::qWait(200);
        QCOMPARE(exits, close ? 1 : 0);
        answerer_->sayNo = false;
        SetExitHandler({});
        ResetExitForTests();
        dialog.reset();
    }

    // Closing the window (Yes to the exit question) while a scan's worker
    // waits inside a read, or while a scanning log is being written and its
    // writer cannot go on: the window does not wait for that worker. The
    // work is asked to stop (a log being written is left to finish), the
    // dialog stays disabled with the wait cursor and keeps answering, and
    // the exit goes on once, when the work's end arrives. A late end changes
    // nothing, and no worker is left.
    void closeDoesNotWaitForWorkThatWaits_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("scan") << QStringLiteral("scan");
        QTest::newRow("log save") << QStringLiteral("log save");
        QTest::newRow("log load") << QStringLiteral("log load");
        QTest::newRow("open") << QStringLiteral("open");
    }

    void closeDoesNotWaitForWorkThatWaits()
    {
        QFETCH(QString, work);
        const bool scan = work == QLatin1String("scan");
        const bool load = work == QLatin1String("log load");
        const bool open = work == QLatin1String("open");
        gate_->Release();
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString logPath = folder.filePath(QStringLiteral("held.VQL"));
        if (load) {
            // A log of the fixture disk's scan, written by a window of its own.
            auto writer = std::make_unique<BasicSearchDialog>();
            test::PrepareDrivePanel(writer->DrivePanel());
            writer->show();
            QVERIFY(test::RefreshDrives(writer->DrivePanel()));
            QVERIFY(SelectPartition(*writer, "FAT32"));
            FileSystemSearchView* view = writer->SearchView();
            QSignalSpy finished(view, &FileSystemSearchView::scanFinished);
            QSignalSpy listed(view, &FileSystemSearchView::listPopulated);
            view->ScanNowButton()->click();
            QVERIFY(finished.count() > 0 || finished.wait(60000));
            QVERIFY(listed.count() > 0 || listed.wait(20000));
            QTRY_VERIFY_WITH_TIMEOUT(test::TakesInput(writer.get()) && QApplication::activeModalWidget() == nullptr,
                                     20000);
            SetScanLogSavePathFunction([&](QWidget*) { return logPath; });
            view->SaveLogButton()->click();
            SetScanLogSavePathFunction({});
            QVERIFY(QFileInfo::exists(logPath));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 20000);
        }
        auto dialog = std::make_unique<BasicSearchDialog>();
        DriveTreeView* panel = dialog->DrivePanel();
        test::PrepareDrivePanel(panel);
        dialog->resize(1100, 720);
        dialog->show();
        QVERIFY(test::RefreshDrives(panel));
        QVERIFY(SelectPartition(*dialog, "FAT32"));
        FileSystemSearchView* view = dialog->SearchView();
        QSignalSpy finished(view, &FileSystemSearchView::scanFinished);
        QSignalSpy listed(view, &FileSystemSearchView::listPopulated);
        QSignalSpy loaded(view, &FileSystemSearchView::logLoaded);

        int exits = 0;
        SetExitHandler([&exits](int) { ++exits; });
        // Should closing wait for the worker, what holds the worker is let
        // go after a while all the same, and the test sees that it was.
        std::promise<void> letGo;
        std::atomic<bool> releasedLate{false};
        std::jthread releaser;
        std::promise<void> resultsHeld;
        // What the window does between the close and the work's end.
        bool returned = false, ran = false, running = false, disabled = false, waitCursor = false;
        int exitsMeanwhile = -1;
        auto closeAndLook = [&] {
            dialog->OnClose();  // the exit question is answered Yes
            returned = !releasedLate;
            QMetaObject::invokeMethod(
                view, [&ran] { ran = true; }, Qt::QueuedConnection);
            QCoreApplication::processEvents();
            running = scan ? view->ScanRunning() : open ? view->Session().OpenFileRunning() : view->LogJobRunning();
            disabled = !test::TakesInput(dialog.get());
            waitCursor = QApplication::overrideCursor() != nullptr;
            exitsMeanwhile = exits;
            letGo.set_value();
        };

        if (scan || load) {
            // The scan's worker, or the loader looking for the logged
            // partition on the disk, is held inside a read.
            gate_->HoldEachRead();
            if (scan) {
                view->ScanNowButton()->click();
            } else {
                ProgramState::Instance().PendingScanLogPath.Set(logPath.toStdString());
                view->OnLoadLog();
            }
            auto runs = [view, scan] { return scan ? view->ScanRunning() : view->LogJobRunning(); };
            QVERIFY(runs());
            QVERIFY(gate_->WaitForReaderOr([runs] { return !runs(); }));
            releaser = std::jthread([this, &releasedLate, wait = letGo.get_future()] {
                if (wait.wait_for(std::chrono::seconds(5)) == std::future_status::timeout)
                    releasedLate = true;
                gate_->Release();
            });
            closeAndLook();
        } else if (open) {
            view->ScanNowButton()->click();
            QVERIFY(finished.count() > 0 || finished.wait(60000));
            QVERIFY(listed.count() > 0 || listed.wait(20000));
            QTRY_VERIFY_WITH_TIMEOUT(test::TakesInput(dialog.get()) && QApplication::activeModalWidget() == nullptr,
                                     20000);
            // A file of the root's list, copied for opening: the copy's
            // worker is held inside a read.
            int fileRow = -1;
            TreeModel& tree = view->Results().Tree();
            const TreeNodeId root = tree.RootItem();
            for (TreeNodeId n = root; n != kNoTreeNode && fileRow < 0; n = tree.NextPreOrder(n, root)) {
                if (n != root) {
                    view->ResultsTree()->SelectItem(n);
                    QCoreApplication::processEvents();
                    QTRY_VERIFY_WITH_TIMEOUT(!view->ListBusy() && test::TakesInput(dialog.get()), 20000);
                }
                for (int row = 0; row < view->Session().FileRows().RowCount() && fileRow < 0; ++row) {
                    const std::optional<SaveRow> found = view->Session().SaveRowOfList(row);
                    if (found && !found->isFolder && found->size > 0)
                        fileRow = row;
                }
            }
            QVERIFY2(fileRow >= 0, "no folder lists a file");
            shellOpened.clear();
            gate_->HoldEachRead();
            emit view->FileList()->doubleClicked(
                view->FileList()->model()->index(view->FileList()->viewRow(fileRow), 0));
            QVERIFY(view->Session().OpenFileRunning());
            QVERIFY(gate_->WaitForReaderOr([view] { return !view->Session().OpenFileRunning(); }));
            releaser = std::jthread([this, &releasedLate, wait = letGo.get_future()] {
                if (wait.wait_for(std::chrono::seconds(5)) == std::future_status::timeout)
                    releasedLate = true;
                gate_->Release();
            });
            // The results were never logged: closing asks first, and is
            // told to exit without saving.
            answerer_->SetHandler([](QWidget* w) {
                auto* confirm = qobject_cast<ExitConfirmationDialog*>(w);
                if (!confirm)
                    return false;
                confirm->findChild<QPushButton*>(QStringLiteral("ExitWithoutSaving"))->click();
                return true;
            });
            closeAndLook();
            answerer_->handler = {};
        } else {
            view->ScanNowButton()->click();
            QVERIFY(finished.count() > 0 || finished.wait(60000));
            QVERIFY(listed.count() > 0 || listed.wait(20000));
            QTRY_VERIFY_WITH_TIMEOUT(test::TakesInput(dialog.get()) && QApplication::activeModalWidget() == nullptr,
                                     20000);
            // The writer needs the results, which another thread holds from
            // just before the log is started until it is let go.
            ScanResults& results = view->Results();
            SetScanLogSavePathFunction([&](QWidget*) {
                releaser = std::jthread([&results, &releasedLate, &resultsHeld, wait = letGo.get_future()] {
                    auto lock = results.Lock();
                    resultsHeld.set_value();
                    if (wait.wait_for(std::chrono::seconds(5)) == std::future_status::timeout)
                        releasedLate = true;
                });
                resultsHeld.get_future().wait();
                return logPath;
            });
            // Closing comes while the save's own loop runs.
            QTimer::singleShot(0, view, closeAndLook);
            view->SaveLogButton()->click();
            SetScanLogSavePathFunction({});
        }

        QVERIFY2(returned, "the window waited for the worker");
        QVERIFY(ran);
        QVERIFY(running);
        QVERIFY(disabled);
        QVERIFY(waitCursor);
        QCOMPARE(exitsMeanwhile, 0);

        releaser.join();
        gate_->Release();
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 20000);
        QVERIFY(!releasedLate);
        QVERIFY(test::TakesInput(dialog.get()));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // The worker has left and was joined; nothing more comes.
        QVERIFY(!view->ScanRunning() && !view->ListBusy() && !view->LogJobRunning());
        if (!scan && !open) {
            // A log being written is finished, not cut off.
            QVERIFY(QFileInfo::exists(logPath));
        }
        // What the load brought is not shown, and the copy is not opened:
        // the window is going.
        if (load)
            QCOMPARE(loaded.count(), 0);
        if (open) {
            QVERIFY(shellOpened.isEmpty());
            QVERIFY(view->OpenFileWindow() == nullptr);
        }
        QTest::qWait(200);
        QCOMPARE(exits, 1);
        SetExitHandler({});
        ResetExitForTests();
        dialog.reset();
    }
};

QTEST_MAIN(GuiAnswersDuringReadsTest)
#include "gui_answers_during_reads_test.moc"
