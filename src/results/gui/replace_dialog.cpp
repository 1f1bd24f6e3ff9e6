/*
 * Asks about a name conflict on the destination. It shows the existing path read-only and a
 * proposed new path the user may edit, and offers four answers; the checkbox turns them into their
 * All forms. The caller reads Answer and, for a Rename, NewPath after exec.
 */
#include "results/gui/replace_dialog.h"

#include "app/ui/icon_button.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvane {
ReplaceDialog::ReplaceDialog(const QString& existing, const QString& proposed, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ReplaceDialog"));
    setWindowTitle(QStringLiteral("Rename, Replace or Skip File Confirmation"));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("A file with the same name is already exists in destination path."), this));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("File :"), this), 0, 0);
    existing_ = new QLineEdit(existing, this);
    existing_->setReadOnly(true);
    existing_->setObjectName(QStringLiteral("ExistingPath"));
    grid->addWidget(existing_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("New File :"), this), 1, 0);
    newPath_ = new QLineEdit(proposed, this);
    newPath_->setObjectName(QStringLiteral("NewPath"));
    grid->addWidget(newPath_, 1, 1);
    layout->addLayout(grid);
    auto* overwrite = MakeCommandButton(QStringLiteral("Overwrite"),
                                    QStringLiteral("Replace the existing file in the destination path with the new file."),
                                    QStringLiteral("Overwrite"), this);
    auto* rename = MakeCommandButton(QStringLiteral("Rename"), QStringLiteral("The new file will be renamed."),
                                 QStringLiteral("Rename"), this);
    auto* skip = MakeCommandButton(QStringLiteral("Skip"), QStringLiteral("This file will not be saved."),
                               QStringLiteral("Skip"), this);
    auto* cancel = MakeCommandButton(QStringLiteral("Cancel"), QStringLiteral("Stop the process of saving the recovered data."),
                                 QStringLiteral("Cancel"), this);
    // Rename is listed first, but Overwrite is the default button and gets the focus, so Enter
    // overwrites.
    for (auto* b : {rename, overwrite, skip, cancel})
        layout->addWidget(b);
    applyAll_ = new QCheckBox(QStringLiteral("Apply the answer to all the files"), this);
    applyAll_->setObjectName(QStringLiteral("ApplyToAll"));
    layout->addWidget(applyAll_);
    connect(overwrite, &QPushButton::clicked, this, &ReplaceDialog::OnOverwrite);
    connect(rename, &QPushButton::clicked, this, &ReplaceDialog::OnRename);
    connect(skip, &QPushButton::clicked, this, &ReplaceDialog::OnSkip);
    connect(cancel, &QPushButton::clicked, this, &ReplaceDialog::OnCancel);
    overwrite->setDefault(true);
    overwrite->setFocus();
}

// NewPath reads the edit as it stands, which is the proposed text if the user left it untouched.
QString ReplaceDialog::NewPath() const { return newPath_->text(); }

void ReplaceDialog::OnOverwrite()
{
    // The checkbox picks the All form at the moment of the click: Overwrite with the box ticked
    // gives OverwriteAll.
    answer_ = applyAll_->isChecked() ? ReplaceAnswer::OverwriteAll : ReplaceAnswer::Overwrite;
    accept();
}

void ReplaceDialog::OnRename()
{
    answer_ = applyAll_->isChecked() ? ReplaceAnswer::RenameAll : ReplaceAnswer::Rename;
    accept();
}

void ReplaceDialog::OnSkip()
{
    answer_ = applyAll_->isChecked() ? ReplaceAnswer::SkipAll : ReplaceAnswer::Skip;
    // This calls QDialog::reject directly, because reject() is overridden to call OnSkip. Escape
    // or closing the window thus answers Skip for this file, or SkipAll if the box is ticked.
    QDialog::reject();
}

void ReplaceDialog::OnCancel()
{
    // Cancel ignores the box, and it must not go through reject(), whose override would turn the
    // answer into Skip.
    answer_ = ReplaceAnswer::Cancel;
    QDialog::reject();
}

}  // namespace torvane
