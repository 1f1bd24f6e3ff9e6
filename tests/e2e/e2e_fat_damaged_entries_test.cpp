// Live FAT entries with one damaged field each (fixture fat-damaged-entries,
// made with mkfs.fat and mtools, then patched): every road keeps them.
//  - a name byte no name may hold ("N>ME4.BIN" in the root, "NA?E6.TXT" in a
//    folder, the folder "DA<EN"): listed and saved under the name with "_"
//    for the byte, with the bytes the tools wrote;
//  - a damaged byte in the 8.3 name of a file with a long name ("Strand
//    Sommer.jpg" in the root, "Urlaub am Meer.jpg" in a folder): listed and
//    saved under its long name;
//  - a size field of 0xFFFFFFFF over an intact chain (BIG.BIN): saved with
//    its chain's bytes and named in the save's report as incomplete, and the
//    end text says the save had problems.
#include "sha256.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace torvane {
namespace {

namespace fs = std::filesystem;

struct DamagedEntriesRoad {
    const char* image;
    const char* fs;
    const char* search;  // "basic" or "deep"
    const char* road;    // "tree" or "list"
    bool throughLog;     // the scan's log loaded in a new session, then saved
};

void PrintTo(const DamagedEntriesRoad& c, std::ostream* os)
{
    *os << c.image << " " << c.search << " " << c.road << (c.throughLog ? " through the log" : "");
}

class E2eFatDamagedEntries : public ::testing::TestWithParam<DamagedEntriesRoad> {};

std::string ManifestShaOf(const std::string& image, const std::string& path)
{
    for (const test::ManifestEntry& m : test::LoadManifest(image))
        if (m.path == path)
            return m.sha256;
    return {};
}

TEST_P(E2eFatDamagedEntries, EveryEntryWithOneDamagedFieldIsSavedOrReported)
{
    const DamagedEntriesRoad c = GetParam();
    const fs::path image = test::FixtureImage(c.image);
    if (!fs::exists(image))
        GTEST_SKIP() << c.image << " is not unpacked";
    test::TempDir temp;
    const fs::path out = temp.path() / "out", log = temp.path() / "scan.VQL";
    std::string args = std::string(c.search) + " --image '" + image.string() + "'";
    if (std::string(c.search) == "deep")
        args += std::string(" --fs ") + c.fs;
    e2e_test::RunResult run;
    if (c.throughLog) {
        const e2e_test::RunResult scan =
            e2e_test::RunE2e(args + " --log '" + log.string() + "' --out '" + (temp.path() / "first").string() + "'",
                             temp.path() / "scan.err");
        ASSERT_EQ(scan.exitCode, 0) << scan.err;
        args = "load --log '" + log.string() + "' --image '" + image.string() + "'";
    }
    run = e2e_test::RunE2e(args + " --road " + c.road + " --out '" + out.string() + "'", temp.path() / "save.err");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // Saved at the repaired path with the bytes the tools wrote.
    const std::map<std::string, std::string> kept = {{"/N_ME4.BIN", "/N>ME4.BIN"},
                                                     {"/OKAY.BIN", "/OKAY.BIN"},
                                                     {"/DA_EN/INNEN.TXT", "/DA<EN/INNEN.TXT"},
                                                     {"/ORDNER/NA_E6.TXT", "/ORDNER/NA?E6.TXT"},
                                                     {"/ORDNER/KLEIN.TXT", "/ORDNER/KLEIN.TXT"},
                                                     {"/Strand Sommer.jpg", "/Strand Sommer.jpg"},
                                                     {"/ORDNER/Urlaub am Meer.jpg", "/ORDNER/Urlaub am Meer.jpg"},
                                                     // 6144 bytes: a whole number of clusters, so its
                                                     // chain's bytes are what was written.
                                                     {"/ORDNER/BIG.BIN", "/ORDNER/BIG.BIN"}};
    for (const auto& [saved, written] : kept) {
        const fs::path file = out / saved.substr(1);
        ASSERT_TRUE(fs::is_regular_file(file)) << saved << " is not saved; report:\n" << run.err;
        const std::string sha = ManifestShaOf(c.image, written);
        ASSERT_FALSE(sha.empty()) << written;
        EXPECT_EQ(test::Sha256OfFile(file.string()), sha) << saved;
    }
    // The file whose size ran past the volume is reported incomplete, with
    // why; nothing else is.
    const std::string bigLine = "incomplete\t" + (out / "ORDNER" / "BIG.BIN").string() + "\t";
    EXPECT_NE(run.err.find(bigLine + "its size runs past the end of the volume"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("incomplete\t"), run.err.find(bigLine)) << run.err;
    EXPECT_EQ(run.out.find("end: Recovered data has been saved successfully."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("end: Files incomplete: 1"), std::string::npos) << run.out;
}

std::string RoadTestName(const ::testing::TestParamInfo<DamagedEntriesRoad>& info)
{
    std::string name = std::string(info.param.image).substr(0, 5) + "_" + info.param.search + "_" + info.param.road;
    return info.param.throughLog ? name + "_log" : name;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, E2eFatDamagedEntries,
    ::testing::Values(DamagedEntriesRoad{"fat16-damaged-entries.img", "FAT16", "basic", "tree", false},
                      DamagedEntriesRoad{"fat16-damaged-entries.img", "FAT16", "basic", "list", false},
                      DamagedEntriesRoad{"fat16-damaged-entries.img", "FAT16", "deep", "tree", false},
                      DamagedEntriesRoad{"fat16-damaged-entries.img", "FAT16", "deep", "list", false},
                      DamagedEntriesRoad{"fat16-damaged-entries.img", "FAT16", "basic", "tree", true},
                      DamagedEntriesRoad{"fat16-damaged-entries.img", "FAT16", "deep", "list", true},
                      DamagedEntriesRoad{"fat32-damaged-entries.img", "FAT32", "basic", "tree", false},
                      DamagedEntriesRoad{"fat32-damaged-entries.img", "FAT32", "basic", "list", false},
                      DamagedEntriesRoad{"fat32-damaged-entries.img", "FAT32", "deep", "tree", false},
                      DamagedEntriesRoad{"fat32-damaged-entries.img", "FAT32", "deep", "list", false},
                      DamagedEntriesRoad{"fat32-damaged-entries.img", "FAT32", "basic", "list", true},
                      DamagedEntriesRoad{"fat32-damaged-entries.img", "FAT32", "deep", "tree", true}),
    RoadTestName);

}  // namespace
}  // namespace torvane
