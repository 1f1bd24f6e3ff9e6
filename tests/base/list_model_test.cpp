#include "base/list_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvane {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// The per-pair readings of a header-click sort.
TEST(CompareCells, ReadingTable) {
    struct Case {
        const char* a;
        const char* b;
        int expect;  // sign of CompareCells(a, b)
        const char* why;
    };
    const Case cases[] = {
        {"ff", "1a", 1, "hexadecimal 255 after 26"},
        {"abc", "b", 1, "hexadecimal 0xABC after 0xB, unlike text order"},
        {"1e5", "1f0", -1, "1e5 is hexadecimal 0x1E5"},
        {"1.5", "10", -1, "decimal reading"},
        {"50%", "7%", 1, "decimal with a percent sign"},
        {"-5", "3", -1, "a minus sign is not hexadecimal: -5 before 3"},
        {"12-MAR-2015", "05-Jan-2016", -1, "dates in time order, not text order"},
        {"05-JAN-2016 10:00:00", "05-JAN-2016 09:59:59", 1, "date and time"},
        {"9:05:00", "10:00:00", -1, "times"},
        {"10", "x", -1, "falls through to text"},
        {"Zed", "quo", -1, "text is case-sensitive (Z before q)"},
        {"", "0", -1, "empty text sorts first"},
        {"  0x1F", "30", -1, "blanks and an 0x prefix are read as hexadecimal (0x1F = 31 < 0x30 = 48)"},
        {"nan", "inf", 1, "NaN is no decimal: compared as text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Sign(CompareCells(c.a, c.b)), c.expect) << c.a << " vs " << c.b;
        EXPECT_EQ(Sign(CompareCells(c.b, c.a)), -c.expect) << c.b << " vs " << c.a;
    }
}

// Sizes of 9 digits and more, and beyond 32 bits, keep their numeric order
// (a 32-bit hexadecimal reading saturates and makes them all equal).
TEST(CompareCells, LargeSizesSortByValue) {
    std::vector<std::string> sizes = {"18446744073709551615", "4294967296", "100000000", "999999999",
                                      "4294967295", "5", "0", "123456789012"};
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const std::string& a, const std::string& b) { return CompareCells(a, b) < 0; });
    EXPECT_EQ(sizes, (std::vector<std::string>{"0", "5", "100000000", "999999999", "4294967295", "4294967296",
                                               "123456789012", "18446744073709551615"}));
    // Beyond 64 bits still exact.
    EXPECT_LT(CompareCells("18446744073709551616", "99999999999999999999"), 0);
    EXPECT_EQ(CompareCells("007", "7"), 0);
}

// A column is sorted with one reading, so the order is total even in a
// mixed column where the per-pair rule would go round in a circle.
TEST(CompareCells, ColumnReadingIsTotal) {
    // Per pair: "ab" > "b" (hex), "b" > "az" (text), "az" > "ab" (text): a circle.
    ASSERT_GT(CompareCells("ab", "b"), 0);
    ASSERT_GT(CompareCells("b", "az"), 0);
    ASSERT_GT(CompareCells("az", "ab"), 0);
    const std::vector<std::string_view> names = {"ab", "b", "az"};
    EXPECT_EQ(ColumnReading(names), CellReading::Text);
    // All-hex and all-size columns keep their numeric readings; empty cells don't count.
    EXPECT_EQ(ColumnReading({"abc", "b", ""}), CellReading::Hex);
    EXPECT_EQ(ColumnReading({"10", "", "4294967296"}), CellReading::DecimalInteger);
    EXPECT_EQ(ColumnReading({"1.5", "10", "50%"}), CellReading::Decimal);
    EXPECT_EQ(ColumnReading({"01-JAN-2020", "12:00:00"}), CellReading::DateTime);
    EXPECT_EQ(ColumnReading({"", ""}), CellReading::Text);
    EXPECT_LT(CompareColumnCells(CellReading::DecimalInteger, "", "0"), 0);
    EXPECT_GT(CompareColumnCells(CellReading::Hex, "abc", "b"), 0);
}

TEST(CompareCells, RejectsMalformedDatesAndNumbers) {
    EXPECT_FALSE(CellPasses(CellReading::DateTime, "32-JAN-2020"));
    EXPECT_FALSE(CellPasses(CellReading::DateTime, "01-XYZ-2020"));
    EXPECT_FALSE(CellPasses(CellReading::DateTime, "24:00:00"));
    EXPECT_FALSE(CellPasses(CellReading::DateTime, "01-JAN-20"));
    EXPECT_TRUE(CellPasses(CellReading::DateTime, "1-jan-2020"));
    EXPECT_FALSE(CellPasses(CellReading::Hex, "0x"));
    EXPECT_FALSE(CellPasses(CellReading::Hex, "-1"));
    EXPECT_FALSE(CellPasses(CellReading::Decimal, "1.5.3"));
    EXPECT_FALSE(CellPasses(CellReading::Decimal, "+-1"));
    EXPECT_FALSE(CellPasses(CellReading::Decimal, "%"));
    EXPECT_TRUE(CellPasses(CellReading::Decimal, "+2.5e3"));
}

// The explicit, data-reordering sort uses the list sorting rules of the
// working tables: numeric cells as 64-bit numbers, text without case.
TEST(ListRowModel, SortRowsNumericAndText) {
    ListRowModel m;
    m.InsertColumn(0, "Name");
    m.InsertColumn(1, "Size");
    m.AppendRow({"b", "4294967296"});
    m.AppendRow({"A", "10"});
    m.AppendRow({"D", "4294967295"});
    m.AppendRow({"c", "x"});
    m.AppendRow({"a", "-3"});
    m.SortRows(1, SortRule::Numeric);
    std::vector<std::string> sizes;
    for (int r = 0; r < m.RowCount(); ++r) sizes.push_back(m.Cell(r, 1));
    EXPECT_EQ(sizes, (std::vector<std::string>{"-3", "x", "10", "4294967295", "4294967296"}));
    m.SortRows(0, SortRule::TextNoCase);
    std::vector<std::string> names;
    for (int r = 0; r < m.RowCount(); ++r) names.push_back(m.Cell(r, 0));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "A", "b", "c", "D"}));  // equal keys keep their order
}

TEST(ListRowModel, RowsColumnsAndColours) {
    ListRowModel m;
    m.InsertColumn(0, "Name");
    m.InsertColumn(1, "Id", 0);
    EXPECT_EQ(m.AppendRow({"one", "1", "dropped"}), 0);
    EXPECT_EQ(m.AppendRow({"two"}), 1);
    EXPECT_EQ(m.Cell(1, 1), "");
    EXPECT_EQ(m.Cell(0, 2), "");  // out of range: empty, no crash
    EXPECT_EQ(m.InsertRow(99, {"three", "3"}), 2);
    m.InsertColumn(1, "Mid");
    EXPECT_EQ(m.RowCells(2), (std::vector<std::string>{"three", "", "3"}));
    EXPECT_EQ(m.FindRow(2, "3"), 2);

    // Colour entries follow inserts and deletes of the rows before them.
    m.AddRowColor(1, 0xFAF0E6);
    m.AddRowColor(2, 0x0000FF);
    m.InsertRow(1, {"new"});  // an entry at the insertion index stays put
    EXPECT_EQ(m.RowColor(1), 0xFAF0E6u);
    EXPECT_EQ(m.RowColor(3), 0x0000FFu);
    m.RemoveRow(1);
    EXPECT_FALSE(m.RowColor(1).has_value() && m.RowColor(1) == 0xFAF0E6u);  // its entry went with the row
    EXPECT_EQ(m.RowColor(2), 0x0000FFu);
    m.Clear();
    EXPECT_TRUE(m.RowColors().empty());
    EXPECT_EQ(m.ColumnCount(), 3);
}

TEST(ListRowModel, JournalForTheView) {
    ListRowModel m;
    int notices = 0;
    m.SetChangeListener([&] { ++notices; });
    m.InsertColumn(0, "Name");
    m.TakeChanges();
    m.PublishRows(m.RowCount());
    m.AppendRow({"a"});
    m.AppendRow({"b"});
    EXPECT_EQ(notices, 2);  // one for the column, one for the batch of rows
    ListChanges ch = m.TakeChanges();
    EXPECT_FALSE(ch.reset);
    EXPECT_EQ(ch.rowsBefore, 0u);
    EXPECT_EQ(ch.rowsNow, 2u);
    m.PublishRows(2);
    m.SetCell(1, 0, "B");
    ch = m.TakeChanges();
    EXPECT_EQ(ch.changedRows, std::vector<int>{1});
    m.InsertRow(0, {"first"});
    EXPECT_TRUE(m.TakeChanges().reset);
}

TEST(ListRowModel, ImageOnlyChangesAreToldApart)
{
    ListRowModel m;
    m.InsertColumn(0, "Name");
    for (const char* name : {"a.jpg", "b.jpg", "c"})
        m.AppendRow({name});
    m.TakeChanges();
    m.PublishRows(3);
    m.SetRowImage(0, 2);
    m.SetRowImage(2, 0);
    ListChanges ch = m.TakeChanges();
    EXPECT_TRUE(ch.imagesOnly);
    EXPECT_EQ(ch.changedRows, (std::vector<int>{0, 2}));
    // Any other change in the same batch: the view must re-read every role.
    m.SetRowImage(1, 2);
    m.SetRowChecked(1, true);
    EXPECT_FALSE(m.TakeChanges().imagesOnly);
    m.SetRowImage(1, 3);
    m.SetCell(0, 0, "A.JPG");
    EXPECT_FALSE(m.TakeChanges().imagesOnly);
    m.SetRowImage(1, 4);
    m.ClearRowColors();
    EXPECT_FALSE(m.TakeChanges().imagesOnly);
    // The flag does not outlive its batch, and nothing changed is not "images only".
    EXPECT_FALSE(m.TakeChanges().imagesOnly);
    m.SetRowImage(0, 1);
    EXPECT_TRUE(m.TakeChanges().imagesOnly);
}

TEST(ListRowModel, LongestCellsOfAColumn)
{
    ListRowModel m;
    m.InsertColumn(0, "Name");
    m.InsertColumn(1, "Size");
    const std::vector<std::string> sizes = {"1", "22", "4,096", "333", "4,096", "22", "1,048,576", "7", "999,999"};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        m.AppendRow({"f" + std::to_string(i), sizes[i]});
    m.AppendRow({"unpublished", "123,456,789,012"});
    m.PublishRows(int(sizes.size()));
    auto texts = [&](std::vector<int> rows) {
        std::vector<std::string> out;
        for (int r : rows)
            out.push_back(m.Cell(r, 1));
        return out;
    };
    // Longest first, each text once (its first row), rows not yet shown left out.
    EXPECT_EQ(texts(m.LongestCells(1, 3)), (std::vector<std::string>{"1,048,576", "999,999", "4,096"}));
    EXPECT_EQ(m.LongestCells(1, 3)[2], 2);
    EXPECT_EQ(texts(m.LongestCells(1, 100)),
              (std::vector<std::string>{"1,048,576", "999,999", "4,096", "333", "22", "1", "7"}));
    EXPECT_TRUE(m.LongestCells(1, 0).empty());
    EXPECT_TRUE(m.LongestCells(5, 3).empty());
    ListRowModel none;
    none.InsertColumn(0, "Name");
    EXPECT_TRUE(none.LongestCells(0, 4).empty());
}

// What LongestCells answers, worked out afresh from every shown row.
std::vector<std::string> LongestShownTexts(ListRowModel& m, int column, std::size_t count)
{
    std::vector<std::pair<std::string, int>> firsts;  // each text with its first row
    for (int r = 0; r < m.PublishedRowCount(); ++r) {
        const std::string t = m.Cell(r, column);
        if (std::none_of(firsts.begin(), firsts.end(), [&](const auto& f) { return f.first == t; }))
            firsts.emplace_back(t, r);
    }
    std::stable_sort(firsts.begin(), firsts.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::vector<std::string> out;
    for (const auto& f : firsts)
        if (out.size() < count && (out.empty() || f.first.size() <= out.back().size()))
            out.push_back(f.first);
    return out;
}

// The longest texts are kept as rows come in; every other change of the rows
// (a row put in between, removed, sorted, a text changed, the list cleared,
// rows shown later than added) gives the same answer as a fresh look.
TEST(ListRowModel, LongestCellsFollowEveryChangeOfTheRows)
{
    ListRowModel m;
    m.InsertColumn(0, "Name");
    m.InsertColumn(1, "Size");
    m.SetRowsPerHold(7);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
    auto text = [&] { return std::string(1 + next() % 9, char('a' + next() % 5)); };
    auto answer = [&](std::size_t count) {
        std::vector<std::string> out;
        for (int r : m.LongestCells(1, count))
            out.push_back(m.Cell(r, 1));
        return out;
    };
    auto check = [&](const char* step) {
        for (std::size_t count : {std::size_t(1), std::size_t(4), std::size_t(16)})
            EXPECT_EQ(answer(count), LongestShownTexts(m, 1, count)) << step << ", count " << count;
    };
    check("empty");
    for (int round = 0; round < 6; ++round) {
        std::vector<ListRow> batch;
        for (int i = 0; i < 40; ++i)
            batch.push_back(ListRow{{"n", text()}, 0, -1, std::nullopt, std::nullopt});
        m.InsertRows(m.RowCount(), std::move(batch));
        check("appended, not shown");
        m.PublishRows(m.RowCount() - 5);
        check("appended, shown but the last five");
        m.PublishRows(m.RowCount());
        check("appended and shown");
        m.AppendRow({"n", text()});
        m.PublishRows(m.RowCount());
        check("one row appended");
        m.InsertRow(int(next() % std::uint32_t(m.RowCount())), {"n", std::string(12, 'z')});
        m.PublishRows(m.RowCount());
        check("a long row put in between");
        m.SetCell(int(next() % std::uint32_t(m.RowCount())), 1, std::string(14 + round, 'y'));
        check("a text changed");
        m.RemoveRow(int(next() % std::uint32_t(m.RowCount())));
        check("a row removed");
        m.SortRows(1, SortRule::Natural);
        check("sorted");
    }
    m.Clear();
    check("cleared");
    m.AppendRow({"n", "after"});
    m.PublishRows(1);
    check("a row after the clear");
}

TEST(ListRowModel, WorkerAppendsWhileViewPublishes) {
    ListRowModel m;
    m.InsertColumn(0, "Name");
    m.InsertColumn(1, "Size");
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) m.AppendRow({"f" + std::to_string(i), std::to_string(i)});
        done = true;
    });
    std::size_t shown = 0;
    while (!done) {
        auto lock = m.Lock();
        const ListChanges ch = m.TakeChanges();
        ASSERT_FALSE(ch.reset && shown > 0);  // appends never force a reset
        ASSERT_GE(ch.rowsNow, ch.rowsBefore);
        m.PublishRows(int(ch.rowsNow));
        shown = ch.rowsNow;
        if (shown > 0) {
            ASSERT_EQ(m.Cell(int(shown) - 1, 1), std::to_string(shown - 1));
        }
    }
    worker.join();
    EXPECT_EQ(m.RowCount(), 20000);
}

// Rows built without the lock go in in holds of at most RowsPerHold() rows,
// the lock free between two holds; they land in order at the position asked
// for, with their data, image, box and colour, and colour entries of the rows
// after them move down as with InsertRow.
TEST(ListRowModel, InsertRowsInBoundedHolds)
{
    ListRowModel m;
    m.InsertColumn(0, "Name");
    m.InsertColumn(1, "Id");
    m.AppendRow({"first"});
    m.AppendRow({"second"});
    m.AppendRow({"last"});
    m.AddRowColor(2, 0x0000FF);  // "last"'s
    m.SetRowsPerHold(3);
    std::vector<std::size_t> holds;
    bool freeBetween = true;
    m.SetInsertHoldObserver([&](std::size_t rows) {
        holds.push_back(rows);
        // Another thread (the window) takes the lock between two holds.
        std::thread other([&] { freeBetween = freeBetween && m.TryLock().owns_lock(); });
        other.join();
    });
    std::vector<ListRow> rows;
    for (int i = 0; i < 8; ++i) {
        ListRow r;
        r.cells = {"r" + std::to_string(i), std::to_string(i), "dropped"};
        r.data = std::uint64_t(100 + i);
        r.image = i % 2;
        if (i == 2)
            r.checked = true;
        if (i == 5)
            r.color = 0x00FF00;
        rows.push_back(std::move(r));
    }
    EXPECT_EQ(m.InsertRows(1, std::move(rows)), 1);
    EXPECT_EQ(holds, (std::vector<std::size_t>{3, 3, 2}));
    EXPECT_TRUE(freeBetween);
    ASSERT_EQ(m.RowCount(), 11);
    EXPECT_EQ(m.Cell(0, 0), "first");
    EXPECT_EQ(m.Cell(9, 0), "second");
    EXPECT_EQ(m.Cell(10, 0), "last");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(m.RowCells(1 + i), (std::vector<std::string>{"r" + std::to_string(i), std::to_string(i)}));
        EXPECT_EQ(m.RowData(1 + i), std::uint64_t(100 + i));
        EXPECT_EQ(m.RowImage(1 + i), i % 2);
        EXPECT_EQ(m.RowChecked(1 + i), i == 2 ? std::optional<bool>(true) : std::nullopt);
    }
    EXPECT_EQ(m.RowColor(6), 0x00FF00u);
    EXPECT_EQ(m.RowColor(10), 0x0000FFu);  // moved down with its row
    EXPECT_FALSE(m.RowColor(1).has_value());
    EXPECT_FALSE(m.RowColor(2).has_value());

    // Nothing to insert: no hold; an append past the end lands at the end.
    holds.clear();
    EXPECT_EQ(m.InsertRows(99, {}), 11);
    EXPECT_TRUE(holds.empty());
    std::vector<ListRow> tail(1);
    tail[0].cells = {"tail"};
    EXPECT_EQ(m.InsertRows(99, std::move(tail)), 11);
    EXPECT_EQ(m.Cell(11, 0), "tail");
    EXPECT_EQ(m.RowColor(10), 0x0000FFu);
    EXPECT_FALSE(m.RowColor(11).has_value());
}

// Rows inserted before the shown ones make the view start again; appended
// ones are appended (the journal of InsertRow, per hold).
TEST(ListRowModel, InsertRowsJournal)
{
    ListRowModel m;
    m.InsertColumn(0, "Name");
    m.AppendRow({"a"});
    m.TakeChanges();
    m.PublishRows(1);
    m.SetRowsPerHold(2);
    std::vector<ListRow> more(3);
    for (ListRow& r : more)
        r.cells = {"x"};
    m.InsertRows(1, std::move(more));
    ListChanges ch = m.TakeChanges();
    EXPECT_FALSE(ch.reset);
    EXPECT_EQ(ch.rowsBefore, 1u);
    EXPECT_EQ(ch.rowsNow, 4u);
    m.PublishRows(4);
    std::vector<ListRow> front(1);
    front[0].cells = {"front"};
    m.InsertRows(0, std::move(front));
    EXPECT_TRUE(m.TakeChanges().reset);
    EXPECT_EQ(m.PublishedRowCount(), 5);
}

// The batch of a worker: rows go in when RowsPerHold() of them are built,
// and the rest at Flush, one after another from the first row.
TEST(ListRowBatch, HandsOverFullBatchesThenTheRest)
{
    ListRowModel m;
    m.InsertColumn(0, "Name");
    m.AppendRow({"before"});
    m.AppendRow({"after"});
    m.SetRowsPerHold(4);
    std::vector<std::size_t> holds;
    m.SetInsertHoldObserver([&](std::size_t rows) { holds.push_back(rows); });
    ListRowBatch batch(m, 1);
    for (int i = 0; i < 10; ++i) {
        ListRow r;
        r.cells = {std::to_string(i)};
        batch.Add(std::move(r));
        EXPECT_EQ(m.RowCount(), 2 + (i + 1) / 4 * 4);
    }
    EXPECT_TRUE(batch.HasPending());
    batch.Flush();
    EXPECT_FALSE(batch.HasPending());
    EXPECT_EQ(holds, (std::vector<std::size_t>{4, 4, 2}));
    ASSERT_EQ(m.RowCount(), 12);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m.Cell(1 + i, 0), std::to_string(i));
    EXPECT_EQ(m.Cell(11, 0), "after");
}

// Clearing a long list hands its rows over and frees them without the lock.
TEST(ListRowModel, ClearForgetsEverything)
{
    ListRowModel m;
    m.InsertColumn(0, "Name");
    for (int i = 0; i < 100; ++i)
        m.AppendRow({std::to_string(i)});
    m.AddRowColor(50, 0xFF);
    m.TakeChanges();
    m.PublishRows(100);
    m.SetCell(3, 0, "changed");
    m.Clear();
    EXPECT_EQ(m.RowCount(), 0);
    EXPECT_EQ(m.PublishedRowCount(), 0);
    EXPECT_TRUE(m.RowColors().empty());
    const ListChanges ch = m.TakeChanges();
    EXPECT_TRUE(ch.reset);
    EXPECT_TRUE(ch.changedRows.empty());
    // An append after the clear finds no colour entry to move.
    EXPECT_EQ(m.AppendRow({"new"}), 0);
    EXPECT_FALSE(m.RowColor(0).has_value());
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// A worker that lets the lock go between two holds of a long pass: a thread
// already waiting for it (the GUI thread, to draw) gets it before the
// worker's next hold. Taken straight back, the lock would stay the worker's
// while the waiter is woken but not yet running.
TEST(ViewMutexTest, AWaiterGetsTheLockBetweenTwoHolds)
{
    ViewMutex mutex;
    std::atomic<bool> waiterHeld{false};
    ViewLock worker(mutex);
    std::thread waiter([&] {
        std::lock_guard<ViewMutex> lock(mutex);
        waiterHeld = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!mutex.Waited())
        std::this_thread::yield();
    LetWaiterIn(worker);
    worker.lock();  // the next hold
    EXPECT_TRUE(waiterHeld.load());
    worker.unlock();
    waiter.join();
    EXPECT_FALSE(mutex.Waited());
}

}  // namespace
}  // namespace torvane
