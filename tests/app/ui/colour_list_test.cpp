// The colour list: header-click sorting through a proxy (the data keeps its
// order), hidden data columns that stay hidden, and row colours.
#include "app/ui/colour_list.h"
#include "base/list_model.h"
#include "support/worker_hold.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace torvane;

namespace {

// Name | Size | Id (hidden data column)
void Fill(ListRowModel& m) {
    m.InsertColumn(0, "Name", 120);
    m.InsertColumn(1, "Size", 80);
    m.InsertColumn(2, "Id", 0);
    m.AppendRow({"b.jpg", "4294967296", "11"});
    m.AppendRow({"a.jpg", "100000000", "12"});
    m.AppendRow({"c.jpg", "999999999", "13"});
    m.AppendRow({"d.jpg", "5", "14"});
}

QStringList Column(const QTableView& v, int col) {
    QStringList out;
    for (int r = 0; r < v.model()->rowCount(); ++r) out << v.model()->index(r, col).data().toString();
    return out;
}

void ClickHeader(ColourList& view, int section) {
    QHeaderView* h = view.horizontalHeader();
    const QPoint p(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
}

}  // namespace

class ColourListTest : public QObject {
    Q_OBJECT
private slots:
    void headerClicksSortTheViewNotTheData();
    void selectionAndColoursTravelWithTheirRow();
    void hiddenColumnsStayHidden();
    void emptyListStillReportsSorted();
    void hideColumnList();
    void iconsSurviveARowModelSwap();
    void tabLeavesTheList_data();
    void tabLeavesTheList();
    void spaceTicksTheCurrentRow_data();
    void spaceTicksTheCurrentRow();
    void aLongListIsTakenInAFewThousandRowsPerTurn_data();
    void aLongListIsTakenInAFewThousandRowsPerTurn();
    void theWindowDrawsWhileAWorkerHoldsTheRows();
};

void ColourListTest::headerClicksSortTheViewNotTheData() {
    ListRowModel rows;
    Fill(rows);
    ColourList view;
    view.setRowModel(&rows);
    view.ShowColumn(2, false);
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy sorted(&view, &ColourList::sorted);

    ClickHeader(view, 1);  // first click: ascending, sizes by value (64-bit)
    QCOMPARE(Column(view, 1), QStringList({"5", "100000000", "999999999", "4294967296"}));
    QCOMPARE(sorted.count(), 1);
    QCOMPARE(sorted.at(0).at(0).toInt(), 1);
    QCOMPARE(sorted.at(0).at(1).toBool(), true);

    ClickHeader(view, 1);  // the same column again: descending
    QCOMPARE(Column(view, 1), QStringList({"4294967296", "999999999", "100000000", "5"}));
    QCOMPARE(sorted.at(1).at(1).toBool(), false);

    ClickHeader(view, 0);  // another column: ascending
    QCOMPARE(Column(view, 0), QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    QCOMPARE(sorted.at(2).at(1).toBool(), true);

    // The rows other code reads by index are still in the order written.
    QCOMPARE(rows.Cell(0, 0), std::string("b.jpg"));
    QCOMPARE(rows.Cell(3, 0), std::string("d.jpg"));
    QCOMPARE(view.sourceRow(0), 1);  // a.jpg is row 1 of the data
    QCOMPARE(view.viewRow(0), 1);    // b.jpg shows second
    // A working-table rule can replace the readings for a column.
    view.sortProxy()->setColumnSortRule(0, SortRule::TextNoCase);
    rows.AppendRow({"B.JPG", "1", "15"});
    QVERIFY(QTest::qWaitFor([&] { return view.model()->rowCount() == 5; }));
    view.SortByColumn(0, true);
    QCOMPARE(Column(view, 0), QStringList({"a.jpg", "b.jpg", "B.JPG", "c.jpg", "d.jpg"}));
}

void ColourListTest::selectionAndColoursTravelWithTheirRow() {
    ListRowModel rows;
    Fill(rows);
    ColourList view;
    view.setRowModel(&rows);
    view.AddRowColor(3, 0xFAF0E6);  // d.jpg
    view.itemModel()->publishChanges();
    view.selectRow(view.viewRow(2));  // c.jpg
    view.SortByColumn(1, true);
    QCOMPARE(view.selectedSourceRows(), QList<int>({2}));
    QCOMPARE(view.model()->index(view.viewRow(2), 0).data().toString(), QString("c.jpg"));
    // d.jpg (size 5) is first now, and its colour came with it: RGB(230, 240, 250).
    QCOMPARE(view.model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(230, 240, 250));
    QVERIFY(!view.model()->index(1, 0).data(Qt::BackgroundRole).isValid());
    // Alternating colours go by view row; an entry of its own still wins.
    view.SetAlternateRows(true, 0xFAF0E6, 0xFFFFFF);
    QCOMPARE(view.model()->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(230, 240, 250));
    QCOMPARE(view.model()->index(2, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 255));
}

void ColourListTest::hiddenColumnsStayHidden() {
    ListRowModel rows;
    Fill(rows);
    ColourList view;
    view.setRowModel(&rows);
    QVERIFY(view.ShowColumn(2, false));
    QVERIFY(!view.ShowColumn(7, false));  // no such column: refused
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Ctrl + keypad plus autosizes every column; the data column stays hidden.
    QTest::keyClick(&view, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    QVERIFY(view.isColumnHidden(2));
    QVERIFY(!view.isColumnHidden(1));
    // A divider double-click autosize of the hidden column changes nothing.
    view.resizeColumnToContents(2);
    QVERIFY(view.isColumnHidden(2));
    // Sorting, refilling and clearing keep it hidden.
    view.SortByColumn(2, true);
    QVERIFY(view.isColumnHidden(2));
    rows.Clear();
    rows.AppendRow({"x", "1", "99"});
    QVERIFY(QTest::qWaitFor([&] { return view.model()->rowCount() == 1; }));
    QVERIFY(view.isColumnHidden(2));
    // The hidden cell is still data the owner can read.
    QCOMPARE(rows.Cell(0, 2), std::string("99"));
    QVERIFY(view.ShowColumn(2, true));
    QVERIFY(!view.isColumnHidden(2));
}

void ColourListTest::emptyListStillReportsSorted() {
    ListRowModel rows;
    rows.InsertColumn(0, "Name");
    ColourList view;
    view.setRowModel(&rows);
    QSignalSpy sorted(&view, &ColourList::sorted);
    view.SortByColumn(0, true);
    QCOMPARE(sorted.count(), 1);
    view.SortByColumn(5, true);  // beyond the header: nothing
    QCOMPARE(sorted.count(), 1);
}

void ColourListTest::hideColumnList() {
    ListRowModel rows;
    Fill(rows);
    HiddenColumnList view;
    view.setRowModel(&rows);
    view.ShowColumn(2, false);
    QCOMPARE(view.horizontalHeader()->minimumSectionSize(), 20);
    QVERIFY(!view.horizontalHeader()->sectionsClickable());  // it does not sort
    QTest::keyClick(&view, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    QVERIFY(view.isColumnHidden(2));
    rows.AddRowColor(0, 0x0000FF);
    view.itemModel()->publishChanges();
    QVERIFY(!view.model()->index(0, 0).data(Qt::BackgroundRole).isValid());  // no colours
}

// The image list belongs to the view: set before the rows or kept across a
// change of row model, the first column shows the row's icon.
void ColourListTest::iconsSurviveARowModelSwap() {
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    ListRowModel models[2];  // outlive the view, whatever fails
    ColourList view;
    view.setImageList({QIcon(red), QIcon(blue)});
    for (ListRowModel& rows : models) {
        Fill(rows);
        rows.SetRowImage(0, 1);
        view.setRowModel(&rows);
        view.itemModel()->publishChanges();
        const QVariant icon = view.model()->index(view.viewRow(0), 0).data(Qt::DecorationRole);
        QVERIFY2(icon.canConvert<QIcon>() && !icon.value<QIcon>().isNull(), "the row shows its icon");
        QCOMPARE(icon.value<QIcon>().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));
    }
}

// Tab and Shift+Tab move the focus out of a list to the controls beside it,
// the list's current row unchanged; the arrow keys still move between rows.
void ColourListTest::tabLeavesTheList_data()
{
    QTest::addColumn<bool>("sorting");
    QTest::newRow("colour list") << true;
    QTest::newRow("hidden-column list") << false;
}

void ColourListTest::tabLeavesTheList()
{
    QFETCH(bool, sorting);
    ListRowModel rows;
    Fill(rows);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    QTableView* view = nullptr;
    if (sorting) {
        auto* list = new ColourList(&window);
        list->setRowModel(&rows);
        view = list;
    } else {
        auto* list = new HiddenColumnList(&window);
        list->setRowModel(&rows);
        view = list;
    }
    auto* after = new QPushButton(QStringLiteral("Save Data"), &window);
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    window.resize(500, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    view->setFocus();
    view->setCurrentIndex(view->model()->index(1, 0));
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Tab);
    QTRY_VERIFY(after->hasFocus());
    QCOMPARE(view->currentIndex().row(), 1);
    QCOMPARE(view->currentIndex().column(), 0);

    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(before->hasFocus());
    QCOMPARE(view->currentIndex().row(), 1);

    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex().row(), 2);
}

// Space ticks or clears the box of the current row, whichever of the row's
// cells is current (a row clicked on its description, as the file types of
// the signature search are); a row without a box is left as it is.
void ColourListTest::spaceTicksTheCurrentRow_data()
{
    QTest::addColumn<int>("column");
    QTest::newRow("the box's cell") << 0;
    QTest::newRow("another cell") << 1;
}

void ColourListTest::spaceTicksTheCurrentRow()
{
    QFETCH(int, column);
    ListRowModel rows;
    Fill(rows);
    rows.SetRowChecked(0, true);
    rows.SetRowChecked(1, true);
    ColourList view;
    view.setRowModel(&rows);
    view.itemModel()->publishChanges();
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    view.setCurrentIndex(view.model()->index(view.viewRow(1), column));
    QTest::keyClick(&view, Qt::Key_Space);
    QCOMPARE(rows.RowChecked(1), std::optional<bool>(false));
    QCOMPARE(rows.RowChecked(0), std::optional<bool>(true));
    QTest::keyClick(&view, Qt::Key_Space);
    QCOMPARE(rows.RowChecked(1), std::optional<bool>(true));

    view.setCurrentIndex(view.model()->index(view.viewRow(2), column));
    QTest::keyClick(&view, Qt::Key_Space);
    QCOMPARE(rows.RowChecked(2), std::optional<bool>());
}

void ColourListTest::aLongListIsTakenInAFewThousandRowsPerTurn_data()
{
    QTest::addColumn<bool>("sorted");
    QTest::newRow("in the rows' order") << false;
    QTest::newRow("sorted by a column") << true;
}

// A worker hands in 10,000 rows at once (a listing): the view takes them at
// most kRowsPerTurn per turn of the event loop, the window answering in
// between, until it has them all in the right order; a new listing (the rows
// cleared, refilled) goes the same way.
void ColourListTest::aLongListIsTakenInAFewThousandRowsPerTurn()
{
    QFETCH(bool, sorted);
    ListRowModel rows;
    rows.InsertColumn(0, "Name");
    rows.InsertColumn(1, "Size");
    ColourList view;
    view.setRowModel(&rows);
    if (sorted)
        view.SortByColumn(1, false);
    constexpr int kRows = 10000;
    for (int round = 0; round < 2; ++round) {
        std::vector<ListRow> batch;
        for (int i = 0; i < kRows; ++i)
            batch.push_back(ListRow{{"f" + std::to_string(i), std::to_string(i)}, 0, -1, std::nullopt, std::nullopt});
        std::thread worker([&] {
            if (round == 1)
                rows.Clear();
            rows.InsertRows(rows.RowCount(), std::move(batch));
        });
        QSignalSpy published(view.itemModel(), &ListItemModel::published);
        worker.join();
        // The worker's wake reaches the view in a turn of the event loop,
        // which takes the first rows; each later turn's queued call the next.
        QVERIFY(published.wait(5000));
        int turns = 1;
        QVERIFY(view.model()->rowCount() <= int(ListItemModel::kRowsPerTurn));
        while (!view.itemModel()->allPublished() && turns < 100) {
            QCoreApplication::sendPostedEvents();  // one turn's posted calls
            ++turns;
            QVERIFY2(view.model()->rowCount() <= turns * int(ListItemModel::kRowsPerTurn),
                     qPrintable(QStringLiteral("%1 rows after %2 turns").arg(view.model()->rowCount()).arg(turns)));
        }
        QCOMPARE(view.model()->rowCount(), kRows);
        QCOMPARE(turns, (kRows + int(ListItemModel::kRowsPerTurn) - 1) / int(ListItemModel::kRowsPerTurn));
        const QModelIndex first = view.model()->index(0, 1);
        QCOMPARE(first.data().toString(), sorted ? QStringLiteral("9999") : QStringLiteral("0"));
        QCOMPARE(view.model()->index(kRows - 1, 1).data().toString(),
                 sorted ? QStringLiteral("0") : QStringLiteral("9999"));
    }
}

// A worker holds the rows (handing in a batch, kept from a processor): the
// window still draws. The rows it drew before show as they were; a row not
// read yet comes empty and is drawn again once the worker lets go. Before,
// the paint waited for the worker (here: for ever).
void ColourListTest::theWindowDrawsWhileAWorkerHoldsTheRows()
{
    ListRowModel rows;
    rows.InsertColumn(0, "Name");
    rows.InsertColumn(1, "Size");
    constexpr int kRows = 2000;
    for (int i = 0; i < kRows; ++i)
        rows.AppendRow({"f" + std::to_string(i), std::to_string(i)});
    ColourList view;
    view.setRowModel(&rows);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.viewport()->repaint();  // the first rows drawn

    test::WorkerHold worker(rows);
    view.viewport()->repaint();
    view.scrollToBottom();
    view.viewport()->repaint();
    QCOMPARE(view.model()->index(0, 0).data().toString(), QStringLiteral("f0"));
    QCOMPARE(view.model()->index(0, 1).data().toString(), QStringLiteral("0"));
    QVERIFY(!view.model()->index(kRows - 1, 0).data().isValid());
    QCOMPARE(view.model()->rowCount(), kRows);
    QSignalSpy redrawn(view.itemModel(), &QAbstractItemModel::dataChanged);
    worker.Release();
    QVERIFY(redrawn.wait());
    QVERIFY(redrawn.at(0).at(1).value<QModelIndex>().row() >= kRows - 1);
    QCOMPARE(view.model()->index(kRows - 1, 0).data().toString(), QStringLiteral("f1999"));
}

QTEST_MAIN(ColourListTest)
#include "colour_list_test.moc"
