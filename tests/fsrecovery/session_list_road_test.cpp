// The list road of a search session against its tree road, Basic and Deep,
// on FAT32, NTFS, FAT16 and exFAT volumes made by the real tools and on a
// FAT32 volume whose deleted files lost their cluster high word: every folder
// is listed as a click in the tree lists it, its file rows are read back by
// the session and saved as the list's Save saves them (into the folder's own
// path), and each file row is opened as a double click opens it. The saved
// trees of both roads are the same file for file and byte for byte, and every
// copy made for opening is one of the folder's saved files.
#include "fsrecovery/search_session.h"

#include "../e2e/sha256.h"
#include "results/file_list_rows.h"
#include "results/save_walkers.h"
#include "savekit/save_destination.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

struct RoadCase {
    const char* name;
    const char* image;
    int partition;   // 0: the image is the volume
    const char* fs;
    int mode;        // 1 Basic, 2 Deep
};

void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << c.name;
}

std::optional<CurrentPartition> PartitionOf(const RoadCase& c)
{
    DevicePtr device = OpenFileDevice(test::FixtureImage(c.image).string());
    if (!device)
        return std::nullopt;
    CurrentPartition part;
    part.Descriptor.FsType = c.fs;
    if (c.partition == 0) {
        part.Descriptor.StartSector = 0;
        part.Descriptor.EndSector = device->SizeBytes() / kSectorSize;
    } else {
        const test::Geometry g = test::LoadGeometry(c.image);
        const std::string p = "p" + std::to_string(c.partition) + ".";
        part.Descriptor.StartSector = test::GeometryNumber(g, p + "start").value_or(0);
        part.Descriptor.EndSector = test::GeometryNumber(g, p + "end").value_or(0);
    }
    part.Descriptor.EndByte = part.Descriptor.EndSector * kSectorSize;
    part.Descriptor.ItemStart = part.Descriptor.StartSector;
    part.Descriptor.ItemEnd = part.Descriptor.EndSector;
    part.Descriptor.ModeText = c.mode == 2 ? "Deep Search" : "Basic Search";
    part.RecoveryMode = RecoveryModeOfNumber(c.mode);
    part.CurrentDiskSectorCount = device->SizeBytes() / kSectorSize;
    part.DevicePath = device->Path();
    part.Device = std::move(device);
    return part;
}

// The file rows of the listed folder, read back by the session.
std::vector<SaveRow> FileRowsOf(SearchSession& session)
{
    std::vector<int> files;
    for (int r = 0; r < session.FileRows().RowCount(); ++r)
        if (IsFileListRow(session.FileRows(), r))
            files.push_back(r);
    return session.SaveRowsOfList(files);
}

struct ListRoadRun {
    int folders = 0;      // folders listed
    int saves = 0;        // list saves run
    int opened = 0;       // file rows opened
    std::vector<std::string> problems;
};

// Lists every folder as the tree road meets it (sub-folders first, in tree
// order; the root last), saves its file rows into its own path below `out`
// and opens each of them; every copy's SHA-256 must be among the files the
// tree road saved in that folder (`byTree`, relative paths).
ListRoadRun SaveAndOpenByList(SearchSession& session, const fs::path& out, const fs::path& openDir,
                              const std::map<std::string, std::string>& byTree)
{
    ListRoadRun run;
    ScanResults& results = session.Results();
    TreeModel& tree = results.Tree();
    const TreeNodeId root = tree.RootItem();
    struct Visit {
        TreeNodeId item;
        std::string path;   // relative to `out`; empty for the root
    };
    std::vector<Visit> stack;
    auto pushChildren = [&](TreeNodeId node, const std::string& path) {
        auto children = ChildFolderNames(results, node);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(Visit{it->first, path.empty() ? it->second : path + "/" + it->second});
    };
    auto folder = [&](TreeNodeId item, const std::string& path) {
        if (!session.RunListingHere(item)) {
            run.problems.push_back("listing of " + path + " did not run");
            return false;
        }
        ++run.folders;
        const std::vector<SaveRow> rows = FileRowsOf(session);
        const RecoveredFolder* rec = results.FolderOfItem(item);
        if (rec && rec->selfId == kMiscFolderId && tree.ChildCount(item) == 0 && rows.empty())
            return false;   // the tree road makes no folder for it either
        // Every folder is made, as the tree road makes it, files or not.
        fs::create_directories(out / path);
        if (rows.empty())
            return true;
        SaveRequest request = session.ListSaveRequest(rows);
        request.destination = (out / path).string();
        SaveJob save(request);
        if (!save.RunHere() || save.Failed())
            run.problems.push_back("list save of " + path + " failed");
        ++run.saves;
        std::multiset<std::string> shas;
        for (const auto& [p, sha] : byTree)
            if (fs::path(p).parent_path().string() == path)
                shas.insert(sha);
        for (const SaveRow& row : rows) {
            if (!session.RunOpenFileHere(row, openDir.string() + "/")) {
                run.problems.push_back("open of " + path + "/" + row.name + " failed: " +
                                       (session.OpenFileJob() ? session.OpenFileJob()->Message() : ""));
                continue;
            }
            ++run.opened;
            const std::string sha = test::Sha256OfFile(session.OpenFileJob()->Path());
            if (!shas.count(sha))
                run.problems.push_back("the copy opened for " + path + "/" + row.name +
                                       " is none of the folder's saved files");
        }
        return true;
    };
    pushChildren(root, "");
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        if (folder(v.item, v.path))
            pushChildren(v.item, v.path);
    }
    folder(root, "");
    return run;
}

class SessionListRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(SessionListRoad, ListRowsSaveAndOpenAsTheTreeSavesThem)
{
    const RoadCase c = GetParam();
    const std::vector<test::ManifestEntry> manifest =
        c.partition ? test::ManifestOfPartition(test::LoadManifest(c.image), c.partition) : test::LoadManifest(c.image);
    if (manifest.empty())
        GTEST_SKIP() << "fixture " << c.image << " not unpacked";
    std::optional<CurrentPartition> partition = PartitionOf(c);
    ASSERT_TRUE(partition);
    SearchSession session(RecoveryModeOfNumber(c.mode));
    ASSERT_TRUE(c.mode == 2 ? session.RunDeepScanHere(*partition) : session.RunScanHere(*partition));
    ASSERT_FALSE(session.Volumes()->Empty());

    test::TempDir dir;
    test::SavedEverything tree = test::SaveEverything(session, dir.path() / "tree");
    ASSERT_TRUE(tree.ran);
    const auto byTree = test::HashFolder(dir.path() / "tree");
    ASSERT_FALSE(byTree.empty());

    fs::create_directories(dir.path() / "open");
    const ListRoadRun run = SaveAndOpenByList(session, dir.path() / "list", dir.path() / "open", byTree);
    for (const std::string& p : run.problems)
        ADD_FAILURE() << p;
    EXPECT_GT(run.saves, 0);
    int treeFiles = 0;
    for (const auto& [path, sha] : byTree)
        treeFiles += path.back() != '/';
    EXPECT_EQ(run.opened, treeFiles);
    const auto byList = test::HashFolder(dir.path() / "list");
    for (const auto& [path, sha] : byTree) {
        auto it = byList.find(path);
        if (it == byList.end())
            ADD_FAILURE() << path << " saved by the tree, not by the list";
        else
            EXPECT_EQ(it->second, sha) << path;
    }
    for (const auto& [path, sha] : byList)
        EXPECT_TRUE(byTree.count(path)) << path << " saved by the list, not by the tree";

    // Every file of the manifest with content came out by the list road.
    std::multiset<std::string> listed;
    for (const auto& [path, sha] : byList)
        listed.insert(sha);
    for (const test::ManifestEntry& e : manifest) {
        if (!e.IsDir() && e.HasContent() && (e.state == "live" || std::string(c.image) == "fat32-highword.img")) {
            EXPECT_TRUE(listed.count(e.sha256)) << e.path << " (" << e.state << ") not saved right by the list road";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, SessionListRoad,
    ::testing::Values(RoadCase{"BasicFat32", "mbr.img", 1, "FAT32", 1}, RoadCase{"BasicNtfs", "mbr.img", 2, "NTFS", 1},
                      RoadCase{"BasicFat16", "mbr.img", 5, "FAT16", 1}, RoadCase{"BasicExfat", "mbr.img", 6, "exFAT", 1},
                      RoadCase{"DeepFat32", "mbr.img", 1, "FAT32", 2}, RoadCase{"DeepNtfs", "mbr.img", 2, "NTFS", 2},
                      RoadCase{"DeepFat16", "mbr.img", 5, "FAT16", 2}, RoadCase{"DeepExfat", "mbr.img", 6, "exFAT", 2},
                      RoadCase{"BasicFat32HighWord", "fat32-highword.img", 0, "FAT32", 1},
                      RoadCase{"DeepFat32HighWord", "fat32-highword.img", 0, "FAT32", 2}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane
