/*
 * Holds the replaceable folder browser and folder opener, and the "Save Data" destination dialog.
 * Browse fills the path edit. OK trims the path, asks the optional refusal, creates the folder and
 * tests that a folder can be made inside it before the destination is kept. RunSaveBrowseDialog
 * wraps the dialog and returns an empty string for a cancelled run.
 */
#include "results/gui/save_browse_dialog.h"

#include "app/ui/icon_button.h"
#include "app/ui/message_dialog.h"
#include "app/ui/shell_links.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace torvane {
namespace {

// These are function-local statics built on first use, so setting one never depends on the order
// in which statics of different files are initialised.
std::function<QString(QWidget*)>& BrowseFunction()
{
    static std::function<QString(QWidget*)> f;
    return f;
}

std::function<void(QWidget*, const QString&)>& OpenFunction()
{
    static std::function<void(QWidget*, const QString&)> f;
    return f;
}

QLabel* Text(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Creates the folder with its parents when missing; true when it exists then.
bool EnsureFolder(const QString& path)
{
    // mkpath is true when the folder already exists; isDir then confirms that a folder is really
    // there.
    return QDir().mkpath(path) && QFileInfo(path).isDir();
}

}  // namespace

QString BrowseForFolder(QWidget* owner)
{
    // An empty function means none was set, so the Qt folder dialog is shown; it returns an empty
    // string when cancelled.
    if (BrowseFunction())
        return BrowseFunction()(owner);
    return QFileDialog::getExistingDirectory(owner, QStringLiteral("Select destination folder."));
}

void SetBrowseForFolderFunction(std::function<QString(QWidget*)> browse) { BrowseFunction() = std::move(browse); }

void OpenFolderInShell(QWidget* owner, const QString& folder)
{
    if (OpenFunction()) {
        OpenFunction()(owner, folder);
        return;
    }
    ShellOpen(owner, ShellTarget::LocalPath, folder);
}

void SetOpenFolderFunction(std::function<void(QWidget*, const QString&)> open) { OpenFunction() = std::move(open); }

SaveBrowseDialog::SaveBrowseDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CSaveBrowse"));
    setWindowTitle(QStringLiteral("Save Data"));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    auto* careful = Text(QStringLiteral("Please read this information carefully before saving the recovered data."), this);
    QFont bold = careful->font();
    bold.setBold(true);
    careful->setFont(bold);
    layout->addWidget(careful);
    layout->addWidget(Text(QStringLiteral(
        "1. Please always select a different drive to save the recovered data. Saving data in the same drive (from "
        "which you are trying to recover data) may cause overwriting and your data may be lost forever. "), this));
    layout->addWidget(Text(QStringLiteral(
        "2. You should have sufficient free disk space in Destination Drive to save the recovered data. "), this));
    layout->addWidget(Text(QStringLiteral("Please browse a location to save the recovered data."), this));
    auto* row = new QHBoxLayout;
    pathEdit_ = new QLineEdit(this);
    pathEdit_->setObjectName(QStringLiteral("DestinationEdit"));
    row->addWidget(pathEdit_, 1);
    auto* browse = MakeIconButton(QStringLiteral("Browse"), 371, 24, this);
    browse->setObjectName(QStringLiteral("Browse"));
    row->addWidget(browse);
    layout->addLayout(row);
    const OkCancelRow buttons = MakeOkCancelRow(this);
    IconButton* ok = buttons.ok;
    IconButton* cancel = buttons.cancel;
    layout->addLayout(buttons.layout);
    connect(browse, &QPushButton::clicked, this, &SaveBrowseDialog::OnBrowse);
    connect(ok, &QPushButton::clicked, this, &SaveBrowseDialog::OnOK);
    connect(cancel, &QPushButton::clicked, this, &SaveBrowseDialog::OnCancel);
}

void SaveBrowseDialog::OnBrowse()
{
    QString folder = BrowseForFolder(this);
    if (folder.isEmpty())
        return;
    // The browsed folder is created at once, but its result does not decide whether the path is
    // shown, since OK checks the folder again.
    EnsureFolder(folder);
    pathEdit_->setText(QDir::toNativeSeparators(folder));
}

void SaveBrowseDialog::OnOK()
{
    QString path = pathEdit_->text().trimmed();
    // Trailing slashes are removed, but a lone "/" stays: "/mnt/save//" becomes "/mnt/save".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The refusal runs before EnsureFolder, so a refused folder is never created. A non-empty
    // refusal text keeps the dialog open for another choice.
    if (!path.isEmpty() && refusal_)
        if (const std::string refused = refusal_(path.toStdString()); !refused.empty()) {
            ShowMessage(this, QString::fromStdString(refused));
            return;
        }
    if (path.isEmpty() || !EnsureFolder(path)) {
        ShowMessage(this, QString::fromLatin1(kInvalidDestinationText));
        return;
    }
    // Write test: a folder made and removed again.
    const QByteArray probe = QFile::encodeName(path + QStringLiteral("/zqsave"));
    // Any mkdir failure other than EEXIST rejects the destination with the invalid-path message.
    if (::mkdir(probe.constData(), 0700) != 0 && errno != EEXIST) {
        ShowMessage(this, QString::fromLatin1(kInvalidDestinationText));
        return;
    }
    ::rmdir(probe.constData());
    // destination_ is set only after every test has passed, so it stays empty unless the dialog is
    // accepted.
    destination_ = path;
    accept();
}

void SaveBrowseDialog::OnCancel()
{
    destination_.clear();
    QDialog::reject();
}

QString RunSaveBrowseDialog(QWidget* owner, std::function<std::string(const std::string&)> refusal)
{
    SaveBrowseDialog dialog(owner);
    dialog.SetRefusal(std::move(refusal));
    // Any result other than Accepted, including closing the window, gives an empty string.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.Destination();
}

}  // namespace torvane
