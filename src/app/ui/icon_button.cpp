/*
 * Draws the program's icons and pictures with QPainter and builds the buttons that show them.
 * Every drawing starts from a transparent square canvas and places its shapes at fractions of the
 * side, so one routine serves every size. LoadIconResource maps an icon id to a drawn picture, a
 * badge, or a theme icon with a style fallback. IconButton::SetIcon prefers the icon of an action
 * found by the button's caption and uses the id only otherwise. MakeIconButton and MakeOkCancelRow
 * put these pieces together for dialogs.
 */
#include "app/ui/icon_button.h"

#include "app/ui/action_icons.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>

namespace torvane {
namespace {

QColor Accent() { return QColor(0x1F, 0x6F, 0xB5); }

QPixmap Canvas(int size)
{
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels; without this fill, the corners outside rounded or
    // round shapes would show garbage instead of the background.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A hard disk seen from the front, used by the program icon and the pictures.
void DrawDisk(QPainter& p, const QRectF& r, const QColor& body)
{
    // Pen, corner radius and platter all scale with the rectangle's width: for a 64-pixel program
    // icon the width is 53.76, so the pen is about 1.3 px and the corner radius about 6.7.
    p.setPen(QPen(body.darker(150), r.width() / 40.0));
    p.setBrush(body);
    p.drawRoundedRect(r, r.width() / 8, r.width() / 8);
    // Both sides of the platter come from the width, so it stays a circle when the rectangle is
    // taller than it is wide, as in the program icon (84% wide, 92% tall).
    const QRectF platter(r.left() + r.width() * 0.18, r.top() + r.height() * 0.12, r.width() * 0.64, r.width() * 0.64);
    p.setBrush(QColor(235, 240, 245));
    p.drawEllipse(platter);
    p.setBrush(body.darker(130));
    // The hub's radius is a ninth of the platter's width, drawn at the platter's centre.
    p.drawEllipse(platter.center(), platter.width() / 9, platter.width() / 9);
}

QPixmap DrawProgramIcon(int size)
{
    QPixmap pm = Canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    DrawDisk(p, QRectF(s * 0.08, s * 0.04, s * 0.84, s * 0.92), Accent());
    // A green "restore" arrow over the disk.
    QPainterPath arrow;
    // A triangle with its right angle at the bottom right, over the lower right of the platter.
    arrow.moveTo(s * 0.50, s * 0.58);
    arrow.lineTo(s * 0.78, s * 0.30);
    arrow.lineTo(s * 0.78, s * 0.58);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0xA0, 0x43));
    p.drawPath(arrow);
    return pm;
}

QPixmap DrawModePicture(int id, int size)
{
    QPixmap pm = Canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    switch (id) {
    case kPictureBasic: {
        // A folder with a document coming back out of it.
        p.setPen(QPen(QColor(0xB0, 0x80, 0x10), s / 40));
        p.setBrush(QColor(0xF5, 0xC2, 0x42));
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.22, s * 0.36, s * 0.16), s / 30, s / 30);
        p.setBrush(Qt::white);
        p.setPen(QPen(QColor(120, 120, 120), s / 50));
        p.drawRect(QRectF(s * 0.30, s * 0.12, s * 0.40, s * 0.46));
        // Four text lines on the page, 0.08 of the side apart: at size 64 they sit at y = 14.1,
        // 19.2, 24.3 and 29.4, all inside the page (7.7 to 37.1).
        for (int i = 0; i < 4; ++i) p.drawLine(QPointF(s * 0.36, s * (0.22 + i * 0.08)), QPointF(s * 0.64, s * (0.22 + i * 0.08)));
        p.setPen(QPen(QColor(0xB0, 0x80, 0x10), s / 40));
        p.setBrush(QColor(0xF7, 0xCF, 0x5F));
        // The folder's front is drawn after the page, so it covers the page's lower part and the
        // page seems to stand in the folder.
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.36, s * 0.84, s * 0.52), s / 20, s / 20);
        break;
    }
    case kPictureDeep: {
        // A smaller disk than in the program icon leaves the bottom right free for the magnifier.
        DrawDisk(p, QRectF(s * 0.10, s * 0.08, s * 0.62, s * 0.72), QColor(0x4A, 0x5D, 0x73));
        // A magnifier.
        p.setPen(QPen(QColor(0x1F, 0x6F, 0xB5), s / 12, Qt::SolidLine, Qt::RoundCap));
        // The handle is drawn before the lens, so the lens covers the handle's inner end.
        p.drawLine(QPointF(s * 0.70, s * 0.70), QPointF(s * 0.90, s * 0.90));
        p.setPen(QPen(QColor(0x1F, 0x6F, 0xB5), s / 18));
        p.setBrush(QColor(200, 225, 250, 200));
        p.drawEllipse(QPointF(s * 0.58, s * 0.58), s * 0.20, s * 0.20);
        break;
    }
    case kPicturePhoto: {
        p.setPen(QPen(QColor(90, 90, 90), s / 30));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.16, s * 0.84, s * 0.68), s / 20, s / 20);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x87, 0xCE, 0xEB));
        p.drawRect(QRectF(s * 0.14, s * 0.22, s * 0.72, s * 0.56));
        p.setBrush(QColor(0xF5, 0xC2, 0x42));
        p.drawEllipse(QPointF(s * 0.70, s * 0.36), s * 0.07, s * 0.07);
        QPainterPath hill;
        hill.moveTo(s * 0.14, s * 0.78);
        hill.lineTo(s * 0.38, s * 0.44);
        hill.lineTo(s * 0.56, s * 0.66);
        hill.lineTo(s * 0.66, s * 0.56);
        hill.lineTo(s * 0.86, s * 0.78);
        hill.closeSubpath();
        p.setBrush(QColor(0x2E, 0x8B, 0x57));
        p.drawPath(hill);
        break;
    }
    case kPictureVideo: {
        p.setPen(QPen(QColor(60, 60, 60), s / 30));
        p.setBrush(QColor(40, 40, 40));
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.20, s * 0.84, s * 0.60), s / 20, s / 20);
        QPainterPath play;
        play.moveTo(s * 0.42, s * 0.36);
        play.lineTo(s * 0.64, s * 0.50);
        play.lineTo(s * 0.42, s * 0.64);
        play.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(play);
        break;
    }
    // Any unknown id falls through to the signature picture, so this routine always draws
    // something.
    case kPictureSignature:
    default: {
        // A document with its header bytes marked.
        p.setPen(QPen(QColor(110, 110, 110), s / 40));
        p.setBrush(Qt::white);
        QPainterPath page;
        page.moveTo(s * 0.18, s * 0.08);
        page.lineTo(s * 0.62, s * 0.08);
        page.lineTo(s * 0.82, s * 0.28);
        page.lineTo(s * 0.82, s * 0.92);
        page.lineTo(s * 0.18, s * 0.92);
        page.closeSubpath();
        p.drawPath(page);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xD9, 0x53, 0x4F));
        p.drawRect(QRectF(s * 0.26, s * 0.20, s * 0.30, s * 0.10));
        p.setBrush(QColor(190, 190, 190));
        for (int i = 0; i < 5; ++i) p.drawRect(QRectF(s * 0.26, s * (0.38 + i * 0.1), s * 0.48, s * 0.04));
        break;
    }
    }
    return pm;
}

QPixmap DrawReviewStar(int size)
{
    QPixmap pm = Canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath star;
    const QPointF c(size / 2.0, size / 2.0);
    // Ten points alternate between an outer radius of 0.48 and an inner one of 0.2 of the side, 36
    // degrees apart, from the top: at size 32 the first point is (16, 0.64).
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 == 0) ? size * 0.48 : size * 0.2;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) star.moveTo(pt); else star.lineTo(pt);
    }
    star.closeSubpath();
    p.setPen(QPen(QColor(0xC8, 0x8A, 0x00), size / 20.0));
    p.setBrush(QColor(0xFF, 0xC1, 0x07));
    p.drawPath(star);
    return pm;
}

}  // namespace

QPixmap DrawBadge(int size, const QColor& colour, const QString& glyph)
{
    QPixmap pm = Canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is a sixteenth of the size but never under one pixel: size 16 gives 1, size 32
    // gives 2.
    p.setPen(QPen(colour.darker(130), qMax(1.0, size / 16.0)));
    p.setBrush(colour);
    // A margin of a twelfth of the size on each side: at size 24 the circle is 20 by 20, starting
    // at 2.
    const qreal m = size / 12.0;
    p.drawEllipse(QRectF(m, m, size - 2 * m, size - 2 * m));
    QFont font;
    font.setBold(true);
    // The glyph is two thirds of the size high, at least 6 pixels: size 16 gives 10.
    font.setPixelSize(qMax(6, size * 2 / 3));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, glyph);
    return pm;
}

QIcon ProgramIcon()
{
    // Built once, on the first call, in six sizes; later calls return the cached icon.
    static QIcon icon = [] {
        QIcon i;
        for (int size : {16, 24, 32, 48, 64, 128}) i.addPixmap(DrawProgramIcon(size));
        return i;
    }();
    return icon;
}

// Unlike ProgramIcon, this one is drawn again on each call.
QIcon NoteBadgeIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32}) icon.addPixmap(DrawBadge(size, QColor(0x1F, 0x6F, 0xB5), QStringLiteral("i")));
    return icon;
}

QIcon HelpBadgeIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32}) icon.addPixmap(DrawBadge(size, QColor(0x1F, 0x6F, 0xB5), QStringLiteral("?")));
    return icon;
}

QPixmap ModePicture(int id, int size)
{
    return DrawModePicture(id, size);
}

QIcon LoadIconResource(int id, int cx, int cy)
{
    // Drawn pictures are squares of the larger side; theme and style icons ignore the size.
    const int size = qMax(cx, cy);
    QStyle* style = QApplication::style();
    auto themed = [&](const char* name, QStyle::StandardPixmap fallback) {
        // A theme icon comes first; the style's standard icon is used when the theme has none.
        // With no style, the icon stays null.
        QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
        if (icon.isNull() && style != nullptr) icon = style->standardIcon(fallback);
        return icon;
    };
    switch (id) {
    case kIconProgram: return ProgramIcon();
    case kIconLoadLog: return themed("document-open", QStyle::SP_DialogOpenButton);
    case kIconSaveBeforeExit: return themed("document-save", QStyle::SP_DialogSaveButton);
    case kIconSupport: return QIcon(DrawBadge(size, QColor(0x2E, 0xA0, 0x43), QStringLiteral("@")));
    case kIconAbout: return themed("help-about", QStyle::SP_MessageBoxInformation);
    case kIconHelpManual: return QIcon(DrawBadge(size, QColor(0x1F, 0x6F, 0xB5), QStringLiteral("?")));
    case kIconOpenWebsite: return themed("internet-web-browser", QStyle::SP_DriveNetIcon);
    case kIconDoNotExit: return themed("dialog-cancel", QStyle::SP_DialogCancelButton);
    case kIconOk: return themed("dialog-ok", QStyle::SP_DialogOkButton);
    case kIconExitWithoutSaving: return themed("application-exit", QStyle::SP_DialogDiscardButton);
    case kIconCopy: return themed("edit-copy", QStyle::SP_FileIcon);
    case kIconSendEmail: return themed("mail-send", QStyle::SP_ArrowForward);
    case kIconReview: return QIcon(DrawReviewStar(size));
    case kPictureBasic:
    case kPictureDeep:
    case kPicturePhoto:
    case kPictureVideo:
    case kPictureSignature: return QIcon(DrawModePicture(id, size));
    // An unknown id gives a null icon, which SetIcon reports as a failure.
    default: return QIcon();
    }
}

IconButton::IconButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    // With auto-default off, a button that takes the focus does not become the target of the Enter
    // key; only a button set as default explicitly does.
    setAutoDefault(false);
}

int IconButton::SetIcon(int iconId, int size)
{
    // An action of the table shows its one icon in every window.
    const std::optional<UiAction> action = ActionOfCaption(text());
    const QIcon icon = action ? ActionIcon(*action) : LoadIconResource(iconId, size, size);
    setIcon(icon);
    setIconSize(QSize(size, size));
    // Returns 1 when neither source gave an icon, 0 otherwise.
    return icon.isNull() ? 1 : 0;
}

IconButton* MakeIconButton(const QString& text, int iconId, int size, QWidget* parent)
{
    auto* button = new IconButton(text, parent);
    button->SetThemeHelper();
    button->SetIcon(iconId, size);
    return button;
}

QPushButton* MakeCommandButton(const QString& text, const QString& note, const QString& name, QWidget* parent)
{
    // The note is shown as a second line of the caption and also as the tooltip.
    auto* b = new QPushButton(text + QStringLiteral("\n") + note, parent);
    b->setObjectName(name);
    b->setToolTip(note);
    return b;
}

OkCancelRow MakeOkCancelRow(QWidget* parent)
{
    OkCancelRow row;
    // The layout has no parent until the caller adds it to one; the stretch pushes both buttons to
    // the right.
    row.layout = new QHBoxLayout;
    row.layout->addStretch(1);
    row.ok = MakeIconButton(QStringLiteral("OK"), 397, 24, parent);
    row.ok->setObjectName(QStringLiteral("OK"));
    // As the default button, OK takes the Enter key in the dialog.
    row.ok->setDefault(true);
    row.cancel = MakeIconButton(QStringLiteral("Cancel"), 395, 24, parent);
    row.cancel->setObjectName(QStringLiteral("Cancel"));
    row.layout->addWidget(row.ok);
    row.layout->addWidget(row.cancel);
    return row;
}

}  // namespace torvane
