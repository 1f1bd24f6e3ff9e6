#include "results/gui/counting_dialog.h"

#include "app/ui/busy_indicator.h"
#include "app/ui/icon_button.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace torvane {

CountingDialog::CountingDialog(SaveRequest request, SaveCounters& counters, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      job_(std::make_unique<CountSelectionJob>(std::move(request), counters)),
      counters_(counters)
{
    setObjectName(QStringLiteral("CTotFileSize"));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    auto* title = new QHBoxLayout;
    title->addWidget(new QLabel(QStringLiteral("Calculating Total Number of Files, Please Wait "), this));
    for (auto& dot : dots_) {
        dot = new QLabel(QStringLiteral("."), this);
        title->addWidget(dot);
    }
    title->addStretch(1);
    layout->addLayout(title);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Total Files :"), this), 0, 0);
    files_ = new QLabel(QStringLiteral("0"), this);
    files_->setObjectName(QStringLiteral("TotalFiles"));
    grid->addWidget(files_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Total Folders :"), this), 1, 0);
    folders_ = new QLabel(QStringLiteral("0"), this);
    folders_->setObjectName(QStringLiteral("TotalFolders"));
    grid->addWidget(folders_, 1, 1);
    layout->addLayout(grid);
    auto* busy = new BusyIndicator(this);
    busy->setObjectName(QStringLiteral("CountingBusy"));
    layout->addWidget(busy);
    cancel_ = MakeIconButton(QStringLiteral("Cancel"), 395, 24, this);
    cancel_->setObjectName(QStringLiteral("Cancel"));
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, &CountingDialog::OnCancel);
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &CountingDialog::OnTimer);
}

CountingDialog::~CountingDialog()
{
    if (job_)
        job_->StopAndWait();
}

int CountingDialog::exec()
{
    if (!job_->Start())
        return QDialog::Rejected;
    timer_->start();
    return QDialog::exec();
}

void CountingDialog::OnTimer()
{
    files_->setText(QString::number(counters_.totalFiles.load()));
    folders_->setText(QString::number(counters_.totalFolders.load()));
    // One dot at a time, each for about a second of a three-second cycle.
    const int phase = (ticks_++ / 10) % 3;
    for (int i = 0; i < 3; ++i)
        dots_[i]->setVisible(i == phase);
    if (!job_->Running()) {
        // The run is over and its figures final; the thread is joined when
        // the job goes (see TakeJob), not here.
        timer_->stop();
        // A count that ended just as Cancel was clicked starts no save.
        if (job_->Finished() && !cancelled_)
            accept();
        else
            QDialog::reject();
    }
}

void CountingDialog::done(int result)
{
    if (job_ && job_->Running())
        return;
    QDialog::done(result);
}

void CountingDialog::OnCancel()
{
    // The count stops at its next folder or read; the dialog closes when it
    // has (OnTimer). A read of a failing disk can take seconds: the window
    // does not wait for it.
    cancelled_ = true;
    job_->Stop();
    cancel_->setEnabled(false);
    if (!job_->Running()) {
        timer_->stop();
        job_->Wait();
        QDialog::reject();
    }
}

}  // namespace torvane
