#include "app/ui/busy_indicator.h"

#include <QPainter>

#include <algorithm>

namespace torvane {

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent)
{
    // Every pixel is painted: nothing under it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timer_.setInterval(kFrameMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Advance(); });
}

void BusyIndicator::Advance()
{
    frame_ = (frame_ + 1) % kFrames;
    update();
}

QRect BusyIndicator::BlockRect() const
{
    // The groove's inside, 1 pixel of frame and 1 of gap on each side.
    const QRect inside = rect().adjusted(2, 2, -2, -2);
    if (inside.width() <= 0 || inside.height() <= 0)
        return {};
    const int block = std::max(inside.width() / 4, std::min(inside.width(), 12));
    // The block enters at the left edge and leaves at the right one.
    const int travel = inside.width() + block;
    const int left = inside.left() - block + travel * frame_ / kFrames;
    return QRect(left, inside.top(), block, inside.height()).intersected(inside);
}

QSize BusyIndicator::sizeHint() const { return {200, std::max(fontMetrics().height() + 4, 14)}; }

QSize BusyIndicator::minimumSizeHint() const { return {24, 8}; }

void BusyIndicator::paintEvent(QPaintEvent*)
{
    // Solid fills only: each is one rectangle for the raster engine, drawn on
    // this thread.
    QPainter painter(this);
    const QPalette& pal = palette();
    const QRect all = rect();
    painter.fillRect(all, pal.color(QPalette::Window));
    if (all.width() < 3 || all.height() < 3)
        return;
    painter.fillRect(all.adjusted(1, 1, -1, -1), pal.color(QPalette::Base));
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawRect(all.adjusted(0, 0, -1, -1));
    const QRect block = BlockRect();
    if (block.isEmpty())
        return;
    const QColor colour = pal.color(QPalette::Highlight);
    painter.fillRect(block, colour);
    // A lighter upper half, as a bar's chunk has.
    QRect upper = block;
    upper.setHeight(std::max(1, block.height() / 2));
    painter.fillRect(upper, colour.lighter(118));
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer_.stop();
}

}  // namespace torvane
