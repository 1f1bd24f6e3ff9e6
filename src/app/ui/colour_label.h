// Coloured labels and the link label.
#pragma once

#include <QColor>
#include <QLabel>

#include <cstdint>

namespace torvane {

// A colour written the Windows way, 0x00BBGGRR (0xFF0000 is blue).
QColor FromColorRef(std::uint32_t colorRef);

// A label with its own text and background colours. The owner writes the
// three members (usually before the label first paints) and calls
// ApplyColors(); a label left alone shows window text on the button face,
// opaque. It emits clicked() when pressed, for labels that act like buttons.
class ColourLabel : public QLabel {
    Q_OBJECT
public:
    enum BkMode { Transparent = 1, Opaque = 2 };

    explicit ColourLabel(const QString& text = QString(), QWidget* parent = nullptr);

    int bkMode_ = Opaque;
    QColor textColour_;
    QColor backgroundColour_;

    void ApplyColors();
    // Shorthand: set the members and apply.
    void SetColors(const QColor& text, const QColor& background, int bkMode = Opaque);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A link-looking label: blue text on the dialog background, a hand cursor
// over the text, and a window that is always as wide as its text (so only the
// text itself is the hot area). A click emits clicked().
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text = QString(), QWidget* parent = nullptr);

    QColor backgroundColour_;
    QColor textColour_;

    void setText(const QString& text);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

}  // namespace torvane
