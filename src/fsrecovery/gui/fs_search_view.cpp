#include "fsrecovery/gui/fs_search_view.h"
#include "fsrecovery/gui/fs_search_view_modal.h"
#include "fsrecovery/gui/fs_search_view_texts.h"

#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/message_dialog.h"
#include "app/ui/plain_progress_bar.h"
#include "app/ui/system_image_list.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "app/ui/ui_fonts.h"
#include "base/main_window_state.h"
#include "base/program_state.h"
#include "base/start_up.h"
#include "base/status_routines.h"
#include "base/text_routines.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/gui/property_table_view.h"
#include "fsrecovery/module/file_system_volume.h"
#include "fsrecovery/store/name_rules.h"
#include "results/file_list_rows.h"
#include "results/gui/file_list_view.h"
#include "results/gui/open_single_file_dialog.h"
#include "results/gui/populate_window.h"
#include "results/gui/saving_dialog.h"
#include "results/gui/scan_log_dialog.h"
#include "results/save_walkers.h"
#include "savekit/file_list_columns.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace torvane {

using namespace basic_view_detail;

// ---- one box at a time ------------------------------------------------------------------

bool FileSystemSearchView::DeferWhileModal(void (FileSystemSearchView::*handler)())
{
    if (modalOpen_ == 0)
        return false;
    deferred_.push_back(handler);
    return true;
}

void FileSystemSearchView::RunDeferred()
{
    while (modalOpen_ == 0 && !deferred_.empty()) {
        auto handler = deferred_.front();
        deferred_.erase(deferred_.begin());
        (this->*handler)();
    }
}

// ---- what the workers report ------------------------------------------------------

// The session's ends and messages, passed to the GUI thread.
class FileSystemSearchView::SessionEvents : public SearchSessionObserver {
public:
    explicit SessionEvents(FileSystemSearchView* view) : view_(view) {}

    void OnScanEnded() override
    {
        Post([](FileSystemSearchView* v) { v->OnScanJobFinished(); });
    }
    void OnListingEnded() override
    {
        Post([](FileSystemSearchView* v) { v->OnListJobFinished(); });
    }
    void OnFoldersNamed() override
    {
        Post([](FileSystemSearchView* v) {
            if (v->resultsTree_->itemModel())
                v->resultsTree_->itemModel()->publishChanges();
            // Closing waits for the naming too (no other can start meanwhile:
            // the dialog takes no input).
            if (v->afterWork_) {
                v->session_.FinishNaming();
                v->GoOnAfterWork();
            }
        });
    }
    void OnMessage(const std::string& text) override
    {
        Post([text](FileSystemSearchView* v) {
            ModalGuard guard(v);
            ShowMessage(v->Owner(), Q(text));
        });
    }
    void OnLogSaved() override
    {
        Post([](FileSystemSearchView* v) { v->OnLogSaved(); });
    }
    void OnLogLoaded() override
    {
        Post([](FileSystemSearchView* v) { v->OnLogLoadFinished(); });
    }
    void OnFileOpenEnded() override
    {
        Post([](FileSystemSearchView* v) { v->OnOpenFileFinished(); });
    }

private:
    template <typename F>
    void Post(F f)
    {
        QPointer<FileSystemSearchView> view(view_);
        QMetaObject::invokeMethod(
            view_,
            [view, f] {
                if (view)
                    f(view.data());
            },
            Qt::QueuedConnection);
    }

    FileSystemSearchView* view_;
};

// ---- construction -------------------------------------------------------------------

FileSystemSearchView::FileSystemSearchView(const FileSystemSearchKind& kind, SearchDialogBase* host,
                                           DriveTreeView* drives, QWidget* driveArea, QWidget* placeholder,
                                           QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      host_(host),
      drives_(drives),
      driveArea_(driveArea),
      placeholder_(placeholder),
      session_(kind.mode)
{
    events_ = std::make_unique<SessionEvents>(this);
    session_.SetObserver(events_.get());
    BuildWidgets();

    progressTimer_.setInterval(500);
    connect(&progressTimer_, &QTimer::timeout, this, &FileSystemSearchView::OnProgressTick);
    interimTreeTimer_.setInterval(10000);
    connect(&interimTreeTimer_, &QTimer::timeout, this, &FileSystemSearchView::OnInterimTreeTick);
    loadTimer_.setInterval(200);
    connect(&loadTimer_, &QTimer::timeout, this, &FileSystemSearchView::OnLoadTimer);
    openTimer_.setInterval(200);
    connect(&openTimer_, &QTimer::timeout, this, &FileSystemSearchView::ShowOpenProgress);

    // The listing's window is made now, hidden, and laid out: its first
    // showing (the first listing) then loads no font, which took tens of
    // milliseconds on a busy machine with the window not answering.
    populate_ = new PopulatingWindow(host_ ? static_cast<QWidget*>(host_.data()) : this);
    populate_->SetCancelAction([this] { session_.StopListing(); });
    populate_->adjustSize();

    // The drive view first.
    ShowResultViews(false);
    ShowStopSearchControls(false);
    scanPanel_->hide();
    instruction_->setText(Q(Texts().SelectDriveScanNowText));
}

FileSystemSearchView::~FileSystemSearchView()
{
    StopRunningWork();
    // A listing's wait cursor, and the one of work stopped by closing, is
    // the application's: it does not outlive the view.
    if (listingShown_)
        QApplication::restoreOverrideCursor();
    if (stoppingShown_)
        QApplication::restoreOverrideCursor();
    if (openWindow_)
        delete openWindow_.data();
    session_.SetObserver(nullptr);
    resultsTree_->setTreeModel(nullptr);
    fileList_->UseRows(nullptr);
}

void FileSystemSearchView::BuildWidgets()
{
    const SharedFonts& fonts = GetSharedFonts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    instruction_ = new ColourLabel(QString(), this);
    instruction_->setObjectName(QStringLiteral("InstructionText"));
    instruction_->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), ColourLabel::Transparent);
    instruction_->setWordWrap(true);
    layout->addWidget(instruction_);

    // Results: the folder tree and the file list side by side; the live list
    // of the latest folders found shares the list's place while scanning.
    resultsArea_ = new QWidget(this);
    auto* results = new QHBoxLayout(resultsArea_);
    results->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, resultsArea_);
    resultsTree_ = new TriStateTree(split);
    resultsTree_->setObjectName(QStringLiteral("ResultsTree"));
    resultsTree_->setTreeModel(&session_.Results().Tree());
    QStyle* st = style();
    resultsTree_->setImageList({st->standardIcon(QStyle::SP_DriveHDIcon), st->standardIcon(QStyle::SP_DirClosedIcon),
                                st->standardIcon(QStyle::SP_DirOpenIcon)});
    resultsTree_->setHeaderHidden(true);
    auto* right = new QWidget(split);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    // "Current Folder" and the folder's counts above the list.
    auto* folderLine = new QHBoxLayout;
    folderLine->setContentsMargins(0, 0, 0, 0);
    folderCaption_ = new ColourLabel(QStringLiteral("Current Folder"), right);
    folderCaption_->setObjectName(QStringLiteral("CurrentFolderCaption"));
    folderCaption_->setFont(fonts.ArialBold12Font);
    folderCaption_->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), ColourLabel::Transparent);
    folderStatus_ = new ColourLabel(QString(), right);
    folderStatus_->setObjectName(QStringLiteral("FolderStatus"));
    folderStatus_->SetColors(QColor(0, 0, 255), QColor(242, 242, 242), ColourLabel::Transparent);
    folderStatus_->setTextFormat(Qt::PlainText);
    folderStatus_->setMinimumWidth(10);
    folderStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderLine->addWidget(folderCaption_);
    folderLine->addWidget(folderStatus_, 1);
    rightLayout->addLayout(folderLine);
    fileList_ = new ResultsFileList(right);
    fileList_->UseRows(&session_.FileRows());
    session_.SetupResultColumns();
    fileList_->ShowResultColumns();
    fileList_->setContextMenuPolicy(Qt::CustomContextMenu);
    rightLayout->addWidget(fileList_);
    liveList_ = new QListWidget(right);
    liveList_->setObjectName(QStringLiteral("LiveFoundList"));
    rightLayout->addWidget(liveList_);
    split->addWidget(resultsTree_);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    results->addWidget(split);
    layout->addWidget(resultsArea_, 1);

    // The scan panel: progress, step text, sector counters.
    scanPanel_ = new QWidget(this);
    auto* scan = new QVBoxLayout(scanPanel_);
    scan->setContentsMargins(0, 0, 0, 0);
    scan->setSpacing(3);
    stepText_ = new ColourLabel(QString(), scanPanel_);
    stepText_->setObjectName(QStringLiteral("StepText"));
    stepText_->SetColors(QColor(0, 0, 160), QColor(242, 242, 242), ColourLabel::Transparent);
    scan->addWidget(stepText_);
    progress_ = new PlainProgressBar(scanPanel_);
    progress_->setObjectName(QStringLiteral("ScanProgress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(16);
    scan->addWidget(progress_);
    auto* line = new QHBoxLayout;
    status_ = new ColourLabel(QStringLiteral(" "), scanPanel_);
    status_->setObjectName(QStringLiteral("ScanStatus"));
    rangeLabel_ = new ColourLabel(QStringLiteral("Searching from sectors"), scanPanel_);
    rangeText_ = new ColourLabel(QStringLiteral("0"), scanPanel_);
    rangeText_->setObjectName(QStringLiteral("RangeText"));
    sector_ = new ColourLabel(QStringLiteral("Sectors"), scanPanel_);
    sector_->setObjectName(QStringLiteral("CurrentSector"));
    ofTotal_ = new ColourLabel(QStringLiteral(" of total"), scanPanel_);
    // "Searching from sectors  0 to N   <sector>  sectors  of  total N".
    for (ColourLabel* s : {rangeLabel_, rangeText_, sector_, status_, ofTotal_}) {
        s->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), ColourLabel::Transparent);
        line->addWidget(s);
    }
    // The layout counter of a FAT volume whose boot sector gave none; it
    // stands where the sector counter and the status are while it shows.
    paramsCaption_ = new ColourLabel(QString::fromLatin1(kCalculatingParamsText), scanPanel_);
    paramsCaption_->setObjectName(QStringLiteral("CalculatingParamsCaption"));
    paramsSector_ = new ColourLabel(QStringLiteral("0"), scanPanel_);
    paramsSector_->setObjectName(QStringLiteral("CalculatingParamsSector"));
    paramsTotal_ = new ColourLabel(QStringLiteral("/ 0"), scanPanel_);
    paramsTotal_->setObjectName(QStringLiteral("CalculatingParamsTotal"));
    for (ColourLabel* s : {paramsCaption_, paramsSector_, paramsTotal_}) {
        s->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), ColourLabel::Transparent);
        line->addWidget(s);
        s->hide();
    }
    // The Deep Search's finishing steps build the tree.
    loadingTree_ = new ColourLabel(QString::fromLatin1(kLoadingTreeText), scanPanel_);
    loadingTree_->setObjectName(QStringLiteral("LoadingTree"));
    loadingTree_->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), ColourLabel::Transparent);
    line->addWidget(loadingTree_);
    loadingTree_->hide();
    line->setSpacing(12);
    line->addStretch();
    scan->addLayout(line);
    layout->addWidget(scanPanel_);

    // Counters and the description of what is scanned.
    auto* counters = new QHBoxLayout;
    counters_ = new QLabel(scanPanel_ ? this : this);
    counters_->setObjectName(QStringLiteral("FoundCounters"));
    counters_->setTextFormat(Qt::PlainText);
    treeCount_ = new QLabel(this);
    treeCount_->setObjectName(QStringLiteral("TreeCount"));
    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("SelectionDescription"));
    description_->setTextFormat(Qt::PlainText);
    counters->addWidget(counters_);
    counters->addStretch();
    counters->addWidget(treeCount_);
    counters->addWidget(description_);
    layout->addLayout(counters);
    counters_->hide();
    treeCount_->hide();
    description_->hide();

    // Buttons: on a row the dialog keeps in sight below its scrolling content.
    actionRow_ = new QWidget(this);
    actionRow_->setObjectName(QStringLiteral("SearchActionRow"));
    auto* buttons = new QHBoxLayout(actionRow_);
    buttons->setContentsMargins(host_ != nullptr ? 12 : 0, 0, host_ != nullptr ? 12 : 0, 0);
    auto make = [this, &buttons](const char* text, const char* name, int icon, int size) {
        auto* b = new IconButton(QString::fromLatin1(text), actionRow_);
        b->setObjectName(QString::fromLatin1(name));
        b->SetIcon(icon, size);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    loadLog_ = make("Load Log", "LoadLogButton", kIconLoadLog, 24);
    saveLog_ = make("Save Log", "SaveLogButton", kIconSaveBeforeExit, 24);
    buttons->addStretch();
    saveData_ = make("Save Data", "SaveDataButton", 367, 28);
    stop_ = make("Stop", "StopButton", 374, 28);
    scanNow_ = make("Scan Now", "ScanNowButton", 453, 28);
    scanNow_->setFont(fonts.ConsolasBold15Font);
    saveData_->setFont(fonts.ConsolasBold15Font);
    if (host_ != nullptr)
        host_->PinActionRow(actionRow_);
    else
        layout->addWidget(actionRow_);
    saveData_->hide();
    saveLog_->hide();

    connect(scanNow_, &QPushButton::clicked, this, &FileSystemSearchView::OnScanNow);
    connect(stop_, &QPushButton::clicked, this, &FileSystemSearchView::OnStop);
    connect(saveData_, &QPushButton::clicked, this, &FileSystemSearchView::OnSaveData);
    connect(saveLog_, &QPushButton::clicked, this, &FileSystemSearchView::OnSaveLog);
    connect(loadLog_, &QPushButton::clicked, this, &FileSystemSearchView::OnLoadLog);
    connect(resultsTree_, &TriStateTree::selChanged, this, &FileSystemSearchView::OnResultsSelChanged);
    // Lost sub-folders of a FAT folder get their names when it is opened.
    connect(resultsTree_, &TriStateTree::itemExpanding, this, [this](TreeNodeId item, bool expanding) {
        if (expanding)
            session_.PrepareChildren(item);
    });
    connect(fileList_, &QAbstractItemView::doubleClicked, this, &FileSystemSearchView::OnResultListDoubleClicked);
    // The right-click menus.
    resultsTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(resultsTree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QMenu* menu = MakeResultTreeMenu()) {
            menu->exec(resultsTree_->viewport()->mapToGlobal(pos));
            delete menu;
        }
    });
    connect(fileList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A click on a row selects it first, as the list's own click would.
        const QModelIndex at = fileList_->indexAt(pos);
        if (at.isValid() && fileList_->selectionModel() && !fileList_->selectionModel()->isRowSelected(at.row(), {}))
            fileList_->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (QMenu* menu = MakeResultListMenu()) {
            menu->exec(fileList_->viewport()->mapToGlobal(pos));
            delete menu;
        }
    });
}

// ---- the right-click menus ------------------------------------------------------------

QMenu* FileSystemSearchView::MakeResultTreeMenu()
{
    const TreeModel& tree = session_.Results().Tree();
    const TreeNodeId root = tree.RootItem();
    if (session_.ScanCount() == 0 || ScanRunning() || root == kNoTreeNode || tree.ChildCount(root) == 0)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ResultTreeMenu"));
    connect(menu->addAction(QStringLiteral("Save")), &QAction::triggered, this,
            &FileSystemSearchView::SaveCheckedItems);
    return menu;
}

QMenu* FileSystemSearchView::MakeResultListMenu(bool forClick)
{
    if (session_.ScanCount() == 0)
        return nullptr;
    if (forClick && (!fileList_->selectionModel() || !fileList_->selectionModel()->hasSelection()))
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ResultListMenu"));
    connect(menu->addAction(QStringLiteral("Open")), &QAction::triggered, this, &FileSystemSearchView::OnOpenFile);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Save")), &QAction::triggered, this,
            &FileSystemSearchView::SaveSelectedRows);
    connect(menu->addAction(QStringLiteral("Save All")), &QAction::triggered, this, &FileSystemSearchView::SaveAllRows);
    return menu;
}

bool FileSystemSearchView::RefuseSaveNow()
{
    QWidget* owner = Owner();
    if (session_.ScanCount() == 0) {
        ShowMessage(owner, QString::fromLatin1(kSaveBeforeScanText));
        RestoreBusyState();
        return true;
    }
    if (ScanRunning() || ListBusy()) {
        ModalGuard guard(this);
        ShowMessageWhileWorkRuns(owner, Q(Texts().ScanRunningSaveDataText), ScanOrListingRunning());
        RestoreBusyState();
        return true;
    }
    return false;
}

void FileSystemSearchView::SaveCheckedItems()
{
    if (RefuseSaveNow())
        return;
    SaveCheckedTreeItems(Owner(), session_.TreeSaveRequest());
}

std::vector<SaveRow> FileSystemSearchView::SelectedSaveRows() const
{
    std::vector<SaveRow> rows;
    if (!fileList_->selectionModel())
        return rows;
    QModelIndexList selected = fileList_->selectionModel()->selectedRows();
    // In the order the list shows them.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int> listRows;
    listRows.reserve(static_cast<std::size_t>(selected.size()));
    for (const QModelIndex& index : selected)
        listRows.push_back(fileList_->sourceRow(index.row()));
    // The session reads the rows with the layout its listings wrote.
    return session_.SaveRowsOfList(listRows);
}

void FileSystemSearchView::SaveSelectedRows()
{
    if (RefuseSaveNow())
        return;
    std::vector<SaveRow> rows = SelectedSaveRows();
    if (rows.empty())
        return;
    SaveSelectedListItems(Owner(), session_.ListSaveRequest(std::move(rows)));
    fileList_->setFocus();
    // However the save ended (saved, stopped, no destination chosen), no row
    // stays selected.
    fileList_->clearSelection();
}

void FileSystemSearchView::SaveAllRows()
{
    if (RefuseSaveNow())
        return;
    fileList_->selectAll();
    SaveSelectedRows();
}

void FileSystemSearchView::SetFoundCountStatus(const QString& text)
{
    folderStatus_->setText(text);
    folderStatus_->setToolTip(text);
}

void FileSystemSearchView::ShowFolderCounts()
{
    const ProgramState& state = ProgramState::Instance();
    const QString name = SelectedResultsItemText();
    std::optional<std::string> selected;
    if (!name.isNull())
        selected = name.toStdString();
    SetFoundCountStatus(Q(FormatFoundCountStatus(state.StatusFileCount.load(), state.StatusFolderCount.load(),
                                                 selected ? std::optional<std::string_view>(*selected) : std::nullopt,
                                                 listUnreadableSectors_)));
}

QString FileSystemSearchView::SelectedResultsItemText() const
{
    if (session_.ScanCount() == 0 || ScanRunning())
        return QString();
    const TreeNodeId item = resultsTree_->SelectedItem();
    const TreeModel& tree = session_.Results().Tree();
    if (item == kNoTreeNode || !tree.IsValid(item))
        return QString();
    return Q(tree.Text(item));
}

WorkRunningTest FileSystemSearchView::ScanOrListingRunning() const
{
    return [this] { return ScanRunning() || ListBusy(); };
}

QWidget* FileSystemSearchView::Owner() const
{
    return host_ ? static_cast<QWidget*>(host_.data()) : const_cast<FileSystemSearchView*>(this);
}

QLabel* FileSystemSearchView::CounterLabel() const { return counters_; }
QLabel* FileSystemSearchView::InstructionLabel() const { return instruction_; }
QLabel* FileSystemSearchView::FolderStatusLabel() const { return folderStatus_; }
QLabel* FileSystemSearchView::RangeLabel() const { return rangeLabel_; }
QLabel* FileSystemSearchView::RangeTextLabel() const { return rangeText_; }
QLabel* FileSystemSearchView::ScanStatusLabel() const { return status_; }
QLabel* FileSystemSearchView::CurrentSectorLabel() const { return sector_; }
OpenSingleFileDialog* FileSystemSearchView::OpenFileWindow() const { return openWindow_.data(); }

bool FileSystemSearchView::ResultsShown() const { return session_.HasResults(); }

// ---- views ----------------------------------------------------------------------------

void FileSystemSearchView::ShowDriveViews(bool show)
{
    // The frame's drive row and this view share the body: whichever shows the
    // main content takes the height.
    if (QWidget* body = parentWidget()) {
        if (auto* box = qobject_cast<QBoxLayout*>(body->layout())) {
            const int mine = box->indexOf(this);
            for (int i = 0; i < box->count(); ++i)
                box->setStretch(i, (i == mine) != show ? 1 : 0);
        }
    }
    if (driveArea_)
        driveArea_->setVisible(show);
    if (drives_) {
        if (show) {
            // The property list shows again once a node is selected.
            drives_->PropertyList()->setVisible(!drives_->LastSelection().Table.Rows.empty());
            if (placeholder_)
                placeholder_->setVisible(drives_->PropertyList()->isHidden());
        } else {
            drives_->PropertyList()->hide();
            if (placeholder_)
                placeholder_->hide();
        }
    } else if (placeholder_) {
        placeholder_->setVisible(show);
    }
    loadLog_->setVisible(show);
    ShowOwnDriveControls(show);
}

void FileSystemSearchView::ShowResultViews(bool show)
{
    // Results coming on screen share the width two to three, whether a scan
    // or a loaded log filled the tree (a full tree would otherwise ask for
    // most of it).
    if (show && resultsArea_->isHidden())
        if (auto* split = resultsArea_->findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly))
            split->setSizes({2000, 3000});
    resultsArea_->setVisible(show);
    resultsTree_->setVisible(show);
    fileList_->setVisible(show);
    if (show) {
        liveList_->hide();
    } else {
        saveData_->hide();
        saveLog_->hide();
    }
}

void FileSystemSearchView::ShowStopSearchControls(bool show)
{
    // The range searched, the sector counter and the status line belong to
    // a running search: a finished one does not leave them on screen.
    stopControlsShown_ = show;
    for (QWidget* w : std::initializer_list<QWidget*>{stop_, progress_, rangeLabel_, rangeText_})
        w->setVisible(show);
    // The layout counter, while it shows, stands in for the status and the sector.
    for (QWidget* w : std::initializer_list<QWidget*>{sector_, status_, ofTotal_})
        w->setVisible(show && !paramsShown_);
    if (!show)
        for (QWidget* w : std::initializer_list<QWidget*>{paramsCaption_, paramsSector_, paramsTotal_, loadingTree_})
            w->hide();
}

void FileSystemSearchView::ShowParamsCounter(const ParamsCounter& counter)
{
    paramsSector_->setText(Q(counter.sector));
    paramsTotal_->setText(Q(counter.total));
    const bool shown = counter.shown && stopControlsShown_;
    paramsCaption_->setVisible(shown && counter.captionShown);
    paramsSector_->setVisible(shown);
    paramsTotal_->setVisible(shown);
    if (counter.shown != paramsShown_) {
        paramsShown_ = counter.shown;
        for (QWidget* w : std::initializer_list<QWidget*>{sector_, status_, ofTotal_})
            w->setVisible(stopControlsShown_ && !paramsShown_);
    }
}

// ---- Scan Now -------------------------------------------------------------------------

void FileSystemSearchView::OnScanNow()
{
    stop_->setText(QString::fromLatin1(kind_.stopButtonText));
    const std::uint32_t before = session_.ScanCount();
    StartScanOfSelection();
    if (session_.ScanCount() != before)
        OnScanStarted();
}

void FileSystemSearchView::StartScanOfSelection()
{
    paramsSector_->setText(QStringLiteral("0"));
    if (!drives_ || !drives_->Inventory())
        return;
    if (drives_->RefreshRunning() || drives_->ReloadRunning())
        return;
    // Held for the whole handler: a refresh may swap the panel's inventory
    // while the logical-scan question is up.
    const std::shared_ptr<DriveInventory> inventory = drives_->Inventory();
    const DriveInventory& inv = *inventory;

    BasicScanStartInput in;
    in.selectedItem = drives_->Tree() ? drives_->Tree()->SelectedItem() : kNoTreeNode;
    if (in.selectedItem == kNoTreeNode)
        in.selectedItem = inv.SelectedItem.load();
    in.source = drives_->LastSelection().Source;
    in.basicScanCount = session_.ScanCount();
    in.askLogicalScan = [] { return RunLogicalScanPrompt(); };

    BasicScanStart start = ResolveScanStart(inv, in);
    switch (start.outcome) {
    case ScanStartOutcome::Refused: return;
    case ScanStartOutcome::Message: ShowMessage(Owner(), Q(start.message)); return;
    case ScanStartOutcome::NotPossible: ShowEndOfSearchMessage(Owner(), 0); return;
    case ScanStartOutcome::Start: break;
    }

    // The scan view.
    listUnreadableSectors_ = 0;
    ShowResultViews(false);
    ShowDriveViews(false);
    session_.SetupResultColumns();
    fileList_->ShowResultColumns();
    scanPanel_->show();
    paramsShown_ = false;
    ShowStopSearchControls(true);
    if (host_)
        if (auto* back = host_->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(false);
    scanNow_->hide();
    loadLog_->hide();
    saveData_->show();
    saveLog_->show();
    status_->setText(QString());
    sector_->setText(QString());
    folderStatus_->setText(QString());
    rangeStart_ = start.rangeStart;
    rangeEnd_ = start.rangeEnd;
    SetProgressRange64(progress_, start.rangeStart, start.rangeEnd, 512);
    barLow_ = start.rangeStart;
    barHigh_ = start.rangeEnd;
    rangeText_->setText(Q(ScanRangeText(start.rangeStart, start.rangeEnd)));
    ofTotal_->setText(QString());

    instruction_->setText(Q(Texts().StopSearchAdviceText));
    // Until the scan's own progress text replaces it: the status line's
    // text (Basic), the current sector's (Deep).
    (kind_.mode == RecoveryMode::Deep ? sector_ : status_)->setText(QStringLiteral("Validating Partition ..."));
    ClearPartitionSearchState();
    stopRequest_ = false;
    ResetEndOfSearchBox();
    stop_->setEnabled(true);
    stop_->setFocus();
    liveList_->clear();
    liveList_->show();
    resultsArea_->show();
    resultsTree_->show();
    fileList_->hide();
    selectionDescription_ = start.selectionDescription;
    description_->setText(Q(selectionDescription_));
    description_->show();
    counters_->setText(QString());
    counters_->show();
    treeCount_->hide();
    ProgramState::Instance().BasicEndNoticeState = kEndNoticeNone;
    ProgramState::Instance().StatusFileCount = 0;
    ProgramState::Instance().StatusFolderCount = 0;
    resultsTree_->setEnabled(false);

    progressTimer_.start();
    interimTreeTimer_.start();
    if (!session_.StartScan(start.partition)) {
        progressTimer_.stop();
        interimTreeTimer_.stop();
        ApplyResultState();
    }
}

// ---- Stop -----------------------------------------------------------------------------

void FileSystemSearchView::OnStop()
{
    // The question goes with the scan: a scan that ends meanwhile closes it.
    WorkBoxAnswer answer = WorkBoxAnswer::No;
    {
        ModalGuard guard(this);
        answer = AskYesNoWhileWorkRuns(Owner(), Q(Texts().StopSearchQuestionText), [this] { return ScanRunning(); });
    }
    if (answer != WorkBoxAnswer::Yes || !ScanRunning())
        return;
    stopRequest_ = true;
    interimTreeTimer_.stop();
    // The scan ends between two blocks and then arranges what it found.
    ShowStopSearchControls(false);
    stepText_->setText(QString::fromLatin1(kStopWaitText));
    stepText_->show();
    resultsTree_->setEnabled(false);
    session_.StopScan();
}

// ---- the result state -------------------------------------------------------------------

void FileSystemSearchView::OnScanJobFinished()
{
    // The reason a scan could not run (or a Stop question still open) comes
    // before what the end of the scan shows.
    if (DeferWhileModal(&FileSystemSearchView::OnScanJobFinished))
        return;
    // The worker reports its end just before it leaves. Joining it now would
    // hold the window until that worker, of low priority, gets a processor
    // again (a tenth of a second and more on a busy machine): the end is
    // taken again shortly, once the scan no longer runs.
    if (session_.ScanRunning()) {
        QTimer::singleShot(2, this, &FileSystemSearchView::OnScanJobFinished);
        return;
    }
    if (!session_.FinishScan())
        return;
    progressTimer_.stop();
    interimTreeTimer_.stop();
    // Closing stopped the scan: the window goes, its results are not shown.
    if (afterWork_) {
        GoOnAfterWork();
        return;
    }
    OnProgressTick();
    ApplyResultState();
    // What the scan had to assume, and the folder sectors it could not
    // read: what may be missing for them, and the user is told so.
    const std::string endText = session_.EndOfScanText();
    if (!endText.empty()) {
        ModalGuard guard(this);
        ShowMessage(Owner(), Q(endText));
    }
}

void FileSystemSearchView::ApplyResultState()
{
    ShowStopSearchControls(false);
    stepText_->hide();
    scanPanel_->hide();
    status_->setText(QString());
    instruction_->setText(Q(Texts().SelectFilesToSaveText));
    ScanResults& results = session_.Results();
    TreeModel& tree = results.Tree();
    if (tree.NodeCount() == 0) {
        results.EnsureRootItem();
        ProgramState::Instance().BasicEndNoticeState = kEndNoticeEmpty;
    } else if (session_.ScanJob() && session_.ScanJob()->EndedEmpty()) {
        ProgramState::Instance().BasicEndNoticeState = kEndNoticeEmpty;
    }
    resultsTree_->setEnabled(true);
    ShowResultViews(true);
    saveData_->show();
    saveLog_->show();
    if (resultsTree_->itemModel())
        resultsTree_->itemModel()->publishChanges();
    if (host_)
        if (auto* back = host_->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(true);
    scanNow_->hide();
    const TreeNodeId root = tree.RootItem();
    if (root != kNoTreeNode) {
        tree.RequestExpand(root);
        resultsTree_->ExpandItem(root);
        resultsTree_->SelectItem(root);
    }
    emit scanFinished();
}

// ---- Back and Close ---------------------------------------------------------------------------

bool FileSystemSearchView::OnBack()
{
    QWidget* owner = Owner();
    // Listing a folder is the dialog's own short job (the loaded log's root,
    // a folder clicked), not the user's search: Back asks it to stop and
    // goes on when its end arrives. The worker may be inside a read that a
    // failing disk takes seconds to answer; the window is not held for it,
    // and takes no input, with the wait cursor, until then.
    if (!ScanRunning() && !LogJobRunning() && StopListingThen([this] {
            if (host_)
                host_->OnBack();
        }))
        return true;
    if (ScanRunning() || ListBusy() || LogJobRunning()) {
        // The note goes with the work it is about.
        ModalGuard guard(this);
        ShowMessageWhileWorkRuns(owner, Q(Texts().ScanRunningStopHintText),
                                 [this] { return ScanRunning() || ListBusy() || LogJobRunning(); });
        RestoreBusyState();
        return true;
    }
    if (session_.ScanCount() == 0)
        return false;
    if (!session_.Results().LogLoadedFlag() && ResultsShown()) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Message"), Q(Texts().SaveLogQuestionText),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner);
        box.setDefaultButton(QMessageBox::Yes);
        const int answer = box.exec();
        if (answer == QMessageBox::Cancel)
            return true;
        // A log that was not written keeps the results here.
        if (answer == QMessageBox::Yes && SaveScanLog() == 0)
            return true;
    }
    ResetForNewSelection();
    return true;
}

void FileSystemSearchView::ResetForNewSelection()
{
    ProgramState& state = ProgramState::Instance();
    state.StatusFolderCount = 0;
    state.StatusFileCount = 0;
    counters_->hide();
    treeCount_->hide();
    description_->hide();
    resultsTree_->setTreeModel(nullptr);
    session_.Reset();
    resultsTree_->setTreeModel(&session_.Results().Tree());
    stopRequest_ = false;
    ShowResultViews(false);
    scanPanel_->hide();
    ShowDriveViews(true);
    scanNow_->show();
    scanNow_->setEnabled(true);
    instruction_->setText(Q(Texts().SelectDriveScanNowText));
    if (drives_ && drives_->Tree())
        drives_->Tree()->setFocus();
    scanNow_->setFocus();
    ClosePopulateWindow(true);
}

bool FileSystemSearchView::ConfirmClose()
{
    ModalGuard guard(this);
    QWidget* owner = Owner();
    // Asked while a scan or a listing runs, the exit question is about
    // ending that work. Work that ends first closes it and the dialog stays:
    // its results show, and closing again offers to save them first.
    if (ScanRunning() || ListBusy())
        return AskYesNoWhileWorkRuns(owner, Q(Texts().ExitQuestionText), ScanOrListingRunning()) == WorkBoxAnswer::Yes;
    if (session_.ScanCount() > 0 && !session_.ResultsLogged() && !ScanRunning() && !LogJobRunning() &&
        !session_.Results().LogLoadedFlag() && ResultsShown()) {
        ExitConfirmationDialog confirm(owner);
        const int result = confirm.exec();
        if (result == ExitConfirmationDialog::kDoNotExit)
            return false;
        // A log that was not written keeps the dialog open.
        if (result == ExitConfirmationDialog::kSaveBeforeExit)
            return SaveScanLog() != 0;
        return true;
    }
    const QString question = Q(Texts().ExitQuestionText);
    return AskYesNo(owner, question);
}

void FileSystemSearchView::StopRunningWork()
{
    // A scan ended this way (the window closed, the program ending) was
    // stopped by the user: whatever it still shows says so.
    session_.StopScan();
    session_.StopAll();
    progressTimer_.stop();
    interimTreeTimer_.stop();
    loadTimer_.stop();
    openTimer_.stop();
    if (session_.LoadLogJob())
        MainWindowState::Instance().BasicLogLoadThread = 0;
}

}  // namespace torvane
