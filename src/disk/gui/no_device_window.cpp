/*
 * Builds the no-device message box: a bold headline, a reason line that is hidden until given
 * text, four fixed advice paragraphs, Retry and Cancel, and a contact grid. The box does no
 * retrying itself: Retry only emits retryRequested and leaves both the retry work and the closing
 * accept() to whoever listens, while Cancel and Escape call reject(). SetRetryRunning disables
 * Retry while a retry runs, so a second press cannot start another. SetReasonText shows the reason
 * line only while it has text.
 */
#include "disk/gui/no_device_window.h"

#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/shell_links.h"
#include "app/ui/ui_fonts.h"
#include "base/program_state.h"
#include "base/start_up.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace torvane {
namespace {

// Icon ids for MakeIconButton; when they yield no icon, the constructor falls back to icons from
// the current style.
constexpr int kIconRetry = 398;
constexpr int kIconCancel = 395;

// Each advice paragraph is a wrapped QLabel whose style sheet fixes black text on the box's grey,
// so its colours do not follow the application palette.
QLabel* Paragraph(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: black; background: rgb(242, 242, 242);"));
    return label;
}

}  // namespace

NoDeviceWindow::NoDeviceWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CNoDevice_Rem_Media"));
    setWindowTitle(QStringLiteral("Message"));
    setWindowIcon(ProgramIcon());
    // The same grey as the labels' backgrounds, so the labels and the window join without visible
    // edges.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(242, 242, 242));
    setPalette(pal);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 14);
    outer->setSpacing(10);

    headline_ = new ColourLabel(QStringLiteral("Could not find any USB Removable Media connected to your System."), this);
    headline_->setObjectName(QStringLiteral("NoDeviceHeadline"));
    headline_->SetColors(QColor(0, 0, 0), QColor(242, 242, 242));
    headline_->setFont(GetSharedFonts().ArialBold12Font);
    headline_->setWordWrap(true);
    outer->addWidget(headline_);

    // The reason line's own style sheet replaces the one Paragraph set, giving dark red text. It
    // starts hidden, so the box shows no empty gap until SetReasonText gives it text.
    reason_ = Paragraph(QString(), this);
    reason_->setObjectName(QStringLiteral("NoDeviceReason"));
    reason_->setStyleSheet(QStringLiteral("color: rgb(160, 0, 0); background: rgb(242, 242, 242);"));
    reason_->hide();
    outer->addWidget(reason_);

    outer->addWidget(Paragraph(QStringLiteral("Unplug your storage media and plug it again. Once you have connected your "
                                              "media, click on 'Retry' button to continue."), this));
    outer->addWidget(Paragraph(QStringLiteral("Please enable USB Mass Storage mode (or File Transfer mode) of your device "
                                              "and connect on USB port of your System."), this));
    outer->addWidget(Paragraph(QStringLiteral("If you are using a USB HUB to connect multiple USB Devices to your PC, "
                                              "Please remove the USB HUB from your PC and try connecting your storage "
                                              "media directly to the usb port of your System."), this));
    outer->addWidget(Paragraph(QStringLiteral("If you are trying to recover data from the storage of a digital device such "
                                              "(e.g. Media Players, Gaming Devices or Compatible Mobiles). You may need to "
                                              "disable the bundle application of such device."), this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    retry_ = MakeIconButton(QStringLiteral("Retry"), kIconRetry, 24, this);
    retry_->setObjectName(QStringLiteral("RetryButton"));
    cancel_ = MakeIconButton(QStringLiteral("Cancel"), kIconCancel, 24, this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    // When MakeIconButton gives no icon, the current style's reload and cancel icons are used
    // instead, so both buttons still carry one.
    if (retry_->icon().isNull()) retry_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    if (cancel_->icon().isNull()) cancel_->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // Retry is the default button: Enter presses it and emits retryRequested.
    retry_->setDefault(true);
    buttons->addWidget(retry_);
    buttons->addWidget(cancel_);
    outer->addLayout(buttons);

    // The contact line: web site and support address with their buttons.
    const ProgramState& state = ProgramState::Instance();
    // Row 0 holds the web site and row 1 the support address, left-aligned in column 0. The
    // stretch on the empty column 1 pushes the copy buttons (column 2) and the open or send
    // buttons (column 3) to the right edge.
    auto* contact = new QGridLayout;
    // The label shows a shortened form of the link, while a click goes through OpenWebsiteLink
    // rather than the shown text.
    auto* website = new LinkLabel(
        QString::fromStdString(ShortenUrlForDisplay(state.Contacts.WebsiteLink, false)), this);
    website->setObjectName(QStringLiteral("WebsiteLink"));
    auto* email = new LinkLabel(QString::fromStdString(state.Contacts.SupportEmailText), this);
    email->setObjectName(QStringLiteral("EmailLink"));
    auto* openSite = MakeIconButton(QStringLiteral("Open Website"), 380, 16, this);
    auto* sendMail = MakeIconButton(QStringLiteral("Send Mail"), 452, 16, this);
    auto* copyEmail = MakeIconButton(QStringLiteral("Copy Email"), 448, 16, this);
    auto* copyUrl = MakeIconButton(QStringLiteral("Copy URL"), 448, 16, this);
    contact->addWidget(website, 0, 0, Qt::AlignLeft);
    contact->addWidget(copyUrl, 0, 2);
    contact->addWidget(openSite, 0, 3);
    contact->addWidget(email, 1, 0, Qt::AlignLeft);
    contact->addWidget(copyEmail, 1, 2);
    contact->addWidget(sendMail, 1, 3);
    contact->setColumnStretch(1, 1);
    outer->addLayout(contact);

    // Retry only emits the signal, so the box stays open; Cancel rejects, so exec() or finished()
    // reports QDialog::Rejected.
    connect(retry_, &QPushButton::clicked, this, [this] { emit retryRequested(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(website, &LinkLabel::clicked, this, [] { OpenWebsiteLink(); });
    connect(openSite, &QPushButton::clicked, this, [] { OpenWebsiteLink(); });
    connect(copyUrl, &QPushButton::clicked, this, [] { CopyWebsiteLink(); });
    connect(email, &LinkLabel::clicked, this, [] { SendSupportMail(); });
    connect(sendMail, &QPushButton::clicked, this, [] { SendSupportMail(); });
    connect(copyEmail, &QPushButton::clicked, this, [] { CopySupportEmail(); });
    // Each contact's link and its two buttons go in as one group, the email group first and the
    // website group second.
    HideUnsetContacts({email, copyEmail, sendMail}, {website, copyUrl, openSite});

    setMinimumWidth(560);
}

QString NoDeviceWindow::HeadlineText() const { return headline_->text(); }

// An empty text hides the line again, so the layout closes the gap it leaves.
void NoDeviceWindow::SetReasonText(const QString& text) {
    reason_->setText(text);
    reason_->setVisible(!text.isEmpty());
}

// Only Retry is disabled, so Cancel stays usable while a retry is under way.
void NoDeviceWindow::SetRetryRunning(bool running) {
    retry_->setEnabled(!running);
}

// Escape rejects here and accepts the event so it goes no further. All other keys reach QDialog,
// so Enter still presses the default Retry button.
void NoDeviceWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace torvane
