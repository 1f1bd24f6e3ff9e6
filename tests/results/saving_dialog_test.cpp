// The save dialogs, offscreen, on the Basic scan of a fixture volume: the
// destination dialog, the saving dialog run to its completion dialog with
// "Open Containing Folder", the Replace and too-long questions answered in
// their dialogs, Cancel in the Replace dialog, a destination that fills up,
// Save with nothing checked, and an accept() that reaches the counting or the
// saving dialog while its work runs.
#include "app/ui/live_text.h"
#include "results/gui/counting_dialog.h"
#include "results/gui/open_export_folder_dialog.h"
#include "results/gui/path_too_long_dialog.h"
#include "results/gui/replace_dialog.h"
#include "results/gui/save_browse_dialog.h"
#include "results/gui/saving_dialog.h"
#include "save_test_support.h"
#include "savekit/file_list_columns.h"
#include "support/device_doubles.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <vector>

using namespace torvane;
namespace fs = std::filesystem;

namespace {

// Answers the modal boxes as they come up: `handle` gets each new active
// modal widget and returns true once it has dealt with it.
class ModalDriver {
public:
    explicit ModalDriver(std::function<bool(QWidget*)> handle) : handle_(std::move(handle))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (w && w != last_ && w->isVisible()) {
                if (handle_(w)) {
                    seen.push_back(w->objectName());
                    last_ = w;
                }
            }
        });
        timer_.start(5);
    }
    QStringList seen;

private:
    std::function<bool(QWidget*)> handle_;
    QTimer timer_;
    QWidget* last_ = nullptr;
};

void Click(QWidget* dialog, const char* name)
{
    auto* b = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY2(b, name);
    b->click();
}

SaveRequest TreeRequest(test::ScannedImage& s, const fs::path& dest)
{
    SaveRequest r;
    r.results = s.results;
    r.volumes = s.volumes;
    r.source = SaveSource::Tree;
    r.destination = dest.string();
    return r;
}

// The list row named `name` in `s`'s file list after listing `folder`.
int ListRowNamed(test::ScannedImage& s, TreeNodeId folder, const std::string& name)
{
    if (!s.session->RunListingHere(folder))
        return -1;
    ListRowModel& rows = s.session->FileRows();
    for (int r = 0; r < rows.RowCount(); ++r)
        if (rows.Cell(r, kListName) == name)
            return r;
    return -1;
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const std::vector<QProgressBar*>& watched)
    {
        for (QWidget* w : watched)
            w->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The fixture volume scanned through a gate left open; the test closes it.
test::ScannedImage ScanThroughGate(const std::shared_ptr<test::GatedDevice>& gate)
{
    gate->Release();
    return test::ScanDevice(gate, test::LoadGeometry("fat16.img").at("fs"));
}

constexpr char kBigPatternSha[] = "da5a19dd10eb11ead20edb4ec66f761678352eb5085e125cb1456c039b9be3f0";
constexpr char kSize4096Sha[] = "771f4f405ff95690d9df5a3a3934a80500a32c9fba11430375197893062d4c9e";

}  // namespace

class SavingDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        opened.clear();
        SetOpenFolderFunction([this](QWidget*, const QString& folder) { opened << folder; });
    }

    void destinationDialogRefusesAFileAndCreatesAMissingFolder()
    {
        test::TempDir dir;
        test::WriteWholeFile(dir.path() / "afile", "x");
        SaveBrowseDialog browse;
        browse.PathEdit()->setText(QString::fromStdString((dir.path() / "afile").string()));
        QString message;
        {
            ModalDriver driver([&](QWidget* w) {
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    message = box->text();
                    box->accept();
                    return true;
                }
                return false;
            });
            QTimer::singleShot(0, &browse, [&] { Click(&browse, "OK"); });
            QTimer::singleShot(200, &browse, [&] {
                if (browse.isVisible())
                    Click(&browse, "Cancel");
            });
            QCOMPARE(browse.exec(), int(QDialog::Rejected));
        }
        QCOMPARE(message, QString::fromLatin1(kInvalidDestinationText));
        QVERIFY(browse.Destination().isEmpty());

        const fs::path target = dir.path() / "new" / "folder";
        SetBrowseForFolderFunction([&](QWidget*) { return QString::fromStdString(target.string()); });
        SaveBrowseDialog again;
        QTimer::singleShot(0, &again, [&] {
            Click(&again, "Browse");
            Click(&again, "OK");
        });
        QCOMPARE(again.exec(), int(QDialog::Accepted));
        SetBrowseForFolderFunction({});
        QCOMPARE(again.Destination(), QString::fromStdString(target.string()));
        QVERIFY(fs::is_directory(target));
        QVERIFY(!fs::exists(target / "zqsave"));
    }

    // A folder the save's rule refuses (one on the disk being recovered) is
    // refused with the rule's message before anything is made there; the
    // dialog stays for another folder, which it takes.
    void destinationDialogRefusesAFolderOnTheSourceBeforeMakingIt()
    {
        test::TempDir dir;
        const fs::path card = dir.path() / "card";
        fs::create_directories(card);
        const std::string refusalText = "The destination folder lies on the disk being recovered (/dev/sdz).";
        SaveBrowseDialog browse;
        browse.SetRefusal([&](const std::string& folder) {
            return folder.rfind(card.string(), 0) == 0 ? refusalText : std::string();
        });
        browse.PathEdit()->setText(QString::fromStdString((card / "out").string()));
        QString message;
        ModalDriver driver([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                message = box->text();
                box->accept();
                return true;
            }
            return false;
        });
        const fs::path elsewhere = dir.path() / "elsewhere";
        QTimer::singleShot(0, &browse, [&] { Click(&browse, "OK"); });
        QTimer::singleShot(200, &browse, [&] {
            browse.PathEdit()->setText(QString::fromStdString(elsewhere.string()));
            Click(&browse, "OK");
        });
        QCOMPARE(browse.exec(), int(QDialog::Accepted));
        QCOMPARE(message, QString::fromStdString(refusalText));
        QVERIFY(!fs::exists(card / "out"));
        QCOMPARE(browse.Destination(), QString::fromStdString(elsewhere.string()));
        QVERIFY(fs::is_directory(elsewhere));
    }

    void saveRunsToTheCompletionDialogAndOpensTheFolder()
    {
        test::ScannedImage s = test::ScanFixture("fat16.img");
        s.results->Tree().SetSubtreeCheck(s.Root(), CheckState::Checked);
        test::TempDir dir;
        const fs::path dest = dir.path() / "out";
        SavingDialog saving(TreeRequest(s, dest));
        QString text;
        bool ticked = false;
        bool countersInView = false;
        ModalDriver driver([&](QWidget* w) {
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                text = done->Text();
                ticked = done->OpenFolderBox()->isChecked();
                // The end box leaves the counters' final figures in view, or
                // comes after their window: never on top of them.
                countersInView = !saving.isVisible() || !saving.frameGeometry().intersects(done->frameGeometry());
                Click(done, "OK");
                return true;
            }
            return false;
        });
        saving.exec();
        QVERIFY(saving.Counted());
        QCOMPARE(text, QString::fromLatin1(kSaveSuccessText));
        QVERIFY(ticked);
        QVERIFY(countersInView);
        QCOMPARE(opened, QStringList{QString::fromStdString(dest.string() + "/")});
        QVERIFY(fs::exists(dest / "Frag/fragmented-file.bin"));
        QCOMPARE(test::Sha256OfFileForTest(dest / "Large/big-pattern.bin"),
                 std::string("da5a19dd10eb11ead20edb4ec66f761678352eb5085e125cb1456c039b9be3f0"));
    }

    // The save's end, taken while its worker has not left yet (here: held
    // inside a read), neither waits for the worker on the GUI thread nor
    // ends the window early: the end box comes once, when the save is done,
    // with the whole save.
    void theEndDoesNotWaitForTheWorkerToLeave()
    {
        auto gate = std::make_shared<test::GatedDevice>(OpenFileDevice(test::FixtureImage("fat16.img").string()));
        test::ScannedImage s = ScanThroughGate(gate);
        const int row = ListRowNamed(s, s.Item("/Sizes"), "size-4096.bin");
        QVERIFY(row >= 0);
        test::TempDir dir;
        const fs::path dest = dir.path() / "out";
        SaveRequest request = s.session->ListSaveRequest(s.session->SaveRowsOfList({row}));
        request.destination = dest.string();
        SavingDialog saving(std::move(request));
        QStringList texts;
        bool acted = false;
        bool heldAtEnd = false;
        ModalDriver driver([&](QWidget* w) {
            if (w == &saving) {
                if (acted)
                    return true;
                acted = true;
                if (!gate->WaitForReaderOr([&] { return !saving.Job().Running(); }))
                    return true;
                // The worker waits in a read: an end taken now must return
                // at once and leave the window open.
                saving.OnSaveFinished();
                heldAtEnd = saving.isVisible() && saving.Job().Running();
                gate->Release();
                return true;
            }
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                texts << done->Text();
                Click(done, "OK");
                return true;
            }
            return false;
        });
        gate->HoldEachRead();
        saving.exec();
        QVERIFY(heldAtEnd);
        QCOMPARE(texts, QStringList{QString::fromLatin1(kSaveSuccessText)});
        QCOMPARE(test::Sha256OfFileForTest(dest / "size-4096.bin"), std::string(kSize4096Sha));
    }

    void replaceDialogRenameForAllAndCancelStops()
    {
        test::ScannedImage s = test::ScanFixture("fat16.img");
        s.results->Tree().SetSubtreeCheck(s.Item("/Sizes"), CheckState::Checked);
        s.results->Tree().UpdateParentsAfterCheck(s.Item("/Sizes"));
        test::TempDir dir;
        fs::create_directories(dir.path() / "Sizes");
        for (const char* n : {"size-1.bin", "size-511.bin"})
            test::WriteWholeFile(dir.path() / "Sizes" / n, "old");
        {
            SavingDialog saving(TreeRequest(s, dir.path()));
            int replaces = 0;
            QString proposed;
            ModalDriver driver([&](QWidget* w) {
                if (auto* r = qobject_cast<ReplaceDialog*>(w)) {
                    ++replaces;
                    proposed = r->NewPathEdit()->text();
                    r->ApplyToAll()->setChecked(true);
                    Click(r, "Rename");
                    return true;
                }
                if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                    Click(done, "Cancel");
                    return true;
                }
                return false;
            });
            saving.exec();
            QCOMPARE(replaces, 1);
            QCOMPARE(proposed, QString::fromStdString((dir.path() / "Sizes/size-1_zq_0.bin").string()));
            QVERIFY(opened.isEmpty());   // Cancel never opens the folder
        }
        QCOMPARE(test::ReadWholeFile(dir.path() / "Sizes/size-1.bin"), std::string("old"));
        QCOMPARE(fs::file_size(dir.path() / "Sizes/size-1_zq_0.bin"), std::uintmax_t(1));
        QCOMPARE(fs::file_size(dir.path() / "Sizes/size-511_zq_0.bin"), std::uintmax_t(511));

        // Again: now Cancel in the Replace dialog stops the save.
        SavingDialog again(TreeRequest(s, dir.path()));
        QString text;
        ModalDriver driver([&](QWidget* w) {
            if (auto* r = qobject_cast<ReplaceDialog*>(w)) {
                Click(r, "Cancel");
                return true;
            }
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                text = done->Text();
                Click(done, "Cancel");
                return true;
            }
            return false;
        });
        again.exec();
        QVERIFY2(text.startsWith(QStringLiteral("Saving was stopped.")), qPrintable(text));
        QVERIFY(again.Job().EndedStopped());
    }

    void tooLongFolderMovedFromTheDialog()
    {
        test::ScannedImage s = test::ScanFixture("fat16.img");
        RecoveredFolder* q3 = s.results->FolderOfItem(s.Item("/Documents/Projekte/2024/Q3 Planung"));
        QVERIFY(q3);
        s.results->RenameFolder(*q3, std::string(300, 'L'));
        s.results->Tree().SetSubtreeCheck(s.Root(), CheckState::Checked);
        test::TempDir dir;
        SavingDialog saving(TreeRequest(s, dir.path()));
        QStringList asked;
        ModalDriver driver([&](QWidget* w) {
            if (auto* t = qobject_cast<PathTooLongDialog*>(w)) {
                asked << t->findChild<QLineEdit*>(QStringLiteral("TooLongPath"))->text();
                t->ApplyToAllBox()->setChecked(true);
                Click(t, "Move");
                return true;
            }
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                Click(done, "Cancel");
                return true;
            }
            return false;
        });
        saving.exec();
        QCOMPARE(asked.size(), 1);
        QVERIFY(fs::exists(dir.path() / "KZU_Miscellaneous" / std::string(255, 'L') / "Ablauf.txt"));
    }

    void fullDestinationShowsTheMessageOnce()
    {
        test::ScannedImage s = test::ScanFixture("fat16.img");
        s.results->Tree().SetSubtreeCheck(s.Root(), CheckState::Checked);
        test::TempDir dir;
        test::LimitedFileSystem limited(30000, ENOSPC);
        SavingDialog saving(TreeRequest(s, dir.path()), nullptr, limited);
        QStringList messages;
        QString text;
        ModalDriver driver([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                messages << box->text();
                box->accept();
                return true;
            }
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                text = done->Text();
                Click(done, "Cancel");
                return true;
            }
            return false;
        });
        saving.exec();
        QCOMPARE(messages, QStringList{QString::fromLatin1(kDestinationFullText)});
        QVERIFY2(text.contains(QStringLiteral("Files failed: 1")), qPrintable(text));
        // The user pressed no Stop: the save ended with problems, and the
        // files it never reached are counted too.
        QVERIFY2(text.startsWith(QStringLiteral("Saving has finished with problems.")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Files not saved: ")), qPrintable(text));
    }

    // The files count goes up as each file's target is settled; at the end
    // it is what the save left on the destination, as the end box says: a
    // file whose writes failed is not counted as recovered, and where no
    // file was left there the box does not offer to open the folder.
    void failedFilesAreNotCountedAsRecoveredAtTheEnd()
    {
        struct Case {
            const char* folder;
            QString count;  // the files count beside the end box
            bool offered;   // the box offers to open the folder
        };
        // /Sizes: six files, the empty one needs no write; /Large: one file.
        for (const Case& c :
             {Case{"/Sizes", QStringLiteral("1 / 6"), true}, Case{"/Large", QStringLiteral("0 / 1"), false}}) {
            test::ScannedImage s = test::ScanFixture("fat16.img");
            s.results->Tree().SetSubtreeCheck(s.Item(c.folder), CheckState::Checked);
            s.results->Tree().UpdateParentsAfterCheck(s.Item(c.folder));
            test::TempDir dir;
            test::LimitedFileSystem failing(0, EIO);
            SavingDialog saving(TreeRequest(s, dir.path()), nullptr, failing);
            QString count, text;
            QStringList messages;
            bool offered = !c.offered;
            ModalDriver driver([&](QWidget* w) {
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    messages << box->text();
                    box->accept();
                    return true;
                }
                if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                    count = saving.findChild<LiveText*>(QStringLiteral("FilesCount"))->text();
                    text = done->Text();
                    offered = done->OpenFolderBox()->isChecked();
                    Click(done, "Cancel");
                    return true;
                }
                return false;
            });
            saving.exec();
            QCOMPARE(count, c.count);
            QCOMPARE(offered, c.offered);
            QVERIFY2(text.contains(QStringLiteral("Files failed: ")), qPrintable(text + messages.join('|')));
        }
    }

    // Only the end of the save ends the saving dialog: an accept() that
    // reaches it while the save waits at its first read (Enter, or a stray
    // accept from elsewhere) leaves it open, and the save runs on to the
    // completion box with the whole file. Ended there, the dialog stopped the
    // save part-way and the file came out short or not at all.
    void acceptWhileSavingLeavesTheSaveRunning()
    {
        auto gate = std::make_shared<test::GatedDevice>(OpenFileDevice(test::FixtureImage("fat16.img").string()));
        test::ScannedImage s = ScanThroughGate(gate);
        const int row = ListRowNamed(s, s.Item("/Large"), "big-pattern.bin");
        QVERIFY(row >= 0);
        test::TempDir dir;
        const fs::path dest = dir.path() / "out";
        SaveRequest request = s.session->ListSaveRequest(s.session->SaveRowsOfList({row}));
        request.destination = dest.string();
        SavingDialog saving(std::move(request));
        bool stayed = false;
        QString text;
        // At the end both count bars stand full, the folders' too with no
        // folder to save (not Qt's busy animation of a bar of range 0).
        QStringList bars;
        ModalDriver driver([&](QWidget* w) {
            if (w == &saving) {
                gate->WaitForReaders(1);   // the save is held at its first read
                saving.accept();
                stayed = saving.isVisible();
                gate->Release();
                return true;
            }
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                for (const char* name : {"FilesBar", "FoldersBar"}) {
                    auto* bar = saving.findChild<QProgressBar*>(QString::fromLatin1(name));
                    bars << QStringLiteral("%1 %2/%3")
                                .arg(QString::fromLatin1(name))
                                .arg(bar->value())
                                .arg(bar->maximum());
                }
                text = done->Text();
                Click(done, "OK");
                return true;
            }
            return false;
        });
        gate->HoldEachRead();
        saving.exec();
        QVERIFY(stayed);
        QCOMPARE(text, QString::fromLatin1(kSaveSuccessText));
        QCOMPARE(bars, (QStringList{QStringLiteral("FilesBar 1/1"), QStringLiteral("FoldersBar 1/1")}));
        QCOMPARE(test::Sha256OfFileForTest(dest / "big-pattern.bin"), std::string(kBigPatternSha));
    }

    // Stop asks "Do you want to stop saving?": No lets the save run on to its
    // success, Yes ends it as stopped with the file cut short. Skip abandons
    // the file being written (it is reported incomplete) and the save goes on
    // with the next one. Each is pressed while the save is inside
    // big-pattern.bin, the first of two files.
    void stopAsksAndSkipAbandonsTheFile_data()
    {
        QTest::addColumn<QString>("press");
        QTest::newRow("Stop, No") << QStringLiteral("Stop No");
        QTest::newRow("Stop, Yes") << QStringLiteral("Stop Yes");
        QTest::newRow("Skip") << QStringLiteral("Skip");
    }
    void stopAsksAndSkipAbandonsTheFile()
    {
        QFETCH(QString, press);
        auto gate = std::make_shared<test::GatedDevice>(OpenFileDevice(test::FixtureImage("fat16.img").string()));
        test::ScannedImage s = ScanThroughGate(gate);
        // big-pattern.bin (2 MiB), then size-4096.bin of another folder.
        const int bigRow = ListRowNamed(s, s.Item("/Large"), "big-pattern.bin");
        QVERIFY(bigRow >= 0);
        std::vector<SaveRow> rows = s.session->SaveRowsOfList({bigRow});
        const int smallRow = ListRowNamed(s, s.Item("/Sizes"), "size-4096.bin");
        QVERIFY(smallRow >= 0);
        for (SaveRow& row : s.session->SaveRowsOfList({smallRow}))
            rows.push_back(std::move(row));
        QCOMPARE(rows.size(), std::size_t(2));
        test::TempDir dir;
        const fs::path dest = dir.path() / "out";
        SaveRequest request = s.session->ListSaveRequest(std::move(rows));
        request.destination = dest.string();
        SavingDialog saving(std::move(request));
        SaveSession& session = saving.Job().Session();
        QStringList questions;
        QString text;
        bool inside = false;
        ModalDriver driver([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                questions << box->text();
                box->button(press == QStringLiteral("Stop Yes") ? QMessageBox::Yes : QMessageBox::No)->click();
                return true;
            }
            if (w == &saving) {
                if (inside)
                    return true;  // back from the question: pressed once
                // The reads one at a time, until part of the big file is written.
                while (gate->WaitForReaderOr([&] { return !saving.Job().Running(); })) {
                    if (session.CurrentItem().first == "big-pattern.bin" &&
                        session.Counters().fileBytesDone.load() > 0) {
                        inside = true;
                        break;
                    }
                    gate->PassOne();
                }
                // Pressed from the event loop: the question it brings is
                // answered by this driver's next turn.
                QTimer::singleShot(0, &saving, [&] {
                    Click(&saving, press == QStringLiteral("Skip") ? "Skip" : "Stop");
                    gate->Release();
                });
                return true;
            }
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                text = done->Text();
                Click(done, "Cancel");
                return true;
            }
            return false;
        });
        gate->HoldEachRead();
        saving.exec();
        QVERIFY(inside);
        const std::string big = test::Sha256OfFileForTest(dest / "big-pattern.bin");
        const std::string small = test::Sha256OfFileForTest(dest / "size-4096.bin");
        if (press == QStringLiteral("Skip")) {
            QVERIFY(questions.isEmpty());
            QVERIFY2(text.startsWith(QStringLiteral("Saving has finished with problems.")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("Files incomplete: 1\n")), qPrintable(text));
            QVERIFY(!saving.Job().EndedStopped());
            QVERIFY(big != kBigPatternSha);
            // The save went on with the next file.
            QVERIFY2(text.contains(QStringLiteral("Files written: 1\n")), qPrintable(text));
            QCOMPARE(small, std::string(kSize4096Sha));
            return;
        }
        QCOMPARE(questions, QStringList{QStringLiteral("Do you want to stop saving?")});
        if (press == QStringLiteral("Stop No")) {
            QCOMPARE(text, QString::fromLatin1(kSaveSuccessText));
            QVERIFY(!saving.Job().EndedStopped());
            QCOMPARE(big, std::string(kBigPatternSha));
            QCOMPARE(small, std::string(kSize4096Sha));
        } else {
            QVERIFY2(text.startsWith(QStringLiteral("Saving was stopped.")), qPrintable(text));
            QVERIFY(saving.Job().EndedStopped());
            QVERIFY(big != kBigPatternSha);
            QVERIFY(!fs::exists(dest / "size-4096.bin"));
        }
    }

    // A tick of the saving dialog moves its bars to the counters and leaves
    // their paint to the window's next update: a bar painted inside the tick
    // held the GUI thread for that paint on every tick of a long save.
    void aTickMovesTheBarsAndPaintsThemAfter()
    {
        auto gate = std::make_shared<test::GatedDevice>(OpenFileDevice(test::FixtureImage("fat16.img").string()));
        test::ScannedImage s = ScanThroughGate(gate);
        s.results->Tree().SetSubtreeCheck(s.Root(), CheckState::Checked);
        test::TempDir dir;
        SavingDialog saving(TreeRequest(s, dir.path() / "out"));
        std::vector<QProgressBar*> bars;
        for (QProgressBar* bar : saving.findChildren<QProgressBar*>())
            bars.push_back(bar);
        QCOMPARE(bars.size(), std::size_t{3});
        PaintCounter paints(bars);
        int paintsInTick = -1;
        int paintsBefore = 0;
        std::uint64_t savedAtTick = 0;
        int filesBarAfterTick = -1;
        int filesBarBeforeTick = -1;
        ModalDriver driver([&](QWidget* w) {
            // The count reads freely; the save's reads are held from its start.
            if (auto* counting = qobject_cast<CountingDialog*>(w)) {
                QObject::connect(counting, &QDialog::finished, [gate] { gate->HoldEachRead(); });
                return true;
            }
            if (w == &saving) {
                SaveCounters& c = saving.Job().Session().Counters();
                const auto ended = [&] { return !saving.Job().Running(); };
                // Reads pass one at a time until a file has been handed over
                // and the save waits at a read: the counters stand still.
                while (c.filesSaved.load() == 0 && gate->WaitForReaderOr(ended))
                    gate->PassOne();
                gate->WaitForReaderOr(ended);
                auto* filesBar = saving.findChild<QProgressBar*>(QStringLiteral("FilesBar"));
                filesBarBeforeTick = filesBar->value();
                paintsBefore = paints.count;
                auto* timer = saving.findChild<QTimer*>(QStringLiteral("ProgressTimer"));
                QTimerEvent tick(timer->timerId());
                QCoreApplication::sendEvent(timer, &tick);
                paintsInTick = paints.count - paintsBefore;
                savedAtTick = c.filesSaved.load();
                filesBarAfterTick = filesBar->value();
                paintsBefore = paints.count;
                gate->Release();
                return true;
            }
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                Click(done, "OK");
                return true;
            }
            return false;
        });
        saving.exec();
        QVERIFY(savedAtTick > 0);
        QVERIFY(filesBarBeforeTick < static_cast<int>(savedAtTick));
        QCOMPARE(filesBarAfterTick, static_cast<int>(savedAtTick));
        QCOMPARE(paintsInTick, 0);
        QVERIFY(paints.count > paintsBefore);  // painted after the tick
    }

    // The counting dialog while the count waits inside a read (a failing
    // disk: one of seconds). Accepted, it stays until the count has ended,
    // and the save starts on the whole totals. Cancel returns while the read
    // is held, the dialog stays (Cancel greyed) until the count has ended,
    // and no save starts. Either way it comes up over the window the save
    // was asked from (the saving window is not shown yet).
    void countingDialogWhileTheCountWaitsAtARead_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("accepted") << false;
        QTest::newRow("Cancel") << true;
    }

    void countingDialogWhileTheCountWaitsAtARead()
    {
        QFETCH(bool, cancel);
        auto gate = std::make_shared<test::GatedDevice>(OpenFileDevice(test::FixtureImage("fat16.img").string()));
        test::ScannedImage s = ScanThroughGate(gate);
        const int row = ListRowNamed(s, s.Root(), "Large");
        QVERIFY(row >= 0);
        test::TempDir dir;
        const fs::path dest = dir.path() / "out";
        SaveRequest request = s.session->ListSaveRequest(s.session->SaveRowsOfList({row}));
        QCOMPARE(request.rows.size(), std::size_t{1});
        QVERIFY(request.rows.front().isFolder);
        request.destination = dest.string();
        QWidget searchWindow;
        searchWindow.setGeometry(400, 250, 800, 500);
        searchWindow.show();
        SavingDialog saving(std::move(request), &searchWindow);
        bool stayed = false, returnedWhileHeld = false, cancelDisabled = false, overSearchWindow = false;
        QString text;
        ModalDriver driver([&](QWidget* w) {
            if (auto* counting = qobject_cast<CountingDialog*>(w)) {
                gate->WaitForReaders(1);  // the count is held at a read
                overSearchWindow = searchWindow.frameGeometry().contains(counting->frameGeometry().center());
                if (cancel) {
                    test::ReleaseIfHeldTooLong watch(*gate);
                    Click(counting, "Cancel");
                    watch.Done();
                    returnedWhileHeld = !watch.ReleasedLate();
                    auto* button = counting->findChild<QPushButton*>(QStringLiteral("Cancel"));
                    cancelDisabled = button && !button->isEnabled();
                } else {
                    counting->accept();
                }
                stayed = counting->isVisible();
                gate->Release();
                return true;
            }
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                text = done->Text();
                Click(done, "OK");
                return true;
            }
            return false;
        });
        gate->HoldEachRead();
        const int result = saving.exec();
        QVERIFY(stayed);
        QVERIFY(overSearchWindow);
        if (cancel) {
            QCOMPARE(result, int(QDialog::Rejected));
            QVERIFY2(returnedWhileHeld, "Cancel waited for the count's read");
            QVERIFY(cancelDisabled);
            QVERIFY(!saving.Counted());
            QVERIFY(text.isEmpty());
            QVERIFY(!fs::exists(dest / "Large" / "big-pattern.bin"));
        } else {
            QVERIFY(saving.Counted());
            QCOMPARE(saving.Job().Session().Counters().totalFiles.load(), std::uint64_t{1});
            QCOMPARE(text, QString::fromLatin1(kSaveSuccessText));
            QCOMPARE(test::Sha256OfFileForTest(dest / "Large/big-pattern.bin"), std::string(kBigPatternSha));
        }
    }

    // A ticked folder without a file: the end box says that nothing was
    // saved, not that the save succeeded.
    void saveOfAFolderWithoutFilesClaimsNoSuccess()
    {
        test::ScannedImage s = test::ScanFixture("fat32-cluster5.img");
        const TreeNodeId empty = s.Item("/b");
        QVERIFY(empty != kNoTreeNode);
        s.results->Tree().SetSubtreeCheck(empty, CheckState::Checked);
        test::TempDir dir;
        SavingDialog saving(TreeRequest(s, dir.path() / "out"));
        QString text;
        bool openTicked = true;
        ModalDriver driver([&](QWidget* w) {
            if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                text = done->Text();
                openTicked = done->OpenFolderBox()->isChecked();
                Click(done, "OK");
                return true;
            }
            return false;
        });
        saving.exec();
        QCOMPARE(text, QString::fromLatin1(kNothingSavedText));
        // Nothing was written there: the box does not offer to open the folder.
        QVERIFY(!openTicked);
        QVERIFY(opened.isEmpty());
    }

    void saveWithNothingCheckedSaysSo()
    {
        test::ScannedImage s = test::ScanFixture("fat16.img");
        QString message;
        ModalDriver driver([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                message = box->text();
                box->accept();
                return true;
            }
            return false;
        });
        SaveCheckedTreeItems(nullptr, *s.results, s.volumes, true);
        QCOMPARE(message, QString::fromLatin1(kNothingSelectedText));
    }

private:
    QStringList opened;
};

QTEST_MAIN(SavingDialogTest)
#include "saving_dialog_test.moc"
