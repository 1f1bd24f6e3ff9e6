/*
 * Runs a job's Run() on a spare worker thread, or on the caller's thread through RunHere. Execute
 * puts every run through one path: it waits for an earlier job, runs Run, stores any exception as
 * the error, reports OnError and OnFinished, then marks the run done. threadMutex_ orders starting
 * against joining, and doneMutex_ guards the end state that WaitFor, Failed and ErrorText read.
 * askMutex_ orders Stop against Ask. Ended jobs can be handed to a disposer thread that destroys
 * them off the caller's thread.
 */
#include "base/job.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "base/text_routines.h"
#include "platform/spare_threads.h"
#include "platform/thread_priority.h"

namespace torvane {

// One pending question. The reply function holds it, not the job, so a
// reply that comes late (after Stop, or after the job is gone) only touches
// this small shared record.
struct Job::AskState {
    std::mutex mutex;
    std::condition_variable cv;
    // answered and cancelled are each set under `mutex`, and only while the other is still false.
    bool answered = false;
    bool cancelled = false;  // given up because the job was stopped
    int answer = -1;
};

Job::Job(JobEvents* events) : events_(events) {}

Job::~Job() {
    // Last resort; derived jobs stop earlier (see the lifetime rule in job.h).
    StopAndWait();
}

bool Job::Start() { return StartWorker(nullptr); }

bool Job::StartAfter(Job& before) { return StartWorker(&before); }

bool Job::StartWorker(Job* before)
{
    // A worker restarting its own job would end up joining itself.
    if (workerId_.load() == std::this_thread::get_id()) return false;
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (running_.load()) return false;
    // A std::thread that is still joinable must be joined before it is assigned to; otherwise
    // std::terminate is called.
    if (thread_.joinable()) thread_.join();  // the previous run has finished
    stop_.store(false);
    {
        std::lock_guard<std::mutex> doneLock(doneMutex_);
        done_ = false;
        failed_ = false;
        error_.clear();
    }
    // Set before the thread exists, so a second Start racing with this one sees it and returns
    // false.
    running_.store(true);
    before_ = before;
    try {
        thread_ = StartSpareWorkerThread([this] { Execute(); });
    } catch (const std::system_error&) {
        running_.store(false);
        before_ = nullptr;
        std::lock_guard<std::mutex> doneLock(doneMutex_);
        done_ = true;
        return false;
    }
    return true;
}

void Job::Execute() {
    // Lets Start, Wait and WaitFor recognise calls made from this worker.
    workerId_.store(std::this_thread::get_id());
    // Cleared as it is taken, so a later run does not wait for this job again.
    if (Job* before = std::exchange(before_, nullptr))
        before->Wait();
    std::string error;
    bool failed = false;
    try {
        Run();
    } catch (const std::bad_alloc&) {
        failed = true;
        error = "Not Enough Memory";
    } catch (const std::exception& e) {
        failed = true;
        error = e.what();
    } catch (...) {
        failed = true;
        error = kUnknownCaughtError;
    }
    if (failed) {
        LogCaughtError(GetModeLabel(), "job", error);
        {
            std::lock_guard<std::mutex> lock(doneMutex_);
            failed_ = true;
            error_ = error;
        }
        if (events_ != nullptr) {
            // A throwing handler is ignored so the worker still reaches the end bookkeeping below.
            try {
                events_->OnError(error);
            } catch (...) {
            }
        }
    }
    if (events_ != nullptr) {
        try {
            // Reported while running_ is still true, so Running() is true during OnFinished.
            events_->OnFinished(StopRequested());
        } catch (...) {
        }
    }
    workerId_.store(std::thread::id());
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        // running_ and done_ change together under doneMutex_, so WaitFor's predicate never sees a
        // half-ended run.
        running_.store(false);
        done_ = true;
    }
    doneCv_.notify_all();
}

void Job::Stop() {
    // stop_ is stored before askMutex_ is taken, and Ask tests stop_ under the same mutex. Either
    // Ask sees the stop and returns nullopt, or its state is already in pendingAsks_ and is
    // cancelled here.
    stop_.store(true);
    std::lock_guard<std::mutex> lock(askMutex_);
    for (const auto& state : pendingAsks_) {
        std::lock_guard<std::mutex> stateLock(state->mutex);
        // A question answered before the stop keeps its answer.
        if (!state->answered) state->cancelled = true;
        state->cv.notify_all();
    }
    // Wakes WaitForStop, whose predicate now sees stop_.
    askCv_.notify_all();
}

void Job::Wait() {
    // Joining from the worker itself would throw; returning keeps Wait callable from OnFinished.
    if (workerId_.load() == std::this_thread::get_id()) return;
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}

bool Job::WaitFor(std::chrono::milliseconds timeout) {
    if (workerId_.load() == std::this_thread::get_id()) return false;
    {
        std::unique_lock<std::mutex> lock(doneMutex_);
        // done_ starts true, so a job that never ran returns true at once.
        if (!doneCv_.wait_for(lock, timeout, [this] { return done_; })) return false;
    }
    Wait();  // the worker has finished; joining takes no time
    return true;
}

void Job::StopAndWait() {
    Stop();
    Wait();
}

bool Job::Failed() const {
    std::lock_guard<std::mutex> lock(doneMutex_);
    return failed_;
}

std::string Job::ErrorText() const {
    std::lock_guard<std::mutex> lock(doneMutex_);
    return error_;
}

std::optional<int> Job::Ask(const JobQuestion& question) {
    // With no sink there is no one to ask: -1, or nullopt once a stop was requested.
    if (events_ == nullptr) return StopRequested() ? std::nullopt : std::optional<int>(-1);
    auto state = std::make_shared<AskState>();
    {
        std::lock_guard<std::mutex> lock(askMutex_);
        if (stop_.load()) return std::nullopt;
        pendingAsks_.push_back(state);
    }
    // Removes the state so a later Stop no longer touches it. It runs on every exit from Ask,
    // including a throw.
    auto forget = [this, &state] {
        std::lock_guard<std::mutex> lock(askMutex_);
        pendingAsks_.erase(std::remove(pendingAsks_.begin(), pendingAsks_.end(), state), pendingAsks_.end());
    };
    // The reply owns the state by shared_ptr, so a late reply writes only to that record, even
    // after Ask has returned or the job is gone.
    std::function<void(int)> reply = [state](int answer) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->answered || state->cancelled) return;  // first word wins
        state->answered = true;
        state->answer = answer;
        state->cv.notify_all();
    };
    try {
        events_->OnQuestion(question, std::move(reply));
    } catch (...) {
        forget();
        throw;
    }
    std::optional<int> result;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->cv.wait(lock, [&] { return state->answered || state->cancelled; });
        // A cancelled question leaves `result` empty, which returns nullopt.
        if (state->answered) result = state->answer;
    }
    forget();
    return result;
}

bool Job::WaitForStop(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(askMutex_);
    // Returns true when stop_ is set, whether that happened before the call or during the wait.
    return askCv_.wait_for(lock, timeout, [this] { return stop_.load(); });
}

bool Job::RunHere() {
    {
        // The same reset as StartWorker, without a thread; Execute marks the calling thread as the
        // worker for the run.
        std::lock_guard<std::mutex> lock(threadMutex_);
        if (running_.load()) return false;
        if (thread_.joinable()) thread_.join();
        stop_.store(false);
        std::lock_guard<std::mutex> doneLock(doneMutex_);
        done_ = false;
        failed_ = false;
        error_.clear();
        running_.store(true);
    }
    Execute();
    return true;
}

void Job::Status(const std::string& text) {
    if (events_ != nullptr) events_->OnStatusText(text);
}

namespace {

// One thread that joins and destroys ended jobs, started when first needed
// and joined at the program's exit (after what it was given is gone).
class JobDisposer {
public:
    // Loop returns only once jobs_ is empty, so jobs still queued at exit are destroyed before the
    // join.
    ~JobDisposer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void Add(std::unique_ptr<Job> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The thread is started at first use. If it cannot be created, the job is not queued
            // and is destroyed on the caller's thread as Add returns.
            if (!thread_.joinable()) {
                try {
                    thread_ = std::thread([this] { Loop(); });
                } catch (const std::system_error&) {
                }
            }
            if (thread_.joinable()) {
                jobs_.push_back(std::move(job));
                // Counts jobs queued or being destroyed; WaitAll waits for it to reach zero.
                ++pending_;
            }
        }
        wake_.notify_all();
        // No thread to hand it to: it goes here.
        job.reset();
    }

    void WaitAll()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;  // quit_, and nothing left
            std::unique_ptr<Job> job = std::move(jobs_.front());
            jobs_.erase(jobs_.begin());
            // Unlocked while the job is destroyed, so Add and WaitAll are not held up by the join.
            lock.unlock();
            // Destroying a job (its worker joined, its results freed) is a
            // worker's work: it runs below the GUI thread, as the job did
            // (asked at each job: workers may have begun to yield since
            // this thread started).
            LowerWorkerThreadPriority();
            job.reset();  // joins its worker
            lock.lock();
            // Decremented only after the job is gone, so WaitAll cannot return while a destruction
            // is under way.
            if (--pending_ == 0)
                idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::size_t pending_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

JobDisposer& Disposer()
{
    // Created on first use and destroyed at program exit, which joins the disposer thread.
    static JobDisposer disposer;
    return disposer;
}

}  // namespace

void DisposeOnceLeft(std::unique_ptr<Job> job)
{
    if (!job)
        return;
    // A running job may still call its events, so it is stopped and joined here, on the caller's
    // thread.
    if (job->Running()) {
        job->StopAndWait();
        return;
    }
    Disposer().Add(std::move(job));
}

void WaitForDisposedJobs() { Disposer().WaitAll(); }

}  // namespace torvane
