/*
 * Builds the frame the search dialogs share and the program-wide routines that reach whichever
 * dialog matches the current recovery mode. The constructor puts a title strip and a body (drive
 * area beside a placeholder panel) on one content widget, hands that to a ScrollHelper, then adds
 * a footer below the scroll area so its buttons never scroll away. A dialog is found through the
 * DialogPointers slot for its mode: BeginSession fills the slot, and OnBack and the destructor
 * empty it only while it still points at that dialog. Free routines post their work to the GUI
 * thread and look the dialog up when the work runs, so they do nothing once the mode is None.
 * Closing waits for the partition search, then for the dialog's own work, before the exit
 * sequence.
 */
#include "app/ui/search_dialog.h"

#include "app/ui/colour_label.h"
#include "app/ui/gui_thread.h"
#include "app/ui/icon_button.h"
#include "app/ui/message_dialog.h"
#include "app/ui/progress_value.h"
#include "app/ui/scroll_helper.h"
#include "app/ui/shell_links.h"
#include "app/ui/ui_fonts.h"
#include "base/main_window_state.h"
#include "base/program_state.h"
#include "base/status_routines.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace torvane {
namespace {

// The window colour for the dialog's palette; the content widget takes the same palette, so the
// scrolled area matches the dialog around it.
QColor Background() { return QColor(242, 242, 242); }

// Video and Signature share one slot, so only one dialog of those two modes can be registered at a
// time; None and any other mode give null, and every caller checks for it.
QPointer<SearchDialogBase>* PointerForMode(RecoveryMode mode)
{
    DialogPointers& d = Dialogs();
    switch (mode) {
    case RecoveryMode::Basic: return &d.BasicSearchPtr;
    case RecoveryMode::Deep: return &d.DeepSearchPtr;
    case RecoveryMode::Photo: return &d.RawSearchPtr;
    case RecoveryMode::Video:
    case RecoveryMode::Signature: return &d.SigDuplicatePtr;
    default: return nullptr;
    }
}

// Keeps a progress bar's own mapper beside it.
class ProgressMapperHolder : public QObject {
public:
    // The object name is what HolderOf searches for; as a child of the bar, the holder and its
    // mapper are destroyed with the bar.
    explicit ProgressMapperHolder(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("ProgressMapper")); }
    ProgressMapper mapper;
};

// Created on first use and found by name on later calls, so repeated calls on one bar keep reusing
// the same mapper and its range.
ProgressMapperHolder* HolderOf(QProgressBar* bar)
{
    auto* holder = bar->findChild<ProgressMapperHolder*>(QStringLiteral("ProgressMapper"), Qt::FindDirectChildrenOnly);
    if (holder == nullptr) holder = new ProgressMapperHolder(bar);
    return holder;
}

}  // namespace

ShellServices& Services()
{
    // A function-local static: built on the first call (initialisation is thread-safe in C++11)
    // and kept until the program exits.
    static ShellServices services;
    return services;
}

DialogPointers& Dialogs()
{
    static DialogPointers pointers;
    return pointers;
}

QWidget* MainWindowWidget()
{
    // QPointer gives null once the main window is destroyed or before it was ever stored.
    return Dialogs().MainDialogPtr.data();
}

SearchDialogBase* CurrentSearchDialog()
{
    // With mode None, or a mode without a slot, there is no slot and the result is null.
    QPointer<SearchDialogBase>* slot = PointerForMode(ProgramState::Instance().RecoveryMode.load());
    return slot != nullptr ? slot->data() : nullptr;
}

// --- the base dialog -----------------------------------------------------------

SearchDialogBase::SearchDialogBase(torvane::RecoveryMode recoveryMode, QWidget* parent)
    : QDialog(parent), recoveryMode_(recoveryMode)
{
    const ProgramState& state = ProgramState::Instance();
    setWindowTitle(QString::fromStdString(state.ProgramDisplayName));
    setWindowIcon(ProgramIcon());
    // QDialog shows no minimise or maximise buttons unless this hint is set.
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setSizeGripEnabled(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Background());
    setPalette(pal);
    // Without auto-fill the palette's window colour is not painted behind the dialog's children.
    setAutoFillBackground(true);

    // Everything sits on one content widget that scrolls when the dialog is
    // made smaller than it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("SearchDialogContent"));
    content->setPalette(pal);
    content->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 10);
    outer->setSpacing(8);

    // Title strip: the mode's name.
    auto* strip = new QWidget(content);
    strip->setObjectName(QStringLiteral("TitleStrip"));
    strip->setStyleSheet(QStringLiteral("#TitleStrip { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #144e86, stop:1 #2b86c9); }"));
    auto* stripLayout = new QHBoxLayout(strip);
    // On a short screen (a small one, or any at a large scale) the strip
    // gives its height to the drive list and the buttons.
    const bool shortScreen = IsShortScreen();
    // Vertical margins of 2 instead of 10 on a short screen save 16 pixels of height, and the icon
    // shrinks from 36 to 24.
    stripLayout->setContentsMargins(14, shortScreen ? 2 : 10, 14, shortScreen ? 2 : 10);
    auto* icon = new QLabel(strip);
    icon->setPixmap(ProgramIcon().pixmap(shortScreen ? 24 : 36, shortScreen ? 24 : 36));
    stripLayout->addWidget(icon);
    title_ = new QLabel(QString::fromStdString(RecoveryModeText(recoveryMode, state.SignatureModeText)), strip);
    title_->setObjectName(QStringLiteral("ModeTitle"));
    title_->setFont(GetSharedFonts().ConsolasBold15Font);
    title_->setStyleSheet(QStringLiteral("color: white;"));
    stripLayout->addWidget(title_);
    stripLayout->addStretch();
    outer->addWidget(strip);

    // Body: the drive tree on the left, the list area on the right.
    auto* bodyHost = new QWidget(content);
    // The widget holding body_ is where LockForPartitionSearch stops climbing from `keep`.
    body_ = new QVBoxLayout(bodyHost);
    body_->setContentsMargins(12, 0, 12, 0);
    auto* split = new QHBoxLayout;
    split->setSpacing(10);
    driveArea_ = new QFrame(bodyHost);
    driveArea_->setObjectName(QStringLiteral("DriveTreeArea"));
    // driveArea_ is held as a QWidget; the cast reaches QFrame to set the panel frame.
    static_cast<QFrame*>(driveArea_)->setFrameShape(QFrame::StyledPanel);
    driveArea_->setStyleSheet(QStringLiteral("#DriveTreeArea { background: white; border: 1px solid #b8c4d0; }"));
    // On a short screen the tree and its buttons decide the height: the
    // texts below them stay in sight.
    if (shortScreen)
        driveArea_->setMinimumWidth(260);
    else
        driveArea_->setMinimumSize(260, 200);
    auto* driveLayout = new QVBoxLayout(driveArea_);
    driveLayout->setObjectName(QStringLiteral("DriveTreeLayout"));
    auto* driveHeading = new QLabel(QStringLiteral("My Computer"), driveArea_);
    driveHeading->setObjectName(QStringLiteral("DriveTreeHeading"));
    driveHeading->setStyleSheet(QStringLiteral("font-weight: bold; color: #303030;"));
    driveLayout->addWidget(driveHeading);
    // The stretch pins the heading to the top; widgets added later, such as the partition-search
    // controls, land below it.
    driveLayout->addStretch();
    // The drive area and the placeholder share the row's width in a 2 to 3 ratio of stretch
    // factors.
    split->addWidget(driveArea_, 2);

    placeholder_ = new QFrame(bodyHost);
    placeholder_->setObjectName(QStringLiteral("PlaceholderPanel"));
    placeholder_->setStyleSheet(QStringLiteral("#PlaceholderPanel { background: #f3fafe; border: 1px solid #c9d3dd; }"));
    auto* placeholderLayout = new QVBoxLayout(placeholder_);
    auto* placeholderText = new ColourLabel(QStringLiteral("Select drive to start recovery..."), placeholder_);
    placeholderText->setObjectName(QStringLiteral("PlaceholderText"));
    placeholderText->SetColors(QColor(80, 80, 80), QColor(243, 250, 254), ColourLabel::Transparent);
    placeholderText->setFont(GetSharedFonts().ArialBold12Font);
    placeholderText->setAlignment(Qt::AlignCenter);
    placeholderLayout->addWidget(placeholderText);
    split->addWidget(placeholder_, 3);
    // Stretch 1 here and on bodyHost below makes the body, not the title strip, take any extra
    // height.
    body_->addLayout(split, 1);
    outer->addWidget(bodyHost, 1);

    // Button row: Back on the left, help on the right. It stays below the
    // scrolling content, so that on a small screen (or at a large scale)
    // Back and the help buttons are in sight without scrolling.
    footer_ = new QWidget(this);
    footer_->setObjectName(QStringLiteral("SearchDialogFooter"));
    auto* footer = new QVBoxLayout(footer_);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(4);
    // The button row stays the footer's last item; PinActionRow inserts pinned rows just above it.
    buttonRow_ = new QWidget(footer_);
    buttonRow_->setObjectName(QStringLiteral("SearchDialogButtonRow"));
    footer->addWidget(buttonRow_);
    auto* row = new QHBoxLayout(buttonRow_);
    row->setContentsMargins(12, 6, 12, 10);
    auto* back = MakeIconButton(QStringLiteral("Back"), kIconDoNotExit, 24, buttonRow_);
    back->setObjectName(QStringLiteral("BackButton"));
    row->addWidget(back);
    row->addStretch();
    auto* about = MakeIconButton(QStringLiteral("About us"), kIconAbout, 24, buttonRow_);
    about->setObjectName(QStringLiteral("AboutButton"));
    auto* help = MakeIconButton(QStringLiteral("Help Manual"), kIconHelpManual, 24, buttonRow_);
    help->setObjectName(QStringLiteral("HelpManualButton"));
    auto* support = MakeIconButton(QStringLiteral("Support"), kIconSupport, 24, buttonRow_);
    support->setObjectName(QStringLiteral("SupportButton"));
    row->addWidget(about);
    row->addWidget(help);
    row->addWidget(support);

    connect(back, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(about, &QPushButton::clicked, this, [] { ShowAboutDialog(); });
    connect(help, &QPushButton::clicked, this, [] { OpenHelpFile(); });
    connect(support, &QPushButton::clicked, this, [] { ShowSupportDialog(); });

    // ScrollHelper adds the scroll area to the dialog's layout, creating a QVBoxLayout when the
    // dialog has none, so the cast below finds a box and the footer goes under the area.
    scrollHelper_ = std::make_unique<ScrollHelper>(this, content);
    if (auto* dialogLayout = qobject_cast<QBoxLayout*>(layout())) {
        dialogLayout->setSpacing(0);
        dialogLayout->addWidget(footer_);
    }

    // As large as the main window's tiles suggest, within the screen.
    QSize size(980, 640);
    // Worked example: an available area of 1024 by 600 bounds the size to 1004 by 560, giving 980
    // by 560; a larger screen leaves 980 by 640.
    if (QScreen* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableGeometry().size() - QSize(20, 40));
    resize(size);
}

SearchDialogBase::~SearchDialogBase()
{
    QPointer<SearchDialogBase>* slot = PointerForMode(recoveryMode_);
    // A newer dialog that has taken the same slot since (including the shared Video/Signature
    // slot) keeps its registration.
    if (slot != nullptr && slot->data() == this) *slot = nullptr;
}

void SearchDialogBase::BeginSession(std::shared_ptr<DriveListSnapshot> drives)
{
    // From here CurrentSearchDialog returns this dialog while the program's mode maps to this
    // slot.
    if (QPointer<SearchDialogBase>* slot = PointerForMode(recoveryMode_)) *slot = this;
    MainWindowState::Instance().SearchDialogShown = 1;
    FillDriveTree(drives);
    // Once this dialog is on screen: hide the main window and close the
    // loading window. Back may already have ended the session by then, and
    // the main window it showed must stay.
    QTimer::singleShot(0, this, [this] {
        if (Services().CloseLoadingWindow) Services().CloseLoadingWindow();
        if (isVisible() && CurrentSearchDialog() == this) HideMainWindow();
    });
}

void SearchDialogBase::FillDriveTree(const std::shared_ptr<DriveListSnapshot>& /*drives*/) {}

void SearchDialogBase::AttachDrivePanel(DriveTreeView* panel, PartitionSearchPanel* search)
{
    // Only the first attachment counts; null arguments are ignored.
    if (panel == nullptr || search == nullptr || partitionSearch_ != nullptr) return;
    drivePanel_ = panel;
    partitionSearch_ = search;
    // Appended after the heading's stretch, so the controls sit at the bottom of the drive area.
    if (QLayout* layout = driveArea_->layout()) layout->addWidget(partitionSearch_);
}

void SearchDialogBase::PinActionRow(QWidget* row)
{
    if (row == nullptr) return;
    row->setParent(footer_);
    auto* footer = static_cast<QVBoxLayout*>(footer_->layout());
    // Inserting at count minus one places the row just above the button row: with only the button
    // row present the row goes in at 0; a second row goes in at 1, below the first.
    footer->insertWidget(footer->count() - 1, row);
    pinnedRows_.emplace_back(row);
}

void SearchDialogBase::StartRemovableMediaScan()
{
    if (partitionSearch_ != nullptr) partitionSearch_->StartRemovableMediaScan();
}

bool SearchDialogBase::PartitionSearchBusy() const
{
    return partitionSearch_ != nullptr && partitionSearch_->Busy();
}

void SearchDialogBase::LockForPartitionSearch(bool lock, QWidget* keep)
{
    if (!lock) {
        // Only widgets this lock disabled are enabled again; QPointer skips any deleted meanwhile.
        for (const QPointer<QWidget>& w : lockedWidgets_)
            if (w) w->setEnabled(true);
        lockedWidgets_.clear();
        return;
    }
    // A second lock while one holds does nothing, so the record of what to enable again is never
    // replaced.
    if (!lockedWidgets_.empty() || keep == nullptr) return;
    auto disable = [this](QWidget* w) {
        // What is disabled already stays so afterwards.
        if (w == nullptr || w->isWindow() || w->testAttribute(Qt::WA_Disabled)) return;
        w->setEnabled(false);
        lockedWidgets_.emplace_back(w);
    };
    // Every widget beside the way from the dialog's body down to `keep`.
    QWidget* body = body_->parentWidget();
    // At each level from `keep` upward every sibling widget is disabled while the chain itself
    // stays enabled; e.g. with keep inside the partition panel inside the drive area, this
    // disables keep's siblings, then the heading and tree beside the panel, then the placeholder
    // beside the drive area, and stops at the body's widget.
    for (QWidget* w = keep; w != nullptr && w != body && w != this; w = w->parentWidget()) {
        QWidget* parent = w->parentWidget();
        if (parent == nullptr) break;
        for (QObject* child : parent->children()) {
            auto* sibling = qobject_cast<QWidget*>(child);
            if (sibling != nullptr && sibling != w) disable(sibling);
        }
    }
    // The pinned action rows' buttons (they sit outside the body), and Back;
    // the help buttons stay.
    for (const QPointer<QWidget>& row : pinnedRows_)
        if (row)
            for (QWidget* w : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) disable(w);
    // Back is found by the object name set in the constructor.
    disable(buttonRow_->findChild<QPushButton*>(QStringLiteral("BackButton")));
}

void SearchDialogBase::ShowProgressStatics(bool show)
{
    // The panel belongs to the drive row: never over the results of a scan or a log.
    placeholder_->setVisible(show && driveArea_->isVisibleTo(this));
}

void SearchDialogBase::OnBack()
{
    ProgramState& state = ProgramState::Instance();
    // With the mode None, per-mode routines that run from now on find no dialog.
    state.RecoveryMode = RecoveryMode::None;
    state.PendingScanLogPath.Clear();
    // The main window first, so the program never has no window on screen,
    // whole and centred on the screen it is on.
    ShowMainWindow();
    if (QWidget* main = MainWindowWidget()) {
        if (QScreen* screen = main->screen()) {
            const QRect area = screen->availableGeometry();
            const QRect frame = main->frameGeometry();
            // The size of the window frame's decoration: frame 1300 by 760 around a widget of 1280
            // by 730 gives 20 by 30.
            const QSize extra = frame.size() - main->size();
            // Continuing that example in an area of 1280 by 720, the widget shrinks to 1260 by 690
            // so the whole frame fits.
            if (frame.width() > area.width() || frame.height() > area.height())
                main->resize(std::min(main->width(), area.width() - extra.width()),
                             std::min(main->height(), area.height() - extra.height()));
            QRect placed = main->frameGeometry();
            placed.moveCenter(area.center());
            // After centring, the top-left corner is kept inside the area so the title bar stays
            // reachable.
            main->move(std::max(placed.left(), area.left()), std::max(placed.top(), area.top()));
        }
    }
    if (QPointer<SearchDialogBase>* slot = PointerForMode(recoveryMode_)) {
        if (slot->data() == this) *slot = nullptr;
    }
    // reject() is overridden to do nothing, so the modal run is ended by calling done directly.
    done(QDialog::Rejected);
}

void SearchDialogBase::OnClose()
{
    const QString question = QString::fromStdString(ProgramState::Instance().Messages.ExitQuestionText);
    // A No answer leaves the dialog open and nothing stops.
    if (!AskYesNo(this, question)) return;
    CloseWhenWorkEnded();
}

void SearchDialogBase::CloseWhenWorkEnded()
{
    // The callbacks may run after the dialog is gone; the QPointer turns them into no-ops then.
    QPointer<SearchDialogBase> self(this);
    // A partition search first; the dialog's own work, if any, after it.
    if (partitionSearch_ && partitionSearch_->StopThen([self] {
            if (self)
                self->CloseWhenWorkEnded();
        }))
        return;
    if (StopRunningWorkThen([self] {
            if (self)
                self->CloseNow();
        }))
        return;
    // Reached only when neither the partition search nor the dialog's work was running.
    CloseNow();
}

void SearchDialogBase::CloseNow()
{
    StopRunningWork();
    RunExitSequence(this);
    ExitProgram(0);
}

void SearchDialogBase::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps Qt from closing the dialog; OnClose decides whether the program
    // exits.
    event->ignore();
    OnClose();
}

void SearchDialogBase::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Cancel:
        // Swallowed so that Escape and Cancel never end the dialog.
        event->accept();
        return;
    case Qt::Key_F1:
        event->accept();
        ShowSupportDialog();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter that no focused button took (the drive tree, a list, a
        // sector edit) does nothing: it never presses a default button.
        event->accept();
        return;
    default:
        // Every other key gets QDialog's default handling.
        QDialog::keyPressEvent(event);
    }
}

// --- progress -----------------------------------------------------------------

void SetProgressRange64(QProgressBar* bar, std::uint64_t low, std::uint64_t high, int step)
{
    if (bar == nullptr) return;
    ProgressMapper& mapper = HolderOf(bar)->mapper;
    // The mapper fits the 64-bit range into the bar's int range and returns the starting value to
    // show.
    const int value = mapper.SetRange(low, high, step);
    SetProgress(bar, 0, mapper.Maximum(), value);
    if (bar->isHidden()) bar->show();
}

void UpdateProgress64(QProgressBar* bar, std::uint64_t low, std::uint64_t high, std::uint64_t position, int increment,
                      bool byValue, bool forwardOnly)
{
    if (bar == nullptr) return;
    ProgressMapper& mapper = HolderOf(bar)->mapper;
    // A bar whose maximum differs from its mapper's was never prepared through SetProgressRange64,
    // so its range is set here with a step of 1.
    if (mapper.Maximum() != bar->maximum()) {
        // A bar that was never prepared: prepare it for this range first.
        mapper.SetRange(low, high, 1);
    }
    SetProgress(bar, 0, mapper.Maximum(), mapper.Update(position, increment, byValue, forwardOnly));
}

// --- per-mode routines ----------------------------------------------------------

void ShowFoundCountStatus()
{
    RunOnGuiThread([] {
        const ProgramState& state = ProgramState::Instance();
        const RecoveryMode mode = state.RecoveryMode.load();
        SearchDialogBase* dialog = CurrentSearchDialog();
        // Only the Basic and Deep dialogs show a found-count status; the mode is read when the
        // posted call runs, not when it was posted.
        if (dialog == nullptr || (mode != RecoveryMode::Basic && mode != RecoveryMode::Deep))
            return;
        std::optional<std::string> name;
        // The selected item's name goes into the status only while a results item is selected.
        if (dialog->HasSelectedResultsItem()) name = dialog->SelectedResultsItemText().toStdString();
        const std::string text = FormatFoundCountStatus(state.StatusFileCount.load(), state.StatusFolderCount.load(),
                                                        name ? std::optional<std::string_view>(*name) : std::nullopt);
        dialog->SetFoundCountStatus(QString::fromStdString(text));
    });
}

void EnableSearchControls()
{
    RunOnGuiThread([] {
        if (SearchDialogBase* d = CurrentSearchDialog()) d->EnableSearchControls();
    });
}

void DisableSearchControls()
{
    RunOnGuiThread([] {
        if (SearchDialogBase* d = CurrentSearchDialog()) d->DisableSearchControls();
    });
}

void ShowStopSearchControls(bool show)
{
    RunOnGuiThread([show] {
        if (SearchDialogBase* d = CurrentSearchDialog()) d->ShowStopSearchControls(show);
    });
}

void ShowProgressStatics(bool show)
{
    RunOnGuiThread([show] {
        if (SearchDialogBase* d = CurrentSearchDialog()) d->ShowProgressStatics(show);
    });
}

void ShowSectorRangeControls(SearchDialogBase* dialog, bool show)
{
    // This routine names its dialog rather than looking one up by mode; the QPointer drops the
    // call if that dialog is destroyed before it runs.
    QPointer<SearchDialogBase> target(dialog);
    RunOnGuiThread([target, show] {
        if (target) target->ShowSectorRangeControls(show);
    });
}

void InitSectorRangeControls(std::uint64_t start, std::uint64_t end, std::uint64_t minimum, std::uint64_t maximum,
                             SearchDialogBase* dialog)
{
    QPointer<SearchDialogBase> target(dialog);
    RunOnGuiThread([=] {
        if (target) target->InitSectorRangeControls(start, end, minimum, maximum);
    });
}

void SelectFileSystemInCombo(const std::string& fileSystemName)
{
    // The index is computed on the calling thread; the mode is checked on the GUI thread when the
    // call runs.
    const int index = FileSystemComboIndex(fileSystemName);
    RunOnGuiThread([index] {
        if (ProgramState::Instance().RecoveryMode.load() != RecoveryMode::Deep)
            return;
        if (SearchDialogBase* d = CurrentSearchDialog())
            d->SelectFileSystemInCombo(index);
    });
}

void StopElapsedTimer()
{
    RunOnGuiThread([] {
        if (SearchDialogBase* d = CurrentSearchDialog()) d->StopElapsedTimer();
    });
}

void ClearPartitionSearchState()
{
    MainWindowState& main = MainWindowState::Instance();
    // Plain state writes, not posted to the GUI thread.
    main.PartitionSearchBusy = 0;
    main.PartitionSearchRunning = 0;
}

void DisableMainWindow()
{
    RunOnGuiThread([] {
        if (QWidget* main = MainWindowWidget()) main->setEnabled(false);
    });
}

void HideMainWindow()
{
    RunOnGuiThread([] {
        if (QWidget* main = MainWindowWidget()) main->hide();
    });
}

void ShowMainWindow()
{
    RunOnGuiThread([] {
        if (QWidget* main = MainWindowWidget()) {
            main->show();
            main->setEnabled(true);
            main->raise();
            // The keyboard goes with it: the search dialog that had it is
            // gone, and without a window manager nobody else hands it over.
            main->activateWindow();
        }
    });
}

void RestoreBusyState()
{
    // The scan-log loaders and the list population keep the results tree
    // disabled while they run; the dialog that owns them knows.
    if (!OnGuiThread()) return;
    if (SearchDialogBase* d = CurrentSearchDialog()) d->RestoreBusyState();
}

void ClosePopulateWindow(bool destroy)
{
    RunOnGuiThread([destroy] {
        QPointer<QWidget>& window = Dialogs().PopulateWndPtr;
        if (window.isNull()) return;
        window->hide();
        if (destroy) {
            // deleteLater destroys the window once control returns to the event loop; clearing the
            // pointer makes later calls return at once.
            window->deleteLater();
            window = nullptr;
        }
    });
}

void ReselectDriveTreeItem(int flag)
{
    RunOnGuiThread([flag] {
        if (SearchDialogBase* d = CurrentSearchDialog()) d->ReselectDriveTreeItem(flag);
    });
}

void DispatchRemovableMediaScan()
{
    // A pending scan log suppresses the removable-media discovery.
    if (!ProgramState::Instance().PendingScanLogPath.Empty()) return;
    RunOnGuiThread([] {
        if (SearchDialogBase* d = CurrentSearchDialog()) d->StartRemovableMediaScan();
    });
}

int RunLogicalScanPrompt()
{
    // An empty service answers 0, the prompt's Cancel.
    return Services().RunLogicalScanPrompt ? Services().RunLogicalScanPrompt() : 0;
}

// --- dialogs by mode --------------------------------------------------------------

namespace {

// The search dialogs by mode, as the program registered them.
std::map<RecoveryMode, SearchDialogFactory>& SearchDialogFactories()
{
    static std::map<RecoveryMode, SearchDialogFactory> factories;
    return factories;
}

}  // namespace

void SetSearchDialogFactory(torvane::RecoveryMode recoveryMode, SearchDialogFactory factory)
{
    // A later registration replaces an earlier one for the same mode; an empty factory makes
    // CreateSearchDialog return null.
    SearchDialogFactories()[recoveryMode] = std::move(factory);
}

SearchDialogBase* CreateSearchDialog(torvane::RecoveryMode recoveryMode, QWidget* parent)
{
    const auto found = SearchDialogFactories().find(recoveryMode);
    if (found == SearchDialogFactories().end() || !found->second) return nullptr;
    return found->second(parent);
}

namespace {

void RunModal(RecoveryMode mode)
{
    // Parentless: a dialog run this way is owned here and not by any window.
    SearchDialogBase* dialog = CreateSearchDialog(mode, nullptr);
    if (dialog == nullptr) return;
    // A scan-log run has no drive list, so the drive tree gets null.
    dialog->BeginSession(nullptr);
    dialog->exec();
    // Deleted once exec returns; the destructor empties the mode's slot if it still holds this
    // dialog.
    delete dialog;
}

}  // namespace

void RunBasicSearchDialog() { RunModal(RecoveryMode::Basic); }

void RunDeepSearchDialog() { RunModal(RecoveryMode::Deep); }

}  // namespace torvane
