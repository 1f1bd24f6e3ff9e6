/*
 * Maps button captions to actions and builds one icon for each action. A caption, stripped of
 * mnemonic ampersands, is looked up in kActions to get its UiAction. ActionIcon then returns that
 * action's icon from a cache; the first request builds it with MakeIcon. MakeIcon either paints
 * the icon at each size in kDrawnSizes, or takes the desktop theme's icon, falling back to the
 * style's standard pixmap. ApplyActionIcon chains these steps for a button and returns false,
 * leaving the button as it was, when the button is null or its caption is not in the table.
 */
#include "app/ui/action_icons.h"

#include "app/ui/icon_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>
#include <initializer_list>
#include <utility>

namespace torvane {
namespace {

// One action and every caption that names it; several captions may share one action, as Stop does.
struct ActionRow {
    UiAction action;
    std::initializer_list<const char*> captions;
};

// Every caption of an action, as the windows write it.
const ActionRow kActions[] = {
    {UiAction::Back, {"Back"}},
    {UiAction::Next, {"Next"}},
    {UiAction::ScanNow, {"Scan Now"}},
    {UiAction::Stop, {"Stop", "Stop Search", "Stop Searching Partitions"}},
    {UiAction::Skip, {"Skip"}},
    {UiAction::SaveData, {"Save Data"}},
    {UiAction::SaveLog, {"Save Log"}},
    {UiAction::LoadLog, {"Load Log"}},
    {UiAction::AboutUs, {"About us"}},
    {UiAction::HelpManual, {"Help Manual", "Launch Software Help Manual"}},
    {UiAction::Support, {"Support"}},
    {UiAction::Review, {"Review"}},
    {UiAction::Ok, {"OK"}},
    {UiAction::Continue, {"Continue"}},
    {UiAction::Cancel, {"Cancel"}},
    {UiAction::Retry, {"Retry"}},
    {UiAction::Browse, {"Browse"}},
    {UiAction::OpenContainingFolder, {"Open Containing Folder"}},
    {UiAction::CopyText, {"Copy Email", "Copy URL"}},
    {UiAction::SendEmail, {"Send Email", "Send Mail"}},
    {UiAction::OpenWebsite, {"Open Website"}},
    {UiAction::SaveBeforeExit, {"Save before Exit"}},
    {UiAction::ExitWithoutSaving, {"Exit without Saving"}},
    {UiAction::DoNotExit, {"Do not Exit"}},
    {UiAction::RefreshDriveList, {"Refresh Drive List"}},
    {UiAction::SearchMorePartitions, {"Search More Partitions"}},
    {UiAction::CheckAll, {"Check All"}},
    {UiAction::UncheckAll, {"Uncheck All"}},
};

// The sizes drawn icons are made in (device pixels, the hi-dpi ones too).
constexpr int kDrawnSizes[] = {16, 20, 24, 28, 32, 40, 48, 56, 64, 96};

// The fill is needed because a new QPixmap's contents are undefined; transparent keeps the area
// outside each drawn shape see-through.
QPixmap Canvas(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}


// A round green badge with a white arrow, to the left (Back) or right (Next).
QPixmap ArrowBadge(int size, bool left)
{
    QPixmap pm = Canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor green(0x2E, 0xA0, 0x43);
    // The outline grows with the icon: 1 pixel up to size 16, 3 pixels at 48.
    p.setPen(QPen(green.darker(130), qMax(1.0, size / 16.0)));
    p.setBrush(green);
    // A margin of one twelfth on each side keeps the anti-aliased rim inside the pixmap; at size
    // 24, m is 2 and the circle spans 2..22.
    const qreal m = size / 12.0;
    p.drawEllipse(QRectF(m, m, size - 2 * m, size - 2 * m));
    const qreal s = size;
    QPainterPath arrow;
    // The path is drawn pointing left, with its tip at 0.24 of the width.
    arrow.moveTo(s * 0.24, s * 0.50);
    arrow.lineTo(s * 0.50, s * 0.26);
    arrow.lineTo(s * 0.50, s * 0.40);
    arrow.lineTo(s * 0.76, s * 0.40);
    arrow.lineTo(s * 0.76, s * 0.60);
    arrow.lineTo(s * 0.50, s * 0.60);
    arrow.lineTo(s * 0.50, s * 0.74);
    arrow.closeSubpath();
    if (!left) {
        // Mapping x to s - x turns the left arrow into the right one, so the tip moves from 0.24
        // to 0.76.
        QTransform mirror;
        mirror.translate(s, 0);
        mirror.scale(-1, 1);
        arrow = mirror.map(arrow);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    return pm;
}

QPixmap Star(int size)
{
    QPixmap pm = Canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath star;
    const QPointF c(size / 2.0, size / 2.0);
    // Even steps lie on the outer radius and odd steps on the inner one, 36 degrees apart,
    // starting straight up. That gives five points: at size 32 the first point is (16, 0.64) and
    // the second lies 6.4 pixels from the centre.
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 == 0) ? size * 0.48 : size * 0.2;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    p.setPen(QPen(QColor(0xC8, 0x8A, 0x00), size / 20.0));
    p.setBrush(QColor(0xFF, 0xC1, 0x07));
    p.drawPath(star);
    return pm;
}

// Calls draw once per entry of kDrawnSizes, so the icon holds ten pixmaps and none of them has to
// be scaled from another.
template <typename Draw>
QIcon Drawn(Draw draw)
{
    QIcon icon;
    for (int size : kDrawnSizes)
        icon.addPixmap(draw(size));
    return icon;
}

QIcon Standard(QStyle::StandardPixmap which)
{
    // Without a style, for example before an application exists, the result is an empty icon.
    QStyle* style = QApplication::style();
    return style != nullptr ? style->standardIcon(which) : QIcon();
}

// The desktop's icon of that name where its theme has one, else the style's.
QIcon Themed(const char* name, QStyle::StandardPixmap fallback)
{
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    return icon.isNull() ? Standard(fallback) : icon;
}

// Actions that mean the same thing share one case, such as Ok and Continue, or Retry and
// RefreshDriveList. The return after the switch is reached only for a value that is not an
// enumerator.
QIcon MakeIcon(UiAction action)
{
    switch (action) {
    case UiAction::Back: return Drawn([](int s) { return ArrowBadge(s, true); });
    case UiAction::Next: return Drawn([](int s) { return ArrowBadge(s, false); });
    case UiAction::ScanNow: return Standard(QStyle::SP_MediaPlay);
    case UiAction::Stop: return Standard(QStyle::SP_BrowserStop);
    case UiAction::Skip: return Standard(QStyle::SP_MediaSkipForward);
    case UiAction::SaveData: return Standard(QStyle::SP_DialogSaveButton);
    case UiAction::SaveLog: return Themed("document-save", QStyle::SP_DialogSaveButton);
    case UiAction::LoadLog: return Themed("document-open", QStyle::SP_DialogOpenButton);
    case UiAction::AboutUs: return Drawn([](int s) { return DrawBadge(s, QColor(0x1F, 0x6F, 0xB5), QStringLiteral("i")); });
    case UiAction::HelpManual: return Drawn([](int s) { return DrawBadge(s, QColor(0x1F, 0x6F, 0xB5), QStringLiteral("?")); });
    case UiAction::Support: return Drawn([](int s) { return DrawBadge(s, QColor(0x2E, 0xA0, 0x43), QStringLiteral("@")); });
    case UiAction::Review: return Drawn([](int s) { return Star(s); });
    case UiAction::Ok:
    case UiAction::Continue: return Themed("dialog-ok", QStyle::SP_DialogOkButton);
    case UiAction::Cancel:
    case UiAction::DoNotExit: return Themed("dialog-cancel", QStyle::SP_DialogCancelButton);
    case UiAction::Retry:
    case UiAction::RefreshDriveList: return Standard(QStyle::SP_BrowserReload);
    case UiAction::Browse:
    case UiAction::OpenContainingFolder: return Standard(QStyle::SP_DirOpenIcon);
    case UiAction::CopyText: return Themed("edit-copy", QStyle::SP_FileIcon);
    case UiAction::SendEmail: return Themed("mail-send", QStyle::SP_ArrowForward);
    case UiAction::OpenWebsite: return Themed("internet-web-browser", QStyle::SP_DriveNetIcon);
    case UiAction::SaveBeforeExit: return Themed("document-save", QStyle::SP_DialogSaveButton);
    case UiAction::ExitWithoutSaving: return Themed("application-exit", QStyle::SP_DialogDiscardButton);
    case UiAction::SearchMorePartitions: return Standard(QStyle::SP_FileDialogContentsView);
    case UiAction::CheckAll: return Standard(QStyle::SP_DialogYesButton);
    case UiAction::UncheckAll: return Standard(QStyle::SP_DialogNoButton);
    }
    return QIcon();
}

}  // namespace

std::optional<UiAction> ActionOfCaption(const QString& caption)
{
    // A mnemonic's "&" is not part of the caption.
    QString plain = caption;
    // "&Back" becomes "Back", so a button with a mnemonic matches the same row as one without. The
    // comparison that follows is exact and case-sensitive.
    plain.remove(QLatin1Char('&'));
    // The table is scanned in order, and the first row that holds the caption decides the action.
    for (const ActionRow& row : kActions)
        for (const char* text : row.captions)
            if (plain == QLatin1String(text))
                return row.action;
    return std::nullopt;
}

QIcon ActionIcon(UiAction action)
{
    // Made once: every button of an action shares the very same icon.
    static QHash<int, QIcon> made;
    // The cache is keyed by the enumerator's integer value.
    const int key = static_cast<int>(action);
    auto it = made.find(key);
    if (it == made.end())
        it = made.insert(key, MakeIcon(action));
    return it.value();
}

bool ApplyActionIcon(QAbstractButton* button, int size)
{
    // A null button and a caption the table does not hold both return false without touching the
    // button.
    if (button == nullptr)
        return false;
    const std::optional<UiAction> action = ActionOfCaption(button->text());
    if (!action)
        return false;
    button->setIcon(ActionIcon(*action));
    // The icon size is square, so the default of 24 gives 24 by 24.
    button->setIconSize(QSize(size, size));
    return true;
}

}  // namespace torvane
