// The boxes of the Basic and Deep Search dialogs that are about a running
// scan or partition search, on a slowed fixture disk: the note that the scan
// is still going on (Back during a scan) and the stop questions close by
// themselves when their work ends, the scan then ending as a finished scan;
// a scan ended by Stop, or by closing the window with Yes, is told as
// stopped by the user in the end-of-search box, and so is a scan that an
// error ended early.
#include "app/ui/message_dialog.h"
#include "app/ui/sector_range_group.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "base/program_state.h"
#include "base/status_routines.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/basic_search_view.h"
#include "fsrecovery/gui/deep_search_dialog.h"
#include "fsrecovery/gui/deep_search_view.h"
#include "fsrecovery/gui/fs_search_dialog.h"
#include "fsrecovery/module/deep_sweeper.h"
#include "fsrecovery/scan_log_jobs.h"
#include "partsearch/gui/partition_search_view.h"
#include "platform/device_registry.h"
#include "results/gui/scan_log_dialog.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace torvane;

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A box that the test leaves to the program: it is not answered while its
// work runs. When it first shows, the work is let run to its end; a box
// still open well after the end is answered by the test, which marks it as
// forced (the box did not go with its work).
struct LeftOpenBox {
    QString text;
    std::function<bool()> workRunning;
    std::function<void()> onShown;
    bool seen = false;
    bool forced = false;
    QElapsedTimer sinceEnd;
};

// The FAT sweeper, failing after its first few blocks as an internal error
// or a lack of memory would end it.
class FailingSweeper final : public DeepSweeper {
public:
    explicit FailingSweeper(std::unique_ptr<DeepSweeper> inner) : inner_(std::move(inner)) {}
    void Begin(DeepSweepContext& ctx) override { inner_->Begin(ctx); }
    void Chunk(DeepSweepContext& ctx, std::uint64_t first, const std::uint8_t* data, std::size_t count) override
    {
        if (++chunks_ > 3)
            throw std::runtime_error("the sweep failed");
        inner_->Chunk(ctx, first, data, count);
    }
    std::chrono::milliseconds TimedPassInterval() const override { return inner_->TimedPassInterval(); }
    void TimedPass(DeepSweepContext& ctx) override { inner_->TimedPass(ctx); }
    void Finish(DeepSweepContext& ctx, bool stopped) override { inner_->Finish(ctx, stopped); }
    std::vector<std::shared_ptr<FileSystemVolume>> Volumes() override { return inner_->Volumes(); }

private:
    std::unique_ptr<DeepSweeper> inner_;
    int chunks_ = 0;
};

}  // namespace

class SearchDialogBoxesTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<test::SlowDevice> disk_;
    int diskNumber_ = -1;
    test::BoxAnswerer* answerer_ = nullptr;
    // The texts of the end-of-search boxes shown (each one is answered).
    QStringList endTexts_;
    // The box left open, if any.
    std::unique_ptr<LeftOpenBox> leftOpen_;
    QTemporaryDir logDir_;
    // Sees each message box before it is answered.
    std::function<void(QMessageBox*)> onBox_;

    // Leaves the box showing `text` open while `workRunning`; when it shows,
    // the disk runs at full speed again.
    void LeaveOpen(const QString& text, std::function<bool()> workRunning)
    {
        leftOpen_ = std::make_unique<LeftOpenBox>();
        leftOpen_->text = text;
        leftOpen_->workRunning = std::move(workRunning);
        leftOpen_->onShown = [this] { disk_->delayMs = 0; };
    }

    std::unique_ptr<FileSystemSearchDialog> OpenDialog(RecoveryMode mode)
    {
        ProgramState::Instance().RecoveryMode = mode;
        std::unique_ptr<FileSystemSearchDialog> dialog;
        if (mode == RecoveryMode::Deep)
            dialog = std::make_unique<DeepSearchDialog>();
        else
            dialog = std::make_unique<BasicSearchDialog>();
        DriveTreeView* panel = dialog->DrivePanel();
        test::PrepareDrivePanel(panel);
        dialog->resize(1100, 720);
        dialog->show();
        if (!test::RefreshDrives(panel))
            return nullptr;
        return dialog;
    }

    TreeNodeId DiskItem(FileSystemSearchDialog& dialog)
    {
        DriveInventory& inv = *dialog.DrivePanel()->Inventory();
        return FindDiskTreeItem(inv, diskNumber_, inv.PhysicalDrivesItem);
    }

    bool Select(FileSystemSearchDialog& dialog, TreeNodeId item)
    {
        if (item == kNoTreeNode)
            return false;
        dialog.DrivePanel()->Tree()->itemModel()->publishChanges();
        dialog.DrivePanel()->Tree()->SelectItem(item);
        QCoreApplication::processEvents();
        return true;
    }

    // Scan Now on the disk's FAT32 partition, slowed down so that the scan
    // is still running when the test acts.
    bool StartSlowScan(FileSystemSearchDialog& dialog)
    {
        DriveInventory& inv = *dialog.DrivePanel()->Inventory();
        if (!Select(dialog, inv.Tree.FirstChild(DiskItem(dialog))))
            return false;
        disk_->delayMs = 40;
        dialog.SearchView()->ScanNowButton()->click();
        return dialog.SearchView()->ScanRunning();
    }

private slots:
    void initTestCase()
    {
        DeviceRegistry::Instance().SetSysfsRoot("");
        std::string error;
        DevicePtr image = OpenFileDevice(test::FixtureImage("mbr.img").string(), &error);
        QVERIFY2(image != nullptr, error.c_str());
        // Every read held back (not only the sweeps' large blocks): the scans stay
        // under way while a box is open, until the test lets them run.
        disk_ = std::make_shared<test::SlowDevice>(image, 0, 512);
        diskNumber_ = DeviceRegistry::Instance().RegisterMemoryDisk(disk_);
        QVERIFY(diskNumber_ >= 0);
        answerer_ = new test::BoxAnswerer;
        answerer_->SetHandler([this](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && onBox_)
                onBox_(box);
            if (auto* box = qobject_cast<QMessageBox*>(w); box && leftOpen_ && box->text() == leftOpen_->text) {
                LeftOpenBox& left = *leftOpen_;
                if (!left.seen) {
                    left.seen = true;
                    left.onShown();
                }
                if (left.workRunning()) {
                    left.sinceEnd.invalidate();
                } else if (!left.sinceEnd.isValid()) {
                    left.sinceEnd.start();
                } else if (left.sinceEnd.elapsed() > 5000) {
                    left.forced = true;
                    box->reject();
                }
                return true;
            }
            if (auto* end = qobject_cast<EndOfSearchDialog*>(w)) {
                endTexts_ << end->MainText();
                end->accept();
                return true;
            }
            return false;
        });
    }

    void cleanupTestCase() { delete answerer_; }

    void init()
    {
        endTexts_.clear();
        leftOpen_.reset();
        answerer_->texts.clear();
        disk_->delayMs = 0;
    }

    void cleanup()
    {
        onBox_ = nullptr;
        disk_->delayMs = 0;
        leftOpen_.reset();
        ResetExitForTests();
        SetExitHandler({});
    }

    void modes_data()
    {
        QTest::addColumn<RecoveryMode>("mode");
        QTest::newRow("Basic") << RecoveryMode::Basic;
        QTest::newRow("Deep") << RecoveryMode::Deep;
    }

    // Back during a scan: the note that the scan is still going on closes
    // by itself when the scan ends, and the scan's results show.
    void scanNoteClosesWithTheScan_data() { modes_data(); }
    void scanNoteClosesWithTheScan()
    {
        QFETCH(RecoveryMode, mode);
        auto dialog = OpenDialog(mode);
        QVERIFY(dialog);
        FileSystemSearchView* view = dialog->SearchView();
        QVERIFY(StartSlowScan(*dialog));
        LeaveOpen(Q(ProgramState::Instance().Messages.ScanRunningStopHintText), [view] { return view->ScanRunning(); });
        dialog->OnBack();   // returns when the note has closed
        QVERIFY(leftOpen_->seen);
        QVERIFY2(!leftOpen_->forced, "the note stayed after the scan ended");
        QVERIFY(!view->ScanRunning());
        // The scan ended as scans end; Back did nothing more.
        QTRY_COMPARE_WITH_TIMEOUT(endTexts_.size(), 1, 20000);
        QCOMPARE(endTexts_.front().toStdString(), EndOfSearchText(1, mode, false));
        QVERIFY(view->BasicScanCount() > 0);
        QVERIFY(view->ResultsTree()->isVisible());
        view->StopRunningWork();
    }

    // Stop asked, not answered, and the scan ends meanwhile: the question
    // goes, the scan is a finished one, not one stopped by the user.
    void stopQuestionClosesWithTheScan_data() { modes_data(); }
    void stopQuestionClosesWithTheScan()
    {
        QFETCH(RecoveryMode, mode);
        auto dialog = OpenDialog(mode);
        QVERIFY(dialog);
        FileSystemSearchView* view = dialog->SearchView();
        QVERIFY(StartSlowScan(*dialog));
        LeaveOpen(Q(ProgramState::Instance().Messages.StopSearchQuestionText), [view] { return view->ScanRunning(); });
        dialog->OnStop();
        QVERIFY(leftOpen_->seen);
        QVERIFY2(!leftOpen_->forced, "the question stayed after the scan ended");
        QVERIFY(!view->Session().ScanStoppedByUser());
        QTRY_COMPARE_WITH_TIMEOUT(endTexts_.size(), 1, 20000);
        QCOMPARE(endTexts_.front().toStdString(), EndOfSearchText(1, mode, false));
        view->StopRunningWork();
    }

    // Stop answered Yes: the end-of-search box says the search was stopped.
    void stopIsToldAsStopped_data() { modes_data(); }
    void stopIsToldAsStopped()
    {
        QFETCH(RecoveryMode, mode);
        auto dialog = OpenDialog(mode);
        QVERIFY(dialog);
        FileSystemSearchView* view = dialog->SearchView();
        QSignalSpy finished(view, &BasicSearchView::scanFinished);
        QVERIFY(StartSlowScan(*dialog));
        QTRY_VERIFY_WITH_TIMEOUT(view->Results().CurrentScanSector.load() > 0, 20000);
        dialog->OnStop();   // the answerer says Yes
        disk_->delayMs = 0;
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QVERIFY(view->Session().ScanStoppedByUser());
        QTRY_COMPARE_WITH_TIMEOUT(endTexts_.size(), 1, 20000);
        QCOMPARE(endTexts_.front().toStdString(), EndOfSearchText(1, mode, true));
        view->StopRunningWork();
    }

    // An error ends the Deep sweep part-way: the user is told of it, what
    // it found is arranged and shown, and the end-of-search box says the
    // recovery stopped, not that it completed.
    void errorIsToldAsStopped()
    {
        auto dialog = OpenDialog(RecoveryMode::Deep);
        QVERIFY(dialog);
        FileSystemSearchView* view = dialog->SearchView();
        view->Session().SetDeepSweeperWrap([](std::unique_ptr<DeepSweeper> inner) -> std::unique_ptr<DeepSweeper> {
            if (!inner)
                return inner;
            return std::make_unique<FailingSweeper>(std::move(inner));
        });
        QSignalSpy finished(view, &BasicSearchView::scanFinished);
        QVERIFY(StartSlowScan(*dialog));
        disk_->delayMs = 0;
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QVERIFY(!view->Session().ScanStoppedByUser());
        QVERIFY(view->Session().ScanEndedEarly());
        QTRY_COMPARE_WITH_TIMEOUT(endTexts_.size(), 1, 20000);
        QCOMPARE(endTexts_.front().toStdString(), EndOfSearchText(1, RecoveryMode::Deep, true));
        QVERIFY2(answerer_->texts.contains(QStringLiteral("Searching lost directories stopped: the sweep failed")),
                 qPrintable(answerer_->texts.join(QStringLiteral(" | "))));
        view->Session().SetDeepSweeperWrap({});
        view->StopRunningWork();
    }

    // The window closed during a scan, the exit question answered Yes: the
    // scan counts as stopped by the user, and the program ends once the
    // scan's end has arrived; the end box, where the end of the scan still
    // brings one, says so.
    void closeDuringScanIsToldAsStopped_data() { modes_data(); }
    void closeDuringScanIsToldAsStopped()
    {
        QFETCH(RecoveryMode, mode);
        auto dialog = OpenDialog(mode);
        QVERIFY(dialog);
        FileSystemSearchView* view = dialog->SearchView();
        int exits = 0;
        SetExitHandler([&exits](int) { ++exits; });
        QVERIFY(StartSlowScan(*dialog));
        QTRY_VERIFY_WITH_TIMEOUT(view->Results().CurrentScanSector.load() > 0, 20000);
        dialog->OnClose();   // the answerer says Yes to the exit question
        QVERIFY(view->Session().ScanStoppedByUser());
        QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 20000);
        QVERIFY(answerer_->texts.contains(Q(ProgramState::Instance().Messages.ExitQuestionText)));
        QVERIFY(!view->ScanRunning());
        QVERIFY(view->Session().ScanStoppedByUser());
        // Whatever the end of the scan still shows before the process ends.
        QTest::qWait(1500);
        for (const QString& text : endTexts_)
            QCOMPARE(text.toStdString(), EndOfSearchText(1, mode, true));
        QCOMPARE(exits, 1);
        view->StopRunningWork();
    }

    // The exit question asked during a scan goes with the scan: a scan that
    // ends first closes it and the dialog stays, showing its results.
    void exitQuestionClosesWithTheScan_data() { modes_data(); }
    void exitQuestionClosesWithTheScan()
    {
        QFETCH(RecoveryMode, mode);
        auto dialog = OpenDialog(mode);
        QVERIFY(dialog);
        FileSystemSearchView* view = dialog->SearchView();
        int exits = 0;
        SetExitHandler([&exits](int) { ++exits; });
        QVERIFY(StartSlowScan(*dialog));
        LeaveOpen(Q(ProgramState::Instance().Messages.ExitQuestionText), [view] { return view->ScanRunning(); });
        dialog->OnClose();
        QVERIFY(leftOpen_->seen);
        QVERIFY2(!leftOpen_->forced, "the question stayed after the scan ended");
        QCOMPARE(exits, 0);
        QTRY_COMPARE_WITH_TIMEOUT(endTexts_.size(), 1, 20000);
        QVERIFY(!view->Session().ScanStoppedByUser());
        QVERIFY(view->ResultsTree()->isVisible());
        view->StopRunningWork();
    }

    // "Do you want to stop searching partitions?" left open while the
    // partition search runs to its end: it closes by itself.
    void partitionStopQuestionClosesWithTheSearch_data() { modes_data(); }
    void partitionStopQuestionClosesWithTheSearch()
    {
        QFETCH(RecoveryMode, mode);
        auto dialog = OpenDialog(mode);
        QVERIFY(dialog);
        PartitionSearchView* search = dialog->PartitionSearch();
        QVERIFY(search);
        search->SetDepthChooser([](QWidget*) { return SmpMode::Advanced; });
        search->SetMessenger([](QWidget*, const QString&) {});
        QVERIFY(Select(*dialog, DiskItem(*dialog)));
        disk_->delayMs = 20;
        QSignalSpy finished(search, &PartitionSearchView::searchFinished);
        search->SearchMoreButton()->click();
        QVERIFY(search->SearchRunning());
        LeaveOpen(Q(ProgramState::Instance().Messages.StopPartitionSearchQuestionText),
                  [search] { return search->Busy(); });
        search->OnStopSearchingPartitions();
        QVERIFY(leftOpen_->seen);
        QVERIFY2(!leftOpen_->forced, "the question stayed after the search ended");
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QVERIFY(!search->Busy());
    }
    // Back while a loaded log's root is still being listed (the dialog lists
    // it by itself once the log is in): the listing is the dialog's own, not
    // the user's search, so Back stops it and goes to the drive view as soon
    // as its end arrives, with no note to wait; nothing changes after.
    void backEndsTheListingOfALoadedLog_data() { modes_data(); }
    void backEndsTheListingOfALoadedLog()
    {
        QFETCH(RecoveryMode, mode);
        const QString log = QDir(logDir_.path()).filePath(QStringLiteral("listing-%1.VQL").arg(int(mode)));
        {
            auto dialog = OpenDialog(mode);
            QVERIFY(dialog);
            FileSystemSearchView* view = dialog->SearchView();
            QSignalSpy finished(view, &FileSystemSearchView::scanFinished);
            QSignalSpy listed(view, &FileSystemSearchView::listPopulated);
            DriveInventory& inv = *dialog->DrivePanel()->Inventory();
            QVERIFY(Select(*dialog, inv.Tree.FirstChild(DiskItem(*dialog))));
            view->ScanNowButton()->click();
            QVERIFY(finished.count() > 0 || finished.wait(60000));
            QVERIFY(listed.count() > 0 || listed.wait(20000));  // the root, listed after the scan
            QTRY_VERIFY_WITH_TIMEOUT(test::TakesInput(dialog.get()) && QApplication::activeModalWidget() == nullptr,
                                     20000);
            SetScanLogSavePathFunction([log](QWidget*) { return log; });
            QSignalSpy saved(view, &FileSystemSearchView::logSaved);
            view->SaveLogButton()->click();
            SetScanLogSavePathFunction({});
            QVERIFY(saved.count() > 0 || saved.wait(20000));
            QVERIFY(QFileInfo::exists(log));
            view->StopRunningWork();
        }
        const QString loadedText =
            QString::fromLatin1(mode == RecoveryMode::Deep ? kDeepScanLogLoadedText : kScanLogLoadedText);
        const QString waitText = Q(ProgramState::Instance().Messages.ScanRunningStopHintText);
        auto dialog = OpenDialog(mode);
        QVERIFY(dialog);
        FileSystemSearchView* view = dialog->SearchView();
        // The disk turns slow once the log is in, so its root's listing runs when Back comes.
        onBox_ = [this, loadedText](QMessageBox* box) {
            if (box->text() == loadedText)
                disk_->delayMs = 300;
        };
        SetScanLogOpenPathFunction([log](QWidget*) { return log; });
        view->LoadLogButton()->click();
        SetScanLogOpenPathFunction({});
        QTRY_VERIFY_WITH_TIMEOUT(view->ListBusy(), 30000);
        QVERIFY(view->BasicScanCount() > 0);
        answerer_->texts.clear();
        dialog->OnBack();
        QVERIFY2(!answerer_->texts.contains(waitText), qPrintable(answerer_->texts.join(" | ")));
        QTRY_VERIFY_WITH_TIMEOUT(view->BasicScanCount() == 0u, 30000);
        QVERIFY(!view->ListBusy());
        QVERIFY2(!answerer_->texts.contains(waitText), qPrintable(answerer_->texts.join(" | ")));
        QVERIFY(view->ScanNowButton()->isVisible());
        QVERIFY(dialog->isVisible());
        QVERIFY(test::TakesInput(dialog.get()));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // Nothing comes after Back.
        disk_->delayMs = 0;
        QTest::qWait(300);
        QVERIFY(test::TakesInput(dialog.get()));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(view->BasicScanCount(), 0u);
        QVERIFY(answerer_->texts.isEmpty());
        QVERIFY(endTexts_.isEmpty() || endTexts_.size() == 1);  // the scan's own, before the log
        // The same dialog scans again as usual.
        DriveInventory& inv = *dialog->DrivePanel()->Inventory();
        QVERIFY(Select(*dialog, inv.Tree.FirstChild(DiskItem(*dialog))));
        QSignalSpy finished(view, &FileSystemSearchView::scanFinished);
        QSignalSpy listed(view, &FileSystemSearchView::listPopulated);
        view->ScanNowButton()->click();
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QVERIFY(listed.count() > 0 || listed.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(test::TakesInput(dialog.get()) && QApplication::activeModalWidget() == nullptr, 20000);
        QVERIFY(test::TakesInput(dialog.get()));
        QVERIFY(QApplication::overrideCursor() == nullptr);
        view->StopRunningWork();
    }
};

QTEST_MAIN(SearchDialogBoxesTest)
#include "search_dialog_boxes_test.moc"
