#include "app/ui/progress_value.h"

#include <QProgressBar>

#include <climits>

namespace torvane {

void SetProgress(QProgressBar* bar, int minimum, int maximum, int value)
{
    if (bar == nullptr)
        return;
    if (maximum <= minimum) {
        // Nothing in the range (a step with nothing to do, an empty range of
        // sectors) is shown done. Qt shows a range of nothing as a busy bar,
        // whose stripes its style fills through a thread pool the GUI thread
        // then waits for at every frame.
        if (minimum == INT_MAX)
            --minimum;
        maximum = minimum + 1;
        value = maximum;
    }
    if (bar->minimum() == minimum && bar->maximum() == maximum && bar->value() == value)
        return;
    if (!bar->updatesEnabled()) {
        // Nothing is painted now anyway; the bar paints when updates come back.
        bar->setRange(minimum, maximum);
        bar->setValue(value);
        return;
    }
    // With updates off the bar's own repaint does nothing; turning them back
    // on schedules its paint.
    bar->setUpdatesEnabled(false);
    bar->setRange(minimum, maximum);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);
}

void SetProgressValue(QProgressBar* bar, int value)
{
    if (bar != nullptr)
        SetProgress(bar, bar->minimum(), bar->maximum(), value);
}

}  // namespace torvane
