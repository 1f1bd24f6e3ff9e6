// End to end: `torvane_e2e basic|deep --fs NTFS` on damaged NTFS volumes
// (tests/fixtures/make-ntfs-extension-images.sh, make-deep-ntfs-images.sh),
// everything saved, and the saved files compared with the manifests the
// volumes were made with:
//   - every live file is byte-identical at its path, every deleted file whose
//     content is intact byte-identical under its name, except the files the
//     case names as damaged;
//   - the save's report lists exactly the files the case expects, with the
//     reason given: no file is saved wrong without a word, and no file saved
//     whole is listed as lost.
// The cases:
//   - record 0 lost in the $MFT and in $MFTMirr (ntfs-record-zero-lost.img):
//     the Basic Search goes on from the boot sector's $MFT cluster and says so;
//   - the same with the $MFT itself in a dozen pieces
//     (ntfs-mft-frag-record-zero-lost.img, make-ntfs-mft-fragment-images.sh):
//     the Basic Search finds the later pieces by their records' own numbers;
//   - a fragmented file whose later runs live in an extension record
//     (ntfs-ext.img), that record torn where its runs are (ntfs-ext-torn.img):
//     the file is reported as its base record would be;
//   - deleted files whose entries stay in index blocks that ntfs-3g no
//     longer uses (ntfs-ext.img, /Gruppe): the Deep Search saves them from
//     their records and does not list the entries as lost files;
//   - the volume quick-formatted again (ntfs-reformatted.img): the old
//     fragmented file's extension record lies beyond the new $MFT and is
//     still reached.
#include "sha256.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

struct Case {
    std::string name;
    std::string mode;   // basic or deep
    std::string image;
    // Problems the save must report: "outcome<TAB>path from the volume root<TAB>start of the reason".
    std::vector<std::string> problems;
    // Files not saved byte for byte on purpose (their problem says why).
    std::set<std::string> damaged;
    // Text the scan's end must tell (empty: none looked for).
    std::string notice;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr char kTorn[] = "its FILE record is damaged where its data is described";

class E2eNtfsDamage : public ::testing::TestWithParam<Case> {};

TEST_P(E2eNtfsDamage, SavesWhatTheVolumeHoldsAndReportsExactlyWhatItCannot)
{
    const Case c = GetParam();
    const fs::path image = test::FixtureImage(c.image);
    if (!fs::exists(image))
        GTEST_SKIP() << c.image << " not unpacked";
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    const e2e_test::RunResult run = e2e_test::RunE2e(
        c.mode + " --fs NTFS --image '" + image.string() + "' --out '" + out.string() + "'", temp.path() / "err");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::map<std::string, std::string> saved;             // path -> sha
    std::multimap<std::string, std::string> savedByLeaf;  // name -> sha
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        const std::string sha = test::Sha256OfFile(it->path().string());
        saved["/" + fs::relative(it->path(), out).string()] = sha;
        savedByLeaf.emplace(it->path().filename().string(), sha);
    }

    int live = 0, deleted = 0;
    for (const test::ManifestEntry& m : test::LoadManifest(c.image)) {
        if (m.IsDir() || !m.HasContent() || c.damaged.count(m.path) != 0)
            continue;
        if (!m.IsDeleted()) {
            ++live;
            auto it = saved.find(m.path);
            ASSERT_NE(it, saved.end()) << c.image << ": live file not saved at its path: " << m.path;
            EXPECT_EQ(it->second, m.sha256) << c.image << ": content of " << m.path;
            continue;
        }
        ++deleted;
        const std::string leaf = m.path.substr(m.path.rfind('/') + 1);
        bool exact = false;
        for (auto [it, end] = savedByLeaf.equal_range(leaf); it != end; ++it)
            exact = exact || it->second == m.sha256;
        EXPECT_TRUE(exact) << c.image << ": deleted file not recovered byte for byte: " << m.path;
    }
    EXPECT_GT(live + deleted, 30);

    // The report: "outcome<TAB>out/path<TAB>reason" lines.
    std::vector<std::string> reported;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        const std::size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (tab2 == std::string::npos)
            continue;
        std::string path = line.substr(tab + 1, tab2 - tab - 1);
        if (path.rfind(out.string(), 0) == 0)
            path = path.substr(out.string().size());
        reported.push_back(line.substr(0, tab) + "\t" + path + "\t" + line.substr(tab2 + 1));
    }
    ASSERT_EQ(reported.size(), c.problems.size()) << run.err;
    for (const std::string& want : c.problems) {
        bool found = false;
        for (const std::string& line : reported)
            found = found || line.rfind(want, 0) == 0;
        EXPECT_TRUE(found) << "not reported: " << want << "\nreport:\n" << run.err;
    }
    if (!c.notice.empty()) {
        EXPECT_NE(run.err.find(c.notice), std::string::npos) << run.err;
    }
    std::cout << "[ report ] " << c.name << ": " << run.out;
}

const std::string kFrag = "/Frag/frag.bin";

INSTANTIATE_TEST_SUITE_P(
    Volumes, E2eNtfsDamage,
    ::testing::Values(
        Case{"basic_record_zero_lost", "basic", "ntfs-record-zero-lost.img", {}, {},
             "The $MFT was taken to be the 121 records that lie one after the other from cluster 4 (sector 32)"},
        Case{"deep_record_zero_lost", "deep", "ntfs-record-zero-lost.img",
             {"failed\t/$MFT\tits FILE record could not be read"}, {}, ""},
        Case{"basic_mft_pieces", "basic", "ntfs-mft-frag.img", {}, {}, ""},
        Case{"basic_mft_pieces_record_zero_lost", "basic", "ntfs-mft-frag-record-zero-lost.img", {}, {},
             "The $MFT was taken to be the 252 records that lie one after the other from cluster 4 (sector 32), "
             "where the boot sector puts it, each in the place of its own number, and 11 pieces of 653 records "
             "elsewhere"},
        Case{"deep_mft_pieces_record_zero_lost", "deep", "ntfs-mft-frag-record-zero-lost.img",
             {"failed\t/$MFT\tits FILE record could not be read"}, {}, ""},
        Case{"basic_extension_records", "basic", "ntfs-ext.img", {}, {}, ""},
        Case{"deep_extension_records", "deep", "ntfs-ext.img", {}, {}, ""},
        Case{"basic_torn_extension_record", "basic", "ntfs-ext-torn.img",
             {"incomplete\t" + kFrag + "\t" + kTorn}, {kFrag}, ""},
        Case{"deep_torn_extension_record", "deep", "ntfs-ext-torn.img", {"incomplete\t" + kFrag + "\t" + kTorn},
             {kFrag}, ""},
        Case{"deep_reformatted", "deep", "ntfs-reformatted.img", {}, {}, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace torvane
