/*
 * Lets any thread wake the GUI thread through a polled descriptor, which a socket notifier
 * watches, or through a queued call when no descriptor exists. Either way, Woken runs `onWake_` on
 * the GUI thread.
 */
#include "app/ui/worker_wake.h"

#include <QSocketNotifier>

#include <utility>

namespace torvane {

WorkerWake::WorkerWake(std::function<void()> onWake, QObject* parent) : QObject(parent), onWake_(std::move(onWake))
{
    if (signal_.Valid()) {
        // The notifier belongs to this object, so it lives on its thread and reports there when
        // the descriptor becomes readable.
        notifier_ = new QSocketNotifier(signal_.Fd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &WorkerWake::Woken);
    }
}

WorkerWake::~WorkerWake() = default;

void WorkerWake::Wake()
{
    // `notifier_` is null only when WakeSignal had no descriptor; the queued call is then the only
    // path.
    if (notifier_ != nullptr)
        signal_.Signal();
    else
        QMetaObject::invokeMethod(this, &WorkerWake::Woken, Qt::QueuedConnection);
}

void WorkerWake::Woken()
{
    // Drained first: a wake that comes while `onWake_` runs is seen again.
    signal_.Drain();
    if (onWake_)
        onWake_();
}

}  // namespace torvane
