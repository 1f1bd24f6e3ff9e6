// Both searches on FAT16 and FAT32 volumes whose folder was damaged in one
// place (fixture fat-nested: long names in nested folders, some deleted):
// one 512-byte sector of a folder cluster zeroed, or a folder's first
// cluster zeroed, or its first two clusters. What the damage did not touch is saved byte for byte at
// its own path, as the volume names it:
//  - every entry behind the zeroed sector in its cluster (a zeroed sector is
//    no end of the folder);
//  - the sub-folder whose entry lies in a later cluster of the folder, under
//    its own name, and the folder itself where its entry is (in the root or
//    in its parent folder);
//  - a file whose long-name slots the damage cut, under its 8.3 name (never
//    under the part of its long name that is left);
//  - everything outside the damaged folder.
#include "e2e_tree_numbers.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// A small reader of the fixture volume, independent of the program's own.
class Image {
public:
    explicit Image(const fs::path& path) : in_(path, std::ios::binary)
    {
        boot_ = Read(0, 512);
        spc_ = boot_[13];
        reserved_ = U16(boot_, 14);
        const std::uint32_t fats = boot_[16];
        const std::uint32_t rootEntries = U16(boot_, 17);
        fat32_ = U16(boot_, 22) == 0;
        fatSectors_ = fat32_ ? U32(boot_, 36) : U16(boot_, 22);
        rootSector_ = reserved_ + fats * fatSectors_;
        dataSector_ = rootSector_ + (rootEntries * 32 + 511) / 512;
    }

    bool Fat32() const { return fat32_; }
    std::uint32_t FirstFatSector() const { return reserved_; }
    std::uint32_t FatSectors() const { return fatSectors_; }
    std::uint32_t SectorsPerCluster() const { return spc_; }
    std::uint64_t ClusterSector(std::uint32_t c) const { return dataSector_ + std::uint64_t(c - 2) * spc_; }

    std::vector<std::uint32_t> Chain(std::uint32_t c)
    {
        std::vector<std::uint32_t> out;
        while (c >= 2 && c < (fat32_ ? 0x0FFFFFF8u : 0xFFF8u) && out.size() < 100000) {
            out.push_back(c);
            const std::uint64_t at = reserved_ * 512ull + (fat32_ ? 4ull : 2ull) * c;
            const auto cell = Read(at, 4);
            c = fat32_ ? U32(cell, 0) & 0x0FFFFFFF : U16(cell, 0);
        }
        return out;
    }

    // One short entry and the long name in front of it.
    struct Entry {
        std::string longName;     // "" when none
        std::string shortName;    // NAME.EXT as a listing shows it ("_" for a deletion mark)
        std::uint32_t cluster = 0;
        bool directory = false;
        std::uint64_t sector = 0;               // sector of the short entry
        std::set<std::uint64_t> slotSectors;    // sectors of its long-name slots
    };

    // The entries of the directory whose sectors are `sectors`, in order.
    std::vector<Entry> Entries(const std::vector<std::uint64_t>& sectors)
    {
        std::vector<Entry> out;
        std::u16string units;
        std::set<std::uint64_t> slotSectors;
        for (std::uint64_t s : sectors) {
            const auto data = Read(s * 512, 512);
            for (int i = 0; i < 16; ++i) {
                const unsigned char* e = data.data() + i * 32;
                if (e[0] == 0)
                    return out;
                if (e[11] == 0x0F) {
                    static const int offs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                    std::u16string part;
                    for (int off : offs) {
                        const char16_t u = static_cast<char16_t>(e[off] | e[off + 1] << 8);
                        if (u == 0 || u == 0xFFFF)
                            break;
                        part.push_back(u);
                    }
                    units = part + units;
                    slotSectors.insert(s);
                    continue;
                }
                if (e[0] == '.' || (e[11] & 0x08)) {
                    units.clear();
                    slotSectors.clear();
                    continue;
                }
                Entry entry;
                entry.longName = Utf8(units);
                for (int k = 0; k < 8 && e[k] != ' '; ++k)
                    entry.shortName.push_back(k == 0 && e[k] == 0xE5 ? '_' : static_cast<char>(e[k]));
                if (e[8] != ' ')
                    entry.shortName.push_back('.');
                for (int k = 8; k < 11 && e[k] != ' '; ++k)
                    entry.shortName.push_back(static_cast<char>(e[k]));
                entry.cluster = static_cast<std::uint32_t>(U16(data, i * 32 + 20)) << 16 | U16(data, i * 32 + 26);
                entry.directory = (e[11] & 0x10) != 0;
                entry.sector = s;
                entry.slotSectors = slotSectors;
                out.push_back(entry);
                units.clear();
                slotSectors.clear();
            }
        }
        return out;
    }

    std::vector<std::uint64_t> RootSectors()
    {
        std::vector<std::uint64_t> out;
        if (fat32_) {
            for (std::uint32_t c : Chain(U32(boot_, 44)))
                for (std::uint32_t j = 0; j < spc_; ++j)
                    out.push_back(ClusterSector(c) + j);
        } else {
            for (std::uint64_t s = rootSector_; s < dataSector_; ++s)
                out.push_back(s);
        }
        return out;
    }

    std::vector<std::uint64_t> FolderSectors(std::uint32_t first)
    {
        std::vector<std::uint64_t> out;
        for (std::uint32_t c : Chain(first))
            for (std::uint32_t j = 0; j < spc_; ++j)
                out.push_back(ClusterSector(c) + j);
        return out;
    }

private:
    std::vector<unsigned char> Read(std::uint64_t at, std::size_t n)
    {
        std::vector<unsigned char> b(n);
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
        return b;
    }
    static std::uint32_t U16(const std::vector<unsigned char>& b, std::size_t o) { return b[o] | b[o + 1] << 8; }
    static std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t o)
    {
        return U16(b, o) | U16(b, o + 2) << 16;
    }
    static std::string Utf8(const std::u16string& s)
    {
        std::string out;
        for (char16_t u : s) {
            if (u < 0x80) {
                out.push_back(static_cast<char>(u));
            } else if (u < 0x800) {
                out.push_back(static_cast<char>(0xC0 | u >> 6));
                out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xE0 | u >> 12));
                out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            }
        }
        return out;
    }

    std::ifstream in_;
    std::vector<unsigned char> boot_;
    std::uint32_t spc_ = 0, reserved_ = 0, fatSectors_ = 0;
    std::uint64_t rootSector_ = 0, dataSector_ = 0;
    bool fat32_ = false;
};

// A copy of the fixture volume `name` in `temp`.
fs::path CopyOfFixture(const test::TempDir& temp, const std::string& name)
{
    const fs::path copy = temp.path() / name;
    fs::copy_file(test::FixtureImage(name), copy);
    return copy;
}

// One search (`mode` basic or deep) of the volume `image`, saved under
// `temp`: the saved files' SHA-256 by path; false when the run failed.
bool SearchAndSave(const std::string& mode, const fs::path& image, bool fat32, const test::TempDir& temp,
                   std::map<std::string, std::string>& saved, std::string& err)
{
    const fs::path out = temp.path() / ("out-" + mode);
    const e2e_test::RunResult run =
        e2e_test::RunE2e(mode + " --image '" + image.string() + "' --out '" + out.string() + "'" +
                             (mode == "deep" ? (fat32 ? " --fs FAT32" : " --fs FAT16") : ""),
                         temp.path() / (mode + ".stderr"));
    err = run.err;
    if (run.exitCode != 0)
        return false;
    saved = test::HashFolder(out);
    return true;
}

struct Damage {
    const char* what;
    const char* image;
    const char* folder;           // the damaged folder's path
    std::size_t clusterOfChain;   // which cluster of its chain
    int sector;                   // which sector of it is zeroed; -1: the whole cluster
    std::size_t clusters = 1;     // whole clusters zeroed from there on (sector -1)
    bool keepsSubfolderEntry = true;   // false: the damage takes the sub-folder's entry too
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

constexpr const char* kFolder = "/Kundenakten";
constexpr const char* kSubfolder = "/Kundenakten/Unterlagen des Jahres 2023";
constexpr const char* kProjectFolder = "/Projekte/Projekt A";

class E2eFatFolderDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(E2eFatFolderDamage, WhatTheDamageLeftIsSavedAtItsPath)
{
    const Damage& d = GetParam();
    if (!fs::exists(test::FixtureImage(d.image)))
        GTEST_SKIP() << "fixture not unpacked";
    test::TempDir temp;
    const fs::path copy = CopyOfFixture(temp, d.image);

    // The folder, its entries as the intact volume has them, and the sectors
    // the damage zeroes.
    Image image(copy);
    const std::string folderPath = d.folder;
    std::uint32_t folder = 0;
    std::vector<std::uint64_t> parentSectors = image.RootSectors();
    for (std::size_t at = 1, next = 0; at < folderPath.size(); at = next + 1) {
        next = folderPath.find('/', at);
        if (next == std::string::npos)
            next = folderPath.size();
        folder = 0;
        for (const Image::Entry& e : image.Entries(parentSectors))
            if (e.directory && e.longName == folderPath.substr(at, next - at))
                folder = e.cluster;
        ASSERT_GE(folder, 2u) << folderPath;
        parentSectors = image.FolderSectors(folder);
    }
    const std::vector<std::uint32_t> chain = image.Chain(folder);
    ASSERT_GT(chain.size(), d.clusterOfChain + d.clusters) << "the folder is too short for this damage";
    const std::vector<Image::Entry> entries = image.Entries(image.FolderSectors(folder));
    std::set<std::uint64_t> zeroed;
    const std::uint64_t first = image.ClusterSector(chain[d.clusterOfChain]);
    if (d.sector < 0) {
        for (std::size_t k = 0; k < d.clusters; ++k)
            for (std::uint32_t j = 0; j < image.SectorsPerCluster(); ++j)
                zeroed.insert(image.ClusterSector(chain[d.clusterOfChain + k]) + j);
    } else {
        ASSERT_LT(static_cast<std::uint32_t>(d.sector), image.SectorsPerCluster());
        zeroed.insert(first + d.sector);
    }
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(512, '\0');
        for (std::uint64_t s : zeroed) {
            f.seekp(static_cast<std::streamoff>(s * 512));
            f.write(zeros.data(), 512);
        }
        ASSERT_TRUE(f.good());
    }

    // Where each file of the manifest is expected: its own path, or the 8.3
    // name in its folder where the damage cut its long-name slots. Files
    // whose own entry was zeroed are not looked for.
    std::map<std::string, std::string> expected;   // path -> sha256
    std::set<std::string> lost, shortened;
    bool subfolder = false, subfolderKept = false;
    int behindTheDamage = 0;
    for (const Image::Entry& e : entries) {
        const bool entryGone = zeroed.count(e.sector) != 0;
        bool slotsCut = false;
        for (std::uint64_t s : e.slotSectors)
            slotsCut = slotsCut || zeroed.count(s) != 0;
        const std::string path = folderPath + "/" + e.longName;
        subfolder = subfolder || e.directory;
        if (entryGone) {
            lost.insert(e.directory ? path + "/" : path);
            continue;
        }
        if (e.sector > *zeroed.rbegin())
            ++behindTheDamage;
        if (e.directory) {
            ASSERT_FALSE(slotsCut) << "the sub-folder's name is cut: another damage is needed";
            subfolderKept = true;
        } else if (slotsCut) {
            shortened.insert(path);
            expected[folderPath + "/" + e.shortName] = "";
        }
    }
    ASSERT_EQ(subfolderKept, subfolder && d.keepsSubfolderEntry) << "the damage must leave the sub-folder's entry";
    ASSERT_GT(behindTheDamage, 3);
    int checkedInFolder = 0;
    for (const auto& m : test::LoadManifest(d.image)) {
        if (!m.HasContent())
            continue;
        bool gone = false;
        for (const std::string& l : lost)
            gone = gone || m.path == l || (l.back() == '/' && m.path.rfind(l, 0) == 0);
        if (gone)
            continue;
        const std::string parent = m.path.substr(0, m.path.rfind('/'));
        if (parent == folderPath)
            ++checkedInFolder;
        if (shortened.count(m.path)) {
            for (const Image::Entry& e : entries)
                if (folderPath + "/" + e.longName == m.path)
                    expected[folderPath + "/" + e.shortName] = m.sha256;
            continue;
        }
        expected[m.path] = m.sha256;
    }
    EXPECT_GT(checkedInFolder, 3);

    for (const std::string mode : {"basic", "deep"}) {
        std::map<std::string, std::string> saved;
        std::string err;
        ASSERT_TRUE(SearchAndSave(mode, copy, image.Fat32(), temp, saved, err)) << d.what << " " << mode << ": " << err;
        for (const auto& [path, sha] : expected) {
            const auto it = saved.find(path.substr(1));
            ASSERT_NE(it, saved.end()) << d.what << " " << mode << ": " << path << " not saved at its path";
            EXPECT_EQ(it->second, sha) << d.what << " " << mode << ": content of " << path;
        }
        // Nothing else in the damaged folder itself: no file under a part of its long name.
        const std::string inFolder = folderPath.substr(1) + "/";
        for (const auto& [path, sha] : saved) {
            if (path.rfind(inFolder, 0) != 0 || path.back() == '/' || path.find('/', inFolder.size()) != std::string::npos)
                continue;
            EXPECT_TRUE(expected.count("/" + path)) << d.what << " " << mode << ": unexpected " << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, E2eFatFolderDamage,
    ::testing::Values(Damage{"fat16 sector inside the second cluster", "fat16-nested.img", kFolder, 1, 1},
                      Damage{"fat16 first sector of the third cluster", "fat16-nested.img", kFolder, 2, 0},
                      Damage{"fat16 first cluster", "fat16-nested.img", kFolder, 0, -1},
                      Damage{"fat16 sub-folder's first cluster", "fat16-nested.img", kSubfolder, 0, -1},
                      Damage{"fat32 first sector of the second cluster", "fat32-nested.img", kFolder, 1, 0},
                      Damage{"fat32 first sector of the third cluster", "fat32-nested.img", kFolder, 2, 0},
                      Damage{"fat32 first cluster", "fat32-nested.img", kFolder, 0, -1},
                      Damage{"fat32 sub-folder's first cluster", "fat32-nested.img", kSubfolder, 0, -1},
                      // The first two clusters zeroed: the folder is found from its third.
                      Damage{"fat16 first two clusters", "fat16-nested.img", kFolder, 0, -1, 2, false},
                      Damage{"fat32 first two clusters", "fat32-nested.img", kFolder, 0, -1, 2},
                      Damage{"fat32 sub-folder's first two clusters", "fat32-nested.img", kSubfolder, 0, -1, 2},
                      Damage{"fat32 project folder's first two clusters", "fat32-nested.img", kProjectFolder, 0,
                             -1, 2}),
    [](const auto& info) {
        std::string n;
        for (const char* p = info.param.what; *p; ++p)
            n.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return n;
    });

// A sector of the first FAT that cannot be read, the second copy whole: a
// live folder whose first cluster was zeroed is still found by the Basic
// Search from the later clusters the FAT chains to it (the cells come from
// the second copy), and its files are saved as from the undamaged disk. The
// pass over the FAT used to end at the first cell it could not read, and the
// folder's files were gone without a word.
TEST(E2eFatUnreadable, AHeaderlessFolderIsFoundWhereAFirstFatSectorCannotBeRead)
{
    const char* name = "disk-headless.img";
    if (!fs::exists(test::FixtureImage(name)))
        GTEST_SKIP() << "fixture not unpacked";
    const test::Geometry g = test::LoadGeometry(name);
    const std::uint64_t start = test::GeometryNumber(g, "p2.start").value_or(0);
    ASSERT_NE(start, 0u);
    std::ifstream in(test::FixtureImage(name), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start * 512 + 14));
    unsigned char reserved[2] = {};
    in.read(reinterpret_cast<char*>(reserved), 2);
    ASSERT_TRUE(in.good());
    const std::uint64_t fat = start + (reserved[0] | reserved[1] << 8);  // the first FAT's first sector
    test::TempDir temp;
    std::map<std::string, std::map<std::string, std::string>> saved;
    for (const std::string& unreadable :
         {std::string(), " --unreadable " + std::to_string(fat) + "-" + std::to_string(fat)}) {
        const fs::path out = temp.path() / ("out" + std::to_string(saved.size()));
        const e2e_test::RunResult run = e2e_test::RunE2e(
            "basic --image '" + test::FixtureImage(name).string() + "' --partition " +
                std::to_string(e2e_test::TreePartitionNumber(name, 2)) + " --out '" + out.string() + "'" + unreadable,
            temp.path() / "stderr");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        saved[unreadable] = test::HashFolder(out);
    }
    const auto& whole = saved.begin()->second;
    const auto& damaged = saved.rbegin()->second;
    int inFolder = 0;
    for (const auto& [path, sha] : whole)
        if (path.rfind("Akten/Viele/", 0) == 0)
            ++inFolder;
    EXPECT_GT(inFolder, 40);
    EXPECT_EQ(damaged, whole);
}

// The first FAT damaged, the second one whole: every file, live or deleted,
// is saved byte for byte at its own path by both searches, as the second
// FAT has it (the files and folders the first FAT no longer chains, ends
// early or chains into other clusters, and the folders the Deep Search
// places by the clusters the FAT gives out).
struct FatCopyDamage {
    const char* what;
    const char* image;
    enum { Zeroed, Pattern, Noise } kind;
    std::uint32_t sectors;   // Pattern, Noise: the FAT sectors from its second one on
    std::uint8_t fill = 0xA5;   // Pattern: the byte written
};

void PrintTo(const FatCopyDamage& d, std::ostream* os) { *os << d.what; }

class E2eFatCopyDamage : public ::testing::TestWithParam<FatCopyDamage> {};

TEST_P(E2eFatCopyDamage, EveryFileIsSavedAsTheSecondFatHasIt)
{
    const FatCopyDamage& d = GetParam();
    if (!fs::exists(test::FixtureImage(d.image)))
        GTEST_SKIP() << "fixture not unpacked";
    test::TempDir temp;
    const fs::path copy = CopyOfFixture(temp, d.image);
    Image image(copy);
    const bool fat32 = image.Fat32();
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        const std::uint64_t fat = image.FirstFatSector();
        std::mt19937 noise(20240714);
        if (d.kind == FatCopyDamage::Zeroed) {
            // All but the media and end cells (and the FAT32 root's cell).
            const std::size_t keep = fat32 ? 12 : 4;
            const std::string zeros(std::size_t{image.FatSectors()} * 512 - keep, '\0');
            f.seekp(static_cast<std::streamoff>(fat * 512 + keep));
            f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        } else {
            ASSERT_LT(d.sectors, image.FatSectors());
            std::string bytes(std::size_t{d.sectors} * 512, static_cast<char>(d.fill));
            if (d.kind == FatCopyDamage::Noise)
                for (char& b : bytes)
                    b = static_cast<char>(noise() & 0xFF);
            f.seekp(static_cast<std::streamoff>((fat + 1) * 512));
            f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        ASSERT_TRUE(f.good());
    }
    std::map<std::string, std::string> expected;
    for (const auto& m : test::LoadManifest(d.image))
        if (m.HasContent())
            expected[m.path.substr(1)] = m.sha256;
    ASSERT_GT(expected.size(), 200u);
    for (const std::string mode : {"basic", "deep"}) {
        std::map<std::string, std::string> saved;
        std::string err;
        ASSERT_TRUE(SearchAndSave(mode, copy, fat32, temp, saved, err)) << d.what << " " << mode << ": " << err;
        int missing = 0;
        for (const auto& [path, sha] : expected) {
            const auto it = saved.find(path);
            if (it == saved.end() || it->second != sha) {
                ++missing;
                ADD_FAILURE() << d.what << " " << mode << ": " << path
                              << (it == saved.end() ? " not saved at its path" : " saved with other bytes");
            }
            if (missing > 5)
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, E2eFatCopyDamage,
    ::testing::Values(FatCopyDamage{"fat16 first FAT zeroed", "fat16-nested.img", FatCopyDamage::Zeroed, 0},
                      FatCopyDamage{"fat32 first FAT zeroed", "fat32-nested.img", FatCopyDamage::Zeroed, 0},
                      FatCopyDamage{"fat16 first FAT overwritten", "fat16-nested.img", FatCopyDamage::Pattern, 8},
                      FatCopyDamage{"fat32 first FAT overwritten", "fat32-nested.img", FatCopyDamage::Pattern, 8},
                      // Erased flash: every cell an end mark.
                      FatCopyDamage{"fat16 first FAT erased", "fat16-nested.img", FatCopyDamage::Pattern, 8, 0xFF},
                      // Noise: on FAT32 its cells point outside the volume. (On
                      // FAT16 many point to clusters of the volume, and a chain
                      // sent so reads on into other clusters.)
                      FatCopyDamage{"fat32 first FAT noise", "fat32-nested.img", FatCopyDamage::Noise, 8}),
    [](const auto& info) {
        std::string n;
        for (const char* p = info.param.what; *p; ++p)
            n.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return n;
    });

}  // namespace
}  // namespace torvane
