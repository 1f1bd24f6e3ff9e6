#include "fsrecovery/gui/basic_search_view.h"
#include "fsrecovery/gui/basic_search_view_modal.h"
#include "fsrecovery/gui/basic_search_view_texts.h"

#include "base/main_window_state.h"
#include "app/ui/message_dialog.h"
#include "base/start_up.h"
#include "base/program_state.h"
#include "app/ui/color_static.h"
#include "app/ui/system_image_list.h"
#include "app/ui/tree_class.h"
#include "app/ui/tree_item_model.h"
#include "app/ui/ui_fonts.h"
#include "app/ui/xp_style_button.h"
#include "base/status_routines.h"
#include "base/text_routines.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/gui/property_table_view.h"
#include "fsrecovery/store/name_rules.h"
#include "results/file_list_columns.h"
#include "results/file_list_rows.h"
#include "results/gui/file_list_view.h"
#include "results/gui/open_single_file_dialog.h"
#include "results/gui/populate_window.h"
#include "results/save_walkers.h"
#include "results/file_system_volume.h"
#include "results/gui/saving_dialog.h"
#include "results/gui/scan_log_dialog.h"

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

bool CBasicSearchView::DeferWhileModal(void (CBasicSearchView::*handler)())
{
    if (m_nModalOpen == 0)
        return false;
    m_deferred.push_back(handler);
    return true;
}

void CBasicSearchView::RunDeferred()
{
    while (m_nModalOpen == 0 && !m_deferred.empty()) {
        auto handler = m_deferred.front();
        m_deferred.erase(m_deferred.begin());
        (this->*handler)();
    }
}

// ---- what the workers report ------------------------------------------------------

// The session's ends and messages, passed to the GUI thread.
class CBasicSearchView::SessionEvents : public SearchSessionObserver {
public:
    explicit SessionEvents(CBasicSearchView* view) : view_(view) {}

    void OnScanEnded() override { Post([](CBasicSearchView* v) { v->OnScanJobFinished(); }); }
    void OnListingEnded() override { Post([](CBasicSearchView* v) { v->OnListJobFinished(); }); }
    void OnFoldersNamed() override
    {
        Post([](CBasicSearchView* v) {
            if (v->m_pResultsTree->itemModel())
                v->m_pResultsTree->itemModel()->publishChanges();
        });
    }
    void OnMessage(const std::string& text) override
    {
        Post([text](CBasicSearchView* v) {
            ModalGuard guard(v);
            ShowMessage(v->Owner(), Q(text));
        });
    }
    void OnLogSaved() override { Post([](CBasicSearchView* v) { v->OnLogSaved(); }); }
    void OnLogLoaded() override { Post([](CBasicSearchView* v) { v->OnLogLoadFinished(); }); }
    void OnFileOpenEnded() override { Post([](CBasicSearchView* v) { v->OnOpenFileFinished(); }); }

private:
    template <typename F>
    void Post(F f)
    {
        QPointer<CBasicSearchView> view(view_);
        QMetaObject::invokeMethod(
            view_,
            [view, f] {
                if (view)
                    f(view.data());
            },
            Qt::QueuedConnection);
    }

    CBasicSearchView* view_;
};

// ---- construction -------------------------------------------------------------------

CBasicSearchView::CBasicSearchView(SearchDialogBase* host, CDriveTreeView* drives, QWidget* driveArea,
                                   QWidget* placeholder, QWidget* parent, int recoveryMode)
    : QWidget(parent), m_host(host), m_drives(drives), m_driveArea(driveArea), m_placeholder(placeholder),
      m_session(recoveryMode)
{
    setObjectName(QStringLiteral("BasicSearchView"));
    m_events = std::make_unique<SessionEvents>(this);
    m_session.SetObserver(m_events.get());
    BuildWidgets();

    m_timer123.setInterval(500);
    connect(&m_timer123, &QTimer::timeout, this, &CBasicSearchView::OnTimer123);
    m_timer456.setInterval(10000);
    connect(&m_timer456, &QTimer::timeout, this, &CBasicSearchView::OnTimer456);
    m_loadTimer.setInterval(200);
    connect(&m_loadTimer, &QTimer::timeout, this, &CBasicSearchView::OnLoadTimer);
    m_openTimer.setInterval(200);
    connect(&m_openTimer, &QTimer::timeout, this, &CBasicSearchView::ShowOpenProgress);

    // The drive view first.
    ShowResultViews(false);
    ShowStopSearchControls(false);
    m_pScanPanel->hide();
    m_pInstruction->setText(Q(Texts().SelectDriveScanNowText));
}

CBasicSearchView::~CBasicSearchView()
{
    StopRunningWork();
    if (m_pOpenWindow)
        delete m_pOpenWindow.data();
    m_session.SetObserver(nullptr);
    m_pResultsTree->setTreeModel(nullptr);
    m_pFileList->UseRows(nullptr);
}

void CBasicSearchView::BuildWidgets()
{
    const SharedFonts& fonts = GetSharedFonts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_pInstruction = new CColorStatic(QString(), this);
    m_pInstruction->setObjectName(QStringLiteral("InstructionText"));
    m_pInstruction->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), CColorStatic::Transparent);
    m_pInstruction->setWordWrap(true);
    layout->addWidget(m_pInstruction);

    // Results: the folder tree and the file list side by side; the live list
    // of the latest folders found shares the list's place while scanning.
    m_pResultsArea = new QWidget(this);
    auto* results = new QHBoxLayout(m_pResultsArea);
    results->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, m_pResultsArea);
    m_pResultsTree = new CTreeClass(split);
    m_pResultsTree->setObjectName(QStringLiteral("ResultsTree"));
    m_pResultsTree->setTreeModel(&m_session.Results().Tree());
    QStyle* st = style();
    m_pResultsTree->setImageList({st->standardIcon(QStyle::SP_DriveHDIcon), st->standardIcon(QStyle::SP_DirClosedIcon),
                                  st->standardIcon(QStyle::SP_DirOpenIcon)});
    m_pResultsTree->setHeaderHidden(true);
    auto* right = new QWidget(split);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    // "Current Folder" and the folder's counts above the list.
    auto* folderLine = new QHBoxLayout;
    folderLine->setContentsMargins(0, 0, 0, 0);
    m_pFolderCaption = new CColorStatic(QStringLiteral("Current Folder"), right);
    m_pFolderCaption->setObjectName(QStringLiteral("CurrentFolderCaption"));
    m_pFolderCaption->setFont(fonts.ArialBold12Font);
    m_pFolderCaption->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), CColorStatic::Transparent);
    m_pFolderStatus = new CColorStatic(QString(), right);
    m_pFolderStatus->setObjectName(QStringLiteral("FolderStatus"));
    m_pFolderStatus->SetColors(QColor(0, 0, 255), QColor(242, 242, 242), CColorStatic::Transparent);
    m_pFolderStatus->setTextFormat(Qt::PlainText);
    m_pFolderStatus->setMinimumWidth(10);
    m_pFolderStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderLine->addWidget(m_pFolderCaption);
    folderLine->addWidget(m_pFolderStatus, 1);
    rightLayout->addLayout(folderLine);
    m_pFileList = new CResultsFileList(right);
    m_pFileList->UseRows(&m_session.FileRows());
    m_session.SetupResultColumns();
    m_pFileList->ShowResultColumns();
    m_pFileList->setContextMenuPolicy(Qt::CustomContextMenu);
    rightLayout->addWidget(m_pFileList);
    m_pLiveList = new QListWidget(right);
    m_pLiveList->setObjectName(QStringLiteral("LiveFoundList"));
    rightLayout->addWidget(m_pLiveList);
    split->addWidget(m_pResultsTree);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    results->addWidget(split);
    layout->addWidget(m_pResultsArea, 1);

    // The scan panel: progress, step text, sector counters.
    m_pScanPanel = new QWidget(this);
    auto* scan = new QVBoxLayout(m_pScanPanel);
    scan->setContentsMargins(0, 0, 0, 0);
    scan->setSpacing(3);
    m_pStepText = new CColorStatic(QString(), m_pScanPanel);
    m_pStepText->setObjectName(QStringLiteral("StepText"));
    m_pStepText->SetColors(QColor(0, 0, 160), QColor(242, 242, 242), CColorStatic::Transparent);
    scan->addWidget(m_pStepText);
    m_pProgress = new QProgressBar(m_pScanPanel);
    m_pProgress->setObjectName(QStringLiteral("ScanProgress"));
    m_pProgress->setTextVisible(false);
    m_pProgress->setFixedHeight(16);
    scan->addWidget(m_pProgress);
    auto* line = new QHBoxLayout;
    m_pStatus = new CColorStatic(QStringLiteral(" "), m_pScanPanel);
    m_pStatus->setObjectName(QStringLiteral("ScanStatus"));
    m_pRangeLabel = new CColorStatic(QStringLiteral("Searching from sectors"), m_pScanPanel);
    m_pRangeText = new CColorStatic(QStringLiteral("0"), m_pScanPanel);
    m_pRangeText->setObjectName(QStringLiteral("RangeText"));
    m_pSector = new CColorStatic(QStringLiteral("Sectors"), m_pScanPanel);
    m_pSector->setObjectName(QStringLiteral("CurrentSector"));
    m_pOfTotal = new CColorStatic(QStringLiteral(" of total"), m_pScanPanel);
    for (CColorStatic* s : {m_pStatus, m_pRangeLabel, m_pRangeText, m_pSector, m_pOfTotal}) {
        s->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), CColorStatic::Transparent);
        line->addWidget(s);
    }
    // The layout counter of a FAT volume whose boot sector gave none; it
    // stands where the sector counter and the status are while it shows.
    m_pParamsCaption = new CColorStatic(QString::fromLatin1(kCalculatingParamsText), m_pScanPanel);
    m_pParamsCaption->setObjectName(QStringLiteral("CalculatingParamsCaption"));
    m_pParamsSector = new CColorStatic(QStringLiteral("0"), m_pScanPanel);
    m_pParamsSector->setObjectName(QStringLiteral("CalculatingParamsSector"));
    m_pParamsTotal = new CColorStatic(QStringLiteral("/ 0"), m_pScanPanel);
    m_pParamsTotal->setObjectName(QStringLiteral("CalculatingParamsTotal"));
    for (CColorStatic* s : {m_pParamsCaption, m_pParamsSector, m_pParamsTotal}) {
        s->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), CColorStatic::Transparent);
        line->addWidget(s);
        s->hide();
    }
    // The Deep Search's finishing steps build the tree.
    m_pLoadingTree = new CColorStatic(QString::fromLatin1(kLoadingTreeText), m_pScanPanel);
    m_pLoadingTree->setObjectName(QStringLiteral("LoadingTree"));
    m_pLoadingTree->SetColors(QColor(40, 40, 40), QColor(242, 242, 242), CColorStatic::Transparent);
    line->addWidget(m_pLoadingTree);
    m_pLoadingTree->hide();
    line->setSpacing(12);
    line->addStretch();
    scan->addLayout(line);
    layout->addWidget(m_pScanPanel);

    // Counters and the description of what is scanned.
    auto* counters = new QHBoxLayout;
    m_pCounters = new QLabel(m_pScanPanel ? this : this);
    m_pCounters->setObjectName(QStringLiteral("FoundCounters"));
    m_pCounters->setTextFormat(Qt::PlainText);
    m_pTreeCount = new QLabel(this);
    m_pTreeCount->setObjectName(QStringLiteral("TreeCount"));
    m_pDescription = new QLabel(this);
    m_pDescription->setObjectName(QStringLiteral("SelectionDescription"));
    m_pDescription->setTextFormat(Qt::PlainText);
    counters->addWidget(m_pCounters);
    counters->addStretch();
    counters->addWidget(m_pTreeCount);
    counters->addWidget(m_pDescription);
    layout->addLayout(counters);
    m_pCounters->hide();
    m_pTreeCount->hide();
    m_pDescription->hide();

    // Buttons: on a row the dialog keeps in sight below its scrolling content.
    m_pActionRow = new QWidget(this);
    m_pActionRow->setObjectName(QStringLiteral("SearchActionRow"));
    auto* buttons = new QHBoxLayout(m_pActionRow);
    buttons->setContentsMargins(m_host != nullptr ? 12 : 0, 0, m_host != nullptr ? 12 : 0, 0);
    auto make = [this, &buttons](const char* text, const char* name, int icon, int size) {
        auto* b = new CXPStyleButtonST(QString::fromLatin1(text), m_pActionRow);
        b->setObjectName(QString::fromLatin1(name));
        b->SetIcon(icon, size);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    m_pLoadLog = make("Load Log", "LoadLogButton", kIconLoadLog, 24);
    m_pSaveLog = make("Save Log", "SaveLogButton", kIconSaveBeforeExit, 24);
    buttons->addStretch();
    m_pSaveData = make("Save Data", "SaveDataButton", 367, 28);
    m_pStop = make("Stop", "StopButton", 374, 28);
    m_pScanNow = make("Scan Now", "ScanNowButton", 453, 28);
    m_pScanNow->setFont(fonts.ConsolasBold15Font);
    m_pSaveData->setFont(fonts.ConsolasBold15Font);
    if (m_host != nullptr)
        m_host->PinActionRow(m_pActionRow);
    else
        layout->addWidget(m_pActionRow);
    m_pSaveData->hide();
    m_pSaveLog->hide();

    connect(m_pScanNow, &QPushButton::clicked, this, &CBasicSearchView::OnScanNow);
    connect(m_pStop, &QPushButton::clicked, this, &CBasicSearchView::OnStop);
    connect(m_pSaveData, &QPushButton::clicked, this, &CBasicSearchView::OnSaveData);
    connect(m_pSaveLog, &QPushButton::clicked, this, &CBasicSearchView::OnSaveLog);
    connect(m_pLoadLog, &QPushButton::clicked, this, &CBasicSearchView::OnLoadLog);
    connect(m_pResultsTree, &CTreeClass::selChanged, this, &CBasicSearchView::OnResultsSelChanged);
    // Lost sub-folders of a FAT folder get their names when it is opened.
    connect(m_pResultsTree, &CTreeClass::itemExpanding, this, [this](TreeNodeId item, bool expanding) {
        if (expanding)
            m_session.PrepareChildren(item);
    });
    connect(m_pFileList, &QAbstractItemView::doubleClicked, this, &CBasicSearchView::OnResultListDoubleClicked);
    // The right-click menus.
    m_pResultsTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pResultsTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QMenu* menu = MakeResultTreeMenu()) {
            menu->exec(m_pResultsTree->viewport()->mapToGlobal(pos));
            delete menu;
        }
    });
    connect(m_pFileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A click on a row selects it first, as the list's own click would.
        const QModelIndex at = m_pFileList->indexAt(pos);
        if (at.isValid() && m_pFileList->selectionModel() && !m_pFileList->selectionModel()->isRowSelected(at.row(), {}))
            m_pFileList->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (QMenu* menu = MakeResultListMenu()) {
            menu->exec(m_pFileList->viewport()->mapToGlobal(pos));
            delete menu;
        }
    });
}

// ---- the right-click menus ------------------------------------------------------------

QMenu* CBasicSearchView::MakeResultTreeMenu()
{
    const TreeModel& tree = m_session.Results().Tree();
    const TreeNodeId root = tree.RootItem();
    if (m_session.ScanCount() == 0 || ScanRunning() || root == kNoTreeNode || tree.ChildCount(root) == 0)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ResultTreeMenu"));
    connect(menu->addAction(QStringLiteral("Save")), &QAction::triggered, this, &CBasicSearchView::SaveCheckedItems);
    return menu;
}

QMenu* CBasicSearchView::MakeResultListMenu(bool forClick)
{
    if (m_session.ScanCount() == 0)
        return nullptr;
    if (forClick && (!m_pFileList->selectionModel() || !m_pFileList->selectionModel()->hasSelection()))
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ResultListMenu"));
    connect(menu->addAction(QStringLiteral("Open")), &QAction::triggered, this, &CBasicSearchView::OnOpenFile);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Save")), &QAction::triggered, this, &CBasicSearchView::SaveSelectedRows);
    connect(menu->addAction(QStringLiteral("Save All")), &QAction::triggered, this, &CBasicSearchView::SaveAllRows);
    return menu;
}

bool CBasicSearchView::RefuseSaveNow()
{
    QWidget* owner = Owner();
    if (m_session.ScanCount() == 0) {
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

void CBasicSearchView::SaveCheckedItems()
{
    if (RefuseSaveNow())
        return;
    SaveCheckedTreeItems(Owner(), m_session.TreeSaveRequest());
}

std::vector<SaveRow> CBasicSearchView::SelectedSaveRows() const
{
    std::vector<SaveRow> rows;
    if (!m_pFileList->selectionModel())
        return rows;
    QModelIndexList selected = m_pFileList->selectionModel()->selectedRows();
    // In the order the list shows them.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int> listRows;
    listRows.reserve(static_cast<std::size_t>(selected.size()));
    for (const QModelIndex& index : selected)
        listRows.push_back(m_pFileList->sourceRow(index.row()));
    // The session reads the rows with the layout its listings wrote.
    return m_session.SaveRowsOfList(listRows);
}

void CBasicSearchView::SaveSelectedRows()
{
    if (RefuseSaveNow())
        return;
    std::vector<SaveRow> rows = SelectedSaveRows();
    if (rows.empty())
        return;
    SaveSelectedListItems(Owner(), m_session.ListSaveRequest(std::move(rows)));
    m_pFileList->setFocus();
}

void CBasicSearchView::SaveAllRows()
{
    if (RefuseSaveNow())
        return;
    m_pFileList->selectAll();
    SaveSelectedRows();
}

void CBasicSearchView::SetFoundCountStatus(const QString& text)
{
    m_pFolderStatus->setText(text);
    m_pFolderStatus->setToolTip(text);
}

void CBasicSearchView::ShowFolderCounts()
{
    const ProgramState& state = ProgramState::Instance();
    const QString name = SelectedResultsItemText();
    std::optional<std::string> selected;
    if (!name.isNull())
        selected = name.toStdString();
    SetFoundCountStatus(Q(FormatFoundCountStatus(state.StatusFileCount.load(), state.StatusFolderCount.load(),
                                                 selected ? std::optional<std::string_view>(*selected)
                                                          : std::nullopt)));
}

QString CBasicSearchView::SelectedResultsItemText() const
{
    if (m_session.ScanCount() == 0 || ScanRunning())
        return QString();
    const TreeNodeId item = m_pResultsTree->SelectedItem();
    const TreeModel& tree = m_session.Results().Tree();
    if (item == kNoTreeNode || !tree.IsValid(item))
        return QString();
    return Q(tree.Text(item));
}

WorkRunningTest CBasicSearchView::ScanOrListingRunning() const
{
    return [this] { return ScanRunning() || ListBusy(); };
}

QWidget* CBasicSearchView::Owner() const
{
    return m_host ? static_cast<QWidget*>(m_host.data()) : const_cast<CBasicSearchView*>(this);
}

QLabel* CBasicSearchView::CounterLabel() const { return m_pCounters; }
QLabel* CBasicSearchView::StepLabel() const { return m_pStepText; }
QLabel* CBasicSearchView::InstructionLabel() const { return m_pInstruction; }
QLabel* CBasicSearchView::FolderStatusLabel() const { return m_pFolderStatus; }
QLabel* CBasicSearchView::RangeLabel() const { return m_pRangeLabel; }
QLabel* CBasicSearchView::RangeTextLabel() const { return m_pRangeText; }
QLabel* CBasicSearchView::ScanStatusLabel() const { return m_pOfTotal; }
QLabel* CBasicSearchView::CurrentSectorLabel() const { return m_pSector; }
QLabel* CBasicSearchView::LoadingTreeLabel() const { return m_pLoadingTree; }
COpenSingleFile* CBasicSearchView::OpenFileWindow() const { return m_pOpenWindow.data(); }

bool CBasicSearchView::ResultsShown() const
{
    return m_session.HasResults();
}

// ---- views ----------------------------------------------------------------------------

void CBasicSearchView::ShowDriveViews(bool show)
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
    if (m_driveArea)
        m_driveArea->setVisible(show);
    if (m_drives) {
        if (show) {
            // The property list shows again once a node is selected.
            m_drives->PropertyList()->setVisible(!m_drives->LastSelection().Table.Rows.empty());
            if (m_placeholder)
                m_placeholder->setVisible(m_drives->PropertyList()->isHidden());
        } else {
            m_drives->PropertyList()->hide();
            if (m_placeholder)
                m_placeholder->hide();
        }
    } else if (m_placeholder) {
        m_placeholder->setVisible(show);
    }
    m_pLoadLog->setVisible(show);
}

void CBasicSearchView::ShowResultViews(bool show)
{
    // Results coming on screen share the width two to three, whether a scan
    // or a loaded log filled the tree (a full tree would otherwise ask for
    // most of it).
    if (show && m_pResultsArea->isHidden())
        if (auto* split = m_pResultsArea->findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly))
            split->setSizes({2000, 3000});
    m_pResultsArea->setVisible(show);
    m_pResultsTree->setVisible(show);
    m_pFileList->setVisible(show);
    if (show) {
        m_pLiveList->hide();
    } else {
        m_pSaveData->hide();
        m_pSaveLog->hide();
    }
}

void CBasicSearchView::ShowStopSearchControls(bool show)
{
    // The range searched, the sector counter and the status line belong to
    // a running search: a finished one does not leave them on screen.
    m_bStopControlsShown = show;
    for (QWidget* w : std::initializer_list<QWidget*>{m_pStop, m_pProgress, m_pRangeLabel, m_pRangeText})
        w->setVisible(show);
    // The layout counter, while it shows, stands in for the status and the sector.
    for (QWidget* w : std::initializer_list<QWidget*>{m_pSector, m_pStatus, m_pOfTotal})
        w->setVisible(show && !m_bParamsShown);
    if (!show)
        for (QWidget* w : std::initializer_list<QWidget*>{m_pParamsCaption, m_pParamsSector, m_pParamsTotal,
                                                          m_pLoadingTree})
            w->hide();
}

void CBasicSearchView::ShowParamsCounter(const ParamsCounter& counter)
{
    m_pParamsSector->setText(Q(counter.sector));
    m_pParamsTotal->setText(Q(counter.total));
    const bool shown = counter.shown && m_bStopControlsShown;
    m_pParamsCaption->setVisible(shown && counter.captionShown);
    m_pParamsSector->setVisible(shown);
    m_pParamsTotal->setVisible(shown);
    if (counter.shown != m_bParamsShown) {
        m_bParamsShown = counter.shown;
        for (QWidget* w : std::initializer_list<QWidget*>{m_pSector, m_pStatus, m_pOfTotal})
            w->setVisible(m_bStopControlsShown && !m_bParamsShown);
    }
}

// ---- Scan Now -------------------------------------------------------------------------

void CBasicSearchView::OnScanNow()
{
    m_pParamsSector->setText(QStringLiteral("0"));
    if (!m_drives || !m_drives->Inventory())
        return;
    if (m_drives->RefreshRunning() || m_drives->ReloadRunning())
        return;
    // Held for the whole handler: a refresh may swap the panel's inventory
    // while the logical-scan question is up.
    const std::shared_ptr<DriveInventory> inventory = m_drives->Inventory();
    const DriveInventory& inv = *inventory;

    BasicScanStartInput in;
    in.selectedItem = m_drives->Tree() ? m_drives->Tree()->SelectedItem() : kNoTreeNode;
    if (in.selectedItem == kNoTreeNode)
        in.selectedItem = inv.SelectedItem.load();
    in.source = m_drives->LastSelection().Source;
    in.basicScanCount = m_session.ScanCount();
    in.askLogicalScan = [] { return RunLogicalScanPrompt(); };

    BasicScanStart start = ResolveScanStart(inv, in);
    switch (start.outcome) {
    case ScanStartOutcome::Refused:
        return;
    case ScanStartOutcome::Message:
        ShowMessage(Owner(), Q(start.message));
        return;
    case ScanStartOutcome::NotPossible:
        ShowEndOfSearchMessage(Owner(), 0);
        return;
    case ScanStartOutcome::Start:
        break;
    }

    // The scan view.
    ShowResultViews(false);
    ShowDriveViews(false);
    m_session.SetupResultColumns();
    m_pFileList->ShowResultColumns();
    m_pScanPanel->show();
    m_bParamsShown = false;
    ShowStopSearchControls(true);
    if (m_host)
        if (auto* back = m_host->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(false);
    m_pScanNow->hide();
    m_pLoadLog->hide();
    m_pSaveData->show();
    m_pSaveLog->show();
    m_pStatus->setText(QString());
    m_pSector->setText(QString());
    m_pFolderStatus->setText(QString());
    m_rangeStart = start.rangeStart;
    m_rangeEnd = start.rangeEnd;
    SetProgressRange64(m_pProgress, start.rangeStart, start.rangeEnd, 512);
    m_barLow = start.rangeStart;
    m_barHigh = start.rangeEnd;
    m_pRangeText->setText(Q(ScanRangeText(start.rangeStart, start.rangeEnd)));
    m_pOfTotal->setText(QString());

    m_pInstruction->setText(Q(Texts().StopSearchAdviceText));
    m_pStatus->setText(QStringLiteral("Validating Partition ..."));
    ClearPartitionSearchState();
    m_bStopRequest = false;
    ResetEndOfSearchBox();
    m_pStop->setEnabled(true);
    m_pStop->setFocus();
    m_pLiveList->clear();
    m_pLiveList->show();
    m_pResultsArea->show();
    m_pResultsTree->show();
    m_pFileList->hide();
    m_selectionDescription = start.selectionDescription;
    m_pDescription->setText(Q(m_selectionDescription));
    m_pDescription->show();
    m_pCounters->setText(QString());
    m_pCounters->show();
    m_pTreeCount->hide();
    ProgramState::Instance().BasicEndNoticeState = kEndNoticeNone;
    ProgramState::Instance().StatusFileCount = 0;
    ProgramState::Instance().StatusFolderCount = 0;
    m_pResultsTree->setEnabled(false);

    m_timer123.start();
    m_timer456.start();
    if (!m_session.StartScan(start.partition)) {
        m_timer123.stop();
        m_timer456.stop();
        ApplyResultState();
    }
}

BasicScanStart CBasicSearchView::ResolveScanStart(const DriveInventory& inv, const BasicScanStartInput& in)
{
    return ResolveBasicScanStart(inv, in);
}

// ---- Stop -----------------------------------------------------------------------------

void CBasicSearchView::OnStop()
{
    // The question goes with the scan: a scan that ends meanwhile closes it.
    WorkBoxAnswer answer = WorkBoxAnswer::No;
    {
        ModalGuard guard(this);
        answer = AskYesNoWhileWorkRuns(Owner(), Q(Texts().StopSearchQuestionText), [this] { return ScanRunning(); });
    }
    if (answer != WorkBoxAnswer::Yes || !ScanRunning())
        return;
    m_bStopRequest = true;
    m_timer456.stop();
    // The scan ends between two blocks and then arranges what it found.
    ShowStopSearchControls(false);
    m_pStepText->setText(QString::fromLatin1(kStopWaitText));
    m_pStepText->show();
    m_pResultsTree->setEnabled(false);
    m_session.StopScan();
}

// ---- the result state -------------------------------------------------------------------

void CBasicSearchView::OnScanJobFinished()
{
    // The reason a scan could not run (or a Stop question still open) comes
    // before what the end of the scan shows.
    if (DeferWhileModal(&CBasicSearchView::OnScanJobFinished))
        return;
    if (!m_session.FinishScan())
        return;
    m_timer123.stop();
    m_timer456.stop();
    OnTimer123();
    ApplyResultState();
    // What the scan had to assume, and the folder sectors it could not
    // read: what may be missing for them, and the user is told so.
    const std::string endText = m_session.EndOfScanText();
    if (!endText.empty()) {
        ModalGuard guard(this);
        ShowMessage(Owner(), Q(endText));
    }
}

void CBasicSearchView::ApplyResultState()
{
    ShowStopSearchControls(false);
    m_pStepText->hide();
    m_pScanPanel->hide();
    m_pStatus->setText(QString());
    m_pInstruction->setText(Q(Texts().SelectFilesToSaveText));
    ScanResults& results = m_session.Results();
    TreeModel& tree = results.Tree();
    if (tree.NodeCount() == 0) {
        results.EnsureRootItem();
        ProgramState::Instance().BasicEndNoticeState = kEndNoticeEmpty;
    } else if (m_session.ScanJob() && m_session.ScanJob()->EndNoticeState() == 1) {
        ProgramState::Instance().BasicEndNoticeState = kEndNoticeEmpty;
    }
    m_pResultsTree->setEnabled(true);
    ShowResultViews(true);
    m_pSaveData->show();
    m_pSaveLog->show();
    if (m_pResultsTree->itemModel())
        m_pResultsTree->itemModel()->publishChanges();
    if (m_host)
        if (auto* back = m_host->findChild<QPushButton*>(QStringLiteral("BackButton")))
            back->setEnabled(true);
    m_pScanNow->hide();
    const TreeNodeId root = tree.RootItem();
    if (root != kNoTreeNode) {
        tree.RequestExpand(root);
        m_pResultsTree->ExpandItem(root);
        m_pResultsTree->SelectItem(root);
    }
    emit scanFinished();
}

// ---- Back and Close ---------------------------------------------------------------------------

bool CBasicSearchView::OnBack()
{
    QWidget* owner = Owner();
    if (ScanRunning() || ListBusy() || LogJobRunning()) {
        // The note goes with the work it is about.
        ModalGuard guard(this);
        ShowMessageWhileWorkRuns(owner, Q(Texts().ScanRunningStopHintText),
                                 [this] { return ScanRunning() || ListBusy() || LogJobRunning(); });
        RestoreBusyState();
        return true;
    }
    if (m_session.ScanCount() == 0)
        return false;
    if (!m_session.Results().LogLoadedFlag() && ResultsShown()) {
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

void CBasicSearchView::ResetForNewSelection()
{
    ProgramState& state = ProgramState::Instance();
    state.StatusFolderCount = 0;
    state.StatusFileCount = 0;
    m_pCounters->hide();
    m_pTreeCount->hide();
    m_pDescription->hide();
    m_pResultsTree->setTreeModel(nullptr);
    m_session.Reset();
    m_pResultsTree->setTreeModel(&m_session.Results().Tree());
    m_bStopRequest = false;
    ShowResultViews(false);
    m_pScanPanel->hide();
    ShowDriveViews(true);
    m_pScanNow->show();
    m_pScanNow->setEnabled(true);
    m_pInstruction->setText(Q(Texts().SelectDriveScanNowText));
    if (m_drives && m_drives->Tree())
        m_drives->Tree()->setFocus();
    m_pScanNow->setFocus();
    ClosePopulateWindow(true);
}

bool CBasicSearchView::ConfirmClose()
{
    ModalGuard guard(this);
    QWidget* owner = Owner();
    // Asked while a scan or a listing runs, the exit question is about
    // ending that work. Work that ends first closes it and the dialog stays:
    // its results show, and closing again offers to save them first.
    if (ScanRunning() || ListBusy())
        return AskYesNoWhileWorkRuns(owner, Q(Texts().ExitQuestionText), ScanOrListingRunning()) ==
               WorkBoxAnswer::Yes;
    if (m_session.ScanCount() > 0 && !m_session.ResultsLogged() && !ScanRunning() && !LogJobRunning() &&
        !m_session.Results().LogLoadedFlag() && ResultsShown()) {
        CExit_Confirmation confirm(owner);
        const int result = confirm.exec();
        if (result == CExit_Confirmation::kDoNotExit)
            return false;
        // A log that was not written keeps the dialog open.
        if (result == CExit_Confirmation::kSaveBeforeExit)
            return SaveScanLog() != 0;
        return true;
    }
    const QString question = Q(Texts().ExitQuestionText);
    return AskYesNo(owner, question);
}

void CBasicSearchView::StopRunningWork()
{
    // A scan ended this way (the window closed, the program ending) was
    // stopped by the user: whatever it still shows says so.
    m_session.StopScan();
    m_session.StopAll();
    m_timer123.stop();
    m_timer456.stop();
    m_loadTimer.stop();
    m_openTimer.stop();
    if (m_session.LoadLogJob())
        MainWindowState::Instance().BasicLogLoadThread = 0;
}

}  // namespace torvane
