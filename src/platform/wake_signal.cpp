/*
 * Wraps one nonblocking eventfd counter: Signal adds one to it, making the descriptor readable,
 * and Drain reads the whole counter, which resets it to zero. When no descriptor was obtained,
 * both calls do nothing.
 */
#include "platform/wake_signal.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace torvane {

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeSignal::Signal() const
{
    if (fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // EAGAIN: the counter is full, the descriptor readable already.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

void WakeSignal::Drain() const
{
    if (fd_ < 0)
        return;
    std::uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {}
}

}  // namespace torvane
