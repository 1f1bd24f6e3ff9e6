#include "fsrecovery/fat/fat_folder_clusters.h"

#include "fsrecovery/fat/fat_directory.h"
#include "fsrecovery/fat/fat_folder_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace torvane {
namespace {

constexpr std::uint16_t kDate = (44 << 9) | (7 << 5) | 14;   // 14 Jul 2024
constexpr std::uint16_t kTime = (10 << 11) | (5 << 5);

void PutEntry(std::uint8_t* e, const char* name11, std::uint8_t attribute, std::uint32_t cluster, std::uint32_t size)
{
    std::memcpy(e, name11, 11);
    e[11] = attribute;
    e[20] = static_cast<std::uint8_t>(cluster >> 16);
    e[21] = static_cast<std::uint8_t>(cluster >> 24);
    e[22] = kTime & 0xFF;
    e[23] = kTime >> 8;
    e[24] = kDate & 0xFF;
    e[25] = kDate >> 8;
    e[26] = static_cast<std::uint8_t>(cluster);
    e[27] = static_cast<std::uint8_t>(cluster >> 8);
    std::memcpy(e + 28, &size, 4);
}

// A long-name slot (position `order`, 0x40 on the last one).
void PutSlot(std::uint8_t* e, std::uint8_t order)
{
    std::memset(e, 0, 32);
    e[0] = order;
    for (unsigned off : {1u, 3u, 5u, 7u, 9u})
        e[off] = 'a';
    e[11] = 0x0F;
}

std::string Name(int i)
{
    char n[12];
    std::snprintf(n, sizeof n, "FILE%04dBIN", i);
    return std::string(n, 11);
}

// A FAT16 volume of 512-byte clusters in memory: both FATs zeroed (as after
// a wipe) unless a test writes cells; cluster c at sector 30 + c.
class Volume {
public:
    Volume() : bytes_(kSectors * 512, '\0')
    {
        volume_.kind = FatKind::Fat16;
        volume_.fs = FsKind::Fat16;
        volume_.endSector = kSectors;
        volume_.endByte = kSectors * 512;
        volume_.fatStart = 1;
        volume_.sectorsPerFat = 8;
        volume_.sectorsPerCluster = 1;
        volume_.cluster0Start = 30;
    }

    std::uint8_t* Cluster(std::uint32_t c) { return reinterpret_cast<std::uint8_t*>(bytes_.data()) + (30 + c) * 512; }

    // A folder's first cluster, full: "." and ".." and 14 files, the last
    // one at `lastFile`, `lastSize` bytes.
    void FirstCluster(std::uint32_t c, std::uint32_t lastFile, std::uint32_t lastSize)
    {
        std::uint8_t* s = Cluster(c);
        PutEntry(s, ".          ", 0x10, c, 0);
        PutEntry(s + 32, "..         ", 0x10, 0, 0);
        for (int i = 2; i < 16; ++i)
            PutEntry(s + 32 * i, Name(i).c_str(), 0x20, i == 15 ? lastFile : 0, i == 15 ? lastSize : 0);
    }

    // A continuation cluster: 16 files, the first with its data at `firstFile`.
    void Continuation(std::uint32_t c, std::uint32_t firstFile, std::uint32_t firstSize, int base)
    {
        std::uint8_t* s = Cluster(c);
        for (int i = 0; i < 16; ++i)
            PutEntry(s + 32 * i, Name(base + i).c_str(), 0x20, i == 0 ? firstFile : 0, i == 0 ? firstSize : 0);
    }

    void Data(std::uint32_t first, std::uint32_t count)
    {
        for (std::uint32_t c = first; c < first + count; ++c)
            std::memset(Cluster(c), 0xA7, 512);
    }

    void Cell(std::uint32_t cluster, std::uint16_t value, int fat)
    {
        const std::size_t at = (1 + 8 * static_cast<std::size_t>(fat)) * 512 + 2 * cluster;
        bytes_[at] = static_cast<char>(value & 0xFF);
        bytes_[at + 1] = static_cast<char>(value >> 8);
    }

    FatFolderClusters Read(std::uint32_t start, std::function<bool(std::uint32_t)> indexed = {})
    {
        DevicePtr device = MakeMemoryDevice("folder", bytes_);
        FatFolderClusterOptions options;
        options.isIndexedFolder = std::move(indexed);
        return BuildFatFolderClusters(*device, volume_, start, options);
    }

    // The names of the files the folder walk meets in folder `start`: the
    // Basic Search's walk (with its guess behind the last file) or the Deep's.
    std::vector<std::string> Walk(std::uint32_t start, bool basicSearch)
    {
        DevicePtr device = MakeMemoryDevice("folder", bytes_);
        FatFolderWalkOptions options;
        options.followContinuation = true;
        options.basicSearch = basicSearch;
        std::vector<std::string> names;
        options.onFile = [&](const FatFileEntry& f) { names.push_back(f.shortName); };
        WalkFatFolderEntries(*device, volume_, start, options);
        return names;
    }

private:
    static constexpr std::uint64_t kSectors = 400;
    std::string bytes_;
    FatVolume volume_;
};

using Clusters = std::vector<std::uint32_t>;

// Where the next cluster of a full folder lies, in the orders files are written.
TEST(FatFolderClusters, AFullFolderWithoutChainGoesOnWhereTheAllocationWentOn)
{
    {   // The entry first, then its data (Windows, cameras): right behind the last file.
        Volume v;
        v.FirstCluster(10, 40, 1000);   // clusters 40 and 41
        v.Data(40, 2);
        v.Continuation(42, 43, 512, 20);
        const FatFolderClusters f = v.Read(10);
        EXPECT_EQ(f.clusters, (Clusters{10, 42}));
        EXPECT_EQ(f.fromFat, 1u);
    }
    {   // The data first, then the entry (mtools): behind the data of the continuation's first file.
        Volume v;
        v.FirstCluster(10, 40, 1000);
        v.Data(40, 5);
        v.Continuation(45, 42, 1500, 20);   // 42..44
        EXPECT_EQ(v.Read(10).clusters, (Clusters{10, 45}));
    }
    {   // Entries without data: the very next cluster, and on from there.
        Volume v;
        v.FirstCluster(10, 0, 0);
        v.Continuation(11, 0, 0, 20);
        v.Continuation(12, 60, 700, 40);
        EXPECT_EQ(v.Read(10).clusters, (Clusters{10, 11, 12}));
    }
    {   // A chain the second FAT still knows ends where it says.
        Volume v;
        v.FirstCluster(10, 0, 0);
        v.Continuation(11, 0, 0, 20);
        v.Continuation(12, 0, 0, 40);
        v.Cell(10, 11, 1);
        v.Cell(11, 0xFFFF, 1);
        const FatFolderClusters f = v.Read(10);
        EXPECT_EQ(f.clusters, (Clusters{10, 11}));
        EXPECT_EQ(f.fromFat, 2u);
    }
}

// What keeps a cluster out of a folder.
TEST(FatFolderClusters, NothingButAFreeContinuationBehindAFullClusterIsTaken)
{
    struct Case {
        const char* what;
        std::function<void(Volume&)> change;
        std::function<bool(std::uint32_t)> indexed;
    };
    const Case cases[] = {
        {"the folder ends in its cluster", [](Volume& v) { std::memset(v.Cluster(10) + 32 * 15, 0, 32); }, {}},
        {"the FAT ends the folder", [](Volume& v) { v.Cell(10, 0xFFFF, 0); }, {}},
        {"the candidate is in use", [](Volume& v) { v.Cell(42, 0xFFFF, 1); }, {}},
        {"the candidate is a folder's first cluster",
         [](Volume& v) {
             PutEntry(v.Cluster(42), ".          ", 0x10, 42, 0);
             PutEntry(v.Cluster(42) + 32, "..         ", 0x10, 0, 0);
         },
         {}},
        {"the candidate is a folder already found", {}, [](std::uint32_t c) { return c == 42; }},
        {"the candidate holds data", [](Volume& v) { v.Data(42, 1); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        v.FirstCluster(10, 40, 1000);
        v.Data(40, 2);
        v.Continuation(42, 43, 512, 20);
        if (c.change)
            c.change(v);
        EXPECT_EQ(v.Read(10, c.indexed).clusters, (Clusters{10}));
    }
}

// The first FAT ends the folder with an end mark where the second leads on
// (the first FAT's cells overwritten): the second FAT's clusters are taken
// while each begins with directory entries.
TEST(FatFolderClusters, TheSecondFatLeadsOnWhereTheFirstEndsTheFolder)
{
    struct Case {
        const char* what;
        std::function<void(Volume&)> change;
        std::function<bool(std::uint32_t)> indexed;
        Clusters expected;
    };
    const Case cases[] = {
        {"both clusters begin with entries", {}, {}, {10, 25, 26}},
        {"the second one holds data", [](Volume& v) { v.Data(26, 1); }, {}, {10, 25}},
        {"the first one holds data", [](Volume& v) { v.Data(25, 1); }, {}, {10}},
        {"the first one is a folder already found", {}, [](std::uint32_t c) { return c == 25; }, {10}},
        {"the first FAT leads on itself", [](Volume& v) { v.Cell(10, 25, 0); }, {}, {10, 25, 26}},
        {"both FATs end the folder", [](Volume& v) { v.Cell(10, 0xFFFF, 1); }, {}, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        v.FirstCluster(10, 0, 0);
        v.Continuation(25, 0, 0, 20);
        v.Continuation(26, 0, 0, 40);
        for (std::uint32_t k : {10u, 25u, 26u})
            v.Cell(k, 0xFFFF, 0);
        v.Cell(10, 25, 1);
        v.Cell(25, 26, 1);
        v.Cell(26, 0xFFFF, 1);
        if (c.change)
            c.change(v);
        const FatFolderClusters f = v.Read(10, c.indexed);
        EXPECT_EQ(f.clusters, c.expected);
        EXPECT_EQ(f.fromFat, c.expected.size());
    }
}

// fatEnds: whether the FAT ended the folder (and no continuation was looked for).
TEST(FatFolderClusters, SaysWhenTheFatEndsTheFolder)
{
    Volume v;
    v.FirstCluster(10, 40, 1000);
    v.Data(40, 2);
    v.Continuation(42, 43, 512, 20);
    EXPECT_FALSE(v.Read(10).fatEnds);
    v.Cell(10, 0xFFFF, 1);
    EXPECT_TRUE(v.Read(10).fatEnds);
    v.Cell(10, 0, 1);
    v.Cell(10, 0xFFF7, 0);   // a bad cluster mark is a cell too
    EXPECT_TRUE(v.Read(10).fatEnds);
}

// The folder walk of both searches reads a folder on where no FAT cell leads
// on; the Basic Search's guess behind the last file is left for a folder the
// FAT ends after one cluster.
TEST(FatFolderClusters, TheFolderWalkReadsOnPastAMissingChain)
{
    auto names = [](int first, int last) {
        std::vector<std::string> out;
        for (int i = first; i <= last; ++i) {
            const std::string n = Name(i);
            out.push_back(n.substr(0, 8) + "." + n.substr(8));
        }
        return out;
    };
    std::vector<std::string> both = names(2, 15), more = names(20, 35);
    both.insert(both.end(), more.begin(), more.end());
    {   // The data first (mtools): the cluster behind the last file holds
        // data; the folder goes on at 45.
        Volume v;
        v.FirstCluster(10, 40, 1000);
        v.Data(40, 5);
        v.Continuation(45, 42, 1500, 20);
        EXPECT_EQ(v.Walk(10, true), both);
        EXPECT_EQ(v.Walk(10, false), both);
    }
    {   // The FAT ends the folder: the Deep walk stops there, the Basic one
        // guesses the cluster behind the last file.
        Volume v;
        v.FirstCluster(10, 40, 1000);
        v.Data(40, 2);
        v.Continuation(42, 43, 512, 20);
        v.Cell(10, 0xFFFF, 0);
        v.Cell(10, 0xFFFF, 1);
        EXPECT_EQ(v.Walk(10, true), both);
        EXPECT_EQ(v.Walk(10, false), names(2, 15));
    }
}

TEST(FatFolderClusters, ContinuationSectorTest)
{
    struct Case {
        const char* what;
        std::function<void(std::uint8_t*)> fill;
        bool continues;
    };
    const Case cases[] = {
        {"short entries", [](std::uint8_t* s) { for (int i = 0; i < 16; ++i) PutEntry(s + 32 * i, Name(i).c_str(), 0x20, 5, 9); }, true},
        {"long-name slots, a deleted entry, then the end",
         [](std::uint8_t* s) {
             PutSlot(s, 0x02);
             PutSlot(s + 32, 0x01);
             PutEntry(s + 64, Name(1).c_str(), 0x20, 7, 100);
             PutEntry(s + 96, Name(2).c_str(), 0x10, 8, 0);
             PutEntry(s + 128, Name(3).c_str(), 0x20, 9, 10);
             s[128] = 0xE5;
         },
         true},
        {"a folder's first sector",
         [](std::uint8_t* s) {
             PutEntry(s, ".          ", 0x10, 5, 0);
             PutEntry(s + 32, "..         ", 0x10, 0, 0);
         },
         false},
        {"zeros", [](std::uint8_t*) {}, false},
        {"text", [](std::uint8_t* s) { for (int i = 0; i < 512; ++i) s[i] = "Lorem ipsum dolor sit amet, "[i % 28]; }, false},
        {"entries after the end",
         [](std::uint8_t* s) {
             PutEntry(s, Name(1).c_str(), 0x20, 7, 100);
             PutEntry(s + 64, Name(2).c_str(), 0x20, 8, 100);
         },
         false},
        {"a bad attribute", [](std::uint8_t* s) { for (int i = 0; i < 16; ++i) PutEntry(s + 32 * i, Name(i).c_str(), i == 9 ? 0x60 : 0x20, 5, 9); }, false},
        {"a bad date",
         [](std::uint8_t* s) {
             for (int i = 0; i < 16; ++i)
                 PutEntry(s + 32 * i, Name(i).c_str(), 0x20, 5, 9);
             s[32 * 3 + 24] = 0xFF;   // month 15
             s[32 * 3 + 25] = 0x01;
         },
         false},
        {"a folder entry with a size", [](std::uint8_t* s) { PutEntry(s, Name(1).c_str(), 0x10, 5, 4096); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint8_t s[512] = {};
        c.fill(s);
        EXPECT_EQ(IsFatContinuationSector(ByteView(s, sizeof s)), c.continues);
    }
}

}  // namespace
}  // namespace torvane
