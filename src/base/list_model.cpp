/*
 * Compares list cells for header-click sorting and keeps the rows of a report list under one
 * mutex, with a journal of changes for a view. A cell is read as decimal digits, hex digits, a
 * decimal number or a date-time, taking the first reading that fits, and is compared byte by byte
 * when none fits. ColumnReading picks one reading for a whole column so that its sort stays total.
 * Each ListRowModel member locks the mutex, edits Impl and then calls RowChanged, Reset or Touch.
 * These record what the view must redo and call the listener once per batch, until TakeChanges
 * empties the journal. Appended rows feed the longest-text cache as they arrive, and any other
 * rearrangement empties it.
 */
#include "base/list_model.h"

#include "base/text_routines.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace torvane {

// ============================================================================
// Cell readings
// ============================================================================
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Gives the value 0..15 of a hex digit in either case and -1 for anything else;
// CompareDigitStrings uses it for decimal digits too.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Drops only leading blanks (IsCBlank decides which); trailing blanks stay, and the number readers
// then refuse the cell.
std::string_view SkipBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsCBlank(s[i])) ++i;
    return s.substr(i);
}

// An empty text is not a digit string, so an empty cell never reads as DecimalInteger.
bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsDigit(c)) return false;
    return true;
}

// The hex digits of a cell that reads as a hexadecimal number (blanks and an
// 0x prefix removed), or nothing. No sign: "-5" is not a hexadecimal number.
std::optional<std::string_view> HexDigits(std::string_view s) {
    s = SkipBlanks(s);
    // The prefix is dropped only when something follows it: "0x" alone keeps its x and fails,
    // while "0" stays a plain digit.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (HexValue(c) < 0) return std::nullopt;
    return s;
}

// Numbers of any length, digit strings compared by value.
int CompareDigitStrings(std::string_view a, std::string_view b) {
    // Leading zeros go but the last character stays, so "000" becomes "0" and equals "0"; after
    // that the longer string is the larger number, so "007" against "12" compares "7" with "12"
    // and gives -1 by length alone.
    auto strip = [](std::string_view s) {
        std::size_t i = 0;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        return s.substr(i);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // At equal length the first differing digit decides; HexValue makes 'f' and 'F' equal, so "FF"
    // and "ff" compare as 0.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int x = HexValue(a[i]), y = HexValue(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<double> DecimalValue(std::string_view s) {
    s = SkipBlanks(s);
    // A trailing percent sign is ignored, so "50%" reads as 50 and sorts among plain numbers.
    if (!s.empty() && s.back() == '%') s.remove_suffix(1);
    // from_chars takes a leading minus but not a plus, so the plus is dropped here; "+-5" is
    // refused rather than read as -5.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double v = 0;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    const auto res = std::from_chars(first, last, v, std::chars_format::general);
    // The whole rest must be the number: a trailing blank or unit means the cell is not Decimal.
    if (res.ec != std::errc() || res.ptr != last) return std::nullopt;
    if (std::isnan(v)) return std::nullopt;  // NaN has no place in an order
    return v;
}

int MonthOf(std::string_view m) {
    static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (m.size() != 3) return 0;
    char low[3];
    for (int i = 0; i < 3; ++i) {
        const char c = m[std::size_t(i)];
        // Lowercases ASCII only, so "JAN", "Jan" and "jan" all give 1; a return of 0 means no
        // month matched.
        low[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    for (int i = 0; i < 12; ++i)
        if (std::memcmp(low, kMonths[std::size_t(i)], 3) == 0) return i + 1;
    return 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the end of its year. Worked: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306
    // and doe 135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    // Floor division into 400-year eras of 146097 days, which holds for negative years too.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads 1..maxDigits digits at s[i]; advances i.
bool ReadNumber(std::string_view s, std::size_t& i, std::size_t minDigits, std::size_t maxDigits, int& out) {
    std::size_t n = 0;
    int v = 0;
    // Reading stops at maxDigits even if more digits follow, leaving them for the caller's next
    // check. i advances even when the count falls short of minDigits, so a caller that retries
    // must reset it.
    while (i < s.size() && IsDigit(s[i]) && n < maxDigits) {
        v = v * 10 + (s[i] - '0');
        ++i;
        ++n;
    }
    if (n < minDigits) return false;
    out = v;
    return true;
}

bool ReadDate(std::string_view s, std::size_t& i, std::int64_t& days) {
    int d = 0, y = 0;
    if (!ReadNumber(s, i, 1, 2, d)) return false;
    if (i >= s.size() || s[i] != '-') return false;
    ++i;
    // Three characters must remain for the month name.
    if (i + 3 > s.size()) return false;
    const int m = MonthOf(s.substr(i, 3));
    if (m == 0) return false;
    i += 3;
    if (i >= s.size() || s[i] != '-') return false;
    ++i;
    if (!ReadNumber(s, i, 4, 4, y)) return false;
    if (d < 1 || d > 31) return false;
    days = DaysFromCivil(y, unsigned(m), unsigned(d));
    return true;
}

bool ReadTime(std::string_view s, std::size_t& i, std::int64_t& secs) {
    int h = 0, mi = 0, se = 0;
    if (!ReadNumber(s, i, 1, 2, h)) return false;
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    // Minutes and seconds take exactly two digits and the hour one or two: "7:05:09" is 25509
    // seconds, while "7:5:09" fails.
    if (!ReadNumber(s, i, 2, 2, mi)) return false;
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!ReadNumber(s, i, 2, 2, se)) return false;
    if (h > 23 || mi > 59 || se > 59) return false;
    secs = h * 3600 + mi * 60 + se;
    return true;
}

// Seconds since 1970 of "dd-MMM-yyyy", "HH:MM:SS" or a date then a time. A
// time alone is a time of the day the automation date calendar starts on
// (30 Dec 1899), so it sorts before any date the program prints.
std::optional<std::int64_t> DateTimeValue(std::string_view s) {
    s = SkipBlanks(s);
    while (!s.empty() && IsCBlank(s.back())) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    std::int64_t days = 0, secs = 0;
    if (ReadDate(s, i, days)) {
        // A date alone stands for its midnight.
        if (i == s.size()) return days * 86400;
        while (i < s.size() && IsCBlank(s[i])) ++i;
        if (!ReadTime(s, i, secs) || i != s.size()) return std::nullopt;
        return days * 86400 + secs;
    }
    // ReadDate may have moved i before it failed, so the time is read again from the front.
    i = 0;
    if (!ReadTime(s, i, secs) || i != s.size()) return std::nullopt;
    // 1899-12-30 is day -25569, so "12:00:00" gives -25569*86400+43200 = -2209118400, which is
    // below every time from 1899-12-31 on.
    return DaysFromCivil(1899, 12, 30) * 86400 + secs;
}

// Gives a three-way result from operator< alone; DecimalValue keeps NaN out, so any two doubles
// compared here are ordered.
template <class T> int Cmp(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

}  // namespace

// An empty text fails every reading except Text; a value outside the listed cases passes, as Text
// does.
bool CellPasses(CellReading reading, std::string_view text) {
    switch (reading) {
    case CellReading::DecimalInteger: return AllDigits(text);
    case CellReading::Hex: return HexDigits(text).has_value();
    case CellReading::Decimal: return DecimalValue(text).has_value();
    case CellReading::DateTime: return DateTimeValue(text).has_value();
    case CellReading::Text: return true;
    }
    return true;
}

// When either cell fails the reading, both fall back to the Text comparison after the switch
// instead of giving an error.
int CompareCellsAs(CellReading reading, std::string_view a, std::string_view b) {
    switch (reading) {
    case CellReading::DecimalInteger:
        if (AllDigits(a) && AllDigits(b)) return CompareDigitStrings(a, b);
        break;
    case CellReading::Hex: {
        const auto x = HexDigits(a), y = HexDigits(b);
        if (x && y) return CompareDigitStrings(*x, *y);
        break;
    }
    case CellReading::Decimal: {
        const auto x = DecimalValue(a), y = DecimalValue(b);
        if (x && y) return Cmp(*x, *y);
        break;
    }
    case CellReading::DateTime: {
        const auto x = DateTimeValue(a), y = DateTimeValue(b);
        if (x && y) return Cmp(*x, *y);
        break;
    }
    case CellReading::Text:
        break;
    }
    // The byte comparison is cut to -1, 0 or 1, like the results of the other readings.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareCells(std::string_view a, std::string_view b) {
    // The order matters. "10" and "9" are both DecimalInteger and give 1. "10" against "a" fits
    // only Hex, so "10" reads as 0x10 and is the larger. "-5" against "3" first fits Decimal.
    for (CellReading r : {CellReading::DecimalInteger, CellReading::Hex, CellReading::Decimal, CellReading::DateTime}) {
        if (CellPasses(r, a) && CellPasses(r, b)) return CompareCellsAs(r, a, b);
    }
    return CompareCellsAs(CellReading::Text, a, b);
}

CellReading ColumnReading(const std::vector<std::string_view>& cells) {
    for (CellReading r : {CellReading::DecimalInteger, CellReading::Hex, CellReading::Decimal, CellReading::DateTime}) {
        bool all = true, any = false;
        for (std::string_view c : cells) {
            // Empty cells neither pass nor fail; a column of only empty cells never sets any and
            // so reads as Text.
            if (c.empty()) continue;
            any = true;
            // One failing cell rules the reading out for the whole column, and the next reading is
            // tried.
            if (!CellPasses(r, c)) {
                all = false;
                break;
            }
        }
        if (all && any) return r;
    }
    return CellReading::Text;
}

int CompareColumnCells(CellReading reading, std::string_view a, std::string_view b) {
    // Empty cells sort before all others and equal each other, whatever the reading.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    return CompareCellsAs(reading, a, b);
}

// ============================================================================
// Row store
// ============================================================================
// A named namespace: ListRowModel::Impl, declared in the header, holds rows,
// and a member of a type private to this file would warn in a unity build.
namespace list_row_store {
// Past this many journaled rows the journal stops listing rows and reports every row changed.
constexpr std::size_t kMaxListedRowChanges = 20000;

// cells holds one entry per column, because the column and row inserts resize it to match.
struct Row {
    std::vector<std::string> cells;
    std::uint64_t data = 0;
    int image = -1;
    std::int8_t checked = -1;  // -1 no box, 0, 1
    // Set while the row's index is in Impl::changed, so a row is listed only once however often it
    // changes.
    bool journaled = false;
};
}  // namespace list_row_store
using list_row_store::kMaxListedRowChanges;
using list_row_store::Row;

struct ListRowModel::Impl {
    mutable ViewMutex mutex;
    std::vector<ListColumn> columns;
    std::vector<Row> rows;
    std::vector<ListColorEntry> colors;
    // No colour entry is for a row after this one (an upper bound): an
    // append past it leaves the entries as they are without a look at each.
    int lastColorRow = -1;
    std::size_t rowsPerHold = ListRowModel::kDefaultRowsPerHold;
    std::function<void(std::size_t)> insertObserver;

    // The rows the view has been told of (PublishRows). Only rows below this count are journaled,
    // and inserts before it move it up.
    std::size_t published = 0;
    // Set when a change is waiting for TakeChanges; while it is set, further changes do not call
    // the listener again.
    bool pending = false;
    // reset and allChanged both make the view reread every row, so per-row journaling stops until
    // the next take.
    bool reset = false;
    bool allChanged = false;
    bool otherThanImages = false;  // a change since the last take touched more than row images
    // The indices of journaled rows, each with its journaled flag set.
    std::vector<int> changed;
    std::function<void()> listener;

    // The longest distinct texts of the columns a view measures
    // (LongestCells), kept as rows are appended: measuring a list of 20,000
    // rows after it filled reads a few of them, not every row's cells (each
    // a cache miss). Anything but an append starts them again.
    struct Longest {
        int column = 0;
        std::size_t count = 0;
        std::vector<int> kept;  // longest first, the first row of each text
        std::size_t upTo = 0;   // rows looked at so far
    };
    // Holds one entry for each (column, count) pair asked for; column changes clear the list and
    // RowsRearranged empties each entry.
    std::vector<Longest> longest;

    bool ValidRow(int r) const { return r >= 0 && std::size_t(r) < rows.size(); }
    // Looks at the rows from l.upTo to `end` (the first row of each text kept).
    void LookAtRows(Longest& l, std::size_t end) const
    {
        const auto col = std::size_t(l.column);
        auto text = [&](int r) -> const std::string& { return rows[std::size_t(r)].cells[col]; };
        // Keeps at most l.count rows. Worked with count 2 and texts "ab", "abc", "ab", "abcd":
        // kept goes [0], then [1,0], stays [1,0], and then row 3 evicts row 0 to give [3,1].
        for (std::size_t r = l.upTo; r < end; ++r) {
            const std::string& t = rows[r].cells[col];
            // When the list is full, a text no longer than the shortest kept one is skipped, so at
            // equal length the earlier row stays.
            if (l.kept.size() == l.count && t.size() <= text(l.kept.back()).size())
                continue;
            // A text already kept is skipped, so its first row is the one that stays.
            if (std::any_of(l.kept.begin(), l.kept.end(), [&](int k) { return text(k) == t; }))
                continue;
            if (l.kept.size() == l.count)
                l.kept.pop_back();
            // The new row goes before the first shorter text and after any of equal length.
            auto at = std::find_if(l.kept.begin(), l.kept.end(), [&](int k) { return text(k).size() < t.size(); });
            l.kept.insert(at, int(r));
        }
        // Later calls start from here, so each appended row is read only once.
        l.upTo = end;
    }
    // Rows were appended at the end: the measured columns look at them now,
    // while they are fresh in the cache.
    void RowsAppended()
    {
        for (Longest& l : longest)
            LookAtRows(l, rows.size());
    }
    // Rows moved, went or changed their texts: the measured columns start again.
    void RowsRearranged()
    {
        // kept holds row indices, which a move or removal makes stale; the measured columns stay
        // and are read again from row 0 on the next LookAtRows.
        for (Longest& l : longest) {
            l.kept.clear();
            l.upTo = 0;
        }
    }
    bool ValidCol(int c) const { return c >= 0 && std::size_t(c) < columns.size(); }

    // The listener runs only on the step from nothing pending to pending, and with the store's
    // lock held, since every caller holds it.
    void Touch() {
        if (!pending) {
            pending = true;
            if (listener) listener();
        }
    }
    // A reset covers every row, so the journal's flags are cleared and each row can be journaled
    // again after the take.
    void Reset() {
        reset = true;
        // ValidRow skips listed indices that no longer name a row.
        for (int r : changed)
            if (ValidRow(r)) rows[std::size_t(r)].journaled = false;
        changed.clear();
        allChanged = false;
        Touch();
    }
    void RowChanged(int r, bool imageOnly = false)
    {
        if (!imageOnly)
            otherThanImages = true;
        if (std::size_t(r) >= published) {
            Touch();  // not shown yet: it will be read when published
            return;
        }
        // Once reset or allChanged is set, the view rereads every row, so no single row needs to
        // be listed.
        if (!reset && !allChanged && !rows[std::size_t(r)].journaled) {
            // At the cap the list and its flags are dropped and allChanged takes over, which keeps
            // the journal bounded.
            if (changed.size() >= kMaxListedRowChanges) {
                allChanged = true;
                for (int c : changed)
                    if (ValidRow(c)) rows[std::size_t(c)].journaled = false;
                changed.clear();
            } else {
                rows[std::size_t(r)].journaled = true;
                changed.push_back(r);
            }
        }
        Touch();
    }
};

ListRowModel::ListRowModel() : impl_(std::make_unique<Impl>()) {}
ListRowModel::~ListRowModel() = default;

ViewLock ListRowModel::Lock() const { return ViewLock(impl_->mutex); }
ViewLock ListRowModel::TryLock() const { return ViewLock(impl_->mutex, std::try_to_lock); }

// Every public member takes the store's mutex for its whole body with this guard.
#define LIST_LOCK std::lock_guard<ViewMutex> guard_(impl_->mutex)

int ListRowModel::InsertColumn(int index, std::string_view name, int width) {
    LIST_LOCK;
    Impl& m = *impl_;
    // The index is clamped: one past the end appends and a negative one prepends.
    const int pos = std::clamp(index, 0, int(m.columns.size()));
    m.columns.insert(m.columns.begin() + pos, ListColumn{std::string(name), width});
    // Keeps each row at one cell per column. The cached longest texts name column indices that may
    // have shifted, so they are dropped and the view rereads everything.
    for (Row& r : m.rows) r.cells.insert(r.cells.begin() + pos, std::string());
    m.longest.clear();
    m.Reset();
    return pos;
}

bool ListRowModel::DeleteColumn(int index) {
    LIST_LOCK;
    Impl& m = *impl_;
    if (!m.ValidCol(index)) return false;
    m.columns.erase(m.columns.begin() + index);
    for (Row& r : m.rows) r.cells.erase(r.cells.begin() + index);
    m.longest.clear();
    m.Reset();
    return true;
}

int ListRowModel::ColumnCount() const {
    LIST_LOCK;
    return int(impl_->columns.size());
}

ListColumn ListRowModel::Column(int index) const {
    LIST_LOCK;
    return impl_->ValidCol(index) ? impl_->columns[std::size_t(index)] : ListColumn{};
}

int ListRowModel::RowCount() const {
    LIST_LOCK;
    return int(impl_->rows.size());
}

int ListRowModel::InsertRow(int pos, std::vector<std::string> cells) {
    LIST_LOCK;
    Impl& m = *impl_;
    const int at = std::clamp(pos, 0, int(m.rows.size()));
    // Missing cells are filled in as empty and extra cells are cut off, so the row matches the
    // column count.
    cells.resize(m.columns.size());
    Row row;
    row.cells = std::move(cells);
    m.rows.insert(m.rows.begin() + at, std::move(row));
    // Only an insert at the very end keeps the cached row indices valid; anywhere else they shift.
    if (std::size_t(at) + 1 == m.rows.size())
        m.RowsAppended();
    else
        m.RowsRearranged();
    // Colour entries of later rows move down with them; one at the insertion
    // index itself stays where it is.
    if (m.lastColorRow > at) {
        for (ListColorEntry& e : m.colors)
            if (e.row > at)
                ++e.row;
        ++m.lastColorRow;
    }
    // An insert among the shown rows moves them along, so published grows with them and the view
    // resets: with published 10, an insert at 3 makes it 11. An insert at or past published
    // reaches the view through rowsNow.
    if (std::size_t(at) < m.published) {
        ++m.published;
        m.Reset();
    } else {
        m.Touch();
    }
    return at;
}

int ListRowModel::AppendRow(std::vector<std::string> cells) {
    LIST_LOCK;
    // InsertRow takes the lock again on this thread; holding it here keeps the row count and the
    // insert in one hold.
    return InsertRow(int(impl_->rows.size()), std::move(cells));
}

int ListRowModel::InsertRows(int pos, std::vector<ListRow> rows)
{
    // No lock is taken here: each pass of the loop takes it for one hold and lets it go, so other
    // threads can change the rows between holds.
    Impl& m = *impl_;
    int first = -1;
    int at = pos;
    std::size_t next = 0;
    do {
        std::size_t taken = 0;
        std::function<void(std::size_t)> observer;
        {
            LIST_LOCK;
            // `at` is clamped again on each hold, since rows may have gone in the meantime.
            at = std::clamp(at, 0, int(m.rows.size()));
            if (first < 0)
                first = at;
            taken = std::min(rows.size() - next, m.rowsPerHold);
            // Empty input still passes here once, and the clamped pos is returned.
            if (taken == 0)
                break;
            const auto begin = std::size_t(at);
            // Empty rows go in first with a single shift of the tail, and are then filled by
            // moving in the parts of each ListRow.
            m.rows.insert(m.rows.begin() + at, taken, Row{});
            // Existing entries shift before the new rows add their own entries, so the new entries
            // are not shifted.
            if (m.lastColorRow > at) {
                for (ListColorEntry& e : m.colors)
                    if (e.row > at)
                        e.row += int(taken);
                m.lastColorRow += int(taken);
            }
            for (std::size_t i = 0; i < taken; ++i) {
                ListRow& in = rows[next + i];
                Row& row = m.rows[begin + i];
                row.cells = std::move(in.cells);
                row.cells.resize(m.columns.size());
                row.data = in.data;
                row.image = in.image;
                row.checked = in.checked ? std::int8_t(*in.checked ? 1 : 0) : std::int8_t(-1);
                if (in.color) {
                    const int r = at + int(i);
                    m.colors.push_back(ListColorEntry{*in.color, r, 0});
                    m.lastColorRow = std::max(m.lastColorRow, r);
                }
            }
            if (begin + taken == m.rows.size())
                m.RowsAppended();
            else
                m.RowsRearranged();
            if (begin < m.published) {
                m.published += taken;
                m.Reset();
            } else {
                m.Touch();
            }
            // The observer is copied under the lock and called after the lock is let go.
            observer = m.insertObserver;
        }
        next += taken;
        // The next hold continues right after the rows just inserted.
        at += int(taken);
        if (observer)
            observer(taken);
        if (next < rows.size()) {
            // A thread waiting for the rows (the GUI thread) takes them before the next hold.
            ViewLock released(m.mutex, std::defer_lock);
            LetWaiterIn(released);
        }
    } while (next < rows.size());
    return first;
}

int ListRowModel::RowsPerHold() const
{
    LIST_LOCK;
    return int(impl_->rowsPerHold);
}

void ListRowModel::SetRowsPerHold(int rows)
{
    LIST_LOCK;
    // Kept at least 1, so each hold takes in a row and the loop ends.
    impl_->rowsPerHold = std::size_t(std::max(rows, 1));
}

void ListRowModel::SetInsertHoldObserver(std::function<void(std::size_t rows)> observer)
{
    LIST_LOCK;
    impl_->insertObserver = std::move(observer);
}

bool ListRowModel::RemoveRow(int row) {
    LIST_LOCK;
    Impl& m = *impl_;
    if (!m.ValidRow(row)) return false;
    // Only a journaled row has an entry in changed to remove.
    if (m.rows[std::size_t(row)].journaled) {
        m.changed.erase(std::remove(m.changed.begin(), m.changed.end(), row), m.changed.end());
    }
    m.rows.erase(m.rows.begin() + row);
    m.RowsRearranged();
    // The row's colour entries go with it and later ones move up; lastColorRow stays as it was and
    // is still an upper bound.
    m.colors.erase(std::remove_if(m.colors.begin(), m.colors.end(), [row](const ListColorEntry& e) { return e.row == row; }),
                   m.colors.end());
    for (ListColorEntry& e : m.colors)
        if (e.row > row) --e.row;
    // Removing a shown row shrinks the shown range and resets the view; a row not yet shown only
    // touches the store.
    if (std::size_t(row) < m.published) {
        --m.published;
        m.Reset();
    } else {
        m.Touch();
    }
    return true;
}

void ListRowModel::Clear() {
    // The rows are freed after the lock is let go: the strings of a long
    // list take far longer to free than to hand over.
    std::vector<Row> rows;
    std::vector<ListColorEntry> colors;
    {
        LIST_LOCK;
        Impl& m = *impl_;
        // The swap leaves the store empty under the lock, and the old rows are freed when the
        // function returns.
        rows.swap(m.rows);
        colors.swap(m.colors);
        m.RowsRearranged();
        m.lastColorRow = -1;
        // Nothing is shown any more, and with the reset the view drops what it had.
        m.published = 0;
        m.changed.clear();  // every row is gone: nothing journaled is left
        m.Reset();
    }
}

std::string ListRowModel::Cell(int row, int column) const {
    LIST_LOCK;
    const Impl& m = *impl_;
    if (!m.ValidRow(row) || !m.ValidCol(column)) return {};
    // Returns a copy, so the caller holds no reference into the rows once the lock is let go.
    return m.rows[std::size_t(row)].cells[std::size_t(column)];
}

bool ListRowModel::SetCell(int row, int column, std::string_view text) {
    LIST_LOCK;
    Impl& m = *impl_;
    if (!m.ValidRow(row) || !m.ValidCol(column)) return false;
    m.rows[std::size_t(row)].cells[std::size_t(column)] = std::string(text);
    // A changed text can make the cached longest rows wrong, so they are read again from row 0.
    m.RowsRearranged();
    m.RowChanged(row);
    return true;
}

std::vector<std::string> ListRowModel::RowCells(int row) const {
    LIST_LOCK;
    return impl_->ValidRow(row) ? impl_->rows[std::size_t(row)].cells : std::vector<std::string>{};
}

std::uint64_t ListRowModel::RowData(int row) const {
    LIST_LOCK;
    return impl_->ValidRow(row) ? impl_->rows[std::size_t(row)].data : 0;
}

// Item data is not shown, so the view is not told when it changes.
void ListRowModel::SetRowData(int row, std::uint64_t data) {
    LIST_LOCK;
    if (impl_->ValidRow(row)) impl_->rows[std::size_t(row)].data = data;
}

int ListRowModel::RowImage(int row) const {
    LIST_LOCK;
    return impl_->ValidRow(row) ? impl_->rows[std::size_t(row)].image : -1;
}

void ListRowModel::SetRowImage(int row, int image) {
    LIST_LOCK;
    if (!impl_->ValidRow(row)) return;
    impl_->rows[std::size_t(row)].image = image;
    // Marked image-only, so TakeChanges can report imagesOnly when nothing else changed.
    impl_->RowChanged(row, true);
}

std::optional<bool> ListRowModel::RowChecked(int row) const {
    LIST_LOCK;
    if (!impl_->ValidRow(row)) return std::nullopt;
    const std::int8_t c = impl_->rows[std::size_t(row)].checked;
    if (c < 0) return std::nullopt;
    return c != 0;
}

void ListRowModel::SetRowChecked(int row, std::optional<bool> checked) {
    LIST_LOCK;
    if (!impl_->ValidRow(row)) return;
    // Stored as -1 for no box, 0 for unchecked and 1 for checked.
    impl_->rows[std::size_t(row)].checked = checked ? std::int8_t(*checked ? 1 : 0) : std::int8_t(-1);
    impl_->RowChanged(row);
}

int ListRowModel::FindRow(int column, std::string_view text, int start) const {
    LIST_LOCK;
    const Impl& m = *impl_;
    if (!m.ValidCol(column)) return -1;
    // A negative start reads from row 0; the cells are compared byte for byte in a linear scan.
    for (std::size_t r = std::size_t(std::max(start, 0)); r < m.rows.size(); ++r)
        if (m.rows[r].cells[std::size_t(column)] == text) return int(r);
    return -1;
}

std::vector<int> ListRowModel::LongestCells(int column, std::size_t count) const
{
    LIST_LOCK;
    const Impl& m = *impl_;
    if (!m.ValidCol(column) || count == 0)
        return {};
    // The cache is looked up by both column and count, so each count asked for has its own entry.
    auto it = std::find_if(m.longest.begin(), m.longest.end(),
                           [&](const Impl::Longest& l) { return l.column == column && l.count == count; });
    if (it == m.longest.end()) {
        // The Impl behind impl_ is not const in a const member. push_back can move the entries, so
        // the iterator is taken again.
        impl_->longest.push_back(Impl::Longest{column, count, {}, 0});
        it = impl_->longest.end() - 1;
    }
    // Turns the read-only iterator into a writable entry by its offset.
    Impl::Longest& l = impl_->longest[std::size_t(it - m.longest.begin())];
    m.LookAtRows(l, m.rows.size());
    // Of every row; when all of them are shown, also of the shown rows.
    const std::size_t published = std::min(m.published, m.rows.size());
    // When every kept row is shown, these are also the longest distinct texts of the shown rows,
    // each at its first shown row, because the shown rows are the first ones.
    if (std::all_of(l.kept.begin(), l.kept.end(), [&](int r) { return std::size_t(r) < published; }))
        return l.kept;
    // Rows not shown yet are among the longest: the shown rows alone.
    Impl::Longest shown{column, count, {}, 0};
    // This list is built fresh and not cached, so each such call reads every shown row.
    m.LookAtRows(shown, published);
    return shown.kept;
}

void ListRowModel::SortRows(int column, SortRule rule) {
    LIST_LOCK;
    Impl& m = *impl_;
    if (!m.ValidCol(column) || m.rows.size() < 2) return;
    const auto col = std::size_t(column);
    // stable_sort keeps the written order of rows whose cells compare equal.
    std::stable_sort(m.rows.begin(), m.rows.end(), [&](const Row& a, const Row& b) {
        return CompareByRule(rule, a.cells[col], b.cells[col]) < 0;
    });
    m.RowsRearranged();
    // Colour entries keep their positions, so a colour now belongs to whichever row was sorted
    // into that position.
    m.Reset();
}

void ListRowModel::AddRowColor(int row, std::uint32_t colorRef) {
    LIST_LOCK;
    // The entry is kept even for a row out of range; only a valid row is journaled.
    impl_->colors.push_back(ListColorEntry{colorRef, row, 0});
    impl_->lastColorRow = std::max(impl_->lastColorRow, row);
    if (impl_->ValidRow(row)) impl_->RowChanged(row);
}

void ListRowModel::ClearRowColors() {
    LIST_LOCK;
    impl_->colors.clear();
    impl_->lastColorRow = -1;
    // Any row may have lost its colour, so every row counts as changed.
    impl_->allChanged = true;
    impl_->otherThanImages = true;
    impl_->Touch();
}

std::vector<ListColorEntry> ListRowModel::RowColors() const {
    LIST_LOCK;
    return impl_->colors;
}

std::optional<std::uint32_t> ListRowModel::RowColor(int row) const {
    LIST_LOCK;
    for (const ListColorEntry& e : impl_->colors)
        if (e.row == row) return e.color;
    return std::nullopt;
}

void ListRowModel::SetChangeListener(std::function<void()> listener) {
    LIST_LOCK;
    impl_->listener = std::move(listener);
}

ListChanges ListRowModel::TakeChanges() {
    LIST_LOCK;
    Impl& m = *impl_;
    ListChanges out;
    out.reset = m.reset;
    out.rowsBefore = m.published;
    out.rowsNow = m.rows.size();
    out.allChanged = m.allChanged;
    // imagesOnly is set only when something changed and every change since the last take touched
    // images alone.
    out.imagesOnly = !m.otherThanImages && (m.allChanged || !m.changed.empty());
    for (int r : m.changed) {
        if (!m.ValidRow(r)) continue;
        // Unflagged so the row can be journaled again; entries that no longer name a row are
        // skipped.
        m.rows[std::size_t(r)].journaled = false;
        out.changedRows.push_back(r);
    }
    m.changed.clear();
    m.reset = m.allChanged = m.otherThanImages = false;
    // The next change calls the listener again.
    m.pending = false;
    return out;
}

bool ListRowModel::ChangesPending() const
{
    LIST_LOCK;
    return impl_->pending;
}

int ListRowModel::PublishedRowCount() const {
    LIST_LOCK;
    // Clamped, since rows may have gone after the last PublishRows.
    return int(std::min(impl_->published, impl_->rows.size()));
}

void ListRowModel::PublishRows(int count) {
    LIST_LOCK;
    // Clamped to 0..row count; the next TakeChanges reports this count as rowsBefore.
    impl_->published = std::min(std::size_t(std::max(count, 0)), impl_->rows.size());
}

#undef LIST_LOCK

}  // namespace torvane
