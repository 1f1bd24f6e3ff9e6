/*
 * Builds the signature search dialog on top of the CarvingSearchDialog wizard. On the destination
 * page it adds a check-list of file types, which is filled from the session's extension items each
 * time the page is shown and written back by row position just before the search starts. On the
 * search page a splitter holds a per-type count list next to the list of carved files, which is
 * fed through a CarvedViewFeeder. The count list is seeded with one row per session type row when
 * the search starts. After that, each carved file shown on the GUI thread raises its type's count,
 * copies the session's folder data into the row and queues the file for the view. Double-clicking
 * a type row opens the folder of that type's last file.
 */
#include "carving/gui/sig_duplicate_dialog.h"

#include "app/ui/colour_list.h"
#include "app/ui/icon_button.h"
#include "app/ui/system_image_list.h"
#include "base/program_state.h"
#include "base/text_encoding.h"
#include "carving/extension_table.h"
#include "carving/gui/carved_items_view.h"
#include "results/gui/save_browse_dialog.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace torvane {

namespace {

// RGB 230, 240, 250 as the lists keep colours (0x00BBGGRR).
constexpr std::uint32_t kBlueRow = 0x00FAF0E6;
// Second colour of the alternating rows, in the same 0x00BBGGRR form as kBlueRow.
constexpr std::uint32_t kWhiteRow = 0x00FFFFFF;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The last column of the file-type list: the folder icon once the row's type
// has a file ("Files Found" above 0), nothing before.
class TypeFolderIconDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The Files Found cell of the same row is read as text. An empty or non-numeric cell converts
    // to 0 and keeps the plain look, while "3" replaces the cell text with icon 1 of the shared
    // list, centred.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.siblingAtColumn(kTypeFilesFound).data().toString().toULongLong() == 0)
            return;
        option->icon = FileIconList::Shared().Icon(1);
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationAlignment = Qt::AlignCenter;
        option->text.clear();
    }
};

}  // namespace

// The mode text is read from ProgramState twice: once for the base wizard and once for
// searchMode_, which SetSearchMode later replaces.
SignatureSearchDialog::SignatureSearchDialog(QWidget* parent)
    : CarvingSearchDialog(torvane::RecoveryMode::Signature,
                          QString::fromStdString(ProgramState::Instance().SignatureModeText), parent)
{
    setObjectName(QStringLiteral("CSigDuplicate"));
    searchMode_ = QString::fromStdString(ProgramState::Instance().SignatureModeText);

    // The destination page: the check-list of file types comes first.
    auto* typesBox = new QGroupBox(QStringLiteral("File types to recover"), this);
    auto* typesLayout = new QVBoxLayout(typesBox);
    // The two columns follow the cell order that OnDestinationPageShown uses when it appends rows:
    // the extension text, then its description.
    extensionRows_.InsertColumn(0, "Extension", 100);
    extensionRows_.InsertColumn(1, "Description", 240);
    extensions_ = new ColourList(typesBox);
    extensions_->setObjectName(QStringLiteral("ExtensionList"));
    extensions_->setRowModel(&extensionRows_);
    extensions_->verticalHeader()->hide();
    extensions_->verticalHeader()->setDefaultSectionSize(extensions_->fontMetrics().height() + 8);
    extensions_->horizontalHeader()->setStretchLastSection(true);
    extensions_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The check-list alternates between the two row colours defined at the top.
    extensions_->SetAlternateRows(true, kBlueRow, kWhiteRow);
    typesLayout->addWidget(extensions_, 1);
    auto* checkRow = new QHBoxLayout;
    checkAll_ = MakeIconButton(QStringLiteral("Check All"), kIconOk, 16, typesBox);
    checkAll_->setObjectName(QStringLiteral("CheckAllButton"));
    uncheckAll_ = MakeIconButton(QStringLiteral("Uncheck All"), kIconDoNotExit, 16, typesBox);
    uncheckAll_->setObjectName(QStringLiteral("UncheckAllButton"));
    for (QPushButton* b : {checkAll_, uncheckAll_}) {
        // With auto-default off, these buttons do not become the dialog's default when they get
        // focus, so Enter does not check or uncheck every type.
        b->setAutoDefault(false);
        checkRow->addWidget(b);
    }
    checkRow->addStretch();
    typesLayout->addLayout(checkRow);
    // The type box goes first in the row and takes stretch 3.
    DestinationPageRow()->insertWidget(0, typesBox, 3);
    // Called once the type box holds position 0, so the summary and the destination stack in the
    // column to its right.
    StackSummaryOverDestination();
    // This dialog names its passes by the box alone.
    AlgorithmsText()->hide();

    // The search page: the types with their counts beside the carved files.
    auto* split = new QSplitter(Qt::Horizontal, this);
    // Every row of this model must supply its nine cells in this column order, as the AppendRow
    // calls below do. The columns of width 0 only hold data.
    typeRows_.InsertColumn(kTypeFileTypes, "File Types", 80);
    typeRows_.InsertColumn(kTypeFilesFound, "Files Found", 90);
    typeRows_.InsertColumn(kTypeNameOfFile, "Name of file", 0);
    typeRows_.InsertColumn(kTypePathOfFile, "Path of file saved", 0);
    typeRows_.InsertColumn(kTypeLastFileNo, "LastfileNo", 0);
    typeRows_.InsertColumn(kTypeCount, "Count", 0);
    typeRows_.InsertColumn(kTypeFolderName, "FolderName", 0);
    typeRows_.InsertColumn(kTypeIconIndex, "ICON_INDX", 0);
    typeRows_.InsertColumn(kTypeFolderIcon, "", 20);
    types_ = new ColourList(split);
    types_->setObjectName(QStringLiteral("FileTypeList"));
    types_->setRowModel(&typeRows_);
    // Hides every column from kTypeNameOfFile to kTypeIconIndex. This leaves the type, its count
    // and the folder-icon column visible.
    for (int c = kTypeNameOfFile; c <= kTypeIconIndex; ++c)
        types_->ShowColumn(c, false);
    types_->verticalHeader()->hide();
    types_->verticalHeader()->setDefaultSectionSize(types_->fontMetrics().height() + 8);
    types_->setSelectionBehavior(QAbstractItemView::SelectRows);
    types_->setColumnWidth(kTypeFileTypes, 90);
    types_->setColumnWidth(kTypeFilesFound, 90);
    types_->setColumnWidth(kTypeFolderIcon, 20);
    // The delegate is parented to types_, so the list deletes it.
    types_->setItemDelegateForColumn(kTypeFolderIcon, new TypeFolderIconDelegate(types_));
    types_->setMinimumWidth(220);
    // A type's own icon comes in after its row was added.
    connect(&FileIconList::Shared(), &FileIconList::iconsChanged, types_, [this] {
        types_->setImageList(FileIconList::Shared().Icons());
        types_->viewport()->update();
    });
    results_ = new CarvedItemList(QSize(32, 32), 10, split);
    results_->setObjectName(QStringLiteral("ResultList"));
    results_->setMinimumHeight(120);
    split->addWidget(types_);
    split->addWidget(results_);
    // The two panes share the width 1 to 3, so the carved files get most of it.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    ResultsLayout()->addWidget(split, 1);
    SetClearedNoteText(QString::fromLatin1(kFilesClearedText));
    feeder_ = new CarvedViewFeeder(results_, this, ClearedNoteWidget(), QString::fromLatin1(kClearingFilesText),
                                     QString::fromLatin1(kFilesClearedText), this);

    connect(checkAll_, &QPushButton::clicked, this, &SignatureSearchDialog::OnCheckAll);
    connect(uncheckAll_, &QPushButton::clicked, this, &SignatureSearchDialog::OnUncheckAll);
    connect(types_, &QAbstractItemView::doubleClicked, this, &SignatureSearchDialog::OnDblClkSummaryList);
    connect(results_, &CarvedItemList::itemOpened, this, [this](const QString& path) { OpenCarvedFile(this, path); });
}

// The search is stopped first, so no further carved file reaches the lists. Detaching the row
// models keeps the lists, which as child widgets outlive this body, from pointing at them.
SignatureSearchDialog::~SignatureSearchDialog()
{
    StopRunningWork();
    extensions_->setRowModel(nullptr);
    types_->setRowModel(nullptr);
}

// Keeps three places in step: the stored mode, the session's mode text and the title, which for a
// mode "X" reads "X Search".
void SignatureSearchDialog::SetSearchMode(const QString& mode)
{
    searchMode_ = mode;
    Session().SetModeText(mode.toStdString());
    TitleLabel()->setText(mode + QStringLiteral(" Search"));
}

// ---- the destination page ------------------------------------------------------------------

void SignatureSearchDialog::OnDestinationPageShown()
{
    // The list is rebuilt from the session every time the page is shown, so it shows exactly what
    // the session holds. Row i is item i, and TakeDestinationChoices relies on that.
    extensionRows_.Clear();
    for (const CarvingExtensionItem& item : Session().ExtensionItems()) {
        const int row = extensionRows_.AppendRow({item.text, item.description});
        extensionRows_.SetRowChecked(row, item.checked);
    }
    // Changes are only published while a model is attached to the list.
    if (extensions_->itemModel())
        extensions_->itemModel()->publishChanges();
    extensions_->setFocus();
}

void SignatureSearchDialog::SetAllChecked(bool checked)
{
    // Only the list rows change here. The session sees the choice when TakeDestinationChoices
    // runs.
    for (int row = 0; row < extensionRows_.RowCount(); ++row)
        extensionRows_.SetRowChecked(row, checked);
    if (extensions_->itemModel())
        extensions_->itemModel()->publishChanges();
}

void SignatureSearchDialog::OnCheckAll()
{
    SetAllChecked(true);
}

void SignatureSearchDialog::OnUncheckAll()
{
    SetAllChecked(false);
}

// A row whose checked state is unset is written back to the session as unchecked.
void SignatureSearchDialog::TakeDestinationChoices()
{
    // The session keeps the items in the order the list rows were written.
    for (int row = 0; row < extensionRows_.RowCount(); ++row)
        Session().SetExtensionChecked(static_cast<std::size_t>(row), extensionRows_.RowChecked(row).value_or(false));
}

// ---- the search page --------------------------------------------------------------------------

void SignatureSearchDialog::PrepareResultViews()
{
    feeder_->Reset();
    results_->ClearItems();
    typeRows_.Clear();
    // Rows and row colours are cleared separately, so the blue marking of an earlier search does
    // not carry over.
    typeRows_.ClearRowColors();
    if (types_->itemModel())
        types_->itemModel()->publishChanges();
}

void SignatureSearchDialog::OnSearchStarted()
{
    FileIconList& icons = FileIconList::Shared();
    // For the type "jpg" the folder is "JPG" and its icon is looked up under "Sample.JPG". The row
    // starts with count "0", an empty name and path, "0" for both the last file number and the
    // count, the folder, the icon index as text and an empty icon cell.
    for (const CarvingTypeRow& type : Session().TypeRows()) {
        const std::string folder = AsciiUpper(type.extension);
        const int image = icons.GetIconIndex(QStringLiteral("Sample.") + Q(folder));
        const int row = typeRows_.AppendRow(
            {type.extension, "0", "", "", "0", "0", folder, std::to_string(image), ""});
        typeRows_.SetRowImage(row, image);
    }
    // The image list is set after all the lookups, so it includes any icons they added.
    types_->setImageList(icons.Icons());
    if (types_->itemModel())
        types_->itemModel()->publishChanges();
}

void SignatureSearchDialog::OnCarvedFileShown(const CarvedFile& file)
{
    // Files arriving while the wizard is not on the search page, for example after Back, are
    // dropped.
    if (WizardStep() != 2)
        return;
    // The type's row: its count and its last file.
    const std::string key = ExtensionRowKey(file.extension);
    // Linear search over the rows, comparing the ExtensionRowKey of each File Types cell with the
    // file's key.
    int row = -1;
    for (int r = 0; r < typeRows_.RowCount(); ++r)
        if (ExtensionRowKey(typeRows_.Cell(r, kTypeFileTypes)) == key) {
            row = r;
            break;
        }
    FileIconList& icons = FileIconList::Shared();
    // A type with no row yet is appended here in the same nine-cell layout, with its File Types
    // cell in upper case.
    if (row < 0) {
        const int image = icons.GetIconIndex(QStringLiteral("Sample.") + Q(AsciiUpper(file.extension)));
        row = typeRows_.AppendRow({AsciiUpper(file.extension), "0", "", "", "0", "0", AsciiUpper(file.extension),
                                    std::to_string(image), ""});
        typeRows_.SetRowImage(row, image);
        types_->setImageList(icons.Icons());
    }
    // The leading "0" makes an empty cell parse as 0. The text "7" becomes "07", which gives 7 + 1
    // = 8.
    const std::uint64_t count = std::stoull("0" + typeRows_.Cell(row, kTypeFilesFound)) + 1;
    typeRows_.SetCell(row, kTypeFilesFound, std::to_string(count));
    typeRows_.SetCell(row, kTypeNameOfFile, file.name);
    typeRows_.SetCell(row, kTypePathOfFile, file.path);
    // Every session folder row with a matching extension is copied, so with duplicates the last
    // match wins.
    for (const ExtensionFolderRow& folder : Session().ExtensionRows())
        if (folder.extension == key) {
            typeRows_.SetCell(row, kTypeLastFileNo, std::to_string(folder.lastFileNo));
            typeRows_.SetCell(row, kTypeCount, std::to_string(folder.count));
            typeRows_.SetCell(row, kTypeFolderName, folder.folderName);
        }
    // The row turns blue once, at its first file.
    if (count == 1)
        typeRows_.AddRowColor(row, kBlueRow);
    if (types_->itemModel())
        types_->itemModel()->publishChanges();

    CarvedItem item;
    item.name = Q(file.name);
    item.path = Q(file.path);
    // The stored index text again gets a leading "0". A text such as "-1" becomes "0-1", which
    // std::stoi parses as 0.
    item.icon = icons.Icon(std::stoi("0" + typeRows_.Cell(row, kTypeIconIndex)));
    feeder_->Add(std::move(item));
}

// The same emptying as PrepareResultViews. The type rows come back only when OnSearchStarted runs
// again.
void SignatureSearchDialog::ClearResultViews()
{
    feeder_->Reset();
    results_->ClearItems();
    typeRows_.Clear();
    typeRows_.ClearRowColors();
    if (types_->itemModel())
        types_->itemModel()->publishChanges();
}

void SignatureSearchDialog::OnSearchStopping()
{
    // The files closed at the stop are real files: they are still listed,
    // in the order they arrive.
}

// The view row is mapped to the model row first. A type with an empty type cell or no last file
// yet (empty name) opens nothing, and neither does a last file whose folder no longer exists.
void SignatureSearchDialog::OnDblClkSummaryList(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const int row = types_->sourceRow(index.row());
    const QString name = Q(typeRows_.Cell(row, kTypeNameOfFile)).trimmed();
    const QString path = Q(typeRows_.Cell(row, kTypePathOfFile));
    if (Q(typeRows_.Cell(row, kTypeFileTypes)).trimmed().isEmpty() || name.isEmpty())
        return;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return;
    OpenFolderInShell(this, folder);
    // A type's last file of the Thorough pass: its General folder too.
    if (path.contains(QStringLiteral("/Omitted/")) && !Session().SearchRunning()) {
        QString general = folder;
        general.replace(QStringLiteral("/Omitted/"), QStringLiteral("/General/"));
        if (QFileInfo(general).isDir())
            OpenFolderInShell(this, general);
    }
}

}  // namespace torvane
