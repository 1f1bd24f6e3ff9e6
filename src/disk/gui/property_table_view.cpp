/*
 * Shows a PropertyTable in a ColourList backed by its own ListRowModel. ShowTable rebuilds the
 * columns and rows under the model's lock, publishes the change to the item model, then sets each
 * column's sort rule, visibility and width on the view; Clear drops rows only. Tooltips show a
 * cell's whole display text, and ToolTipAt returns the same text for a viewport position.
 */
#include "disk/gui/property_table_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace torvane {

PropertyTableView::PropertyTableView(QWidget* parent) : ColourList(parent) {
    setObjectName(QStringLiteral("PropertyList"));
    setRowModel(&rows_);
    // Image 10 of the list's image list marks a property row.
    QList<QIcon> icons;
    // The image list must reach index kPropertyRowImage, so every slot below it is filled with a
    // null icon and the info icon lands at exactly that index.
    for (int i = 0; i < kPropertyRowImage; ++i) icons.append(QIcon());
    icons.append(QApplication::style()->standardIcon(QStyle::SP_FileDialogInfoView));
    setImageList(icons);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false);
    // A long value (a partition's note) is wrapped at the value column's
    // width, its row as high as its lines, and shown whole in a tooltip.
    setWordWrap(true);
    setTextElideMode(Qt::ElideNone);
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

bool PropertyTableView::viewportEvent(QEvent* event)
{
    // Every tooltip over the viewport is answered here. A missing or empty cell hides any tooltip
    // and ignores the event; otherwise the full text is shown, tied to the cell's rectangle so it
    // disappears once the pointer leaves that cell. Returning true keeps ColourList from handling
    // the same event again.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
        }
        return true;
    }
    return ColourList::viewportEvent(event);
}

QString PropertyTableView::ToolTipAt(const QPoint& viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
}

// Detaches the model first: rows_ is destroyed before the ColourList base, which would otherwise
// still point at it while it tears down.
PropertyTableView::~PropertyTableView() { setRowModel(nullptr); }

void PropertyTableView::Clear() {
    rows_.Clear();
    // Without publishChanges the view would not learn that the rows are gone; a view that has no
    // item model needs no notice.
    if (itemModel() != nullptr) itemModel()->publishChanges();
}

void PropertyTableView::ShowTable(const PropertyTable& table) {
    {
        // The lock covers only the model edits and is released at the end of the block, before the
        // view is told of the change.
        auto lock = rows_.Lock();
        rows_.Clear();
        while (rows_.ColumnCount() > 0) rows_.DeleteColumn(0);
        for (const ListColumn& c : table.Columns) rows_.InsertColumn(rows_.ColumnCount(), c.name, c.width);
        for (const auto& cells : table.Rows) {
            const int row = rows_.AppendRow(cells);
            rows_.SetRowImage(row, kPropertyRowImage);
        }
        // Natural ordering compares the numbers inside the text, so "Disk 2" comes before "Disk
        // 10", where plain text order would put it after.
        if (table.SortByColumn1)
            rows_.SortRows(1, SortRule::Natural);
    }
    if (itemModel() != nullptr) itemModel()->publishChanges();
    // This runs after publishChanges, so the view already has the new columns that these settings
    // apply to.
    for (int c = 0; c < static_cast<int>(table.Columns.size()); ++c) {
        // A click on a header sorts drives, partitions, numbered rows and
        // sizes by their numbers' values.
        sortProxy()->setColumnSortRule(c, SortRule::Natural);
        ShowColumn(c, true);
        setColumnWidth(c, table.Columns[static_cast<std::size_t>(c)].width);
    }
    // Hidden after the loop, because the loop shows every column, the first included.
    if (table.HideFirstColumn) ShowColumn(0, false);
}

}  // namespace torvane
