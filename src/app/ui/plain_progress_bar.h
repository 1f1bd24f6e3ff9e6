// A progress bar painted with a few plain rectangles and its text.
//
// Qt's own style lays moving stripes over the chunk of a bar that shows
// progress: it repaints the bar many times a second for as long as it is
// shown, and draws the stripes as lines that the raster engine fills through
// Qt's thread pool, the GUI thread waiting for the pool's threads at every
// frame. While the workers keep the processors busy (a save, a scan) that
// wait is what a click waits for. This bar is painted only when its value
// changes, on the GUI thread alone. It keeps QProgressBar's interface (range,
// value, text and its format), so the code that moves a bar is the same.
#pragma once

#include <QProgressBar>

class QPainter;

namespace torvane {

// The groove of a bar (the window's colour around it, the base colour inside,
// a frame in the mid colour) over the whole of `all`; false where `all` is
// too small to hold one. Then its chunk, or a busy bar's block, in the
// highlight colour with a lighter upper half. Solid fills only: each is one
// rectangle for the raster engine, drawn on the calling thread.
bool PaintBarGroove(QPainter& painter, const QPalette& palette, const QRect& all);
void PaintBarChunk(QPainter& painter, const QPalette& palette, const QRect& chunk);

class PlainProgressBar : public QProgressBar {
public:
    explicit PlainProgressBar(QWidget* parent = nullptr);

    // The part of the groove the chunk fills at the bar's value (empty at
    // the minimum, or where the range holds nothing).
    QRect ChunkRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace torvane
