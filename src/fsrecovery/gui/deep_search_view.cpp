#include "fsrecovery/gui/deep_search_view.h"

#include "app/ui/colour_list.h"
#include "app/ui/scroll_helper.h"
#include "app/ui/sector_range_group.h"
#include "app/ui/tri_state_tree.h"
#include "base/program_state.h"
#include "base/text_routines.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/gui/property_table_view.h"
#include "disk/recognised_volumes.h"
#include "fsrecovery/deep_scan_start.h"
#include "fsrecovery/store/name_rules.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace torvane {

namespace {

constexpr FileSystemSearchKind kDeepSearchKind{
    .mode = RecoveryMode::Deep,
    .stopButtonText = "Stop Search",
    .showsFolderFileCount = false,
};

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Draws the text of one row (the selected file system's) in blue.
class BlueRowDelegate : public QStyledItemDelegate {
public:
    BlueRowDelegate(const int* row, QObject* parent) : QStyledItemDelegate(parent), row_(row) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.row() == *row_)
            option->palette.setColor(QPalette::Text, QColor(0, 0, 255));
    }

private:
    const int* row_;
};

// Visible columns of the list in the drive view ("Found File System" .. "Size").
constexpr int kRecognisedShownColumns = static_cast<int>(kFoundFsVisibleColumns);

}  // namespace

DeepSearchView::DeepSearchView(SearchDialogBase* host, DriveTreeView* drives, QWidget* driveArea, QWidget* placeholder,
                               QWidget* parent)
    : FileSystemSearchView(kDeepSearchKind, host, drives, driveArea, placeholder, parent)
{
    setObjectName(QStringLiteral("DeepSearchView"));

    // The drive view's range group and, beside its caption, the file-system choice.
    rangePanel_ = new QWidget(parent);
    rangePanel_->setObjectName(QStringLiteral("DeepRangePanel"));
    rangePanel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The choice beside the range group, to keep the drive view low; on a
    // short screen the panel stands in the narrow column beside the drive
    // tree, and the choice goes under the group.
    const bool narrow = IsShortScreen();
    QBoxLayout* panel = narrow ? static_cast<QBoxLayout*>(new QVBoxLayout(rangePanel_))
                               : static_cast<QBoxLayout*>(new QHBoxLayout(rangePanel_));
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(narrow ? 4 : 8);
    range_ = new SectorRangeGroup(rangePanel_);
    range_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    panel->addWidget(range_, 1);
    auto* fsLabel = new QLabel(QString::fromLatin1(kDeepFileSystemLabel), rangePanel_);
    fsLabel->setObjectName(QStringLiteral("FileSystemLabel"));
    fsLabel->setWordWrap(true);
    fsCombo_ = new QComboBox(rangePanel_);
    fsCombo_->setObjectName(QStringLiteral("FileSystemCombo"));
    for (const char* choice : kDeepFileSystemChoices)
        fsCombo_->addItem(QString::fromLatin1(choice));
    fsCombo_->setCurrentIndex(kDeepFileSystemChoiceCount - 1);
    fsLabel->setBuddy(fsCombo_);
    if (narrow) {
        auto* fsRow = new QHBoxLayout;
        fsRow->setSpacing(6);
        // Room for the caption's two lines: beside the placeholder the row
        // would otherwise get the height of one and clip the second.
        fsLabel->setMinimumHeight(2 * fsLabel->fontMetrics().lineSpacing());
        fsRow->addWidget(fsLabel, 1);
        fsRow->addWidget(fsCombo_);
        panel->addLayout(fsRow);
    } else {
        // A fixed column: the caption keeps its two lines whether or not the
        // range group beside it is shown.
        fsLabel->setFixedWidth(200);
        fsCombo_->setFixedWidth(200);
        auto* fsColumn = new QVBoxLayout;
        fsColumn->setSpacing(4);
        fsColumn->addStretch();
        fsColumn->addWidget(fsLabel);
        fsColumn->addWidget(fsCombo_);
        fsColumn->addStretch();
        panel->addStretch(0);
        panel->addLayout(fsColumn);
    }

    // The file systems the sweep found, under the results.
    foundRows_.InsertColumn(0, "Found File System", 130);
    foundRows_.InsertColumn(1, "Start Sector", 110);
    foundRows_.InsertColumn(2, "End Sector", 110);
    foundRows_.InsertColumn(3, "Size", 110);
    foundList_ = new HiddenColumnList(this);
    foundList_->setObjectName(QStringLiteral("FoundFileSystemList"));
    foundList_->setRowModel(&foundRows_);
    foundList_->verticalHeader()->hide();
    foundList_->verticalHeader()->setDefaultSectionSize(foundList_->fontMetrics().height() + 6);
    foundList_->horizontalHeader()->setStretchLastSection(true);
    foundList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    const int rowHeight = foundList_->verticalHeader()->defaultSectionSize();
    foundList_->setFixedHeight(foundList_->horizontalHeader()->sizeHint().height() + rowHeight * 3 + 4);
    for (int c = 0; c < foundRows_.ColumnCount(); ++c)
        foundList_->setColumnWidth(c, foundRows_.Column(c).width);
    if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
        // Below the results tree and list, above the scan panel.
        QWidget* area = ResultsTree()->parentWidget();   // the splitter
        while (area && area->parentWidget() != this)
            area = area->parentWidget();
        box->insertWidget(area ? box->indexOf(area) + 1 : box->count(), foundList_);
    }
    foundList_->hide();
    foundList_->setItemDelegate(new BlueRowDelegate(&blueRow_, foundList_));

    // The drive view's rows: a "Recognised" item's drive; and the hidden
    // list of every file system found inside the dialog's logical drives.
    static constexpr int kShownWidths[kRecognisedShownColumns] = {130, 110, 100, 100, 90};
    for (std::size_t c = 1; c < kRecognisedColumnCount; ++c) {
        const int shown = static_cast<int>(c) - 1;
        recognisedRows_.InsertColumn(shown, kRecognisedColumnTitles[c],
                                      shown < kRecognisedShownColumns ? kShownWidths[shown] : 0);
    }
    for (std::size_t c = 0; c < kRecognisedColumnCount; ++c)
        recognisedTable_.InsertColumn(static_cast<int>(c), kRecognisedColumnTitles[c], c < 6 ? 75 : 50);
    recognisedList_ = new HiddenColumnList(this);
    recognisedList_->setObjectName(QStringLiteral("RecognisedVolumeList"));
    recognisedList_->setRowModel(&recognisedTable_);
    recognisedList_->setVisible(ProgramState::DebugMode);

    drivePanel_ = drives;
    drivePlaceholder_ = placeholder;
    if (drives) {
        connect(drives, &DriveTreeView::driveSelected, this, [this](int) { OnDriveSelected(); });
        // A rebuilt drive list holds no recognised file system.
        connect(drives, &DriveTreeView::refreshFinished, this, [this] {
            FillRecognisedTable();
            if (drivePanel_ && drivePanel_->LastSelection().Kind != DriveNodeKind::Recognised)
                HideRecognisedRows();
        });
    }

    foundSystemsTimer_.setInterval(10000);
    connect(&foundSystemsTimer_, &QTimer::timeout, this, &DeepSearchView::OnFoundSystemsTick);
    rootExpandTimer_.setInterval(15000);
    connect(&rootExpandTimer_, &QTimer::timeout, this, &DeepSearchView::OnRootExpandTick);
    connect(this, &FileSystemSearchView::scanFinished, this, &DeepSearchView::OnDeepScanFinished);
}

DeepSearchView::~DeepSearchView()
{
    foundSystemsTimer_.stop();
    rootExpandTimer_.stop();
    foundList_->setRowModel(nullptr);
    recognisedList_->setRowModel(nullptr);
}

// ---- the drive view -----------------------------------------------------------------

void DeepSearchView::InitSectorRangeControls(std::uint64_t start, std::uint64_t end, std::uint64_t minimum,
                                              std::uint64_t maximum)
{
    range_->SetRange(start, end, minimum, maximum);
}

void DeepSearchView::ShowSectorRangeControls(bool show)
{
    rangeShown_ = show;
    range_->setVisible(show && driveView_);
}

void DeepSearchView::SelectFileSystemInCombo(int index)
{
    if (index >= 0 && index < fsCombo_->count())
        fsCombo_->setCurrentIndex(index);
}

void DeepSearchView::ShowOwnDriveControls(bool show)
{
    driveView_ = show;
    rangePanel_->setVisible(show);
    range_->setVisible(show && rangeShown_);
    if (show) {
        PlaceFoundList(false);
        foundRows_.Clear();
        if (foundList_->itemModel())
            foundList_->itemModel()->publishChanges();
        foundList_->hide();
        fsCombo_->setEnabled(true);
        // A "Recognised" item still selected shows its drive's rows again.
        OnDriveSelected();
    } else {
        PlaceFoundList(false);
        foundList_->hide();
    }
}

// ---- the file systems found inside logical drives ------------------------------------------

void DeepSearchView::PlaceFoundList(bool driveView)
{
    if (driveView == foundListInDriveView_)
        return;
    const int rowHeight = foundList_->verticalHeader()->defaultSectionSize();
    if (driveView) {
        // Where the property list goes: beside the drive tree, after the placeholder.
        QWidget* placeholder = drivePlaceholder_;
        QBoxLayout* box = placeholder && placeholder->parentWidget()
                              ? BoxHolding(placeholder->parentWidget()->layout(), placeholder)
                              : nullptr;
        if (box == nullptr)
            return;
        const int index = box->indexOf(placeholder);
        box->insertWidget(index + 1, foundList_, box->stretch(index));
        foundList_->setMinimumHeight(foundList_->horizontalHeader()->sizeHint().height() + rowHeight * 2 + 4);
        foundList_->setMaximumHeight(QWIDGETSIZE_MAX);
        foundList_->setRowModel(&recognisedRows_);
        for (int c = 0; c < recognisedRows_.ColumnCount(); ++c) {
            foundList_->setColumnWidth(c, recognisedRows_.Column(c).width);
            foundList_->ShowColumn(c, c < kRecognisedShownColumns);
        }
    } else {
        if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
            // Below the results tree and list, above the scan panel.
            QWidget* area = ResultsTree()->parentWidget();
            while (area && area->parentWidget() != this)
                area = area->parentWidget();
            box->insertWidget(area ? box->indexOf(area) + 1 : box->count(), foundList_);
        }
        foundList_->setFixedHeight(foundList_->horizontalHeader()->sizeHint().height() + rowHeight * 3 + 4);
        for (int c = 0; c < recognisedRows_.ColumnCount(); ++c)
            foundList_->ShowColumn(c, true);
        foundList_->setRowModel(&foundRows_);
        for (int c = 0; c < foundRows_.ColumnCount(); ++c)
            foundList_->setColumnWidth(c, foundRows_.Column(c).width);
        blueRow_ = -1;
    }
    foundListInDriveView_ = driveView;
}

void DeepSearchView::OnDriveSelected()
{
    FillRecognisedTable();
    if (!drivePanel_ || !driveView_)
        return;
    const DriveSelection& s = drivePanel_->LastSelection();
    if (s.Kind == DriveNodeKind::Recognised && s.ShowFoundFsList && s.Recognised)
        ShowRecognisedRows(s.Recognised->DriveItem, s.Recognised->Name);
    else
        HideRecognisedRows();
}

void DeepSearchView::OnRecognisedAdded(TreeNodeId driveItem, TreeNodeId /*item*/)
{
    FillRecognisedTable();
    // The drive's rows grow in the drive view while its sweep runs.
    if (driveView_)
        ShowRecognisedRows(driveItem, std::string());
}

void DeepSearchView::ShowRecognisedRows(TreeNodeId driveItem, const std::string& blueName)
{
    const std::shared_ptr<DriveInventory> inv = drivePanel_ ? drivePanel_->Inventory() : nullptr;
    if (!inv)
        return;
    std::string path;
    {
        auto lock = inv->Lock();
        if (const auto* d = inv->Tree.PayloadAs<const DriveDetails>(driveItem))
            path = d->DeviceId;
    }
    PlaceFoundList(true);
    if (!foundListInDriveView_)
        return;
    recognisedRows_.Clear();
    blueRow_ = -1;
    if (!path.empty()) {
        for (const RecognisedVolume& row : inv->RecognisedVolumes.RowsOf(RecognisedVolumeKey(path))) {
            const int at = recognisedRows_.AppendRow(row.FoundFsCells());
            if (!blueName.empty() && row.Name == blueName)
                blueRow_ = at;
        }
    }
    if (foundList_->itemModel())
        foundList_->itemModel()->publishChanges();
    // The selected file system shows by its blue text, not by a selection.
    foundList_->clearSelection();
    foundList_->viewport()->update();
    // The list stands in for the property list and the placeholder.
    drivePanel_->PropertyList()->hide();
    if (drivePlaceholder_)
        drivePlaceholder_->hide();
    foundList_->show();
}

void DeepSearchView::HideRecognisedRows()
{
    if (!foundListInDriveView_)
        return;
    foundList_->hide();
    recognisedRows_.Clear();
    blueRow_ = -1;
    if (foundList_->itemModel())
        foundList_->itemModel()->publishChanges();
    // Nothing else to show beside the tree: the placeholder comes back.
    if (drivePanel_ && drivePanel_->PropertyList()->isHidden() && drivePlaceholder_ && driveView_)
        drivePlaceholder_->show();
}

void DeepSearchView::FillRecognisedTable()
{
    recognisedTable_.Clear();
    if (const std::shared_ptr<DriveInventory> inv = drivePanel_ ? drivePanel_->Inventory() : nullptr)
        for (const RecognisedVolume& row : inv->RecognisedVolumes.Rows())
            recognisedTable_.AppendRow(row.Cells());
    if (recognisedList_->itemModel())
        recognisedList_->itemModel()->publishChanges();
}

void DeepSearchView::SetPassIntervals(std::chrono::milliseconds pass, std::chrono::milliseconds timers)
{
    Session().SetDeepPassInterval(pass);
    timerPeriod_ = timers;
}

// ---- Scan Now ---------------------------------------------------------------------------

BasicScanStart DeepSearchView::ResolveScanStart(const DriveInventory& inv, const BasicScanStartInput& in)
{
    DeepScanStartInput deep;
    deep.selectedItem = in.selectedItem;
    deep.source = in.source;
    deep.deepScanCount = in.basicScanCount;
    deep.askLogicalScan = in.askLogicalScan;
    deep.canOpen = in.canOpen;
    deep.startText = range_->StartText().toStdString();
    deep.endText = range_->EndText().toStdString();
    deep.rangeMin = range_->Minimum();
    deep.rangeMax = range_->Maximum();
    deep.fileSystemChoice = fsCombo_->currentIndex();
    // A file system found inside a logical drive, as its row stands now.
    if (in.source.Kind == DriveNodeKind::Recognised)
        deep.recognised = DescribeRecognisedNode(inv, in.selectedItem);
    DeepScanStart start = ResolveDeepScanStart(inv, deep);
    // A recognised file system's device lists no partitions: the scan
    // records the rows of the file systems recognised in its drive.
    Session().SetDeepExtentRows(deep.recognised && start.outcome == ScanStartOutcome::Start
                                    ? RecognisedExtentRows(*deep.recognised)
                                    : std::vector<PartitionExtentRow>{});
    // An End Sector past the drive's end shows the end it was brought back to.
    if (start.endSectorShown) {
        range_->EndEdit()->setText(QString::number(*start.endSectorShown));
        range_->OnRangeEditChange();
    }
    // The message about a choice or a box leaves the focus there, the box's
    // text selected to be typed over.
    if (start.outcome == ScanStartOutcome::Message) {
        QLineEdit* box = start.messageBox == DeepScanStart::RangeBox::Start ? range_->StartEdit()
                         : start.messageBox == DeepScanStart::RangeBox::End ? range_->EndEdit()
                                                                             : nullptr;
        if (start.message == kSelectFileSystemText) {
            fsCombo_->setFocus();
        } else if (box != nullptr) {
            box->setFocus();
            box->selectAll();
        }
    }
    return start;
}

void DeepSearchView::OnScanStarted()
{
    ProgramState::Instance().DeepEndNoticeState = kEndNoticeNone;
    foundRows_.Clear();
    if (foundList_->itemModel())
        foundList_->itemModel()->publishChanges();
    foundList_->show();
    if (!ScanRunning())
        return;
    foundSystemsTimer_.setInterval(timerPeriod_.count() > 0 ? static_cast<int>(timerPeriod_.count()) : 10000);
    rootExpandTimer_.setInterval(timerPeriod_.count() > 0 ? static_cast<int>(timerPeriod_.count()) : 15000);
    foundSystemsTimer_.start();
    rootExpandTimer_.start();
}

// ---- timers -----------------------------------------------------------------------------

QString DeepSearchView::CurrentSectorText(std::uint64_t sector)
{
    // The sector and its position as a size, both of the same moment: a
    // size renewed only every fifth tick stood beside later sectors
    // ("13926400(3.80 GB)", where sector 13926400 lies at 6.64 GB).
    QString text = QString::number(sector);
    if (sector != 0)
        text += QStringLiteral("(") + Q(TrimWhite(FormatByteSize(sector * 512))) + QStringLiteral(") ");
    return text;
}

void DeepSearchView::OnFoundSystemsTick()
{
    if (!ScanRunning()) {
        foundSystemsTimer_.stop();
        return;
    }
    ShowFoundFileSystems();
}

void DeepSearchView::OnRootExpandTick()
{
    if (!ScanRunning()) {
        rootExpandTimer_.stop();
        return;
    }
    // The folders the passes placed at the top show opened.
    TreeModel& tree = Session().Results().Tree();
    const TreeNodeId root = tree.RootItem();
    if (root != kNoTreeNode)
        tree.RequestExpand(root);
}

void DeepSearchView::OnDeepScanFinished()
{
    foundSystemsTimer_.stop();
    rootExpandTimer_.stop();
    ShowFoundFileSystems();
    if (ProgramState::Instance().BasicEndNoticeState == kEndNoticeEmpty ||
        (Session().DeepJob() && Session().DeepJob()->EndedEmpty()))
        ProgramState::Instance().DeepEndNoticeState = kEndNoticeEmpty;
}

void DeepSearchView::ShowFoundFileSystems()
{
    std::vector<std::vector<std::string>> rows;
    for (const DeepFoundFileSystem& fs : Session().FoundFileSystems()) {
        std::string size;
        if (fs.endSector > fs.bootSector)
            size = TrimWhite(FormatByteSize((fs.endSector - fs.bootSector) * 512));
        rows.push_back({fs.kind, std::to_string(fs.bootSector),
                        fs.endSector ? std::to_string(fs.endSector) : std::string(), size});
    }
    // Rewritten only when they changed (a row may change without the count:
    // the file system a boot sector named before the sweep, as the sweep found it).
    bool same = static_cast<int>(rows.size()) == foundRows_.RowCount();
    for (int r = 0; same && r < foundRows_.RowCount(); ++r)
        for (int c = 0; same && c < foundRows_.ColumnCount(); ++c)
            same = foundRows_.Cell(r, c) == rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    if (!same) {
        foundRows_.Clear();
        for (std::vector<std::string>& row : rows)
            foundRows_.AppendRow(std::move(row));
        if (foundList_->itemModel())
            foundList_->itemModel()->publishChanges();
    }
    foundList_->setVisible(!driveView_);
}

}  // namespace torvane
