/*
 * Puts a RangeSliderMath behind a widget. Each event first lays the math out at the widget's
 * current size, then either passes it the input or reads its rectangles for painting. Changes come
 * back as lists of notice codes, which send emits one by one before update() schedules the
 * repaint. The math's tracking flag and drag target tell paintEvent which thumb to draw flat.
 */
#include "app/ui/range_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace torvane {

namespace {

// SliderRect's right and bottom lie one past the last pixel: left 10, right 20 becomes a QRect 10
// pixels wide covering x 10 to 19.
QRect ToQRect(const SliderRect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

// A thumb: button-face box with a black outline, a raised edge unless it is
// being dragged, and a black triangle pointing towards the band.
void DrawThumb(QPainter& p, const QPalette& pal, const SliderRect& box, const SliderRect& edge, bool flat,
               bool pointsRight, int a, int h) {
    p.setPen(Qt::black);
    p.setBrush(pal.color(QPalette::Button));
    p.drawRect(QRect(box.left, box.top, box.right - box.left - 1, box.bottom - box.top - 1));
    if (!flat && !edge.IsEmpty()) {
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(edge.left, edge.bottom, edge.left, edge.top);
        p.drawLine(edge.left, edge.top, edge.right, edge.top);
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(edge.right, edge.top, edge.right, edge.bottom);
        p.drawLine(edge.right, edge.bottom, edge.left, edge.bottom);
    }
    // The triangle spans the middle third of the thumb's width and of the widget's height: with a
    // 12 and h 18, the right-pointing one has its base at x+4 from y 6 to 12 and its tip at x+8, y
    // 9.
    const int x = box.left;
    QPolygon tri;
    if (pointsRight)
        tri << QPoint(x + a / 3, h / 3) << QPoint(x + a / 3, 2 * h / 3) << QPoint(x + 2 * a / 3, h / 2);
    else
        tri << QPoint(x + 2 * a / 3, h / 3) << QPoint(x + 2 * a / 3, 2 * h / 3) << QPoint(x + a / 3, h / 2);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    p.drawPolygon(tri);
}

}  // namespace

RangeSlider::RangeSlider(QWidget* parent) : QWidget(parent) {
    // Arrow keys reach the slider when it has the focus (click or Tab).
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    relayout();
}

// Const so the const rectangle getters can lay out first, which is why math_ is mutable.
void RangeSlider::relayout() const { math_.Layout(width(), height()); }

void RangeSlider::send(const std::vector<int>& notices) {
    // Emitted in the order the math returns them; an empty list emits nothing.
    for (int n : notices) emit RangeChangedMessage(n);
}

void RangeSlider::SetMinMax(double a, double b) {
    send(math_.SetMinMax(a, b));
    update();
}

void RangeSlider::SetPositions(double left, double right) {
    send(math_.SetPositions(left, right));
    update();
}

void RangeSlider::SetVisualRange(double a, double b) {
    math_.SetVisualRange(a, b);
    update();
}

void RangeSlider::GetPositions(std::int64_t& left, std::int64_t& right) const { math_.GetPositions(left, right); }

QRect RangeSlider::leftThumbRect() const {
    relayout();
    return ToQRect(math_.LeftThumbHitRect());
}

QRect RangeSlider::rightThumbRect() const {
    relayout();
    return ToQRect(math_.RightThumbHitRect());
}

QRect RangeSlider::bandRect() const {
    relayout();
    return ToQRect(math_.BandHitRect());
}

void RangeSlider::paintEvent(QPaintEvent*) {
    relayout();
    QPainter p(this);
    const int h = height();
    const int a = math_.arrowWidth;
    // The track: grey with a black outline.
    p.setPen(Qt::black);
    p.setBrush(Qt::gray);
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    // Any other drag target, or no tracking, leaves both thumbs raised.
    const bool dragLeft = math_.tracking && math_.dragTarget == RangeSliderMath::kDragLeft;
    const bool dragRight = math_.tracking && math_.dragTarget == RangeSliderMath::kDragRight;
    DrawThumb(p, palette(), math_.LeftThumbDrawRect(), math_.LeftThumbHitRect(), dragLeft, true, a, h);
    DrawThumb(p, palette(), math_.RightThumbDrawRect(), math_.RightThumbHitRect(), dragRight, false, a, h);

    // The band between the thumbs.
    const SliderRect band = math_.BandDrawRect();
    const QRect bandRect(QPoint(band.left, band.top), QPoint(band.right - 1, band.bottom - 1));
    if (!band.IsEmpty()) p.fillRect(bandRect, Qt::white);
    // The focus frame sits 3 pixels inside the band, so a band 6 pixels or less wide or high gets
    // none.
    if (hasFocus() && bandRect.width() > 6 && bandRect.height() > 6) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = bandRect.adjusted(3, 3, -3, -3);
        opt.backgroundColor = Qt::white;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

void RangeSlider::resizeEvent(QResizeEvent* event) {
    relayout();
    QWidget::resizeEvent(event);
}

void RangeSlider::mousePressEvent(QMouseEvent* event) {
    // Any button takes the focus and repaints for the focus frame; only the left button starts a
    // drag.
    setFocus(Qt::MouseFocusReason);
    update();
    if (event->button() == Qt::LeftButton) {
        relayout();
        const QPoint pos = event->position().toPoint();
        math_.Press(pos.x(), pos.y());  // Qt keeps sending moves to us while the button is held
    }
    QWidget::mousePressEvent(event);
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (math_.tracking) {
        relayout();
        // Only the x coordinate of a move is passed on.
        send(math_.Move(event->position().toPoint().x()));
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void RangeSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (math_.tracking) {
        math_.Release();
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

void RangeSlider::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const auto mods = event->modifiers();
    // Ctrl+arrow goes on to the base class; Shift is handed to the math as its second argument.
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && !(mods & Qt::ControlModifier)) {
        relayout();
        const auto notices = math_.Key(key == Qt::Key_Right, (mods & Qt::ShiftModifier) != 0);
        if (!notices.empty()) {
            send(notices);
            update();
        }
        // Plain arrows are accepted even when nothing moved, so they never reach the parent.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RangeSlider::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Repainted to add or remove the band's focus frame.
    update();
}

void RangeSlider::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace torvane
