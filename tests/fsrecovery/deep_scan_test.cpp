// The Deep scan through a search session: the sector classification, stops
// at several places of a slowed sweep, the incremental passes, a bad sector,
// and damaged input (folders that name each other, absurd boot sectors, a
// truncated image). Whole-image recovery is checked by e2e_deep_test.
#include "fsrecovery/deep/deep_tables.h"
#include "fsrecovery/deep_scan.h"
#include "fsrecovery/deep_scan_start.h"
#include "fsrecovery/fat/deep_fat_assign.h"
#include "fsrecovery/fat/deep_fat_sweep.h"
#include "fsrecovery/module/deep_sweeper.h"
#include "fsrecovery/search_session.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;
using test::SparseDevice;

CurrentPartition RangeOf(DevicePtr device, std::uint64_t first, std::uint64_t end, const std::string& type)
{
    CurrentPartition p;
    p.Descriptor.FsType = type;
    p.Descriptor.StartSector = first;
    p.Descriptor.EndSector = end;
    p.Descriptor.EndByte = end * kSectorSize;
    p.DevicePath = device->Path();
    p.RecoveryMode = RecoveryMode::Deep;
    p.Device = std::move(device);
    return p;
}

DevicePtr FixtureDevice(const std::string& image)
{
    return OpenFileDevice(test::FixtureImage(image).string());
}

// Every folder record's item is in the tree, below the root, once.
void ExpectConsistentTree(ScanResults& results)
{
    auto lk = results.Lock();
    const TreeModel& tree = results.Tree();
    ASSERT_NE(tree.RootItem(), kNoTreeNode);
    std::set<TreeNodeId> items;
    for (std::size_t i = 0; i < results.FolderCount(); ++i) {
        const RecoveredFolder* f = results.FolderAt(i);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(tree.IsValid(f->treeItem)) << f->name;
        EXPECT_TRUE(items.insert(f->treeItem).second) << "two records share an item: " << f->name;
        EXPECT_EQ(results.FolderOfItem(f->treeItem), f);
    }
}

// The path of every item of the results tree, from the root.
std::multiset<std::string> TreePaths(ScanResults& results)
{
    std::multiset<std::string> out;
    auto lk = results.Lock();
    const TreeModel& tree = results.Tree();
    for (TreeNodeId n = tree.RootItem(); n != kNoTreeNode; n = tree.NextPreOrder(n, tree.RootItem())) {
        std::string p;
        for (TreeNodeId a = n; a != kNoTreeNode; a = tree.Parent(a))
            p = "/" + tree.Text(a) + p;
        out.insert(p);
    }
    return out;
}

// A directory's first cluster: "." (self) and ".." (parent) entries.
std::string DirSector(std::uint32_t self, std::uint32_t parent, const std::string& childName = "",
                      std::uint32_t childCluster = 0)
{
    std::string s(512, '\0');
    auto entry = [&](int i, const char* name11, std::uint8_t attr, std::uint32_t cluster) {
        char* e = &s[i * 32];
        std::memcpy(e, name11, 11);
        e[11] = static_cast<char>(attr);
        e[20] = static_cast<char>((cluster >> 16) & 0xFF);
        e[21] = static_cast<char>(cluster >> 24);
        e[26] = static_cast<char>(cluster & 0xFF);
        e[27] = static_cast<char>((cluster >> 8) & 0xFF);
        e[24] = 0x21;   // 1980-01-01
    };
    entry(0, ".          ", 0x10, self);
    entry(1, "..         ", 0x10, parent);
    if (!childName.empty())
        entry(2, childName.c_str(), 0x10, childCluster);
    return s;
}

TEST(DeepFatClassifier, RowsForBootSectorsDirectoriesAndContinuations)
{
    DeepFatSweepState state;
    DeepTables tables;
    ScanResults results;
    std::string data(4 * 512, '\0');
    // Sector 0: a FAT16 boot sector of a small volume (size in the 16-bit field).
    data[510] = 0x55;
    data[511] = static_cast<char>(0xAA);
    data[57] = '1';
    data[58] = '6';
    data[13] = 4;      // spc
    data[14] = 4;      // reserved
    data[17] = 0;      // 512 root entries
    data[18] = 2;
    data[19] = 0;      // 32768 sectors in the 16-bit field
    data[20] = static_cast<char>(0x80);
    data[22] = 32;     // spf
    // Sector 1: "." and ".." (cluster 3 in the root).
    std::memcpy(&data[512], DirSector(3, 0).data(), 512);
    // Sector 3: a continuation-looking sector (three deleted entries after a 0x20 gate).
    data[3 * 512 + 11] = 0x20;
    data[3 * 512 + 0] = data[3 * 512 + 32] = data[3 * 512 + 64] = static_cast<char>(0xE5);
    ClassifyDeepFatSectors(state, tables, results, 100, reinterpret_cast<const std::uint8_t*>(data.data()), 4);
    ASSERT_EQ(tables.bootSectors.size(), 1u);
    const FatBootRow& b = tables.bootSectors[0];
    EXPECT_EQ(b.sector, 100u);
    EXPECT_EQ(b.partType, "FAT16");
    EXPECT_EQ(b.rootSectors, 32u);
    EXPECT_EQ(b.rootStart, 100u + 4 + 64);
    EXPECT_EQ(b.cluster0Start, 100u + 4 + 32 + 64 - 8);
    EXPECT_EQ(b.totalSectors, 100u + 32768);   // the 16-bit size counts
    ASSERT_EQ(tables.folders.size(), 1u);
    EXPECT_EQ(tables.folders[0].sector, 101u);
    EXPECT_EQ(tables.folders[0].self, 3u);
    EXPECT_EQ(tables.folders[0].parent, 0u);
    // No geometry was read: the run is written, its cluster left to the
    // merge, which numbers it in the layout of the volume that holds it.
    ASSERT_EQ(tables.continuationRuns.size(), 1u);
    EXPECT_EQ(tables.continuationRuns[0].sector, 103u);
    EXPECT_EQ(tables.continuationRuns[0].sectors, 1u);
    EXPECT_FALSE(tables.continuationRuns[0].selfIsClusterPlusOne);
    // With a geometry (no FAT), the first sector of a run is, numbered in it.
    state.geometry.SectorsPerCluster = 1;
    state.geometry.Cluster0Start = 10;
    ClassifyDeepFatSectors(state, tables, results, 200, reinterpret_cast<const std::uint8_t*>(data.data()), 4);
    ASSERT_EQ(tables.continuationRuns.size(), 2u);
    EXPECT_EQ(tables.continuationRuns[1].sector, 203u);
    EXPECT_EQ(tables.continuationRuns[1].self, 203u - 10 + 1);
    EXPECT_TRUE(tables.continuationRuns[1].selfIsClusterPlusOne);
}

// A sector that begins like a folder's later cluster.
void LaterLooking(std::string& data, std::uint64_t first, std::uint64_t s)
{
    char* b = &data[(s - first) * 512];
    b[11] = 0x20;
    b[0] = b[32] = b[64] = static_cast<char>(0xE5);
}

// The rows the sweep writes for runs of directory-looking sectors, and the
// sectors after each that it writes no row for and the row stands for:
// where the range's layout is unknown (a disk swept from its first sector),
// one row per run; in the range's layout (4 sectors per cluster from sector
// 0, no FAT), one row per cluster and the run's sectors up to the next one.
TEST(DeepFatClassifier, ARowStandsForTheSectorsAfterItThatGetNoRowOfTheirOwn)
{
    struct Case {
        const char* what;
        std::uint32_t spc;                                          // the range's layout (0: unknown)
        std::vector<std::uint64_t> looking;                         // directory-looking sectors (of 1000 to 1039)
        std::vector<std::uint64_t> headers;                         // sectors with "." and ".."
        std::vector<std::pair<std::uint64_t, std::uint32_t>> rows;  // sector, sectors
    } cases[] = {
        {"layout unknown: one row per run",
         0,
         {1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1020, 1021},
         {},
         {{1010, 8}, {1020, 2}}},
        {"layout unknown: a folder's first sector ends a run",
         0,
         {1010, 1011, 1012, 1013, 1015, 1016, 1017},
         {1014},
         {{1010, 4}, {1015, 3}}},
        {"layout unknown: one sector alone", 0, {1030}, {}, {{1030, 1}}},
        {"4 sectors per cluster: a row per cluster and the run up to the next",
         4,
         {1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017},
         {},
         {{1010, 5}, {1015, 3}}},
        {"4 sectors per cluster: a sector that does not look so ends what the row stands for",
         4,
         {1010, 1011, 1013, 1014},
         {},
         {{1010, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeepFatSweepState state;
        state.geometry.SectorsPerCluster = c.spc;
        state.geometry.Cluster0Start = c.spc != 0 ? 8 : 0;
        DeepTables tables;
        ScanResults results;
        std::string data(40 * 512, '\0');
        for (std::uint64_t s : c.looking)
            LaterLooking(data, 1000, s);
        for (std::uint64_t s : c.headers)
            std::memcpy(&data[(s - 1000) * 512], DirSector(5, 0).data(), 512);
        // In two chunks, cut inside the first run.
        ClassifyDeepFatSectors(state, tables, results, 1000, reinterpret_cast<const std::uint8_t*>(data.data()), 13);
        ClassifyDeepFatSectors(state, tables, results, 1013,
                               reinterpret_cast<const std::uint8_t*>(data.data()) + 13 * 512, 27);
        std::vector<std::pair<std::uint64_t, std::uint32_t>> rows;
        for (const FatContinuationRun& n : tables.continuationRuns)
            rows.emplace_back(n.sector, n.sectors);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(DeepFatClassifier, LongNameSlotsToTheChunkEndStayInside)
{
    DeepFatSweepState state;
    state.geometry.SectorsPerCluster = 1;
    DeepTables tables;
    ScanResults results;
    // One sector of nothing but long-name slots, the last of the chunk.
    std::string data(512, '\0');
    for (int i = 0; i < 16; ++i) {
        data[i * 32] = 0x41;
        data[i * 32 + 11] = 0x0F;
    }
    ClassifyDeepFatSectors(state, tables, results, 5000, reinterpret_cast<const std::uint8_t*>(data.data()), 1);
    ASSERT_EQ(tables.continuationRuns.size(), 1u);
    EXPECT_EQ(tables.continuationRuns[0].date, 0u);
}

// The later clusters the sweep notes where the range's FAT gives them out:
// at the first sector of a cluster of the range's layout (8 sectors per
// cluster from sector 1000), or of the layout of the volume whose boot
// sector it met last (a FAT16 volume at sector 2000 of 2 sectors per
// cluster from sector 2048, data from 2052), which the merge gives them to.
TEST(DeepFatClassifier, LaterClustersAreNotedInTheLayoutOfTheVolumeMetLast)
{
    SparseDevice device(4ull << 20);
    // The range's FAT16 FAT at sector 100 gives out clusters 100 to 299
    // (sectors 1800 to 3399).
    device.Write(100 * 512 + 200, std::string(400, '\xFF'));
    CurrentPartition partition;
    partition.Geometry.SectorsPerCluster = 8;
    partition.Geometry.Cluster0Start = 1000;
    partition.Geometry.FirstFatStart = 100;
    partition.Geometry.SectorsPerFat = 32;
    partition.Geometry.RootSectors = 32;
    DeepFatSweepState state;
    BeginDeepFatSweep(state, partition, &device);
    DeepTables tables;
    ScanResults results;
    auto laterLooking = [](std::string& data, std::uint64_t first, std::uint64_t s) {
        char* b = &data[(s - first) * 512];
        b[11] = 0x20;
        b[0] = b[32] = b[64] = static_cast<char>(0xE5);
    };
    // Before the volume's boot sector: the range's layout alone.
    std::string before(10 * 512, '\0');
    for (std::uint64_t s : {1992, 1994})
        laterLooking(before, 1990, s);
    ClassifyDeepFatSectors(state, tables, results, 1990, reinterpret_cast<const std::uint8_t*>(before.data()), 10);
    EXPECT_EQ(tables.liveContinuationSectors, std::vector<std::uint64_t>{1992}) << "1994 begins no cluster";
    std::string data(70 * 512, '\0');
    data[510] = 0x55;
    data[511] = static_cast<char>(0xAA);
    data[57] = '1';
    data[58] = '6';
    data[13] = 2;                        // sectors per cluster
    data[14] = 4;                        // reserved sectors
    data[18] = 2;                        // 512 root entries
    data[19] = static_cast<char>(0xA0);  // 4000 sectors
    data[20] = 0x0F;
    data[22] = 8;  // sectors per FAT
    for (std::uint64_t s : {2050, 2061, 2062, 2064})
        laterLooking(data, 2000, s);
    ClassifyDeepFatSectors(state, tables, results, 2000, reinterpret_cast<const std::uint8_t*>(data.data()), 70);
    ASSERT_EQ(tables.bootSectors.size(), 1u);
    EXPECT_EQ(tables.bootSectors[0].cluster0Start, 2048u);
    // 2050: in the volume's root area; 2061: no cluster's first sector;
    // 2062: the volume's cluster 7; 2064: the range's and the volume's.
    EXPECT_EQ(tables.liveContinuationSectors, (std::vector<std::uint64_t>{1992, 2062, 2064}));
    EXPECT_TRUE(tables.continuationRuns.empty()) << "every cluster is given out";
    // Every such sector is in the runs the merge gives to the volumes laid
    // out otherwise, whatever their layout.
    EXPECT_EQ(tables.liveRuns, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                                   {1992, 1}, {1994, 1}, {2050, 1}, {2061, 2}, {2064, 1}}));
}

// Which volume the folders found go to, when a boot sector's layout and the
// folders' own disagree. The folders are those of a FAT32 volume of 8
// sectors per cluster whose cluster 0 lies at sector 1104 (clusters 1080 to
// 1084, one parent and four children); the boot sector is the one a new
// format wrote, of 1 sector per cluster, whose cluster 0 at sector 8678
// places the folder at cluster 1082 (sector 9760) and no other.
struct AssignCase {
    const char* name;
    std::uint32_t bootSpc;
    std::uint64_t bootC0;
    std::vector<std::uint32_t> folders;  // clusters of the old volume's folders found
    bool quick;
    // What the assignment gives: volumes, the first one's layout and FAT,
    // and how many folders it holds.
    std::size_t volumes;
    std::uint32_t spc;
    std::uint64_t c0;
    std::uint64_t firstFat;
    std::size_t assigned;
};

class DeepFatAssign : public ::testing::TestWithParam<AssignCase> {};

TEST_P(DeepFatAssign, TheFoldersOwnLayoutWinsOverABootSectorTheyContradict)
{
    const AssignCase& c = GetParam();
    SparseDevice device(6ull << 20);
    ScanResults results;
    DeepTables tables;
    CurrentPartition partition;
    partition.Descriptor.FsType = "FAT32";
    partition.Descriptor.EndSector = device.SizeBytes() / 512;
    FatBootRow boot;
    boot.sector = 0;
    boot.sectorsPerCluster = c.bootSpc;
    boot.cluster0Start = c.bootC0;
    boot.reservedSectors = 32;
    boot.firstFat = 32;
    boot.sectorsPerFat = 4331;
    boot.secondFat = 32 + 4331;
    boot.rootStart = 2;
    boot.totalSectors = 563200;
    boot.partType = "FAT32";
    tables.bootSectors.push_back(boot);
    for (std::uint32_t cluster : c.folders) {
        FatFolderRow d;
        d.sector = 1104 + 8ull * cluster;
        d.self = cluster;
        d.parent = cluster == 1080 ? 0 : 1080;
        tables.folders.push_back(d);
    }
    DeepFatStepContext ctx{results, tables, partition, device, nullptr, {}};
    AssignDirectoriesToFileSystems(ctx, c.quick);
    ASSERT_EQ(tables.fileSystems.size(), c.volumes);
    std::size_t assigned = 0;
    for (const FatFolderRow& d : tables.folders)
        assigned += d.fileSystem == 1 ? 1 : 0;
    EXPECT_EQ(assigned, c.assigned);
    if (c.volumes == 0)
        return;
    const FatFileSystemRow& fs = tables.fileSystems[0];
    EXPECT_EQ(fs.sectorsPerCluster, c.spc);
    EXPECT_EQ(fs.cluster0Start, c.c0);
    EXPECT_EQ(fs.firstFat, c.firstFat);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepFatAssign,
    ::testing::Values(
        // The boot sector of the folders' own volume: it makes the volume, with its FAT.
        AssignCase{"BootSectorOfTheFoldersVolume", 8, 1104, {1080, 1081, 1082, 1083, 1084}, false, 1, 8, 1104, 32, 5},
        // A new format's boot sector places one folder by chance: the folders
        // make their volume, which takes no FAT position from that boot sector.
        AssignCase{
            "NewFormatPlacesOneFolderByChance", 1, 8678, {1080, 1081, 1082, 1083, 1084}, false, 1, 8, 1104, 0, 5},
        // While the sweep runs, a boot sector that places one folder alone waits.
        AssignCase{"WhileTheSweepRunsALoneFolderWaits", 1, 8678, {1080, 1081, 1082, 1083, 1084}, true, 0, 0, 0, 0, 0},
        // A boot sector's one folder that no other folder contradicts is its own.
        AssignCase{"ALoneFolderNothingContradicts", 1, 8678, {1082}, false, 1, 1, 8678, 32, 1}),
    [](const ::testing::TestParamInfo<AssignCase>& info) { return std::string(info.param.name); });

// The merge of the runs of directory-looking sectors when the range holds
// several volumes. The range begins at volume A (FAT32, 1 sector per
// cluster, cluster 0 at 3212, sectors 2048 to 75757): the sweep numbered
// every sector's cluster in A's layout. Volume B (FAT16, 4 sectors per
// cluster, cluster 0 at 110756, sectors 110592 to 180206) has its FAT at
// 110596, which gives out cluster 2; volume C is known from its folders
// alone (8 sectors per cluster, cluster 0 at 200000, no known end).
struct MergeRow {
    std::uint64_t sector;
    // No volume whose extent a boot sector gave holds it: the first merge
    // (while volumes may still be found) keeps it for the last one.
    bool waits;
    // The file system and cluster of its row after the last merge (0: no row).
    std::uint32_t fs;
    std::uint32_t cluster;
    // Left out as no folder of any volume found (told at the end of the scan).
    bool leftOut;
    const char* what;
};

// Keeps what the scan tells at its end.
class NoticeSink final : public ScanSink {
public:
    void Notice(const std::string& text) override { notices.push_back(text); }
    std::vector<std::string> notices;
};

std::vector<FatFileSystemRow> ThreeVolumes()
{
    FatFileSystemRow a;
    a.sector = 2048;
    a.sectorsPerCluster = 1;
    a.cluster0Start = 3212;
    a.reservedSectors = 32;
    a.sectorsPerFat = 567;
    a.firstFat = 2080;
    a.secondFat = 2080 + 567;
    a.rootStart = 2;
    a.totalSectors = 75758;
    a.partType = "FAT32";
    FatFileSystemRow b;
    b.sector = 110592;
    b.sectorsPerCluster = 4;
    b.cluster0Start = 110756;
    b.reservedSectors = 4;
    b.sectorsPerFat = 68;
    b.firstFat = 110596;
    b.secondFat = 110596 + 68;
    b.rootSectors = 32;
    b.rootStart = 110732;
    b.totalSectors = 180207;
    b.partType = "FAT16";
    FatFileSystemRow c;
    c.sectorsPerCluster = 8;
    c.cluster0Start = 200000;
    c.partType = "FAT32";
    return {a, b, c};
}

TEST(DeepFatMerge, EachDirectorySectorGoesToTheVolumeThatHoldsIt)
{
    const std::vector<MergeRow> rows = {
        {5000, false, 1, 1788, false, "inside A: A's cluster, as the sweep numbered it"},
        {110765, false, 0, 0, false, "inside B, in cluster 2, which B's FAT gives out: read with its folder"},
        {110785, false, 2, 7, false, "inside B, a cluster B's FAT does not give out: B's own cluster number"},
        {110700, false, 0, 0, true, "inside B, in front of its data, in its second FAT"},
        {110740, false, 0, 0, false, "inside B, in its root area: listed as its root"},
        {90000, true, 0, 0, true, "between A's end and B's start, in front of C's data: no volume"},
        {210000, true, 3, 1250, false, "in C, whose end is not known"},
        {190000, true, 0, 0, true, "after B's end, in front of C's data"},
    };
    SparseDevice device(120ull << 20);
    // B's first FAT: media cell, end cell, cluster 2 at its chain's end.
    device.WriteSector(110596, std::string("\xF8\xFF\xFF\xFF\xFF\xFF", 6));
    ScanResults results;
    DeepTables tables;
    CurrentPartition partition;
    partition.Descriptor.FsType = "FAT32";
    partition.Descriptor.StartSector = 2048;
    partition.Descriptor.EndSector = device.SizeBytes() / 512;
    partition.Geometry.SectorsPerCluster = 1;
    partition.Geometry.Cluster0Start = 3212;
    tables.fileSystems = ThreeVolumes();
    for (const MergeRow& r : rows) {
        FatContinuationRun n;
        n.sector = r.sector;
        n.self = r.sector - 3212 + 1;
        n.selfIsClusterPlusOne = true;
        tables.continuationRuns.push_back(n);
    }
    NoticeSink sink;
    DeepFatStepContext ctx{results, tables, partition, device, &sink, {}};
    auto rowOf = [&tables](std::uint64_t sector) -> const FatFolderRow* {
        for (const FatFolderRow& d : tables.folders)
            if (d.sector == sector)
                return &d;
        return nullptr;
    };
    for (bool last : {false, true}) {
        MergeContinuationRunsIntoFolders(ctx, last);
        for (const MergeRow& r : rows) {
            SCOPED_TRACE(std::string(last ? "last merge: " : "first merge: ") + r.what);
            const std::uint32_t fs = !last && r.waits ? 0 : r.fs;
            const FatFolderRow* d = rowOf(r.sector);
            if (fs == 0) {
                EXPECT_EQ(d, nullptr);
                continue;
            }
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(d->continuation);
            EXPECT_EQ(d->fileSystem, fs);
            EXPECT_EQ(d->cluster0Start, tables.fileSystems[fs - 1].cluster0Start);
            EXPECT_EQ(d->self, r.cluster);
        }
        std::set<std::uint64_t> waiting, expected;
        for (const FatContinuationRun& n : tables.continuationRuns)
            waiting.insert(n.sector);
        for (const MergeRow& r : rows)
            if (!last && r.waits)
                expected.insert(r.sector);
        EXPECT_EQ(waiting, expected);
        // The sectors left out so far, and what the end of the scan tells
        // of them: the last merge tells it, once.
        std::set<std::uint64_t> leftOut, expectedLeftOut;
        leftOut.insert(tables.sectorsOfNoVolume.begin(), tables.sectorsOfNoVolume.end());
        for (const MergeRow& r : rows)
            if (r.leftOut && (last || !r.waits))
                expectedLeftOut.insert(r.sector);
        EXPECT_EQ(leftOut, expectedLeftOut);
        EXPECT_EQ(tables.sectorsOfNoVolume.size(), expectedLeftOut.size());
        if (last) {
            ASSERT_EQ(sink.notices.size(), 1u);
            EXPECT_EQ(sink.notices[0], FoldersOfNoVolumeText(3));  // three sectors far apart
        } else {
            EXPECT_TRUE(sink.notices.empty());
        }
        // B's cluster 2, which B's FAT gives out, is noted by its first
        // sector as a later cluster of one of B's folders.
        EXPECT_EQ(tables.liveContinuationSectors, std::vector<std::uint64_t>{110764});
    }
    EXPECT_EQ(LiveContinuationsOfVolume(tables, 1), std::vector<std::uint32_t>{2});
}

// The sectors a row stands for, in a volume laid out otherwise than the
// range (here the range's layout is unknown, as on a disk swept from its
// first sector): each cluster of the volume that holds them gets its place,
// numbered in that volume's layout, the first of its sectors there giving
// the row's sector, date and time; a cluster its FAT gives out is noted as
// a later cluster of one of its folders, a folder's first cluster is that
// folder's and a FAT32 volume's root cluster is its root, and sectors of no
// folder of any volume are left out as one folder per run.
TEST(DeepFatMerge, EachClusterOfTheSectorsARowStandsForGoesToItsVolume)
{
    SparseDevice device(120ull << 20);
    // B's first FAT: media cell, end cell, cluster 2 at its chain's end.
    device.WriteSector(110596, std::string("\xF8\xFF\xFF\xFF\xFF\xFF", 6));
    std::string entry(32, '\0');
    entry[11] = 0x20;
    entry[24] = 0x21;
    entry[25] = 0x59;  // 2024-09-01
    device.WriteSector(110772, entry);
    ScanResults results;
    DeepTables tables;
    CurrentPartition partition;
    partition.Descriptor.StartSector = 0;
    partition.Descriptor.EndSector = device.SizeBytes() / 512;
    tables.fileSystems = ThreeVolumes();
    for (const auto& [sector, sectors] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{
             {3214, 2},       // A's root (cluster 2, listed as its root), then its cluster 3
             {5000, 3},       // A (1 sector per cluster): clusters 1788 to 1790
             {110760, 18},    // B: 4 sectors of its root area, then its clusters 2 (given out) to 5 (a folder's first)
             {90000, 20}}) {  // in front of C's data: no folder of any volume
        FatContinuationRun n;
        n.sector = sector;
        n.sectors = sectors;
        n.date = 0x4A21;
        tables.continuationRuns.push_back(n);
    }
    // B's cluster 5 begins with "." and "..": its later sectors are that folder's.
    FatFolderRow folder;
    folder.sector = 110776;
    folder.self = 5;
    tables.folders.push_back(folder);
    NoticeSink sink;
    DeepFatStepContext ctx{results, tables, partition, device, &sink, {}};
    MergeContinuationRunsIntoFolders(ctx, false);
    ASSERT_EQ(tables.continuationRuns.size(), 1u) << "the sectors in front of C wait for the last merge";
    MergeContinuationRunsIntoFolders(ctx, true);
    struct Placed {
        std::uint64_t sector;
        std::uint32_t fs, cluster;
        std::uint16_t date;
    };
    std::vector<Placed> placed;
    for (const FatFolderRow& d : tables.folders) {
        if (!d.continuation)
            continue;
        EXPECT_EQ(d.cluster0Start, tables.fileSystems[d.fileSystem - 1].cluster0Start);
        placed.push_back({d.sector, d.fileSystem, d.self, d.date});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.sector < b.sector; });
    const std::vector<Placed> expected = {{3215, 1, 3, 0},    {5000, 1, 1788, 0x4A21}, {5001, 1, 1789, 0},
                                          {5002, 1, 1790, 0}, {110768, 2, 3, 0},       {110772, 2, 4, 0x5921}};
    EXPECT_EQ(placed.size(), expected.size());
    for (std::size_t i = 0; i < std::min(placed.size(), expected.size()); ++i) {
        EXPECT_EQ(placed[i].sector, expected[i].sector) << i;
        EXPECT_EQ(placed[i].fs, expected[i].fs) << i;
        EXPECT_EQ(placed[i].cluster, expected[i].cluster) << i;
        EXPECT_EQ(placed[i].date, expected[i].date) << i;
    }
    EXPECT_EQ(tables.liveContinuationSectors, std::vector<std::uint64_t>{110764});
    EXPECT_TRUE(tables.continuationRuns.empty());
    ASSERT_EQ(sink.notices.size(), 1u);
    EXPECT_EQ(sink.notices[0], FoldersOfNoVolumeText(1));
}

// The later clusters the sweep noted where the range's FAT (A's) gives them
// out, in the other volumes: the last merge makes a folder row of each that
// lies at the first sector of a cluster of its volume whose own FAT does not
// give it out (the sweep passed over it, judging by A's FAT), numbered in
// that volume's layout.
TEST(DeepFatMerge, NotedClustersAnotherVolumesFatDoesNotGiveOutBecomeFolderRows)
{
    struct Noted {
        std::uint64_t sector;
        std::uint32_t fs;  // the file system of its row after the last merge (0: no row)
        std::uint32_t cluster;
        const char* what;
    } noted[] = {
        {3230, 0, 0, "inside A: the range's layout, whose FAT gives it out"},
        {110764, 0, 0, "B's cluster 2, which B's FAT gives out"},
        {110788, 2, 8, "B's cluster 8, which B's FAT does not give out"},
        {110789, 0, 0, "inside B, not the first sector of one of its clusters"},
        {110740, 0, 0, "inside B, in its root area"},
        {210000, 3, 1250, "in C, whose FAT is not known"},
    };
    SparseDevice device(120ull << 20);
    device.WriteSector(110596, std::string("\xF8\xFF\xFF\xFF\xFF\xFF", 6));
    // The first entry of B's cluster 8 after a long-name slot.
    std::string entries(64, '\0');
    entries[11] = 0x0F;
    entries[32 + 11] = 0x20;
    entries[32 + 24] = 0x21;
    entries[32 + 25] = 0x59;  // 2024-09-01
    entries[32 + 22] = 0x40;
    entries[32 + 23] = 0x62;  // 12:18
    device.WriteSector(110788, entries);
    ScanResults results;
    DeepTables tables;
    CurrentPartition partition;
    partition.Descriptor.StartSector = 2048;
    partition.Descriptor.EndSector = device.SizeBytes() / 512;
    partition.Geometry.SectorsPerCluster = 1;
    partition.Geometry.Cluster0Start = 3212;
    tables.fileSystems = ThreeVolumes();
    for (const Noted& n : noted)
        tables.liveContinuationSectors.push_back(n.sector);
    DeepFatStepContext ctx{results, tables, partition, device, nullptr, {}};
    MergeContinuationRunsIntoFolders(ctx, false);
    EXPECT_TRUE(tables.folders.empty()) << "only the last merge takes them";
    MergeContinuationRunsIntoFolders(ctx, true);
    for (const Noted& n : noted) {
        SCOPED_TRACE(n.what);
        const auto d = std::find_if(tables.folders.begin(), tables.folders.end(),
                                    [&n](const FatFolderRow& r) { return r.sector == n.sector; });
        if (n.fs == 0) {
            EXPECT_EQ(d, tables.folders.end());
            continue;
        }
        ASSERT_NE(d, tables.folders.end());
        EXPECT_TRUE(d->continuation);
        EXPECT_EQ(d->fileSystem, n.fs);
        EXPECT_EQ(d->self, n.cluster);
        EXPECT_EQ(d->cluster0Start, tables.fileSystems[n.fs - 1].cluster0Start);
        if (n.sector == 110788) {
            EXPECT_EQ(d->date, 0x5921u);
            EXPECT_EQ(d->time, 0x6240u);
        }
    }
    EXPECT_EQ(tables.folders.size(), 2u);
}

// The runs of directory-looking sectors that the range's FAT (A's) gives
// out: the last merge gives every cluster of another volume that lies in
// them to that volume, wherever its first sector lies (the sweep noted the
// first sectors of clusters of A's layout only): as a folder row where that
// volume's FAT does not give it out, as a later cluster of its folders where
// it does. In A itself the sweep judged them.
TEST(DeepFatMerge, EveryClusterOfAnotherVolumeInTheRunsTheRangesFatGivesOutIsTaken)
{
    SparseDevice device(120ull << 20);
    device.WriteSector(110596, std::string("\xF8\xFF\xFF\xFF\xFF\xFF", 6));
    ScanResults results;
    DeepTables tables;
    CurrentPartition partition;
    partition.Descriptor.StartSector = 2048;
    partition.Descriptor.EndSector = device.SizeBytes() / 512;
    partition.Geometry.SectorsPerCluster = 1;
    partition.Geometry.Cluster0Start = 3212;
    tables.fileSystems = ThreeVolumes();
    tables.liveRuns = {
        {5000, 5},     // in A: judged by the sweep
        {110765, 2},   // B's cluster 2, which B's FAT gives out
        {110786, 10},  // B's clusters 7 (from its third sector) to 9
        {210002, 12},  // C's clusters 1250 and 1251 (C's FAT is not known)
    };
    DeepFatStepContext ctx{results, tables, partition, device, nullptr, {}};
    MergeContinuationRunsIntoFolders(ctx, false);
    EXPECT_TRUE(tables.folders.empty()) << "only the last merge takes them";
    MergeContinuationRunsIntoFolders(ctx, true);
    std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>> placed;
    for (const FatFolderRow& d : tables.folders) {
        EXPECT_TRUE(d.continuation);
        placed.emplace_back(d.sector, d.fileSystem, d.self);
    }
    std::sort(placed.begin(), placed.end());
    const std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>> expected = {
        {110786, 2, 7}, {110788, 2, 8}, {110792, 2, 9}, {210002, 3, 1250}, {210008, 3, 1251}};
    EXPECT_EQ(placed, expected);
    EXPECT_EQ(tables.liveContinuationSectors, std::vector<std::uint64_t>{110764});
    EXPECT_EQ(LiveContinuationsOfVolume(tables, 1), std::vector<std::uint32_t>{2});
}

// How many folders the sectors the merge left out would have been: one per
// run, as the sweep notes a run of directory-looking sectors (once per
// cluster of the range's layout, every other sector when that is unknown).
TEST(DeepFatMerge, TheSectorsLeftOutAreCountedAsOneFolderPerRun)
{
    struct Case {
        std::vector<std::uint64_t> sectors;
        std::uint32_t spc;
        std::uint64_t folders;
        const char* what;
    } cases[] = {
        {{}, 8, 0, "none"},
        {{500}, 8, 1, "one sector"},
        {{500, 509, 518, 527}, 8, 1, "one run noted once per cluster of 8"},
        {{500, 509, 527}, 8, 1, "a sector that does not look like a folder's puts the next note one step on"},
        {{500, 509, 528}, 8, 2, "a sector more than two steps on begins another folder"},
        {{527, 500, 518, 509, 509}, 8, 1, "out of order, one twice"},
        {{100, 102, 104, 200, 202}, 0, 2, "the cluster size unknown: every other sector"},
        {{100, 102, 105, 107, 200, 202}, 1, 2, "one sector per cluster, as an old root area of long names"},
        {{100, 104}, 1, 1, "one sector per cluster, two steps on"},
        {{100, 105}, 1, 2, "one sector per cluster, more than two steps on"},
        {{90000, 110700, 190000}, 1, 3, "far apart"},
        {{18497, 18499, 18502, 18504}, 1, 1, "the root area of an old volume's long names"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderRunsOfSectors(c.sectors, c.spc), c.folders) << c.what;
}

TEST(DeepFatMerge, TheTextOfTheFoldersLeftOutSaysWhyAndWhatFindsThem)
{
    const std::string one = FoldersOfNoVolumeText(1);
    EXPECT_EQ(one.rfind("1 folder found in the range searched lies outside every volume the search found", 0), 0u)
        << one;
    EXPECT_NE(one.find("is left out of the results"), std::string::npos) << one;
    EXPECT_NE(one.find("its files would come out with wrong contents"), std::string::npos) << one;
    EXPECT_NE(one.find("A partition search of the disk may find the volume it belongs to; a Deep Search of that "
                       "volume's own range then recovers its files."),
              std::string::npos)
        << one;
    const std::string several = FoldersOfNoVolumeText(4);
    EXPECT_EQ(several.rfind("4 folders found in the range searched lie outside every volume", 0), 0u) << several;
    EXPECT_NE(several.find("they belong to"), std::string::npos) << several;
    EXPECT_NE(several.find("are left out of the results"), std::string::npos) << several;
}

// The later clusters of folders the sweep noted (in the range's layout, A's)
// go to the volume that holds their sectors, as the merge gives it each
// directory sector, numbered in that volume's own layout. On sample.img
// scanned from sector 2048, A's cluster 18 (sector 3230, the later cluster
// of a folder of A) was offered to B as B's cluster 18 as well.
TEST(DeepFatMerge, EachVolumeTakesTheLaterClustersItHolds)
{
    struct Noted {
        std::uint64_t sector;
        int volume;  // the index of the volume that takes it, -1: none
        std::uint32_t cluster;
        const char* what;
    } noted[] = {
        {3230, 0, 18, "inside A: A's cluster, as the sweep numbered it"},
        {110784, 1, 7, "inside B, the first sector of B's cluster 7"},
        {110785, -1, 0, "inside B, not the first sector of one of its clusters"},
        {110700, -1, 0, "inside B, in front of its data (its root area)"},
        {90000, -1, 0, "between A's end and B's start, in front of C's data"},
        {210000, 2, 1250, "in C, whose end is not known"},
        {210004, -1, 0, "in C, not the first sector of one of its clusters"},
    };
    DeepTables tables;
    tables.fileSystems = ThreeVolumes();
    for (const Noted& n : noted)
        tables.liveContinuationSectors.push_back(n.sector);
    for (std::size_t v = 0; v < tables.fileSystems.size(); ++v) {
        std::vector<std::uint32_t> expected;
        for (const Noted& n : noted)
            if (n.volume == static_cast<int>(v))
                expected.push_back(n.cluster);
        EXPECT_EQ(LiveContinuationsOfVolume(tables, v), expected) << "volume " << v;
    }
    EXPECT_TRUE(LiveContinuationsOfVolume(tables, 3).empty());
}

// The FAT-start search in front of a layout's cluster 0: the FAT starts are
// written where a case puts them (FAT16 or FAT32 first cells) on an empty
// device; the row's layout is 1 sector per cluster with its data area
// (cluster 2) at `dataStart`.
struct FatStartCase {
    const char* name;
    const char* type;           // the row's type
    std::uint32_t rootSectors;  // the row's FAT16 root area (0: unknown)
    std::uint64_t dataStart;
    std::vector<std::uint64_t> fat16, fat32;  // FAT starts of each width
    std::uint64_t firstFat, secondFat;        // what the search gives
};

class DeepFatStart : public ::testing::TestWithParam<FatStartCase> {};

TEST_P(DeepFatStart, TheFatsAreThePairThatEndsWhereTheLayoutsDataBegins)
{
    const FatStartCase& c = GetParam();
    SparseDevice device(4ull << 20);
    const std::string fat16("\xF8\xFF\xFF\xFF\x00\x00\x00\x00", 8);
    const std::string fat32("\xF8\xFF\xFF\x0F\xFF\xFF\xFF\x0F\xF8\xFF\xFF\x0F", 12);
    for (std::uint64_t s : c.fat16)
        device.WriteSector(s, fat16);
    for (std::uint64_t s : c.fat32)
        device.WriteSector(s, fat32);
    ScanResults results;
    DeepTables tables;
    CurrentPartition partition;
    partition.Descriptor.FsType = c.type;
    partition.Descriptor.EndSector = device.SizeBytes() / 512;
    FatBootRow row;
    row.sectorsPerCluster = 1;
    row.cluster0Start = c.dataStart - 2;
    row.rootSectors = c.rootSectors;
    row.partType = c.type;
    DeepFatStepContext ctx{results, tables, partition, device, nullptr, {}};
    SearchFatStart(ctx, row);
    EXPECT_EQ(row.firstFat, c.firstFat);
    EXPECT_EQ(row.secondFat, c.secondFat);
    EXPECT_EQ(row.sectorsPerFat, c.secondFat - c.firstFat);
    EXPECT_EQ(partition.Descriptor.FirstFatStart, c.firstFat);
    EXPECT_EQ(partition.Descriptor.SecondFatStart, c.secondFat);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepFatStart,
    ::testing::Values(
        // A volume as its formatter left it: its two FATs, right in front of cluster 2.
        FatStartCase{"Fat32AsFormatted", "FAT32", 0, 1292, {}, {32, 662}, 32, 662},
        FatStartCase{"Fat16AsFormatted", "FAT16", 32, 351, {1, 160}, {}, 1, 160},
        FatStartCase{"Fat16WithARootAreaOfUnknownSize", "FAT16", 0, 351, {1, 160}, {}, 1, 160},
        // A FAT16 format over a FAT32 volume of smaller clusters: its FATs lie
        // in front of the old ones and over the old first; the old second FAT
        // ends where the old data begin.
        FatStartCase{"Fat32WhoseFirstFatANewFormatWroteOver", "FAT32", 0, 1292, {8, 48}, {662}, 32, 662},
        // The same with both old FATs left behind the new ones.
        FatStartCase{"Fat32BehindANewFormatsFats", "FAT32", 0, 1300, {1, 17}, {100, 700}, 100, 700},
        // A FAT16 format over a FAT16 volume of smaller clusters: the new
        // first FAT begins where the old one did, the old second is left.
        FatStartCase{"Fat16WhoseFirstFatANewFormatWroteOver", "FAT16", 32, 351, {8, 32, 160}, {}, 1, 160},
        // No pair and no FAT fits the layout: the first two found, as before.
        FatStartCase{"NothingFitsTheFirstTwoAreTaken", "FAT32", 0, 1292, {8, 48}, {}, 8, 48}),
    [](const ::testing::TestParamInfo<FatStartCase>& info) { return std::string(info.param.name); });

TEST(DeepScan, IntactFat32VolumeBuildsItsTree)
{
    DevicePtr dev = FixtureDevice("fat32.img");
    if (!dev)
        GTEST_SKIP();
    SearchSession session(RecoveryMode::Deep);
    ASSERT_TRUE(session.RunDeepScanHere(RangeOf(dev, 0, dev->SizeBytes() / 512, "FAT32")));
    ASSERT_EQ(session.FoundFileSystems().size(), 1u);
    EXPECT_EQ(session.FoundFileSystems()[0].kind, "FAT32");
    ASSERT_EQ(session.Volumes()->Size(), 1u);
    EXPECT_EQ(session.Volumes()->First()->Key(), session.FoundFileSystems()[0].key);
    ExpectConsistentTree(session.Results());
    const auto tree = test::DescribeTree(session.Results());
    bool documents = false;
    for (const auto& line : tree)
        documents = documents || line.rfind("1 Documents |", 0) == 0;
    EXPECT_TRUE(documents) << ::testing::PrintToString(tree);
    EXPECT_FALSE(session.DeepJob()->EndedEmpty());
}

// The incremental passes (every chunk here) leave the same tree as none.
TEST(DeepScan, IncrementalPassesGiveTheSameTree)
{
    const struct {
        const char* image;
        const char* type;
    } cases[] = {{"fat32.img", "FAT32"}, {"exfat.img", "exFAT"}, {"ntfs.img", "NTFS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        DevicePtr dev = FixtureDevice(c.image);
        if (!dev)
            GTEST_SKIP();
        auto paths = TreePaths;
        SearchSession plain(RecoveryMode::Deep);
        ASSERT_TRUE(plain.RunDeepScanHere(RangeOf(dev, 0, dev->SizeBytes() / 512, c.type)));
        SearchSession passes(RecoveryMode::Deep);
        passes.SetDeepPassInterval(std::chrono::milliseconds(1));
        auto slow = std::make_shared<test::SlowDevice>(dev, 2, 64 * 1024);
        ASSERT_TRUE(passes.RunDeepScanHere(RangeOf(slow, 0, dev->SizeBytes() / 512, c.type)));
        EXPECT_EQ(paths(passes.Results()), paths(plain.Results()));
    }
}

// The folders found show in the tree while the sweep still reads the disk,
// on every file system: the passes place them, not only the finishing
// steps. A second sweep in the same session starts from an empty tree and
// an empty file list.
TEST(DeepScan, TheTreeGrowsWhileTheSweepRuns)
{
    const struct {
        const char* image;
        const char* type;
    } cases[] = {{"fat32.img", "FAT32"}, {"fat16.img", "FAT16"}, {"exfat.img", "exFAT"}, {"ntfs.img", "NTFS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        DevicePtr dev = FixtureDevice(c.image);
        if (!dev)
            GTEST_SKIP();
        const std::uint64_t sectors = dev->SizeBytes() / 512;
        auto slow = std::make_shared<test::SlowDevice>(dev, 15, 4096);
        SearchSession session(RecoveryMode::Deep);
        session.SetDeepPassInterval(std::chrono::milliseconds(10));
        ASSERT_TRUE(session.StartDeepScan(RangeOf(slow, 0, sectors, c.type)));
        // A folder in the tree while no finishing step has begun (their
        // step texts show) and the sweep has not reached the range's end.
        auto folders = [&session] {
            auto lk = session.Results().Lock();
            return session.Results().FolderCount();
        };
        bool grewDuringSweep = false;
        while (session.ScanRunning() && !grewDuringSweep) {
            const std::size_t seen = folders();
            const ScanDisplay shown = session.TakeScanDisplay();
            grewDuringSweep = seen > 0 && shown.step.empty() && session.ScanRunning() &&
                              session.Results().CurrentScanSector.load() < sectors;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(grewDuringSweep);
        slow->delayMs = 0;
        while (!session.FinishScan())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ExpectConsistentTree(session.Results());
        const TreeNodeId root = session.Results().Tree().RootItem();
        ASSERT_NE(root, kNoTreeNode);
        ASSERT_TRUE(session.RunListingHere(root));
        EXPECT_GT(session.FileRows().RowCount(), 0);

        // The second sweep: nothing of the first shows while it starts. Its
        // reads wait at a gate, so that nothing of its own shows yet either
        // (it names the file system as soon as it has read the boot sector).
        auto gate = std::make_shared<test::GatedDevice>(dev);
        ASSERT_TRUE(session.StartDeepScan(RangeOf(gate, 0, sectors, c.type)));
        gate->WaitForReaders(1);
        EXPECT_EQ(folders(), 0u);
        EXPECT_EQ(session.FileRows().RowCount(), 0);
        EXPECT_TRUE(session.FoundFileSystems().empty());
        EXPECT_TRUE(session.TakeScanDisplay().liveFolders.empty());
        session.StopScan();
        gate->Release();
        while (!session.FinishScan())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The sweep's read size changes nothing found: structures cut at the ends
// of small reads (8 sectors, or 200, which no cluster divides) are met again
// whole, on every file system.
TEST(DeepScan, SmallReadsGiveTheSameTree)
{
    auto paths = TreePaths;
    const struct {
        const char* image;
        const char* type;
    } cases[] = {{"fat16.img", "FAT16"}, {"fat32.img", "FAT32"}, {"exfat.img", "exFAT"}, {"ntfs.img", "NTFS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        DevicePtr dev = FixtureDevice(c.image);
        if (!dev)
            GTEST_SKIP();
        const std::uint64_t sectors = dev->SizeBytes() / 512;
        SearchSession whole(RecoveryMode::Deep);
        ASSERT_TRUE(whole.RunDeepScanHere(RangeOf(dev, 0, sectors, c.type)));
        const std::multiset<std::string> expected = paths(whole.Results());
        EXPECT_GT(expected.size(), 3u);
        for (std::uint32_t chunk : {8u, 200u}) {
            SCOPED_TRACE(chunk);
            SearchSession small(RecoveryMode::Deep);
            small.SetDeepChunkSectors(chunk);
            ASSERT_TRUE(small.RunDeepScanHere(RangeOf(dev, 0, sectors, c.type)));
            EXPECT_EQ(paths(small.Results()), expected);
        }
    }
}

// Stops at several places of a slowed sweep: the scan ends, keeps what it
// found and leaves a consistent tree that lists and saves.
TEST(DeepScan, StopAtSeveralSectorsKeepsAConsistentTree)
{
    DevicePtr dev = FixtureDevice("fat32.img");
    if (!dev)
        GTEST_SKIP();
    const std::uint64_t sectors = dev->SizeBytes() / 512;
    for (std::uint64_t stopAt : {std::uint64_t(0), std::uint64_t(3000), sectors / 2, sectors - 2000}) {
        SCOPED_TRACE(stopAt);
        auto slow = std::make_shared<test::SlowDevice>(dev, 3, 64 * 1024);
        SearchSession session(RecoveryMode::Deep);
        session.SetDeepPassInterval(std::chrono::milliseconds(5));
        ASSERT_TRUE(session.StartDeepScan(RangeOf(slow, 0, sectors, "FAT32")));
        while (session.ScanRunning() && session.Results().CurrentScanSector.load() < stopAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        session.StopScan();
        slow->delayMs = 0;
        while (!session.FinishScan())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(session.ScanRunning());
        ExpectConsistentTree(session.Results());
        const TreeNodeId root = session.Results().Tree().RootItem();
        ASSERT_NE(root, kNoTreeNode);
        EXPECT_TRUE(session.RunListingHere(root));
        test::TempDir temp;
        auto saved = test::SaveEverything(session, temp.path() / "out");
        EXPECT_TRUE(saved.ran);
        // (Nothing found yet: no volume to save from.)
        if (!session.Volumes()->Empty()) {
            EXPECT_EQ(saved.failed, 0u);
            // The counters show the files of the folders found before the
            // stop, as many as a save of everything writes.
            EXPECT_EQ(session.Results().FoundFileCount.load(), saved.written);
        }
    }
}

// One unreadable sector costs that sector only.
TEST(DeepScan, ABadSectorHidesNothingElse)
{
    DevicePtr dev = FixtureDevice("fat32.img");
    if (!dev)
        GTEST_SKIP();
    const std::uint64_t sectors = dev->SizeBytes() / 512;
    SearchSession clean(RecoveryMode::Deep);
    ASSERT_TRUE(clean.RunDeepScanHere(RangeOf(dev, 0, sectors, "FAT32")));
    auto faulty = std::make_shared<test::FaultyDevice>(dev);
    faulty->FailSectors(1030, 1);   // inside the second chunk, not a folder's sector
    SearchSession damaged(RecoveryMode::Deep);
    ASSERT_TRUE(damaged.RunDeepScanHere(RangeOf(faulty, 0, sectors, "FAT32")));
    EXPECT_EQ(damaged.DeepJob()->UnreadableSectors(), 1u);
    EXPECT_EQ(damaged.Tables().folders.size() + damaged.Results().FolderCount(),
              clean.Tables().folders.size() + clean.Results().FolderCount());
}

// Sectors the sweep could not read may have held folders: the end of the
// scan says how many, whether the scan found a volume or not (the root
// folder of a FAT16 volume that holds nothing else, unreadable, leaves none),
// that the rest of the range was searched, and what may be missing for them
// and where the folders found inside them are.
TEST(DeepScan, TheEndOfTheScanCountsTheSectorsItCouldNotRead)
{
    struct Case {
        const char* image;
        const char* type;
        std::uint64_t first, count;
        const char* told;
    } const cases[] = {
        {"fat32.img", "FAT32", 1030, 1, "1 sector of the range could not be read; the rest of the range was searched."},
        {"ntfs.img", "NTFS", 5000, 3, "3 sectors of the range could not be read; the rest of the range was searched."},
        {"root-fat16.img", "FAT16", 66, 16,
         "16 sectors of the range could not be read; the rest of the range was searched."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        DevicePtr dev = FixtureDevice(c.image);
        ASSERT_TRUE(dev);
        const std::uint64_t sectors = dev->SizeBytes() / 512;
        SearchSession clean(RecoveryMode::Deep);
        ASSERT_TRUE(clean.RunDeepScanHere(RangeOf(dev, 0, sectors, c.type)));
        EXPECT_EQ(clean.EndOfScanText().find("could not be read"), std::string::npos) << clean.EndOfScanText();
        auto faulty = std::make_shared<test::FaultyDevice>(dev);
        faulty->FailSectors(c.first, c.count);
        SearchSession damaged(RecoveryMode::Deep);
        ASSERT_TRUE(damaged.RunDeepScanHere(RangeOf(faulty, 0, sectors, c.type)));
        EXPECT_EQ(damaged.DeepJob()->UnreadableSectors(), c.count);
        const std::string end = damaged.EndOfScanText();
        EXPECT_NE(end.find(c.told), std::string::npos) << end;
        EXPECT_NE(end.find("missing from the results"), std::string::npos) << end;
        EXPECT_NE(end.find("are under KZU_Miscellaneous."), std::string::npos) << end;
        EXPECT_EQ(end.find("where folders may have begun"), std::string::npos) << end;
    }
}

// An error that ends the sweep or the arrangement after it early (memory,
// an internal fault) is told to the user, and the job says that the scan
// ended by an error: the search then tells of a stopped recovery, not of a
// completed one. A sweep that runs to its end says nothing of the kind.
TEST(DeepScan, AnErrorInTheSweepOrTheArrangementEndsTheScanEarly)
{
    enum class Fails { Nowhere, InTheSweep, InTheArrangement };
    class Sweeper final : public DeepSweeper {
    public:
        explicit Sweeper(Fails fails) : fails_(fails) {}
        void Chunk(DeepSweepContext&, std::uint64_t, const std::uint8_t*, std::size_t) override
        {
            if (fails_ == Fails::InTheSweep)
                throw std::runtime_error("the sweep failed");
        }
        void Finish(DeepSweepContext&, bool) override
        {
            if (fails_ == Fails::InTheArrangement)
                throw std::runtime_error("the arrangement failed");
        }
        std::vector<std::shared_ptr<FileSystemVolume>> Volumes() override { return {}; }

    private:
        Fails fails_;
    };
    class Told final : public JobEvents {
    public:
        void OnError(const std::string& what) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(what);
        }
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    const struct {
        Fails fails;
        const char* told;
    } cases[] = {
        {Fails::Nowhere, nullptr},
        {Fails::InTheSweep, "Searching lost directories stopped: the sweep failed"},
        {Fails::InTheArrangement, "Arranging the found directories stopped: the arrangement failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told ? c.told : "no error");
        DevicePtr dev = FixtureDevice("fat32.img");
        ASSERT_TRUE(dev);
        ScanResults results;
        DeepTables tables;
        Told told;
        DeepScanJob job(results, tables, RangeOf(dev, 0, dev->SizeBytes() / 512, "FAT32"), nullptr, &told);
        job.SetSweeper(std::make_unique<Sweeper>(c.fails));
        ASSERT_TRUE(job.RunHere());
        EXPECT_FALSE(job.Failed());
        EXPECT_EQ(job.EndedByError(), c.told != nullptr);
        if (c.told) {
            ASSERT_EQ(told.texts.size(), 1u);
            EXPECT_EQ(told.texts[0], c.told);
        } else {
            EXPECT_TRUE(told.texts.empty());
        }
    }
}

// Folders that name each other as parents, and boot sectors of absurd
// geometry: the scan ends, and both folders are in the tree.
TEST(DeepScan, FoldersThatNameEachOtherAndAbsurdBootSectors)
{
    auto dev = std::make_shared<SparseDevice>(8ull << 20);
    // Cluster 10 at sector 1000 and cluster 11 at 1001 (1 sector per cluster,
    // cluster 0 at 990): each names the other as its parent.
    dev->WriteSector(1000, DirSector(10, 11, "B          ", 11));
    dev->WriteSector(1001, DirSector(11, 10, "A          ", 10));
    dev->WriteSector(1002, DirSector(12, 11));
    // Absurd boot sectors: FAT32 with 0 sectors per cluster and huge fields;
    // FAT16 with 255 sectors per cluster.
    std::string boot(512, '\xFF');
    boot[510] = 0x55;
    boot[511] = static_cast<char>(0xAA);
    boot[85] = '3';
    boot[86] = '2';
    boot[13] = 0;
    dev->WriteSector(7, boot);
    boot[85] = 'x';
    boot[57] = '1';
    boot[58] = '6';
    boot[13] = static_cast<char>(255);
    dev->WriteSector(9000, boot);
    SearchSession session(RecoveryMode::Deep);
    ASSERT_TRUE(session.RunDeepScanHere(RangeOf(dev, 0, dev->SizeBytes() / 512, "FAT32")));
    ExpectConsistentTree(session.Results());
    EXPECT_GE(session.Results().FolderCount(), 3u);
    EXPECT_EQ(session.Tables().bootSectors.size(), 2u);
    EXPECT_TRUE(session.RunListingHere(session.Results().Tree().RootItem()));
    test::TempDir temp;
    auto saved = test::SaveEverything(session, temp.path() / "out");
    EXPECT_TRUE(saved.ran);
}

// A truncated image (the device ends inside the range it reports) and a
// range past the end of the device end cleanly with what was found.
TEST(DeepScan, TruncatedImageAndRangePastTheEnd)
{
    DevicePtr full = FixtureDevice("fat16.img");
    if (!full)
        GTEST_SKIP();
    test::TempDir temp;
    const fs::path cut = temp.path() / "cut.img";
    {
        std::ifstream in(test::FixtureImage("fat16.img"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 3));
    }
    DevicePtr dev = OpenFileDevice(cut.string());
    ASSERT_TRUE(dev);
    SearchSession session(RecoveryMode::Deep);
    ASSERT_TRUE(session.RunDeepScanHere(RangeOf(dev, 0, full->SizeBytes() / 512, "FAT16")));
    ExpectConsistentTree(session.Results());
    EXPECT_GT(session.Results().FolderCount(), 0u);
    auto saved = test::SaveEverything(session, temp.path() / "out");
    EXPECT_TRUE(saved.ran);

    SearchSession past(RecoveryMode::Deep);
    ASSERT_TRUE(past.RunDeepScanHere(RangeOf(full, 1u << 30, (1u << 30) + 100, "FAT16")));
    EXPECT_TRUE(past.DeepJob()->RangeOutsideDevice());
    EXPECT_TRUE(past.DeepJob()->EndedEmpty());
    EXPECT_EQ(past.Results().FolderCount(), 0u);
}

// What the "Found File System" list shows of an NTFS or exFAT sweep: the file
// system it read, where it begins and ends (the end its boot sector gives;
// for NTFS the backup boot sector behind the volume taken in, as the
// partition search counts it), or 0 where nothing says; and nothing when the
// sweep found no file system of the kind. The loaded scan log's rows are
// compared in deep_scan_log_test.
struct FoundFsCase {
    const char* name;
    const char* image;
    std::uint64_t first, end;  // the range; end 0: the whole image
    const char* fs;
    std::vector<std::uint64_t> zeroed;  // sectors zeroed first
    bool found;
    std::uint64_t start, last;  // the row's start and end sectors
};

void PrintTo(const FoundFsCase& c, std::ostream* os) { *os << c.name; }

class DeepFoundFileSystems : public ::testing::TestWithParam<FoundFsCase> {};

TEST_P(DeepFoundFileSystems, TheSweepListsTheFileSystemItRead)
{
    const FoundFsCase& c = GetParam();
    if (!fs::exists(test::FixtureImage(c.image)))
        GTEST_SKIP() << c.image << " is not unpacked";
    std::ifstream in(test::FixtureImage(c.image), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (std::uint64_t s : c.zeroed)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(s * kSectorSize), kSectorSize, '\0');
    DevicePtr dev = MakeMemoryDevice(c.image, std::move(bytes));
    const std::uint64_t end = c.end ? c.end : dev->SizeBytes() / kSectorSize;
    SearchSession session(RecoveryMode::Deep);
    ASSERT_TRUE(session.RunDeepScanHere(RangeOf(dev, c.first, end, c.fs)));
    const std::vector<DeepFoundFileSystem> found = session.FoundFileSystems();
    if (!c.found) {
        EXPECT_TRUE(found.empty()) << found.front().kind << " at " << found.front().bootSector;
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, c.fs);
    EXPECT_EQ(found[0].bootSector, c.start);
    EXPECT_EQ(found[0].endSector, c.last);
    EXPECT_EQ(found[0].sectorsPerCluster, 8u);  // 4 KiB clusters on every fixture here
    ASSERT_EQ(session.Volumes()->Size(), 1u);
    EXPECT_EQ(found[0].key, session.Volumes()->First()->Key());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DeepFoundFileSystems,
    ::testing::Values(
        // mbr.img: p2 NTFS at 75776 (32767 sectors and its backup boot sector
        // at 108543), p6 exFAT at 182272 (32768 sectors).
        FoundFsCase{"NtfsPartition", "mbr.img", 75776, 108544, "NTFS", {}, true, 75776, 108544},
        FoundFsCase{"ExfatPartition", "mbr.img", 182272, 215040, "exFAT", {}, true, 182272, 215040},
        // The whole disk: NTFS's cluster 0 from the records found, its boot
        // sector there; exFAT's layout from its folders, its first sector unknown.
        FoundFsCase{"NtfsOfAWholeDisk", "mbr.img", 0, 0, "NTFS", {}, true, 75776, 108544},
        FoundFsCase{"ExfatOfAWholeDisk", "mbr.img", 0, 0, "exFAT", {}, true, 0, 0},
        // Boot sectors gone: the backup that is left gives the end.
        FoundFsCase{"NtfsWithoutItsBootSector", "ntfs-boot-zeroed.img", 0, 0, "NTFS", {}, true, 0, 32768},
        FoundFsCase{"NtfsWithoutEitherBootSector", "ntfs-boots-zeroed.img", 0, 0, "NTFS", {}, true, 0, 0},
        FoundFsCase{"ExfatWithoutItsBootSector", "exfat.img", 0, 0, "exFAT", {0}, true, 0, 32768},
        FoundFsCase{"ExfatWithoutEitherBootSector", "exfat.img", 0, 0, "exFAT", {0, 12}, true, 0, 0},
        // No file system of the kind in the range.
        FoundFsCase{"NtfsSweepOfAFat32Partition", "mbr.img", 2048, 75776, "NTFS", {}, false, 0, 0},
        FoundFsCase{"ExfatSearchOfAnNtfsPartition", "mbr.img", 75776, 108544, "exFAT", {}, false, 0, 0}),
    [](const ::testing::TestParamInfo<FoundFsCase>& info) { return std::string(info.param.name); });

// A scan of a disk, of a partition, or of a logical drive read through its
// disk keeps the extents its disk's table lists; a file system recognised
// inside a logical drive keeps the rows of the drive's recognised file
// systems; a logical drive read through its own volume has no table and no
// rows. The rows are kept for the scan log only: the tree the scan builds is
// the same with them and without them.
TEST(DeepScan, ExtentsOfTheDiskScannedAreKept)
{
    DevicePtr dev = FixtureDevice("mbr.img");
    const std::uint64_t sectors = dev->SizeBytes() / 512;
    struct Row { std::uint64_t start, end; };
    // The fixture's table: three primaries (the third extended) and two logical partitions.
    const std::vector<Row> expected = {{2048, 75776}, {75776, 108544}, {110592, 180224}, {182272, 215040}};
    // The drive's recognised file systems, as the partition search lists them
    // (the second runs past the drive's end and is cut there).
    RecognisedSource recognised;
    recognised.Key = "Log|\\\\.\\E:|";
    recognised.DriveSectors = 200000;
    for (const auto& [start, end] : {std::pair<std::uint64_t, std::uint64_t>{2048, 75776}, {110592, 250000}}) {
        RecognisedVolume v;
        v.Key = recognised.Key;
        v.Start = start;
        v.End = end;
        recognised.DriveRows.push_back(v);
    }
    struct Case {
        const char* kind;
        const char* devicePath;   // empty: the image's own path (a volume read through itself)
        bool tableRows;           // the disk's table rows
        bool recognisedRows;      // the recognised file systems' rows
    };
    const Case cases[] = {
        {"Hard Disk", "", true, false},
        {"part", "", true, false},
        {"Logical", "\\\\.\\PhysicalDrive3", true, false},
        {"Logical", "", false, false},
        {"Recognised", "", false, true},
    };
    std::vector<std::string> firstTree;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.devicePath);
        CurrentPartition p = RangeOf(dev, 2048, 75776, "FAT32");
        p.SelectedSourceKind = c.kind;
        if (*c.devicePath)
            p.DevicePath = c.devicePath;
        p.Descriptor.DiskNumber = 3;
        p.CurrentDiskSectorCount = sectors;
        SearchSession session(RecoveryMode::Deep);
        session.SetDeepExtentRows(c.recognisedRows ? RecognisedExtentRows(recognised)
                                                   : std::vector<PartitionExtentRow>{});
        ASSERT_TRUE(session.RunDeepScanHere(p));
        const std::vector<std::string> tree = test::DescribeTree(session.Results());
        if (firstTree.empty())
            firstTree = tree;
        EXPECT_EQ(tree, firstTree);
        const auto& rows = session.Tables().extents;
        if (c.recognisedRows) {
            ASSERT_EQ(rows.size(), 2u);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows[i].drive, recognised.Key);
                EXPECT_EQ(rows[i].part, i + 1);
                EXPECT_EQ(rows[i].startSector, recognised.DriveRows[i].Start);
                EXPECT_EQ(rows[i].cluster0, rows[i].startSector);
                EXPECT_EQ(rows[i].driveEndSector, 200000u);
            }
            EXPECT_EQ(rows[0].endSector, 75776u);
            EXPECT_EQ(rows[1].endSector, 200000u);
            continue;
        }
        if (!c.tableRows) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_GE(rows.size(), expected.size());
        std::size_t matched = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].drive, "3");
            EXPECT_EQ(rows[i].part, i + 1);
            EXPECT_EQ(rows[i].cluster0, rows[i].startSector);
            EXPECT_LE(rows[i].endSector, sectors);
            EXPECT_EQ(rows[i].driveEndSector, sectors);
            for (const Row& e : expected)
                matched += rows[i].startSector == e.start && rows[i].endSector == e.end;
        }
        EXPECT_EQ(matched, expected.size());
    }
    // A drive whose size nobody could tell bounds nothing.
    recognised.DriveSectors = 0;
    const std::vector<PartitionExtentRow> unbounded = RecognisedExtentRows(recognised);
    ASSERT_EQ(unbounded.size(), 2u);
    EXPECT_EQ(unbounded[1].endSector, 250000u);
}

// The folders at the top of a Deep result take the state of their own entry
// in the root directory: a live folder is live, a deleted one deleted; on a
// volume image and on a disk of two volumes whose partition tables are gone.
TEST(DeepScan, RootFoldersKeepTheStateOfTheirEntries)
{
    struct Case {
        const char* image;
        bool zeroTables;
        std::uint64_t end;   // 0: the whole image
        std::set<int> partitions;
    };
    const Case cases[] = {
        {"fat32.img", false, 0, {0}},
        {"mbr.img", true, 182272, {1, 5}},   // its FAT32 and its FAT16 volume
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        test::TempDir dir;
        fs::path image = test::FixtureImage(c.image);
        if (!fs::exists(image))
            GTEST_SKIP() << "fixture not unpacked";
        if (c.zeroTables) {
            const fs::path copy = dir.path() / c.image;
            fs::copy_file(image, copy);
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            const std::string zeros(64, '\0');
            for (std::uint64_t s : {0ull, 108544ull, 180224ull}) {
                f.seekp(static_cast<std::streamoff>(s * 512 + 446));
                f.write(zeros.data(), 64);
            }
            image = copy;
        }
        DevicePtr dev = OpenFileDevice(image.string());
        ASSERT_TRUE(dev);
        SearchSession session(RecoveryMode::Deep);
        ASSERT_TRUE(session.RunDeepScanHere(RangeOf(dev, 0, c.end ? c.end : dev->SizeBytes() / 512, "FAT32")));

        // The top folders of the volumes scanned, by name: deleted or not.
        std::map<std::string, std::set<bool>> expected;
        for (const test::ManifestEntry& e : test::LoadManifest(c.image)) {
            if (!e.IsDir() || !c.partitions.count(e.partition) || e.path.find('/', 1) != std::string::npos)
                continue;
            expected[e.path.substr(1)].insert(e.IsDeleted());
        }
        ASSERT_FALSE(expected.empty());
        std::map<std::string, std::set<bool>> found;
        {
            auto lk = session.Results().Lock();
            const TreeModel& tree = session.Results().Tree();
            for (std::size_t i = 0; i < session.Results().FolderCount(); ++i) {
                const RecoveredFolder* f = session.Results().FolderAt(i);
                if (f->name != kMiscFolderName && tree.Parent(f->treeItem) == tree.RootItem())
                    found[f->name].insert(f->deleted != 0);
            }
        }
        EXPECT_EQ(found, expected);
    }
}

// The FAT sweep finds folders; the files they hold are counted once at the
// end, so that "File Entries" tells what the Deep scan found: every file
// entry of the volumes scanned, live and deleted.
TEST(DeepScan, FileEntriesCountTheFilesOfEveryFolderFound)
{
    struct Case {
        const char* image;
        const char* type;
        std::set<int> partitions;
    };
    const Case cases[] = {
        {"fat16.img", "FAT16", {0}},
        {"fat32.img", "FAT32", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        DevicePtr dev = FixtureDevice(c.image);
        if (!dev)
            GTEST_SKIP() << "fixture not unpacked";
        SearchSession session(RecoveryMode::Deep);
        ASSERT_TRUE(session.RunDeepScanHere(RangeOf(dev, 0, dev->SizeBytes() / 512, c.type)));
        std::uint64_t files = 0, live = 0;
        for (const test::ManifestEntry& e : test::LoadManifest(c.image)) {
            if (e.IsDir() || !c.partitions.count(e.partition))
                continue;
            ++files;
            live += e.IsDeleted() ? 0 : 1;
        }
        ASSERT_GT(live, 0u);
        const std::uint64_t found = session.Results().FoundFileCount.load();
        EXPECT_GE(found, live);
        EXPECT_LE(found, files) << "live " << live;
    }
}

}  // namespace
}  // namespace torvane
