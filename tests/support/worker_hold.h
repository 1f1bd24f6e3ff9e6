// A worker that takes a model's lock and keeps it until released: a worker
// of low priority that a busy machine keeps from a processor inside its
// hold. The window's tests check what it still does meanwhile.
#pragma once

#include <future>
#include <thread>

namespace torvane::test {

class WorkerHold {
public:
    // Returns once the worker holds `model`'s lock (its Lock()).
    template <class Model>
    explicit WorkerHold(Model& model)
    {
        std::promise<void> held;
        std::future<void> holding = held.get_future();
        worker_ = std::thread([&model, &held, released = release_.get_future()]() mutable {
            auto lock = model.Lock();
            held.set_value();
            released.wait();
        });
        holding.wait();
    }
    ~WorkerHold() { Release(); }
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;

    // Lets the lock go and waits for the worker to end.
    void Release()
    {
        if (!worker_.joinable())
            return;
        release_.set_value();
        worker_.join();
    }

private:
    std::promise<void> release_;
    std::thread worker_;
};

}  // namespace torvane::test
