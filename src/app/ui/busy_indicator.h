// A busy bar: a block that slides along a sunken groove, for waits whose
// length is not known (counting a selection, filling a list). It takes the
// place of a QProgressBar with the range 0..0, whose moving stripes the style
// fills through Qt's thread pool: with the workers keeping every processor
// busy, the GUI thread then waited on the pool at every frame. This one paints
// a few plain rectangles on the GUI thread and moves only while it is shown.
#pragma once

#include <QTimer>
#include <QWidget>

namespace torvane {

class BusyIndicator : public QWidget {
public:
    // Frames of one sweep of the block, and the time between two.
    static constexpr int kFrames = 60;
    static constexpr int kFrameMs = 40;

    explicit BusyIndicator(QWidget* parent = nullptr);

    // The block's step in its sweep, 0..kFrames-1.
    int Frame() const { return frame_; }
    // Moves the block one step (what the timer does) and schedules a paint.
    void Advance();
    bool Moving() const { return timer_.isActive(); }
    // Where the block is drawn now, inside the groove (empty while it enters).
    QRect BlockRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int frame_ = 0;
};

}  // namespace torvane
