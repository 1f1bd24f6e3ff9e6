// A root folder's allocation-bitmap and up-case entries, and the up-case
// table's checksum, as the Deep Search (which derives a volume from its
// root) and the partition search (which places a lost volume by its root)
// both read them: the same sector is a root to both or to neither, and a
// table is a match only where every byte of it was read.
#include "exfat_test_support.h"

#include "fsrecovery/exfat/exfat_format.h"
#include "fsrecovery/exfat/exfat_volume_derivation.h"
#include "partsearch/lost_fs_evidence.h"
#include "platform/device.h"
#include "support/device_doubles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace torvane {
namespace {
namespace root_entries {

using test::PutU32;
using test::PutU64;

void PutEntry(std::string& sector, std::size_t slot, std::uint8_t type, std::uint32_t first, std::uint64_t length,
              std::uint32_t sum = 0)
{
    const std::size_t at = slot * kExfatEntrySize;
    sector[at] = static_cast<char>(type);
    PutU32(sector, at + 4, sum);
    PutU32(sector, at + 20, first);
    PutU64(sector, at + 24, length);
}

// A root's first sector: the volume label, the bitmap (cluster 2, 2048
// clusters), the up-case table (cluster 3, 5836 bytes).
std::string SoundRoot()
{
    std::string s(512, '\0');
    s[0] = static_cast<char>(0x83);
    PutEntry(s, 1, kExfatBitmapEntry, 2, 256);
    PutEntry(s, 2, kExfatUpcaseEntry, 3, 5836, 0x12345678u);
    return s;
}

TEST(ExfatRootEntries, BothSearchesTakeTheSameSectorsForARoot)
{
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::size_t viewBytes;  // the bytes of the sector that were read
        bool root;
    } cases[] = {
        {"sound", [](std::string&) {}, 512, true},
        {"both entries in the bytes read", [](std::string&) {}, 96, true},
        {"the up-case entry past the bytes read", [](std::string&) {}, 64, false},
        {"the up-case entry cut short by the bytes read", [](std::string&) {}, 80, false},
        {"the up-case entry after an end-of-directory entry",
         [](std::string& s) {
             s.replace(64, 32, std::string(32, '\0'));
             PutEntry(s, 3, kExfatUpcaseEntry, 3, 5836);
         },
         512, false},
        {"a deleted label before the entries", [](std::string& s) { s[0] = 0x03; }, 512, true},
        {"the bitmap in cluster 1", [](std::string& s) { PutU32(s, 32 + 20, 1); }, 512, false},
        {"the bitmap in cluster 0", [](std::string& s) { PutU32(s, 32 + 20, 0); }, 512, false},
        {"the up-case table in cluster 1", [](std::string& s) { PutU32(s, 64 + 20, 1); }, 512, false},
        {"a bitmap of no bytes", [](std::string& s) { PutU64(s, 32 + 24, 0); }, 512, false},
        {"a bitmap of more than 2^32 clusters", [](std::string& s) { PutU64(s, 32 + 24, (1ull << 29) + 1); }, 512,
         false},
        {"an up-case table of no bytes", [](std::string& s) { PutU64(s, 64 + 24, 0); }, 512, false},
        {"an up-case table of more than 1 MiB", [](std::string& s) { PutU64(s, 64 + 24, (1ull << 20) + 1); }, 512,
         false},
        {"a second bitmap entry: the first counts", [](std::string& s) { PutEntry(s, 3, kExfatBitmapEntry, 0, 0); },
         512, true},
        {"no up-case entry", [](std::string& s) { s.replace(64, 32, std::string(32, '\0')); }, 512, false},
    };
    // The Deep Search derives a volume from any root it reads (unconfirmed,
    // on a blank disk, where nothing confirms a cluster size).
    auto device = MakeMemoryDevice("blank", std::string(8u << 20, '\0'));
    for (const Case& c : cases) {
        std::string sector = SoundRoot();
        c.damage(sector);
        const ByteView view(reinterpret_cast<const std::uint8_t*>(sector.data()), c.viewBytes);
        EXPECT_EQ(ExfatRootEntriesOf(view).has_value(), c.root) << c.what;
        EXPECT_EQ(IsExfatRootSector(view), c.root) << c.what;
        ExfatVolume volume;
        EXPECT_EQ(DeriveExfatVolumeFromRoot(*device, 0, 8u << 20, 1u << 20, view, volume), c.root) << c.what;
    }
    const std::string sound = SoundRoot();
    const auto e = ExfatRootEntriesOf(ByteView(reinterpret_cast<const std::uint8_t*>(sound.data()), sound.size()));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->bitmapFirst, 2u);
    EXPECT_EQ(e->bitmapLength, 256u);
    EXPECT_EQ(e->upcaseFirst, 3u);
    EXPECT_EQ(e->upcaseLength, 5836u);
    EXPECT_EQ(e->upcaseSum, 0x12345678u);
}

std::uint32_t Checksum(const std::string& bytes)
{
    std::uint32_t sum = 0;
    for (char c : bytes)
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + static_cast<std::uint8_t>(c);
    return sum;
}

// The table's bytes: none of its sectors zero but the second, which holds
// zeros in truth (the zeros read in place of a sector that cannot be read
// give the right checksum there).
std::string Table(std::size_t length)
{
    std::string t(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        t[i] = static_cast<char>(i / 512 == 1 ? 0 : 1 + i % 251);
    return t;
}

TEST(ExfatUpcaseChecksum, MatchesOnlyATableReadWhole)
{
    constexpr std::uint64_t kTable = 8192;
    constexpr std::uint64_t kLength = 5836;
    constexpr std::uint64_t kDevice = 32768;
    const std::string table = Table(kLength);
    // A table that runs past the end of the device, whose bytes there would
    // be zeros.
    constexpr std::uint64_t kAtEnd = kDevice - 1024;
    const std::string cut = Table(1024) + std::string(512, '\0');
    std::string image(kDevice, '\0');
    image.replace(kTable, kLength, table);
    image.replace(kAtEnd, 1024, cut.substr(0, 1024));
    struct Case {
        const char* what;
        std::uint64_t byte, length;
        std::uint32_t expected;
        std::function<void(test::FaultyDevice&)> fault;
        bool match;
    } cases[] = {
        {"read whole", kTable, kLength, Checksum(table), {}, true},
        {"read whole in short reads", kTable, kLength, Checksum(table),
         [](test::FaultyDevice& d) { d.SetMaxChunk(512); }, true},
        {"another checksum", kTable, kLength, Checksum(table) ^ 1, {}, false},
        {"a sector of it cannot be read", kTable, kLength, Checksum(table),
         [](test::FaultyDevice& d) { d.FailRange(kTable + 512, 512); }, false},
        {"its last sector cannot be read", kTable, kLength, Checksum(table),
         [](test::FaultyDevice& d) { d.FailRange(kTable + 5632, 512); }, false},
        {"cut short by the end of the device", kAtEnd, cut.size(), Checksum(cut), {}, false},
        {"no bytes", kTable, 0, 0, {}, false},
        {"more than 1 MiB", kTable, (1u << 20) + 1, Checksum(table), {}, false},
        {"beyond the last byte a device can have", ~std::uint64_t{0} - 100, kLength, Checksum(table), {}, false},
    };
    for (const Case& c : cases) {
        auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("upcase", image));
        if (c.fault)
            c.fault(*faulty);
        EXPECT_EQ(ExfatUpcaseChecksumMatches(*faulty, c.byte, c.length, c.expected), c.match) << c.what;
    }
}

}  // namespace root_entries
}  // namespace
}  // namespace torvane
