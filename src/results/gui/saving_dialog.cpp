#include "results/gui/saving_dialog.h"

#include "app/ui/icon_button.h"
#include "app/ui/live_text.h"
#include "app/ui/message_dialog.h"
#include "app/ui/plain_progress_bar.h"
#include "app/ui/progress_value.h"
#include "base/program_state.h"
#include "results/gui/counting_dialog.h"
#include "results/gui/open_export_folder_dialog.h"
#include "results/gui/path_too_long_dialog.h"
#include "results/gui/replace_dialog.h"
#include "results/gui/save_browse_dialog.h"
#include "savekit/save_destination.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>

namespace torvane {

// The save job's events, turned into queued calls on the saving dialog.
class SaveJobBridge final : public JobEvents {
public:
    explicit SaveJobBridge(SavingDialog* dialog) : dialog_(dialog) {}
    void OnQuestion(const JobQuestion& question, std::function<void(int)> reply) override
    {
        SavingDialog* dialog = dialog_;
        QMetaObject::invokeMethod(
            dialog, [dialog, question, reply] { dialog->AnswerQuestion(question, reply); }, Qt::QueuedConnection);
    }
    void OnFinished(bool) override
    {
        QMetaObject::invokeMethod(dialog_, &SavingDialog::OnSaveFinished, Qt::QueuedConnection);
    }

private:
    SavingDialog* dialog_;
};

namespace {

LiveText* AddRow(QGridLayout* grid, int row, const QString& caption, QWidget* parent, const QString& name)
{
    // The caption keeps its whole width; the value takes the rest and wraps
    // (a long path breaks at its slashes) instead of widening the dialog.
    // The timer rewrites the values: a new text that needs no other height
    // only repaints.
    auto* label = new QLabel(caption, parent);
    label->setMinimumWidth(label->sizeHint().width());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(label, row, 0);
    auto* value = new LiveText(parent);
    value->setObjectName(name);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::MinimumExpanding);
    policy.setHeightForWidth(true);
    value->setSizePolicy(policy);
    value->setMinimumWidth(200);
    grid->addWidget(value, row, 1);
    grid->setColumnStretch(1, 1);
    return value;
}

int ClampInt(std::uint64_t v) { return v > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

// A count bar: `done` of `total`. Nothing to do is shown done (a bar of
// range 0 to 0 would show Qt's busy animation, as if still at work).
void ShowCount(QProgressBar* bar, std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        SetProgress(bar, 0, 1, 1);
    else
        SetProgress(bar, 0, ClampInt(total), ClampInt(std::min(done, total)));
}

}  // namespace

SavingDialog::SavingDialog(SaveRequest request, QWidget* parent, TargetFileSystem& fs)
    : QDialog(parent), request_(request), bridge_(std::make_unique<SaveJobBridge>(this)),
      job_(std::make_unique<SaveJob>(std::move(request), bridge_.get(), fs))
{
    setObjectName(QStringLiteral("CSavingDlg"));
    setWindowTitle(QStringLiteral("Saving Data"));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    setMinimumWidth(560);
    auto* advice = new QLabel(QString::fromStdString(ProgramState::Instance().Messages.StopSavingAdviceText), this);
    advice->setObjectName(QStringLiteral("StopSavingAdvice"));
    advice->setWordWrap(true);
    layout->addWidget(advice);
    auto* grid = new QGridLayout;
    name_ = AddRow(grid, 0, QStringLiteral("File Name :"), this, QStringLiteral("FileName"));
    path_ = AddRow(grid, 1, QStringLiteral("File Path  :"), this, QStringLiteral("FilePath"));
    bytes_ = AddRow(grid, 2, QStringLiteral(" Recovered Current File :"), this, QStringLiteral("FileBytes"));
    bytes_->setText(QStringLiteral("0 / 0 Bytes"));
    layout->addLayout(grid);
    fileBar_ = new PlainProgressBar(this);
    fileBar_->setRange(0, 1000);
    fileBar_->setValue(0);
    layout->addWidget(fileBar_);
    auto* counts = new QGridLayout;
    files_ = AddRow(counts, 0, QStringLiteral("Total Files Recovered :"), this, QStringLiteral("FilesCount"));
    folders_ = AddRow(counts, 1, QStringLiteral("Total Folders Recovered :"), this, QStringLiteral("FoldersCount"));
    invalid_ = AddRow(counts, 2, QStringLiteral("Invalid (not saved) Entries :"), this, QStringLiteral("InvalidCount"));
    invalidLabel_ = qobject_cast<QLabel*>(counts->itemAtPosition(2, 0)->widget());
    invalidLabel_->setVisible(false);
    invalid_->setVisible(false);
    layout->addLayout(counts);
    filesBar_ = new PlainProgressBar(this);
    filesBar_->setObjectName(QStringLiteral("FilesBar"));
    foldersBar_ = new PlainProgressBar(this);
    foldersBar_->setObjectName(QStringLiteral("FoldersBar"));
    layout->addWidget(filesBar_);
    layout->addWidget(foldersBar_);
    totals_ = new QLabel(this);
    totals_->setObjectName(QStringLiteral("SelectionTotals"));
    layout->addWidget(totals_);
    gathering_ = new QLabel(
        QStringLiteral("Gathering Clusters Linking Information. This may take a while, Please wait..."), this);
    gathering_->setObjectName(QStringLiteral("GatheringClusters"));
    gathering_->setWordWrap(true);
    gathering_->hide();
    layout->addWidget(gathering_);
    auto* buttons = new QHBoxLayout;
    auto* open = MakeIconButton(QStringLiteral("Open Containing Folder"), 373, 28, this);
    open->setObjectName(QStringLiteral("OpenContainingFolder"));
    auto* stop = MakeIconButton(QStringLiteral("Stop"), 447, 24, this);
    stop->setObjectName(QStringLiteral("Stop"));
    auto* skip = MakeIconButton(QStringLiteral("Skip"), 446, 24, this);
    skip->setObjectName(QStringLiteral("Skip"));
    buttons->addWidget(open);
    buttons->addStretch(1);
    buttons->addWidget(stop);
    buttons->addWidget(skip);
    layout->addLayout(buttons);
    connect(open, &QPushButton::clicked, this, &SavingDialog::OnOpenContainingFolder);
    connect(stop, &QPushButton::clicked, this, &SavingDialog::OnStop);
    connect(skip, &QPushButton::clicked, this, &SavingDialog::OnSkip);
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("ProgressTimer"));
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &SavingDialog::OnTimer);
}

SavingDialog::~SavingDialog()
{
    // The worker goes before the dialog it reports to. A save whose run is
    // over reports no more: its worker, and the count's, may still be on
    // their way out, and are joined off this thread.
    job_->Stop();
    DisposeOnceLeft(std::move(job_));
    DisposeOnceLeft(std::move(countJob_));
}

int SavingDialog::exec()
{
    SaveCounters& counters = job_->Session().Counters();
    {
        // Over the window the save was asked from: this one is not shown
        // yet, and a dialog is centred over its parent.
        CountingDialog counting(request_, counters, parentWidget() ? parentWidget() : this);
        const int counted = counting.exec();
        // Its thread is joined with this window, long after it has left.
        countJob_ = counting.TakeJob();
        if (counted != QDialog::Accepted) {
            job_->Session().RequestStop();
            return QDialog::Rejected;
        }
    }
    counted_ = true;
    files_->setText(QString::fromStdString(FormatCountProgress(0, counters.totalFiles.load())));
    folders_->setText(QString::fromStdString(FormatCountProgress(0, counters.totalFolders.load())));
    totals_->setText(QString::fromStdString(
        FormatSelectionTotals(counters.totalFiles.load(), counters.totalFolders.load())));
    ShowCount(filesBar_, 0, counters.totalFiles.load());
    ShowCount(foldersBar_, 0, counters.totalFolders.load());
    if (!job_->Start())
        return QDialog::Rejected;
    timer_->start();
    return QDialog::exec();
}

void SavingDialog::OnTimer()
{
    SaveCounters& c = job_->Session().Counters();
    gathering_->setVisible(c.gatheringClusters.load());
    bool hideTotals = false;
    files_->setText(QString::fromStdString(FormatCountProgress(c.filesWritten.load(), c.totalFiles.load(), &hideTotals)));
    if (hideTotals)
        totals_->setVisible(false);
    folders_->setText(QString::fromStdString(FormatCountProgress(c.foldersSaved.load(), c.totalFolders.load())));
    ShowCount(filesBar_, c.filesSaved.load(), c.totalFiles.load());
    ShowCount(foldersBar_, c.foldersSaved.load(), c.totalFolders.load());
    const std::uint64_t size = c.fileBytesTotal.load(), done = c.fileBytesDone.load();
    SetProgressValue(fileBar_, size ? static_cast<int>(std::min<std::uint64_t>(1000, done * 1000 / size)) : 0);
    // The worker is setting the item: the next tick shows it.
    if (const auto item = job_->Session().TryCurrentItem()) {
        name_->setText(QString::fromStdString(FormatFileNameLabel(item->first, size)));
        path_->setText(QString::fromStdString(SavePathLabelText(item->second)));
    }
    bytes_->setText(QString::fromStdString(FormatSizeProgress(size, done)));
    if (c.invalidEntries.load() != 0) {
        invalidLabel_->setVisible(true);
        invalid_->setVisible(true);
        invalid_->setText(QString::number(c.invalidEntries.load()));
    }
}

void SavingDialog::AnswerQuestion(const JobQuestion& question, const std::function<void(int)>& reply)
{
    ++modalDepth_;
    struct Leave {
        SavingDialog* d;
        ~Leave()
        {
            if (--d->modalDepth_ == 0 && d->finishPending_)
                QTimer::singleShot(0, d, &SavingDialog::OnSaveFinished);
        }
    } leave{this};
    if (question.kind == "replace") {
        QString existing = QString::fromStdString(question.text);
        QString proposed = question.choices.size() > 1 ? QString::fromStdString(question.choices[1]) : QString();
        ReplaceDialog dialog(existing, proposed, this);
        dialog.exec();
        if (dialog.Answer() == ReplaceAnswer::Rename || dialog.Answer() == ReplaceAnswer::RenameAll)
            job_->SetReplyText(dialog.NewPath().toStdString());
        reply(static_cast<int>(dialog.Answer()));
    } else if (question.kind == "too-long-path") {
        PathTooLongDialog dialog(QString::fromStdString(question.text), this);
        dialog.exec();
        if (dialog.Choice() == TooLongChoice::Browse)
            job_->SetReplyText(dialog.BrowsedFolder().toStdString());
        reply(static_cast<int>(dialog.Choice()) | (dialog.ApplyToAll() ? kApplyToAllBit : 0));
    } else {
        ShowMessage(this, QString::fromStdString(question.text));
        reply(0);
    }
}

void SavingDialog::OnStop()
{
    if (finished_ || !job_->Running())
        return;
    ++modalDepth_;
    const bool yes = AskYesNo(this, QStringLiteral("Do you want to stop saving?"));
    if (yes)
        job_->Stop();
    if (--modalDepth_ == 0 && finishPending_)
        QTimer::singleShot(0, this, &SavingDialog::OnSaveFinished);
}

void SavingDialog::done(int result)
{
    if (!finished_)
        return;
    QDialog::done(result);
}

void SavingDialog::OnSkip() { job_->SkipFile(); }

void SavingDialog::OnOpenContainingFolder()
{
    const std::string path = job_->Session().CurrentItem().second;
    QString folder = QString::fromStdString(ParentFolder(path));
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QString::fromStdString(job_->Session().Destination());
    OpenFolderInShell(this, folder);
}

namespace {

// Moves `box` beside `anchor` (below, right, left or above it, whichever
// fits on the anchor's screen) so that it covers none of the anchor. False
// when no side has room.
bool PlaceBeside(QWidget* box, const QWidget* anchor)
{
    const QScreen* screen = anchor->screen();
    if (!screen)
        return false;
    const QRect room = screen->availableGeometry();
    const QRect a = anchor->frameGeometry();
    box->adjustSize();
    // The frame adds a little around the client area; keep a margin for it.
    const QSize size = box->frameGeometry().size().expandedTo(box->size()) + QSize(16, 40);
    const int gap = 8;
    const QPoint candidates[] = {
        {a.center().x() - size.width() / 2, a.bottom() + gap},
        {a.right() + gap, a.center().y() - size.height() / 2},
        {a.left() - gap - size.width(), a.center().y() - size.height() / 2},
        {a.center().x() - size.width() / 2, a.top() - gap - size.height()},
    };
    for (QPoint p : candidates) {
        QRect r(p, size);
        // Slide along the side into the screen where that keeps it clear.
        if (r.left() < room.left())
            r.moveLeft(room.left());
        if (r.right() > room.right())
            r.moveRight(room.right());
        if (r.top() < room.top())
            r.moveTop(room.top());
        if (r.bottom() > room.bottom())
            r.moveBottom(room.bottom());
        if (room.contains(r) && !r.intersects(a)) {
            box->move(r.topLeft());
            return true;
        }
    }
    return false;
}

}  // namespace

void SavingDialog::OnSaveFinished()
{
    if (finished_)
        return;
    if (modalDepth_ > 0) {
        finishPending_ = true;   // after the open box closes
        return;
    }
    // The worker reports its end just before it leaves. Joining it here
    // would hold the window until a worker of low priority gets a processor
    // again to leave, on a busy machine a tenth of a second or more: the end
    // is taken again shortly instead, once the job no longer runs (its
    // figures are final then; the thread is joined when the job goes).
    if (job_->Running()) {
        QTimer::singleShot(2, this, &SavingDialog::OnSaveFinished);
        return;
    }
    finishPending_ = false;
    finished_ = true;
    timer_->stop();
    OnTimer();
    const SaveSession& session = job_->Session();
    // While the save ran, the count went up as each file's target was
    // settled (a file that then failed was counted too); at the end it is
    // what the save left on the destination, as the end box reports it.
    const std::uint64_t onDestination = job_->Session().Report().FilesOnDestination();
    files_->setText(
        QString::fromStdString(FormatCountProgress(onDestination, job_->Session().Counters().totalFiles.load())));
    std::string text = job_->Failed() ? "Saving ended with an error: " + job_->ErrorText() + "\n\n" +
                                             session.CompletionText(true)
                                       : session.CompletionText(job_->EndedStopped());
    completion_ = QString::fromStdString(text);
    OpenExportFolderDialog completion(completion_, this);
    // Nothing written there: the box does not offer to open the folder.
    if (onDestination == 0)
        completion.OpenFolderBox()->setChecked(false);
    // The counters keep their final figures in view: the end box goes beside
    // them, or, where the screen has no room for that, after them.
    if (!PlaceBeside(&completion, this))
        hide();
    if (completion.exec() == QDialog::Accepted && completion.OpenFolderChoice() == 1)
        OpenFolderInShell(this, QString::fromStdString(job_->Session().Destination()));
    done(QDialog::Rejected);
}

namespace {

// Asks for the destination folder, then saves what the request names.
// A folder on the disk being recovered is refused with its message before
// anything is made there, and the user chooses another.
void BrowseAndSave(QWidget* owner, SaveRequest request)
{
    const QString destination = RunSaveBrowseDialog(owner, [&request](const std::string& folder) {
        SaveRequest chosen = request;
        chosen.destination = folder;
        return RefuseSaveDestination(chosen);
    });
    if (destination.isEmpty())
        return;
    request.destination = destination.toStdString();
    SavingDialog saving(std::move(request), owner);
    saving.exec();
}

}  // namespace

void SaveCheckedTreeItems(QWidget* owner, ScanResults& results, std::shared_ptr<const VolumeSet> volumes,
                          bool basicSearch)
{
    SaveRequest request;
    request.results = &results;
    request.volumes = std::move(volumes);
    request.basicSearch = basicSearch;
    request.source = SaveSource::Tree;
    SaveCheckedTreeItems(owner, std::move(request));
}

void SaveCheckedTreeItems(QWidget* owner, SaveRequest request)
{
    if (!request.results)
        return;
    TreeModel& tree = request.results->Tree();
    const TreeNodeId root = tree.RootItem();
    const CheckState state = root == kNoTreeNode ? CheckState::None : tree.GetCheck(root);
    if (state != CheckState::Checked && state != CheckState::Partial) {
        ShowMessage(owner, QString::fromLatin1(kNothingSelectedText));
        return;
    }
    request.source = SaveSource::Tree;
    BrowseAndSave(owner, std::move(request));
}

void SaveSelectedListItems(QWidget* owner, SaveRequest request)
{
    if (request.rows.empty() || !request.results)
        return;
    request.source = SaveSource::List;
    BrowseAndSave(owner, std::move(request));
}

}  // namespace torvane
