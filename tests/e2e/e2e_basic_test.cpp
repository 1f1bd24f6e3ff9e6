// End to end: `torvane_e2e basic` scans each fixture FAT volume (alone, and
// as a partition of the fixture disks), saves the whole results tree, and
// the saved files are compared with the manifest the images were made with.
//   - every live file (the fragmented one included) is byte-identical at its path;
//   - every deleted file whose clusters were not reused is byte-identical
//     (under its name, or under the name with the first character lost to the
//     deletion mark, wherever its deleted folder ended up);
//   - what could not be recovered exactly is listed in the test's output.
#include "e2e_tree_numbers.h"
#include "fsrecovery/fat/fat_sweep.h"
#include "sha256.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

struct Volume {
    std::string image;
    int partition;
};

std::string Name(const ::testing::TestParamInfo<Volume>& info)
{
    std::string n = info.param.image.substr(0, info.param.image.find('.'));
    if (info.param.partition)
        n += "_p" + std::to_string(info.param.partition);
    return n;
}

struct SavedFile {
    std::uint64_t size = 0;
    std::string sha;
};

using e2e_test::RunE2eBeside;
using e2e_test::RunResult;

// The little-endian 32-bit value at `p`.
std::uint32_t Le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

RunResult RunE2e(const Volume& v, const fs::path& outDir, const std::string& imagePath = {},
                 const std::string& more = {})
{
    std::string args = "basic --image '" + (imagePath.empty() ? test::FixtureImage(v.image).string() : imagePath) +
                       "' --out '" + outDir.string() + "'";
    if (v.partition)
        args += " --partition " + std::to_string(e2e_test::TreePartitionNumber(v.image, v.partition));
    return RunE2eBeside(args + more, outDir);
}

class E2eBasic : public ::testing::TestWithParam<Volume> {};

TEST_P(E2eBasic, SavesTheManifestByteForByte)
{
    const Volume v = GetParam();
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e(v, out);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // Every regular file saved, by its path below the destination.
    std::map<std::string, SavedFile> saved;
    std::uint64_t totalBytes = 0, folders = 0;
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory()) {
            ++folders;
            continue;
        }
        ASSERT_TRUE(it->is_regular_file()) << it->path();
        std::string rel = "/" + fs::relative(it->path(), out).string();
        SavedFile f{it->file_size(), test::Sha256OfFile(it->path().string())};
        totalBytes += f.size;
        saved[rel] = f;
    }
    unsigned long long files = 0, foldersLine = 0, bytes = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "files %llu folders %llu bytes %llu", &files, &foldersLine, &bytes), 3)
        << run.out;
    EXPECT_EQ(files, saved.size());
    EXPECT_EQ(bytes, totalBytes);
    EXPECT_GE(foldersLine, folders - (fs::exists(out / "KZU_Miscellaneous") ? 0 : 0));

    auto manifest = test::ManifestOfPartition(test::LoadManifest(v.image), v.partition);
    ASSERT_FALSE(manifest.empty());
    std::vector<std::string> inexact;
    int live = 0, deleted = 0;
    for (const auto& m : manifest) {
        if (m.IsDir())
            continue;
        if (!m.IsDeleted()) {
            ++live;
            auto it = saved.find(m.path);
            ASSERT_NE(it, saved.end()) << v.image << ": live file not saved at its path: " << m.path;
            EXPECT_EQ(it->second.size, m.size) << m.path;
            EXPECT_EQ(it->second.sha, m.sha256) << v.image << ": content of " << m.path;
            continue;
        }
        std::string leaf = m.path.substr(m.path.rfind('/') + 1);
        bool exact = false, named = false;
        for (const auto& [path, f] : saved) {
            std::string savedLeaf = path.substr(path.rfind('/') + 1);
            if (savedLeaf != leaf && savedLeaf != test::DeletedEntryName(leaf))
                continue;
            named = true;
            exact = exact || (m.HasContent() && f.sha == m.sha256 && f.size == m.size);
        }
        if (m.state == "deleted") {
            ++deleted;
            EXPECT_TRUE(exact) << v.image << ": deleted file not recovered byte for byte: " << m.path;
        }
        if (!exact)
            inexact.push_back(m.state + " " + m.path + (named ? " (saved, content differs)" : " (not saved)"));
    }
    EXPECT_GT(live, 10);
    EXPECT_GT(deleted, 3);
    std::cout << "[ report ] " << v.image << (v.partition ? " p" + std::to_string(v.partition) : "")
              << ": " << saved.size() << " files saved; not recovered exactly: " << inexact.size() << "\n";
    for (const auto& line : inexact)
        std::cout << "[ report ]   " << line << "\n";
    if (!run.err.empty())
        std::cout << "[ report ] the save's own report:\n" << run.err;
}

// The scan's log, loaded headless, saves exactly what the scan saved.
TEST_P(E2eBasic, ALoggedScanLoadsAndSavesTheSameFiles)
{
    const Volume v = GetParam();
    test::TempDir temp;
    const fs::path log = temp.path() / "scan.VQL";
    RunResult scan = RunE2e(v, temp.path() / "scanned", {}, " --log '" + log.string() + "'");
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    ASSERT_TRUE(fs::is_regular_file(log));
    RunResult load = RunE2eBeside("load --log '" + log.string() + "' --image '" + test::FixtureImage(v.image).string() +
                                      "' --out '" + (temp.path() / "loaded").string() + "'",
                                  temp.path() / "loaded");
    ASSERT_EQ(load.exitCode, 0) << load.err;
    EXPECT_EQ(load.out, scan.out);
    const auto scanned = test::HashFolder(temp.path() / "scanned");
    EXPECT_GT(scanned.size(), 5u);
    EXPECT_EQ(test::HashFolder(temp.path() / "loaded"), scanned);

    // Cut short, the log loads what it holds and says it is broken (exit 1).
    std::string bytes;
    {
        std::ifstream in(log, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(temp.path() / "cut.VQL", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    RunResult cut =
        RunE2eBeside("load --log '" + (temp.path() / "cut.VQL").string() + "' --image '" +
                         test::FixtureImage(v.image).string() + "' --out '" + (temp.path() / "cut").string() + "'",
                     temp.path() / "cut");
    EXPECT_EQ(cut.exitCode, 1) << cut.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, E2eBasic,
                         ::testing::Values(Volume{"fat16.img", 0}, Volume{"fat32.img", 0}, Volume{"mbr.img", 1},
                                           Volume{"mbr.img", 5}, Volume{"gpt.img", 2},
                                           Volume{"exfat.img", 0}, Volume{"mbr.img", 6}, Volume{"gpt.img", 4},
                                           Volume{"ntfs.img", 0}, Volume{"mbr.img", 2}, Volume{"gpt.img", 3}),
                         Name);

// fat32-highword.img: the deleted GONE.BIN lies beyond cluster 0xFFFF, its
// root entry lost its high word, and a sub-folder entry comes before it; the
// deleted SUB/DEEP/DROP.BIN and SUB/DEEP/LAST.BIN (behind a live file) lost
// theirs in a folder beyond 0xFFFF. Saved from the tree, every file is
// byte-identical, the deleted ones included.
TEST(E2eBasicHighWord, ADeletedRootFileThatLostItsHighWordSavesByteForByte)
{
    if (!fs::exists(test::FixtureImage("fat32-highword.img")))
        GTEST_SKIP() << "fixture not unpacked";
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e(Volume{"fat32-highword.img", 0}, out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto saved = test::HashFolder(out);
    int checked = 0;
    for (const auto& m : test::LoadManifest("fat32-highword.img")) {
        if (m.IsDir())
            continue;
        std::string path = m.path.substr(1);   // the folder's hashes are keyed relative
        if (m.IsDeleted() && !saved.count(path)) {
            const std::string leaf = path.substr(path.rfind('/') + 1);
            path = path.substr(0, path.rfind('/') + 1) + test::DeletedEntryName(leaf);
        }
        auto it = saved.find(path);
        ASSERT_NE(it, saved.end()) << m.path << " not saved; saved: " << saved.size() << " files";
        EXPECT_EQ(it->second, m.sha256) << m.path;
        ++checked;
    }
    EXPECT_EQ(checked, 7);
}

// fat32-keptword.img: the deleted root file KEPT.BIN kept its high word (0:
// its data lie below cluster 0x10000) and comes after the folder /SUB, whose
// file lies above it. The guess of a cleared high word would give a cluster
// past 0xFFFF that was never written; the stored cluster, free and holding
// data, stands. Both searches save every file byte for byte.
TEST(E2eBasicHighWord, ADeletedRootFileThatKeptItsHighWordSavesByteForByte)
{
    const std::string image = "fat32-keptword.img";
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    for (const std::string mode : {"basic", "deep"}) {
        test::TempDir temp;
        const fs::path out = temp.path() / "out";
        RunResult run = RunE2eBeside(mode + " --image '" + test::FixtureImage(image).string() + "' --out '" +
                                         out.string() + "'" + (mode == "deep" ? " --fs FAT32" : ""),
                                     out);
        ASSERT_EQ(run.exitCode, 0) << mode << ": " << run.err;
        const auto saved = test::HashFolder(out);
        int checked = 0;
        for (const auto& m : test::LoadManifest(image)) {
            if (!m.HasContent())
                continue;
            std::string path = m.path.substr(1);
            if (m.IsDeleted())
                path = "_" + path.substr(1);   // an 8.3 name: the deletion mark took its first letter; "_" stands for it
            const auto it = saved.find(path);
            ASSERT_NE(it, saved.end()) << mode << ": " << m.path << " not saved";
            EXPECT_EQ(it->second, m.sha256) << mode << ": " << m.path;
            ++checked;
        }
        EXPECT_EQ(checked, 3) << mode;
    }
}

// reformat-s8-to-s1.img: a FAT32 volume of 8 sectors per cluster formatted
// anew with 1. The new layout puts one old folder's first cluster where its
// "." entry says, by chance; its ".." names a folder that lies where the old
// layout puts it, as do the other old folders. In reformat-s8-to-s1-top.img
// that folder is the top folder /Alt, which holds two files: it names no
// parent, but its sub-folders lie where the old layout puts them. The Basic
// Search does not read that folder in the new layout (its files' clusters
// there are not theirs): it saves no file, and none with wrong bytes, and
// the end of the scan says that one folder of an earlier format of 8 sectors
// per cluster was left out, for the Deep Search, which finds the old folders
// in their own layout.
class E2eBasicReformatLayout : public ::testing::TestWithParam<const char*> {};

TEST_P(E2eBasicReformatLayout, AnOldFolderTheNewLayoutPlacesByChanceIsNotReadInIt)
{
    const std::string image = GetParam();
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e(Volume{image, 0}, out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::size_t saved = 0;
    if (fs::exists(out))
        for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it)
            saved += it->is_regular_file();
    EXPECT_EQ(saved, 0u) << run.out;
    EXPECT_EQ(run.out.find("incomplete"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(FoldersOfAnotherLayoutText(1, 1, {8})), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Images, E2eBasicReformatLayout,
                         ::testing::Values("reformat-s8-to-s1.img", "reformat-s8-to-s1-top.img"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// FAT16 and FAT32 volumes whose two FATs were zeroed (but their first
// cells): the folders found by their "." entries, folders longer than one
// cluster read on into the clusters that continue them (the FAT32 root
// among them). Every live file (fragmented ones aside, whose chains are
// gone) is saved byte-identical at its own path, and nothing is saved twice.
class E2eBasicFatsZeroed : public ::testing::TestWithParam<std::string> {};

TEST_P(E2eBasicFatsZeroed, SavesEveryLiveFileAtItsPath)
{
    const std::string image = GetParam();
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << image << " is not unpacked";
    test::TempDir temp;
    const fs::path copy = test::FatsZeroedCopy(temp.path(), image);
    ASSERT_FALSE(copy.empty());
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e(Volume{image, 0}, out, copy.string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto saved = test::HashFolder(out);
    unsigned long long files = 0, folders = 0, bytes = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "files %llu folders %llu bytes %llu", &files, &folders, &bytes), 3);
    std::multiset<std::string> shas;
    for (const auto& [path, sha] : saved)
        if (path.back() != '/')   // folders are keyed with a slash
            shas.insert(sha);
    EXPECT_EQ(files, shas.size());
    int live = 0;
    for (const auto& m : test::LoadManifest(image)) {
        if (m.state != "live" || !m.HasContent())
            continue;
        ++live;
        const auto it = saved.find(m.path.substr(1));   // the folder's hashes are keyed relative
        ASSERT_NE(it, saved.end()) << image << ": live file not saved at its path: " << m.path;
        EXPECT_EQ(it->second, m.sha256) << image << ": content of " << m.path;
        EXPECT_EQ(shas.count(m.sha256), 1u) << image << ": saved more than once: " << m.path;
    }
    EXPECT_GT(live, 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, E2eBasicFatsZeroed,
                         ::testing::Values("fat16.img", "fat32.img", "fat32-cluster5.img"),
                         [](const auto& info) {
                             std::string n = info.param.substr(0, info.param.find('.'));
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// fat32.img with the first cluster of /Documents zeroed (its chain, two
// clusters of one sector, is intact in the FAT): the zeroed cluster reads
// as the folder's end, yet the entries of the cluster the chain gives after
// it (Rechnung 2024-03.pdf, the deleted old draft.txt) are still listed and
// saved byte for byte, in the folder found in place of /Documents, by both
// searches.
TEST(E2eBasicFolderClusterZeroed, EntriesAfterAZeroedClusterOfTheChainAreSaved)
{
    const std::string image = "fat32.img";
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    const test::Geometry geometry = test::LoadGeometry(image);
    const std::uint64_t fat = test::GeometryNumber(geometry, "first_fat_sector").value_or(0);
    const std::uint64_t data = test::GeometryNumber(geometry, "first_data_sector").value_or(0);
    ASSERT_EQ(test::GeometryNumber(geometry, "sectors_per_cluster").value_or(0), 1u);
    test::TempDir temp;
    const fs::path copy = temp.path() / image;
    fs::copy_file(test::FixtureImage(image), copy);
    // The root (cluster 2, one cluster) names /Documents first after the label.
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    auto u32 = [&f](std::uint64_t at) {
        unsigned char b[4] = {};
        f.seekg(static_cast<std::streamoff>(at));
        f.read(reinterpret_cast<char*>(b), 4);
        return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    };
    std::uint32_t documents = 0;
    for (std::uint64_t e = 0; e < 16 && documents == 0; ++e) {
        char name[11];
        f.seekg(static_cast<std::streamoff>(data * 512 + e * 32));
        f.read(name, 11);
        if (std::string(name, 11) == "DOCUME~1   ")
            documents = (u32(data * 512 + e * 32 + 20) & 0xFFFFu) << 16 | (u32(data * 512 + e * 32 + 26) & 0xFFFFu);
    }
    ASSERT_GE(documents, 3u);
    const std::uint32_t next = u32(fat * 512 + 4ull * documents) & 0x0FFFFFFFu;
    ASSERT_GE(next, 3u) << "the chain of /Documents has one cluster";
    ASSERT_LT(next, 0x0FFFFFF8u) << "the chain of /Documents has one cluster";
    const std::string zeros(512, '\0');
    f.seekp(static_cast<std::streamoff>((data + documents - 2) * 512));
    f.write(zeros.data(), 512);
    f.close();

    for (const std::string mode : {"basic", "deep"}) {
        const fs::path out = temp.path() / ("out-" + mode);
        RunResult run = RunE2eBeside(mode + " --image '" + copy.string() + "' --out '" + out.string() + "'" +
                                         (mode == "deep" ? " --fs FAT32" : ""),
                                     out);
        ASSERT_EQ(run.exitCode, 0) << mode << ": " << run.err;
        const auto saved = test::HashFolder(out);
        for (const auto& m : test::LoadManifest(image)) {
            if (m.path != "/Documents/Rechnung 2024-03.pdf" && m.path != "/Documents/old draft.txt")
                continue;
            const std::string tail = m.path.substr(m.path.rfind('/'));
            bool found = false;
            for (const auto& [path, sha] : saved)
                found = found || (path.size() > tail.size() &&
                                  path.compare(path.size() - tail.size(), tail.size(), tail) == 0 &&
                                  path.find("Documents/") != std::string::npos && sha == m.sha256);
            EXPECT_TRUE(found) << mode << ": " << m.path << " not saved byte for byte under a Documents folder";
        }
    }
}

// exfat-chained.img with its FAT zeroed: the FAT-chained folder /A is read
// on from its first cluster without its chain, and the cluster behind that
// one is the first of /B. /B's file is saved under /B only, never under /A,
// and the files of A's first cluster are saved byte for byte under /A; the
// end report names /A, whose second cluster could not be found.
TEST(E2eBasicExfatFatZeroed, AFolderReadWithoutItsChainStopsAtTheNextFolder)
{
    const std::string image = "exfat-chained.img";
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    test::TempDir temp;
    const fs::path copy = temp.path() / image;
    fs::copy_file(test::FixtureImage(image), copy);
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char boot[512] = {};
        f.read(reinterpret_cast<char*>(boot), sizeof boot);
        const std::uint64_t fat = Le32(boot + 80), length = Le32(boot + 84);
        ASSERT_GT(length, 0u);
        // Past the media and end cells (clusters 0 and 1).
        const std::string zeros(length * 512 - 8, '\0');
        f.seekp(static_cast<std::streamoff>(fat * 512 + 8));
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        ASSERT_TRUE(f.good());
    }
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e(Volume{image, 0}, out, copy.string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto saved = test::HashFolder(out);
    int inA = 0;
    for (const auto& m : test::LoadManifest(image)) {
        if (!m.HasContent())
            continue;
        const std::string leaf = m.path.substr(m.path.rfind('/') + 1);
        if (m.path.rfind("/B/", 0) == 0) {
            EXPECT_EQ(saved.count("A/" + leaf), 0u) << m.path << " saved under /A";
            const auto it = saved.find("B/" + leaf);
            ASSERT_NE(it, saved.end()) << m.path << " not saved";
            EXPECT_EQ(it->second, m.sha256) << m.path;
        } else if (const auto it = saved.find(m.path.substr(1)); it != saved.end()) {
            EXPECT_EQ(it->second, m.sha256) << m.path;
            ++inA;
        }
    }
    EXPECT_GT(inA, 10);
    // The rest of /A, which the walk could not find without the chain, is reported.
    EXPECT_NE(run.err.find("  /A ("), std::string::npos) << run.err;
}

// exfat.img with one entry of its root wiped (all 32 bytes zeroed): the zero
// entry is a hole, not the root's end, so every file behind it is still
// found. A wiped volume entry (label, bitmap, up-case table) loses nothing;
// nor does a wiped file entry: its set is found by its stream and name
// entries (the root's first set is the folder /Documents, known as a folder
// by the entries its first cluster begins with), so every file is saved
// byte for byte at its path.
TEST(E2eBasicExfatEntryWiped, TheEntriesBehindAWipedRootEntryAreFound)
{
    const std::string image = "exfat.img";
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    test::TempDir temp;
    const fs::path intactOut = temp.path() / "intact";
    RunResult intact = RunE2e(Volume{image, 0}, intactOut);
    ASSERT_EQ(intact.exitCode, 0) << intact.err;
    const auto all = test::HashFolder(intactOut);
    ASSERT_GT(all.size(), 5u);

    for (const std::uint8_t type : {0x83, 0x81, 0x82, 0x85}) {
        SCOPED_TRACE(static_cast<int>(type));
        const fs::path copy = temp.path() / ("wiped-" + std::to_string(type) + ".img");
        fs::copy_file(test::FixtureImage(image), copy);
        {
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            unsigned char boot[512] = {};
            f.read(reinterpret_cast<char*>(boot), sizeof boot);
            const std::uint64_t sectorBytes = 1ull << boot[108];
            const std::uint64_t clusterBytes = sectorBytes << boot[109];
            const std::uint64_t root = Le32(boot + 88) * sectorBytes + (Le32(boot + 96) - 2) * clusterBytes;
            std::vector<unsigned char> cluster(clusterBytes);
            f.seekg(static_cast<std::streamoff>(root));
            f.read(reinterpret_cast<char*>(cluster.data()), static_cast<std::streamsize>(cluster.size()));
            std::size_t at = 0;
            while (at < cluster.size() && cluster[at] != type)
                at += 32;
            ASSERT_LT(at, cluster.size()) << "no such entry in the root";
            // Entries of the same kind must follow the wiped one, or the
            // case shows nothing.
            ASSERT_NE(cluster[at + 32 * (type == 0x85 ? 1 + cluster[at + 1] : 1)], 0);
            const std::string zeros(32, '\0');
            f.seekp(static_cast<std::streamoff>(root + at));
            f.write(zeros.data(), 32);
            ASSERT_TRUE(f.good());
        }
        const fs::path out = temp.path() / ("out-" + std::to_string(type));
        RunResult run = RunE2e(Volume{image, 0}, out, copy.string());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto saved = test::HashFolder(out);
        for (const auto& [path, hash] : all) {
            const auto it = saved.find(path);
            ASSERT_NE(it, saved.end()) << path << " not found behind the wiped entry";
            EXPECT_EQ(it->second, hash) << path;
        }
        EXPECT_EQ(saved.size(), all.size());
    }
}

// exFAT layout read from a volume image held in memory (exfat.img).
struct ExfatImage {
    std::string bytes;
    std::uint64_t sectorBytes = 0, clusterBytes = 0, heapByte = 0, fatByte = 0, fatBytes = 0;
    std::uint32_t root = 0;

    explicit ExfatImage(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        sectorBytes = 1ull << b[108];
        clusterBytes = sectorBytes << b[109];
        fatByte = Le32(b + 80) * sectorBytes;
        fatBytes = Le32(b + 84) * sectorBytes;
        heapByte = Le32(b + 88) * sectorBytes;
        root = Le32(b + 96);
    }
    const unsigned char* At(std::uint64_t byte) const { return reinterpret_cast<const unsigned char*>(bytes.data()) + byte; }
    std::uint64_t ClusterByte(std::uint32_t c) const { return heapByte + (c - 2ull) * clusterBytes; }
    std::uint32_t Cell(std::uint32_t c) const { return Le32(At(fatByte + 4ull * c)); }
    void Zero(std::uint64_t at, std::uint64_t n) { std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, '\0'); }
    // The ASCII names and first clusters of the sets that lie wholly in the
    // cluster at `cluster`.
    std::vector<std::pair<std::string, std::uint32_t>> SetsIn(std::uint32_t cluster) const
    {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        const unsigned char* d = At(ClusterByte(cluster));
        for (std::uint64_t e = 0; e + 32 <= clusterBytes; e += 32) {
            if (d[e] != 0x85 || e + 32 * (1ull + d[e + 1]) > clusterBytes || d[e + 32] != 0xC0)
                continue;
            std::string name;
            for (std::size_t k = 0; k < d[e + 32 + 3]; ++k)
                name += static_cast<char>(d[e + 64 + 32 * (k / 15) + 2 + 2 * (k % 15)]);
            out.emplace_back(name, Le32(d + e + 32 + 20));
        }
        return out;
    }
    std::uint32_t FirstClusterOf(std::uint32_t folder, const std::string& name) const
    {
        for (const auto& [n, c] : SetsIn(folder))
            if (n == name)
                return c;
        return 0;
    }
    void WriteTo(const fs::path& path, std::uint64_t size = ~std::uint64_t(0)) const
    {
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(size, bytes.size())));
    }
};

// exfat.img with the first cluster of /Viele Dateien (a folder of two
// clusters) damaged at its end or whole: the zeros reach the end of the
// block the walk reads (a cluster), and the folder's next block goes on with
// entries, so the zeros are a hole, not the folder's end. Every file whose
// set lies wholly in the second cluster is saved byte for byte at its path.
TEST(E2eBasicExfatEntryWiped, AHoleReachingTheEndOfABlockDoesNotEndTheFolder)
{
    const std::string image = "exfat.img";
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    const ExfatImage intact(test::FixtureImage(image));
    const std::uint32_t folder = intact.FirstClusterOf(intact.root, "Viele Dateien");
    ASSERT_GE(folder, 2u);
    const std::uint32_t second = intact.Cell(folder);
    ASSERT_GE(second, 2u);
    ASSERT_LT(second, 0xFFFFFFF7u) << "the folder has one cluster";
    const auto behind = intact.SetsIn(second);
    ASSERT_GT(behind.size(), 10u);
    std::map<std::string, std::string> sha;
    for (const auto& m : test::LoadManifest(image))
        sha[m.path] = m.sha256;

    struct Damage {
        const char* what;
        std::uint64_t bytes;   // zeroed at the end of the folder's first cluster
    };
    test::TempDir temp;
    for (const Damage& d : {Damage{"last entry", 32}, Damage{"last two entries", 64}, Damage{"last sector", 512},
                            Damage{"whole cluster", intact.clusterBytes}}) {
        SCOPED_TRACE(d.what);
        ExfatImage damaged = intact;
        damaged.Zero(damaged.ClusterByte(folder) + damaged.clusterBytes - d.bytes, d.bytes);
        const fs::path copy = temp.path() / (std::string(d.what) + ".img");
        damaged.WriteTo(copy);
        for (const std::string mode : {"basic", "deep"}) {
            SCOPED_TRACE(mode);
            const fs::path out = temp.path() / (std::string(d.what) + "-" + mode);
            RunResult run = RunE2eBeside(mode + " --image '" + copy.string() + "' --out '" + out.string() + "'" +
                                             (mode == "deep" ? " --fs exFAT" : ""),
                                         out);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const auto saved = test::HashFolder(out);
            for (const auto& [name, cluster] : behind) {
                const std::string path = "/Viele Dateien/" + name;
                ASSERT_FALSE(sha[path].empty()) << path;
                const auto it = saved.find(path.substr(1));
                ASSERT_NE(it, saved.end()) << path << " not saved";
                EXPECT_EQ(it->second, sha[path]) << path;
            }
        }
    }
}

// exfat.img damaged in the ways a card is (entries wiped only where a set
// keeps its stream entry: a set without it leaves nothing to tell), by both
// searches: every file of the manifest whose content is known is saved byte
// for byte (at its path, under its name when a damage moved it, or under the
// name made for a set whose name entries were lost), or named in the end
// report: the save's own lines (a file cut short, a chain guessed), or the
// unreadable folder that held it (a folder past the end of a source cut
// short, the part of a folder that the Basic Search could not find without
// its chain). A file saved at a manifest path with other content is in the
// report too.
TEST(E2eBasicExfatDamaged, EveryFileIsSavedExactlyOrReported)
{
    const std::string image = "exfat.img";
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    const ExfatImage intact(test::FixtureImage(image));
    const std::uint32_t viele = intact.FirstClusterOf(intact.root, "Viele Dateien");
    const std::uint32_t documents = intact.FirstClusterOf(intact.root, "Documents");
    ASSERT_GE(viele, 2u);
    ASSERT_GE(documents, 2u);
    // The bitmap and up-case table: the entries 0x81 and 0x82 of the root.
    std::uint32_t bitmap = 0, upcase = 0;
    std::uint64_t bitmapBytes = 0, upcaseBytes = 0;
    for (std::uint64_t e = 0; e < intact.clusterBytes; e += 32) {
        const unsigned char* x = intact.At(intact.ClusterByte(intact.root) + e);
        if (x[0] == 0x81)
            bitmap = Le32(x + 20), bitmapBytes = Le32(x + 24);
        if (x[0] == 0x82)
            upcase = Le32(x + 20), upcaseBytes = Le32(x + 24);
    }
    ASSERT_TRUE(bitmap >= 2 && upcase >= 2);
    auto entryOf = [&](std::uint32_t folder, const std::string& name) {
        const unsigned char* d = intact.At(intact.ClusterByte(folder));
        for (std::uint64_t e = 0; e + 64 <= intact.clusterBytes; e += 32)
            if (d[e] == 0x85 && d[e + 32] == 0xC0) {
                std::string n;
                for (std::size_t k = 0; k < d[e + 35] && k < 15; ++k)
                    n += static_cast<char>(d[e + 64 + 2 + 2 * k]);
                if (n == name.substr(0, 15))
                    return intact.ClusterByte(folder) + e;
            }
        return std::uint64_t{0};
    };
    struct Damage {
        std::string what;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> zeroed;   // byte, count
        std::uint64_t size = ~std::uint64_t(0);                        // the image cut to this size
    };
    const std::vector<Damage> damages = {
        {"up-case table zeroed", {{intact.ClusterByte(upcase), upcaseBytes}}},
        {"bitmap zeroed", {{intact.ClusterByte(bitmap), bitmapBytes}}},
        {"FAT zeroed", {{intact.fatByte + 8, intact.fatBytes - 8}}},
        {"up-case table, bitmap and FAT zeroed",
         {{intact.ClusterByte(upcase), upcaseBytes}, {intact.ClusterByte(bitmap), bitmapBytes}, {intact.fatByte + 8, intact.fatBytes - 8}}},
        {"cut at 3 MiB", {}, 3u << 20},
        {"cut at 10 MiB", {}, 10u << 20},
        {"file entry at the end of a folder cluster wiped", {{intact.ClusterByte(viele) + intact.clusterBytes - 64, 32}}},
        {"file entries wiped", {{entryOf(documents, "Notes.txt"), 32}, {entryOf(viele, "Datei 002.txt"), 32}}},
        {"folder entry wiped", {{entryOf(intact.root, "Fotos Sommer 2024"), 32}}},
    };
    const auto manifest = test::LoadManifest(image);
    test::TempDir temp;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        ExfatImage damaged = intact;
        for (const auto& [at, n] : d.zeroed) {
            ASSERT_GT(at, 0u);
            damaged.Zero(at, n);
        }
        const fs::path copy = temp.path() / "damaged.img";
        damaged.WriteTo(copy, d.size);
        for (const std::string mode : {"basic", "deep"}) {
            SCOPED_TRACE(mode);
            const fs::path out = temp.path() / (d.what + "-" + mode);
            RunResult run = RunE2eBeside(mode + " --image '" + copy.string() + "' --out '" + out.string() + "'" +
                                             (mode == "deep" ? " --fs exFAT" : ""),
                                         out);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const auto saved = test::HashFolder(out);
            // Leaf and content of every saved file; the content of those
            // saved under the name made for a set whose name is lost.
            std::set<std::string> hashes, unnamed;
            for (const auto& [path, hash] : saved) {
                const std::string leaf = path.substr(path.rfind('/') + 1);
                hashes.insert(leaf + "\t" + hash);
                if (leaf.rfind("FILE_", 0) == 0)
                    unnamed.insert(hash);
            }
            std::size_t exact = 0;
            for (const auto& m : manifest) {
                if (!m.HasContent() || m.IsDir())
                    continue;
                const std::string leaf = m.path.substr(m.path.rfind('/') + 1);
                const auto at = saved.find(m.path.substr(1));
                if (at != saved.end() && at->second != m.sha256) {
                    EXPECT_NE(run.err.find(m.path), std::string::npos) << m.path << " saved with other content, unreported";
                }
                if (hashes.count(leaf + "\t" + m.sha256) || unnamed.count(m.sha256)) {
                    ++exact;
                    continue;
                }
                bool reported = run.err.find(m.path) != std::string::npos;
                for (std::size_t slash = m.path.find('/', 1); !reported && slash != std::string::npos;
                     slash = m.path.find('/', slash + 1))
                    reported = run.err.find("  " + m.path.substr(0, slash) + " (") != std::string::npos;
                EXPECT_TRUE(reported) << m.path << " neither saved byte for byte nor reported";
            }
            EXPECT_GT(exact, 15u);
        }
    }
}

// exfat.img with its root moved to free clusters and grown to three, its own
// entries followed by those of further files (sets cut by the clusters'
// ends, as the system's writes leave them), each file's data in one cluster
// behind the root. With its chain, every file of the root is saved byte for
// byte. With the FAT zeroed the root has neither chain nor length: it is read
// on into the clusters behind its first while they begin with entries, up
// to the first that does not (a file's data), so every file is saved byte
// for byte again; the walk does not stop at the first cluster, nor run into
// the data behind the root.
TEST(E2eBasicExfatFatZeroed, ARootLongerThanOneClusterIsReadOnWithoutItsChain)
{
    const std::string image = "exfat.img";
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    const ExfatImage intact(test::FixtureImage(image));
    ASSERT_GE(intact.Cell(intact.root), 0xFFFFFFF7u) << "the root has more than one cluster";
    const std::uint64_t cb = intact.clusterBytes;
    const unsigned char* root = intact.At(intact.ClusterByte(intact.root));
    std::uint32_t bitmap = 0;
    std::uint64_t used = 0;
    const unsigned char* stamps = nullptr;
    for (; used < cb && root[used] != 0; used += 32) {
        if (root[used] == 0x81)
            bitmap = Le32(root + used + 20);
        if (root[used] == 0x85 && !stamps)
            stamps = root + used;
    }
    ASSERT_GE(bitmap, 2u);
    ASSERT_NE(stamps, nullptr);
    // Files of three entries (names of up to 15 characters) from the
    // fixture's end mark on, ending in the middle of the third cluster.
    const std::uint64_t files = (2 * cb + cb / 2 - used) / 96;
    const std::uint64_t need = 3 + files;
    auto isFree = [&](std::uint64_t c) {
        return (intact.At(intact.ClusterByte(bitmap))[(c - 2) / 8] & (1u << ((c - 2) % 8))) == 0;
    };
    std::uint32_t at = 0;
    const std::uint64_t clusters = (intact.bytes.size() - intact.heapByte) / cb;
    for (std::uint64_t c = 2, run = 0; c < clusters + 2 && at == 0; ++c) {
        run = isFree(c) ? run + 1 : 0;
        if (run == need)
            at = static_cast<std::uint32_t>(c + 1 - need);
    }
    ASSERT_GE(at, 2u) << "no room for the grown root";

    ExfatImage grown = intact;
    auto put = [&](std::uint64_t byte, const std::string& bytes) {
        std::copy(bytes.begin(), bytes.end(), grown.bytes.begin() + static_cast<std::ptrdiff_t>(byte));
    };
    auto le = [](std::uint64_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    put(grown.ClusterByte(at), std::string(reinterpret_cast<const char*>(root), cb));
    grown.Zero(grown.ClusterByte(intact.root), cb);
    put(96, le(at, 4));   // the root's first cluster in the boot sector
    for (std::uint32_t c = at; c < at + need; ++c) {
        grown.bytes[grown.ClusterByte(bitmap) + (c - 2) / 8] |= static_cast<char>(1u << ((c - 2) % 8));
        put(grown.fatByte + 4ull * c, le(c < at + 2 ? c + 1 : 0xFFFFFFFFu, 4));
    }
    std::map<std::string, std::string> written;   // name -> SHA-256
    for (std::uint64_t i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Root %03u.txt", static_cast<unsigned>(i));
        const std::string n = name;
        std::string content;
        while (content.size() < 100 + 29 * i)
            content += "Root file " + std::to_string(i) + " of the grown root. ";
        const std::uint32_t data = static_cast<std::uint32_t>(at + 3 + i);
        put(grown.ClusterByte(data), content);
        written[n] = test::Sha256Hex(content);
        std::string set(96, '\0');
        set[0] = static_cast<char>(0x85);
        set[1] = 2;
        set[4] = 0x20;
        std::copy(stamps + 8, stamps + 32, set.begin() + 8);
        set[32] = static_cast<char>(0xC0);
        set[33] = 0x03;   // allocation possible, contiguous (no FAT chain)
        set[35] = static_cast<char>(n.size());
        std::uint16_t hash = 0;
        for (char ch : n) {
            const unsigned char u = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(ch)));
            for (unsigned char b : {u, static_cast<unsigned char>(0)})
                hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
        }
        set.replace(36, 2, le(hash, 2));
        set.replace(40, 8, le(content.size(), 8));
        set.replace(52, 4, le(data, 4));
        set.replace(56, 8, le(content.size(), 8));
        set[64] = static_cast<char>(0xC1);
        for (std::size_t k = 0; k < n.size(); ++k)
            set[66 + 2 * k] = n[k];
        std::uint16_t sum = 0;
        for (std::size_t k = 0; k < set.size(); ++k)
            if (k != 2 && k != 3)
                sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + static_cast<unsigned char>(set[k]));
        set.replace(2, 2, le(sum, 2));
        put(grown.ClusterByte(at) + used + 96 * i, set);
    }
    ASSERT_GT(files, 60u);
    // The fixture's own files in the root, if any.
    for (const auto& m : test::LoadManifest(image))
        if (m.state == "live" && m.HasContent() && m.path.find('/', 1) == std::string::npos)
            written[m.path.substr(1)] = m.sha256;

    test::TempDir temp;
    for (const bool zeroFat : {false, true}) {
        SCOPED_TRACE(zeroFat ? "FAT zeroed" : "with its chain");
        ExfatImage damaged = grown;
        if (zeroFat)
            damaged.Zero(damaged.fatByte + 8, damaged.fatBytes - 8);
        const fs::path copy = temp.path() / (zeroFat ? "zeroed.img" : "chained.img");
        damaged.WriteTo(copy);
        const fs::path out = temp.path() / (zeroFat ? "zeroed" : "chained");
        RunResult run = RunE2e(Volume{image, 0}, out, copy.string());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto saved = test::HashFolder(out);
        for (const auto& [name, sha] : written) {
            const auto it = saved.find(name);
            ASSERT_NE(it, saved.end()) << name << " not saved";
            EXPECT_EQ(it->second, sha) << name;
        }
    }
}

// exfat-scattered-root.img (a root of four clusters far apart, 120 files,
// /Sub made between two of its clusters) with its FAT zeroed, and more damage
// on top. Without its chain the root is read from its first cluster; its
// other clusters are found through the allocation bitmap: given to somebody,
// beginning with entries, held by no file or folder found and named by no
// entry. Every file in a cluster found is saved byte for byte at its path;
// the end of the scan says the root may be incomplete exactly when its end
// was not found (its rest could not be told apart, or a cluster of it lost).
struct ScatteredRootCase {
    const char* name;
    bool zeroFat;
    bool zeroBitmap;          // the allocation bitmap zeroed: no cluster is anybody's
    int wipeRootCluster;      // the root's cluster of this place in its chain zeroed (-1: none)
    bool notice;              // the end of the scan says the root may be incomplete
    std::size_t fromRoot;     // root files saved byte for byte at least (of 120)
    bool subSaved;            // /Sub's three files saved byte for byte
};

class E2eBasicExfatScatteredRoot : public ::testing::TestWithParam<ScatteredRootCase> {};

TEST_P(E2eBasicExfatScatteredRoot, TheRootsClustersAreFoundOrTheEndSaysSo)
{
    const ScatteredRootCase c = GetParam();
    const std::string image = "exfat-scattered-root.img";
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    ExfatImage damaged(test::FixtureImage(image));
    std::vector<std::uint32_t> chain{damaged.root};
    while (chain.size() < 8 && damaged.Cell(chain.back()) >= 2 && damaged.Cell(chain.back()) < 0xFFFFFFF7u)
        chain.push_back(damaged.Cell(chain.back()));
    ASSERT_EQ(chain.size(), 4u);
    std::uint32_t bitmap = 0;
    std::uint64_t bitmapLength = 0;
    for (std::uint64_t e = 0; e < damaged.clusterBytes; e += 32)
        if (*damaged.At(damaged.ClusterByte(damaged.root) + e) == 0x81) {
            bitmap = Le32(damaged.At(damaged.ClusterByte(damaged.root) + e + 20));
            bitmapLength = Le32(damaged.At(damaged.ClusterByte(damaged.root) + e + 24));
        }
    ASSERT_GE(bitmap, 2u);
    if (c.wipeRootCluster >= 0)
        damaged.Zero(damaged.ClusterByte(chain[static_cast<std::size_t>(c.wipeRootCluster)]), damaged.clusterBytes);
    if (c.zeroBitmap)
        damaged.Zero(damaged.ClusterByte(bitmap), bitmapLength);
    if (c.zeroFat)
        damaged.Zero(damaged.fatByte + 8, damaged.fatBytes - 8);
    test::TempDir temp;
    const fs::path copy = temp.path() / "damaged.img";
    damaged.WriteTo(copy);
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e(Volume{image, 0}, out, copy.string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto saved = test::HashFolder(out);
    std::size_t fromRoot = 0, fromSub = 0;
    for (const auto& m : test::LoadManifest(image)) {
        if (!m.HasContent())
            continue;
        const auto it = saved.find(m.path.substr(1));
        if (it == saved.end())
            continue;
        EXPECT_EQ(it->second, m.sha256) << m.path;
        (m.path.rfind("/Sub/", 0) == 0 ? fromSub : fromRoot) += it->second == m.sha256;
    }
    // Nothing saved twice nor anywhere else: a file that is no manifest
    // file at its path is one whose name was cut off with a lost cluster.
    for (const auto& [path, sha] : saved)
        if (path.rfind("FILE_", 0) != 0 && path.back() != '/') {
            bool listed = false;
            for (const auto& m : test::LoadManifest(image))
                listed = listed || m.path.substr(1) == path;
            EXPECT_TRUE(listed) << path;
        }
    EXPECT_GE(fromRoot, c.fromRoot);
    EXPECT_EQ(fromSub, c.subSaved ? 3u : 0u);
    const bool notice = run.err.find("files of the root folder may be missing") != std::string::npos;
    EXPECT_EQ(notice, c.notice) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, E2eBasicExfatScatteredRoot,
    ::testing::Values(ScatteredRootCase{"chained", false, false, -1, false, 120, true},
                      ScatteredRootCase{"fat_zeroed", true, false, -1, false, 120, true},
                      // No cluster is anybody's: the root's first alone.
                      ScatteredRootCase{"fat_and_bitmap_zeroed", true, true, -1, true, 31, false},
                      // The clusters before the lost one are read; no end mark.
                      ScatteredRootCase{"fat_zeroed_last_root_cluster_wiped", true, false, 3, true, 94, true},
                      // No found cluster goes on where the first one ends
                      // (/Sub's entry was in the lost one: its cluster, named
                      // by nobody now, begins with a new set, and is not taken).
                      ScatteredRootCase{"fat_zeroed_second_root_cluster_wiped", true, false, 1, true, 31, false}),
    [](const auto& info) { return std::string(info.param.name); });

// fat16.img cut short in the middle of /Large/big-pattern.bin (2 MiB), as an
// image taken of a card that stopped reading: the file, larger than what is
// left of the source, is still a file. Its first part is saved byte for byte
// and the end report says it is incomplete because its data run past the end.
TEST(E2eBasicCutImage, AFileRunningPastTheSourceEndIsSavedInPartAndReported)
{
    const std::string image = "fat16.img";
    if (!fs::exists(test::FixtureImage(image)))
        GTEST_SKIP() << "fixture not unpacked";
    std::string bytes;
    {
        std::ifstream in(test::FixtureImage(image), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The file's pattern is found from the intact image's save.
    test::TempDir temp;
    RunResult intact = RunE2e(Volume{image, 0}, temp.path() / "intact");
    ASSERT_EQ(intact.exitCode, 0) << intact.err;
    std::string whole;
    {
        std::ifstream in(temp.path() / "intact" / "Large" / "big-pattern.bin", std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(whole.size(), 2097152u);
    const std::size_t at = bytes.find(whole.substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    const std::size_t kept = 1048576;
    const fs::path cut = temp.path() / "cut.img";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, at + kept);

    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e(Volume{image, 0}, out, cut.string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string saved;
    {
        std::ifstream in(out / "Large" / "big-pattern.bin", std::ios::binary);
        ASSERT_TRUE(in) << "the file running past the end was not saved; report:\n" << run.err;
        saved.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(saved, whole.substr(0, kept));
    EXPECT_NE(run.err.find("big-pattern.bin\tonly part of its data could be found (1048576 of 2097152 bytes)"),
              std::string::npos)
        << run.err;
}

// The public broken FAT32 images: each one is scanned and saved to the end,
// without a crash or a hang, and nothing lands outside the destination.
class E2eBrokenFat32 : public ::testing::TestWithParam<std::string> {};

TEST_P(E2eBrokenFat32, ScansAndSavesWithinTheDestination)
{
    fs::path corpus = test::CorporaDir() / "fatcat" / (GetParam() + ".img.gz");
    if (!fs::exists(corpus))
        corpus.clear();
    if (corpus.empty())
        GTEST_SKIP() << "the broken-image corpus is not beside the project";
    test::TempDir temp;
    const fs::path image = temp.path() / (GetParam() + ".img");
    const std::string unpack = "gzip -dc '" + corpus.string() + "' > '" + image.string() + "'";
    if (std::system(unpack.c_str()) != 0 || fs::file_size(image) == 0)
        GTEST_SKIP() << "gzip not available";
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e(Volume{GetParam(), 0}, out, image.string());
    // A volume whose geometry cannot be found ends with a message (exit 1),
    // every other one with its summary.
    if (run.exitCode == 1) {
        EXPECT_NE(run.err.find("geometry"), std::string::npos) << run.err;
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    unsigned long long files = 0, folders = 0, bytes = 0;
    EXPECT_EQ(std::sscanf(run.out.c_str(), "files %llu folders %llu bytes %llu", &files, &folders, &bytes), 3);
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(temp.path()))
        top.insert(e.path().filename().string());
    for (const auto& name : top)
        EXPECT_TRUE(name == "out" || name == "out.stderr" || name == GetParam() + ".img") << name;
}

INSTANTIATE_TEST_SUITE_P(Fatcat, E2eBrokenFat32,
                         ::testing::Values("deleted", "directory-loop", "empty", "full-fat", "hello-world"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

}  // namespace
}  // namespace torvane
