// Whether a sector begins like a cluster of exFAT directory entries: the test
// the walk uses on clusters it guesses at and the sweeps use on every sector
// (inline: the sweeps call it once per sector).
#pragma once

#include "base/byte_view.h"
#include "fsrecovery/exfat/exfat_format.h"

#include <cstdint>
#include <string>

namespace torvane {

// The directory-start test of the sweep on one 512-byte sector: true when the
// sector begins like a cluster of directory entries. `tag` (optional) gets
// "C0_40" when it begins inside a set at a stream entry, "C1_41" at a name
// entry, and "" otherwise.
inline bool IsExfatDirectoryStart(const std::uint8_t* sector, std::string* tag = nullptr)
{
    const ByteView b(sector, 512);
    auto E = [&b](int k) { return b.U8(32 * static_cast<unsigned>(k)); };
    if (tag)
        tag->clear();
    const std::uint8_t e0 = E(0);
    const bool e0Label = e0 == 0x83 || e0 == 0x03;
    if (!IsExfatFileType(e0) && !IsExfatStreamType(e0) && !IsExfatNameType(e0) && !e0Label)
        return false;
    if (E(1) == 0 || E(2) == 0)
        return false;
    if (e0Label)
        return (IsExfatFileType(E(1)) || E(1) == 0x81 || E(1) == 0x82) && b.U64(24) == 0;
    if (IsExfatFileType(e0)) {
        return b.U8(1) >= 2 && b.U8(1) <= 18 && b.U16(4) <= 0x50 && b.U8(6) == 0 && b.U8(7) == 0 &&
               IsExfatStreamType(E(1));
    }
    if (IsExfatStreamType(e0)) {
        if (b.U8(2) != 0 || b.U16(6) != 0 || b.U32(16) != 0 || !IsExfatNameType(E(1)))
            return false;
        if (tag)
            *tag = "C0_40";
        return true;
    }
    // A name entry.
    if (b.U8(1) != 0)
        return false;
    bool pass = false;
    if (IsExfatFileType(E(1))) {
        // The stream behind the file entry; behind a deleted stream a name
        // entry, deleted (a deleted set) or not.
        pass = E(2) == 0xC0 || (E(2) == 0x40 && IsExfatNameType(E(3)));
    } else if (IsExfatNameType(E(1))) {
        bool decided = false;
        for (int k = 2; k <= 4 && !decided; ++k) {
            if (IsExfatFileType(E(k))) {
                pass = true;
                decided = true;
            } else if (!IsExfatNameType(E(k))) {
                decided = true;   // rejected
            }
        }
        if (!decided) {
            pass = IsExfatNameType(E(5)) || IsExfatFileType(E(5));
            if (pass && (b.U8(80) == 0xC1 || (b.U8(80) == 0x41 && b.U8(112) == 0xC1) ||
                         (b.U8(112) == 0x41 && b.U8(144) == 0xC1) || b.U8(144) == 0x41))
                pass = false;
        }
    }
    if (pass && tag)
        *tag = "C1_41";
    return pass;
}

}  // namespace torvane
