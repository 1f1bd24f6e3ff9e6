/*
 * Disables a window and sets the wait cursor while a step waits for running work to end, and hands
 * the step back when Finish is called.
 */
#include "app/ui/work_end_wait.h"

#include <QApplication>

#include <utility>

namespace torvane {

WorkEndWait::~WorkEndWait()
{
    // The override cursor is a stack; without this restore, the wait cursor pushed in Begin would
    // stay.
    if (Waiting())
        QApplication::restoreOverrideCursor();
}

void WorkEndWait::Begin(QWidget* window, std::function<void()> then)
{
    // Only the first Begin pushes the cursor, so the one restore in Finish balances it; later
    // calls only swap `then_`.
    if (!Waiting()) {
        window_ = window;
        if (window_)
            window_->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    then_ = std::move(then);
}

std::function<void()> WorkEndWait::Finish()
{
    if (!Waiting())
        return {};
    std::function<void()> then = std::move(then_);
    // Waiting() reads `then_`, so clearing it here ends the wait.
    then_ = nullptr;
    QApplication::restoreOverrideCursor();
    if (window_)
        window_->setEnabled(true);
    window_ = nullptr;
    return then;
}

}  // namespace torvane
