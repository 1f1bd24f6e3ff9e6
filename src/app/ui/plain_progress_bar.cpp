/*
 * Paints a QProgressBar with solid rectangles only. paintEvent draws the groove through
 * PaintBarGroove and gets the filled part from ChunkRect. It fills that part through
 * PaintBarChunk, then draws the bar's text twice, each pass clipped to one side of the chunk.
 */
#include "app/ui/plain_progress_bar.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace torvane {

PlainProgressBar::PlainProgressBar(QWidget* parent) : QProgressBar(parent)
{
    // Every pixel is painted: nothing under it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect PlainProgressBar::ChunkRect() const
{
    // The groove's inside, 1 pixel of frame and 1 of gap on each side.
    const QRect inside = rect().adjusted(2, 2, -2, -2);
    // Taken in 64 bits, since maximum minus minimum can exceed int, as from INT_MIN to INT_MAX.
    const std::int64_t range = static_cast<std::int64_t>(maximum()) - minimum();
    if (inside.width() <= 0 || inside.height() <= 0 || range <= 0)
        return {};
    const std::int64_t done = std::clamp<std::int64_t>(static_cast<std::int64_t>(value()) - minimum(), 0, range);
    // Rounded down: an inside 100 pixels wide, range 0..200 and value 50 give 100*50/200 = 25
    // pixels; the product stays in 64 bits.
    const int width = static_cast<int>(inside.width() * done / range);
    if (width <= 0)
        return {};
    // The chunk grows from the right when exactly one of inverted appearance and right-to-left
    // layout holds; both together cancel.
    const bool fromRight = invertedAppearance() != (layoutDirection() == Qt::RightToLeft);
    const int left = fromRight ? inside.right() + 1 - width : inside.left();
    return QRect(left, inside.top(), width, inside.height());
}

bool PaintBarGroove(QPainter& painter, const QPalette& palette, const QRect& all)
{
    painter.fillRect(all, palette.color(QPalette::Window));
    if (all.width() < 3 || all.height() < 3)
        return false;
    painter.fillRect(all.adjusted(1, 1, -1, -1), palette.color(QPalette::Base));
    painter.setPen(palette.color(QPalette::Mid));
    // One pixel short on the right and bottom, because a one-pixel pen outline reaches one past
    // the rectangle.
    painter.drawRect(all.adjusted(0, 0, -1, -1));
    return true;
}

void PaintBarChunk(QPainter& painter, const QPalette& palette, const QRect& chunk)
{
    if (chunk.isEmpty())
        return;
    const QColor colour = palette.color(QPalette::Highlight);
    painter.fillRect(chunk, colour);
    QRect upper = chunk;
    // At least one row is lightened, so a chunk 1 pixel high still shows it.
    upper.setHeight(std::max(1, chunk.height() / 2));
    painter.fillRect(upper, colour.lighter(118));
}

void PlainProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const QRect all = rect();
    if (!PaintBarGroove(painter, pal, all))
        return;
    const QRect chunk = ChunkRect();
    PaintBarChunk(painter, pal, chunk);
    if (!isTextVisible())
        return;
    const QString shown = text();
    if (shown.isEmpty())
        return;
    // The text in the window's colour over the groove, and in the
    // highlight's own text colour where the chunk lies under it.
    painter.save();
    painter.setClipRegion(QRegion(all).subtracted(QRegion(chunk)));
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(all, Qt::AlignCenter, shown);
    painter.restore();
    if (!chunk.isEmpty()) {
        painter.setClipRect(chunk);
        painter.setPen(pal.color(QPalette::HighlightedText));
        painter.drawText(all, Qt::AlignCenter, shown);
    }
}

}  // namespace torvane
