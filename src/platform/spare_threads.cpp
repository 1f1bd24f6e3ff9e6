#include "platform/spare_threads.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/thread_priority.h"

namespace torvane {

namespace {

// How many spares wait at most: a job or two start together (a scan and its
// list, a save and its count); the next ones are started while those run.
constexpr std::size_t kSpares = 2;

// What a waiting spare is given: a work, or its end.
struct SpareSlot {
    std::mutex mutex;
    std::condition_variable given;
    std::function<void()> work;
    bool hasWork = false;
    bool quit = false;
};

void SpareBody(SpareSlot& slot)
{
    std::function<void()> work;
    {
        std::unique_lock<std::mutex> lock(slot.mutex);
        slot.given.wait(lock, [&slot] { return slot.hasWork || slot.quit; });
        if (!slot.hasWork)
            return;
        work = std::move(slot.work);
    }
    LowerWorkerThreadPriority();
    work();
}

class SpareThreads {
public:
    ~SpareThreads()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            keep_ = false;
        }
        wake_.notify_all();
        if (maker_.joinable())
            maker_.join();
        EndWaiting();
    }

    void Keep(bool keep)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            keep_ = keep;
            if (keep && !maker_.joinable()) {
                try {
                    maker_ = std::thread([this] { MakerLoop(); });
                } catch (const std::system_error&) {
                    // No maker: every job starts its own thread, as before.
                }
            }
        }
        wake_.notify_all();
        if (!keep)
            EndWaiting();
    }

    // A waiting spare given `work`, or no thread (and `work` untouched).
    std::thread Take(std::function<void()>& work)
    {
        std::thread thread;
        std::shared_ptr<SpareSlot> slot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!keep_ || waiting_.empty())
                return thread;
            thread = std::move(waiting_.back().first);
            slot = std::move(waiting_.back().second);
            waiting_.pop_back();
        }
        wake_.notify_all();  // the maker starts the next one
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->work = std::move(work);
            slot->hasWork = true;
        }
        slot->given.notify_one();
        return thread;
    }

    std::size_t Waiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_.size();
    }

private:
    using Spare = std::pair<std::thread, std::shared_ptr<SpareSlot>>;

    void MakerLoop()
    {
        // Its spares start at its priority: a worker's.
        LowerWorkerThreadPriority();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || (keep_ && waiting_.size() < kSpares); });
            if (quit_)
                return;
            lock.unlock();
            auto slot = std::make_shared<SpareSlot>();
            std::thread thread;
            try {
                thread = std::thread([slot] { SpareBody(*slot); });
            } catch (const std::system_error&) {
            }
            lock.lock();
            if (thread.joinable() && (quit_ || !keep_)) {
                // Turned off while it started: it ends unused.
                {
                    std::lock_guard<std::mutex> slotLock(slot->mutex);
                    slot->quit = true;
                }
                slot->given.notify_one();
                lock.unlock();
                thread.join();
                lock.lock();
            } else if (thread.joinable()) {
                waiting_.emplace_back(std::move(thread), std::move(slot));
            } else {
                // The system gives no thread now: jobs start their own
                // (and fail as they did); try again a while later.
                wake_.wait_for(lock, std::chrono::seconds(1), [this] { return quit_; });
            }
        }
    }

    // Ends the spares that wait (nothing was given to them).
    void EndWaiting()
    {
        std::vector<Spare> ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending.swap(waiting_);
        }
        for (Spare& spare : ending) {
            {
                std::lock_guard<std::mutex> lock(spare.second->mutex);
                spare.second->quit = true;
            }
            spare.second->given.notify_one();
            spare.first.join();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Spare> waiting_;
    bool keep_ = false;
    bool quit_ = false;
    std::thread maker_;
};

SpareThreads& Spares()
{
    static SpareThreads spares;
    return spares;
}

}  // namespace

void KeepSpareWorkerThreads(bool keep) { Spares().Keep(keep); }

std::thread StartSpareWorkerThread(std::function<void()> work)
{
    if (std::thread spare = Spares().Take(work); spare.joinable())
        return spare;
    return StartWorkerThread(std::move(work));
}

std::size_t SpareWorkerThreadsWaiting() { return Spares().Waiting(); }

}  // namespace torvane
