// Partitions lost the ways people lose them, on the disks of
// lost-partitions.tar.zst (made by sfdisk, sgdisk, mkfs.fat, mkntfs and
// mkfs.exfat; see tests/fixtures/make-lost-partition-images.sh): the damage is
// done at test time by reading chosen sectors as zeros. For each case the
// listing must show what the table still tells, and each depth must record
// the partitions the listing misses, each once, at the start the table gave
// it and with the size its boot sector gives (an NTFS partition with the
// backup boot sector at its end, the partition's size; a FAT volume may end a
// few sectors short of its partition), and nothing else.
#include "partsearch_test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace torvane {
namespace {

struct Zero {
    const char* at;              // a geometry key giving a sector ("p2.start", "p6.ebr"); null: `sector`
    std::uint64_t sector = 0;    // added to the key's value
    std::uint64_t count = 1;     // sectors
};

struct Case {
    const char* name;
    const char* image;
    std::vector<Zero> zeros;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> zeroBytes;   // offset, length
    std::vector<const char*> listed;   // geometry prefixes of what the listing shows, in order
    std::vector<SmpMode> depths;
    std::vector<const char*> found;    // what each depth records, in order
};

const std::vector<SmpMode> kAllDepths = {SmpMode::Standard, SmpMode::Advanced, SmpMode::Cylinder};

const Case kCases[] = {
    {"MbrSectorZeroed", "lost-mbr.img", {{nullptr, 0}}, {}, {}, kAllDepths, {"p1", "p2", "p3", "p4"}},
    {"FirstMibZeroed", "lost-mbr.img", {{nullptr, 0, 2048}}, {}, {}, kAllDepths, {"p1", "p2", "p3", "p4"}},
    // A wiped boot sector: its copy stands for the volume (FAT32 six sectors
    // in, exFAT twelve, NTFS at the partition's last sector, which the
    // Cylinder probe reads with the next partition's start; Advanced meets
    // NTFS first by its $MFTMirr record).
    {"MbrAndFat32BootZeroed", "lost-mbr.img", {{nullptr, 0}, {"p1.start"}}, {}, {}, kAllDepths,
     {"p1", "p2", "p3", "p4"}},
    {"MbrAndNtfsBootZeroed", "lost-mbr.img", {{nullptr, 0}, {"p2.start"}}, {}, {}, kAllDepths,
     {"p1", "p2", "p3", "p4"}},
    {"MbrAndExfatBootZeroed", "lost-mbr.img", {{nullptr, 0}, {"p3.start"}}, {}, {}, kAllDepths,
     {"p1", "p2", "p3", "p4"}},
    // Both exFAT boot regions wiped: only the search that reads every sector
    // finds the volume, by its folders, placed in front of the FAT its root
    // folder's clusters give (not at the folders' own sector); the others
    // see no boot sector there.
    {"MbrAndExfatBootRegionsZeroed", "lost-mbr.img", {{nullptr, 0}, {"p3.start", 0, 24}}, {}, {}, {SmpMode::Advanced},
     {"p1", "p2", "p3", "p4"}},
    {"MbrAndExfatBootRegionsZeroedQuick", "lost-mbr.img", {{nullptr, 0}, {"p3.start", 0, 24}}, {}, {},
     {SmpMode::Standard, SmpMode::Cylinder}, {"p1", "p2", "p4"}},
    // A FAT16 boot sector wiped (FAT16 keeps no copy): found by its folders,
    // placed in front of its FATs (not at its root folder, not as FAT32).
    {"MbrAndFat16BootZeroed", "lost-mbr.img", {{nullptr, 0}, {"p4.start"}}, {}, {}, {SmpMode::Advanced},
     {"p1", "p2", "p3", "p4"}},
    // The table written again without its second entry.
    {"SecondEntryDeleted", "lost-mbr.img", {}, {{446 + 16, 16}}, {"p1", "p3", "p4"}, kAllDepths, {"p2"}},
    {"ExtendedMbrZeroed", "lost-ext.img", {{nullptr, 0}}, {}, {}, kAllDepths, {"p1", "p5", "p6", "p7"}},
    {"SecondEbrZeroed", "lost-ext.img", {{"p6.ebr"}}, {}, {"p1", "p5"}, kAllDepths, {"p6", "p7"}},
    {"FirstEbrZeroed", "lost-ext.img", {{"p5.ebr"}}, {}, {"p1"}, kAllDepths, {"p5", "p6", "p7"}},
    // Partitions on cylinder boundaries: each starts 63 sectors into its
    // cylinder, behind its EBR, off the 1 MiB grid.
    {"CylinderMbrZeroed", "lost-chs.img", {{nullptr, 0}}, {}, {}, kAllDepths, {"p1", "p5", "p6"}},
    {"CylinderSecondEbrZeroed", "lost-chs.img", {{"p6.ebr"}}, {}, {"p1", "p5"}, kAllDepths, {"p6"}},
    // The same with the FAT32 and NTFS boot sectors wiped: FAT32 by its copy
    // six sectors past head 1, NTFS by its copy at the next cylinder's start
    // less one sector.
    {"CylinderMbrAndBootsZeroed", "lost-chs.img", {{nullptr, 0}, {"p5.start"}, {"p6.start"}}, {}, {}, kAllDepths,
     {"p1", "p5", "p6"}},
    // A new table of one larger partition, formatted over the old first
    // one: the old partitions behind it are found; the old NTFS boot sector
    // inside the new partition only by the search that reads every sector.
    {"RepartitionedStandard", "lost-repart.img", {}, {}, {"p1"}, {SmpMode::Standard}, {"old.p3", "old.p4"}},
    {"RepartitionedAdvanced", "lost-repart.img", {}, {}, {"p1"}, {SmpMode::Advanced, SmpMode::Cylinder},
     {"old.p2", "old.p3", "old.p4"}},
    // The backup GPT at the disk's end still lists every partition.
    {"PrimaryGptZeroed", "lost-gpt.img", {{nullptr, 1, 33}}, {}, {"p1", "p2", "p3"}, kAllDepths, {}},
    {"PrimaryGptHeaderZeroed", "lost-gpt.img", {{nullptr, 1}}, {}, {"p1", "p2", "p3"}, kAllDepths, {}},
    {"GptFirstMibZeroed", "lost-gpt.img", {{nullptr, 0, 2048}}, {}, {"p1", "p2", "p3"}, kAllDepths, {}},
    {"GptUntouched", "lost-gpt.img", {}, {}, {"p1", "p2", "p3"}, kAllDepths, {}},
    // The primary array's second entry zeroed (the NTFS partition deleted
    // there only): its CRC fails, the backup lists all three.
    {"PrimaryGptEntryZeroed", "lost-gpt.img", {}, {{2 * 512 + 128, 128}}, {"p1", "p2", "p3"}, kAllDepths, {}},
    // A backup whose entry array no longer matches its CRC, or whose header
    // does not, is not taken: the search finds the partitions.
    {"BothGptArraysDamaged", "lost-gpt.img", {{nullptr, 1, 33}, {"gpt.backup_entries_lba"}}, {}, {}, kAllDepths,
     {"p1", "p2", "p3"}},
    // (Its first-usable field, at byte 40 of the disk's last sector.)
    {"BackupGptHeaderDamaged", "lost-gpt.img", {{nullptr, 1, 33}}, {{163839ull * 512 + 40, 8}}, {}, kAllDepths,
     {"p1", "p2", "p3"}},
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const char* DepthName(SmpMode depth)
{
    return depth == SmpMode::Standard ? "Standard" : depth == SmpMode::Advanced ? "Advanced" : "Cylinder";
}

std::uint64_t Number(const test::Geometry& g, const std::string& key)
{
    const auto v = test::GeometryNumber(g, key);
    EXPECT_TRUE(v.has_value()) << key;
    return v.value_or(0);
}

// "TYPE START SIZE" of a partition of the geometry: the listing shows the
// table's extent, the search the one the boot sector gives.
std::string Want(const test::Geometry& g, const std::string& prefix, bool listed)
{
    const std::string fs = g.count(prefix + ".fs") ? g.at(prefix + ".fs") : "?";
    std::ostringstream o;
    o << fs << " " << Number(g, prefix + ".start") << " "
      << Number(g, prefix + (listed ? ".size" : ".fs_sectors"));
    return o.str();
}

class LostPartitionCases : public ::testing::TestWithParam<Case> {};

TEST_P(LostPartitionCases, ListingAndSearchShowEveryPartitionOnce)
{
    const Case& c = GetParam();
    DevicePtr file = OpenFileDevice(test::FixtureImage(c.image).string());
    if (!file)
        GTEST_SKIP() << "fixture " << c.image << " not unpacked";
    const test::Geometry g = test::LoadGeometry(c.image);
    auto disk = std::make_shared<test::ZeroedRanges>(file);
    for (const Zero& z : c.zeros)
        disk->ZeroSectors((z.at ? Number(g, z.at) : 0) + z.sector, z.count);
    for (auto [offset, length] : c.zeroBytes)
        disk->ZeroBytes(offset, length);
    const std::uint64_t sectors = disk->SizeBytes() / kSectorSize;
    ASSERT_EQ(sectors, Number(g, "disk.sectors"));

    // What the listing shows counts as known, as the dialogs pass it.
    PartitionSearchParams params;
    params.device = disk;
    std::vector<std::string> listed, wantListed;
    for (const FoundPartition& p : WalkPartitionTable(*disk, sectors).Partitions) {
        listed.push_back(p.FsName + " " + std::to_string(p.StartSector) + " " +
                         std::to_string(p.EndSector - p.StartSector));
        const int pos = params.table.Append(p.FsName, p.StartSector, p.EndSector, kNoTreeItem);
        VolumeGeometry geometry;
        if (pos >= 0 && p.FsName.rfind("FAT", 0) == 0 && ReadPartitionGeometry(*disk, p, geometry))
            params.table.Records[static_cast<std::size_t>(pos)].Geometry = geometry;
    }
    for (const char* prefix : c.listed)
        wantListed.push_back(Want(g, prefix, true));
    EXPECT_EQ(listed, wantListed);

    std::vector<std::string> want;
    for (const char* prefix : c.found)
        want.push_back(Want(g, prefix, false));
    for (SmpMode depth : c.depths) {
        SCOPED_TRACE(DepthName(depth));
        params.depth = depth;
        for (unsigned readAhead : {0u, 4u}) {
            if (readAhead && depth != SmpMode::Standard)
                continue;
            params.readAheadThreads = readAhead;
            std::vector<std::string> got;
            for (const FoundPartitionEvent& e : RunPartitionSearch(params, {}).found)
                got.push_back(e.fsName + " " + std::to_string(e.start) + " " + std::to_string(e.end - e.start));
            EXPECT_EQ(got, want) << "read ahead on " << readAhead << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LostPartitionCases, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace torvane
