#include "app/ui/live_text.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace torvane {

LiveText::LiveText(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int LiveText::heightForWidth(int width) const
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
    const QMargins m = contentsMargins();
    return measuredHeight_ + m.top() + m.bottom();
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
    if (!laidOut || heightForWidth(width) != before)
        updateGeometry();
    update();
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
        updateGeometry();
    }
}

}  // namespace torvane
