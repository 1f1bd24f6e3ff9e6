/*
 * Shows the completion text of a save with an "Open Containing Folder" box that starts ticked, and
 * records on OK or Cancel whether the folder should be opened. The caller reads OpenFolderChoice
 * after exec returns.
 */
#include "results/gui/open_export_folder_dialog.h"

#include "app/ui/icon_button.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace torvane {

OpenExportFolderDialog::OpenExportFolderDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("OpenExportFolderDialog"));
    setWindowTitle(QStringLiteral("Message"));
    setWindowIcon(ProgramIcon());
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(text, this);
    text_->setObjectName(QStringLiteral("CompletionText"));
    text_->setWordWrap(true);
    layout->addWidget(text_);
    openFolder_ = new QCheckBox(QStringLiteral("Open Containing Folder"), this);
    openFolder_->setObjectName(QStringLiteral("OpenContainingFolder"));
    openFolder_->setChecked(true);
    layout->addWidget(openFolder_);
    const OkCancelRow buttons = MakeOkCancelRow(this);
    IconButton* ok = buttons.ok;
    IconButton* cancel = buttons.cancel;
    layout->addLayout(buttons.layout);
    connect(ok, &QPushButton::clicked, this, &OpenExportFolderDialog::OnOK);
    connect(cancel, &QPushButton::clicked, this, &OpenExportFolderDialog::OnCancel);
}

QString OpenExportFolderDialog::Text() const { return text_->text(); }

void OpenExportFolderDialog::OnOK()
{
    // Only OK reads the box, so a ticked box gives 1 and an unticked one gives 0.
    openFolderChoice_ = openFolder_->isChecked() ? 1 : 0;
    accept();
}

void OpenExportFolderDialog::OnCancel()
{
    openFolderChoice_ = 0;
    // This calls QDialog::reject directly, because reject() is overridden to call OnCancel and
    // calling it here would recurse.
    QDialog::reject();
}

}  // namespace torvane
