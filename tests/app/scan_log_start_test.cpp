// Opening a scan log without a search dialog: `torvane file.VQL` (the path on
// the command line, as the desktop passes a file of the registered type)
// opens the Basic Search dialog with the log's results before the main
// window shows; the main window's Load Log does the same; a garbage, empty,
// missing log (or a Deep log while the Deep Search loads none) gives its
// message and the program goes on.
#include "app/application_window.h"
#include "app/main_window.h"
#include "app/ui/message_dialog.h"
#include "app/ui/search_dialog.h"
#include "base/start_up.h"
#include "base/program_state.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/basic_search_view.h"
#include "fsrecovery/search_session.h"
#include "platform/device_registry.h"
#include "results/gui/scan_log_dialog.h"
#include "results/scan_log_reader.h"
#include "results/scan_log_writer.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace torvane;

namespace {

namespace fs = std::filesystem;

// Answers every message box with OK, keeping its text.
class MessageAnswerer : public QObject {
public:
    MessageAnswerer()
    {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->accept();
            }
        });
        timer_.start();
    }
    QStringList texts;

private:
    QTimer timer_;
};

}  // namespace

class ScanLogStartTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataHome_;
    QTemporaryDir tempParent_;
    test::TempDir dir_;
    Application* app_ = nullptr;
    MessageAnswerer* answerer_ = nullptr;
    fs::path log_;
    std::vector<std::string> expectedTree_;
    // What the Basic dialog showed when it had loaded the log.
    std::vector<std::string> shownTree_;
    std::uint32_t shownState_ = 0;
    int dialogsRun_ = 0;

    // Watches for the Basic dialog a log opens: once it shows the log's
    // results and has listed its root, notes them and goes Back twice (to
    // the drive view, then to the main window). Back while the root is
    // still being listed only shows the hint to wait, as it should: on a
    // slow machine the watch came first and the dialog stayed open.
    void WatchForTheLogDialog()
    {
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            auto* dialog = qobject_cast<BasicSearchDialog*>(Dialogs().BasicSearchPtr.data());
            if (!dialog || !dialog->isVisible())
                return;
            FileSystemSearchView* view = dialog->SearchView();
            if (view->LogJobRunning() || view->ListBusy() || view->BasicScanCount() == 0 ||
                QApplication::activeModalWidget() != dialog)
                return;
            timer->stop();
            timer->deleteLater();
            ++dialogsRun_;
            shownState_ = view->BasicScanCount();
            shownTree_ = test::DescribeTree(view->Results());
            dialog->OnBack();
            dialog->OnBack();
        });
        timer->start();
    }

    void WriteFile(const fs::path& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dataHome_.isValid());
        qputenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit());
        TemporaryExtractFolder::Instance().SetParentForTests(tempParent_.path().toStdString());
        SetExitHandler([](int) {});
        answerer_ = new MessageAnswerer;

        // A log of the fixture's FAT32 partition, the image the only disk.
        DeviceRegistry::Instance().SetSysfsRoot("");
        const int disk = DeviceRegistry::Instance().AddImage(test::FixtureImage("mbr.img").string(), false);
        QVERIFY(disk >= 0);
        const test::Geometry g = test::LoadGeometry("mbr.img");
        CurrentPartition p;
        p.Descriptor.FsType = "FAT32";
        p.Descriptor.StartSector = test::GeometryNumber(g, "p1.start").value_or(0);
        p.Descriptor.EndSector = test::GeometryNumber(g, "p1.end").value_or(0);
        p.Descriptor.EndByte = p.Descriptor.EndSector * 512;
        p.DevicePath = PhysicalDrivePath(disk);
        p.Device = DeviceRegistry::Instance().Open(p.DevicePath);
        p.SelectedSourceKind = "part";
        QVERIFY(p.Device);
        SearchSession session(RecoveryMode::Basic);
        QVERIFY(session.RunScanHere(p));
        expectedTree_ = test::DescribeTree(session.Results());
        log_ = dir_.path() / "results.VQL";
        ScanLogSaveRequest save;
        save.path = log_;
        save.source = ScanLogSourceFactsOf(session.Partition(), ListScanLogDevices(DeviceRegistry::Instance()).diskIdentities,
                                           "Disk 0 ( Partition 1 / FAT32 )");
        QVERIFY(session.RunSaveLogHere(save));
    }

    void cleanupTestCase()
    {
        delete app_;
        delete answerer_;
        SetScanLogOpenPathFunction({});
    }

    // The command line names the log, in double quotes as the desktop passes
    // it: the Basic dialog opens with the results before the main window.
    void aLogOnTheCommandLineOpensItsDialogWithTheResults()
    {
        static std::string arg1;
        arg1 = "\"" + log_.string() + "\"";
        static char arg0[] = "torvane";
        static char* argv[] = {arg0, arg1.data(), nullptr};
        WatchForTheLogDialog();
        app_ = new Application;
        QCOMPARE(app_->InitInstance(2, argv), -1);
        QCOMPARE(dialogsRun_, 1);
        QCOMPARE(shownState_, SearchSession::kLoadedFromLogState);
        QCOMPARE(shownTree_, expectedTree_);
        QVERIFY(answerer_->texts.contains(QString::fromLatin1(kScanLogLoadedText)));
        QVERIFY(app_->TopWindow());
        QVERIFY(app_->TopWindow()->isVisible());
        QVERIFY(ProgramState::Instance().PendingScanLogPath.Empty());
        QCOMPARE(ProgramState::Instance().RecoveryMode.load(), RecoveryMode::None);
        QVERIFY(!ExitRequested());
    }

    // Load Log of the main window: a good log opens the dialog; garbage, an
    // empty file and a missing file give their message, and the
    // main window stays as it was.
    void loadLogOfTheMainWindow()
    {
        QVERIFY(app_ && app_->TopWindow());
        MainWindow* main = app_->TopWindow();
        const QString invalid = QString::fromStdString(ProgramState::Instance().Messages.InvalidScanLogText);

        std::string good;
        {
            std::ifstream in(log_, std::ios::binary);
            good.assign(std::istreambuf_iterator<char>(in), {});
        }
        WriteFile(dir_.path() / "garbage.VQL", "this is not a scanning log");
        WriteFile(dir_.path() / "empty.VQL", "");
        WriteFile(dir_.path() / "short.VQL", good.substr(0, 12));

        struct Case {
            const char* file;
            QString message;
        };
        const Case cases[] = {
            {"garbage.VQL", invalid},
            {"empty.VQL", invalid},
            {"short.VQL", invalid},
            {"missing.VQL", QStringLiteral("The scanning log file \"%1\" cannot be opened: No such file or directory.")
                                .arg(QString::fromStdString((dir_.path() / "missing.VQL").string()))},
        };
        for (const Case& c : cases) {
            answerer_->texts.clear();
            const QString path = QString::fromStdString((dir_.path() / c.file).string());
            SetScanLogOpenPathFunction([path](QWidget*) { return path; });
            main->OnLoadLog();
            QVERIFY2(answerer_->texts == QStringList{c.message}, qPrintable(c.file + (": " + answerer_->texts.join(" | "))));
            QVERIFY(main->isVisible());
            QVERIFY(ProgramState::Instance().PendingScanLogPath.Empty());
            QVERIFY(Dialogs().BasicSearchPtr.isNull());
            QVERIFY(!ExitRequested());
        }

        // A good one opens the dialog with the results.
        const int before = dialogsRun_;
        const QString path = QString::fromStdString(log_.string());
        SetScanLogOpenPathFunction([path](QWidget*) { return path; });
        WatchForTheLogDialog();
        main->OnLoadLog();
        QCOMPARE(dialogsRun_, before + 1);
        QCOMPARE(shownTree_, expectedTree_);
        QVERIFY(main->isVisible());
    }
};

QTEST_MAIN(ScanLogStartTest)
#include "scan_log_start_test.moc"
