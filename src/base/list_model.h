// The rows behind the report-view lists of the search dialogs (the file
// lists, the property lists, the signature lists): text cells in fixed
// columns, some of them hidden data columns, plus per-row item data, an image
// index, a check box, and background colours.
//
// Sorting a list by a header click never reorders these rows: the view sorts
// through a proxy, so code that reads rows by index (Scan Now reading the
// property list, Open, the save walkers) always sees the order the rows were
// written in. SortRows() is the explicit, data-reordering sort for owners that
// want it (the drive list is sorted by its text column this way).
//
// Threads: every member locks the store's mutex; a worker may append rows while
// the GUI shows them. Like the tree model, the store journals what changed and
// calls a listener once per batch; the Qt adapter publishes on the GUI thread.
//
// The GUI thread takes the same lock to paint and to publish, and workers run
// at a lower priority: whatever a worker does under the lock, a busy machine
// stretches, and the window waits that long. A worker that fills a list builds
// its rows without the lock (ListRow) and hands them over with InsertRows,
// which holds the lock for at most RowsPerHold() rows at a time and does no
// more under it than moving them in.
#pragma once

#include "base/sort_rules.h"
#include "base/view_mutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// ---- cell comparison of header-click sorting --------------------------------
//
// A cell is read the first way that fits, in this order:
//   DecimalInteger  digits only ("4294967296"): exact at any length
//   Hex             optional blanks, optional 0x, hex digits ("ff", "1e5"): exact at any length
//   Decimal         a decimal number, optionally ending in "%" ("1.5", "-5", "50%")
//   DateTime        "dd-MMM-yyyy", "HH:MM:SS", or both (English months, any case)
//   Text            anything; compared byte by byte (case-sensitive)
enum class CellReading : std::uint8_t { DecimalInteger, Hex, Decimal, DateTime, Text };

// Does `text` pass `reading`? (Text always does; an empty text passes only Text.)
bool CellPasses(CellReading reading, std::string_view text);
// Compares two cells that both pass `reading`.
int CompareCellsAs(CellReading reading, std::string_view a, std::string_view b);
// The first reading both cells pass decides (the per-pair rule).
int CompareCells(std::string_view a, std::string_view b);
// The first reading every non-empty cell of a column passes. Sorting a
// column with one reading keeps the order total (a per-pair choice can make
// a > b > c > a in a mixed column, and then no order is right).
CellReading ColumnReading(const std::vector<std::string_view>& cells);
// The sort order of a column under one reading: empty cells first, then
// CompareCellsAs.
int CompareColumnCells(CellReading reading, std::string_view a, std::string_view b);

// A background colour entry of the list (COLORREF 0x00BBGGRR), tied to a row
// position: entries move with inserts and deletes of rows before them.
struct ListColorEntry {
    std::uint32_t color = 0;
    int row = 0;
    int column = 0;  // not used by row colours
};

struct ListColumn {
    std::string name;
    int width = 0;
};

// What changed since the last TakeChanges (for the view adapter).
struct ListChanges {
    bool reset = false;            // rows reordered, removed or inserted before shown ones, or columns changed
    std::size_t rowsBefore = 0;    // rows the view showed
    std::size_t rowsNow = 0;       // rows to show now (append: rowsNow > rowsBefore)
    std::vector<int> changedRows;  // rows whose cells/colour/check changed
    bool allChanged = false;
    bool imagesOnly = false;  // the changed rows changed only their image
    bool empty() const { return !reset && rowsBefore == rowsNow && changedRows.empty() && !allChanged; }
};

// A row built without the store's lock, for InsertRows.
struct ListRow {
    std::vector<std::string> cells;
    std::uint64_t data = 0;
    int image = -1;
    std::optional<bool> checked;         // nullopt: no check box
    std::optional<std::uint32_t> color;  // a background colour entry for the row
};

class ListRowModel {
public:
    // The rows one hold of the lock takes in by default: moving them in takes
    // microseconds, and a batch still turns a listing of 100,000 rows into a
    // few hundred holds instead of several per row.
    static constexpr int kDefaultRowsPerHold = 256;

    ListRowModel();
    ~ListRowModel();
    ListRowModel(const ListRowModel&) = delete;
    ListRowModel& operator=(const ListRowModel&) = delete;

    [[nodiscard]] ViewLock Lock() const;
    // The lock if it is free now (owns_lock() false otherwise).
    [[nodiscard]] ViewLock TryLock() const;

    // ---- columns ----
    // Inserts a column at `index` (clamped); returns its index. Existing rows
    // get an empty cell there.
    int InsertColumn(int index, std::string_view name, int width = 100);
    bool DeleteColumn(int index);
    int ColumnCount() const;
    ListColumn Column(int index) const;  // empty for an index out of range

    // ---- rows ----
    int RowCount() const;
    // Inserts a row at `pos` (clamped to the row count); returns its index.
    // Missing cells are empty; extra cells are dropped.
    int InsertRow(int pos, std::vector<std::string> cells);
    int AppendRow(std::vector<std::string> cells);
    // Inserts `rows` at `pos` (clamped) in their order, taking the lock once
    // per RowsPerHold() rows and letting it go in between (a caller that
    // holds the lock itself keeps it throughout). Returns the index of the
    // first row. Missing cells are empty; extra cells are dropped.
    int InsertRows(int pos, std::vector<ListRow> rows);
    // How many rows one hold of InsertRows takes in at most (at least 1).
    int RowsPerHold() const;
    void SetRowsPerHold(int rows);
    // Called by InsertRows after each hold, with the lock let go, with the
    // number of rows that hold took in; on the inserting thread. For tests
    // and measurements: they can see the size of each hold and stop the
    // worker between two of them.
    void SetInsertHoldObserver(std::function<void(std::size_t rows)> observer);
    bool RemoveRow(int row);
    void Clear();  // every row (columns stay)

    std::string Cell(int row, int column) const;  // empty when out of range
    bool SetCell(int row, int column, std::string_view text);
    std::vector<std::string> RowCells(int row) const;
    std::uint64_t RowData(int row) const;
    void SetRowData(int row, std::uint64_t data);
    int RowImage(int row) const;  // -1: none
    void SetRowImage(int row, int image);
    // Check box of the row: nullopt = no box.
    std::optional<bool> RowChecked(int row) const;
    void SetRowChecked(int row, std::optional<bool> checked);
    // First row whose cell in `column` equals `text` exactly, from `start`; -1 if none.
    int FindRow(int column, std::string_view text, int start = 0) const;
    // The rows of the `count` longest distinct texts of `column` among the
    // published rows, longest first (the first row of each text). What a
    // column needs to be as wide as its widest text, without laying out all.
    // From the first call on, rows appended at the end are looked at as
    // they come in (by the worker that appends them, in its hold), so the
    // next call reads only what came since; any other change of the rows
    // makes it look at all of them again.
    std::vector<int> LongestCells(int column, std::size_t count) const;

    // Reorders the rows themselves by one column (stable), with the list
    // sorting rules of the working tables (numeric or case-insensitive text).
    // Row colour entries stay at their positions.
    void SortRows(int column, SortRule rule);

    // ---- colours ----
    void AddRowColor(int row, std::uint32_t colorRef);
    void ClearRowColors();
    std::vector<ListColorEntry> RowColors() const;
    // The colour of the first entry for the row, if any.
    std::optional<std::uint32_t> RowColor(int row) const;

    // ---- view adapter ----
    void SetChangeListener(std::function<void()> listener);
    ListChanges TakeChanges();
    // Whether a change waits to be taken (TakeChanges).
    bool ChangesPending() const;
    int PublishedRowCount() const;
    void PublishRows(int count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Rows a worker builds without the list's lock, handed to the list in
// batches (InsertRows) as they fill up, and whatever is left by Flush. The
// rows go in one after another from `firstRow` on.
class ListRowBatch {
public:
    ListRowBatch(ListRowModel& list, std::uint64_t firstRow)
        : list_(list), next_(firstRow), perHold_(std::size_t(list.RowsPerHold()))
    {
    }
    void Add(ListRow row)
    {
        pending_.push_back(std::move(row));
        if (pending_.size() >= perHold_)
            Flush();
    }
    // Hands over the rows not handed over yet.
    void Flush()
    {
        if (pending_.empty())
            return;
        std::vector<ListRow> rows;
        rows.swap(pending_);
        const std::size_t n = rows.size();
        list_.InsertRows(int(next_), std::move(rows));
        next_ += n;
        pending_.reserve(perHold_);
    }
    bool HasPending() const { return !pending_.empty(); }

private:
    ListRowModel& list_;
    std::uint64_t next_;
    std::size_t perHold_;
    std::vector<ListRow> pending_;
};

}  // namespace torvane
