#include "app/ui/live_text.h"

#include <QEvent>
#include <QLayout>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace torvane {

LiveText::LiveText(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int LiveText::Needed(int width) const
{
    width = std::max(width, 1);
    if (width != measuredWidth_) {
        const QFontMetrics metrics = fontMetrics();
        const int height = text_.isEmpty()
                               ? metrics.height()
                               : metrics.boundingRect(QRect(0, 0, width, QWIDGETSIZE_MAX), kFlags, text_).height();
        ++measures_;
        measuredWidth_ = width;
        measuredHeight_ = std::max(height, metrics.height());
    }
    return measuredHeight_;
}

int LiveText::heightForWidth(int width) const
{
    int height = Needed(width);
    if (std::max(width, 1) == keptWidth_)
        height = std::max(height, keptHeight_);
    const QMargins m = contentsMargins();
    return height + m.top() + m.bottom();
}

QSize LiveText::sizeHint() const
{
    // The height at the width it has (at the usual width before it has one):
    // the hint changes when the height for its width does, and only then.
    const QMargins m = contentsMargins();
    const int width = std::max(minimumWidth(), kHintWidth);
    const int inside = contentsRect().width();
    return {width, heightForWidth(inside > 0 ? inside : width - m.left() - m.right())};
}

QSize LiveText::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {minimumWidth(), fontMetrics().height() + m.top() + m.bottom()};
}

void LiveText::setText(const QString& text)
{
    if (text == text_)
        return;
    const int width = contentsRect().width();
    // Laid out already: the height the layout gave it for this width.
    const bool laidOut = isVisible() && width > 0;
    const int before = laidOut ? heightForWidth(width) : -1;
    text_ = text;
    measuredWidth_ = -1;
    if (!laidOut) {
        keptWidth_ = -1;
        updateGeometry();
        update();
        return;
    }
    const int needed = Needed(width);
    if (keptWidth_ != width) {
        // Laid out at another width since: what it had there is gone.
        keptWidth_ = width;
        keptHeight_ = 0;
        recentPeak_ = 0;
    }
    recentPeak_ = std::max(recentPeak_, needed);
    const QMargins m = contentsMargins();
    const int shown = before - m.top() - m.bottom();
    if (needed > shown) {
        keptHeight_ = needed;
        updateGeometry();
        if (!fitPending_) {
            // After the new layout (its request is already posted).
            fitPending_ = true;
            QMetaObject::invokeMethod(
                this, [this] { FitWindow(); }, Qt::QueuedConnection);
        }
    } else {
        // Fewer lines, or as many: keep the height, and look again later.
        keptHeight_ = shown;
        if (needed < shown) {
            if (!shrink_) {
                shrink_ = new QTimer(this);
                shrink_->setSingleShot(true);
                shrink_->setInterval(kShrinkMs);
                connect(shrink_, &QTimer::timeout, this, [this] { OnShrinkCheck(); });
            }
            if (!shrink_->isActive())
                shrink_->start();
        }
    }
    update();
}

void LiveText::OnShrinkCheck()
{
    const int width = contentsRect().width();
    if (!isVisible() || width <= 0 || width != keptWidth_) {
        keptWidth_ = -1;
        updateGeometry();
        return;
    }
    const int needed = Needed(width);
    const int keep = std::max(recentPeak_, needed);
    recentPeak_ = needed;
    if (keep < keptHeight_) {
        keptHeight_ = keep;
        updateGeometry();
    }
    if (keptHeight_ > needed)
        shrink_->start();
}

void LiveText::FitWindow()
{
    fitPending_ = false;
    // A window's layout keeps it at least as tall as the least its items
    // need, and the least a wrapped text needs is one line: a text that
    // needs more lines would be squeezed (this one or another wrapped text)
    // instead of the window growing. Grow it to the height its layout needs
    // at its width, within its screen.
    QWidget* top = window();
    QLayout* layout = top->layout();
    if (!top->isVisible() || layout == nullptr || !layout->hasHeightForWidth())
        return;
    int needed = layout->totalHeightForWidth(top->width());
    if (const QScreen* screen = top->screen())
        needed = std::min(needed, screen->availableGeometry().height());
    if (needed > top->height())
        top->resize(top->width(), needed);
}

void LiveText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), kFlags, palette(), isEnabled(), text_, foregroundRole());
}

void LiveText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measuredWidth_ = -1;
        keptWidth_ = -1;
        updateGeometry();
    }
}

}  // namespace torvane
