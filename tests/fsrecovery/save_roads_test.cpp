// One file, the same bytes on every road: each file of a fixture volume is
// saved from a Basic and a Deep scan, each time ticked in the tree, as a row
// of the file list, and opened for viewing; then again from the scan's log
// loaded into a fresh session. Every copy must be the file as the manifest
// has it. The volumes of deleted-around.tar.zst hold a deleted file that was
// written around a live one: its chain is gone, and only a road that passes
// over the live file's clusters gives it back.
#include "fsrecovery/scan_log_test_support.h"
#include "fsrecovery/search_session.h"
#include "results/file_list_rows.h"
#include "results/save_job.h"
#include "support/session_support.h"
#include "../e2e/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// Damage done to a copy of the image before it is searched.
enum class Damage {
    None,
    FirstFatZeroed,   // FAT: the first FAT zeroed past its first cells, the second intact
    BothFatsZeroed,   // FAT: both (test::FatsZeroedCopy): a deleted file's neighbours are unknown
    BootZeroed,       // exFAT: the boot sector and its backup zeroed (the Deep search derives the geometry)
};

struct RoadsCase {
    const char* name;
    const char* image;
    int partition;        // 0: the image is one volume
    const char* fs;
    bool basic = true;    // the Basic search reads it (the Deep one always does)
    bool complete = true; // every file with known bytes comes back on every road
    Damage damage = Damage::None;
};

void PrintTo(const RoadsCase& c, std::ostream* os) { *os << c.name; }

// A file as the roads meet it: by its name and size.
using FileKey = std::pair<std::string, std::uint64_t>;

// The bytes each file with known content may have (a name and size that two
// files of a volume share allows either's).
std::map<FileKey, std::set<std::string>> KnownFiles(const RoadsCase& c)
{
    std::map<FileKey, std::set<std::string>> out;
    for (const test::ManifestEntry& e : test::ManifestOfPartition(test::LoadManifest(c.image), c.partition))
        if (e.HasContent())
            out[{fs::path(e.path).filename().string(), e.size}].insert(e.sha256);
    return out;
}

// What one road gave: the bytes of every copy of a known file it wrote.
using Copies = std::map<FileKey, std::multiset<std::string>>;

void AddCopiesUnder(const fs::path& root, const std::map<FileKey, std::set<std::string>>& known, Copies& copies)
{
    if (!fs::is_directory(root))
        return;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        const FileKey key{name, entry.file_size()};
        if (known.count(key)) {
            copies[key].insert(test::Sha256OfFile(entry.path().string()));
            continue;
        }
        // A copy of another size than any file of its name: a wrong copy of each.
        for (auto it = known.lower_bound({name, 0}); it != known.end() && it->first.first == name; ++it)
            copies[it->first].insert("(" + std::to_string(key.second) + " bytes)");
    }
}

// The file rows of every folder of the results that name a known file,
// folder by folder.
std::vector<std::vector<SaveRow>> KnownRowsByFolder(SearchSession& session,
                                                    const std::map<FileKey, std::set<std::string>>& known)
{
    std::vector<std::vector<SaveRow>> folders;
    TreeModel& tree = session.Results().Tree();
    std::vector<TreeNodeId> items;
    for (TreeNodeId root = tree.RootItem(); root != kNoTreeNode; root = tree.NextSibling(root))
        for (TreeNodeId n = root; n != kNoTreeNode; n = tree.NextPreOrder(n, root))
            items.push_back(n);
    for (TreeNodeId item : items) {
        if (!session.RunListingHere(item))
            continue;
        ListRowModel& list = session.FileRows();
        std::vector<SaveRow> rows;
        for (int r = 0; r < list.RowCount(); ++r) {
            if (!IsFileListRow(list, r))
                continue;
            SaveRow row = SaveRowOfListRow(list, r, session.RecoveryMode() == RecoveryMode::Deep);
            if (known.count({row.name, row.size}))
                rows.push_back(std::move(row));
        }
        if (!rows.empty())
            folders.push_back(std::move(rows));
    }
    return folders;
}

Copies TreeRoad(SearchSession& session, const fs::path& out, const std::map<FileKey, std::set<std::string>>& known)
{
    Copies copies;
    test::SavedEverything saved = test::SaveEverything(session, out);
    EXPECT_TRUE(saved.ran);
    AddCopiesUnder(out, known, copies);
    return copies;
}

Copies ListRoad(SearchSession& session, const fs::path& out, const std::map<FileKey, std::set<std::string>>& known)
{
    Copies copies;
    int k = 0;
    for (const std::vector<SaveRow>& rows : KnownRowsByFolder(session, known)) {
        const fs::path dir = out / ("folder" + std::to_string(k++));
        SaveRequest request = session.ListSaveRequest(rows);
        request.destination = dir.string();
        SaveJob job(request);
        EXPECT_TRUE(job.RunHere());
        AddCopiesUnder(dir, known, copies);
    }
    return copies;
}

Copies OpenRoad(SearchSession& session, const fs::path& out, const std::map<FileKey, std::set<std::string>>& known)
{
    Copies copies;
    fs::create_directories(out);
    for (const std::vector<SaveRow>& rows : KnownRowsByFolder(session, known)) {
        for (const SaveRow& row : rows) {
            if (!session.RunOpenFileHere(row, out.string() + "/")) {
                copies[{row.name, row.size}].insert("(not opened: " + session.OpenFileJob()->Message() + ")");
                continue;
            }
            copies[{row.name, row.size}].insert(test::Sha256OfFile(session.OpenFileJob()->Path()));
        }
    }
    return copies;
}

// The image to search: the fixture itself, or a damaged copy in `dir`.
fs::path SearchedImage(const RoadsCase& c, const fs::path& dir)
{
    switch (c.damage) {
    case Damage::None:
        return test::FixtureImage(c.image);
    case Damage::BothFatsZeroed:
        return test::FatsZeroedCopy(dir, c.image);
    case Damage::FirstFatZeroed: {
        const test::Geometry g = test::LoadGeometry(c.image);
        const std::uint64_t first = test::GeometryNumber(g, "first_fat_sector").value_or(0);
        const std::uint64_t size = test::GeometryNumber(g, "fat_size").value_or(0);
        const fs::path copy = dir / c.image;
        if (first == 0 || size == 0 || !fs::copy_file(test::FixtureImage(c.image), copy))
            return {};
        // The media and end cells (and the FAT32 root's cell) stay, as after a wipe.
        const std::size_t kept = g.at("fs") == "FAT32" ? 12 : 4;
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(size * 512 - kept, '\0');
        f.seekp(static_cast<std::streamoff>(first * 512 + kept));
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        return f ? copy : fs::path{};
    }
    case Damage::BootZeroed: {
        const fs::path copy = dir / c.image;
        if (!fs::copy_file(test::FixtureImage(c.image), copy))
            return {};
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(512, '\0');
        for (std::uint64_t sector : {0, 12}) {
            f.seekp(static_cast<std::streamoff>(sector * 512));
            f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        return f ? copy : fs::path{};
    }
    }
    return {};
}

std::string Describe(const FileKey& key) { return key.first + " (" + std::to_string(key.second) + " bytes)"; }

class SaveRoads : public ::testing::TestWithParam<RoadsCase> {
protected:
    test::ScopedTestRegistry registry_;
};

TEST_P(SaveRoads, EveryRoadGivesEveryFileTheSameBytes)
{
    const RoadsCase c = GetParam();
    const std::map<FileKey, std::set<std::string>> known = KnownFiles(c);
    if (known.empty())
        GTEST_SKIP() << "fixture not unpacked";
    test::TempDir dir;
    const fs::path image = SearchedImage(c, dir.path());
    ASSERT_FALSE(image.empty());
    const int disk = DeviceRegistry::Instance().AddImage(image.string(), false);
    ASSERT_GE(disk, 0);

    // Road name -> what it wrote; the tree save of each search first.
    std::vector<std::pair<std::string, Copies>> roads;
    for (const RecoveryMode mode : {RecoveryMode::Basic, RecoveryMode::Deep}) {
        if (mode == RecoveryMode::Basic && !c.basic)
            continue;
        const std::string search = mode == RecoveryMode::Basic ? "basic" : "deep";
        std::optional<CurrentPartition> p =
            test::FixtureDiskPartition(test::LoggedFixture{c.image, c.partition, c.fs}, disk);
        ASSERT_TRUE(p);
        if (mode == RecoveryMode::Deep) {
            p->Descriptor.ModeText = "Deep Search";
            p->RecoveryMode = RecoveryMode::Deep;
        }
        SearchSession scanned(mode);
        ASSERT_TRUE(mode == RecoveryMode::Basic ? scanned.RunScanHere(*p) : scanned.RunDeepScanHere(*p));
        ASSERT_FALSE(scanned.Volumes()->Empty()) << search;
        roads.emplace_back(search + " tree", TreeRoad(scanned, dir.path() / (search + "-tree"), known));
        roads.emplace_back(search + " list", ListRoad(scanned, dir.path() / (search + "-list"), known));
        roads.emplace_back(search + " open", OpenRoad(scanned, dir.path() / (search + "-open"), known));

        ScanLogSaveRequest save;
        save.path = dir.path() / (search + ".VQL");
        save.source = test::FixtureFacts(scanned.Partition());
        ASSERT_TRUE(scanned.RunSaveLogHere(save));
        SearchSession loaded(mode);
        ScanLogLoadRequest load;
        load.path = save.path;
        ASSERT_TRUE(loaded.RunLoadLogHere(load));
        roads.emplace_back(search + " log tree", TreeRoad(loaded, dir.path() / (search + "-log-tree"), known));
        roads.emplace_back(search + " log list", ListRoad(loaded, dir.path() / (search + "-log-list"), known));
        roads.emplace_back(search + " log open", OpenRoad(loaded, dir.path() / (search + "-log-open"), known));
    }

    // Where the volume no longer tells what a file's bytes are, the roads
    // must still agree: each file's bytes are those its first copy has.
    const bool agreeOnly = c.damage == Damage::BothFatsZeroed;
    std::map<FileKey, std::set<std::string>> first;
    for (const auto& [road, copies] : roads)
        for (const auto& [key, shas] : copies)
            if (!first.count(key) && !shas.empty())
                first[key] = {*shas.begin()};
    std::size_t checked = 0;
    for (const auto& [road, copies] : roads) {
        // Every copy is the file as it was written.
        for (const auto& [key, shas] : copies) {
            const std::set<std::string>& allowed = agreeOnly ? first.at(key) : known.at(key);
            for (const std::string& sha : shas) {
                EXPECT_TRUE(allowed.count(sha)) << road << ": " << Describe(key) << " came out as " << sha;
                ++checked;
            }
        }
        // Every road of a search meets the files its tree save met.
        const std::string search = road.substr(0, road.find(' '));
        const Copies& tree = std::find_if(roads.begin(), roads.end(), [&](const auto& r) {
                                 return r.first == search + " tree";
                             })->second;
        for (const auto& [key, shas] : tree)
            EXPECT_TRUE(copies.count(key)) << road << ": " << Describe(key) << " was not written";
        if (c.complete) {
            for (const auto& [key, shas] : known)
                EXPECT_TRUE(copies.count(key)) << road << ": " << Describe(key) << " was not written";
        }
    }
    EXPECT_GT(checked, known.size());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SaveRoads,
    ::testing::Values(RoadsCase{"around_fat16", "deleted-around-fat16.img", 0, "FAT16"},
                      RoadsCase{"around_fat32", "deleted-around-fat32.img", 0, "FAT32"},
                      RoadsCase{"around_exfat", "deleted-around-exfat.img", 0, "exFAT"},
                      RoadsCase{"around_ntfs", "deleted-around-ntfs.img", 0, "NTFS"},
                      RoadsCase{"around_fat16_first_fat_zeroed", "deleted-around-fat16.img", 0, "FAT16", true, true,
                                Damage::FirstFatZeroed},
                      RoadsCase{"around_fat32_first_fat_zeroed", "deleted-around-fat32.img", 0, "FAT32", true, true,
                                Damage::FirstFatZeroed},
                      RoadsCase{"around_fat32_fats_zeroed", "deleted-around-fat32.img", 0, "FAT32", true, true,
                                Damage::BothFatsZeroed},
                      RoadsCase{"around_exfat_boot_zeroed", "deleted-around-exfat.img", 0, "exFAT", false, true,
                                Damage::BootZeroed},
                      RoadsCase{"mbr_fat32", "mbr.img", 1, "FAT32", true, false},
                      RoadsCase{"mbr_ntfs", "mbr.img", 2, "NTFS", true, false},
                      RoadsCase{"mbr_fat16", "mbr.img", 5, "FAT16", true, false},
                      RoadsCase{"mbr_exfat", "mbr.img", 6, "exFAT", true, false},
                      RoadsCase{"fat32_highword", "fat32-highword.img", 0, "FAT32", true, false},
                      RoadsCase{"fat32_keptword", "fat32-keptword.img", 0, "FAT32", true, false},
                      RoadsCase{"root_fat16", "root-fat16.img", 0, "FAT16", true, false},
                      RoadsCase{"root_fat32", "root-fat32.img", 0, "FAT32", true, false},
                      RoadsCase{"fat16_nested", "fat16-nested.img", 0, "FAT16", true, false},
                      RoadsCase{"exfat", "exfat.img", 0, "exFAT", true, false},
                      RoadsCase{"exfat_chained", "exfat-chained.img", 0, "exFAT", true, false},
                      RoadsCase{"exfat_scattered_root", "exfat-scattered-root.img", 0, "exFAT", true, false},
                      RoadsCase{"ntfs_ext", "ntfs-ext.img", 0, "NTFS", true, false},
                      RoadsCase{"ntfs_mft_frag", "ntfs-mft-frag.img", 0, "NTFS", true, false},
                      RoadsCase{"ntfs_mft_frag_zero_lost", "ntfs-mft-frag-record-zero-lost.img", 0, "NTFS", true,
                                false},
                      RoadsCase{"ntfs_boot_zeroed", "ntfs-boot-zeroed.img", 0, "NTFS", false, false},
                      RoadsCase{"ntfs_record_zero_lost", "ntfs-record-zero-lost.img", 0, "NTFS", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane
