// A step the user asked for (closing the window) that must wait until the
// window's running work has ended. The work is asked to stop elsewhere; until
// its end arrives, through its usual queued call, the window is disabled and
// shows the wait cursor, and the GUI thread goes on answering.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace torvane {

class WorkEndWait {
public:
    WorkEndWait() = default;
    WorkEndWait(const WorkEndWait&) = delete;
    WorkEndWait& operator=(const WorkEndWait&) = delete;
    // A wait that never ended gives the application's cursor back.
    ~WorkEndWait();

    bool Waiting() const { return static_cast<bool>(then_); }
    // Keeps `then` for the work's end (a later call replaces it); the first
    // call disables `window` and sets the wait cursor.
    void Begin(QWidget* window, std::function<void()> then);
    // The work has ended: the cursor and the window come back, and what was
    // kept is returned (empty when nothing waited).
    std::function<void()> Finish();

private:
    QPointer<QWidget> window_;
    std::function<void()> then_;
};

}  // namespace torvane
