#include "app/ui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <mutex>

namespace torvane {
namespace {

// Whether the application object takes queued calls, and its thread. Set
// when an application is made, cleared when it ends; a call is queued under
// the same lock, so none is queued to an application that has gone.
std::mutex g_appMutex;
bool g_appAlive = false;
QThread* g_guiThread = nullptr;

void ForgetApplication()
{
    std::lock_guard lock(g_appMutex);
    g_appAlive = false;
    g_guiThread = nullptr;
}

void WatchApplication()
{
    {
        std::lock_guard lock(g_appMutex);
        g_appAlive = true;
        g_guiThread = QCoreApplication::instance()->thread();
    }
    qAddPostRoutine(ForgetApplication);
}

// The toolkit splits a large fill (a scroll bar's gradient, a tall
// background) over its global thread pool and waits for every part. On a
// busy machine each part waits for a processor of its own and the window
// waits for the last one; and a pool thread that expired (after half a
// minute unused) is made again inside the paint, which maps its stack and
// so waits for the address space while workers fault pages in (a quarter of
// a second seen). One pool thread that stays: a fill waits for one wake-up
// at most, and no thread is made while painting. Nothing else of the
// program uses that pool.
void KeepOnePaintingThread()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
}

}  // namespace

// Run as each application object is made (at once when one exists).
Q_COREAPP_STARTUP_FUNCTION(WatchApplication)
Q_COREAPP_STARTUP_FUNCTION(KeepOnePaintingThread)

bool OnGuiThread()
{
    std::lock_guard lock(g_appMutex);
    return g_appAlive && QThread::currentThread() == g_guiThread;
}

void RunOnGuiThread(std::function<void()> call)
{
    if (OnGuiThread()) {
        call();
        return;
    }
    std::lock_guard lock(g_appMutex);
    if (g_appAlive)
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

}  // namespace torvane
