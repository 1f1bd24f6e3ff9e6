// A worker's call to the GUI thread to look at a store it changed (the rows
// of a list, the items of a tree), taking no lock the GUI thread takes.
//
// A queued call goes through the toolkit's list of posted events, whose lock
// the GUI thread takes at every turn of its event loop. A worker runs at a
// lower priority than the GUI thread: on a busy machine it can lose its
// processor inside that lock, and the window then waits for it (50 ms and
// more under load). A wake is a descriptor the GUI thread's event loop polls
// (WakeSignal); where the system gives none, it falls back to a queued call.
#pragma once

#include "platform/wake_signal.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace torvane {

class WorkerWake : public QObject {
public:
    // `onWake` runs on the GUI thread after one or more Wake() calls.
    explicit WorkerWake(std::function<void()> onWake, QObject* parent = nullptr);
    ~WorkerWake() override;

    // Any thread: `onWake` runs soon on the GUI thread (once for the wakes
    // that come before it runs).
    void Wake();

private:
    void Woken();

    std::function<void()> onWake_;
    WakeSignal signal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace torvane
