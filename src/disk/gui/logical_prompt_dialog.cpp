/*
 * Builds the two logical-drive prompts as fixed dialogs on a flat grey background and runs the
 * scan choice for the volume the main window has selected. LogicalScanDialog's three buttons end
 * exec() through done() with its Result values, so the caller reads the choice from what exec()
 * returns; the header's reject override turns Escape and the close box into the physical-scan
 * answer. LogicalDrivesNoteDialog only informs: its one OK button accepts it.
 * RunLogicalScanPromptDialog reads MainWindowState's volume path at call time, so the question
 * names whatever path is stored when it runs.
 */
#include "disk/gui/logical_prompt_dialog.h"
#include "app/ui/action_icons.h"

#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/ui_fonts.h"
#include "base/main_window_state.h"
#include "base/program_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace torvane {
namespace {

const char* const kLogicalExplanation =
    "When a disk partition is scanned for data recovery on the basis of logical drive, few additional drive parameters "
    "are also required to scan. This may take some additional time to complete the scanning. Scanning the Logical "
    "Drive of a disk or Partition is best when you need to recover data from dynamic Partition volumes (such as "
    "spanned, striped, mirrored, and RAID volumes etc.). However, Dynamic Drives are Rarely used in General purpose "
    "Computers.\n\nIf your disk is not partitioned for Dynamic Drives, you can save scanning time by selecting the "
    "Same Drive as Physical Partition under Physical Drives list.\n\nTo continue scanning the selected Logical Drive "
    "click 'Perform Logical Scan' or to scan the Physical Partition area of the selected logical Drive, click on "
    "'Perform Physical Scan'.";

// Changes the Window role in a copy of the widget's palette and turns on auto-fill, so Qt paints
// that colour behind the widget's children.
void PaintBackground(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

}  // namespace

LogicalScanDialog::LogicalScanDialog(const QString& volumePath, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CLogicalDlg"));
    setWindowTitle(QStringLiteral("Message"));
    setWindowIcon(ProgramIcon());
    PaintBackground(this, QColor(242, 242, 242));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 14);

    // The fallback keeps the empty parentheses. For a path such as "\\.\E:", right(2) gives "E:"
    // and the question reads "( E: )"; a path shorter than two characters is used whole, since
    // right() returns the entire string then.
    QString question = QStringLiteral("You have selected a Logical Partition ( ) to recover data.");
    if (!volumePath.isEmpty())
        question = QStringLiteral("You have selected a Logical Partition ( ") + volumePath.right(2) +
                   QStringLiteral(" ) to recover data.");
    // Kept as a member so QuestionText can read the built question back.
    question_ = new ColourLabel(question, this);
    question_->setObjectName(QStringLiteral("LogicalQuestion"));
    question_->SetColors(QColor(0, 0, 0), QColor(242, 242, 242));
    question_->setFont(GetSharedFonts().ArialBold12Font);
    question_->setWordWrap(true);
    outer->addWidget(question_);

    // The explanation keeps the default font, unlike the bold question above it.
    auto* explanation = new ColourLabel(QString::fromUtf8(kLogicalExplanation), this);
    explanation->setObjectName(QStringLiteral("LogicalExplanation"));
    explanation->SetColors(QColor(0, 0, 0), QColor(242, 242, 242));
    explanation->setWordWrap(true);
    outer->addWidget(explanation);

    auto* row = new QHBoxLayout;
    auto* logical = new QPushButton(QStringLiteral("Perform Logical Scan"), this);
    logical->setObjectName(QStringLiteral("PerformLogicalScan"));
    auto* physical = new QPushButton(QStringLiteral("Perform Physical Scan"), this);
    physical->setObjectName(QStringLiteral("PerformPhysicalScan"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    ApplyActionIcon(cancel);
    row->addStretch();
    row->addWidget(logical);
    row->addWidget(physical);
    row->addWidget(cancel);
    outer->addLayout(row);
    // done() closes the dialog and makes exec() return the given code; kCancel is 0, the same
    // value as QDialog::Rejected, so a caller testing for rejection sees Cancel as rejection.
    connect(logical, &QPushButton::clicked, this, [this] { done(kLogicalScan); });
    connect(physical, &QPushButton::clicked, this, [this] { done(kPhysicalScan); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kCancel); });
    // Word wrapping in the two labels lays out against this width, which sets how many lines the
    // text takes.
    setMinimumWidth(600);
}

QString LogicalScanDialog::QuestionText() const { return question_->text(); }

LogicalDrivesNoteDialog::LogicalDrivesNoteDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CLogical_Drive_Select_Dlg"));
    setWindowTitle(QStringLiteral("Message"));
    setWindowIcon(ProgramIcon());
    PaintBackground(this, QColor(239, 239, 239));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 14, 16, 12);
    // One pale note colour shared by both paragraphs of the note.
    const QColor note(255, 251, 227);
    auto* first = new ColourLabel(
        QStringLiteral("You have selected the option to show 'Logical Drives'. Torvane has capabilities to recover data "
                       "from 'Logical Drives' as well as from 'Physical Drives' of all type of USB storage media."),
        this);
    first->setObjectName(QStringLiteral("LogicalNote1"));
    auto* second = new ColourLabel(
        QStringLiteral("Choosing to perform Recovery from 'Physical Drives' is helpful even if your storage has logical "
                       "errors. For better performance and accuracy of recovery results, it is recommended that you "
                       "should select your USB Drive Partition from the list of 'Physical Drives' to recover data from it."),
        this);
    second->setObjectName(QStringLiteral("LogicalNote2"));
    // Both labels get the same colours, wrapping and margin and are added in this order, so the
    // first paragraph sits above the second.
    for (ColourLabel* s : {first, second}) {
        s->SetColors(QColor(0, 0, 0), note);
        s->setWordWrap(true);
        s->setMargin(8);
        outer->addWidget(s);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = MakeIconButton(QStringLiteral("OK"), kIconOk, 24, this);
    ok->setObjectName(QStringLiteral("OkButton"));
    // As the default button, OK is pressed by Enter, which accepts the note.
    ok->setDefault(true);
    row->addWidget(ok);
    outer->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(480);
}

// exec() blocks in a nested event loop until a button, Escape or the close box ends the dialog,
// and its code (0, 1 or 2) is returned unchanged. The dialog lives on the stack and is destroyed
// when the function returns.
int RunLogicalScanPromptDialog(QWidget* owner) {
    const QString path = QString::fromStdString(MainWindowState::Instance().VolumePath.Get());
    LogicalScanDialog dialog(path, owner);
    return dialog.exec();
}

}  // namespace torvane
