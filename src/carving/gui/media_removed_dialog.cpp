/*
 * Builds the question a carving search asks when a block cannot be read: a framed box holding a
 * drive picture, a red bold title and two lines of advice, then the apply-to-all box and the
 * Retry, Skip and Cancel Searching buttons. Each button stores its answer and closes the dialog
 * with accept, while the close box goes through reject. The caller reads Answer(), and the public
 * cancelled_ and result_ fields, once the run has returned.
 */
#include "carving/gui/media_removed_dialog.h"

#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/ui_fonts.h"
#include "app/ui/ui_palette.h"
#include "carving/carving_events.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace torvane {

MediaRemovedDialog::MediaRemovedDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CMediaRemoved"));
    setWindowTitle(QStringLiteral("Message"));
    setWindowIcon(ProgramIcon());
    // Setting the window colour and turning on auto-fill make the dialog paint its own background
    // in the shared dialog colour.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, DialogBackgroundColor());
    setPalette(pal);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    auto* frame = new QGroupBox(this);
    auto* inner = new QHBoxLayout(frame);
    auto* picture = new QLabel(frame);
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop);
    inner->addWidget(picture);
    auto* texts = new QVBoxLayout;
    auto* title = new ColourLabel(QString::fromLatin1(kReadFailureText), frame);
    title->setObjectName(QStringLiteral("MediaRemovedTitle"));
    // The title is dark red on the dialog colour, so it stands out from the two plain advice
    // labels below it.
    title->SetColors(QColor(160, 0, 0), DialogBackgroundColor(), ColourLabel::Transparent);
    title->setFont(GetSharedFonts().ArialBold12Font);
    title->setWordWrap(true);
    texts->addWidget(title);
    for (const char* line :
         {"The drive(from which you are trying recover data) either has been removed or no longer available.",
          "Make sure that the storage media is connected properly. If you are connecting the storage media through "
          "a USB hub or extension cable connect the media to system USB ports directly."}) {
        auto* label = new QLabel(QString::fromLatin1(line), frame);
        label->setWordWrap(true);
        texts->addWidget(label);
    }
    inner->addLayout(texts, 1);
    layout->addWidget(frame);

    applyToAll_ = new QCheckBox(QStringLiteral("Apply this action until the searching completes"), this);
    applyToAll_->setObjectName(QStringLiteral("ApplyToAllBox"));
    layout->addWidget(applyToAll_);

    auto* row = new QHBoxLayout;
    row->addStretch();
    retry_ = MakeIconButton(QString::fromLatin1(kReadFailureRetryLabel), kIconOk, 24, this);
    retry_->setObjectName(QStringLiteral("RetryButton"));
    skip_ = MakeIconButton(QString::fromLatin1(kReadFailureSkipLabel), kIconOk, 24, this);
    skip_->setObjectName(QStringLiteral("SkipButton"));
    cancel_ = MakeIconButton(QString::fromLatin1(kReadFailureCancelLabel), kIconDoNotExit, 24, this);
    cancel_->setObjectName(QStringLiteral("CancelSearchingButton"));
    // As the default button, Retry is what the Enter key answers.
    retry_->setDefault(true);
    row->addWidget(retry_);
    row->addWidget(skip_);
    row->addWidget(cancel_);
    layout->addLayout(row);
    setMinimumWidth(520);

    connect(retry_, &QPushButton::clicked, this, [this] {
        // Only Retry sets result_: 5 with the box ticked, 1 without. Skip and Cancel leave it at
        // its earlier value.
        result_ = applyToAll_->isChecked() ? 5 : 1;
        Choose(kReadFailureRetry);
    });
    connect(skip_, &QPushButton::clicked, this, [this] { Choose(kReadFailureSkip); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // The apply-to-all box is not read here, so a cancel never carries kReadFailureApplyToAll.
        cancelled_ = 1;
        answer_ = kReadFailureCancel;
        accept();
    });
}

void MediaRemovedDialog::Choose(int answer)
{
    // For example, Skip with the box ticked gives kReadFailureSkip | kReadFailureApplyToAll, and
    // without it plain kReadFailureSkip.
    answer_ = answer | (applyToAll_->isChecked() ? kReadFailureApplyToAll : 0);
    accept();
}

// The close box gives plain kReadFailureSkip even when the box is ticked. The dialog's result is
// then Rejected rather than Accepted.
void MediaRemovedDialog::reject()
{
    // The close box: go on with the block as zeros.
    answer_ = kReadFailureSkip;
    QDialog::reject();
}

}  // namespace torvane
