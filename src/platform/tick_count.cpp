/*
 * Reads the steady clock's time since its epoch as whole milliseconds; the 32-bit form keeps only
 * the low bits, so it wraps.
 */
#include "platform/tick_count.h"

#include <chrono>

namespace torvane {

std::uint64_t MonotonicMilliseconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::uint32_t MonotonicMilliseconds32() { return static_cast<std::uint32_t>(MonotonicMilliseconds()); }

}  // namespace torvane
