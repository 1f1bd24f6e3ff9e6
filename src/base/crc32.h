// CRC-32 with the reflected polynomial 0xEDB88320 (zlib, GPT, XZ, RAR 5...),
// table-driven.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace torvane {

inline constexpr std::array<std::uint32_t, 256> kCrc32Table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}();

// The running state: start with 0xFFFFFFFF; the CRC is the state inverted.
inline std::uint32_t Crc32Update(std::uint32_t state, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        state = kCrc32Table[(state ^ p[i]) & 0xFF] ^ (state >> 8);
    return state;
}

// The CRC of `length` bytes; `crc` continues the CRC of the bytes before.
inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0)
{
    return ~Crc32Update(~crc, data, length);
}

}  // namespace torvane
