// The report-view lists of the search dialogs over a core ListRowModel.
//
// ColourList (the file lists, the signature lists): a table that sorts
// when a column header is clicked (first click ascending, the same column
// again toggles), paints rows in background colours of the owner's choice,
// and keeps hidden data columns hidden. The sort happens in a proxy: the rows
// of the ListRowModel keep the order they were written in, so code that
// reads rows by index reads the data, not whatever the user clicked. Use
// sourceRow()/viewRow() to go between the two orders.
//
// HiddenColumnList: the same hidden-column support and a 20-pixel minimum column
// width; it neither sorts nor colours.
#pragma once

#include "base/list_model.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvane {

class WorkerWake;

// The Qt table model over a ListRowModel: publishes rows added by workers
// in batches on the GUI thread (like the tree adapter).
class ListItemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListItemModel(ListRowModel* rows, QObject* parent = nullptr);
    ~ListItemModel() override;

    ListRowModel* rows() const { return rows_; }
    void setImageList(const QList<QIcon>& icons) { icons_ = icons; }
    // Rows without an image of their own show the icon `iconOf` gives for
    // their cell in `column`, looked up as a row is drawn: a long list costs
    // nothing for the rows nobody scrolls to.
    void setIconOfCell(int column, std::function<QIcon(std::string_view cell)> iconOf);
    void setColoursEnabled(bool on) { colours_ = on; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The item data of a row (Qt::UserRole).
    static constexpr int RowDataRole = Qt::UserRole + 1;

    // The rows the view takes in at most in one turn of the event loop
    // when a worker hands them in.
    static constexpr std::size_t kRowsPerTurn = 4096;
    // Whether the view has every row of the list (none left for a later
    // turn); false also while a worker holds the rows (ask again).
    bool allPublished() const;
    // The rows the view keeps what it has drawn of, at most.
    static constexpr std::size_t kShownRowsKept = 4096;

public slots:
    // Shows every change of the rows at once.
    void publishChanges();

signals:
    void published();

private:
    // Shows the changes, new rows up to `newRows` of them; true when rows are left.
    bool publish(std::size_t newRows);
    // What a worker's change brings: at most kRowsPerTurn new rows, the rest in the next turns.
    void publishQueued();

    // What the view was given of a row: read once, while no worker holds the
    // rows, and kept until a publication changes the row. A paint never
    // waits for a worker that way: a worker (at a lower priority) that a
    // busy machine keeps from a processor while it hands in a batch would
    // otherwise hold the window as long.
    struct ShownRow {
        std::vector<std::string> cells;
        std::uint64_t data = 0;
        int image = -1;
        std::optional<bool> checked;
        std::optional<std::uint32_t> color;
    };
    // The row as shown; nullptr while a worker holds the rows: the row is
    // then drawn again a moment later.
    const ShownRow* shownRow(int row) const;
    void showMissedRows();

    ListRowModel* rows_;
    mutable std::unordered_map<int, ShownRow> shown_;
    mutable std::vector<int> missed_;  // rows a paint could not read
    mutable bool missedPending_ = false;
    int published_ = 0;    // rows announced to the view
    QStringList headers_;  // column names, as last announced
    QList<QIcon> icons_;
    int iconColumn_ = 0;
    std::function<QIcon(std::string_view)> iconOf_;
    bool colours_ = true;
    int columns_ = 0;               // as last announced
    bool publishRetrying_ = false;  // a publication put off while a worker held the rows
    WorkerWake* wake_ = nullptr;    // a worker's change reaches the GUI thread through it
};

// Sorts a list view by one column with the cell readings (one reading per
// column), or with a working-table rule where the owner sets one; alternate
// row colours go by view row, so they stay alternating after a sort.
class ColorListSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ColorListSortProxy(QObject* parent = nullptr);

    // Sort this column by a working-table rule instead of the cell readings.
    void setColumnSortRule(int column, std::optional<SortRule> rule);
    void setAlternateRows(bool on, std::uint32_t oddColorRef, std::uint32_t evenColorRef);
    CellReading readingOf(int column) const;

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // After rows were added or changed: re-sort if the column's reading changed.
    void recheckReading();
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    // Chooses the reading of `column` from its cells; true when it changed.
    bool computeReading(int column);

    std::map<int, SortRule> rules_;
    CellReading reading_ = CellReading::Text;
    int readingColumn_ = -1;
    bool alternate_ = false;
    std::uint32_t odd_ = 0xFFFFFF, even_ = 0xFFFFFF;
};

class ColourList : public QTableView {
    Q_OBJECT
public:
    explicit ColourList(QWidget* parent = nullptr);
    ~ColourList() override;

    // Shows `rows` (which must outlive the view, or be detached with nullptr).
    void setRowModel(ListRowModel* rows);
    ListRowModel* rowModel() const { return rows_; }
    ListItemModel* itemModel() const { return adapter_.get(); }
    ColorListSortProxy* sortProxy() const { return proxy_; }
    void setImageList(const QList<QIcon>& icons);
    // See ListItemModel::setIconOfCell.
    void setIconOfCell(int column, std::function<QIcon(std::string_view cell)> iconOf);

    // Hides (false) or shows a column; an index out of range is refused.
    bool ShowColumn(int column, bool show);
    // Sorts the view (not the data) by a column; the sorted signal follows.
    void SortByColumn(int column, bool ascending);
    // No cell is ever edited in place: nothing to end.
    bool EndCellEdit() { return false; }
    void SetAlternateRows(bool on, std::uint32_t oddColorRef, std::uint32_t evenColorRef);
    void AddRowColor(int sourceRow, std::uint32_t colorRef);
    // Autosizes every visible column to its contents (Ctrl + keypad plus).
    void AutoSizeColumns();

    int sourceRow(int viewRow) const;
    int viewRow(int sourceRow) const;
    // Source rows of the selection, in view order.
    QList<int> selectedSourceRows() const;

signals:
    // After every sort (also of an empty list).
    void sorted(int column, bool ascending);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onHeaderClicked(int section);

    ListRowModel* rows_ = nullptr;
    std::unique_ptr<ListItemModel> adapter_;
    QList<QIcon> icons_;  // kept here: each row model gets a new adapter
    int iconColumn_ = 0;
    std::function<QIcon(std::string_view)> iconOf_;
    ColorListSortProxy* proxy_ = nullptr;
    QSet<int> hidden_;  // kept here: a model reset makes the header forget
    int sortColumn_ = -1;
    bool sortAscending_ = false;
};

class HiddenColumnList : public QTableView {
    Q_OBJECT
public:
    explicit HiddenColumnList(QWidget* parent = nullptr);
    ~HiddenColumnList() override;

    void setRowModel(ListRowModel* rows);
    ListRowModel* rowModel() const { return rows_; }
    ListItemModel* itemModel() const { return adapter_.get(); }
    bool ShowColumn(int column, bool show);
    void AutoSizeColumns();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ListRowModel* rows_ = nullptr;
    std::unique_ptr<ListItemModel> adapter_;
    QSet<int> hidden_;
};

}  // namespace torvane
