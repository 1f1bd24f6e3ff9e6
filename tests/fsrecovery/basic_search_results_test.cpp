// The Basic Search dialog as a user meets it while a scan runs and after:
//   - on the FAT32, NTFS, FAT16 and exFAT partitions of the fixture disk,
//     read through a slowed device, the step and status texts, the sector
//     counter and the progress bar move during the scan, the live list shows
//     what is found, the count of file entries grows and ends at every file
//     entry of the volume, the folder's count line shows once the root is
//     listed, and the range texts of the scan are gone afterwards;
//   - the file list's right-click "Save" writes a deleted FAT32 file beyond
//     cluster 0xFFFF (its entry lost its high word) and a folder row with all
//     it holds; the results tree's "Save" writes a ticked folder.
#include "../e2e/sha256.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "base/program_state.h"
#include "base/text_routines.h"
#include "disk/device_events.h"
#include "disk/drive_refresh.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/basic_search_view.h"
#include "platform/device_registry.h"
#include "results/gui/file_list_view.h"
#include "results/gui/populate_window.h"
#include "results/gui/save_browse_dialog.h"
#include "savekit/file_list_columns.h"
#include "savekit/save_session.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/gui_support.h"
#include "support/session_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

using namespace torvane;

namespace {

using test::BoxAnswerer;

}  // namespace

class BasicSearchResultsTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<test::SlowDevice> disk_;
    int diskNumber_ = -1;
    int highWordDisk_ = -1;
    std::vector<test::ManifestEntry> highWordManifest_;
    BoxAnswerer* answerer_ = nullptr;

    std::unique_ptr<BasicSearchDialog> OpenDialog() { return test::OpenBasicSearchDialog(); }

    // Selects the partition of disk `disk` whose listed file system is `fs`.
    bool SelectPartition(BasicSearchDialog& dialog, int disk, const std::string& fs)
    {
        return test::SelectDiskPartition(dialog.DrivePanel(), disk, fs);
    }

    // Scan Now, waited for to the end, the root listed and the end box gone.
    static bool ScanToResults(FileSystemSearchView* view)
    {
        QSignalSpy finished(view, &BasicSearchView::scanFinished);
        QSignalSpy listed(view, &BasicSearchView::listPopulated);
        view->ScanNowButton()->click();
        if (!finished.wait(120000))
            return false;
        if (listed.isEmpty() && !listed.wait(20000))
            return false;
        return QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 20000);
    }

    static int FindRow(ResultsFileList* list, const std::function<bool(const ListRowModel&, int)>& match)
    {
        ListRowModel& rows = list->Rows();
        for (int view = 0; view < list->model()->rowCount(); ++view)
            if (match(rows, list->sourceRow(view)))
                return view;
        return -1;
    }

private slots:
    void initTestCase()
    {
        ProgramState::Instance().RecoveryMode = RecoveryMode::Basic;
        DeviceRegistry::Instance().SetSysfsRoot("");
        std::string error;
        DevicePtr image = OpenFileDevice(test::FixtureImage("mbr.img").string(), &error);
        QVERIFY2(image != nullptr, error.c_str());
        // Reads of a cluster and more are slowed (exFAT reads its folders a
        // cluster at a time).
        disk_ = std::make_shared<test::SlowDevice>(image, 0, 4096);
        diskNumber_ = DeviceRegistry::Instance().RegisterMemoryDisk(disk_);
        QVERIFY(diskNumber_ >= 0);

        std::ifstream in(test::FixtureImage("fat32-highword.img"), std::ios::binary);
        QVERIFY(in.good());
        std::string volume((std::istreambuf_iterator<char>(in)), {});
        highWordDisk_ = DeviceRegistry::Instance().RegisterMemoryDisk(
            MakeMemoryDevice("fat32-highword disk", test::AsPartitionedDisk(volume)));
        QVERIFY(highWordDisk_ >= 0);
        highWordManifest_ = test::LoadManifest("fat32-highword.img");
        answerer_ = new BoxAnswerer;
        // The destination box takes the folder the browse function gives;
        // other dialogs are left by their OK button.
        answerer_->SetHandler([](QWidget* w) {
            if (qobject_cast<QMessageBox*>(w))
                return false;
            if (w->objectName() == QStringLiteral("CSaveBrowse")) {
                auto* browse = w->findChild<QPushButton*>(QStringLiteral("Browse"));
                auto* ok = w->findChild<QPushButton*>(QStringLiteral("OK"));
                if (browse && ok) {
                    browse->click();
                    ok->click();
                }
                return true;
            }
            auto* ok = w->findChild<QPushButton*>(QStringLiteral("OK"));
            if (!ok || !qobject_cast<QDialog*>(w))
                return false;
            ok->click();
            return true;
        });
    }

    void cleanupTestCase() { delete answerer_; }

    void scanShowsItsProgress_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("liveList");
        // The fixture's $MFT (124 records) is read in one block: its bar
        // jumps from empty to full between two ticks and is emptied again by
        // the arrangement steps; the counter shows the sectors read.
        QTest::addColumn<bool>("barMoves");
        // Each a few seconds long: the sweep's 64 KiB blocks, the $MFT's few
        // blocks of records, the folders' clusters.
        // The partition's number in the fixture's manifest.
        QTest::addColumn<int>("partition");
        // What the status line says while the volume is read.
        QTest::addColumn<QString>("statusText");
        const QString sectors = QStringLiteral("sectors  of  total");
        QTest::newRow("FAT32") << QStringLiteral("FAT32") << 8 << true << true << 1 << sectors;
        QTest::newRow("NTFS") << QStringLiteral("NTFS") << 700 << false << false << 2 << sectors;
        QTest::newRow("FAT16") << QStringLiteral("FAT16") << 8 << true << true << 5 << sectors;
        QTest::newRow("exFAT") << QStringLiteral("exFAT") << 40 << true << true << 6
                               << QStringLiteral("sector scanned of total");
    }

    void scanShowsItsProgress()
    {
        QFETCH(QString, fs);
        QFETCH(int, delayMs);
        QFETCH(bool, liveList);
        QFETCH(bool, barMoves);
        QFETCH(int, partition);
        QFETCH(QString, statusText);
        disk_->delayMs = 0;
        auto dialog = OpenDialog();
        QVERIFY(dialog);
        QVERIFY2(SelectPartition(*dialog, diskNumber_, fs.toStdString()), qPrintable(fs));
        FileSystemSearchView* view = dialog->SearchView();
        auto* live = dialog->findChild<QListWidget*>(QStringLiteral("LiveFoundList"));
        QVERIFY(live);

        disk_->delayMs = delayMs;
        QSignalSpy finished(view, &BasicSearchView::scanFinished);
        QSignalSpy listed(view, &BasicSearchView::listPopulated);
        view->ScanNowButton()->click();
        QVERIFY(view->ScanRunning());
        // The status line says this until the scan's own text replaces it.
        const QString validating = QStringLiteral("Validating Partition ...");
        QCOMPARE(view->ScanStatusLabel()->text(), validating);
        QVERIFY(view->RangeLabel()->isVisible());
        QVERIFY(view->RangeTextLabel()->isVisible());
        QVERIFY(view->RangeTextLabel()->text() != QStringLiteral("0"));

        // What the user sees while it runs, sampled as the dialog's timer ticks.
        std::set<int> bars;
        std::set<QString> sectors;
        bool status = false;
        int liveRows = 0;
        auto* counters = dialog->findChild<QLabel*>(QStringLiteral("FoundCounters"));
        QVERIFY(counters);
        // "Folder Entries: F & File Entries: N ": the N the user reads.
        auto fileEntries = [counters] {
            const QString text = counters->text();
            const int at = text.indexOf(QStringLiteral("File Entries: "));
            return at < 0 ? -1 : text.mid(at + 14).trimmed().toInt();
        };
        int filesWhileRunning = -1;
        while (finished.isEmpty()) {
            filesWhileRunning = std::max(filesWhileRunning, fileEntries());
            bars.insert(view->ScanProgress()->value());
            sectors.insert(view->CurrentSectorLabel()->text());
            if (view->ScanStatusLabel()->text().contains(statusText)) {
                status = true;
                // Replaced, not left beside it.
                for (QLabel* label : dialog->findChildren<QLabel*>())
                    QVERIFY2(!label->isVisible() || !label->text().contains(validating),
                             qPrintable(label->objectName()));
            }
            liveRows = std::max(liveRows, live->count());
            QTest::qWait(50);
            if (!view->ScanRunning() && finished.isEmpty())
                finished.wait(60000);
        }
        // Where the bar and the counter stood at the end.
        bars.insert(view->ScanProgress()->value());
        sectors.insert(view->CurrentSectorLabel()->text());
        disk_->delayMs = 0;
        QVERIFY2(status, qPrintable(view->ScanStatusLabel()->text()));
        QString seen;
        for (int b : bars)
            seen += QString::number(b) + QLatin1Char(' ');
        seen += QStringLiteral("of %1..%2; sectors").arg(view->ScanProgress()->minimum()).arg(view->ScanProgress()->maximum());
        for (const QString& t : sectors)
            seen += QLatin1Char(' ') + t;
        QVERIFY2(!barMoves || bars.size() >= 2, qPrintable(seen));
        QVERIFY2(view->ScanProgress()->maximum() > 0, qPrintable(seen));
        QVERIFY2(sectors.size() >= 2, qPrintable(QString::number(sectors.size())));
        if (liveList)
            QVERIFY2(liveRows > 0, "the live list stayed empty");

        // The file entries found: counted while the scan runs, and at its end
        // every file entry of the volume, live and deleted (NTFS adds its own
        // metadata files).
        int files = 0;
        for (const test::ManifestEntry& e : test::ManifestOfPartition(test::LoadManifest("mbr.img"), partition))
            files += e.IsDir() ? 0 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(fileEntries() > 0, 5000);
        // (The $MFT is read in one block: its count comes with the arrangement.)
        if (barMoves)
            QVERIFY2(filesWhileRunning > 0, qPrintable(counters->text()));
        if (fs == QStringLiteral("NTFS"))
            QVERIFY2(fileEntries() >= files && fileEntries() <= files + 40, qPrintable(counters->text()));
        else
            QCOMPARE(fileEntries(), files);

        // The result: the root listed, its count line shown, the scan's texts gone.
        QVERIFY(listed.count() > 0 || listed.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 20000);
        const QString line = view->FolderStatusLabel()->text();
        QVERIFY2(line.startsWith(QStringLiteral("( Root")) && line.contains(QStringLiteral(" Files, ")) &&
                     line.endsWith(QStringLiteral(" Folders")),
                 qPrintable(line));
        QVERIFY(view->FolderStatusLabel()->isVisible());
        QVERIFY(!view->RangeLabel()->isVisible());
        QVERIFY(!view->RangeTextLabel()->isVisible());
        QVERIFY(!view->CurrentSectorLabel()->isVisible());
        QVERIFY(!view->ScanStatusLabel()->isVisible());
        QVERIFY(!view->StopButton()->isVisible());
        if (const char* dir = std::getenv("TORVANE_SCREENSHOT_DIR"))
            dialog->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/basic-results-") + fs + ".png");
        view->StopRunningWork();
    }

    // The "Populating List Items" window of a folder's listing: its Cancel
    // hides it at once and stops the listing; the dialog is given back.
    void cancelOfThePopulatingWindowStopsTheListing()
    {
        disk_->delayMs = 0;
        auto dialog = OpenDialog();
        QVERIFY(dialog);
        QVERIFY(SelectPartition(*dialog, diskNumber_, "FAT32"));
        FileSystemSearchView* view = dialog->SearchView();
        QVERIFY(ScanToResults(view));
        const TreeModel& tree = view->Results().Tree();
        TreeNodeId folder = kNoTreeNode;
        for (TreeNodeId c : tree.Children(tree.RootItem()))
            if (tree.ChildCount(c) > 0 || folder == kNoTreeNode)
                folder = c;
        QVERIFY(folder != kNoTreeNode);

        disk_->delayMs = 400;
        QSignalSpy listed(view, &BasicSearchView::listPopulated);
        view->ResultsTree()->SelectItem(folder);
        QVERIFY(view->ListBusy());
        auto* window = dialog->findChild<PopulatingWindow*>();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        // The dialog takes no input while the list fills, and keeps its look.
        QVERIFY(!test::TakesInput(dialog.get()));
        QVERIFY(dialog->isEnabled());
        auto* back = dialog->findChild<QPushButton*>(QStringLiteral("BackButton"));
        QVERIFY(back && back->isEnabled());
        QTest::mouseClick(back, Qt::LeftButton);
        QVERIFY(view->ListBusy());
        QVERIFY(!view->Session().ListJob()->StopRequested());
        window->CancelButton()->click();
        QVERIFY(!window->isVisible());
        QVERIFY(view->Session().ListJob() && view->Session().ListJob()->StopRequested());
        QVERIFY(listed.count() > 0 || listed.wait(20000));
        disk_->delayMs = 0;
        QVERIFY(!view->ListBusy());
        QVERIFY(test::TakesInput(dialog.get()));
        QVERIFY(!window->isVisible());
        view->StopRunningWork();
    }

    // The list's "Save" on GONE.BIN (deleted, beyond cluster 0xFFFF, high
    // word cleared) and the SUB folder row; then the tree's "Save" on SUB ticked.
    void listAndTreeMenusSave()
    {
        disk_->delayMs = 0;
        auto dialog = OpenDialog();
        QVERIFY(dialog);
        QVERIFY(SelectPartition(*dialog, highWordDisk_, "FAT32"));
        FileSystemSearchView* view = dialog->SearchView();
        QVERIFY(ScanToResults(view));
        QVERIFY(!view->RangeLabel()->isVisible());

        // Nothing selected yet in the list: no menu for a click there.
        view->FileList()->clearSelection();
        QVERIFY(view->MakeResultListMenu(true) == nullptr);

        // The root was listed at the end of the scan.
        const TreeNodeId root = view->Results().Tree().RootItem();
        QCOMPARE(view->ResultsTree()->SelectedItem(), root);
        ResultsFileList* list = view->FileList();
        const int gone = FindRow(list, [](const ListRowModel& rows, int r) {
            return (rows.RowData(r) & kRowDeletedBit) != 0 && rows.Cell(r, kListSize) == "20000";
        });
        const int sub = FindRow(list, [](const ListRowModel& rows, int r) {
            return rows.Cell(r, kListName) == "SUB" && rows.Cell(r, kListType) == "FOLDER";
        });
        QVERIFY(gone >= 0);
        QVERIFY(sub >= 0);
        // The row shows the stored cluster; the guessed high part sits in its hidden column.
        QVERIFY(ParseDecimalU64(list->Rows().Cell(list->sourceRow(gone), kListSelfId)) < 0x10000);
        QVERIFY(!list->Rows().Cell(list->sourceRow(gone), kBasicListAddend).empty());

        test::TempDir dir;
        std::filesystem::path dest = dir.path() / "from-list";
        QStringList opened;
        SetBrowseForFolderFunction([&dest](QWidget*) { return QString::fromStdString(dest.string()); });
        SetOpenFolderFunction([&opened](QWidget*, const QString& folder) { opened << folder; });
        struct Restore {
            ~Restore()
            {
                SetBrowseForFolderFunction({});
                SetOpenFolderFunction({});
            }
        } restore;

        list->clearSelection();
        list->selectionModel()->select(list->model()->index(gone, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->selectionModel()->select(list->model()->index(sub, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        std::unique_ptr<QMenu> menu(view->MakeResultListMenu(true));
        QVERIFY(menu);
        QStringList texts;
        QAction* save = nullptr;
        for (QAction* a : menu->actions()) {
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (a->text() == QStringLiteral("Save"))
                save = a;
        }
        QCOMPARE(texts.join(QLatin1Char('|')), QStringLiteral("Open|-|Save|Save All"));
        answerer_->texts.clear();
        save->trigger();   // returns once the completion dialog has closed
        QVERIFY2(answerer_->texts.isEmpty(), qPrintable(answerer_->texts.join(QStringLiteral(" | "))));
        // However a list save ends, no row stays selected: after the save,
        // and when the destination box is cancelled.
        QVERIFY(!list->selectionModel()->hasSelection());
        list->selectionModel()->select(list->model()->index(sub, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        bool cancelled = false;
        const std::function<bool(QWidget*)> usual = answerer_->handler;
        answerer_->handler = [&cancelled](QWidget* w) {
            auto* browse = qobject_cast<SaveBrowseDialog*>(w);
            if (browse == nullptr)
                return false;
            auto* cancel = browse->findChild<QPushButton*>(QStringLiteral("Cancel"));
            cancelled = cancel != nullptr;
            if (cancel != nullptr)
                cancel->click();
            return true;
        };
        save->trigger();
        answerer_->handler = usual;
        QVERIFY(cancelled);
        QVERIFY(!list->selectionModel()->hasSelection());

        auto sha = [&](const std::string& path) { return test::Sha256OfFile((dest / path).string()); };
        std::map<std::string, std::string> expected;
        for (const auto& m : highWordManifest_)
            if (!m.IsDir())
                expected[m.path] = m.sha256;
        const auto saved = test::HashFolder(dest);
        std::string goneName;
        for (const auto& [path, hash] : saved)
            if (path.find("ONE.BIN") != std::string::npos)
                goneName = path;
        std::string savedPaths;
        for (const auto& [path, hash] : saved)
            savedPaths += " " + path;
        QVERIFY2(!goneName.empty(), qPrintable(QStringLiteral("GONE.BIN not saved; saved:%1; boxes: %2")
                                                   .arg(QString::fromStdString(savedPaths),
                                                        answerer_->texts.join(QStringLiteral(" | ")))));
        QCOMPARE(sha(goneName), expected["/GONE.BIN"]);
        QCOMPARE(sha("SUB/A.BIN"), expected["/SUB/A.BIN"]);
        QCOMPARE(sha("SUB/B.TXT"), expected["/SUB/B.TXT"]);
        QVERIFY(!std::filesystem::exists(dest / "FILL"));

        // The tree's menu: SUB ticked, saved with what it holds.
        TreeModel& tree = view->Results().Tree();
        TreeNodeId subItem = kNoTreeNode;
        for (TreeNodeId c : tree.Children(root))
            if (tree.Text(c) == "SUB")
                subItem = c;
        QVERIFY(subItem != kNoTreeNode);
        // Ticked from the keyboard: the item made current, then Space.
        {
            QSignalSpy listed(view, &BasicSearchView::listPopulated);
            view->ResultsTree()->SelectItem(subItem);
            QVERIFY(!listed.isEmpty() || listed.wait(20000));
        }
        view->ResultsTree()->setFocus();
        QTest::keyClick(view->ResultsTree(), Qt::Key_Space);
        QCOMPARE(tree.GetCheck(subItem), CheckState::Checked);
        dest = dir.path() / "from-tree";
        std::unique_ptr<QMenu> treeMenu(view->MakeResultTreeMenu());
        QVERIFY(treeMenu);
        QCOMPARE(treeMenu->actions().size(), 1);
        QCOMPARE(treeMenu->actions().front()->text(), QStringLiteral("Save"));
        treeMenu->actions().front()->trigger();
        QVERIFY2(answerer_->texts.isEmpty(), qPrintable(answerer_->texts.join(QStringLiteral(" | "))));
        QCOMPARE(sha("SUB/A.BIN"), expected["/SUB/A.BIN"]);
        QCOMPARE(sha("SUB/B.TXT"), expected["/SUB/B.TXT"]);
        QVERIFY(!std::filesystem::exists(dest / "FILL"));
        view->StopRunningWork();
    }
};

QTEST_MAIN(BasicSearchResultsTest)
#include "basic_search_results_test.moc"
