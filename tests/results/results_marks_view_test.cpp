// What the results views draw of the marks the core sets:
//   - after a Basic scan of the fixture NTFS volume (deleted files and the
//     deleted folder tree "/Alter Ordner"), the results tree paints the
//     deleted folder's item on the deleted colour and a live folder's not,
//     and the file list paints a deleted file's row on it and a live one's not;
//   - the Deep Search dialog's file list has the Deep columns with "Volume"
//     shown and the data columns hidden (the Basic dialog's has no "Volume"),
//     and keeps the last of them, where a deleted FAT32 file's guessed high
//     cluster word goes, so a list save of that file gives its bytes back;
//   - after a Deep scan of a range holding a FAT16 and a FAT32 file system
//     (fixture logical.img), the tree shows each top folder with its volume,
//     and the list shows the volume of every row in the "Volume" column.
#include "app/ui/colour_label.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "base/deleted_mark.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/basic_search_view.h"
#include "fsrecovery/gui/deep_search_dialog.h"
#include "fsrecovery/gui/deep_search_view.h"
#include "fsrecovery/scan_log_test_support.h"
#include "fsrecovery/search_session.h"
#include "results/gui/file_list_view.h"
#include "results/save_job.h"
#include "savekit/file_list_columns.h"
#include "support/session_support.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QtTest>

#include <filesystem>
#include <optional>

using namespace torvane;

namespace {

namespace fs = std::filesystem;

// The child of `parent` with text `text`.
TreeNodeId ChildNamed(const TreeModel& tree, TreeNodeId parent, const std::string& text)
{
    for (TreeNodeId c : tree.Children(parent))
        if (tree.Text(c) == text)
            return c;
    return kNoTreeNode;
}

// The colour painted near the right end of `rect` (away from any text), in `image` of `widget`.
QColor ColourAtRightOf(const QImage& image, const QRect& rect, QWidget* viewport, QWidget* widget)
{
    const QPoint at = viewport->mapTo(widget, QPoint(rect.right() - 4, rect.center().y()));
    return image.pixelColor(at);
}

// Basic or Deep scan of a fixture volume listed as the only disk.
bool Scan(SearchSession& session, const char* image, const char* fsType)
{
    const int disk = test::AddFixtureDisk(image);
    if (disk < 0)
        return false;
    std::optional<CurrentPartition> p = test::FixtureDiskPartition({image, 0, fsType}, disk);
    if (!p)
        return false;
    if (session.RecoveryMode() == RecoveryMode::Deep) {
        p->Descriptor.ModeText = "Deep Search";
        p->RecoveryMode = RecoveryMode::Deep;
        return session.RunDeepScanHere(*p);
    }
    return session.RunScanHere(*p);
}

}  // namespace

class ResultsMarksViewTest : public QObject {
    Q_OBJECT

private slots:
    void deletedFolderAndFileAreDrawnOnTheDeletedColour()
    {
        if (!fs::exists(test::FixtureImage("ntfs.img")))
            QSKIP("ntfs.img is not unpacked");
        test::ScopedTestRegistry registry;
        SearchSession session(RecoveryMode::Basic);
        QVERIFY(Scan(session, "ntfs.img", "NTFS"));
        TreeModel& tree = session.Results().Tree();
        const TreeNodeId root = tree.RootItem();
        const TreeNodeId deletedFolder = ChildNamed(tree, root, "Alter Ordner");
        const TreeNodeId liveFolder = ChildNamed(tree, root, "Documents");
        QVERIFY(deletedFolder != kNoTreeNode && liveFolder != kNoTreeNode);
        const QColor deleted = FromColorRef(kDeletedMarkColor);

        TriStateTree view;
        view.setTreeModel(&tree);
        view.resize(420, 500);
        view.show();
        view.itemModel()->publishChanges();
        view.expand(view.indexFromNode(root));
        QCoreApplication::processEvents();
        const QModelIndex deletedIndex = view.indexFromNode(deletedFolder);
        const QModelIndex liveIndex = view.indexFromNode(liveFolder);
        QCOMPARE(deletedIndex.data(Qt::BackgroundRole).value<QColor>(), deleted);
        QVERIFY(!liveIndex.data(Qt::BackgroundRole).isValid());
        QImage shot = view.grab().toImage();
        QCOMPARE(ColourAtRightOf(shot, view.visualRect(deletedIndex), view.viewport(), &view), deleted);
        QVERIFY(ColourAtRightOf(shot, view.visualRect(liveIndex), view.viewport(), &view) != deleted);

        // The list of /Documents: "old draft.txt" is deleted, "Résumé.txt" is not.
        QVERIFY(session.RunListingHere(liveFolder));
        ResultsFileList list;
        list.UseRows(&session.FileRows());
        list.resize(700, 400);
        list.show();
        list.itemModel()->publishChanges();
        QCoreApplication::processEvents();
        const int deletedRow = session.FileRows().FindRow(kListName, "old draft.txt");
        const int liveRow = session.FileRows().FindRow(kListName, "Résumé.txt");
        QVERIFY(deletedRow >= 0 && liveRow >= 0);
        // The view may sort: find each row's place in it.
        auto viewIndex = [&](int row) {
            for (int r = 0; r < list.model()->rowCount(); ++r) {
                const QModelIndex i = list.model()->index(r, kListName);
                if (i.data().toString() == QString::fromStdString(session.FileRows().Cell(row, kListName)))
                    return i;
            }
            return QModelIndex();
        };
        const QModelIndex deletedCell = viewIndex(deletedRow), liveCell = viewIndex(liveRow);
        QVERIFY(deletedCell.isValid() && liveCell.isValid());
        shot = list.grab().toImage();
        QCOMPARE(ColourAtRightOf(shot, list.visualRect(deletedCell), list.viewport(), &list), deleted);
        QVERIFY(ColourAtRightOf(shot, list.visualRect(liveCell), list.viewport(), &list) != deleted);
        list.UseRows(nullptr);
        view.setTreeModel(nullptr);
    }

    void deepDialogListHasTheVolumeColumn()
    {
        DeepSearchDialog deep;
        ResultsFileList* list = deep.SearchView()->FileList();
        QCOMPARE(list->model()->columnCount(), kDeepListColumnCount);
        QCOMPARE(list->model()->headerData(kDeepListVolume, Qt::Horizontal).toString(), QStringLiteral("Volume"));
        QVERIFY(!list->isColumnHidden(kDeepListVolume));
        QVERIFY(list->columnWidth(kDeepListVolume) > 0);
        for (int c = kListSelfId; c <= kDeepListAddend; ++c)
            QVERIFY2(list->isColumnHidden(c) || list->columnWidth(c) == 0, qPrintable(QString::number(c)));

        BasicSearchDialog basic;
        QCOMPARE(basic.SearchView()->FileList()->model()->columnCount(), kBasicListColumnCount);
    }

    // The Deep dialog's list keeps every Deep data column: the high part of
    // a deleted FAT32 file's first cluster, which its entry lost, is guessed
    // by the listing into the last of them, and a save of the row reads it.
    void deepDialogListKeepsTheGuessedHighClusterWord()
    {
        if (!fs::exists(test::FixtureImage("fat32-highword.img")))
            QSKIP("fat32-highword.img is not unpacked");
        test::ScopedTestRegistry registry;
        DeepSearchDialog dialog;
        SearchSession& session = dialog.SearchView()->Session();
        QVERIFY(Scan(session, "fat32-highword.img", "FAT32"));
        QVERIFY(session.RunListingHere(session.Results().Tree().RootItem()));
        const ListRowModel& rows = session.FileRows();
        int gone = -1;
        for (int r = 0; r < rows.RowCount(); ++r)
            if ((rows.RowData(r) & kRowDeletedBit) != 0 && rows.Cell(r, kListName).find("ONE.BIN") != std::string::npos)
                gone = r;
        QVERIFY(gone >= 0);

        const std::optional<SaveRow> row = session.SaveRowOfList(gone);
        QVERIFY(row);
        test::TempDir dir;
        SaveRequest request = session.ListSaveRequest({*row});
        request.destination = dir.path().string();
        SaveJob save(request);
        QVERIFY(save.RunHere());
        std::string expected;
        for (const test::ManifestEntry& e : test::LoadManifest("fat32-highword.img"))
            if (e.path == "/GONE.BIN")
                expected = e.sha256;
        QVERIFY(!expected.empty());
        const auto saved = test::HashFolder(dir.path());
        QCOMPARE(saved.size(), std::size_t(1));
        QCOMPARE(saved.begin()->second, expected);
    }

    void deepResultOfTwoVolumesShowsEachFoldersVolume()
    {
        if (!fs::exists(test::FixtureImage("logical.img")))
            QSKIP("logical.img is not unpacked");
        test::ScopedTestRegistry registry;
        SearchSession session(RecoveryMode::Deep);
        QVERIFY(Scan(session, "logical.img", ""));
        QCOMPARE(session.Volumes()->Size(), std::size_t(2));
        TreeModel& tree = session.Results().Tree();
        const TreeNodeId root = tree.RootItem();
        TriStateTree view;
        view.setTreeModel(&tree);
        view.show();
        view.itemModel()->publishChanges();
        QCoreApplication::processEvents();
        QCOMPARE(view.indexFromNode(ChildNamed(tree, root, "Dokumente")).data().toString(),
                 QStringLiteral("Dokumente  [FAT16 at sector 0]"));
        QCOMPARE(view.indexFromNode(ChildNamed(tree, root, "Bilder")).data().toString(),
                 QStringLiteral("Bilder  [FAT32 at sector 32768]"));

        QVERIFY(session.RunListingHere(root));
        ResultsFileList list;
        list.UseRows(&session.FileRows());
        list.ShowResultColumns();
        list.resize(900, 400);   // about the list's width in the dialog at its default size
        list.show();
        list.itemModel()->publishChanges();
        list.FitColumnsToContent();
        QCoreApplication::processEvents();
        const ListRowModel& rows = session.FileRows();
        const int bilder = rows.FindRow(kListName, "Bilder");
        const int oben = rows.FindRow(kListName, "oben.bin");
        QVERIFY(bilder >= 0 && oben >= 0);
        QCOMPARE(rows.Cell(bilder, kDeepListVolume), std::string("FAT32 at sector 32768"));
        QCOMPARE(rows.Cell(oben, kDeepListVolume), std::string("FAT16 at sector 0"));
        // The column is on screen at the list's width.
        QVERIFY(!list.isColumnHidden(kDeepListVolume));
        QVERIFY(list.columnViewportPosition(kDeepListVolume) + list.columnWidth(kDeepListVolume) <=
                list.viewport()->width() + 1);
        list.UseRows(nullptr);
        view.setTreeModel(nullptr);
    }
};

QTEST_MAIN(ResultsMarksViewTest)
#include "results_marks_view_test.moc"
