#include "app/ui/colour_list.h"

#include "app/ui/colour_label.h"
#include "app/ui/worker_wake.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace torvane {

// ============================================================================
// ListItemModel
// ============================================================================

ListItemModel::ListItemModel(ListRowModel* rows, QObject* parent) : QAbstractTableModel(parent), rows_(rows) {
    auto lock = rows_->Lock();
    rows_->TakeChanges();
    rows_->PublishRows(rows_->RowCount());
    published_ = rows_->PublishedRowCount();
    columns_ = rows_->ColumnCount();
    for (int c = 0; c < columns_; ++c)
        headers_.append(QString::fromStdString(rows_->Column(c).name));
    // Called under the store's lock from the thread that changed it: wake
    // the GUI thread and return.
    wake_ = new WorkerWake([this] { publishQueued(); }, this);
    rows_->SetChangeListener([wake = wake_] { wake->Wake(); });
}

ListItemModel::~ListItemModel() { rows_->SetChangeListener({}); }

int ListItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : published_; }

int ListItemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

void ListItemModel::setIconOfCell(int column, std::function<QIcon(std::string_view cell)> iconOf)
{
    iconColumn_ = column;
    iconOf_ = std::move(iconOf);
}

bool ListItemModel::allPublished() const
{
    auto lock = rows_->TryLock();
    // A wake reaches the view apart from the queued calls: a change it brings
    // may not be shown yet when the worker's end is.
    return lock.owns_lock() && !rows_->ChangesPending() && rows_->PublishedRowCount() >= rows_->RowCount();
}

const ListItemModel::ShownRow* ListItemModel::shownRow(int row) const
{
    if (const auto it = shown_.find(row); it != shown_.end())
        return &it->second;
    auto lock = rows_->TryLock();
    if (!lock.owns_lock()) {
        missed_.push_back(row);
        if (!missedPending_) {
            missedPending_ = true;
            QTimer::singleShot(1, const_cast<ListItemModel*>(this), &ListItemModel::showMissedRows);
        }
        return nullptr;
    }
    if (shown_.size() >= kShownRowsKept)
        shown_.clear();
    ShownRow r;
    r.cells = rows_->RowCells(row);
    r.data = rows_->RowData(row);
    r.image = rows_->RowImage(row);
    r.checked = rows_->RowChecked(row);
    r.color = rows_->RowColor(row);
    return &shown_.emplace(row, std::move(r)).first->second;
}

void ListItemModel::showMissedRows()
{
    missedPending_ = false;
    int first = published_, last = -1;
    for (int r : missed_) {
        first = std::min(first, r);
        last = std::max(last, r);
    }
    missed_.clear();
    last = std::min(last, published_ - 1);
    // Drawn again (and read again, or put off again while the worker still holds the rows).
    if (first <= last && columns_ > 0)
        emit dataChanged(index(first, 0), index(last, columns_ - 1));
}

QVariant ListItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row(), col = index.column();
    if (row < 0 || row >= published_ || col < 0 || col >= columns_)
        return {};
    const ShownRow* r = shownRow(row);
    if (r == nullptr)
        return {};
    auto cell = [r](int c) -> std::string_view {
        return c >= 0 && std::size_t(c) < r->cells.size() ? std::string_view(r->cells[std::size_t(c)])
                                                          : std::string_view();
    };
    switch (role) {
    case Qt::DisplayRole: {
        const std::string_view text = cell(col);
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    case Qt::BackgroundRole:
        if (colours_ && r->color)
            return FromColorRef(*r->color);
        return {};
    case Qt::CheckStateRole:
        if (col == 0 && r->checked)
            return QVariant::fromValue(int(*r->checked ? Qt::Checked : Qt::Unchecked));
        return {};
    case Qt::DecorationRole:
        if (col == 0) {
            if (r->image >= 0 && r->image < icons_.size())
                return icons_.at(r->image);
            if (r->image < 0 && iconOf_)
                return iconOf_(cell(iconColumn_));
        }
        return {};
    case RowDataRole: return QVariant::fromValue<qulonglong>(r->data);
    default:
        return {};
    }
}

bool ListItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0) return false;
    {
        auto lock = rows_->Lock();
        if (!rows_->RowChecked(index.row()).has_value()) return false;
        rows_->SetRowChecked(index.row(), value.toInt() == int(Qt::Checked));
    }
    publishChanges();
    return true;
}

QVariant ListItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers_.size())
        return {};
    return headers_.at(section);
}

Qt::ItemFlags ListItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0 && index.row() < published_) {
        // A row not read yet (a worker holds the rows) keeps its box until it is.
        const ShownRow* r = shownRow(index.row());
        if (r == nullptr || r->checked.has_value())
            f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

void ListItemModel::publishChanges() { publish(std::numeric_limits<std::size_t>::max()); }

void ListItemModel::publishQueued()
{
    // A listing hands in tens of thousands of rows at once: the view takes
    // them a few thousand per turn of the event loop (each turn's work on
    // the view and its sorting bounded), and the window answers in between.
    if (publish(kRowsPerTurn))
        QMetaObject::invokeMethod(this, &ListItemModel::publishQueued, Qt::QueuedConnection);
}

bool ListItemModel::publish(std::size_t newRows)
{
    // A worker holding the rows is handing in a batch: publish right after
    // it instead of waiting for it here (a worker runs at a lower priority,
    // and a busy machine may keep it from finishing its hold).
    auto lock = rows_->TryLock();
    if (!lock.owns_lock()) {
        if (!publishRetrying_) {
            publishRetrying_ = true;
            QTimer::singleShot(1, this, [this] {
                publishRetrying_ = false;
                publishQueued();
            });
        }
        return false;
    }
    const ListChanges ch = rows_->TakeChanges();
    if (ch.empty() && columns_ == rows_->ColumnCount())
        return false;
    std::vector<std::pair<int, int>> changed;
    const std::size_t rows = std::size_t(rows_->RowCount());
    bool left = false;
    if (ch.reset || columns_ != rows_->ColumnCount() || ch.rowsNow < ch.rowsBefore) {
        beginResetModel();
        rows_->PublishRows(int(std::min(rows, newRows)));
        published_ = rows_->PublishedRowCount();
        columns_ = rows_->ColumnCount();
        headers_.clear();
        for (int c = 0; c < columns_; ++c)
            headers_.append(QString::fromStdString(rows_->Column(c).name));
        shown_.clear();
        missed_.clear();
        endResetModel();
        left = rows > newRows;
    } else {
        // What the view keeps of changed rows is read again.
        if (ch.allChanged || ch.changedRows.size() > 256) {
            shown_.clear();
        } else {
            for (int r : ch.changedRows)
                shown_.erase(r);
        }
        if (ch.rowsNow > ch.rowsBefore) {
            const std::size_t upTo = ch.rowsNow - ch.rowsBefore > newRows ? ch.rowsBefore + newRows : ch.rowsNow;
            beginInsertRows(QModelIndex(), int(ch.rowsBefore), int(upTo) - 1);
            rows_->PublishRows(int(upTo));
            published_ = rows_->PublishedRowCount();
            endInsertRows();
            left = upTo < ch.rowsNow;
        }
        const int shown = published_;
        if (ch.allChanged || ch.changedRows.size() > 256) {
            if (shown > 0 && columns_ > 0) changed.emplace_back(0, shown - 1);
        } else {
            for (int r : ch.changedRows)
                if (r < shown && columns_ > 0) changed.emplace_back(r, r);
        }
    }
    lock.unlock();
    // Cell changes go out without the store's lock held (slots may take other locks).
    // Images show in the first column only; a change of nothing else leaves
    // the proxy's sorting and filtering alone.
    for (const auto& [first, last] : changed) {
        if (ch.imagesOnly)
            emit dataChanged(index(first, 0), index(last, 0), {Qt::DecorationRole});
        else
            emit dataChanged(index(first, 0), index(last, columns_ - 1));
    }
    emit published();
    return left;
}

// ============================================================================
// ColorListSortProxy
// ============================================================================

ColorListSortProxy::ColorListSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

void ColorListSortProxy::setColumnSortRule(int column, std::optional<SortRule> rule) {
    if (rule)
        rules_[column] = *rule;
    else
        rules_.erase(column);
}

void ColorListSortProxy::setAlternateRows(bool on, std::uint32_t oddColorRef, std::uint32_t evenColorRef) {
    alternate_ = on;
    odd_ = oddColorRef;
    even_ = evenColorRef;
    const int n = rowCount();
    if (n > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(n - 1, columnCount() - 1), {Qt::BackgroundRole});
}

CellReading ColorListSortProxy::readingOf(int column) const {
    return column == readingColumn_ ? reading_ : CellReading::Text;
}

bool ColorListSortProxy::computeReading(int column) {
    const auto* src = qobject_cast<const ListItemModel*>(sourceModel());
    if (!src || column < 0) return false;
    ListRowModel* rows = src->rows();
    auto lock = rows->Lock();
    const int n = src->rowCount();
    std::vector<std::string> cells;
    cells.reserve(std::size_t(n));
    for (int r = 0; r < n; ++r) cells.push_back(rows->Cell(r, column));
    std::vector<std::string_view> views(cells.begin(), cells.end());
    const CellReading reading = ColumnReading(views);
    const bool changed = reading != reading_ || column != readingColumn_;
    reading_ = reading;
    readingColumn_ = column;
    return changed;
}

void ColorListSortProxy::recheckReading() {
    // New or changed rows may not fit the column's reading any more: then the
    // whole column is sorted again with the reading that fits them all.
    if (sortColumn() >= 0 && computeReading(sortColumn())) invalidate();
}

void ColorListSortProxy::sort(int column, Qt::SortOrder order) {
    const bool changed = computeReading(column);
    const bool same = column == sortColumn() && order == sortOrder();
    QSortFilterProxyModel::sort(column, order);
    if (same && changed) invalidate();
}

bool ColorListSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto* src = qobject_cast<const ListItemModel*>(sourceModel());
    if (!src) return QSortFilterProxyModel::lessThan(left, right);
    ListRowModel* rows = src->rows();
    const std::string a = rows->Cell(left.row(), left.column());
    const std::string b = rows->Cell(right.row(), right.column());
    const auto rule = rules_.find(left.column());
    if (rule != rules_.end()) return CompareByRule(rule->second, a, b) < 0;
    return CompareColumnCells(readingOf(left.column()), a, b) < 0;
}

QVariant ColorListSortProxy::data(const QModelIndex& index, int role) const {
    QVariant v = QSortFilterProxyModel::data(index, role);
    if (role == Qt::BackgroundRole && !v.isValid() && alternate_ && index.isValid())
        return FromColorRef(index.row() % 2 ? odd_ : even_);
    return v;
}

// ============================================================================
// ColourList and HiddenColumnList
// ============================================================================
namespace {

void PrepareTable(QTableView* t) {
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::ExtendedSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the next control, as in any list: the arrow
    // keys move between rows. (A table view otherwise walks its cells with
    // Tab, moving the selection, and keeps the focus for rows x columns
    // presses.)
    t->setTabKeyNavigation(false);
    t->setShowGrid(true);
    t->setWordWrap(false);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setSectionsMovable(true);
    t->horizontalHeader()->setHighlightSections(false);
}

bool IsAutoSizeKey(const QKeyEvent* e) {
    return e->key() == Qt::Key_Plus && (e->modifiers() & Qt::ControlModifier) && (e->modifiers() & Qt::KeypadModifier);
}

void AutoSizeVisible(QTableView* t) {
    if (!t->model()) return;
    for (int c = 0; c < t->model()->columnCount(); ++c)
        if (!t->isColumnHidden(c)) t->resizeColumnToContents(c);
}

bool ShowTableColumn(QTableView* t, QSet<int>& hidden, int column, bool show) {
    if (!t->model() || column < 0 || column >= t->model()->columnCount()) return false;
    if (show)
        hidden.remove(column);
    else
        hidden.insert(column);
    if (show == !t->isColumnHidden(column)) return true;
    // Qt keeps a hidden section's width and gives it back when shown.
    t->setColumnHidden(column, !show);
    return true;
}

// After a model reset (a cleared list, new columns) the header shows every
// section again: hide the data columns once more.
void KeepHidden(QTableView* t, const QSet<int>& hidden) {
    if (!t->model()) return;
    for (int c : hidden)
        if (c < t->model()->columnCount() && !t->isColumnHidden(c)) t->setColumnHidden(c, true);
}

// Column widths as the owner inserted them, for columns the view has not sized yet.
void ApplyInsertedWidths(QTableView* t, ListRowModel* rows, int& applied) {
    const int n = t->model() ? t->model()->columnCount() : 0;
    for (int c = applied; c < n; ++c) {
        const int w = rows->Column(c).width;
        if (w > 0) t->setColumnWidth(c, w);
    }
    applied = n;
}

}  // namespace

ColourList::ColourList(QWidget* parent) : QTableView(parent) {
    PrepareTable(this);
    proxy_ = new ColorListSortProxy(this);
    horizontalHeader()->setSectionsClickable(true);
    // No arrow until the list is sorted by a column.
    horizontalHeader()->setSortIndicatorShown(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &ColourList::onHeaderClicked);
}

ColourList::~ColourList() {
    setModel(nullptr);
    proxy_->setSourceModel(nullptr);
    adapter_.reset();
}

void ColourList::setRowModel(ListRowModel* rows) {
    setModel(nullptr);
    proxy_->setSourceModel(nullptr);
    adapter_.reset();
    rows_ = rows;
    if (!rows) return;
    adapter_ = std::make_unique<ListItemModel>(rows);
    adapter_->setImageList(icons_);
    adapter_->setIconOfCell(iconColumn_, iconOf_);
    proxy_->setSourceModel(adapter_.get());
    setModel(proxy_);
    auto applied = std::make_shared<int>(0);
    ApplyInsertedWidths(this, rows_, *applied);
    connect(adapter_.get(), &ListItemModel::published, this, [this, applied] {
        ApplyInsertedWidths(this, rows_, *applied);
        proxy_->recheckReading();
    });
    connect(proxy_, &QAbstractItemModel::modelReset, this, [this] { KeepHidden(this, hidden_); });
}

void ColourList::setImageList(const QList<QIcon>& icons) {
    icons_ = icons;
    if (adapter_) adapter_->setImageList(icons);
}

void ColourList::setIconOfCell(int column, std::function<QIcon(std::string_view cell)> iconOf)
{
    iconColumn_ = column;
    iconOf_ = std::move(iconOf);
    if (adapter_)
        adapter_->setIconOfCell(column, iconOf_);
}

bool ColourList::ShowColumn(int column, bool show) { return ShowTableColumn(this, hidden_, column, show); }

void ColourList::SortByColumn(int column, bool ascending) {
    if (!adapter_ || column < 0 || column >= adapter_->columnCount() || !horizontalHeader()->sectionsClickable())
        return;
    sortColumn_ = column;
    sortAscending_ = ascending;
    const Qt::SortOrder order = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    proxy_->sort(column, order);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, order);
    emit sorted(column, ascending);
}

void ColourList::onHeaderClicked(int section) {
    const bool ascending = section == sortColumn_ ? !sortAscending_ : true;
    EndCellEdit();
    if (section >= 0) SortByColumn(section, ascending);
}

void ColourList::SetAlternateRows(bool on, std::uint32_t oddColorRef, std::uint32_t evenColorRef) {
    proxy_->setAlternateRows(on, oddColorRef, evenColorRef);
}

void ColourList::AddRowColor(int sourceRow, std::uint32_t colorRef) {
    if (rows_) rows_->AddRowColor(sourceRow, colorRef);
}

void ColourList::AutoSizeColumns() { AutoSizeVisible(this); }

int ColourList::sourceRow(int viewRow) const {
    const QModelIndex i = proxy_->mapToSource(proxy_->index(viewRow, 0));
    return i.isValid() ? i.row() : -1;
}

int ColourList::viewRow(int sourceRow) const {
    if (!adapter_) return -1;
    const QModelIndex i = proxy_->mapFromSource(adapter_->index(sourceRow, 0));
    return i.isValid() ? i.row() : -1;
}

QList<int> ColourList::selectedSourceRows() const {
    QList<int> out;
    if (!selectionModel()) return out;
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& i : rows) out.append(proxy_->mapToSource(i).row());
    return out;
}

void ColourList::keyPressEvent(QKeyEvent* event) {
    if (IsAutoSizeKey(event)) {
        AutoSizeColumns();
        event->accept();
        return;
    }
    // Space ticks or clears the current row's box whichever of its cells is
    // current: the view toggles only a box cell that is itself current, and
    // a row clicked on its text left the keyboard no way to its box.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && event->modifiers() == Qt::NoModifier &&
        currentIndex().isValid()) {
        const QModelIndex box = currentIndex().siblingAtColumn(0);
        if (box.flags().testFlag(Qt::ItemIsUserCheckable)) {
            const bool checked = box.data(Qt::CheckStateRole).toInt() == int(Qt::Checked);
            model()->setData(box, int(checked ? Qt::Unchecked : Qt::Checked), Qt::CheckStateRole);
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

HiddenColumnList::HiddenColumnList(QWidget* parent) : QTableView(parent) {
    PrepareTable(this);
    horizontalHeader()->setMinimumSectionSize(20);
    horizontalHeader()->setSectionsClickable(false);
}

HiddenColumnList::~HiddenColumnList() {
    setModel(nullptr);
    adapter_.reset();
}

void HiddenColumnList::setRowModel(ListRowModel* rows) {
    setModel(nullptr);
    adapter_.reset();
    rows_ = rows;
    if (!rows) return;
    adapter_ = std::make_unique<ListItemModel>(rows);
    adapter_->setColoursEnabled(false);
    setModel(adapter_.get());
    auto applied = std::make_shared<int>(0);
    ApplyInsertedWidths(this, rows_, *applied);
    connect(adapter_.get(), &ListItemModel::published, this, [this, applied] { ApplyInsertedWidths(this, rows_, *applied); });
    connect(adapter_.get(), &QAbstractItemModel::modelReset, this, [this] { KeepHidden(this, hidden_); });
}

bool HiddenColumnList::ShowColumn(int column, bool show) { return ShowTableColumn(this, hidden_, column, show); }

void HiddenColumnList::AutoSizeColumns() { AutoSizeVisible(this); }

void HiddenColumnList::keyPressEvent(QKeyEvent* event) {
    if (IsAutoSizeKey(event)) {
        AutoSizeColumns();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace torvane
