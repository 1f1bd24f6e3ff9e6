// torvane_e2e --unreadable: the sectors given fail to read in every mode, as
// a failing disk's do, and a value it cannot read is refused as bad usage.
#include "e2e_tree_numbers.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <string>

namespace torvane {
namespace {

using e2e_test::RunE2e;
using e2e_test::RunResult;

std::string Image(const char* name) { return "'" + test::FixtureImage(name).string() + "'"; }

// The sectors FIRST-FIRST as --unreadable takes them.
std::string One(std::uint64_t first) { return std::to_string(first) + "-" + std::to_string(first); }

// The first sector of the cluster behind the first of the deleted /Sammlung
// of exfat-shrunk-folder.img (its entries go on there, in a free cluster).
std::uint64_t ShrunkFolderTailSector()
{
    const std::string name = "exfat-shrunk-folder.img";
    std::ifstream in(test::FixtureImage(name), std::ios::binary);
    unsigned char boot[512] = {};
    in.read(reinterpret_cast<char*>(boot), sizeof boot);
    const std::uint64_t heap = boot[88] | boot[89] << 8 | boot[90] << 16 | std::uint64_t{boot[91]} << 24;
    const std::uint64_t perCluster = std::uint64_t{1} << boot[109];
    const std::uint64_t first = test::GeometryNumber(test::LoadGeometry(name), "sammlung.first").value_or(0);
    return heap + (first + 1 - 2) * perCluster;
}

TEST(E2eUnreadable, EveryModeReadsTheImageWithTheSectorsGivenFailing)
{
    test::TempDir temp;
    const std::string out = "'" + (temp.path() / "out").string() + "'";
    const std::uint64_t fat16Boot = test::GeometryNumber(test::LoadGeometry("mbr.img"), "p5.start").value_or(0);
    struct Case {
        std::string args;        // the mode and its options
        std::string unreadable;  // the value of --unreadable
        std::string clean;       // in the output of the undamaged image
        std::string damaged;     // in the output with those sectors failing
    } const cases[] = {
        {"basic --image " + Image("fat16.img"), "0-0", "files 30 ", "no file system recognised at sector 0"},
        {"basic --road list --image " + Image("fat16.img"), "0-0", "files 30 ",
         "no file system recognised at sector 0"},
        {"deep --fs FAT16 --image " + Image("fat16.img"), "1000-1001,2000-2000", "files 30 ", "unreadable sectors: 3"},
        {"deep --fs FAT16 --image " + Image("fat16.img"), "1000-1001,2000-2000", "files 30 ",
         "3 sectors of the range could not be read; the rest of the range was searched."},
        // A FAT16 partition whose boot sector cannot be read: its layout is
        // worked out from its folders, and the end of the scan says so.
        {"basic --partition " + std::to_string(e2e_test::TreePartitionNumber("mbr.img", 5)) + " --image " +
             Image("mbr.img"),
         One(fat16Boot), "files 30 ",
         "The boot sector (sector " + std::to_string(fat16Boot) + ") could not be read. The volume's layout"},
        {"basic --image " + Image("exfat-shrunk-folder.img"), One(ShrunkFolderTailSector()), "files 181 ",
         "/Sammlung (1 sector)"},
        {"deep --fs exFAT --image " + Image("exfat-shrunk-folder.img"), One(ShrunkFolderTailSector()), "files 181 ",
         "/Sammlung (1 sector)"},
        {"partitions --depth standard --listed --image " + Image("mbr.img"), "0-0", "listed FAT32 2048 73728",
         "FAT32 2048 73710\tboot-sector"},
        {"photo --image " + Image("carving.img"), "0-1102", "files 14 ", "files 0 "},
        {"logical --logical-image " + Image("logical.img"), "0-102399", "Recognised2", "No more partitions found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::filesystem::remove_all(temp.path() / "out");
        const RunResult clean = RunE2e(c.args + " --out " + out, temp.path() / "clean.err");
        EXPECT_NE((clean.out + clean.err).find(c.clean), std::string::npos) << clean.out << clean.err;
        EXPECT_EQ((clean.out + clean.err).find(c.damaged), std::string::npos);
        // Whatever way the device fails: in front of the bad sector, the
        // whole request, or a whole read-ahead window.
        for (const char* shape : {"", " --fail-whole-requests", " --fail-window 131072"}) {
            SCOPED_TRACE(shape);
            std::filesystem::remove_all(temp.path() / "out");
            // The option may stand anywhere, also before the mode's own options.
            const RunResult damaged =
                RunE2e(c.args + " --unreadable " + c.unreadable + shape + " --out " + out, temp.path() / "damaged.err");
            EXPECT_NE((damaged.out + damaged.err).find(c.damaged), std::string::npos) << damaged.out << damaged.err;
        }
    }
}

// What --read-counts prints: a bad sector asked a bounded number of times
// before it was recorded, and only the bad sectors recorded.
TEST(E2eUnreadable, ReadCountsShowEachBadSectorAskedBoundedly)
{
    test::TempDir temp;
    const std::string out = "'" + (temp.path() / "out").string() + "'";
    for (const char* shape : {"--fail-whole-requests", "--fail-window 131072"}) {
        SCOPED_TRACE(shape);
        std::filesystem::remove_all(temp.path() / "out");
        const RunResult run = RunE2e("deep --fs FAT16 --image " + Image("fat16.img") +
                                         " --unreadable 1000-1001,2000-2000 --read-counts " + shape + " --out " + out,
                                     temp.path() / "err");
        EXPECT_NE(run.err.find("unreadable sectors: 3\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("recorded 3, recorded readable 0"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("asked after recorded 0"), std::string::npos) << run.err;
    }
}

// A Basic scan asks the device for each sector once: the folders and the
// FAT it reads again after the sweep come from what it kept. What is read
// again is a handful: the boot sector, checked by each step that needs it,
// and the root, listed before the sweep passes it.
TEST(E2eUnreadable, ABasicScanReadsEachSectorOnce)
{
    test::TempDir temp;
    const std::string out = "'" + (temp.path() / "out").string() + "'";
    const std::regex counted(
        R"(sectors read in the scan: (\d+), read more than once (\d+) \(most reads of one sector (\d+)\))");
    for (const char* image :
         {"fat16.img", "fat32.img", "fat16-nested.img", "fat32-nested.img", "deleted-around-fat16.img",
          "deleted-around-fat32.img", "exfat.img", "exfat-shrunk-folder.img", "ntfs.img"}) {
        SCOPED_TRACE(image);
        std::filesystem::remove_all(temp.path() / "out");
        const RunResult run =
            RunE2e("basic --read-counts --image " + Image(image) + " --out " + out, temp.path() / "err");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.err, m, counted)) << run.err;
        EXPECT_GT(std::stoull(m[1]), 0u);
        EXPECT_LE(std::stoull(m[2]), 24u) << run.err;
        EXPECT_LE(std::stoull(m[3]), 4u) << run.err;
    }
}

TEST(E2eUnreadable, ABadValueIsBadUsage)
{
    test::TempDir temp;
    for (const char* value : {"", "5", "5-", "-5", "9-3", "1-2,", "1-2,,3-4", "a-b", "1-2-3"}) {
        SCOPED_TRACE(value);
        const RunResult run = RunE2e(std::string("basic --image ") + Image("fat16.img") + " --out '" +
                                         (temp.path() / "out").string() + "' --unreadable '" + value + "'",
                                     temp.path() / "err");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("bad --unreadable"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace torvane
