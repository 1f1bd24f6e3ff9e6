#include "results/gui/file_list_view.h"

#include "app/ui/system_image_list.h"
#include "results/file_list_population.h"
#include "savekit/file_list_columns.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QResizeEvent>

#include <algorithm>
#include <string>
#include <unordered_map>

namespace torvane {

namespace {
// The longest distinct texts of a column measured to fit it.
constexpr std::size_t kMeasured = 16;
}  // namespace

ResultsFileList::ResultsFileList(QWidget* parent) : ColourList(parent)
{
    setObjectName(QStringLiteral("ResultsFileList"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(true);
    setImageList(FileIconList::Shared().Icons());
    // A file's icon follows from the text after its name's last dot, looked
    // up as its row is drawn (a folder of 20,000 files shows a few dozen),
    // once per extension, not per row (a folder of 20,000 photos has one).
    setIconOfCell(kListName, [this](std::string_view name) {
        FileIconList& icons = FileIconList::Shared();
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos)
            return icons.Icon(0);
        auto [known, fresh] = iconByExtension_.try_emplace(std::string(name.substr(dot)), 0);
        if (fresh)
            known->second = icons.GetIconIndex(QString::fromUtf8(name.data(), qsizetype(name.size())));
        return icons.Icon(known->second);
    });
    setRowModel(rows_);
    // A new extension's icon comes in after its first rows were drawn.
    connect(&FileIconList::Shared(), &FileIconList::iconsChanged, this, [this] {
        setImageList(FileIconList::Shared().Icons());
        viewport()->update();
    });
}

ResultsFileList::~ResultsFileList()
{
    setRowModel(nullptr);
}

void ResultsFileList::UseRows(ListRowModel* rows)
{
    rows_ = rows ? rows : &ownRows_;
    setRowModel(rows_);
}

void ResultsFileList::ShowResultColumns()
{
    // The list's own rows have no layout of their own: the Basic one.
    if (rows_ == &ownRows_ && rows_->ColumnCount() == 0)
        SetupBasicResultColumns(*rows_);
    if (itemModel())
        itemModel()->publishChanges();
    const int columns = rows_->ColumnCount();
    const bool deepLayout = columns == kDeepListColumnCount;
    deepVolumeShown_ = deepLayout && rows_->Column(kDeepListVolume).width > 0;
    // Name .. Time, and in the Deep layout the volume of every row; the data
    // columns behind them stay hidden.
    for (int c = 0; c < columns; ++c)
        ShowColumn(c, c < kListSelfId || (deepLayout && c == kDeepListVolume));
    // Wide enough for the texts in this font ("14-JUL-2024", "Microsoft Word File").
    static const int widths[] = {140, 110, 80, 100, 80};
    for (int c = 0; c < kListSelfId && c < columns; ++c)
        setColumnWidth(c, widths[c]);
    if (deepLayout)
        setColumnWidth(kDeepListVolume, 170);   // "FAT32 at sector 123456789"
    horizontalHeader()->setStretchLastSection(false);
    // The name column takes what is left.
    setColumnWidth(kListName, 260);
    // The rows keep the longest texts of these columns from now on, as a
    // listing adds them, for FitColumnsToContent.
    for (int c : ShownColumnsAfterName())
        rows_->LongestCells(c, kMeasured);
}

void ResultsFileList::FitColumnsToContent()
{
    if (!model() || !itemModel())
        return;
    // As resizeColumnToContents measures, but only the longest distinct
    // texts of each column: laying out every row's text takes tens of
    // milliseconds on a folder of 20,000 files, and the texts of a column
    // (sizes, dates, types) are widest where they are longest.
    for (int c : ShownColumnsAfterName()) {
        int width = 0;
        for (int row : rows_->LongestCells(c, kMeasured)) {
            const QModelIndex shown = sortProxy()->mapFromSource(itemModel()->index(row, c));
            if (shown.isValid())
                width = std::max(width, sizeHintForIndex(shown).width() + (showGrid() ? 1 : 0));
        }
        if (!horizontalHeader()->isHidden())
            width = std::max(width, horizontalHeader()->sectionSizeHint(c));
        setColumnWidth(c, std::clamp(width, 60, 220));
    }
    FitNameColumn();
}

std::vector<int> ResultsFileList::ShownColumnsAfterName() const
{
    // As the columns were last shown (ShowResultColumns): a resize must not
    // wait for a worker that holds the rows.
    std::vector<int> shown = {kListType, kListSize, kListDate, kListTime};
    if (deepVolumeShown_)
        shown.push_back(kDeepListVolume);
    return shown;
}

void ResultsFileList::FitNameColumn()
{
    // The name column takes the room the others leave: a long name is cut
    // with an ellipsis, short ones leave no bare strip at the right.
    int others = 0;
    for (int c : ShownColumnsAfterName())
        others += columnWidth(c);
    const int room = viewport()->width() - others - 2;
    setColumnWidth(kListName, std::max(140, room));
}

void ResultsFileList::resizeEvent(QResizeEvent* event)
{
    ColourList::resizeEvent(event);
    if (model())
        FitNameColumn();
}

void ResultsFileList::focusInEvent(QFocusEvent* event)
{
    ColourList::focusInEvent(event);
    // Re-select the current row, or the first one when there is none. The
    // window coming back to the front, or a menu closing, changes nothing.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    if (!model() || model()->rowCount() == 0 || !selectionModel())
        return;
    if (!selectionModel()->hasSelection()) {
        const QModelIndex first = model()->index(0, 0);
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

}  // namespace torvane
