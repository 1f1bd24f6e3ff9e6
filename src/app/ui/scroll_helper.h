// Keeps a window usable when it is smaller than what it shows: the window's
// content sits in a frameless scroll area that fills the window, and scroll
// bars appear only while the window is smaller than the content's display
// size (the larger of the size set here and what the content's layout needs).
// A line step is 60 pixels, a page step the visible size; the bars stop at
// both ends, and a window at least as large as its content shows no bars and
// is scrolled back to the top-left corner.
#pragma once

#include <QSize>

class QBoxLayout;
class QLayout;
class QScrollArea;
class QWidget;

namespace torvane {

// A short screen (a small one, or any at a large scale): windows built for it
// give their height to the lists and keep every button in sight.
bool IsShortScreen();

// The box layout, at any depth below `layout`, that holds `widget` (null
// when none does): where a short-screen layout moves that widget's row.
QBoxLayout* BoxHolding(QLayout* layout, QWidget* widget);

class ScrollHelper {
public:
    static constexpr int kLineStep = 60;

    // Puts `content` into a scroll area that becomes the only item of
    // `window`'s layout (one is created when the window has none).
    ScrollHelper(QWidget* window, QWidget* content);

    // The size the content is never squeezed below.
    void SetDisplaySize(int width, int height);
    QSize DisplaySize() const { return display_; }

    // Brings the bars up to date at once (Qt would on the next layout pass);
    // owners call it after resizing the window themselves.
    void UpdateScrollInfo();

    QScrollArea* Area() const { return area_; }
    QWidget* Content() const { return content_; }

private:
    QWidget* window_ = nullptr;
    QWidget* content_ = nullptr;
    QScrollArea* area_ = nullptr;
    QSize display_{0, 0};
};

}  // namespace torvane
