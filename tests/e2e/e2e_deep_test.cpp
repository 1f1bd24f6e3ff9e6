// End to end: `torvane_e2e deep` sweeps fixture images and saves the whole
// results tree; the saved files are compared with the images' manifests.
//   (a) intact FAT16, FAT32 and exFAT volumes: every live file byte-identical
//       at its path, every deleted file whose clusters were not reused
//       byte-identical under its name;
//   (b) the same volumes with their boot sectors (and backups) zeroed: every
//       file byte-identical at its path, fragmented files too (the FAT is
//       searched for from the volume's first sector, a FAT16 root is placed
//       before cluster 2, a FAT32 root at cluster 2);
//       a FAT32 volume that lost only its boot sector (its copy 6 sectors in
//       is left): every file at its own path, fragmented ones too;
//       FAT16 and FAT32 volumes whose two FATs were zeroed (but their first
//       cells): every file at its own path (fragmented ones aside, whose
//       chains are gone), the later clusters of folders longer than one
//       cluster read as their folder's, no lost folder at the top;
//   (c) a disk whose partition tables were zeroed, swept as one range: both
//       FAT volumes found, every file of each byte-identical (the contents name
//       their partition, so each came from its own volume); its exFAT volume
//       swept with the exFAT type over its range, and over the whole disk
//       (its own FAT, not the FAT16 one before it, chains its files);
//   (d) a FAT32 volume quick-formatted anew over old contents: the old folders
//       come back as lost folders with their files;
//   (e) the same disk with files put into both FAT volumes' roots: each root
//       file saved from its own volume;
//   (f) the NTFS partition of that disk, recorded again by Search More
//       Partitions and swept over the range it recorded: every file of it;
//   (g) FAT16 and FAT32 volumes with no folder, every file in the root: the
//       boot sector (or the FAT32 copy) alone makes the volume, and every
//       live and deleted root file is saved byte-identical at its path.
//   (h) a FAT32 volume formatted anew with another cluster size, or as
//       exFAT, over its old contents: every old file byte-identical at its
//       path below its lost top folder, and nothing else; FAT32 and FAT16
//       volumes formatted anew as FAT16 with larger clusters, whose old
//       second FAT is left: every old file, fragmented ones too, at its path.
//   (i) a disk of two FAT16 partitions with an older volume's root area in
//       the gap between them: that folder is left out and the end of the
//       scan tells of it; both partitions' files come back, and a folder of
//       the second partition whose first cluster was zeroed too; a volume
//       held as a file in another, laid out otherwise: its folders whose
//       first cluster was zeroed come back from their later clusters, a live
//       one at its path, a deleted one as lost folders.
#include "e2e_tree_numbers.h"
#include "fsrecovery/fat/deep_fat_assign.h"
#include "sha256.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

using e2e_test::RunResult;

// Runs torvane_e2e with `args` and "--out outDir".
RunResult RunE2e(const std::string& args, const fs::path& outDir)
{
    return e2e_test::RunE2eBeside(args + " --out '" + outDir.string() + "'", outDir);
}

// Saved files: path below the destination -> sha256, and sha256 -> paths.
struct Saved {
    std::map<std::string, std::string> byPath;
    std::multimap<std::string, std::string> bySha;
};

Saved Collect(const fs::path& out)
{
    Saved s;
    if (!fs::exists(out))
        return s;
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        std::string rel = "/" + fs::relative(it->path(), out).string();
        std::string sha = test::Sha256OfFile(it->path().string());
        s.byPath[rel] = sha;
        s.bySha.emplace(sha, rel);
    }
    return s;
}

std::string Leaf(const std::string& p) { return p.substr(p.rfind('/') + 1); }

// Below the first path component ("/Documents/a/b.txt" -> "/a/b.txt").
std::string BelowTop(const std::string& p)
{
    std::size_t second = p.find('/', 1);
    return second == std::string::npos ? std::string() : p.substr(second);
}

enum class Place { Exact, BelowTop, Anywhere };

// Checks every file of the manifest entries; returns the lines that failed.
std::vector<std::string> Check(const Saved& saved, const std::vector<test::ManifestEntry>& manifest, Place livePlace,
                               bool skipFragmented)
{
    std::vector<std::string> bad;
    for (const auto& m : manifest) {
        if (m.IsDir() || m.state == "overwritten" || !m.HasContent())
            continue;
        if (skipFragmented && m.state == "fragmented")
            continue;
        const bool live = !m.IsDeleted();
        bool ok = false;
        auto range = saved.bySha.equal_range(m.sha256);
        for (auto it = range.first; it != range.second && !ok; ++it) {
            const std::string& path = it->second;
            if (live && livePlace == Place::Exact)
                ok = path == m.path;
            else if (live && livePlace == Place::BelowTop)
                ok = BelowTop(path) == BelowTop(m.path) && !BelowTop(m.path).empty();
            else
                ok = Leaf(path) == Leaf(m.path) || Leaf(path) == test::DeletedEntryName(Leaf(m.path));
        }
        if (!ok)
            bad.push_back(m.state + " " + m.path);
    }
    return bad;
}

bool Unpacked(const std::string& image) { return fs::exists(test::FixtureImage(image)); }

struct Case {
    std::string image, fs;
    std::vector<std::uint64_t> zeroed;   // boot sectors zeroed first (case b)
    // Only the boot sector is gone; the copy a FAT32 volume keeps 6 sectors
    // in is left, and gives the whole geometry back: every file is expected
    // at its own path, fragmented ones too.
    bool copyLeft = false;
    // Both FATs zeroed past their first cells (the media and end cells, and
    // the FAT32 root's cell), as after a wipe.
    bool fatsZeroed = false;
};

class E2eDeep : public ::testing::TestWithParam<Case> {};

TEST_P(E2eDeep, SavesTheManifestByteForByte)
{
    const Case c = GetParam();
    if (!Unpacked(c.image))
        GTEST_SKIP() << c.image << " is not unpacked";
    test::TempDir temp;
    const fs::path image = c.fatsZeroed       ? test::FatsZeroedCopy(temp.path(), c.image)
                           : c.zeroed.empty() ? test::FixtureImage(c.image)
                                              : test::PatchedFixtureCopy(temp, c.image, c.zeroed);
    ASSERT_FALSE(image.empty());
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + image.string() + "' --fs " + c.fs, out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    unsigned long long files = 0, folders = 0, bytes = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "files %llu folders %llu bytes %llu", &files, &folders, &bytes), 3);
    const Saved saved = Collect(out);
    EXPECT_EQ(files, saved.byPath.size());
    if (c.copyLeft) {
        EXPECT_EQ(run.err.find("incomplete"), std::string::npos) << run.err;
    }
    auto bad = Check(saved, test::LoadManifest(c.image), Place::Exact, c.fatsZeroed);
    EXPECT_TRUE(bad.empty()) << c.image << ": " << bad.size() << " files not recovered, first: " << bad.front();
    if (c.fatsZeroed) {
        // A folder's later clusters are no folders of their own.
        for (const auto& [path, sha] : saved.byPath)
            EXPECT_NE(path.rfind("/DIR", 0), 0u) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, E2eDeep,
                         ::testing::Values(Case{"fat16.img", "FAT16", {}}, Case{"fat32.img", "FAT32", {}},
                                           Case{"exfat.img", "exFAT", {}}, Case{"fat16.img", "FAT16", {0}},
                                           Case{"fat32.img", "FAT32", {0, 6}}, Case{"exfat.img", "exFAT", {0, 12}},
                                           Case{"fat32.img", "FAT32", {0}, true},
                                           Case{"fat16.img", "FAT16", {}, false, true},
                                           Case{"fat32.img", "FAT32", {}, false, true}),
                         [](const auto& info) {
                             std::string n = info.param.image.substr(0, info.param.image.find('.'));
                             if (info.param.copyLeft)
                                 return n + "_boot_sector_copy_left";
                             if (info.param.fatsZeroed)
                                 return n + "_fats_zeroed";
                             return n + (info.param.zeroed.empty() ? "_intact" : "_no_boot_sector");
                         });

// Both FATs wiped on the volumes of long names in nested folders, whose
// folders take several sectors a cluster: the sectors of a folder's first
// cluster after the one holding "." and ".." look like directory sectors,
// and where the FAT no longer gives the cluster out the sweep notes them as
// well. They are that folder, not a lost folder of its own: every folder
// keeps its name and its place, and every live file outside /Kundenakten
// (the one folder whose later clusters lie apart, its chain gone) is saved
// byte for byte at its own path.
class E2eDeepWipedFats : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(E2eDeepWipedFats, FoldersKeepTheirNamesAndPlaces)
{
    const auto& [imageName, fsType] = GetParam();
    if (!Unpacked(imageName))
        GTEST_SKIP() << imageName << " is not unpacked";
    test::TempDir temp;
    const fs::path image = test::FatsZeroedCopy(temp.path(), imageName);
    ASSERT_FALSE(image.empty());
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + image.string() + "' --fs " + fsType, out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Saved saved = Collect(out);
    int checked = 0;
    for (const test::ManifestEntry& m : test::LoadManifest(imageName)) {
        if ((m.state != "live" && m.state != "fragmented") || m.path.rfind("/Kundenakten/", 0) == 0)
            continue;
        ++checked;
        const auto it = saved.byPath.find(m.path);
        ASSERT_NE(it, saved.byPath.end()) << imageName << ": not saved at its path: " << m.path;
        EXPECT_EQ(it->second, m.sha256) << m.path;
    }
    EXPECT_GT(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, E2eDeepWipedFats,
                         ::testing::Values(std::make_pair(std::string("fat16-nested.img"), std::string("FAT16")),
                                           std::make_pair(std::string("fat32-nested.img"), std::string("FAT32"))),
                         [](const auto& info) {
                             std::string name = info.param.first.substr(0, info.param.first.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// (g) Volumes with no folder at all, every file in the root (as on the cards
// of simple cameras and recorders): the boot sector alone makes the volume,
// and its root is listed. Every live file comes back byte-identical at its
// path, every deleted one at the root under its name (or the name with its
// first character lost), and nothing else is saved: the root's own sectors
// are no lost folders. The FAT32 volume also with only its boot sector's
// copy left; both without --fs (the type the boot sector names). The FAT16
// volume also without its boot sector (FAT16 keeps no copy): its FATs, the
// root area behind them and the chains of the root's files make it.
struct RootOnlyCase {
    std::string image;
    std::string fs;                      // empty: no --fs
    std::vector<std::uint64_t> zeroed;   // sectors zeroed first
    std::string name;
};

class E2eDeepRootOnly : public ::testing::TestWithParam<RootOnlyCase> {};

TEST_P(E2eDeepRootOnly, EveryRootFileComesBack)
{
    const RootOnlyCase c = GetParam();
    if (!Unpacked(c.image))
        GTEST_SKIP() << c.image << " is not unpacked";
    test::TempDir temp;
    const fs::path image =
        c.zeroed.empty() ? test::FixtureImage(c.image) : test::PatchedFixtureCopy(temp, c.image, c.zeroed);
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + image.string() + "'" + (c.fs.empty() ? "" : " --fs " + c.fs), out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("found: " + std::string(c.image.find("fat16") != std::string::npos ? "FAT16" : "FAT32")),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("no scanned volume"), std::string::npos) << run.err;
    // One volume: a FAT32 boot sector and its copy are one.
    std::size_t volumes = 0;
    for (std::size_t at = run.err.find("found: "); at != std::string::npos; at = run.err.find("found: ", at + 1))
        ++volumes;
    EXPECT_EQ(volumes, 1u) << run.err;
    const Saved saved = Collect(out);
    const auto manifest = test::LoadManifest(c.image);
    ASSERT_FALSE(manifest.empty());
    std::size_t expected = 0;
    for (const auto& m : manifest) {
        if (m.IsDir())
            continue;
        ++expected;
        auto it = saved.byPath.find(m.path);
        if (m.IsDeleted() && it == saved.byPath.end())
            it = saved.byPath.find("/" + test::DeletedEntryName(Leaf(m.path)));
        ASSERT_NE(it, saved.byPath.end()) << m.state << " " << m.path << " not saved; stderr: " << run.err;
        EXPECT_EQ(it->second, m.sha256) << m.state << " " << m.path;
    }
    EXPECT_EQ(saved.byPath.size(), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, E2eDeepRootOnly,
                         ::testing::Values(RootOnlyCase{"root-fat16.img", "FAT16", {}, "fat16"},
                                           RootOnlyCase{"root-fat16.img", "", {}, "fat16_type_from_boot_sector"},
                                           RootOnlyCase{"root-fat32.img", "FAT32", {}, "fat32"},
                                           RootOnlyCase{"root-fat32.img", "", {}, "fat32_type_from_boot_sector"},
                                           RootOnlyCase{"root-fat32.img", "FAT32", {0}, "fat32_boot_sector_copy_left"},
                                           RootOnlyCase{"root-fat16.img", "FAT16", {0}, "fat16_boot_sector_zeroed"},
                                           RootOnlyCase{"root-fat16.img", "", {0}, "fat16_boot_sector_zeroed_any_fat"}),
                         [](const auto& info) { return info.param.name; });

// exfat-scattered-root.img (a root of four clusters far apart, /Sub made
// between two of them) with its FAT zeroed, and with its boot sector and the
// copy zeroed too (the geometry then comes from the root's entries, and no
// FAT is known). The root's further clusters are found through the
// allocation bitmap before the sweep: every file is saved byte for byte at
// its own path, none as a lost folder's.
class E2eDeepExfatScatteredRoot : public ::testing::TestWithParam<bool> {};

TEST_P(E2eDeepExfatScatteredRoot, EveryFileComesBackAtItsPath)
{
    const bool bootZeroed = GetParam();
    const std::string name = "exfat-scattered-root.img";
    if (!Unpacked(name))
        GTEST_SKIP() << name << " is not unpacked";
    test::TempDir temp;
    const fs::path image = temp.path() / name;
    fs::copy_file(test::FixtureImage(name), image);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char boot[512] = {};
        f.read(reinterpret_cast<char*>(boot), sizeof boot);
        const std::uint64_t fat = boot[80] | boot[81] << 8 | boot[82] << 16 | std::uint64_t{boot[83]} << 24;
        const std::uint64_t length = boot[84] | boot[85] << 8 | boot[86] << 16 | std::uint64_t{boot[87]} << 24;
        ASSERT_GT(length, 0u);
        const std::string zeros(length * 512 - 8, '\0');
        f.seekp(static_cast<std::streamoff>(fat * 512 + 8));
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        if (bootZeroed)
            for (std::uint64_t sector : {0, 12}) {
                f.seekp(static_cast<std::streamoff>(sector * 512));
                f.write(zeros.data(), 512);
            }
        ASSERT_TRUE(f.good());
    }
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + image.string() + "' --fs exFAT", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Saved saved = Collect(out);
    std::size_t expected = 0;
    for (const auto& m : test::LoadManifest(name)) {
        if (m.IsDir())
            continue;
        ++expected;
        const auto it = saved.byPath.find(m.path);
        ASSERT_NE(it, saved.byPath.end()) << m.path << " not saved at its path; stderr: " << run.err;
        EXPECT_EQ(it->second, m.sha256) << m.path;
    }
    EXPECT_EQ(expected, 123u);
    EXPECT_EQ(saved.byPath.size(), expected);
}

INSTANTIATE_TEST_SUITE_P(Damage, E2eDeepExfatScatteredRoot, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "fat_and_boot_zeroed" : "fat_zeroed"); });

// exfat-deleted-folder.img: /Sammlung (90 files, sets of five entries) was
// deleted recursively, its FAT chain and bitmap bits cleared; its four
// clusters lie apart, so the sweep finds the three behind its first. The
// fourth begins with the last name entry of a set, followed by deleted sets
// in its first sector: every file of the folder is saved byte for byte
// under its name, and the live ones at their paths. Three sets run from the
// end of one cluster into the next, which lies elsewhere: each is joined
// with its rest, in the folder of its file entry (the first of them in
// /Sammlung itself).
TEST(E2eDeepExfatDeletedFolder, EveryFileOfItsScatteredClustersComesBack)
{
    const std::string name = "exfat-deleted-folder.img";
    if (!Unpacked(name))
        GTEST_SKIP() << name << " is not unpacked";
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + test::FixtureImage(name).string() + "' --fs exFAT", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto manifest = test::LoadManifest(name);
    const auto deleted = std::count_if(manifest.begin(), manifest.end(),
                                       [](const test::ManifestEntry& m) { return m.state == "deleted"; });
    EXPECT_EQ(deleted, 90);
    const Saved saved = Collect(out);
    std::vector<std::string> bad, cut;
    for (const auto& m : manifest) {
        if (m.IsDir())
            continue;
        auto range = saved.bySha.equal_range(m.sha256);
        if (range.first == range.second) {
            bad.push_back(m.path);
            continue;
        }
        bool named = false;
        for (auto it = range.first; it != range.second; ++it)
            named = named || (m.IsDeleted() ? Leaf(it->second) == Leaf(m.path) : it->second == m.path);
        if (!named)
            cut.push_back(m.path);
    }
    EXPECT_TRUE(bad.empty()) << bad.size() << " not recovered, first: " << bad.front();
    EXPECT_TRUE(cut.empty()) << cut.size() << " under another name, first: " << cut.front();
    const std::string first = "/Sammlung/Notiz Nummer 025 mit einem langen Namen.txt";
    const auto joined = saved.byPath.find(first);
    ASSERT_NE(joined, saved.byPath.end()) << first << " not saved at its path";
    const auto m = std::find_if(manifest.begin(), manifest.end(), [&](const auto& e) { return e.path == first; });
    ASSERT_NE(m, manifest.end());
    EXPECT_EQ(joined->second, m->sha256);
}

// exfat-shrunk-folder.img: exfat-fuse shrank /Sammlung and /Teilweise as their
// files were deleted: the deleted /Sammlung claims one cluster, the live
// /Teilweise (60 of its 90 files deleted) two, while the entries of each fill
// four in a row; the live /Bleibt follows them. Both searches, along the tree
// and the list, read each folder on past its length into the free clusters
// of deleted entries behind it, and no further: every file is saved byte for
// byte at its own path, and no other file is saved.
class E2eExfatShrunkFolder : public ::testing::TestWithParam<std::string> {};

TEST_P(E2eExfatShrunkFolder, EveryFileComesBackAtItsPath)
{
    const std::string name = "exfat-shrunk-folder.img";
    if (!Unpacked(name))
        GTEST_SKIP() << name << " is not unpacked";
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e(GetParam() + " --image '" + test::FixtureImage(name).string() + "'", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Saved saved = Collect(out);
    std::size_t files = 0;
    for (const auto& m : test::LoadManifest(name)) {
        if (m.IsDir())
            continue;
        ++files;
        const auto it = saved.byPath.find(m.path);
        ASSERT_NE(it, saved.byPath.end()) << m.path << " not saved at its path; stderr: " << run.err;
        EXPECT_EQ(it->second, m.sha256) << m.path;
    }
    EXPECT_EQ(files, 181u);
    EXPECT_EQ(saved.byPath.size(), files);
}

INSTANTIATE_TEST_SUITE_P(Roads, E2eExfatShrunkFolder,
                         ::testing::Values("basic", "basic --road list", "deep --fs exFAT",
                                           "deep --fs exFAT --road list"),
                         [](const auto& info) {
                             std::string n;
                             for (char c : info.param)
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// (c) The partition tables zeroed (the MBR's four entries and both EBRs'):
// one sweep of the whole disk with the FAT type finds the FAT32 and the
// FAT16 volume, and each file saves from its own volume.
TEST(E2eDeepDisk, BothFatVolumesOfADiskWithoutPartitionTable)
{
    if (!Unpacked("mbr.img"))
        GTEST_SKIP();
    test::TempDir temp;
    const fs::path image = test::PatchedFixtureCopy(temp, "mbr.img", {0, 108544, 180224}, 446, 64);
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + image.string() + "' --fs FAT32", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("found: FAT32 key"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("found: FAT16 key"), std::string::npos) << run.err;
    const Saved saved = Collect(out);
    const auto all = test::LoadManifest("mbr.img");
    for (int part : {1, 5}) {
        auto bad = Check(saved, test::ManifestOfPartition(all, part), Place::BelowTop, false);
        EXPECT_TRUE(bad.empty()) << "p" << part << ": " << bad.size() << " not recovered, first: " << bad.front();
    }
    // The FAT32 volume's root-level folders keep their own names at the top.
    EXPECT_TRUE(saved.byPath.count("/DCIM/100CANON/IMG_0001.JPG") || fs::exists(out / "DCIM")) << "no /DCIM";

    // Its exFAT volume, swept with the exFAT type over its extent.
    const fs::path outEx = temp.path() / "outex";
    RunResult ex = RunE2e("deep --image '" + image.string() + "' --fs exFAT --range 182272:215039", outEx);
    ASSERT_EQ(ex.exitCode, 0) << ex.err;
    auto bad = Check(Collect(outEx), test::ManifestOfPartition(all, 6), Place::Exact, false);
    EXPECT_TRUE(bad.empty()) << "p6: " << bad.size() << " not recovered, first: " << bad.front();
}

// (c) The whole disk swept as exFAT: its exFAT volume (p6) lies more than
// 64 MiB after the disk's start, behind a FAT16 volume whose FAT begins with
// the bytes an exFAT FAT begins with. The volume's own FAT is found back from
// its heap: every file of it byte-identical at its path, the fragmented one
// too, none saved incomplete.
TEST(E2eDeepDisk, ExfatVolumeOfTheWholeDiskReadsAlongItsOwnFat)
{
    if (!Unpacked("mbr.img"))
        GTEST_SKIP();
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + test::FixtureImage("mbr.img").string() + "' --fs exFAT", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("incomplete\t"), std::string::npos) << run.err;
    const Saved saved = Collect(out);
    const auto manifest = test::ManifestOfPartition(test::LoadManifest("mbr.img"), 6);
    auto bad = Check(saved, manifest, Place::Exact, false);
    EXPECT_TRUE(bad.empty()) << "p6: " << bad.size() << " not recovered, first: " << bad.front();
    bool fragmented = false;
    for (const auto& m : manifest)
        if (m.state == "fragmented") {
            fragmented = true;
            ASSERT_TRUE(saved.byPath.count(m.path)) << m.path;
            EXPECT_EQ(saved.byPath.at(m.path), m.sha256) << m.path;
        }
    EXPECT_TRUE(fragmented);
}

// (d) A FAT32 volume formatted anew over its old contents: the old folders
// are lost folders at the top, with their sub-folders and files.
TEST(E2eDeepReformatted, OldFoldersComeBackAsLostFolders)
{
    if (!Unpacked("reformatted.img"))
        GTEST_SKIP();
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + test::FixtureImage("reformatted.img").string() + "' --fs FAT32", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Saved saved = Collect(out);
    const auto manifest = test::LoadManifest("reformatted.img");
    auto bad = Check(saved, manifest, Place::Exact, false);
    EXPECT_TRUE(bad.empty()) << bad.size() << " not recovered, first: " << bad.front();
    // The old sub-folders stay inside their lost parent.
    bool anhang = false;
    for (const auto& [path, sha] : saved.byPath)
        anhang = anhang || BelowTop(path) == "/Anhang/kurz.txt";
    EXPECT_TRUE(anhang);
}

// A FAT32 volume of 8 sectors per cluster formatted anew with 1 sector per
// cluster, or as exFAT, over its old contents (reformat-layout.tar.zst). The
// old folders lie behind the new FATs, their layout is not the one a boot
// sector gives (mkfs.fat's new one places one of them by chance, a sub-folder
// or the top folder /Alt; mkfs.exfat leaves none), and the new formats wrote over the old root: every old
// file comes back byte-identical at its path below its lost top folder,
// nothing else is saved, and the old top folders are the only ones at the
// top besides the miscellaneous folder.
class E2eDeepReformatLayout : public ::testing::TestWithParam<const char*> {};

TEST_P(E2eDeepReformatLayout, OldFilesComeBackAtTheirPaths)
{
    const std::string image = GetParam();
    if (!Unpacked(image))
        GTEST_SKIP();
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + test::FixtureImage(image).string() + "' --fs FAT32", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Saved saved = Collect(out);
    std::size_t files = 0;
    for (const auto& m : test::LoadManifest(image)) {
        if (!m.HasContent())
            continue;
        ++files;
        bool atPath = false;
        const auto [first, last] = saved.bySha.equal_range(m.sha256);
        for (auto it = first; it != last; ++it)
            atPath = atPath || BelowTop(it->second) == BelowTop(m.path);
        EXPECT_TRUE(atPath) << m.path << " is not saved byte-identical below a top folder";
    }
    EXPECT_EQ(files, image == "reformat-s8-to-s1-top.img" ? 56u : 54u);  // /Alt holds two files there
    EXPECT_EQ(saved.byPath.size(), files) << "files saved that the old volume did not hold";
    std::set<std::string> tops;
    for (const auto& entry : fs::directory_iterator(out))
        tops.insert(entry.path().filename().string());
    tops.erase("KZU_Miscellaneous");
    EXPECT_EQ(tops.size(), 2u) << "the old top folders are /Alt and /Bilder";
}

INSTANTIATE_TEST_SUITE_P(Images, E2eDeepReformatLayout,
                         ::testing::Values("reformat-s8-to-s1.img", "reformat-s8-to-s1-top.img",
                                           "reformat-fat32-to-exfat.img"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A FAT32 and a FAT16 volume of 1 sector per cluster formatted anew as FAT16
// with 8 (fat-copy.tar.zst): the new FATs and root lie over the head of the
// old first FAT, the old second FAT, root and folders are left. The old
// layout's FATs are the pair that ends where its root or data begins, or the
// one FAT start of that layout's width that does, not the new format's pair
// in front of them: every old file, the fragmented ones and those of the
// folder whose second cluster lies apart from its first, comes back
// byte-identical at its own path, and none is reported incomplete.
class E2eDeepReformatFatCopy : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(E2eDeepReformatFatCopy, OldFilesAreReadAlongTheOldSecondFat)
{
    const auto [image, type] = GetParam();
    if (!Unpacked(image))
        GTEST_SKIP();
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + test::FixtureImage(image).string() + "' --fs " + std::string(type), out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Saved saved = Collect(out);
    std::size_t files = 0, fragmented = 0;
    for (const auto& m : test::LoadManifest(image)) {
        if (!m.HasContent())
            continue;
        ++files;
        const auto it = saved.byPath.find(m.path);
        EXPECT_TRUE(it != saved.byPath.end() && it->second == m.sha256)
            << m.path << (it == saved.byPath.end() ? " is not saved at its path" : " is saved with other bytes");
        fragmented += m.path.find("Zerstueckelt") != std::string::npos || m.path.find("Gross") != std::string::npos;
    }
    EXPECT_EQ(files, 9u);
    EXPECT_EQ(fragmented, 2u);
    EXPECT_EQ(run.out.find("incomplete"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Images, E2eDeepReformatFatCopy,
                         ::testing::Values(std::pair<const char*, const char*>{"fat32-reformat-fat-copy.img", "FAT32"},
                                           std::pair<const char*, const char*>{"fat16-reformat-fat-copy.img", "FAT16"}),
                         [](const auto& info) {
                             std::string name = info.param.first;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The same disk with a file put into each FAT volume's root directory (with
// mtools, before the tables were zeroed), and a file of one name in both
// roots with other contents: one sweep finds both volumes, and each root file
// is saved from its own volume (the two of one name both, one renamed).
TEST(E2eDeepDisk, RootFilesOfBothVolumesSaveFromTheirOwnVolumes)
{
    if (!Unpacked("mbr.img"))
        GTEST_SKIP();
    if (std::system("command -v mcopy >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mtools is not installed";
    test::TempDir temp;
    const fs::path image = temp.path() / "mbr.img";
    fs::copy_file(test::FixtureImage("mbr.img"), image);
    struct RootFile {
        std::uint64_t volumeSector;
        std::string name, content;
    };
    std::string big32, big16;
    for (int i = 0; i < 3000; ++i) {
        big32 += "FAT32 volume, line " + std::to_string(i) + "\n";
        big16 += "FAT16 volume, line " + std::to_string(i) + "\n";
    }
    const RootFile files[] = {{2048, "ROOT32.TXT", big32},
                              {110592, "ROOT16.TXT", big16},
                              {2048, "SAME.TXT", "the copy in the FAT32 root\n"},
                              {110592, "SAME.TXT", "the copy in the FAT16 root, longer than the other\n"}};
    for (const RootFile& f : files) {
        const fs::path source = temp.path() / "source" / std::to_string(f.volumeSector) / f.name;
        fs::create_directories(source.parent_path());
        std::ofstream(source, std::ios::binary) << f.content;
        const std::string cmd = "MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + image.string() + "@@" +
                                std::to_string(f.volumeSector * 512) + "' '" + source.string() + "' ::/ 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    {
        std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(64, '\0');
        for (std::uint64_t s : {0ull, 108544ull, 180224ull}) {
            disk.seekp(static_cast<std::streamoff>(s * 512 + 446));
            disk.write(zeros.data(), 64);
        }
    }

    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + image.string() + "' --fs FAT32", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Saved saved = Collect(out);
    for (const RootFile& f : files) {
        const std::string sha = test::Sha256Hex(f.content);
        bool atRoot = false;
        auto range = saved.bySha.equal_range(sha);
        for (auto it = range.first; it != range.second; ++it)
            atRoot = atRoot || it->second.find('/', 1) == std::string::npos;
        EXPECT_TRUE(atRoot) << f.name << " of the volume at " << f.volumeSector << " is not in the saved root";
    }
    // The volumes' own live files are all there as before (the new files may
    // have taken the clusters of deleted ones).
    const auto all = test::LoadManifest("mbr.img");
    for (int part : {1, 5}) {
        std::vector<test::ManifestEntry> live;
        for (const auto& m : test::ManifestOfPartition(all, part))
            if (!m.IsDeleted())
                live.push_back(m);
        auto bad = Check(saved, live, Place::BelowTop, false);
        EXPECT_TRUE(bad.empty()) << "p" << part << ": " << bad.size() << " not recovered, first: " << bad.front();
    }
}

// (c) The bundled sample disk swept from its FAT32 volume's first sector to
// the disk's end: the range holds the FAT16 volume too, laid out otherwise.
// A directory sector of the FAT16 volume is that volume's (never an empty
// lost folder of the FAT32 one): every folder saved is a folder of one of the
// two volumes, every file of each byte-identical below its top folder, and
// the scan log loaded again gives the same folders and files.
TEST(E2eDeepDisk, ARangeOverTwoVolumesGivesEachFolderSectorToItsOwnVolume)
{
    if (!Unpacked("sample.img"))
        GTEST_SKIP();
    test::TempDir temp;
    const fs::path image = test::FixtureImage("sample.img");
    const std::uint64_t last = fs::file_size(image) / 512 - 1;
    const fs::path log = temp.path() / "scan.VQL";
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + image.string() + "' --fs FAT32 --range 2048:" + std::to_string(last) +
                               " --log '" + log.string() + "'",
                           out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("found: FAT32 key 3212 boot sector 2048"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("found: FAT16 key 110756 boot sector 110592"), std::string::npos) << run.err;

    const auto all = test::LoadManifest("sample.img");
    std::set<std::string> manifestFolders;
    for (int part : {1, 5})
        for (const auto& m : test::ManifestOfPartition(all, part))
            if (m.IsDir())
                manifestFolders.insert(m.path);
    // The folders of one name in both volumes are kept apart by a suffix.
    auto withoutSuffix = [](const std::string& path) {
        std::string out;
        std::size_t from = 1;
        while (from <= path.size()) {
            std::size_t to = path.find('/', from);
            if (to == std::string::npos)
                to = path.size();
            std::string part = path.substr(from, to - from);
            const std::size_t mark = part.rfind("_zq_");
            if (mark != std::string::npos && mark + 4 < part.size() &&
                part.find_first_not_of("0123456789", mark + 4) == std::string::npos)
                part.resize(mark);
            out += "/" + part;
            from = to + 1;
        }
        return out;
    };
    auto folders = [](const fs::path& dir) {
        std::set<std::string> out;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_directory())
                out.insert("/" + fs::relative(it->path(), dir).string());
        return out;
    };
    const std::set<std::string> saved = folders(out);
    for (const std::string& f : saved)
        EXPECT_TRUE(manifestFolders.count(withoutSuffix(f))) << "a folder of neither volume: " << f;
    const Saved files = Collect(out);
    for (int part : {1, 5}) {
        auto bad = Check(files, test::ManifestOfPartition(all, part), Place::BelowTop, false);
        EXPECT_TRUE(bad.empty()) << "p" << part << ": " << bad.size() << " not recovered, first: " << bad.front();
    }

    const fs::path loaded = temp.path() / "loaded";
    RunResult load = RunE2e("load --log '" + log.string() + "' --image '" + image.string() + "'", loaded);
    ASSERT_EQ(load.exitCode, 0) << load.err;
    EXPECT_EQ(folders(loaded), saved);
    EXPECT_EQ(Collect(loaded).byPath, files.byPath);
}

// A Deep Search over a disk of two FAT16 partitions with the remains of an
// older volume in the gap between them (volume-gap.tar.zst): the old
// volume's root area, its head zeroed, lies outside both volumes the search
// finds. It is left out of the results, and the end of the scan says so
// (one folder); every file of both partitions comes back byte-identical at
// its path, and nothing of the old volume is saved. In the headless copy
// the first cluster of p2's /Dokumente/Viele is zeroed: p2 is not laid out
// as the range (p1's layout) is, and the folder is still found from its
// later clusters, which p2's FAT gives out, with the files whose entries lie
// there. The whole disk swept from its first sector gives the same.
class E2eDeepVolumeGap : public ::testing::TestWithParam<const char*> {};

TEST_P(E2eDeepVolumeGap, TheFoldersOfNoVolumeAreToldAndBothVolumesComeBack)
{
    const std::string name = GetParam();
    if (!Unpacked(name))
        GTEST_SKIP();
    const bool headless = name == "volume-gap-headless.img";
    test::TempDir temp;
    const fs::path image = test::FixtureImage(name);
    const std::uint64_t last = fs::file_size(image) / 512 - 1;
    const fs::path log = temp.path() / "scan.VQL";
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + image.string() + "' --fs FAT16 --range 2048:" + std::to_string(last) +
                               " --log '" + log.string() + "'",
                           out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("boot sector 2048 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("boot sector 26624 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(FoldersOfNoVolumeText(1)), std::string::npos) << run.err;

    const auto all = test::LoadManifest(name);
    const Saved files = Collect(out);
    std::map<std::string, std::string> written;  // sha256 -> path, of both partitions
    for (int part : {1, 2}) {
        for (const auto& m : test::ManifestOfPartition(all, part)) {
            if (m.HasContent())
                written.emplace(m.sha256, m.path);
        }
    }
    // Every file saved is one of the partitions' files, byte for byte, at
    // its own path below its top folder (in the headless copy, a file whose
    // long name began in the zeroed cluster has its short name there).
    auto inViele = [](const std::string& path) { return path.find("/Viele/") != std::string::npos; };
    for (const auto& [path, sha] : files.byPath) {
        const auto it = written.find(sha);
        ASSERT_NE(it, written.end()) << path << " is none of the files written";
        const bool shortName = headless && inViele(path) && Leaf(path).find('~') != std::string::npos;
        if (shortName) {
            EXPECT_TRUE(inViele(it->second)) << path;
        } else {
            EXPECT_EQ(BelowTop(path), BelowTop(it->second)) << path;
        }
    }
    std::size_t vieleBack = 0;
    for (int part : {1, 2}) {
        std::vector<test::ManifestEntry> expected;
        for (const auto& m : test::ManifestOfPartition(all, part)) {
            if (headless && part == 2 && inViele(m.path)) {
                // The entries of the zeroed cluster's files are gone.
                vieleBack += !Check(files, {m}, Place::BelowTop, false).empty() ? 0 : 1;
                continue;
            }
            expected.push_back(m);
        }
        const auto bad = Check(files, expected, Place::BelowTop, false);
        EXPECT_TRUE(bad.empty()) << "p" << part << ": " << bad.size() << " not recovered, first: " << bad.front();
    }
    // A cluster of 1 KiB holds 32 entries: "." and "..", then the first
    // files' long names. The files of the later clusters come back.
    if (headless) {
        EXPECT_GE(vieleBack, 50u);
    }

    // The log gives the same results back (it does not keep the count of
    // the folders left out).
    const fs::path loaded = temp.path() / "loaded";
    RunResult load = RunE2e("load --log '" + log.string() + "' --image '" + image.string() + "'", loaded);
    ASSERT_EQ(load.exitCode, 0) << load.err;
    EXPECT_EQ(Collect(loaded).byPath, files.byPath);

    // The whole disk from its first sector, no type chosen: the range's own
    // layout is unknown (its first sector is the partition table), and every
    // volume's folders, /Dokumente/Viele of the headless copy too, come back
    // as from the range that begins at p1; the folder of no volume is told.
    const fs::path whole = temp.path() / "whole";
    RunResult disk = RunE2e("deep --image '" + image.string() + "'", whole);
    ASSERT_EQ(disk.exitCode, 0) << disk.err;
    EXPECT_NE(disk.err.find(FoldersOfNoVolumeText(1)), std::string::npos) << disk.err;
    EXPECT_EQ(Collect(whole).byPath, files.byPath);
}

INSTANTIATE_TEST_SUITE_P(Images, E2eDeepVolumeGap, ::testing::Values("volume-gap.img", "volume-gap-headless.img"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A FAT16 volume of 4 sectors per cluster that holds, as a file, a FAT16
// volume of 1 sector per cluster (volume-in-file.tar.zst). The outer FAT
// gives out the inner volume's clusters, so the sweep passes over their
// folder sectors. The inner /Fotos/Viele lost its first cluster and is known
// by its later clusters only, which the inner FAT gives out and which begin
// clusters of the inner layout, not of the range's; the deleted
// /Fotos/Alt lost its first cluster too, and its later clusters, which the
// inner FAT does not give out, are lost folders. The Deep Search of the
// outer volume finds both volumes and both folders' files whose entries lie
// in their later clusters, every file byte-identical, each at its path where
// its folder is known.
TEST(E2eDeepDisk, AVolumeInsideAFileKeepsTheLaterClustersOfItsFolders)
{
    if (!Unpacked("volume-in-file.img"))
        GTEST_SKIP();
    test::TempDir temp;
    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + test::FixtureImage("volume-in-file.img").string() + "' --fs FAT16", out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("boot sector 0 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("boot sector 216 "), std::string::npos) << run.err;
    const Saved files = Collect(out);
    const auto outer = test::LoadManifest("volume-in-file.img");
    const auto inner = test::LoadManifest("volume-in-file-inner");
    std::map<std::string, std::string> written;  // sha256 -> path
    for (const auto* manifest : {&outer, &inner}) {
        for (const auto& m : *manifest) {
            if (m.HasContent())
                written.emplace(m.sha256, m.path);
        }
    }
    auto in = [](const std::string& folder, const std::string& path) { return path.rfind(folder, 0) == 0; };
    // A file whose long name began in a cluster that is gone keeps the rest
    // of it, or its short name; the deleted /Fotos/Alt's files are in lost
    // folders, one per cluster.
    std::set<std::string> alt, viele;
    for (const auto& [path, sha] : files.byPath) {
        const auto it = written.find(sha);
        ASSERT_NE(it, written.end()) << path << " is none of the files written";
        if (in("/Fotos/Alt/", it->second)) {
            alt.insert(it->second);
        } else if (in("/Fotos/Viele/", it->second)) {
            EXPECT_TRUE(in("/Fotos/Viele/", path)) << path;
            viele.insert(it->second);
        } else {
            EXPECT_EQ(path, it->second);
        }
    }
    EXPECT_TRUE(Check(files, outer, Place::Exact, false).empty());
    std::vector<test::ManifestEntry> expected;
    for (const auto& m : inner)
        if (!in("/Fotos/Viele/", m.path) && !in("/Fotos/Alt/", m.path))
            expected.push_back(m);
    const auto bad = Check(files, expected, Place::Exact, false);
    EXPECT_TRUE(bad.empty()) << bad.size() << " not recovered, first: " << bad.front();
    // A cluster of 512 bytes holds 16 entries: "." and "..", then the
    // first files' (four to five entries each); a file whose short entry
    // lies in the second cluster comes back, as do all after it.
    EXPECT_EQ(viele.size(), 57u);
    EXPECT_EQ(alt.size(), 38u);
}

// A disk whose partition tables were zeroed: Search More Partitions (the
// Advanced depth: the Standard one stops at the first partition) records
// the NTFS partition by its boot sector, and a Deep scan of that partition's
// range gives every file of the NTFS volume back byte for byte.
TEST(E2eDeepDisk, NtfsPartitionRecordedByThePartitionSearch)
{
    if (!Unpacked("mbr.img"))
        GTEST_SKIP();
    test::TempDir temp;
    const fs::path image = test::PatchedFixtureCopy(temp, "mbr.img", {0, 108544, 180224}, 446, 64);
    const RunResult listed =
        e2e_test::RunE2e("partitions --image '" + image.string() + "' --depth advanced", "/dev/null");
    ASSERT_EQ(listed.exitCode, 0);
    const std::string& listing = listed.out;
    unsigned long long start = 0, sectors = 0;
    const std::size_t at = listing.find("NTFS ");
    ASSERT_NE(at, std::string::npos) << listing;
    ASSERT_EQ(std::sscanf(listing.c_str() + at, "NTFS %llu %llu", &start, &sectors), 2) << listing;
    ASSERT_GT(sectors, 0u);

    const fs::path out = temp.path() / "out";
    RunResult run = RunE2e("deep --image '" + image.string() + "' --fs NTFS --range " + std::to_string(start) + ":" +
                               std::to_string(start + sectors - 1),
                           out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto manifest = test::ManifestOfPartition(test::LoadManifest("mbr.img"), 2);
    ASSERT_FALSE(manifest.empty());
    auto bad = Check(Collect(out), manifest, Place::Exact, false);
    EXPECT_TRUE(bad.empty()) << "p2: " << bad.size() << " not recovered, first: " << bad.front();
}

// Without --fs the sweep takes the type the Deep window shows for the range:
// the boot record at its first sector (a whole volume, or the partition
// --partition names), and saves what the same sweep with that type saves.
// A partition's sweep stays inside the partition.
TEST(E2eDeepType, WithoutATypeTheBootRecordAtTheRangeStartChoosesIt)
{
    struct Case {
        std::string image;
        int partition;
        std::string type;
    };
    const Case cases[] = {{"ntfs.img", 0, "NTFS"}, {"exfat.img", 0, "exFAT"}, {"fat16.img", 0, "FAT16"},
                          {"mbr.img", 2, "NTFS"}, {"mbr.img", 1, "FAT32"}};
    for (const Case& c : cases) {
        if (!Unpacked(c.image))
            continue;
        test::TempDir temp;
        const std::string what = c.image + " partition " + std::to_string(c.partition);
        const std::string source =
            "deep --image '" + test::FixtureImage(c.image).string() + "'" +
            (c.partition ? " --partition " + std::to_string(e2e_test::TreePartitionNumber(c.image, c.partition))
                         : std::string());
        const RunResult chosen = RunE2e(source, temp.path() / "chosen");
        ASSERT_EQ(chosen.exitCode, 0) << what << ": " << chosen.err;
        EXPECT_NE(chosen.err.find("sweeping for " + c.type), std::string::npos) << what << ": " << chosen.err;
        const RunResult given = RunE2e(source + " --fs " + c.type, temp.path() / "given");
        ASSERT_EQ(given.exitCode, 0) << what << ": " << given.err;
        const Saved a = Collect(temp.path() / "chosen"), b = Collect(temp.path() / "given");
        EXPECT_FALSE(a.byPath.empty()) << what;
        EXPECT_EQ(a.byPath, b.byPath) << what;
        if (c.image == "mbr.img") {
            // Only the partition's own files.
            auto bad = Check(a, test::ManifestOfPartition(test::LoadManifest("mbr.img"), c.partition), Place::Exact,
                             false);
            EXPECT_TRUE(bad.empty()) << what << ": " << bad.size() << " not recovered, first: " << bad.front();
            EXPECT_EQ(chosen.err.find("found: FAT16"), std::string::npos) << what << ": " << chosen.err;
        }
    }
}

// A range past the end of the image, and a range of one sector: clean ends.
TEST(E2eDeepRanges, RangesBeyondTheImageEndCleanly)
{
    if (!Unpacked("fat16.img"))
        GTEST_SKIP();
    test::TempDir temp;
    const std::string image = test::FixtureImage("fat16.img").string();
    RunResult past = RunE2e("deep --image '" + image + "' --range 900000000:900001000", temp.path() / "past");
    EXPECT_EQ(past.exitCode, 0) << past.err;
    // The summary line first; the saving dialog's end text follows it.
    EXPECT_EQ(past.out.substr(0, past.out.find('\n') + 1), "files 0 folders 0 bytes 0\n") << past.out;
    RunResult across = RunE2e("deep --image '" + image + "' --range 0:900000000 --fs FAT16", temp.path() / "across");
    EXPECT_EQ(across.exitCode, 0) << across.err;
    EXPECT_NE(across.out.find("files "), std::string::npos);
    RunResult bad = RunE2e("deep --image '" + image + "' --range 9:3", temp.path() / "bad");
    EXPECT_EQ(bad.exitCode, 2);
}

}  // namespace
}  // namespace torvane
