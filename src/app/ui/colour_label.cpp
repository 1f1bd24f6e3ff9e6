/*
 * Provides labels whose colours the code sets directly, plus a link-looking label. ColourLabel
 * keeps its colours and background mode in public members; ApplyColors copies them into the
 * palette and turns background filling on only for Opaque. LinkLabel fixes its colours once in its
 * constructor and keeps its width equal to its text's width. Both emit clicked() on a left-button
 * release inside the label.
 */
#include "app/ui/colour_label.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPalette>

namespace torvane {

// The low byte is red, the next byte green and the third blue; the top byte is ignored. So
// 0xFF0000 gives (0, 0, 255).
QColor FromColorRef(std::uint32_t colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

ColourLabel::ColourLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    textColour_ = palette().color(QPalette::WindowText);
    backgroundColour_ = palette().color(QPalette::Button);
    ApplyColors();
}

void ColourLabel::ApplyColors()
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, textColour_);
    pal.setColor(QPalette::Window, backgroundColour_);
    setPalette(pal);
    // With Transparent, the Window colour is stored but not painted, and the parent shows through.
    setAutoFillBackground(bkMode_ == Opaque);
    update();
}

void ColourLabel::SetColors(const QColor& text, const QColor& background, int bkMode)
{
    textColour_ = text;
    backgroundColour_ = background;
    bkMode_ = bkMode;
    ApplyColors();
}

void ColourLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Emitting only when the release falls inside the label lets a press that is dragged off the
    // label cancel the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    backgroundColour_ = QColor(242, 242, 242);
    textColour_ = FromColorRef(0xFF0000);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, textColour_);
    pal.setColor(QPalette::Window, backgroundColour_);
    setPalette(pal);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Calling setText last, through this class, sets the fixed width as soon as the label exists.
    setText(text);
}

void LinkLabel::setText(const QString& text)
{
    QLabel::setText(text);
    // The window follows its text, so the blank part right of the text is
    // never a hot area.
    setFixedWidth(fontMetrics().horizontalAdvance(text) + 2);
}

void LinkLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A new font changes the text's advance, so the width is measured again with the same 2-pixel
    // allowance.
    if (event->type() == QEvent::FontChange) setFixedWidth(fontMetrics().horizontalAdvance(text()) + 2);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

}  // namespace torvane
