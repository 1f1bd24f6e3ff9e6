/*
 * Builds the About, Support and Review dialogs on one base, which sets the program icon, paints a
 * fixed light grey background and adds a shared contact block. Each derived constructor lays out
 * its own top part and then calls AddContactBlock. That call creates email_, website_ and ok_,
 * plus review_ when asked, so a constructor can connect ok_ only after it returns. Contact texts
 * are read from ProgramState's Contacts. The links and buttons call the shell helpers that copy,
 * mail or open them, and HideUnsetContacts receives both rows together with the heading.
 */
#include "app/ui/info_dialogs.h"
#include "app/ui/action_icons.h"

#include "app/ui/colour_label.h"
#include "app/ui/icon_button.h"
#include "app/ui/shell_links.h"
#include "app/ui/ui_fonts.h"
#include "base/program_state.h"
#include "base/start_up.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

namespace torvane {
namespace {

// Wraps by default and forces the text colour to black, so captions read the same on the fixed
// grey background whatever palette the style gives. Callers pass wrap=false for captions sitting
// in grid cells or button rows.
QLabel* Text(const QString& text, QWidget* parent, bool wrap = true)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(wrap);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(pal);
    return label;
}

}  // namespace

// A literal string; nothing here reads it from ProgramState or the build.
QString ProgramVersionText()
{
    return QStringLiteral("Version 0.1.0");
}

// Applied in the base constructor, so every derived dialog has the grey background before its own
// widgets are made.
InfoDialogBase::InfoDialogBase(QWidget* parent) : QDialog(parent)
{
    setWindowIcon(ProgramIcon());
    ApplyBackground();
}

// setAutoFillBackground makes the dialog fill its own area with the palette's Window colour, grey
// 242,242,242, instead of leaving it to the style.
void InfoDialogBase::ApplyBackground()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(242, 242, 242));
    setPalette(pal);
    setAutoFillBackground(true);
}

// Grid row 0 holds the email caption, link, Copy and Send buttons, and row 1 holds the website
// ones. Column 1 gets the spare width (stretch 1), so the links stay left and the buttons keep to
// the right.
void InfoDialogBase::AddContactBlock(QVBoxLayout* layout, bool withReview, const QString& emailLabel)
{
    // The texts are copied into the labels here, once. A later change to Contacts does not reach a
    // dialog that is already built.
    const ContactTexts& contacts = ProgramState::Instance().Contacts;
    auto* heading = Text(QStringLiteral("If you are facing any difficulty, please contact us with the details of your data loss case :"), this);
    layout->addWidget(heading);

    auto* grid = new QGridLayout;
    auto* emailCaption = Text(emailLabel, this, false);
    grid->addWidget(emailCaption, 0, 0);
    email_ = new LinkLabel(QString::fromStdString(contacts.SupportEmailText), this);
    email_->setObjectName(QStringLiteral("EmailLink"));
    grid->addWidget(email_, 0, 1, Qt::AlignLeft);
    auto* websiteCaption = Text(QStringLiteral("Website :"), this, false);
    grid->addWidget(websiteCaption, 1, 0);
    // Only the display text is shortened. Copy URL and Open Website call CopyWebsiteLink and
    // OpenWebsiteLink, which take nothing from this label.
    website_ = new LinkLabel(QString::fromStdString(ShortenUrlForDisplay(contacts.WebsiteLink, false)), this);
    website_->setObjectName(QStringLiteral("WebsiteLink"));
    grid->addWidget(website_, 1, 1, Qt::AlignLeft);

    auto* copyEmail = MakeIconButton(QStringLiteral("Copy Email"), kIconCopy, 16, this);
    copyEmail->setObjectName(QStringLiteral("CopyEmail"));
    auto* sendEmail = MakeIconButton(QStringLiteral("Send Email"), kIconSendEmail, 16, this);
    sendEmail->setObjectName(QStringLiteral("SendEmail"));
    auto* copyUrl = MakeIconButton(QStringLiteral("Copy URL"), kIconCopy, 16, this);
    copyUrl->setObjectName(QStringLiteral("CopyUrl"));
    auto* openSite = MakeIconButton(QStringLiteral("Open Website"), kIconOpenWebsite, 16, this);
    openSite->setObjectName(QStringLiteral("OpenWebsite"));
    grid->addWidget(copyEmail, 0, 2);
    grid->addWidget(sendEmail, 0, 3);
    grid->addWidget(copyUrl, 1, 2);
    grid->addWidget(openSite, 1, 3);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    // The helpers take no argument from the dialog. Clicking a link label does the same as its
    // Send Email or Open Website button.
    connect(copyEmail, &QPushButton::clicked, this, [] { CopySupportEmail(); });
    connect(copyUrl, &QPushButton::clicked, this, [] { CopyWebsiteLink(); });
    connect(sendEmail, &QPushButton::clicked, this, [] { SendSupportMail(); });
    connect(email_, &LinkLabel::clicked, this, [] { SendSupportMail(); });
    connect(openSite, &QPushButton::clicked, this, [] { OpenWebsiteLink(); });
    connect(website_, &LinkLabel::clicked, this, [] { OpenWebsiteLink(); });
    // Both rows and the heading are passed in one call, so the helper can deal with each row and
    // with the heading line together.
    HideUnsetContacts({emailCaption, email_, copyEmail, sendEmail}, {websiteCaption, website_, copyUrl, openSite},
                      heading);

    auto* row = new QHBoxLayout;
    if (withReview) {
        review_ = new QPushButton(QStringLiteral("Review"), this);
        review_->setObjectName(QStringLiteral("ReviewButton"));
        ApplyActionIcon(review_, 20);
        // Not auto-default, so when this button has focus Enter still goes to OK, the default
        // button.
        review_->setAutoDefault(false);
        // Visible only when ReviewPromptFlag is exactly 1 and ReviewPageSet() holds. Otherwise the
        // button is still created, hidden, so ReviewButton() returns a widget rather than null.
        review_->setVisible(ProgramState::Instance().Profile.ReviewPromptFlag == 1 && ReviewPageSet());
        connect(review_, &QPushButton::clicked, this, [] { OpenReviewPage(); });
        row->addWidget(review_);
    }
    row->addStretch();
    // Added after the stretch, so OK sits at the right edge. setDefault lets Enter press it from
    // anywhere in the dialog.
    ok_ = MakeIconButton(QStringLiteral("OK"), kIconOk, 24, this);
    ok_->setObjectName(QStringLiteral("OkButton"));
    ok_->setDefault(true);
    row->addWidget(ok_);
    layout->addLayout(row);
}

// The top row holds the 64-pixel program icon, then a column with name, version and description
// that takes the row's spare width (stretch 1).
AboutDialog::AboutDialog(QWidget* parent) : InfoDialogBase(parent)
{
    setObjectName(QStringLiteral("CAbout_Dlg"));
    setWindowTitle(QStringLiteral("About us"));
    const ProgramState& state = ProgramState::Instance();
    auto* layout = new QVBoxLayout(this);

    auto* head = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setPixmap(ProgramIcon().pixmap(64, 64));
    head->addWidget(picture);
    auto* titles = new QVBoxLayout;
    title_ = Text(QString::fromStdString(state.ProgramDisplayName), this, false);
    title_->setObjectName(QStringLiteral("TitleLabel"));
    title_->setFont(GetSharedFonts().ConsolasBold12Font);
    titles->addWidget(title_);
    auto* version = Text(ProgramVersionText(), this, false);
    version->setObjectName(QStringLiteral("VersionLabel"));
    titles->addWidget(version);
    titles->addWidget(Text(QStringLiteral("Finds deleted and lost files and folders on disks, memory cards and disk images, "
                                          "and copies them to a folder of your choice. Devices are only ever read."), this));
    head->addLayout(titles, 1);
    layout->addLayout(head);

    auto* helpRow = new QHBoxLayout;
    helpRow->addWidget(Text(QStringLiteral("To find help topics or open software manual"), this, false));
    helpManual_ = MakeIconButton(QStringLiteral("Launch Software Help Manual"), kIconHelpManual, 24, this);
    helpManual_->setObjectName(QStringLiteral("HelpManualButton"));
    helpRow->addWidget(helpManual_);
    helpRow->addStretch();
    layout->addLayout(helpRow);
    connect(helpManual_, &QPushButton::clicked, this, [] { OpenHelpFile(); });

    // withReview is true, so the Review button may appear. ok_ exists only after this call, which
    // is why the accept connection follows it.
    AddContactBlock(layout, true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(600);
}

SupportDialog::SupportDialog(QWidget* parent) : InfoDialogBase(parent)
{
    setObjectName(QStringLiteral("CHelp"));
    setWindowTitle(QStringLiteral("Support"));
    auto* layout = new QVBoxLayout(this);
    auto* hint = Text(QStringLiteral("To find help topics or open software manual"), this);
    hint->setObjectName(QStringLiteral("HintLabel"));
    hint->setFont(GetSharedFonts().ArialBold12Font);
    layout->addWidget(hint);
    AddContactBlock(layout, true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    // QKeySequence::HelpContents is the platform's help key. The shortcut belongs to this dialog,
    // so it fires only while this dialog's window is active.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, [] { OpenHelpFile(); });
    setMinimumWidth(560);
}

ReviewDialog::ReviewDialog(QWidget* parent) : InfoDialogBase(parent)
{
    setObjectName(QStringLiteral("CReview_Form"));
    setWindowTitle(QStringLiteral("Review us on Google"));
    auto* layout = new QVBoxLayout(this);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("ReviewPanel"));
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, FromColorRef(0xD4EEFA));
    panel->setPalette(pal);
    panel->setAutoFillBackground(true);
    auto* panelLayout = new QHBoxLayout(panel);
    auto* star = new QLabel(panel);
    star->setPixmap(LoadIconResource(kIconReview, 48, 48).pixmap(48, 48));
    panelLayout->addWidget(star);
    auto* lines = new QVBoxLayout;
    auto* head1 = Text(QStringLiteral("Show your Support for our FREEWARE Apps."), panel);
    head1->setFont(CreateUiFont(18, 700, QStringLiteral("Verdana")));
    auto* head2 = Text(QStringLiteral("Your positive reviews encourage us developing more Freeware Apps."), panel);
    head2->setFont(CreateUiFont(18, 400, QStringLiteral("Verdana")));
    lines->addWidget(head1);
    lines->addWidget(head2);
    panelLayout->addLayout(lines, 1);
    layout->addWidget(panel);

    // withReview is false here because OK itself opens the review page. The email caption is the
    // shorter "Email :".
    AddContactBlock(layout, false, QStringLiteral("Email :"));
    ok_->setText(QStringLiteral("OK"));
    // Goes through OnOK rather than straight to accept, so the review page opens before the dialog
    // ends.
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    setMinimumWidth(560);
}

// The page is opened first, then the dialog is accepted. The close box rejects without ever
// reaching this.
void ReviewDialog::OnOK()
{
    OpenReviewPage();
    accept();
}

}  // namespace torvane
