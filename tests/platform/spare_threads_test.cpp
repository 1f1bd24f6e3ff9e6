/*
 * Tests the spare worker threads. While spares are kept, a started work runs on a thread that was
 * already listed in /proc/self/task before the call. The pool then refills to two waiting spares,
 * and each spare ends after its one work, so its thread_local state is destroyed with it.
 * KeptSpares keeps spares on for one test's scope, so each such test first waits on WaitForSpares
 * until the count settles. Without spares a work gets a new thread, and joining the returned
 * std::thread waits for the work.
 */
#include "platform/spare_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <future>
#include <set>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/thread_priority.h"

namespace torvane {
namespace {

// Uses the raw syscall to get the kernel thread id, which is the id listed under /proc/self/task,
// so the two can be compared.
pid_t ThisTaskId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The threads of this process now.
std::set<pid_t> Tasks()
{
    std::set<pid_t> tasks;
    // Skips "." and ".." by their leading dot. If the directory cannot be opened, the set stays
    // empty, so the membership checks fail rather than pass.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                tasks.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
        ::closedir(dir);
    }
    return tasks;
}

bool WaitForSpares(std::size_t count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls each millisecond for exactly `count` waiting spares. It gives up after ten seconds, so
    // a pool that never refills fails the test instead of hanging it.
    while (SpareWorkerThreadsWaiting() != count) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct KeptSpares {
    KeptSpares() { KeepSpareWorkerThreads(true); }
    // Runs even when an ASSERT returns early, so later tests start without spares.
    ~KeptSpares() { KeepSpareWorkerThreads(false); }
};

// Runs `work` on a started thread and returns the thread's id.
pid_t RunOnWorker(
    std::thread& thread, std::function<void()> work = [] {})
{
    std::promise<pid_t> id;
    // The id is set only after `work` returns, so get() blocks until the work is done. The thread
    // may still be ending at that point, which is why callers join it.
    thread = StartSpareWorkerThread([&id, work] {
        work();
        id.set_value(ThisTaskId());
    });
    return id.get_future().get();
}

TEST(SpareThreads, AWorkStartsOnAThreadStartedBeforeItAndTheNextSpareIsStartedElsewhere)
{
    KeptSpares kept;
    ASSERT_TRUE(WaitForSpares(2));
    // The snapshot is taken once two spares wait. A spare's id is in it; a thread made for the
    // work would not be.
    const std::set<pid_t> before = Tasks();
    std::thread thread;
    const pid_t worker = RunOnWorker(thread);
    EXPECT_TRUE(before.count(worker)) << "the work ran on a thread started for it";
    thread.join();
    // Taken ones are replaced, by a thread other than the caller.
    EXPECT_TRUE(WaitForSpares(2));
}

std::atomic<int> destroyed{0};
struct PerThread {
    bool used = false;
    ~PerThread()
    {
        if (used)
            ++destroyed;
    }
};
// The destructor runs when its thread ends, so `destroyed` counts the ended threads that ran a
// work.
thread_local PerThread perThread;

// The state a thread keeps for itself (a walk's open folders, say) goes
// with the work: a spare runs one work and ends.
TEST(SpareThreads, EachWorkEndsItsThreadAndItsThreadLocalState)
{
    destroyed = 0;
    KeptSpares kept;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(WaitForSpares(2));
        std::thread thread;
        std::atomic<bool> fresh{false};
        RunOnWorker(thread, [&fresh] {
            fresh = !perThread.used;
            perThread.used = true;
        });
        thread.join();
        EXPECT_TRUE(fresh) << "work " << i << " saw an earlier work's state";
        // On the third loop, three threads have run a work and ended, so `destroyed` is 3. Joining
        // ensures the thread-local destructor has already run.
        EXPECT_EQ(destroyed.load(), i) << "the thread of work " << i << " did not end with it";
    }
}

TEST(SpareThreads, WithoutSparesTheWorkGetsAThreadOfItsOwn)
{
    KeepSpareWorkerThreads(false);
    EXPECT_EQ(SpareWorkerThreadsWaiting(), 0u);
    const std::set<pid_t> before = Tasks();
    std::thread thread;
    const pid_t worker = RunOnWorker(thread);
    EXPECT_FALSE(before.count(worker));
    thread.join();
}

TEST(SpareThreads, JoiningWaitsForTheWorkAndWorksStartedTogetherAllRun)
{
    KeptSpares kept;
    ASSERT_TRUE(WaitForSpares(2));
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    // More than wait: the rest start threads of their own.
    for (int i = 0; i < 6; ++i)
        threads.push_back(StartSpareWorkerThread([&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++done;
        }));
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(done.load(), 6);
}

TEST(SpareThreads, ASpareRunsItsWorkAtAWorkersPriority)
{
    YieldWorkersToGui(true);
    struct Restore {
        ~Restore() { YieldWorkersToGui(false); }
    } restore;
    // getpriority can validly return -1, so errno is cleared first and only -1 with errno set
    // counts as a failure.
    errno = 0;
    const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    ASSERT_FALSE(mainNice == -1 && errno != 0);
    KeptSpares kept;
    ASSERT_TRUE(WaitForSpares(2));
    std::thread thread;
    std::atomic<int> nice{-100};
    RunOnWorker(thread, [&nice] { nice = CurrentThreadNice(); });
    thread.join();
    // The main thread's nice value plus kWorkerNiceSteps, capped at 19, the highest nice value.
    EXPECT_EQ(nice.load(), std::min(mainNice + kWorkerNiceSteps, 19));
}

}  // namespace
}  // namespace torvane
