// Entry sets built as a system writes them (file entry, stream, name
// entries), for the tests of the entry-set assembler.
#pragma once

#include "fsrecovery/exfat/exfat_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvane::test {

// The name hash a stream entry carries: the name up-cased (ASCII and
// Latin-1, as the volume's up-case table does), summed over its bytes.
inline std::uint16_t ExfatNameHash(const std::u16string& name)
{
    std::uint16_t hash = 0;
    for (char16_t c : name) {
        std::uint16_t u = c;
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
            u = static_cast<std::uint16_t>(u - 0x20);
        for (const std::uint8_t b : {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)})
            hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
    }
    return hash;
}

struct ExfatSetSpec {
    std::u16string name;
    std::uint32_t cluster = 0;
    std::uint64_t length = 0;             // data and valid length
    std::uint32_t created = 0x5A216000u;  // the file entry's creation stamp
    std::uint8_t streamFlags = 0x03;      // AllocationPossible | NoFatChain
    bool deleted = false;                 // type bytes' bit 7 cleared
    bool inUseSum = true;                 // checksum of the in-use form (else of the bytes as they are)
};

inline std::vector<std::uint8_t> MakeExfatSet(const ExfatSetSpec& s)
{
    auto put = [](std::uint8_t* p, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::size_t names = (s.name.size() + 14) / 15;
    std::vector<std::uint8_t> set(32 * (2 + names), 0);
    std::uint8_t* e = set.data();
    e[0] = 0x85;
    e[1] = static_cast<std::uint8_t>(1 + names);
    put(e + 4, 0x20, 2);
    put(e + 8, s.created, 4);
    e[32] = 0xC0;
    e[33] = s.streamFlags;
    e[35] = static_cast<std::uint8_t>(s.name.size());
    put(e + 36, ExfatNameHash(s.name), 2);
    put(e + 40, s.length, 8);
    put(e + 52, s.cluster, 4);
    put(e + 56, s.length, 8);
    for (std::size_t k = 0; k < names; ++k) {
        e[64 + 32 * k] = 0xC1;
        for (std::size_t i = 0; i < 15 && 15 * k + i < s.name.size(); ++i)
            put(e + 64 + 32 * k + 2 + 2 * i, s.name[15 * k + i], 2);
    }
    if (s.inUseSum)
        put(e + 2, ExfatSetChecksum(e, 2 + names), 2);
    if (s.deleted)
        for (std::size_t k = 0; k < set.size(); k += 32)
            set[k] = static_cast<std::uint8_t>(set[k] & 0x7F);
    if (!s.inUseSum)
        put(e + 2, ExfatSetChecksum(e, 2 + names), 2);
    return set;
}

}  // namespace torvane::test
