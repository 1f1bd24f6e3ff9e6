#include "app/ui/busy_indicator.h"

#include "app/ui/plain_progress_bar.h"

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
    QPainter painter(this);
    if (PaintBarGroove(painter, palette(), rect()))
        PaintBarChunk(painter, palette(), BlockRect());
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
