#include "app/ui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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

}  // namespace

// Runs as each application object is made (at once when one exists).
Q_COREAPP_STARTUP_FUNCTION(WatchApplication)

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
