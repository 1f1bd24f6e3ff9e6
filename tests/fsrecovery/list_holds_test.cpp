// The Basic Search window answers while a folder is being listed.
//
// The listing's worker runs below the GUI thread's priority, and the window
// paints and publishes from the list the worker fills, under the list's
// lock. Whatever the worker does under that lock, a busy machine stretches,
// and the window waits as long. So the worker builds the rows without the
// lock and hands them in a few at a time. Here the list takes two rows per
// hold; after each hold the worker is stopped (as a busy machine would stop
// it), and the window then finds every lock it takes free, runs a queued
// call and shows every row handed in so far. Reads of the listing are held
// at a gate, one at a time, and the same holds there. On every file system
// of the fixture disk. Nothing here measures time.
#include "app/ui/colour_list.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "base/program_state.h"
#include "base/view_mutex.h"
#include "disk/drive_refresh.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/basic_search_view.h"
#include "platform/device_registry.h"
#include "results/gui/file_list_view.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/gui_support.h"

#include <QApplication>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace torvane;

namespace {

// Stops the inserting worker after each hold of the list until Go().
class HoldPark {
public:
    void Arrive(std::size_t rows)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++holds_;
        largest_ = std::max(largest_, rows);
        if (ViewMutex::HeldByThisThread() != 0)
            ++parkedWithLock_;
        parked_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !parked_; });
    }
    bool Parked()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return parked_;
    }
    void Go()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parked_ = false;
        cv_.notify_all();
    }
    int Holds()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return holds_;
    }
    std::size_t Largest()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return largest_;
    }
    int ParkedWithLock()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return parkedWithLock_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool parked_ = false;
    int holds_ = 0;
    int parkedWithLock_ = 0;
    std::size_t largest_ = 0;
};

}  // namespace

class ListHoldsTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<test::GatedDevice> gate_;
    int disk_ = -1;
    test::BoxAnswerer* answerer_ = nullptr;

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
    }

    void cleanupTestCase()
    {
        gate_->Release();
        delete answerer_;
    }

    void windowAnswersBetweenTheHoldsOfAListing_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("folder");
        QTest::newRow("FAT32") << QStringLiteral("FAT32") << QStringLiteral("Documents");
        QTest::newRow("FAT16") << QStringLiteral("FAT16") << QStringLiteral("Documents");
        QTest::newRow("exFAT") << QStringLiteral("exFAT") << QStringLiteral("Viele Dateien");
        QTest::newRow("NTFS") << QStringLiteral("NTFS") << QStringLiteral("Documents");
    }

    void windowAnswersBetweenTheHoldsOfAListing()
    {
        QFETCH(QString, fs);
        QFETCH(QString, folder);
        gate_->Release();
        auto dialog = std::make_unique<BasicSearchDialog>();
        DriveTreeView* panel = dialog->DrivePanel();
        test::PrepareDrivePanel(panel);
        dialog->resize(1100, 720);
        dialog->show();
        QVERIFY(test::RefreshDrives(panel));
        QVERIFY2(SelectPartition(*dialog, fs.toStdString()), qPrintable(fs));
        FileSystemSearchView* view = dialog->SearchView();
        QSignalSpy finished(view, &FileSystemSearchView::scanFinished);
        QSignalSpy listed(view, &FileSystemSearchView::listPopulated);
        view->ScanNowButton()->click();
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QVERIFY(listed.count() > 0 || listed.wait(20000));  // the root, listed after the scan
        QTRY_VERIFY_WITH_TIMEOUT(test::TakesInput(dialog.get()) && QApplication::activeModalWidget() == nullptr, 20000);

        ScanResults& results = view->Results();
        TreeModel& tree = results.Tree();
        TreeNodeId item = kNoTreeNode;
        for (TreeNodeId n = tree.RootItem(); n != kNoTreeNode && item == kNoTreeNode;
             n = tree.NextPreOrder(n, tree.RootItem()))
            if (tree.Text(n) == folder.toStdString())
                item = n;
        QVERIFY2(item != kNoTreeNode, qPrintable(folder));

        ListRowModel& rows = view->Session().FileRows();
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(view->FileList()->model());
        QVERIFY(proxy);
        auto* shown = qobject_cast<ListItemModel*>(proxy->sourceModel());
        QVERIFY(shown);
        rows.SetRowsPerHold(2);
        HoldPark park;
        rows.SetInsertHoldObserver([&park](std::size_t n) { park.Arrive(n); });

        listed.clear();
        gate_->HoldEachRead();
        view->ResultsTree()->SelectItem(item);
        QVERIFY(view->ListBusy());
        auto running = [view] { return view->Session().ListJob() && view->Session().ListJob()->Running(); };
        int parks = 0, readsHeld = 0, locksTaken = 0, callsLate = 0, rowsMissing = 0;
        // What the window does while the worker is stopped between two holds
        // or inside a read: every lock it takes is free, a queued call runs,
        // and the list shows every row handed in so far.
        auto look = [&] {
            {
                const bool listFree = rows.TryLock().owns_lock();
                const bool resultsFree = results.TryLock().owns_lock();
                const bool treeFree = tree.TryLock().owns_lock();
                if (!listFree || !resultsFree || !treeFree) {
                    ++locksTaken;
                    return;
                }
            }
            bool ran = false;
            QMetaObject::invokeMethod(
                view, [&ran] { ran = true; }, Qt::QueuedConnection);
            QCoreApplication::processEvents();
            callsLate += ran ? 0 : 1;
            shown->publishChanges();
            if (shown->rowCount() != rows.RowCount())
                ++rowsMissing;
            else if (shown->rowCount() > 0 && !shown->data(shown->index(shown->rowCount() - 1, 0)).isValid())
                ++rowsMissing;
        };
        for (;;) {
            const bool reading = gate_->WaitForReaderOr([&] { return park.Parked() || !running(); });
            if (park.Parked()) {
                ++parks;
                look();
                park.Go();
                continue;
            }
            if (reading) {
                ++readsHeld;
                look();
                gate_->PassOne();
                continue;
            }
            break;
        }
        gate_->Release();
        rows.SetInsertHoldObserver({});
        QVERIFY(listed.count() > 0 || listed.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!view->ListBusy() && test::TakesInput(dialog.get()), 20000);
        qInfo("%s, %s: %d rows in %d holds, %d reads held", qPrintable(fs), qPrintable(folder), rows.RowCount(),
              park.Holds(), readsHeld);

        // The rows came in holds of at most two, the worker holding no lock
        // of the window's between them.
        QVERIFY2(rows.RowCount() >= 6, qPrintable(QString::number(rows.RowCount())));
        QVERIFY(park.Holds() >= rows.RowCount() / 2);
        QCOMPARE(parks, park.Holds());
        QVERIFY(park.Largest() <= 2);
        QCOMPARE(park.ParkedWithLock(), 0);
        QCOMPARE(locksTaken, 0);
        QCOMPARE(callsLate, 0);
        QCOMPARE(rowsMissing, 0);
        // FAT folders are read again at each listing.
        if (fs.startsWith(QLatin1String("FAT")))
            QVERIFY(readsHeld > 0);
        // Every file of the folder is listed once.
        shown->publishChanges();
        QCOMPARE(shown->rowCount(), rows.RowCount());
        QSet<QString> names;
        for (int r = 0; r < rows.RowCount(); ++r)
            names.insert(QString::fromStdString(rows.Cell(r, 0)));
        QCOMPARE(names.size(), rows.RowCount());

        view->StopRunningWork();
        dialog.reset();
    }
};

QTEST_MAIN(ListHoldsTest)
#include "list_holds_test.moc"
