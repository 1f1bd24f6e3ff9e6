#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace torvane {
namespace {

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The nice value of thread `tid`, read from outside it.
int NiceOf(pid_t tid)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    EXPECT_FALSE(nice == -1 && errno != 0) << "getpriority failed for thread " << tid;
    return nice;
}

// A worker that reports its thread id and then waits, so that its priority
// can be read from the starter while it still runs.
struct ParkedWorker {
    std::promise<pid_t> started;
    std::promise<void> release;
    std::thread thread;

    template <typename Start>
    pid_t Run(Start&& start)
    {
        std::shared_future<void> go = release.get_future().share();
        thread = start([this, go] {
            started.set_value(ThreadId());
            go.wait();
        });
        return started.get_future().get();
    }
    ~ParkedWorker()
    {
        release.set_value();
        if (thread.joinable())
            thread.join();
    }
};

// Workers yield to the GUI thread while one lives (as in the window program).
struct YieldingWorkers {
    YieldingWorkers() { YieldWorkersToGui(true); }
    ~YieldingWorkers() { YieldWorkersToGui(false); }
};

int ExpectedWorkerNice(int mainNice) { return std::min(mainNice + kWorkerNiceSteps, 19); }

TEST(ThreadPriority, TestsRunOnTheMainThread)
{
    ASSERT_EQ(ThreadId(), ::getpid()) << "these tests compare workers with the process's main thread";
}

TEST(ThreadPriority, WorkerRunsBelowItsStarter)
{
    const YieldingWorkers yielding;
    const int mainNice = NiceOf(::getpid());
    if (mainNice >= 19)
        GTEST_SKIP() << "the test runs at the lowest priority already";
    ParkedWorker worker;
    const pid_t tid = worker.Run([](auto work) { return StartWorkerThread(std::move(work)); });
    const int workerNice = NiceOf(tid);
    EXPECT_GT(workerNice, NiceOf(ThreadId()));
    EXPECT_EQ(workerNice, ExpectedWorkerNice(mainNice));
    EXPECT_EQ(NiceOf(ThreadId()), mainNice) << "the starter keeps its own priority";
}

TEST(ThreadPriority, PlainThreadKeepsTheStartersPriority)
{
    // What the helper changes: a thread started without it inherits its
    // starter's nice value.
    ParkedWorker worker;
    const pid_t tid = worker.Run([](auto work) { return std::thread(std::move(work)); });
    EXPECT_EQ(NiceOf(tid), NiceOf(ThreadId()));
}

TEST(ThreadPriority, WorkerOfAWorkerStaysAtTheWorkersLevel)
{
    const YieldingWorkers yielding;
    const int mainNice = NiceOf(::getpid());
    if (mainNice >= 19)
        GTEST_SKIP() << "the test runs at the lowest priority already";
    std::atomic<int> outerNice{-100};
    std::atomic<int> innerNice{-100};
    StartWorkerThread([&] {
        outerNice = NiceOf(ThreadId());
        // A read-ahead thread started by a job, say: lowered once, not twice.
        StartWorkerThread([&] { innerNice = NiceOf(ThreadId()); }).join();
    }).join();
    EXPECT_EQ(outerNice.load(), ExpectedWorkerNice(mainNice));
    EXPECT_EQ(innerNice.load(), ExpectedWorkerNice(mainNice));
}

TEST(ThreadPriority, MainThreadIsLeftAlone)
{
    const YieldingWorkers yielding;
    const int before = NiceOf(ThreadId());
    EXPECT_TRUE(LowerWorkerThreadPriority());
    EXPECT_EQ(NiceOf(ThreadId()), before);
    EXPECT_EQ(CurrentThreadNice(), before);
}

TEST(ThreadPriority, CallingTwiceInAWorkerChangesNothingMore)
{
    const YieldingWorkers yielding;
    const int mainNice = NiceOf(::getpid());
    std::atomic<int> first{-100};
    std::atomic<int> second{-100};
    std::atomic<bool> ok{false};
    std::thread([&] {
        ok = LowerWorkerThreadPriority();
        first = CurrentThreadNice();
        ok = ok && LowerWorkerThreadPriority();
        second = CurrentThreadNice();
    }).join();
    EXPECT_TRUE(ok.load());
    EXPECT_EQ(first.load(), ExpectedWorkerNice(mainNice));
    EXPECT_EQ(second.load(), first.load());
}

TEST(ThreadPriority, WithoutAWindowWorkersKeepTheStartersPriority)
{
    // The command-line driver's workers compete with other programs as the
    // driver itself does.
    ASSERT_FALSE(WorkersYieldToGui());
    const int starter = NiceOf(ThreadId());
    ParkedWorker worker;
    const pid_t tid = worker.Run([](auto work) { return StartWorkerThread(std::move(work)); });
    EXPECT_EQ(NiceOf(tid), starter);
}

}  // namespace
}  // namespace torvane
