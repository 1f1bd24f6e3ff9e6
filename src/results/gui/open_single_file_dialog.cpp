/*
 * Holds the replaceable desktop opener behind a mutex, and the "Opening File" window. The window's
 * owner feeds it the file, the byte progress and the status text, and supplies what Stop does.
 * Escape never closes the window, and Enter acts only when Stop has the focus.
 */
#include "results/gui/open_single_file_dialog.h"
#include "app/ui/action_icons.h"
#include "app/ui/plain_progress_bar.h"

#include "app/ui/colour_label.h"
#include "app/ui/progress_value.h"
#include "app/ui/shell_links.h"
#include "base/text_routines.h"
#include "results/found_file_opener.h"
#include "savekit/save_progress.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

namespace torvane {
namespace {

std::mutex g_openMutex;
std::function<bool(const QString&)> g_open;

}  // namespace

bool ShellOpenFile(const QString& path, std::function<void()> failed)
{
    // The function is copied under the lock and called after the lock is released. A replacement
    // set meanwhile therefore cannot pull it away mid-call, and the called function may itself
    // call SetShellOpenFileFunction without deadlocking on the non-recursive mutex.
    std::function<bool(const QString&)> open;
    {
        std::lock_guard<std::mutex> lock(g_openMutex);
        open = g_open;
    }
    if (open)
        return open(path);
    // With no replacement set, the desktop opener gets the path and the failure callback.
    return OpenPathWithDesktop(path, std::move(failed));
}

void SetShellOpenFileFunction(std::function<bool(const QString&)> open)
{
    std::lock_guard<std::mutex> lock(g_openMutex);
    g_open = std::move(open);
}

OpenSingleFileDialog::OpenSingleFileDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("COpenSingleFile"));
    setWindowTitle(QStringLiteral("Opening File"));
    setModal(false);
    const QColor background(242, 242, 242);
    auto* layout = new QVBoxLayout(this);
    name_ = new ColourLabel(QString(), this);
    name_->setObjectName(QStringLiteral("OpenFileName"));
    name_->SetColors(QColor(0, 0, 160), background);
    size_ = new ColourLabel(QString::fromLatin1(kOpeningFileText), this);
    size_->setObjectName(QStringLiteral("OpenFileSize"));
    size_->SetColors(QColor(40, 40, 40), background);
    progress_ = new PlainProgressBar(this);
    progress_->setTextVisible(false);
    // The bar runs in tenths of a percent (0..1000), so SetProgress can show byte counts larger
    // than an int.
    progress_->setRange(0, 1000);
    wait_ = new ColourLabel(QString::fromLatin1(kOpeningFileWaitText), this);
    wait_->SetColors(QColor(40, 40, 40), background);
    status_ = new QLabel(QStringLiteral("0 / 0"), this);
    status_->setObjectName(QStringLiteral("OpenFileStatus"));
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(QStringLiteral("OpenFileStop"));
    ApplyActionIcon(stop_);
    stop_->setAutoDefault(false);
    layout->addWidget(name_);
    layout->addWidget(size_);
    layout->addWidget(progress_);
    layout->addWidget(wait_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_);
    bottom->addStretch();
    bottom->addWidget(stop_);
    layout->addLayout(bottom);
    connect(stop_, &QPushButton::clicked, this, &OpenSingleFileDialog::OnStop);
    resize(420, 150);
}

void OpenSingleFileDialog::SetFile(const QString& displayName, std::uint64_t size)
{
    name_->setText(displayName);
    size_->setText(QString::fromLatin1(kOpeningFileText) + QString::fromStdString(FormatByteSize(size)));
    wait_->setText(QString::fromLatin1(kOpeningFileWaitText));
    SetProgress(0, size);
}

void OpenSingleFileDialog::SetProgress(std::uint64_t done, std::uint64_t total)
{
    // Done is capped at total before scaling. Done 500 of total 2000 gives 500*1000/2000 = 250,
    // done above total gives 1000, and a total of 0 gives 0 instead of a division by zero.
    const int value = total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total);
    SetProgressValue(progress_, value);
    status_->setText(QString::fromStdString(FormatSizeProgress(total, done)));
}

void OpenSingleFileDialog::SetStatusText(const QString& text)
{
    status_->setText(text);
}

void OpenSingleFileDialog::OnStop()
{
    // The button is disabled first so that a second press cannot run the stop action again while
    // the copy winds down.
    stop_->setEnabled(false);
    if (stopAction_)
        stopAction_();
}

void OpenSingleFileDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape and Ctrl+Break never close it; Enter presses Stop only on Stop.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Cancel:
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focusWidget() == stop_)
            OnStop();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

}  // namespace torvane
