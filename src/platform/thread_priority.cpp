#include "platform/thread_priority.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace torvane {

namespace {

constexpr int kLowestNice = 19;

std::atomic<bool> g_yieldToGui{false};

// getpriority() returns -1 both as a value and as its error; errno tells.
bool ReadNice(id_t id, int& nice)
{
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, id);
    if (value == -1 && errno != 0)
        return false;
    nice = value;
    return true;
}

id_t CurrentThreadId() { return static_cast<id_t>(::syscall(SYS_gettid)); }

}  // namespace

void YieldWorkersToGui(bool yield) { g_yieldToGui.store(yield); }

bool WorkersYieldToGui() { return g_yieldToGui.load(); }

bool LowerWorkerThreadPriority()
{
    if (!WorkersYieldToGui())
        return true;
    const id_t self = CurrentThreadId();
    if (self == static_cast<id_t>(::getpid()))
        return true;  // the main thread keeps its priority
    // PRIO_PROCESS with the process id reads the main thread's nice value.
    int mainNice = 0;
    int ownNice = 0;
    if (!ReadNice(static_cast<id_t>(::getpid()), mainNice) || !ReadNice(self, ownNice))
        return false;
    const int target = std::min(mainNice + kWorkerNiceSteps, kLowestNice);
    if (ownNice >= target)
        return true;
    return ::setpriority(PRIO_PROCESS, self, target) == 0;
}

int CurrentThreadNice()
{
    int nice = 0;
    return ReadNice(CurrentThreadId(), nice) ? nice : 0;
}

}  // namespace torvane
