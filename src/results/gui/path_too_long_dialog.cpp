/*
 * Asks what to do with an entry whose destination path is too long: Ignore it, Move it to a fixed
 * folder, or Browse for another folder, optionally for all later cases. The caller reads Choice,
 * ApplyToAll and, for Browse, BrowsedFolder after exec.
 */
#include "results/gui/path_too_long_dialog.h"

#include "app/ui/icon_button.h"
#include "results/gui/save_browse_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvane {
PathTooLongDialog::PathTooLongDialog(const QString& path, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CDest_Path_Too_Long"));
    setWindowTitle(QStringLiteral("Destination Path too long"));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Destination Path is too long.\nWindows cannot support saving file and "
                                                "folder on that long path."),
                                 this));
    auto* edit = new QLineEdit(path, this);
    edit->setReadOnly(true);
    edit->setObjectName(QStringLiteral("TooLongPath"));
    layout->addWidget(edit);
    auto* ignore = MakeCommandButton(QStringLiteral("Ignore"), QStringLiteral("Files and Folders on long Path will be ignored."),
                                 QStringLiteral("Ignore"), this);
    auto* move = MakeCommandButton(QStringLiteral("Move to KZU_Miscellaneous Folder"),
                               QStringLiteral("Files and Folders having long destination path will be saved in "
                                              "\u201CKZU_Miscellaneous\u201D folder instead."),
                               QStringLiteral("Move"), this);
    auto* browse = MakeCommandButton(QStringLiteral("Browse another Path"),
                                 QStringLiteral("You can browse another location to save Files and Folders having long "
                                                "destination path. Rest of the recovered data will be saved to the same "
                                                "path as selected by you earlier."),
                                 QStringLiteral("BrowseAnother"), this);
    layout->addWidget(ignore);
    layout->addWidget(move);
    layout->addWidget(browse);
    applyAll_ = new QCheckBox(QStringLiteral("Do this for all next conflicts."), this);
    applyAll_->setObjectName(QStringLiteral("ApplyToAll"));
    layout->addWidget(applyAll_);
    connect(ignore, &QPushButton::clicked, this, &PathTooLongDialog::OnIgnore);
    connect(move, &QPushButton::clicked, this, &PathTooLongDialog::OnMove);
    connect(browse, &QPushButton::clicked, this, &PathTooLongDialog::OnBrowse);
}

// The box is read live, so the caller can ask for it after exec. The saving dialog ORs it into its
// reply as a separate bit.
bool PathTooLongDialog::ApplyToAll() const { return applyAll_->isChecked(); }

void PathTooLongDialog::OnIgnore()
{
    choice_ = TooLongChoice::Ignore;
    // This calls QDialog::reject rather than reject(), which is overridden to call this slot and
    // would recurse. Closing the window or pressing Escape therefore also counts as Ignore.
    QDialog::reject();
}

void PathTooLongDialog::OnMove()
{
    choice_ = TooLongChoice::Move;
    // Move and Browse accept while Ignore rejects, so the exec result alone does not tell the
    // choice; Choice does.
    accept();
}

void PathTooLongDialog::OnBrowse()
{
    QString folder = BrowseForFolder(this);
    if (folder.isEmpty())
        return;   // the dialog stays open
    // Creates the chosen folder, with its parents, when it is missing, before the choice is taken.
    QDir().mkpath(folder);
    // BrowsedFolder always ends in '/', so "/mnt/spare" becomes "/mnt/spare/".
    // SaveBrowseDialog::Destination, by contrast, drops the trailing slash.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    browsed_ = folder;
    choice_ = TooLongChoice::Browse;
    accept();
}

}  // namespace torvane
