// A job that runs one function on its worker: short background work (a drive
// list build) that has nothing to report but what the function itself posts.
#pragma once

#include "base/job.h"

#include <functional>
#include <utility>

namespace torvane {

class TaskJob final : public Job {
public:
    // `task` runs on the worker with the job itself, so it can look at
    // StopRequested() and leave early.
    explicit TaskJob(std::function<void(const Job&)> task) : task_(std::move(task)) {}
    // The worker uses task_: stop and join it before the member goes.
    ~TaskJob() override { StopAndWait(); }

protected:
    void Run() override
    {
        if (task_) task_(*this);
    }

private:
    std::function<void(const Job&)> task_;
};

}  // namespace torvane
