// Sums of sector numbers and counts read from a disk: a corrupt field can be
// near the top of the range, so sums stop at the largest value instead of
// wrapping round to a small, plausible-looking number.
#pragma once

#include <cstdint>
#include <limits>

namespace torvane {

inline constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

}  // namespace torvane
