/*
 * Builds and runs the main window: a banner, a tile per search mode, two summary lines, a contact
 * row and a bottom button row, all inside content_, which a ScrollHelper shows in the window.
 * OnInitDialog registers the window, resets shared search state, applies the edition layout and
 * fits to the screen. A mode click goes through ModeSelected to StartSearchDialog, which shows a
 * loading window and builds the drive list on a TaskJob worker; OnDriveListReady, queued to the
 * GUI thread, creates and shows the dialog. launchState_ runs Idle, Loading, Open, then Idle again
 * in OnSearchDialogFinished, and each launch step returns unless Idle.
 */
#include "app/main_window.h"
#include "app/dialog_registry.h"
#include "app/ui/action_icons.h"

#include "app/ui/colour_label.h"
#include "app/ui/gui_thread.h"
#include "app/ui/icon_button.h"
#include "app/ui/message_dialog.h"
#include "app/ui/scroll_helper.h"
#include "app/ui/search_dialog.h"
#include "app/ui/shell_links.h"
#include "app/ui/ui_fonts.h"
#include "app/ui/wait_window.h"
#include "base/main_window_state.h"
#include "base/program_state.h"
#include "base/start_up.h"
#include "base/text_routines.h"
#include "results/gui/scan_log_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <exception>

namespace torvane {
namespace {

// One background colour for the window, content_, the summary lines and the contact labels, so the
// labels' fill matches the page behind them.
QColor Background() { return QColor(242, 242, 242); }

// The banner across the top of the main window, drawn to the window's width.
class BannerStrip : public QWidget {
public:
    // The two heights double as the switch between looks: paintEvent draws the compact banner
    // whenever the strip is shorter than kTallHeight.
    static constexpr int kTallHeight = 86;
    static constexpr int kLowHeight = 40;

    explicit BannerStrip(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("Banner"));
        setFixedHeight(kTallHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // A low strip (the title only) for a small screen.
    void SetCompact(bool compact)
    {
        setFixedHeight(compact ? kLowHeight : kTallHeight);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The gradient runs diagonally from the top-left to the bottom-right corner and is rebuilt
        // on each paint, so it follows any change of width or height.
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(0x14, 0x4E, 0x86));
        g.setColorAt(1, QColor(0x2B, 0x86, 0xC9));
        p.fillRect(rect(), g);
        const bool low = height() < kTallHeight;
        const int margin = low ? 6 : 12;
        // Example: the tall strip (86) has a margin of 12 and a 62 px icon, the low strip (40) a
        // margin of 6 and a 28 px icon. In both, the text at x = 28 + iconSize starts 12 px past
        // the icon's right edge (16 + 62 = 78 against 90; 16 + 28 = 44 against 56).
        const int iconSize = height() - 2 * margin;
        p.drawPixmap(16, margin, ProgramIcon().pixmap(iconSize, iconSize));
        QFont title = GetSharedFonts().ConsolasBold18Font;
        title.setPixelSize(low ? 22 : 30);
        p.setFont(title);
        p.setPen(Qt::white);
        const int x = 28 + iconSize;
        // The compact banner centres the title over the whole height and returns before the
        // subtitle, which has no room in 40 px.
        if (low) {
            p.drawText(QRect(x, 0, width() - x - 10, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Torvane"));
            return;
        }
        p.drawText(QRect(x, 10, width() - x - 10, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Torvane"));
        QFont sub = GetSharedFonts().ArialRegular12Font;
        p.setFont(sub);
        p.setPen(QColor(0xDD, 0xEB, 0xF7));
        p.drawText(QRect(x, 48, width() - x - 10, 26), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Recover deleted and lost files from disks, memory cards and disk images"));
    }
};

// A mode picture that acts like its mode button when clicked.
class ClickablePicture : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        // The base handler runs first. The callback fires only for a left-button release still
        // inside the label, so pressing and dragging off the picture cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) onClick();
    }
};

// The index of a mode's tile in the per-mode arrays: its number, 0 for None.
int SlotOf(RecoveryMode mode) { return IsSearchMode(mode) ? RecoveryModeNumber(mode) : 0; }

}  // namespace

// Builds every control in a fixed order: banner, mode tiles, summaries, contacts, bottom row.
// Texts that depend on the edition, and tile visibility, are settled later in OnInitDialog.
MainWindow::MainWindow(QWidget* parent) : QWidget(parent)
{
    // The mode buttons open the search dialogs through the table.
    RegisterSearchDialogs();
    setObjectName(QStringLiteral("MainWindow"));
    const ProgramState& state = ProgramState::Instance();
    setWindowTitle(QString::fromStdString(state.ProgramDisplayName));
    setWindowIcon(ProgramIcon());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Background());
    setPalette(pal);
    setAutoFillBackground(true);

    // content_ holds every control and gets its own palette and fill. The ScrollHelper created at
    // the end of the constructor takes it together with this window.
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("MainContent"));
    content_->setPalette(pal);
    content_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(content_);
    // No top margin, so the banner meets the window's top edge; the 12 px at the bottom keeps the
    // button row off the edge.
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(10);
    banner_ = new BannerStrip(content_);
    layout->addWidget(banner_);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 4, 16, 0);
    body->setSpacing(10);
    layout->addLayout(body);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    const QString sig = QString::fromStdString(state.SignatureModeText);
    tiles->addWidget(BuildModeTile(RecoveryMode::Basic, kPictureBasic, QStringLiteral("Basic"),
                                   QStringLiteral("Basic Search"),
                                   QStringLiteral("Finds deleted files and folders through the file system of an "
                                                  "existing FAT16, FAT32, exFAT or NTFS volume.")));
    tiles->addWidget(BuildModeTile(
        RecoveryMode::Deep, kPictureDeep, QStringLiteral("Deep"), QStringLiteral("Deep Search"),
        QStringLiteral(
            "Sweeps every sector for folders and file systems whose boot data or partition entry is lost.")));
    tiles->addWidget(BuildModeTile(
        RecoveryMode::Photo, kPicturePhoto, QStringLiteral("Photo"), QStringLiteral("Photo Search"),
        QStringLiteral("Finds photos by their header signatures, whatever the state of the file system.")));
    tiles->addWidget(BuildModeTile(RecoveryMode::Video, kPictureVideo, QStringLiteral("Video"),
                                   QStringLiteral("Video Search"),
                                   QStringLiteral("Finds videos by their header signatures.")));
    tiles->addWidget(BuildModeTile(
        RecoveryMode::Signature, kPictureSignature, QStringLiteral("Sig-raw"), QStringLiteral("Vid-sig-raw Search"),
        QStringLiteral("Finds videos, documents, archives and music by their header signatures.")));
    body->addLayout(tiles);

    // summary1173_ has fixed text. summary1177_ starts empty and is filled only by
    // ApplyEditionLayout when signature search and photo or video search are all offered.
    summary1173_ = new ColourLabel(
        QStringLiteral("Basic and Deep Search modes read the file system structures of the storage media to find deleted "
                       "and lost files and folders with their names."),
        content_);
    summary1173_->setObjectName(QStringLiteral("Summary1173"));
    summary1173_->setWordWrap(true);
    summary1173_->SetColors(QColor(60, 60, 60), Background());
    body->addWidget(summary1173_);
    summary1177_ = new ColourLabel(QString(), content_);
    summary1177_->setObjectName(QStringLiteral("Summary1177"));
    summary1177_->setWordWrap(true);
    summary1177_->SetColors(QColor(60, 60, 60), Background());
    body->addWidget(summary1177_);

    body->addWidget(BuildContactRow());

    // The bottom row: Load Log on the left, the information buttons on the right.
    auto* bottom = new QHBoxLayout;
    loadLog_ = MakeIconButton(QStringLiteral("Load Log"), kIconLoadLog, 24, content_);
    loadLog_->setObjectName(QStringLiteral("LoadLogButton"));
    bottom->addWidget(loadLog_);
    bottom->addStretch();
    review_ = new QPushButton(QStringLiteral("Review"), content_);
    review_->setObjectName(QStringLiteral("ReviewButton"));
    ApplyActionIcon(review_, 20);
    // Only where the edition asks for it and the build set a review page.
    review_->setVisible(state.Profile.ReviewPromptFlag == 1 && ReviewPageSet());
    bottom->addWidget(review_);
    bottom->addStretch();
    about_ = MakeIconButton(QStringLiteral("About us"), kIconAbout, 24, content_);
    about_->setObjectName(QStringLiteral("AboutButton"));
    helpManual_ = MakeIconButton(QStringLiteral("Help Manual"), kIconHelpManual, 24, content_);
    helpManual_->setObjectName(QStringLiteral("HelpManualButton"));
    support_ = MakeIconButton(QStringLiteral("Support"), kIconSupport, 24, content_);
    support_->setObjectName(QStringLiteral("SupportButton"));
    support_->setFont(GetSharedFonts().ArialBold12Font);
    bottom->addWidget(about_);
    bottom->addWidget(helpManual_);
    bottom->addWidget(support_);
    body->addLayout(bottom);
    layout->addStretch();
    scrollHelper_ = std::make_unique<ScrollHelper>(this, content_);
    // The starting display size; FitToScreen replaces it when the layout turns compact or the
    // content does not fit the screen.
    scrollHelper_->SetDisplaySize(500, 300);

    connect(loadLog_, &QPushButton::clicked, this, [this] { OnLoadLog(); });
    connect(review_, &QPushButton::clicked, this, [] { OpenReviewPage(); });
    connect(about_, &QPushButton::clicked, this, [] { ShowAboutDialog(); });
    connect(helpManual_, &QPushButton::clicked, this, [] { OpenHelpFile(); });
    connect(support_, &QPushButton::clicked, this, [] { ShowSupportDialog(); });

    // Each 80 ms tick advances the loading window's bar through OnLoadingTimer while a dialog is
    // being prepared.
    loadingTimer_.setInterval(80);
    connect(&loadingTimer_, &QTimer::timeout, this, [this] { OnLoadingTimer(); });
}

MainWindow::~MainWindow()
{
    // Stops the drive-list worker and waits for it, so no job is left running. The job also checks
    // StopRequested before it posts a result.
    if (launchWorker_) launchWorker_->StopAndWait();
    // The global pointer is cleared only while it still names this window, so another registered
    // main window keeps its entry.
    if (Dialogs().MainDialogPtr == this) Dialogs().MainDialogPtr = nullptr;
}

// The picture, caption and button of a tile all lead to ModeSelected for the same mode. Its
// widgets are stored in the per-mode arrays at SlotOf(mode), so the edition and compact layouts
// can reach them later.
QWidget* MainWindow::BuildModeTile(RecoveryMode mode, int pictureId, const QString& buttonText, const QString& caption,
                                   const QString& description)
{
    auto* tile = new QFrame(content_);
    tile->setObjectName(QStringLiteral("ModeTile%1").arg(RecoveryModeNumber(mode)));
    tile->setFrameShape(QFrame::StyledPanel);
    // The rule uses the tile's object-name selector, so the border and white fill apply to the
    // frame alone and not to the labels and button inside it.
    tile->setStyleSheet(
        QStringLiteral("#ModeTile%1 { background: white; border: 1px solid #c9d3dd; border-radius: 6px; }")
            .arg(RecoveryModeNumber(mode)));
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* picture = new ClickablePicture(tile);
    picture->setObjectName(QStringLiteral("ModePicture%1").arg(RecoveryModeNumber(mode)));
    // Drawn at 72 px here; ApplyCompactLayout redraws it from pictureIds_ at 36 or 72 px, which is
    // why the id is kept.
    picture->setPixmap(torvane::ModePicture(pictureId, 72));
    picture->setAlignment(Qt::AlignCenter);
    picture->setCursor(Qt::PointingHandCursor);
    // The lambda captures this and mode; the picture is a child of the tile, which is a child of
    // content_, so it lives no longer than the window.
    picture->onClick = [this, mode] { ModeSelected(mode); };
    layout->addWidget(picture);

    auto* captionLabel = new ColourLabel(caption, tile);
    captionLabel->setObjectName(QStringLiteral("ModeCaption%1").arg(RecoveryModeNumber(mode)));
    captionLabel->setFont(GetSharedFonts().ConsolasBold12Font);
    captionLabel->SetColors(QColor(0x14, 0x4E, 0x86), Qt::white, ColourLabel::Transparent);
    captionLabel->setAlignment(Qt::AlignCenter);
    captionLabel->setCursor(Qt::PointingHandCursor);
    connect(captionLabel, &ColourLabel::clicked, this, [this, mode] { ModeSelected(mode); });
    layout->addWidget(captionLabel);

    // The per-mode description panel; the edition layout hides it.
    auto* descr = new ColourLabel(description, tile);
    descr->setObjectName(QStringLiteral("ModeDescription%1").arg(RecoveryModeNumber(mode)));
    descr->setWordWrap(true);
    descr->SetColors(QColor(33, 33, 33), QColor(243, 250, 254));
    layout->addWidget(descr);
    layout->addStretch();

    auto* button = new QPushButton(buttonText, tile);
    button->setObjectName(QStringLiteral("ModeButton%1").arg(RecoveryModeNumber(mode)));
    // The button's visible text is short (for example "Basic"), so screen readers and the tooltip
    // get the longer caption instead.
    button->setAccessibleName(caption);
    button->setToolTip(caption);
    button->setMinimumHeight(34);
    button->setCursor(Qt::PointingHandCursor);
    // The focus rule adds a 3 px border and cuts the padding by the same 3 px (6 to 3, 18 to 15),
    // so a focused button keeps its size and its text stays in place.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1f6fb5; color: white; border: none; border-radius: 4px; font-weight: bold; padding: 6px 18px; }"
        "QPushButton:hover { background: #2b86c9; } QPushButton:pressed { background: #144e86; }"
        "QPushButton:focus { border: 3px solid #ffb000; padding: 3px 15px; }"
        "QPushButton:disabled { background: #9bb3c9; }"));
    connect(button, &QPushButton::clicked, this, [this, mode] { ModeSelected(mode); });
    layout->addWidget(button);

    tile->setMinimumWidth(150);
    // The five search modes fill slots SlotOf(Basic) through SlotOf(Signature), while slot 0 stays
    // null. The loops in ApplyEditionLayout and ApplyCompactLayout walk that range, and
    // FitToScreen walks all six, skipping nulls.
    pictureIds_[SlotOf(mode)] = pictureId;
    tiles_[SlotOf(mode)] = tile;
    modeButtons_[SlotOf(mode)] = button;
    captions_[SlotOf(mode)] = captionLabel;
    pictures_[SlotOf(mode)] = picture;
    descriptions_[SlotOf(mode)] = descr;
    return tile;
}

// Builds two rows, email and website, each with a label, a clickable link and two buttons.
// Clicking a link does the same as its Send Email or Open Website button.
QWidget* MainWindow::BuildContactRow()
{
    const ContactTexts& contacts = ProgramState::Instance().Contacts;
    auto* box = new QWidget(content_);
    box->setObjectName(QStringLiteral("ContactRow"));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 4, 0, 4);
    auto* emailLabel = new ColourLabel(QStringLiteral("Support Email :"), box);
    emailLabel->SetColors(Qt::black, Background());
    auto* webLabel = new ColourLabel(QStringLiteral("Website :"), box);
    webLabel->SetColors(Qt::black, Background());
    emailLink_ = new LinkLabel(QString::fromStdString(contacts.SupportEmailText), box);
    emailLink_->setObjectName(QStringLiteral("EmailLink"));
    // Only the displayed text is shortened; the copy and open actions are separate functions
    // called without this label's text.
    websiteLink_ = new LinkLabel(QString::fromStdString(ShortenUrlForDisplay(contacts.WebsiteLink, false)), box);
    websiteLink_->setObjectName(QStringLiteral("WebsiteLink"));
    auto* copyEmail = MakeIconButton(QStringLiteral("Copy Email"), kIconCopy, 16, box);
    copyEmail->setObjectName(QStringLiteral("CopyEmail"));
    auto* sendEmail = MakeIconButton(QStringLiteral("Send Email"), kIconSendEmail, 16, box);
    sendEmail->setObjectName(QStringLiteral("SendEmail"));
    auto* copyUrl = MakeIconButton(QStringLiteral("Copy URL"), kIconCopy, 16, box);
    copyUrl->setObjectName(QStringLiteral("CopyUrl"));
    auto* openSite = MakeIconButton(QStringLiteral("Open Website"), kIconOpenWebsite, 16, box);
    openSite->setObjectName(QStringLiteral("OpenWebsite"));
    grid->addWidget(emailLabel, 0, 0);
    grid->addWidget(emailLink_, 0, 1, Qt::AlignLeft);
    grid->addWidget(copyEmail, 0, 3);
    grid->addWidget(sendEmail, 0, 4);
    grid->addWidget(webLabel, 1, 0);
    grid->addWidget(websiteLink_, 1, 1, Qt::AlignLeft);
    grid->addWidget(copyUrl, 1, 3);
    grid->addWidget(openSite, 1, 4);
    // Column 2 holds nothing and takes all spare width, pushing the copy and send/open buttons to
    // the right edge while the links stay left.
    grid->setColumnStretch(2, 1);
    connect(copyEmail, &QPushButton::clicked, this, [] { CopySupportEmail(); });
    connect(sendEmail, &QPushButton::clicked, this, [] { SendSupportMail(); });
    connect(emailLink_, &LinkLabel::clicked, this, [] { SendSupportMail(); });
    connect(copyUrl, &QPushButton::clicked, this, [] { CopyWebsiteLink(); });
    connect(openSite, &QPushButton::clicked, this, [] { OpenWebsiteLink(); });
    connect(websiteLink_, &LinkLabel::clicked, this, [] { OpenWebsiteLink(); });
    // The email row's widgets and the website row's widgets are passed as two separate groups.
    HideUnsetContacts({emailLabel, emailLink_, copyEmail, sendEmail}, {webLabel, websiteLink_, copyUrl, openSite},
                      box);
    return box;
}

// A mode outside the search modes maps to slot 0, which no tile fills, so these accessors return
// null for it.
QPushButton* MainWindow::ModeButton(RecoveryMode mode) const { return modeButtons_[SlotOf(mode)]; }
ColourLabel* MainWindow::ModeCaption(RecoveryMode mode) const { return captions_[SlotOf(mode)]; }
QLabel* MainWindow::ModePicture(RecoveryMode mode) const { return pictures_[SlotOf(mode)]; }
QWidget* MainWindow::ModeDescription(RecoveryMode mode) const { return descriptions_[SlotOf(mode)]; }

// Sets MainDialogPtr so the CloseLoadingWindow service and RelayoutSearchDialog can find this
// window. It resets the found counts, the selected mode and the main-window flags before any scan
// log or search runs.
void MainWindow::OnInitDialog()
{
    ProgramState& state = ProgramState::Instance();
    MainWindowState& main = MainWindowState::Instance();
    Dialogs().MainDialogPtr = this;
    setWindowTitle(QString::fromStdString(state.ProgramDisplayName));

    review_->setVisible(state.Profile.ReviewPromptFlag == 1 && ReviewPageSet());
    state.StatusFileCount = 0;
    state.StatusFolderCount = 0;
    state.RecoveryMode = RecoveryMode::None;
    main.LogicalDrivesListed = 0;
    main.PartitionSearchBusy = 0;
    main.PartitionSearchRunning = 0;
    main.SearchDialogShown = 0;

    // Caption of the signature mode from the edition's mode text.
    captions_[SlotOf(RecoveryMode::Signature)]->setText(QString::fromStdString(state.SignatureModeText) +
                                                        QStringLiteral(" Search"));

    // A scan log named on the command line opens its dialog now, before the
    // main window first shows.
    if (Services().OpenScanLog && !state.PendingScanLogPath.Empty()) Services().OpenScanLog(*this);
    // When the scan log run asked the program to exit, the layout and screen fit are skipped.
    if (ExitRequested()) return;

    // The edition layout comes first: it hides tiles and descriptions, and FitToScreen must
    // measure the content without them.
    ApplyEditionLayout();
    FitToScreen();
}

void MainWindow::ApplyEditionLayout()
{
    const ProgramState& state = ProgramState::Instance();
    const EditionProfile& profile = state.Profile;
    // The Video mode has no tile unless the edition offers it.
    tiles_[SlotOf(RecoveryMode::Video)]->setVisible(profile.EnableVideoSearch != 0);
    tiles_[SlotOf(RecoveryMode::Photo)]->setVisible(profile.EnablePhotoSearch != 0);
    tiles_[SlotOf(RecoveryMode::Signature)]->setVisible(profile.EnableSignatureSearch != 0);
    // Example: signature 1, photo 0, video 1 gives the shared summary and hides all five
    // descriptions; with signature 0 the descriptions stay and summary1177_ stays empty. A flag of
    // 2 shows a tile through the != 0 tests but does not satisfy this == 1 test.
    if (profile.EnableSignatureSearch == 1 && (profile.EnablePhotoSearch == 1 || profile.EnableVideoSearch == 1)) {
        summary1177_->setText(QStringLiteral("Photo and ") + QString::fromStdString(state.SignatureModeText) +
                                QStringLiteral(" Search modes are use signature search algorithm to find the various file "
                                               "types regardless of file system structure of storage media."));
        for (int slot = SlotOf(RecoveryMode::Basic); slot <= SlotOf(RecoveryMode::Signature); ++slot)
            descriptions_[slot]->hide();
    }
}

void MainWindow::ApplyCompactLayout(bool compact)
{
    // Nothing is redone when the look is unchanged, so repeated fits on the same screen do not
    // redraw every picture.
    if (compact == compact_) return;
    compact_ = compact;
    // banner_ is only ever the BannerStrip made in the constructor, so the static_cast holds.
    static_cast<BannerStrip*>(banner_)->SetCompact(compact);
    if (auto* layout = qobject_cast<QBoxLayout*>(content_->layout())) layout->setSpacing(compact ? 6 : 10);
    for (int slot = SlotOf(RecoveryMode::Basic); slot <= SlotOf(RecoveryMode::Signature); ++slot) {
        QWidget* tile = tiles_[slot];
        // Slots whose tile was never built stay null and are skipped.
        if (tile == nullptr) continue;
        tile->setMinimumWidth(compact ? 120 : 150);
        if (auto* layout = qobject_cast<QBoxLayout*>(tile->layout())) {
            const int margin = compact ? 6 : 12;
            layout->setContentsMargins(margin, margin, margin, margin);
            layout->setSpacing(compact ? 4 : 8);
        }
        pictures_[slot]->setPixmap(torvane::ModePicture(pictureIds_[slot], compact ? 36 : 72));
        modeButtons_[slot]->setMinimumHeight(compact ? 28 : 34);
        // A long caption ("Signature Search") takes two lines in a narrow tile.
        captions_[slot]->setWordWrap(compact);
    }
}

void MainWindow::FitToScreen()
{
    // A narrow or short screen (a small one, or any at a large scale) takes
    // the compact layout; the tiles then no longer ask for their full row.
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    // Example: an available area of 1366×728 keeps the full layout, while 800×600 (width under
    // 900) or 1280×500 (height under 520) switches to compact.
    if (screen != nullptr) {
        const QSize avail = screen->availableGeometry().size();
        ApplyCompactLayout(avail.width() < 900 || avail.height() < 520);
    }
    // Tiles and descriptions hidden by the edition layout no longer count:
    // the tiles' own layouts are brought up to date first (their size hints
    // would otherwise still include the hidden descriptions until the event
    // loop runs).
    for (QWidget* tile : tiles_) {
        // invalidate followed by activate recomputes each tile's layout now rather than at the
        // next event-loop pass.
        if (tile != nullptr && tile->layout() != nullptr) {
            tile->layout()->invalidate();
            tile->layout()->activate();
        }
    }
    content_->layout()->invalidate();
    content_->layout()->activate();
    // The full layout asks for at least 880 px of width, so the tile row is not squeezed; the
    // compact layout sets no minimum.
    QSize wanted = content_->sizeHint().expandedTo(QSize(compact_ ? 0 : 880, 0));
    // Wrapped texts are as tall as the width they get, not the narrower width
    // the plain size hint assumes.
    if (content_->hasHeightForWidth()) {
        const int height = content_->heightForWidth(wanted.width());
        // A non-positive answer leaves the plain size hint's height in place.
        if (height > 0) wanted.setHeight(height);
    }
    // Four extra pixels each way around the content's own size.
    QSize size = wanted + QSize(4, 4);
    if (screen != nullptr) {
        // 20 px of width and 40 px of height are left free of the available area; for example,
        // 1024×700 available bounds the window to 1004×660.
        const QSize avail = screen->availableGeometry().size() - QSize(20, 40);
        if (avail.isValid()) {
            // screenFit_ is only ever set here and never cleared, so a later larger screen still
            // keeps the scrolling path.
            if (size.width() > avail.width() || size.height() > avail.height()) screenFit_ = true;
            size = size.boundedTo(avail);
        }
    }
    // Here the compact layout fits, so the display size becomes exactly the content's wanted size.
    if (compact_ && !screenFit_) {
        // The compact content is smaller than the display size the window
        // was built with: that size would bring scroll bars to a window that
        // holds all of it.
        scrollHelper_->SetDisplaySize(wanted.width(), wanted.height());
    }
    // Once the content does not fit, the display size stays 20 px larger than the content both
    // ways, and the open search dialog follows through RelayoutSearchDialog.
    if (screenFit_) {
        // The window is smaller than its content: keep a margin past the
        // content's edges and let the search dialog follow.
        scrollHelper_->SetDisplaySize(wanted.width() + 20, wanted.height() + 20);
    }
    // resize precedes UpdateScrollInfo so the scroll state is worked out from the window's new
    // size.
    resize(size);
    scrollHelper_->UpdateScrollInfo();
    if (screenFit_) RelayoutSearchDialog();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window shown again after a search dialog is enabled again.
    setEnabled(true);
    // A change of the display (resolution, monitor) fits the window again.
    if (!screenWatched_ && screen() != nullptr) {
        // screenWatched_ makes the connection once per window, so repeated show events do not
        // stack up FitToScreen calls.
        screenWatched_ = true;
        connect(screen(), &QScreen::availableGeometryChanged, this, [this] { FitToScreen(); });
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Enter on a focused mode button presses it, as Space does; elsewhere
    // Escape, Enter and Ctrl+Break do nothing on the main window.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // Only an enabled button whose object name starts with "ModeButton" (the tiles' buttons)
        // is clicked; Enter on any other widget falls through to the switch below.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused && focused->isEnabled() && focused->objectName().startsWith(QStringLiteral("ModeButton"))) {
            event->accept();
            focused->click();
            return;
        }
    }
    // These keys are accepted and dropped, so they never reach the default handling; F1 opens the
    // Support dialog.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Cancel:
        event->accept();
        return;
    case Qt::Key_F1:
        event->accept();
        ShowSupportDialog();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window only goes with the process.
    event->ignore();
    // Every close request is ignored here and handed to OnClose, which leaves only by ending the
    // process.
    OnClose();
}

void MainWindow::OnClose()
{
    // show() brings the window back first if a search dialog had hidden it, so the question is
    // asked over a shown main window.
    show();
    const QString question = QString::fromStdString(ProgramState::Instance().Messages.ExitQuestionText);
    // Answering no returns with the window still open and nothing changed.
    if (!AskYesNo(this, question)) return;
    // Order: the populate window closes, the exit sequence runs with this window, and the process
    // ends with code 0.
    ClosePopulateWindow(false);
    RunExitSequence(this);
    ExitProgram(0);
}

void MainWindow::OnBasicSearch() { ModeSelected(RecoveryMode::Basic); }
void MainWindow::OnVideoSearch() { ModeSelected(RecoveryMode::Video); }
void MainWindow::OnSignatureSearch() { ModeSelected(RecoveryMode::Signature); }

void MainWindow::ModeSelected(RecoveryMode mode)
{
    // Clicks during a launch or while a dialog is open are ignored, as are clicks while either
    // scan log loader thread is non-zero.
    if (launchState_ != LaunchState::Idle) return;
    // No search starts while a scan log is being loaded.
    const MainWindowState& main = MainWindowState::Instance();
    if (main.BasicLogLoadThread.load() != 0 || main.DeepLogLoadThread.load() != 0) return;
    ProgramState& state = ProgramState::Instance();
    // StartSearchDialog and OnDriveListReady read the mode back from ProgramState, not from an
    // argument.
    state.RecoveryMode = mode;
    MainWindowState::Instance().LogicalDrivesListed = 0;
    StartSearchDialog();
}

void MainWindow::StartSearchDialog()
{
    // Guarded again because StartSearchDialog is public and can be called without ModeSelected.
    if (launchState_ != LaunchState::Idle) return;
    ProgramState& state = ProgramState::Instance();
    const RecoveryMode mode = state.RecoveryMode.load();
    state.PendingScanLogPath.Clear();

    // The state becomes Loading before anything is shown, so clicks arriving while the loading
    // window comes up are turned away.
    launchState_ = LaunchState::Loading;
    loadingWnd_ = new WaitWindow(this);
    loadingWnd_->setAttribute(Qt::WA_DeleteOnClose);
    loadingTicks_ = 0;
    SetProgressRange64(loadingWnd_->ProgressBar(), 0, 100, 2);
    // Centres the loading window on the main window's centre in global coordinates.
    const QPoint centre = mapToGlobal(rect().center());
    loadingWnd_->move(centre - QPoint(loadingWnd_->width() / 2, loadingWnd_->height() / 2));
    loadingWnd_->show();
    loadingWnd_->raise();
    loadingTimer_.start();
    // The main window is disabled for the whole launch; showEvent enables it again when the window
    // is shown after the dialog.
    DisableMainWindow();

    // The slow part (listing disks, partitions and drives) runs on a worker;
    // the dialog itself is built on this thread when the list is ready.
    if (launchWorker_) launchWorker_->Wait();
    // The builder is copied into the job, so the worker calls this copy and not the shared
    // services table. A null builder leaves drives null with failed false, and the dialog is still
    // created.
    auto builder = Services().BuildDriveList;
    QPointer<MainWindow> self(this);
    // The job catches any exception from the builder, logs it under the mode's label and reports
    // failed. The result always travels through a queued call on qApp. If Start fails, RunHere
    // runs the job on this thread, and the result still arrives later through the event loop.
    launchWorker_ = std::make_unique<TaskJob>([self, builder, mode](const Job& job) {
        std::shared_ptr<DriveListSnapshot> drives;
        bool failed = false;
        try {
            if (builder) drives = builder(mode);
        } catch (const std::exception& e) {
            failed = true;
            LogCaughtError(GetModeLabel(mode), "Loading drives...", e.what());
        } catch (...) {
            failed = true;
            LogCaughtError(GetModeLabel(mode), "Loading drives...", kUnknownCaughtError);
        }
        // A main window that is going away stopped the job and takes no list.
        if (job.StopRequested()) return;
        QMetaObject::invokeMethod(
            qApp, [self, drives, failed] {
                // The QPointer is checked on the GUI thread, so a main window destroyed in the
                // meantime receives nothing.
                if (self) self->OnDriveListReady(drives, failed);
            },
            Qt::QueuedConnection);
    });
    // Without a thread the list is built here; it still arrives queued.
    if (!launchWorker_->Start()) launchWorker_->RunHere();
}

void MainWindow::OnLoadingTimer()
{
    // Ticks that arrive after the loading window is gone change nothing.
    if (loadingWnd_.isNull()) return;
    ++loadingTicks_;
    UpdateProgress64(loadingWnd_->ProgressBar(), 0, 100, static_cast<std::uint64_t>(loadingTicks_), 1, false);
}

// Stops the timer, then hides the loading window and schedules its deletion. Further calls only
// stop the timer again, because the pointer is cleared.
void MainWindow::CloseLoadingWindow()
{
    loadingTimer_.stop();
    if (!loadingWnd_.isNull()) {
        loadingWnd_->hide();
        loadingWnd_->deleteLater();
        loadingWnd_ = nullptr;
    }
}

void MainWindow::OnDriveListReady(std::shared_ptr<DriveListSnapshot> drives, bool failed)
{
    // The worker hands the list over just before it leaves: the list is
    // taken again shortly rather than waiting here for a worker of low
    // priority that a busy machine keeps from a processor.
    if (launchWorker_ && launchWorker_->Running()) {
        // While the worker still reports Running, the same call is tried again every 2 ms with the
        // same list, so the Wait below never blocks for long.
        QTimer::singleShot(2, this, [this, drives, failed] { OnDriveListReady(drives, failed); });
        return;
    }
    if (launchWorker_) launchWorker_->Wait();
    if (ExitRequested()) return;
    const RecoveryMode mode = ProgramState::Instance().RecoveryMode.load();
    // A failed build skips creation; otherwise the mode's factory from the table makes the dialog
    // with no parent. A null result sends the window back to Idle.
    SearchDialogBase* dialog = failed ? nullptr : CreateSearchDialog(mode, nullptr);
    if (dialog == nullptr) {
        // Nothing to open: back to the main window, ready for another try.
        CloseLoadingWindow();
        // Resets the mode to None, so OnSearchDialogFinished and the next click start from no
        // selected mode.
        ProgramState::Instance().RecoveryMode = RecoveryMode::None;
        launchState_ = LaunchState::Idle;
        ShowMainWindow();
        return;
    }
    launchState_ = LaunchState::Open;
    searchDialog_ = dialog;
    // Automatic delete-on-close is turned off; OnSearchDialogFinished deletes the dialog after
    // clearing searchDialog_, so the pointer never names a dialog already being destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(dialog, &QDialog::finished, this, [this] { OnSearchDialogFinished(); });
    // The dialog takes its drive list while the loading window still shows;
    // once it is on screen it hides this window and closes the loading one.
    dialog->BeginSession(std::move(drives));
    // Application modality keeps the hidden main window and its buttons from taking input while
    // the dialog is up.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::OnSearchDialogFinished()
{
    // The dialog is taken and the pointer cleared before anything else runs, so OpenSearchDialog
    // returns null from here on.
    SearchDialogBase* dialog = searchDialog_.data();
    searchDialog_ = nullptr;
    launchState_ = LaunchState::Idle;
    if (dialog != nullptr) dialog->deleteLater();
    // Closes the loading window too, in case the dialog finished before it closed it.
    CloseLoadingWindow();
    if (ExitRequested()) return;
    // The main window is shown again when the mode went back to None or when the dialog left it
    // hidden.
    if (ProgramState::Instance().RecoveryMode.load() == RecoveryMode::None || !isVisible())
        ShowMainWindow();
}

// An empty path, a cancelled choice, changes nothing. Otherwise the path is stored for the
// OpenScanLog service and the found counts are reset and shown before the log opens. Without that
// service, the path is cleared and the invalid scan log message is shown instead.
void MainWindow::OnLoadLog()
{
    ProgramState& state = ProgramState::Instance();
    const QString path = AskScanLogOpenPath(this);
    if (path.isEmpty()) return;
    state.PendingScanLogPath.Set(path.toStdString());
    state.StatusFileCount = 0;
    state.StatusFolderCount = 0;
    ShowFoundCountStatus();
    if (Services().OpenScanLog) {
        Services().OpenScanLog(*this);
    } else {
        state.PendingScanLogPath.Clear();
        ShowMessage(this, QString::fromStdString(state.Messages.InvalidScanLogText));
    }
}

void RelayoutSearchDialog()
{
    // The work runs through RunOnGuiThread and reads MainDialogPtr only there, so a main window
    // gone by then leaves nothing to do.
    RunOnGuiThread([] {
        // Only once the main window did not fit the screen: the dialog then
        // takes the main window's size and scrolls over the same display size.
        auto* main = qobject_cast<MainWindow*>(Dialogs().MainDialogPtr.data());
        if (main == nullptr || !main->ScreenFitFlag()) return;
        main->update();
        SearchDialogBase* d = CurrentSearchDialog();
        if (d == nullptr) return;
        d->resize(main->size());
        const QSize display = main->GetScrollHelper()->DisplaySize();
        // The dialog scrolls over the same display size as the main window, which FitToScreen set
        // 20 px larger than the content.
        d->GetScrollHelper()->SetDisplaySize(display.width(), display.height());
        d->update();
    });
}

}  // namespace torvane
