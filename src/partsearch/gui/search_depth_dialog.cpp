/*
 * Builds and runs the modal dialog that asks which depth Search More Partitions should use. Check
 * keeps its three radios to one checked, with Standard checked on opening. Continue stores the
 * checked radio as an SmpMode value in searchMode_ and accepts. RunPartitionModeDialog reads that
 * value back only when the dialog was accepted.
 */
#include "partsearch/gui/search_depth_dialog.h"

#include "app/ui/icon_button.h"
#include "app/ui/ui_fonts.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace torvane {
namespace {

// Two blanks before "storage", as the text has always had them.
const char* const kDepthExplanation =
    "The 'Standard Mode' is quick and searches the lost partitions in the drive on the basis of fundamental "
    "partition parameters.\n\nThe 'Advanced Mode' thoroughly scans even the omitted locations of  storage to find "
    "missing partitions.\n'Advanced Mode' search may be slower than 'Standard Mode' search but recovers missing "
    "partitions even in exceptional cases of data loss.";

}  // namespace

SearchDepthDialog::SearchDepthDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CSmpSel"));
    setWindowTitle(QStringLiteral("Search More Partition"));
    setWindowIcon(ProgramIcon());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(242, 242, 242));
    setPalette(pal);
    // Without background filling, the window colour set just above would not be painted behind the
    // child widgets.
    setAutoFillBackground(true);
    const QFont bold = GetSharedFonts().ArialBold12Font;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 14, 16, 12);
    auto* group = new QGroupBox(this);
    auto* top = new QHBoxLayout(group);
    auto* picture = new QLabel(group);
    picture->setObjectName(QStringLiteral("SmpSelPicture"));
    // Uses the platform theme's hard-disk icon where there is one, else the current style's
    // standard drive icon.
    const QIcon disk = QIcon::fromTheme(QStringLiteral("drive-harddisk"), style()->standardIcon(QStyle::SP_DriveHDIcon));
    // The style may only have a small picture: scaled up, not left tiny.
    picture->setPixmap(disk.pixmap(48, 48).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture);
    auto* column = new QVBoxLayout;
    prompt_ = new QLabel(QStringLiteral("Please select the Search Mode to find lost partitions."), group);
    prompt_->setObjectName(QStringLiteral("SmpSelPrompt"));
    prompt_->setFont(bold);
    prompt_->setWordWrap(true);
    column->addWidget(prompt_);
    // This short text is replaced by kDepthExplanation at the end of the constructor, before the
    // dialog can be shown.
    explanation_ = new QLabel(QStringLiteral("Select mode for Search More Partitions of selected drive."), group);
    explanation_->setObjectName(QStringLiteral("SmpSelExplanation"));
    explanation_->setWordWrap(true);
    column->addWidget(explanation_);
    auto* line = new QFrame(group);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    // Three radios, each its own group as the template has them; a click
    // checks one and clears the other two.
    cylinder_ = new QRadioButton(QStringLiteral("Standard Mode"), group);
    cylinder_->setObjectName(QStringLiteral("CylinderMode"));
    // Qt does not keep these radios exclusive, so a click on the checked one would clear it; the
    // clicked handler below checks it again through Check.
    cylinder_->setAutoExclusive(false);
    // Hidden, it cannot be clicked; it becomes checked only through code, for example via
    // CylinderRadio.
    cylinder_->hide();
    standard_ = new QRadioButton(QStringLiteral("Standard Mode"), group);
    standard_->setObjectName(QStringLiteral("StandardMode"));
    standard_->setAutoExclusive(false);
    advanced_ = new QRadioButton(QStringLiteral("Advanced Mode"), group);
    advanced_->setObjectName(QStringLiteral("AdvancedMode"));
    advanced_->setAutoExclusive(false);
    for (QRadioButton* radio : {cylinder_, standard_, advanced_}) {
        radio->setFont(bold);
        column->addWidget(radio);
        connect(radio, &QRadioButton::clicked, this, [this, radio] { Check(radio); });
    }
    top->addLayout(column, 1);
    outer->addWidget(group);

    auto* row = new QHBoxLayout;
    row->addStretch();
    continue_ = MakeIconButton(QStringLiteral("Continue"), kIconOk, 24, this);
    continue_->setObjectName(QStringLiteral("ContinueButton"));
    // As the default button, Enter runs OnContinue and stores the checked mode.
    continue_->setDefault(true);
    cancel_ = MakeIconButton(QStringLiteral("Cancel"), 395, 24, this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    row->addWidget(continue_);
    row->addWidget(cancel_);
    outer->addLayout(row);
    connect(continue_, &QPushButton::clicked, this, &SearchDepthDialog::OnContinue);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // What the dialog shows when it opens: Standard checked, the explanation.
    Check(standard_);
    explanation_->setText(QString::fromUtf8(kDepthExplanation));
    setMinimumWidth(520);
}

void SearchDepthDialog::Check(QRadioButton* radio)
{
    // Each radio's state comes from whether it is the one passed, so after any call exactly one of
    // the three is checked.
    for (QRadioButton* r : {cylinder_, advanced_, standard_})
        r->setChecked(r == radio);
}

void SearchDepthDialog::OnContinue()
{
    // The constructor leaves one radio checked, so searchMode_ keeps its initial 0 only if code
    // has cleared all three through the accessors.
    if (cylinder_->isChecked())
        searchMode_ = static_cast<int>(SmpMode::Cylinder);
    else if (advanced_->isChecked())
        searchMode_ = static_cast<int>(SmpMode::Advanced);
    else if (standard_->isChecked())
        searchMode_ = static_cast<int>(SmpMode::Standard);
    // Ending exec() with Accepted is what makes RunPartitionModeDialog read searchMode_.
    accept();
}

SmpMode RunPartitionModeDialog(QWidget* parent)
{
    SearchDepthDialog dialog(parent);
    // Cancel, Escape and the close box all end exec() with Rejected, so no mode is read.
    if (dialog.exec() != QDialog::Accepted)
        return SmpMode::None;
    return SmpModeFromValue(dialog.searchMode_);
}

}  // namespace torvane
