// A word-wrapped value that a timer rewrites several times a second (the
// saving dialog's file name, path and counts). A QLabel asks its layout to be
// done again at every new text, and the layout measures the label's text
// four or five times over (its hints, its height for the width): a few
// milliseconds of the GUI thread per tick for a long path. This one measures
// a new text once, at its width, and asks for a new layout only when the
// text needs another height; otherwise it only repaints. A text that needs
// more lines makes its window taller when the window has no room for them.
// A text that needs fewer lines keeps the height it has for a while: a file
// name of one line and a path of two, taking turns, would otherwise lay the
// whole window out again at every tick and make its rows jump. The height
// goes down once the texts of the last kShrinkMs all needed less.
#pragma once

#include <QString>
#include <QWidget>

class QTimer;

namespace torvane {

class LiveText : public QWidget {
public:
    explicit LiveText(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // How often the text has been measured (for tests).
    int Measures() const { return measures_; }

    // How long a taller height is kept after the text needs less.
    static constexpr int kShrinkMs = 1000;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Makes the window tall enough for its layout's heights for its width.
    void FitWindow();
    // The height the text needs at `width`, without the margins.
    int Needed(int width) const;
    // Gives up the height kept beyond what the recent texts needed.
    void OnShrinkCheck();

    static constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    static constexpr int kHintWidth = 200;

    mutable int measuredWidth_ = -1;  // the width the height below was measured at
    mutable int measuredHeight_ = 0;
    mutable int measures_ = 0;
    bool fitPending_ = false;
    // The height kept at one width (without the margins; 0: none), and the
    // most the texts since the last shrink check needed there.
    int keptWidth_ = -1;
    int keptHeight_ = 0;
    int recentPeak_ = 0;
    QTimer* shrink_ = nullptr;
    QString text_;
};

}  // namespace torvane
