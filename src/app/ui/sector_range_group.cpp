/*
 * Builds the sector-range group box: a caption with a help button, the drive's lowest and highest
 * sector as labels, "Start Sector" and "End Sector" edits, and a two-thumb RangeSlider, in either
 * a narrow or a single-row layout. SetRange fills all of these from the caller's numbers. After
 * that, dragging a thumb rewrites both edits, and typing an ordered pair moves the thumbs. The
 * writing_ flag is raised around every write the group makes itself, so the slots ignore those
 * writes instead of echoing them back.
 */
#include "app/ui/sector_range_group.h"

#include "app/ui/icon_button.h"
#include "app/ui/message_dialog.h"
#include "app/ui/range_slider.h"
#include "app/ui/scroll_helper.h"
#include "base/program_state.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace torvane {

SectorRangeGroup::SectorRangeGroup(QWidget* parent) : QGroupBox(parent)
{
    setObjectName(QStringLiteral("SectorRangeGroup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 4);
    layout->setSpacing(2);

    auto* head = new QHBoxLayout;
    auto* caption = new QLabel(QString::fromLatin1(kSectorRangeCaption), this);
    caption->setWordWrap(true);
    head->addWidget(caption, 1);
    help_ = new QToolButton(this);
    help_->setObjectName(QStringLiteral("SectorRangeHelpButton"));
    help_->setIcon(HelpBadgeIcon());
    help_->setIconSize(QSize(16, 16));
    help_->setAutoRaise(true);
    help_->setToolTip(QStringLiteral("Sector Range"));
    head->addWidget(help_);
    layout->addLayout(head);

    // Each caption gets the group as its parent, so Qt deletes the label together with the group;
    // no pointer to it is kept.
    auto label = [this](const char* text) { return new QLabel(QString::fromLatin1(text), this); };
    minValue_ = new QLabel(QStringLiteral("0"), this);
    minValue_->setObjectName(QStringLiteral("MinSector"));
    maxValue_ = new QLabel(QStringLiteral("0"), this);
    maxValue_->setObjectName(QStringLiteral("MaxSector"));
    start_ = new QLineEdit(QStringLiteral("0"), this);
    start_->setObjectName(QStringLiteral("StartSectorEdit"));
    end_ = new QLineEdit(QStringLiteral("0"), this);
    end_->setObjectName(QStringLiteral("EndSectorEdit"));
    // The same test picks both the edits' width and which of the two layouts below is built.
    const bool narrow = IsShortScreen();
    for (QLineEdit* edit : {start_, end_}) {
        // Twenty characters fit the largest unsigned 64-bit number, 18446744073709551615, which
        // has 20 digits.
        edit->setMaxLength(20);
        edit->setMinimumWidth(narrow ? 90 : 110);
    }
    slider_ = new RangeSlider(this);
    slider_->setObjectName(QStringLiteral("RangeSlider"));
    slider_->setFixedHeight(18);

    if (narrow) {
        // On a short screen the group stands beside the drive tree, in a
        // narrow column: the edits under their captions, the drive's bounds
        // at the slider's ends.
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(0);
        grid->addWidget(label("Start Sector"), 0, 0);
        grid->addWidget(label("End Sector"), 0, 1);
        grid->addWidget(start_, 1, 0);
        grid->addWidget(end_, 1, 1);
        layout->addLayout(grid);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(label("Min"));
        row->addWidget(minValue_);
        row->addWidget(slider_, 1);
        row->addWidget(label("Max"));
        row->addWidget(maxValue_);
        layout->addLayout(row);
    } else {
        // One row: the drive's bounds at the ends, the two edits between them.
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(label("Min"));
        row->addWidget(minValue_);
        row->addStretch(1);
        row->addWidget(label("Start Sector"));
        row->addWidget(start_);
        row->addSpacing(12);
        row->addWidget(label("End Sector"));
        row->addWidget(end_);
        row->addStretch(1);
        row->addWidget(label("Max"));
        row->addWidget(maxValue_);
        layout->addLayout(row);
        layout->addWidget(slider_);
    }

    // Only user actions reach the edit slots: textEdited fires on typing, not on setText, so the
    // writes in SetRange and OnRangeChanged do not call OnRangeEditChange.
    connect(slider_, &RangeSlider::RangeChangedMessage, this, &SectorRangeGroup::OnRangeChanged);
    connect(start_, &QLineEdit::textEdited, this, &SectorRangeGroup::OnRangeEditChange);
    connect(end_, &QLineEdit::textEdited, this, &SectorRangeGroup::OnRangeEditChange);
    connect(help_, &QToolButton::clicked, this, &SectorRangeGroup::OnSectorRangeHelp);
}

void SectorRangeGroup::SetRange(std::uint64_t start, std::uint64_t end, std::uint64_t minimum, std::uint64_t maximum)
{
    // While the flag is set, OnRangeChanged returns at once if SetMinMax or SetPositions below
    // report a move. The slider's bounds are therefore changed without overwriting the edits that
    // were just set.
    writing_ = true;
    // Kept for Minimum() and Maximum(), so callers can check typed values against the drive's
    // bounds.
    minSector_ = minimum;
    maxSector_ = maximum;
    start_->setText(QString::number(start));
    end_->setText(QString::number(end));
    minValue_->setText(QString::number(minimum));
    maxValue_->setText(QString::number(maximum));
    slider_->SetMinMax(static_cast<double>(minimum), static_cast<double>(maximum));
    // The thumbs on the range the edits show: a thumb moved later then keeps
    // the other end where it was, instead of widening it to the drive's end.
    slider_->SetPositions(static_cast<double>(start), static_cast<double>(end));
    slider_->SetVisualRange(0, 0);
    writing_ = false;
}

QString SectorRangeGroup::StartText() const
{
    return start_->text();
}

QString SectorRangeGroup::EndText() const
{
    return end_->text();
}

void SectorRangeGroup::OnRangeChanged(int /*which*/)
{
    if (writing_)
        return;
    // The slider reports its positions as signed 64-bit values, while the edits show unsigned
    // numbers.
    std::int64_t left = 0, right = 0;
    slider_->GetPositions(left, right);
    writing_ = true;
    // A negative position is shown as 0; for example, a left thumb at -3 writes "0". The flag
    // stops the group from treating its own write as an edit.
    start_->setText(QString::number(static_cast<qulonglong>(std::max<std::int64_t>(left, 0))));
    end_->setText(QString::number(static_cast<qulonglong>(std::max<std::int64_t>(right, 0))));
    writing_ = false;
}

void SectorRangeGroup::OnRangeEditChange()
{
    if (writing_)
        return;
    bool okStart = false, okEnd = false;
    // Trimming lets " 100 " parse as 100. Text that does not parse leaves the ok flag false, and
    // the slider is then left as it is.
    const qulonglong start = start_->text().trimmed().toULongLong(&okStart);
    const qulonglong end = end_->text().trimmed().toULongLong(&okEnd);
    // Reversed pairs are ignored; for example, start "500" with end "100" changes nothing until
    // the user makes the pair ordered again.
    if (!okStart || !okEnd || end < start)
        return;
    writing_ = true;
    slider_->SetPositions(static_cast<double>(start), static_cast<double>(end));
    writing_ = false;
}

void SectorRangeGroup::OnSectorRangeHelp()
{
    // The help text comes from the program-wide message table and is shown over the top-level
    // window that holds the group.
    ShowMessage(window(), QString::fromStdString(ProgramState::Instance().Messages.SectorRangeHelpText));
}

}  // namespace torvane
