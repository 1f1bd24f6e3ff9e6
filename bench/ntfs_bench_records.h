// Synthetic NTFS structures for the benchmarks: FILE records and INDX blocks
// as a volume holds them (update sequence applied), numbered and named so
// that a sweep finds a tree of folders and files in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace torvane::bench {

inline void Put16(std::uint8_t* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
inline void Put32(std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF; }
inline void Put64(std::uint8_t* p, std::uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = (v >> (8 * i)) & 0xFF; }

// Offsets of the fields a record generator changes per record.
inline constexpr std::size_t kParentAt = 56 + 96 + 24;

// A FILE record: $STANDARD_INFORMATION, $FILE_NAME "rec-NNNNNNN.txt" or
// "dir-NNNNNNN", a resident $DATA for files; update sequence applied.
inline void MakeRecord(std::uint8_t* r, std::uint64_t number, bool directory, std::uint64_t parent)
{
    std::memset(r, 0, 1024);
    std::memcpy(r, "FILE", 4);
    Put16(r + 4, 48);
    Put16(r + 6, 3);
    Put16(r + 16, 1);
    Put16(r + 20, 56);
    Put16(r + 22, static_cast<std::uint16_t>(1 | (directory ? 2 : 0)));
    Put32(r + 28, 1024);
    Put32(r + 44, static_cast<std::uint32_t>(number));
    std::size_t a = 56;
    Put32(r + a, 0x10); Put32(r + a + 4, 96); Put32(r + a + 16, 72); Put16(r + a + 20, 24);
    a += 96;
    char name[32];
    const int len = std::snprintf(name, sizeof name, directory ? "dir-%07llu" : "rec-%07llu.txt",
                                  static_cast<unsigned long long>(number));
    const std::size_t value = 66 + 2 * static_cast<std::size_t>(len);
    const std::size_t length = (24 + value + 7) & ~std::size_t(7);
    Put32(r + a, 0x30); Put32(r + a + 4, static_cast<std::uint32_t>(length));
    Put32(r + a + 16, static_cast<std::uint32_t>(value)); Put16(r + a + 20, 24);
    std::uint8_t* v = r + a + 24;
    Put64(v, parent);
    Put64(v + 8, 132000000000000000ull + number);
    v[64] = static_cast<std::uint8_t>(len);
    v[65] = 1;
    for (int i = 0; i < len; ++i)
        Put16(v + 66 + 2 * i, static_cast<std::uint8_t>(name[i]));
    a += length;
    if (!directory) {
        Put32(r + a, 0x80); Put32(r + a + 4, 64); Put32(r + a + 16, 40); Put16(r + a + 20, 24);
        std::memset(r + a + 24, 'd', 40);
        a += 64;
    }
    Put32(r + a, 0xFFFFFFFF);
    Put32(r + 24, static_cast<std::uint32_t>(a + 8));
    Put16(r + 48, 0x0101);
    for (int s = 0; s < 2; ++s) {
        r[50 + 2 * s] = r[512 * s + 510];
        r[51 + 2 * s] = r[512 * s + 511];
        Put16(r + 512 * s + 510, 0x0101);
    }
}

// The parent of record n: directories hang under the root or an earlier directory.
inline std::uint64_t ParentOf(std::uint64_t n, bool directory)
{
    if (n < 100)
        return 5;
    // A directory under the directory a tenth of its number; a file in the
    // directory of its ten.
    return directory ? (n / 100) * 10 : (n / 10) * 10;
}

// An INDX block of 4 KiB with 30 file entries.
inline void MakeIndexBlock(std::uint8_t* b, std::uint64_t dir)
{
    std::memset(b, 0, 4096);
    std::memcpy(b, "INDX", 4);
    Put16(b + 4, 40);
    Put16(b + 6, 9);
    Put32(b + 24, 64 - 24);
    Put32(b + 32, 4096 - 24);
    std::size_t at = 64;
    for (int i = 0; i < 30; ++i) {
        const char* name = "entry-name-of-a-file.txt";
        const std::size_t len = std::strlen(name);
        const std::size_t key = 66 + 2 * len;
        const std::size_t length = (16 + key + 7) & ~std::size_t(7);
        Put64(b + at, (1ull << 48) | (dir + 1 + i));
        Put16(b + at + 8, static_cast<std::uint16_t>(length));
        Put16(b + at + 10, static_cast<std::uint16_t>(key));
        std::uint8_t* k = b + at + 16;
        Put64(k, dir);
        Put64(k + 48, 1000 + i);
        k[64] = static_cast<std::uint8_t>(len);
        k[65] = 1;
        for (std::size_t c = 0; c < len; ++c)
            Put16(k + 66 + 2 * c, static_cast<std::uint8_t>(name[c]));
        at += length;
    }
    Put16(b + at + 8, 16);
    b[at + 12] = 2;
    Put32(b + 28, static_cast<std::uint32_t>(at + 16 - 24));
    Put16(b + 40, 0x0202);
    for (int s = 0; s < 8; ++s) {
        b[42 + 2 * s] = b[512 * s + 510];
        b[43 + 2 * s] = b[512 * s + 511];
        Put16(b + 512 * s + 510, 0x0202);
    }
}

}  // namespace torvane::bench
