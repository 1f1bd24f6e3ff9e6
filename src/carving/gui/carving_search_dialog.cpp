/*
 * Runs a carving search as a three-page wizard: the drive and sector range, then the summary,
 * destination and pass choice, then the running search with its progress and result views.
 * CarvingSession holds the wizard step and does the work, and the dialog turns each step result
 * into a page change or a message. Reports from the search's worker arrive through SessionEvents,
 * which hands each one to PostToGui so that widgets are touched only on the GUI thread. While the
 * search runs, a 500 ms timer reads the session's counters. The end is taken only once the worker
 * no longer runs; a stop made through StopRunningWorkThen then runs its continuation instead of
 * the end box.
 */
#include "carving/gui/carving_search_dialog.h"

#include "app/ui/colour_label.h"
#include "app/ui/colour_list.h"
#include "app/ui/icon_button.h"
#include "app/ui/message_dialog.h"
#include "app/ui/plain_progress_bar.h"
#include "app/ui/sector_range_group.h"
#include "app/ui/shell_links.h"
#include "app/ui/tri_state_tree.h"
#include "app/ui/ui_fonts.h"
#include "app/ui/ui_palette.h"
#include "base/main_window_state.h"
#include "base/program_state.h"
#include "base/text_routines.h"
#include "carving/carved_names.h"
#include "carving/carving_search_job.h"
#include "carving/gui/media_removed_dialog.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/gui/property_table_view.h"
#include "partsearch/gui/partition_search_view.h"
#include "results/gui/save_browse_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace torvane {
namespace {

// The shared message texts of the program-wide state; the status line's wizard hints come from
// here.
const SharedMessageTexts& Texts()
{
    return ProgramState::Instance().Messages;
}

// Session strings are std::string; QString::fromStdString reads them as UTF-8.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Captions of the two pass indicators, which show only when the thorough pass is chosen.
constexpr char kPassOneText[] = "( 1 / 2 ) General Recovery Procedure";
constexpr char kPassTwoText[] = "( 2 / 2 ) Thorough Scanning Algorithm";
constexpr char kDoesNotExistText[] = "Does not exist.";

}  // namespace

// ---- what the search reports ------------------------------------------------------------

// Called on the search's worker thread; everything goes on to the GUI thread.
class CarvingSearchDialog::SessionEvents : public CarvingSessionObserver {
public:
    // Holds the raw dialog pointer; each lambda below reaches the dialog only through PostToGui,
    // which skips it once the dialog is gone.
    explicit SessionEvents(CarvingSearchDialog* dialog) : dialog_(dialog) {}

    void OnPassStarted(const CarvingPassInfo& info) override
    {
        // `info` is captured by value, so the copy outlives the worker's call.
        dialog_->PostToGui([d = dialog_, info] { d->OnPassStartedShown(info); });
    }
    // Goes to OnCarvedFileOnWorker, which does its own posting and also offers the folder button.
    void OnCarvedFile(const CarvedFile& file) override { dialog_->OnCarvedFileOnWorker(file); }
    void OnStatusText(const std::string& text) override
    {
        dialog_->PostToGui([d = dialog_, text] { d->status_->setText(Q(text)); });
    }
    void OnQuestion(const JobQuestion& question, std::function<void(int)> reply) override
    {
        // The reply travels with the question; OnQuestionShown calls it once on each of its paths.
        dialog_->PostToGui([d = dialog_, question, reply] { d->OnQuestionShown(question, reply); });
    }
    void OnSearchEnded() override
    {
        // The end is handled by OnSearchEndedShown, which re-posts itself while the worker still
        // runs.
        dialog_->PostToGui([d = dialog_] { d->OnSearchEndedShown(); });
    }

private:
    CarvingSearchDialog* dialog_;
};

// ---- construction ------------------------------------------------------------------------------

CarvingSearchDialog::CarvingSearchDialog(torvane::RecoveryMode recoveryMode, const QString& modeText, QWidget* parent)
    : SearchDialogBase(recoveryMode, parent)
{
    // The observer exists before the session is given it, and the destructor detaches it again.
    events_ = std::make_unique<SessionEvents>(this);
    session_ = std::make_unique<CarvingSession>(recoveryMode, modeText.toStdString());
    session_->SetObserver(events_.get());
    session_->SetSignatureFolder(ProgramFolder().toStdString());

    drivePanel_ = EmbedDriveTreePanel(this, DriveTreeArea(), PlaceholderPanel());
    // The partition-search controls go under the tree, in every dialog alike.
    AttachDrivePanel(drivePanel_, new PartitionSearchView(this, drivePanel_, DriveTreeArea()));
    // Device changes rebuild the tree only while the drive page shows.
    drivePanel_->SetIdleQuery([this] { return isVisible() && session_->WizardStep() == 0; });
    // BuildPages reads the session's thorough-pass choice and connects the checkbox to it, so it
    // comes after session_ is made.
    BuildPages();

    // OnProgressTick stops this timer itself once the search no longer runs.
    progressTimer_.setInterval(500);
    connect(&progressTimer_, &QTimer::timeout, this, &CarvingSearchDialog::OnProgressTick);

    // Starts on the drive page; ShowPage also emits wizardStepChanged for step 0.
    ShowPage(0);
    status_->setText(Q(Texts().SelectDriveNextText));
}

CarvingSearchDialog::~CarvingSearchDialog()
{
    // Stops the search first, so no further reports come, then detaches the observer, then
    // detaches the summary list from summaryRows_ so the list keeps no pointer to that member.
    StopRunningWork();
    session_->SetObserver(nullptr);
    summary_->setRowModel(nullptr);
}

QPushButton* CarvingSearchDialog::BackButton() const
{
    // Found by object name among the children and may be null; every caller checks.
    return findChild<QPushButton*>(QStringLiteral("BackButton"));
}

QLabel* CarvingSearchDialog::StatusLine() const { return status_; }
QLabel* CarvingSearchDialog::RangeLabel() const { return rangeText_; }
QLabel* CarvingSearchDialog::ClearedNote() const { return clearedNote_; }
QWidget* CarvingSearchDialog::ClearedNoteWidget() const { return clearedNote_; }

QLabel* CarvingSearchDialog::PassIndicator(int pass) const
{
    // Pass 1 or 2 maps to array index 0 or 1; any other number gives null.
    return pass >= 1 && pass <= 2 ? passIndicator_[pass - 1] : nullptr;
}

void CarvingSearchDialog::SetClearedNoteText(const QString& text)
{
    clearedNote_->setText(text);
}

// Queues fn on this object's event loop, so it can be called from any thread; fn runs later, and
// only if the dialog still exists then.
void CarvingSearchDialog::PostToGui(std::function<void()> fn)
{
    QPointer<CarvingSearchDialog> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, fn = std::move(fn)] {
            if (self)
                fn();
        },
        Qt::QueuedConnection);
}

// All three pages are built at once into the body layout; ShowPage decides which of them is
// visible.
void CarvingSearchDialog::BuildPages()
{
    const SharedFonts& fonts = GetSharedFonts();
    const QColor background = DialogBackgroundColor();
    QVBoxLayout* body = BodyLayout();

    // The status line above the pages.
    status_ = new ColourLabel(QString(), this);
    status_->setObjectName(QStringLiteral("StatusLine"));
    status_->SetColors(QColor(40, 40, 40), background, ColourLabel::Transparent);
    status_->setWordWrap(true);
    // Three lines tall, so a hint that wraps does not change the dialog's height.
    status_->setMinimumHeight(status_->fontMetrics().lineSpacing() * 3);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Index 0 puts the status line above everything the body layout already holds.
    body->insertWidget(0, status_);

    // Page 0: under the drive row, the sector range.
    range_ = new SectorRangeGroup(this);
    body->addWidget(range_);

    // Page 1: the summary, the destination and the pass choice.
    page1_ = new QWidget(this);
    page1_->setObjectName(QStringLiteral("DestinationPage"));
    page1Row_ = new QHBoxLayout(page1_);
    page1Row_->setContentsMargins(0, 0, 0, 0);
    page1Row_->setSpacing(10);
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    page1Right_ = right;
    auto* summaryBox = new QGroupBox(QStringLiteral("Selected for recovery"), page1_);
    summaryBox_ = summaryBox;
    auto* summaryLayout = new QVBoxLayout(summaryBox);
    summaryRows_.InsertColumn(0, "Name", 210);
    summaryRows_.InsertColumn(1, "Value", 210);
    summary_ = new HiddenColumnList(summaryBox);
    summary_->setObjectName(QStringLiteral("SummaryList"));
    // The list shows summaryRows_; FillSummary refills it for each drive chosen.
    summary_->setRowModel(&summaryRows_);
    summary_->verticalHeader()->hide();
    // Row height is the font height plus 8, which StackSummaryOverDestination also uses for its
    // five rows.
    summary_->verticalHeader()->setDefaultSectionSize(summary_->fontMetrics().height() + 8);
    summary_->horizontalHeader()->setStretchLastSection(true);
    summary_->setSelectionBehavior(QAbstractItemView::SelectRows);
    summary_->setMinimumHeight(110);
    summaryLayout->addWidget(summary_);
    // Stretch 3 against the right column's 4: the summary takes three sevenths of the row's width.
    page1Row_->addWidget(summaryBox, 3);

    auto* destinationBox = new QGroupBox(QStringLiteral("Destination"), page1_);
    auto* destinationLayout = new QVBoxLayout(destinationBox);
    auto* destinationLabel =
        new QLabel(QStringLiteral("Select the folder where the recovered data will be saved:"), destinationBox);
    destinationLabel->setWordWrap(true);
    destinationLayout->addWidget(destinationLabel);
    auto* destinationRow = new QHBoxLayout;
    destination_ = new QLineEdit(destinationBox);
    destination_->setObjectName(QStringLiteral("DestinationEdit"));
    browse_ = MakeIconButton(QStringLiteral("Browse"), kIconLoadLog, 24, destinationBox);
    browse_->setObjectName(QStringLiteral("BrowseButton"));
    browse_->setAutoDefault(false);
    destinationRow->addWidget(destination_, 1);
    destinationRow->addWidget(browse_);
    destinationLayout->addLayout(destinationRow);
    right->addWidget(destinationBox);

    auto* algorithmsBox = new QGroupBox(QStringLiteral("Scanning Algorithms"), page1_);
    auto* algorithmsLayout = new QVBoxLayout(algorithmsBox);
    auto* algorithms = new QLabel(QString::fromLatin1(kScanningAlgorithmsText).trimmed(), algorithmsBox);
    algorithmsText_ = algorithms;
    algorithms->setObjectName(QStringLiteral("AlgorithmsText"));
    algorithms->setWordWrap(true);
    algorithmsLayout->addWidget(algorithms);
    thorough_ = new QCheckBox(QStringLiteral("Also perform Thorough Scanning Algorithm Search"), algorithmsBox);
    thorough_->setObjectName(QStringLiteral("ThoroughBox"));
    // Starts from the session's choice; toggling writes back to the session, and OnNext writes it
    // once more before it starts.
    thorough_->setChecked(session_->ThoroughPass());
    algorithmsLayout->addWidget(thorough_);
    right->addWidget(algorithmsBox);
    right->addStretch();
    page1Row_->addLayout(right, 4);
    body->addWidget(page1_, 0);

    // Page 2: the passes, the progress, the result views and the buttons.
    page2_ = new QWidget(this);
    page2_->setObjectName(QStringLiteral("SearchPage"));
    auto* page2 = new QVBoxLayout(page2_);
    page2->setContentsMargins(0, 0, 0, 0);
    page2->setSpacing(4);
    auto* passes = new QHBoxLayout;
    // Index 0 is the general pass and index 1 the thorough one, the same mapping
    // OnPassStartedShown uses.
    for (int i = 0; i < 2; ++i) {
        passIndicator_[i] = new ColourLabel(QString::fromLatin1(i == 0 ? kPassOneText : kPassTwoText), page2_);
        passIndicator_[i]->setObjectName(QStringLiteral("PassIndicator%1").arg(i + 1));
        passIndicator_[i]->SetColors(QColor(110, 110, 110), background, ColourLabel::Transparent);
        passes->addWidget(passIndicator_[i]);
    }
    passes->addStretch();
    page2->addLayout(passes);
    passText_ = new ColourLabel(QString(), page2_);
    passText_->setObjectName(QStringLiteral("PassText"));
    passText_->SetColors(QColor(0, 0, 160), background, ColourLabel::Transparent);
    page2->addWidget(passText_);
    progress_ = new PlainProgressBar(page2_);
    progress_->setObjectName(QStringLiteral("SearchProgress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(16);
    page2->addWidget(progress_);
    auto* counters = new QHBoxLayout;
    sectorText_ = new ColourLabel(QStringLiteral("0"), page2_);
    sectorText_->setObjectName(QStringLiteral("SectorText"));
    rangeText_ = new ColourLabel(QString(), page2_);
    rangeText_->setObjectName(QStringLiteral("RangeText"));
    for (ColourLabel* s : {sectorText_, rangeText_}) {
        s->SetColors(QColor(40, 40, 40), background, ColourLabel::Transparent);
        counters->addWidget(s);
    }
    counters->addStretch();
    page2->addLayout(counters);
    resultsLayout_ = new QVBoxLayout;
    resultsLayout_->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the result views page 2's spare height.
    page2->addLayout(resultsLayout_, 1);
    auto* bottom = new QHBoxLayout;
    clearedNote_ = new ColourLabel(QString(), page2_);
    clearedNote_->setObjectName(QStringLiteral("ClearedNote"));
    clearedNote_->SetColors(QColor(150, 60, 0), background, ColourLabel::Transparent);
    clearedNote_->setWordWrap(true);
    bottom->addWidget(clearedNote_, 1);
    bottom->addStretch();
    stopSearch_ = MakeIconButton(QStringLiteral("Stop Search"), kIconDoNotExit, 28, page2_);
    stopSearch_->setObjectName(QStringLiteral("StopSearchButton"));
    openFolder_ = MakeIconButton(QStringLiteral("Open Containing Folder"), kIconLoadLog, 28, page2_);
    openFolder_->setObjectName(QStringLiteral("OpenFolderButton"));
    // autoDefault is off so that Enter does not press these buttons.
    for (QPushButton* b : {stopSearch_, openFolder_}) {
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    page2->addLayout(bottom);
    body->addWidget(page2_, 0);

    // "Next" beside "Back".
    next_ = MakeIconButton(QStringLiteral("Next"), kIconOk, 28, ButtonRow());
    next_->setObjectName(QStringLiteral("NextButton"));
    next_->setFont(fonts.ConsolasBold15Font);
    next_->setAutoDefault(false);
    // Position 1 in the button row; if the row's layout is not a QHBoxLayout, Next is not placed
    // in it.
    if (auto* row = qobject_cast<QHBoxLayout*>(ButtonRow()->layout()))
        row->insertWidget(1, next_);

    connect(next_, &QPushButton::clicked, this, &CarvingSearchDialog::OnNext);
    connect(browse_, &QPushButton::clicked, this, &CarvingSearchDialog::OnBrowse);
    connect(stopSearch_, &QPushButton::clicked, this, &CarvingSearchDialog::OnStopSearch);
    connect(openFolder_, &QPushButton::clicked, this, &CarvingSearchDialog::OnOpenContainingFolder);
    connect(thorough_, &QCheckBox::toggled, this, [this](bool on) { session_->SetThoroughPass(on); });
}

// Moves the summary box from the left of the row to the top of the right column and fixes its
// height to the header plus five rows plus two frames. For example, a 24 px header, 22 px rows and
// a 1 px frame give 24 + 5 × 22 + 2 = 136 px.
void CarvingSearchDialog::StackSummaryOverDestination()
{
    page1Row_->removeWidget(summaryBox_);
    page1Right_->insertWidget(0, summaryBox_);
    // Five rows at most: as tall as they are.
    const int rows = 5;
    summary_->setFixedHeight(summary_->horizontalHeader()->sizeHint().height() +
                               rows * summary_->verticalHeader()->defaultSectionSize() + 2 * summary_->frameWidth());
    summary_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    summary_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// ---- pages ------------------------------------------------------------------------------------

void CarvingSearchDialog::SetBodyStretch(QWidget* main)
{
    // Whichever part holds the page's main content takes the height.
    QVBoxLayout* body = BodyLayout();
    // With a page given, only that page's widget gets stretch 1. With null (the drive page), every
    // nested layout in the body gets it instead.
    for (int i = 0; i < body->count(); ++i) {
        QLayoutItem* item = body->itemAt(i);
        const bool isMain = main ? item->widget() == main : item->layout() != nullptr;
        body->setStretch(i, isMain ? 1 : 0);
    }
}

void CarvingSearchDialog::ShowPage(int step)
{
    const bool drives = step == 0;
    DriveTreeArea()->setVisible(drives);
    if (drives) {
        // The drive's property table shows only when the last selection has rows and asks for the
        // table; otherwise the placeholder panel takes its place.
        const bool table = !drivePanel_->LastSelection().Table.Rows.empty() &&
                           drivePanel_->LastSelection().ShowTable;
        drivePanel_->PropertyList()->setVisible(table);
        PlaceholderPanel()->setVisible(!table);
        // The range group comes back only if ShowSectorRangeControls last asked for it.
        range_->setVisible(rangeShown_);
    } else {
        drivePanel_->PropertyList()->hide();
        PlaceholderPanel()->hide();
        range_->hide();
    }
    page1_->setVisible(step == 1);
    page2_->setVisible(step == 2);
    SetBodyStretch(step == 1 ? page1_ : step == 2 ? page2_ : nullptr);
    // Next is off during the search page; OnNext also refuses when it is disabled.
    next_->setEnabled(step != 2);
    emit wizardStepChanged(step);
}

void CarvingSearchDialog::FillSummary()
{
    // Rebuilds the rows from the session, then publishes the change only when the list has a
    // model.
    summaryRows_.Clear();
    for (const CarvingSummaryRow& row : session_->SummaryRows())
        summaryRows_.AppendRow({row.name, row.value});
    if (summary_->itemModel())
        summary_->itemModel()->publishChanges();
    summary_->resizeColumnToContents(0);
}

// ---- Next ----------------------------------------------------------------------------------------

void CarvingSearchDialog::OnNext()
{
    // Refuses a second press while disabled, during a search, or while a partition search runs;
    // OnBrowse calls this too, so the same guards apply there.
    if (!next_->isEnabled() || session_->SearchRunning())
        return;
    if (MainWindowState::Instance().PartitionSearchRunning.load() != 0)
        return;
    const int step = session_->WizardStep();
    if (step == 0) {
        const std::shared_ptr<DriveInventory> inventory = drivePanel_->Inventory();
        // Without an inventory, or while the drive panel refreshes or reloads, nothing is read.
        if (!inventory || drivePanel_->RefreshRunning() || drivePanel_->ReloadRunning())
            return;
        CarvingDriveInput in;
        in.selectedItem = drivePanel_->Tree() ? drivePanel_->Tree()->SelectedItem() : kNoTreeNode;
        in.selection = drivePanel_->LastSelection();
        in.startText = range_->StartText().toStdString();
        in.endText = range_->EndText().toStdString();
        in.minSector = range_->Minimum();
        in.maxSector = range_->Maximum();
        // The session calls this when it needs the user's answer about a logical scan.
        in.askLogicalScan = [] { return RunLogicalScanPrompt(); };
        const CarvingStepResult r = session_->NextFromDrive(*inventory, in);
        // A Message outcome shows the message and stays on the drive page; any other outcome that
        // did not advance stays silently.
        if (r.outcome == CarvingStepOutcome::Message) {
            ShowMessage(this, Q(r.message));
            return;
        }
        if (r.outcome != CarvingStepOutcome::Advanced)
            return;
        FillSummary();
        thorough_->setChecked(session_->ThoroughPass());
        status_->setText(Q(Texts().CarvingCompletionText));
        ShowPage(1);
        OnDestinationPageShown();
        if (QPushButton* back = BackButton())
            back->setEnabled(true);
        browse_->setFocus();
        return;
    }
    // From page 2 Next does nothing.
    if (step != 1)
        return;

    QPushButton* back = BackButton();
    // Next and Back are off while the search starts; they come back if StartSearch does not
    // advance.
    next_->setEnabled(false);
    if (back)
        back->setEnabled(false);
    session_->SetThoroughPass(thorough_->isChecked());
    TakeDestinationChoices();
    PrepareResultViews();
    const CarvingStepResult r = session_->StartSearch(destination_->text().toStdString());
    if (r.outcome != CarvingStepOutcome::Advanced) {
        next_->setEnabled(true);
        if (back)
            back->setEnabled(true);
        if (r.outcome == CarvingStepOutcome::Message)
            ShowMessage(this, Q(r.message));
        // The session can ask for focus on Browse, so the user can pick another destination.
        if (r.focusBrowse)
            browse_->setFocus();
        return;
    }
    // Hides the note from a previous search's clearing before the new search shows.
    clearedNote_->hide();
    sectorText_->setText(QString::number(session_->SearchStart()));
    rangeText_->clear();
    passText_->clear();
    SetProgressRange64(progress_, session_->SearchStart(), session_->SearchEnd(), 512);
    ShowPage(2);
    ShowStopSearchControls(true);
    stopSearch_->setEnabled(true);
    // Offered once the search has written a file there (a destination that
    // takes none, such as a read-only folder, has nothing to show).
    openFolder_->hide();
    // The indicators show only with the thorough pass; the plain dialog font undoes the bold left
    // by a previous search.
    for (ColourLabel* indicator : passIndicator_) {
        indicator->setVisible(session_->ThoroughPass());
        indicator->setFont(font());
    }
    status_->setText(Q(Texts().StopRecoveryHintText));
    OnSearchStarted();
    progressTimer_.start();
    stopSearch_->setFocus();
}

// ---- what the search shows --------------------------------------------------------------------

void CarvingSearchDialog::OnCarvedFileOnWorker(const CarvedFile& file)
{
    // `file` is captured by value. The folder button shows only while the search page is current,
    // so the first carved file offers it.
    PostToGui([this, file] {
        if (session_->WizardStep() == 2)
            openFolder_->show();
        OnCarvedFileShown(file);
    });
}

void CarvingSearchDialog::OnPassStartedShown(const CarvingPassInfo& info)
{
    // A report that arrives after Back has left the search page is ignored.
    if (session_->WizardStep() != 2)
        return;
    sectorText_->setText(QString::number(info.startSector));
    rangeText_->setText(Q(info.rangeText));
    passText_->setText(Q(info.statusText));
    SetProgressRange64(progress_, info.startSector, info.endSector, 512);
    // A General pass lights index 0 and any other pass index 1: bold and green for the current
    // pass, grey for the other.
    const int current = info.pass == CarvingPassKind::General ? 0 : 1;
    for (int i = 0; i < 2; ++i) {
        QFont f = font();
        f.setBold(i == current);
        passIndicator_[i]->setFont(f);
        passIndicator_[i]->SetColors(i == current ? QColor(0, 100, 0) : QColor(110, 110, 110),
                                       DialogBackgroundColor(), ColourLabel::Transparent);
    }
}

void CarvingSearchDialog::OnProgressTick()
{
    const CarvingCounters* counters = session_->Counters();
    // No counters yet means nothing to show.
    if (!counters)
        return;
    // The sector and its position as a size, both of the same moment: a
    // size renewed only every fifth tick (and kept from the search before)
    // stood beside later sectors.
    const std::uint64_t sector = counters->currentSector.load();
    // Sectors are 512 bytes: sector 2048 shows FormatByteSize(1048576) in brackets before 2048,
    // and sector 0 shows just 0.
    const QString size = Q(FormatByteSize(sector * 512)).trimmed();
    sectorText_->setText(sector == 0 ? QString::number(sector) : QStringLiteral("(%1) %2").arg(size).arg(sector));
    UpdateProgress64(progress_, session_->SearchStart(), session_->SearchEnd(), sector, 512, true);
    // The tick that finds the search ended still updates once, then stops the timer.
    if (!session_->SearchRunning())
        progressTimer_.stop();
}

void CarvingSearchDialog::OnQuestionShown(const JobQuestion& question, const std::function<void(int)>& reply)
{
    // A stop that came after the question was asked has already given it up.
    if (session_->StopRequested()) {
        reply(-1);
        return;
    }
    // A read failure shows the dialog and asks in a modal MediaRemovedDialog.
    if (question.kind == kReadFailureQuestion) {
        show();
        MediaRemovedDialog box(this);
        box.exec();
        const int answer = box.Answer();
        // The apply-to-all bit is masked off before the comparison with Cancel, but the answer
        // goes back with that bit intact.
        if ((answer & ~kReadFailureApplyToAll) == kReadFailureCancel)
            OnSearchStopping();
        reply(answer);
        return;
    }
    // Any other question is only shown, and answered with 0.
    ShowMessage(this, Q(question.text));
    reply(0);
}

void CarvingSearchDialog::OnSearchEndedShown()
{
    // The worker reports the end just before it leaves. Joining it now would
    // hold the window until that worker, of low priority, gets a processor
    // again, on a busy machine a tenth of a second and more: the end is
    // taken again shortly, once the search no longer runs.
    if (session_->SearchRunning()) {
        // Re-posts itself 2 ms later until the worker no longer runs, so the GUI thread never
        // waits on it.
        QTimer::singleShot(2, this, &CarvingSearchDialog::OnSearchEndedShown);
        return;
    }
    // An open stop question closes as the end is shown (nothing is left to
    // stop), not before: its answer returns with the end taken.
    if (stopQuestion_)
        stopQuestion_->done(QMessageBox::No);
    // When FinishSearch returns false, nothing more is shown.
    if (!session_->FinishSearch())
        return;
    progressTimer_.stop();
    // Closing stopped the search: the window goes, no end box is shown.
    if (afterSearch_.Waiting()) {
        // Runs the continuation StopRunningWorkThen stored and skips every end message.
        afterSearch_.Finish()();
        return;
    }
    // The folder is offered only when the search wrote something there.
    const CarvingCounters* counters = session_->Counters();
    const std::uint64_t filesWritten = counters ? counters->filesFound.load() : 0;
    // filesFound above zero counts as written; with no counters it is 0, and the folder button
    // stays hidden.
    const bool written = filesWritten > 0;
    status_->setText(written ? Q(Texts().ViewRecoveredDataText) : QString::fromLatin1(kNothingWrittenText));
    ShowStopSearchControls(false);
    if (session_->WizardStep() == 2) {
        HidePassIndicators();
        openFolder_->setVisible(written);
    }
    if (QPushButton* back = BackButton())
        back->setEnabled(true);
    OnSearchFinished();
    // The session's error text, if any, is shown before the end box.
    if (!session_->ErrorText().empty())
        ShowMessage(this, Q(session_->ErrorText()));
    // Completed, stopped, or ended by the destination: the box says which.
    const int finished = session_->Finished();
    ShowEndOfSearchMessage(this, finished, false, Q(CarvingEndText(finished, RecoveryMode(), filesWritten)));
    emit searchEnded(finished);
}

// ---- Stop, Back, Browse, Open Containing Folder -----------------------------------------------------

void CarvingSearchDialog::OnStopSearch()
{
    // Asked as AskYesNo asks, but closed by the search's end (No: there is
    // nothing left to stop) when the search ends before it is answered.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Message"), Q(Texts().StopSearchQuestionText),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("QuestionBox"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // stopQuestion_ points at this stack box only while exec runs; OnSearchEndedShown uses it to
    // close the box.
    stopQuestion_ = &box;
    const bool yes = box.exec() == QMessageBox::Yes;
    stopQuestion_ = nullptr;
    RestoreBusyState();
    // No, or the box closed by the search's end, leaves everything as it was.
    if (!yes)
        return;
    stopSearch_->setEnabled(false);
    // The search may have ended while the box was open; only a running search is stopped.
    if (session_->SearchRunning()) {
        progressTimer_.stop();
        OnSearchStopping();
        session_->StopSearch();
    }
}

void CarvingSearchDialog::OnBack()
{
    QPushButton* back = BackButton();
    // Refused while Back is disabled or a search runs.
    if ((back && !back->isEnabled()) || session_->SearchRunning())
        return;
    switch (session_->Back()) {
    case CarvingSession::BackStep::Refused:
        return;
    // From the search page: clears the result views and the search controls, then returns to the
    // destination page.
    case CarvingSession::BackStep::ToDestination:
        HidePassIndicators();
        openFolder_->hide();
        ClearResultViews();
        ShowStopSearchControls(false);
        clearedNote_->hide();
        ShowPage(1);
        stopSearch_->setEnabled(true);
        status_->setText(Q(Texts().CarvingCompletionText));
        return;
    // From the destination page: empties the summary and the destination, then returns to the
    // drive page.
    case CarvingSession::BackStep::ToDrive:
        summaryRows_.Clear();
        if (summary_->itemModel())
            summary_->itemModel()->publishChanges();
        destination_->clear();
        ShowPage(0);
        status_->setText(Q(Texts().SelectDriveNextText));
        if (drivePanel_->Tree())
            drivePanel_->Tree()->setFocus();
        return;
    // From the drive page: stops all work before the base class leaves the dialog.
    case CarvingSession::BackStep::ToMainWindow:
        StopRunningWork();
        SearchDialogBase::OnBack();
        return;
    }
}

void CarvingSearchDialog::OnBrowse()
{
    const QString folder =
        RunSaveBrowseDialog(this, [this](const std::string& path) { return session_->RefuseDestination(path); });
    if (folder.isEmpty())
        return;
    // Creates the folder and any missing parents, then presses Next for the user, which on page 1
    // starts the search.
    QDir().mkpath(folder);
    destination_->setText(folder);
    OnNext();
}

void CarvingSearchDialog::OnOpenContainingFolder()
{
    // The folder is derived from the trimmed destination, the program base and the mode text; a
    // folder that is missing gets "Does not exist.".
    const QString folder = Q(CarvingSearchFolder(destination_->text().trimmed().toStdString(),
                                                 session_->ProgramBase(), session_->ModeText()));
    if (!QFileInfo(folder).isDir()) {
        ShowMessage(this, QString::fromLatin1(kDoesNotExistText));
        return;
    }
    OpenFolderInShell(this, folder);
}

bool CarvingSearchDialog::StopRunningWorkThen(std::function<void()> then)
{
    // Returns false when no search runs, and the caller then goes on at once; otherwise `then`
    // waits for OnSearchEndedShown.
    if (!session_->SearchRunning())
        return false;
    afterSearch_.Begin(this, std::move(then));
    progressTimer_.stop();
    OnSearchStopping();
    session_->StopSearch();
    return true;
}

void CarvingSearchDialog::StopRunningWork()
{
    // Unlike StopRunningWorkThen, this calls StopAll whether or not a search runs.
    progressTimer_.stop();
    if (session_->SearchRunning())
        OnSearchStopping();
    session_->StopAll();
}

// ---- per-mode routines ----------------------------------------------------------------------------

void CarvingSearchDialog::FillDriveTree(const std::shared_ptr<DriveListSnapshot>& drives)
{
    drivePanel_->Adopt(drives);
    if (drivePanel_->Tree())
        drivePanel_->Tree()->setFocus();
}

void CarvingSearchDialog::EnableSearchControls()
{
    drivePanel_->RefreshButton()->setEnabled(true);
    drivePanel_->ShowLogicalDrivesBox()->setEnabled(true);
    drivePanel_->PropertyList()->setEnabled(true);
}

void CarvingSearchDialog::DisableSearchControls()
{
    drivePanel_->RefreshButton()->setEnabled(false);
    drivePanel_->ShowLogicalDrivesBox()->setEnabled(false);
    drivePanel_->PropertyList()->setEnabled(false);
}

void CarvingSearchDialog::ShowStopSearchControls(bool show)
{
    // Hiding also empties the range text, so the next search starts without the old range.
    if (!show)
        rangeText_->clear();
    stopSearch_->setVisible(show);
    progress_->setVisible(show);
    passText_->setVisible(show);
    rangeText_->setVisible(show);
    sectorText_->setVisible(show);
}

void CarvingSearchDialog::ShowProgressStatics(bool show)
{
    // The "Select drive to start recovery..." panel belongs to the drive page.
    if (session_->WizardStep() != 0) {
        PlaceholderPanel()->hide();
        return;
    }
    SearchDialogBase::ShowProgressStatics(show);
}

void CarvingSearchDialog::ShowSectorRangeControls(bool show)
{
    // Remembered, so ShowPage can bring the range group back when the drive page shows again.
    rangeShown_ = show;
    range_->setVisible(show && session_->WizardStep() == 0);
}

void CarvingSearchDialog::InitSectorRangeControls(std::uint64_t start, std::uint64_t end, std::uint64_t minimum,
                                                  std::uint64_t maximum)
{
    range_->SetRange(start, end, minimum, maximum);
}

void CarvingSearchDialog::ReselectDriveTreeItem(int /*flag*/)
{
    // The flag is not used; the drive panel reselects its own item.
    drivePanel_->ReselectDriveItem();
}

void CarvingSearchDialog::HidePassIndicators()
{
    for (ColourLabel* indicator : passIndicator_)
        indicator->hide();
}

}  // namespace torvane
