// End to end: `torvane_e2e deep --fs NTFS` sweeps the fixture NTFS volume
// and its damaged copies (tests/fixtures/make-deep-ntfs-images.sh), saves the
// whole results tree, and the saved files are compared with the manifest the
// volume was made with:
//   - every live file (resident, non-resident, fragmented, sparse,
//     compressed) is byte-identical at its path;
//   - every deleted file whose clusters were not reused is byte-identical
//     under its name, wherever its deleted folder ended up;
//   - what could not come back is listed in the test's output, with the
//     save's own report.
// The damaged copies: the boot sector zeroed (the backup at the volume's end
// gives the geometry), both boot sectors zeroed (the geometry comes from the
// records), the $MFT's first 27 records overwritten (the $MFT is found
// through the copy of record 0 in $MFTMirr; the system files whose records
// are gone are reported, not saved).
#include "sha256.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

using e2e_test::RunResult;

RunResult RunE2e(const std::string& args, const fs::path& outDir) { return e2e_test::RunE2eBeside(args, outDir); }

struct SavedFile {
    std::uint64_t size = 0;
    std::string sha;
};

struct Case {
    std::string image;
    bool systemRecordsLost;  // the $MFT's first records are gone
};

class E2eDeepNtfs : public ::testing::TestWithParam<Case> {};

TEST_P(E2eDeepNtfs, SavesEveryFileTheVolumeStillHoldsByteForByte)
{
    const Case c = GetParam();
    const fs::path image = test::FixtureImage(c.image);
    if (!fs::exists(image))
        GTEST_SKIP() << c.image << " not unpacked";
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --fs NTFS --image '" + image.string() + "' --out '" + out.string() + "'", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::map<std::string, SavedFile> saved;
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            saved["/" + fs::relative(it->path(), out).string()] =
                SavedFile{it->file_size(), test::Sha256OfFile(it->path().string())};

    std::vector<std::string> inexact;
    int live = 0, deleted = 0;
    for (const test::ManifestEntry& m : test::LoadManifest(c.image)) {
        if (m.IsDir())
            continue;
        if (!m.IsDeleted()) {
            ++live;
            auto it = saved.find(m.path);
            ASSERT_NE(it, saved.end()) << c.image << ": live file not saved at its path: " << m.path;
            EXPECT_EQ(it->second.size, m.size) << m.path;
            EXPECT_EQ(it->second.sha, m.sha256) << c.image << ": content of " << m.path;
            continue;
        }
        const std::string leaf = m.path.substr(m.path.rfind('/') + 1);
        bool exact = false, named = false;
        for (const auto& [path, f] : saved) {
            if (path.substr(path.rfind('/') + 1) != leaf)
                continue;
            named = true;
            exact = exact || (m.HasContent() && f.sha == m.sha256 && f.size == m.size);
        }
        if (m.state == "deleted") {
            ++deleted;
            EXPECT_TRUE(exact) << c.image << ": deleted file not recovered byte for byte: " << m.path;
        }
        if (!exact)
            inexact.push_back(m.state + " " + m.path + (named ? " (saved, content differs)" : " (not saved)"));
    }
    EXPECT_GT(live, 20);
    EXPECT_GT(deleted, 5);
    // The deleted folder keeps its place and its files.
    EXPECT_TRUE(fs::is_directory(out / "Alter Ordner" / "Unterordner" / "Tiefer"));
    // The volume's own system files: saved from their records (records 0 to
    // 3 from $MFTMirr's copies when the $MFT's own are gone), or, their
    // records overwritten, reported and not saved as something else.
    EXPECT_TRUE(fs::is_regular_file(out / "$MFT"));
    EXPECT_TRUE(fs::is_regular_file(out / "$Volume"));
    if (c.systemRecordsLost) {
        EXPECT_FALSE(fs::exists(out / "$AttrDef"));
        EXPECT_NE(run.err.find("$AttrDef\tits FILE record could not be read"), std::string::npos) << run.err;
    } else {
        EXPECT_TRUE(fs::is_regular_file(out / "$UpCase"));
    }
    std::cout << "[ report ] " << c.image << ": " << saved.size() << " files saved; manifest files not recovered "
              << "exactly: " << inexact.size() << "\n";
    for (const std::string& line : inexact)
        std::cout << "[ report ]   " << line << "\n";
    if (!run.err.empty())
        std::cout << "[ report ] the scan's and the save's own report:\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, E2eDeepNtfs,
                         ::testing::Values(Case{"ntfs.img", false}, Case{"ntfs-boot-zeroed.img", false},
                                           Case{"ntfs-boots-zeroed.img", false}, Case{"ntfs-mft-head.img", true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string n = info.param.image.substr(0, info.param.image.find('.'));
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

// A range without the $MFT: the files of /KZU_Miscellaneous/DIR1 are known
// from their folder's index alone, and every one is listed and reported as
// failed (its record is outside the range), names with characters from
// U+0080 to U+00FF and digit-only extensions too. On a copy, the index
// entries of Notes.txt inside the range are renamed Notes.001.
struct IndexNameCase {
    const char* name;
    bool renamed;                        // Notes.txt -> Notes.001 in the range's index entries
    std::vector<std::string> mentioned;  // each named as failed in the save's report
};

void PrintTo(const IndexNameCase& c, std::ostream* os) { *os << c.name; }

class E2eDeepNtfsIndexNames : public ::testing::TestWithParam<IndexNameCase> {};

constexpr std::uint64_t kIndexRangeFirst = 20000, kIndexRangeLast = 32767;

std::string Utf16Le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST_P(E2eDeepNtfsIndexNames, EveryNameOfTheIndexIsReported)
{
    const IndexNameCase c = GetParam();
    fs::path image = test::FixtureImage("ntfs.img");
    if (!fs::exists(image))
        GTEST_SKIP() << "ntfs.img not unpacked";
    test::TempDir temp;
    if (c.renamed) {
        std::ifstream in(image, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string from = Utf16Le("Notes.txt"), to = Utf16Le("Notes.001");
        int renamed = 0;
        for (std::size_t at = bytes.find(from, kIndexRangeFirst * 512);
             at != std::string::npos && at < (kIndexRangeLast + 1) * 512; at = bytes.find(from, at + 1)) {
            bytes.replace(at, to.size(), to);
            ++renamed;
        }
        ASSERT_GT(renamed, 0);
        image = temp.path() / "ntfs-renamed.img";
        std::ofstream(image, std::ios::binary) << bytes;
    }
    const fs::path out = temp.path() / "out";
    const RunResult run =
        RunE2e("deep --fs NTFS --image '" + image.string() + "' --range " + std::to_string(kIndexRangeFirst) + ":" +
                   std::to_string(kIndexRangeLast) + " --out '" + out.string() + "'",
               out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& name : c.mentioned)
        EXPECT_NE(run.err.find("/" + name + "\t"), std::string::npos) << name << " is not in the report:\n" << run.err;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
        for (const std::string& name : c.mentioned) {
            if (line.find("/" + name + "\t") != std::string::npos) {
                EXPECT_EQ(line.rfind("failed\t", 0), 0u) << line;
            }
        }
    EXPECT_EQ(run.out.find("end: Recovered data has been saved successfully."), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, E2eDeepNtfsIndexNames,
    ::testing::Values(IndexNameCase{"latin1", false, {"Notes.txt", "Rechnung 2024-03.pdf", "日本語.txt", "Résumé.txt"}},
                      IndexNameCase{"digits", true, {"Notes.001", "Rechnung 2024-03.pdf", "Résumé.txt"}}),
    [](const ::testing::TestParamInfo<IndexNameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane
