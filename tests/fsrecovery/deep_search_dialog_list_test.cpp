// The Deep Search dialog's file list on FAT32 rows, through its widgets: a
// Deep Search of a FAT32 volume whose folder /SUB/DEEP lies beyond cluster
// 0xFFFF and holds the deleted DROP.BIN, whose entry lost its cluster high
// word, the live KEEP.TXT and the deleted LAST.BIN, which lost its high word
// too. The folder selected in the tree lists the three; the list's "Save" of
// their rows and its "Open" of each write them byte for byte, as the
// fixture's manifest says. The rows are read back with the Deep list's own
// columns: the FAT volume row in column 9 is no cluster addend, and the
// addend in column 11 is what completes a deleted file's first cluster.
#include "../e2e/sha256.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "base/program_state.h"
#include "base/start_up.h"
#include "disk/drive_refresh.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/deep_search_dialog.h"
#include "fsrecovery/gui/deep_search_view.h"
#include "platform/device_registry.h"
#include "results/gui/file_list_view.h"
#include "results/gui/open_export_folder_dialog.h"
#include "results/gui/open_single_file_dialog.h"
#include "results/gui/save_browse_dialog.h"
#include "results/gui/saving_dialog.h"
#include "savekit/file_list_columns.h"
#include "savekit/save_session.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/gui_support.h"
#include "support/session_support.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

using namespace torvane;
namespace fs = std::filesystem;

namespace {

}  // namespace

class DeepSearchDialogListTest : public QObject {
    Q_OBJECT

private:
    int disk_ = -1;
    std::map<std::string, test::ManifestEntry> manifest_;   // by path
    test::TempDir temp_;
    test::TempDir tempParent_;
    QStringList opened_;
    test::BoxAnswerer* answerer_ = nullptr;

    std::unique_ptr<DeepSearchDialog> OpenDialog()
    {
        auto dialog = std::make_unique<DeepSearchDialog>();
        test::PrepareDrivePanel(dialog->DrivePanel());
        dialog->DeepView()->SetPassIntervals(std::chrono::milliseconds(60), std::chrono::milliseconds(150));
        dialog->resize(1100, 720);
        dialog->show();
        if (!test::RefreshDrives(dialog->DrivePanel()))
            return nullptr;
        return dialog;
    }

    // The row of the file of `size` bytes in the list, as the view shows it; -1 when none.
    static int ViewRowOf(ResultsFileList* list, std::uint64_t size)
    {
        for (int view = 0; view < list->model()->rowCount(); ++view) {
            const int row = list->sourceRow(view);
            if (list->Rows().Cell(row, kListType) != "FOLDER" &&
                list->Rows().Cell(row, kListSize) == std::to_string(size))
                return view;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        ProgramState::Instance().RecoveryMode = RecoveryMode::Deep;
        DeviceRegistry::Instance().SetSysfsRoot("");
        std::ifstream in(test::FixtureImage("fat32-highword.img"), std::ios::binary);
        QVERIFY2(in.good(), "fixture fat32-highword.img not unpacked");
        const std::string volume((std::istreambuf_iterator<char>(in)), {});
        disk_ = DeviceRegistry::Instance().RegisterMemoryDisk(
            MakeMemoryDevice("fat32-highword disk", test::AsPartitionedDisk(volume)));
        QVERIFY(disk_ >= 0);
        for (const test::ManifestEntry& e : test::LoadManifest("fat32-highword.img"))
            manifest_[e.path] = e;
        QVERIFY(manifest_.count("/SUB/DEEP/DROP.BIN"));
        QVERIFY(manifest_.count("/SUB/DEEP/KEEP.TXT"));
        QVERIFY(manifest_.count("/SUB/DEEP/LAST.BIN"));
        TemporaryExtractFolder::Instance().SetParentForTests(tempParent_.path().string());
        SetShellOpenFileFunction([this](const QString& path) {
            opened_ << path;
            return true;
        });
        answerer_ = new test::BoxAnswerer;
    }

    void cleanupTestCase()
    {
        SetShellOpenFileFunction({});
        SetBrowseForFolderFunction({});
        SetOpenFolderFunction({});
        delete answerer_;
    }

    // The Deep list has the Deep Search's twelve columns, its data columns
    // hidden, and last the shown volume of every row.
    void deepListHasItsOwnColumns()
    {
        auto dialog = OpenDialog();
        QVERIFY(dialog);
        ResultsFileList* list = dialog->SearchView()->FileList();
        ListRowModel& rows = list->Rows();
        QCOMPARE(rows.ColumnCount(), kDeepListColumnCount);
        const char* titles[] = {"Name", "Type", "Size", "Date", "Time", "Sector-Debug Info 1", "ParentMFT-Debug Info 2",
                                "SelfMFT-Debug Info 3", "SFN", "FILE_SYS", "attr", "INDX", "Volume"};
        for (int c = 0; c < kDeepListColumnCount; ++c) {
            QCOMPARE(rows.Column(c).name, std::string(titles[c]));
            QCOMPARE(list->isColumnHidden(c), c >= kListSelfId && c != kDeepListVolume);
        }
    }

    // Save and Open of the list's rows of a high folder's deleted and live files.
    void listRowsOfAHighFolderSaveAndOpenWhole()
    {
        auto dialog = OpenDialog();
        QVERIFY(dialog);
        DeepSearchView* view = dialog->DeepView();
        DriveTreeView* panel = dialog->DrivePanel();
        DriveInventory& inv = *panel->Inventory();
        const TreeNodeId diskItem = FindDiskTreeItem(inv, disk_, inv.PhysicalDrivesItem);
        QVERIFY(diskItem != kNoTreeNode);
        panel->Tree()->itemModel()->publishChanges();
        panel->Tree()->SelectItem(inv.Tree.FirstChild(diskItem));
        QCoreApplication::processEvents();
        QCOMPARE(panel->LastSelection().NodeKindText, std::string("part"));
        QCOMPARE(view->FileSystemCombo()->currentText(), QStringLiteral("FAT32"));

        // Scan Now, to its end; the end-of-search box answered.
        QSignalSpy finished(view, &FileSystemSearchView::scanFinished);
        view->ScanNowButton()->click();
        QVERIFY(finished.wait(120000));
        QTRY_VERIFY_WITH_TIMEOUT(view->Session().EndBoxShown(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!view->ListBusy(), 20000);

        // /SUB/DEEP selected in the tree lists its files.
        TreeModel& tree = view->Results().Tree();
        TreeNodeId deep = kNoTreeNode;
        for (TreeNodeId n = tree.NextPreOrder(tree.RootItem(), tree.RootItem()); n != kNoTreeNode;
             n = tree.NextPreOrder(n, tree.RootItem()))
            if (tree.Text(n) == "DEEP")
                deep = n;
        QVERIFY(deep != kNoTreeNode);
        QSignalSpy listed(view, &FileSystemSearchView::listPopulated);
        view->ResultsTree()->SelectItem(deep);
        QVERIFY(!listed.isEmpty() || listed.wait(20000));
        ResultsFileList* list = view->FileList();
        const int drop = ViewRowOf(list, manifest_["/SUB/DEEP/DROP.BIN"].size);
        const int keep = ViewRowOf(list, manifest_["/SUB/DEEP/KEEP.TXT"].size);
        const int last = ViewRowOf(list, manifest_["/SUB/DEEP/LAST.BIN"].size);
        QVERIFY2(drop >= 0, "DROP.BIN not listed");
        QVERIFY(keep >= 0);
        QVERIFY2(last >= 0, "LAST.BIN not listed");
        // The row shows the cluster as stored (below 0x10000); the Deep
        // columns carry the volume row and the high part's addend.
        const int dropRow = list->sourceRow(drop);
        QVERIFY(std::stoull(list->Rows().Cell(dropRow, kListSelfId)) < 0x10000);
        QCOMPARE(list->Rows().Cell(dropRow, kDeepListVolumeRow), std::string("1"));
        QCOMPARE(list->Rows().Cell(dropRow, kDeepListAddend), std::string("65535"));

        // The list's Save of both rows.
        const fs::path dest = temp_.path() / "from-list";
        QString completion;
        QStringList messages;
        std::optional<SaveRequest> request;   // what the saving dialog was given
        SetBrowseForFolderFunction([&dest](QWidget*) { return QString::fromStdString(dest.string()); });
        SetOpenFolderFunction([](QWidget*, const QString&) {});
        answerer_->SetHandler([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                messages << box->text();
                box->accept();
            } else if (w->objectName() == QStringLiteral("CSaveBrowse")) {
                auto* browse = w->findChild<QPushButton*>(QStringLiteral("Browse"));
                auto* ok = w->findChild<QPushButton*>(QStringLiteral("OK"));
                if (browse && ok) {
                    browse->click();
                    ok->click();
                }
            } else if (auto* done = qobject_cast<OpenExportFolderDialog*>(w)) {
                if (auto* saving = qobject_cast<SavingDialog*>(done->parentWidget()))
                    request = saving->Job().Request();
                completion = done->Text();
                if (auto* ok = done->findChild<QPushButton*>(QStringLiteral("OK")))
                    ok->click();
            }
        });
        list->clearSelection();
        for (int row : {drop, keep, last})
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        std::unique_ptr<QMenu> menu(view->MakeResultListMenu(true));
        QVERIFY(menu);
        QAction* save = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Save"))
                save = a;
        QVERIFY(save);
        save->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!completion.isEmpty(), 60000);
        answerer_->handler = nullptr;
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QStringLiteral(" | "))));
        QCOMPARE(completion, QString::fromLatin1(kSaveSuccessText));
        // A list save of a Deep result: its FAT folders are walked as the
        // Deep Search walks them (no continuation behind a one-cluster folder).
        QVERIFY(request);
        QCOMPARE(request->source, SaveSource::List);
        QVERIFY(!request->basicSearch);
        const auto saved = test::HashFolder(dest);
        QCOMPARE(saved.size(), std::size_t(3));
        for (const auto& [row, path] : {std::pair{drop, "/SUB/DEEP/DROP.BIN"}, std::pair{keep, "/SUB/DEEP/KEEP.TXT"},
                                        std::pair{last, "/SUB/DEEP/LAST.BIN"}}) {
            const std::string name = list->Rows().Cell(list->sourceRow(row), kListName);
            QVERIFY2(saved.count(name), name.c_str());
            QVERIFY2(saved.at(name) == manifest_[path].sha256, path);
        }

        // The list's Open of each row: the copy is the file.
        for (const auto& [row, path] : {std::pair{drop, "/SUB/DEEP/DROP.BIN"}, std::pair{keep, "/SUB/DEEP/KEEP.TXT"},
                                        std::pair{last, "/SUB/DEEP/LAST.BIN"}}) {
            opened_.clear();
            list->clearSelection();
            list->selectRow(row);
            QSignalSpy done(view, &FileSystemSearchView::fileOpened);
            view->OnOpenFile();
            QVERIFY(!done.isEmpty() || done.wait(20000));
            QCOMPARE(opened_.size(), 1);
            QVERIFY2(test::Sha256OfFile(opened_.front().toStdString()) == manifest_[path].sha256, path);
        }
        view->StopRunningWork();
    }
};

QTEST_MAIN(DeepSearchDialogListTest)
#include "deep_search_dialog_list_test.moc"
