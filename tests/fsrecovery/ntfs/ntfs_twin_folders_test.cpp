// A deleted folder and a live folder of the same name in one parent, on an
// NTFS volume made with the real tools (fixture ntfs-twin.img): /Projekt
// (the deleted folder's record first in the $MFT) and /Eltern/Daten (the live
// folder's record first). Whatever their order, the live folder is saved
// under its own name and the deleted one takes the conflict suffix, and each
// folder's files land in their own folder, byte for byte. The same for the
// save of the ticked tree and the save of list rows, after a Basic and a Deep
// scan, and after either result went through a scan log and back.
#include "../../e2e/sha256.h"
#include "fsrecovery/scan_log_test_support.h"
#include "fsrecovery/search_session.h"
#include "fsrecovery/store/recovered_folder.h"
#include "fsrecovery/store/scan_results.h"
#include "results/file_list_rows.h"
#include "results/save_job.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

constexpr char kImage[] = "ntfs-twin.img";

struct Road {
    const char* name;
    int mode;          // 1 Basic, 2 Deep
    bool throughLog;   // saved to a scan log and loaded into a fresh session
};

std::string RoadName(const ::testing::TestParamInfo<Road>& info) { return info.param.name; }
void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

class NtfsTwinFolders : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override
    {
        if (!fs::exists(test::FixtureImage(kImage)))
            GTEST_SKIP() << kImage << " is not unpacked";
        const Road road = GetParam();
        const int disk = test::AddFixtureDisk(kImage);
        ASSERT_GE(disk, 0);
        std::optional<CurrentPartition> p = test::FixtureDiskPartition({kImage, 0, "NTFS"}, disk);
        ASSERT_TRUE(p);
        if (road.mode == 2) {
            p->Descriptor.ModeText = "Deep Search";
            p->RecoveryMode = RecoveryMode::Deep;
        }
        scanned_ = std::make_unique<SearchSession>(RecoveryModeOfNumber(road.mode));
        ASSERT_TRUE(road.mode == 2 ? scanned_->RunDeepScanHere(*p) : scanned_->RunScanHere(*p));
        session_ = scanned_.get();
        if (road.throughLog) {
            ScanLogSaveRequest save;
            save.path = dir_.path() / "twin.VQL";
            save.source = test::FixtureFacts(scanned_->Partition());
            ASSERT_TRUE(scanned_->RunSaveLogHere(save));
            loaded_ = std::make_unique<SearchSession>(RecoveryModeOfNumber(road.mode));
            ScanLogLoadRequest load;
            load.path = save.path;
            ASSERT_TRUE(loaded_->RunLoadLogHere(load));
            ASSERT_EQ(loaded_->LoadLogJob()->Outcome(), ScanLogLoadOutcome::Loaded) << loaded_->LoadLogJob()->Message();
            session_ = loaded_.get();
        }
    }

    // The item holding two child folders named `name`, and those two children.
    struct Twins {
        TreeNodeId parent = kNoTreeNode;
        std::vector<TreeNodeId> children;
    };
    Twins FindTwins(const std::string& name)
    {
        Twins t;
        ScanResults& results = session_->Results();
        const TreeModel& tree = results.Tree();
        for (TreeNodeId root = tree.RootItem(); root != kNoTreeNode; root = tree.NextSibling(root))
            for (TreeNodeId n = root; n != kNoTreeNode; n = tree.NextPreOrder(n, root)) {
                std::vector<TreeNodeId> same;
                for (TreeNodeId c : tree.Children(n))
                    if (tree.Text(c) == name)
                        same.push_back(c);
                if (same.size() == 2) {
                    t.parent = n;
                    t.children = same;
                    return t;
                }
            }
        return t;
    }

    test::TempDir dir_;
    test::ScopedTestRegistry registry_;
    std::unique_ptr<SearchSession> scanned_, loaded_;
    SearchSession* session_ = nullptr;
};

// Where each file of the manifest must be saved, relative to the folder that
// holds the saved "Projekt" folders (`eltern`: the path of the folder that
// holds the saved "Daten" folders, relative to the same place).
std::map<std::string, test::ManifestEntry> Expected(const std::string& eltern)
{
    std::map<std::string, test::ManifestEntry> out;
    for (const test::ManifestEntry& e : test::LoadManifest(kImage)) {
        if (!e.HasContent())
            continue;
        std::string path = e.path.substr(1);
        const std::string suffix = e.IsDeleted() ? "_zq_0" : "";
        if (path.rfind("Projekt/", 0) == 0)
            path = "Projekt" + suffix + path.substr(7);
        else if (path.rfind("Eltern/Daten/", 0) == 0)
            path = eltern + "Daten" + suffix + path.substr(12);
        out[path] = e;
    }
    return out;
}

void ExpectSaved(const fs::path& base, const std::map<std::string, test::ManifestEntry>& expected)
{
    ASSERT_EQ(expected.size(), 9u);
    for (const auto& [path, e] : expected) {
        const fs::path saved = base / path;
        ASSERT_TRUE(fs::is_regular_file(saved)) << e.state << " " << e.path << " not saved at " << path;
        EXPECT_EQ(test::Sha256OfFile(saved.string()), e.sha256) << e.state << " " << e.path << " at " << path;
    }
}

// The folder under `out` that holds the saved "Projekt" folders (a Deep
// result may put the volume's own folder above them): the one above the
// folder that got the live folder's file Bericht.txt, whatever its name.
fs::path ProjektBase(const fs::path& out)
{
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && it->path().filename() == "Bericht.txt")
            return it->path().parent_path().parent_path();
    return {};
}

TEST_P(NtfsTwinFolders, EachFolderIsMarkedAsItsRecordSays)
{
    for (const char* name : {"Projekt", "Daten"}) {
        SCOPED_TRACE(name);
        const Twins twins = FindTwins(name);
        ASSERT_EQ(twins.children.size(), 2u) << "the two folders are not side by side";
        int deleted = 0;
        for (TreeNodeId c : twins.children) {
            const RecoveredFolder* f = session_->Results().FolderOfItem(c);
            ASSERT_NE(f, nullptr);
            deleted += f->deleted ? 1 : 0;
        }
        EXPECT_EQ(deleted, 1);
    }
}

TEST_P(NtfsTwinFolders, TreeSaveKeepsTheLiveFolderName)
{
    const fs::path out = dir_.path() / "tree";
    const test::SavedEverything save = test::SaveEverything(*session_, out);
    ASSERT_TRUE(save.ran);
    const fs::path base = ProjektBase(out);
    ASSERT_FALSE(base.empty()) << "the live folder's files were not saved";
    ExpectSaved(base, Expected("Eltern/"));
}

TEST_P(NtfsTwinFolders, ListSaveKeepsTheLiveFolderName)
{
    const fs::path out = dir_.path() / "rows";
    for (const char* name : {"Projekt", "Daten"}) {
        SCOPED_TRACE(name);
        const Twins twins = FindTwins(name);
        ASSERT_NE(twins.parent, kNoTreeNode);
        ASSERT_TRUE(session_->RunListingHere(twins.parent));
        std::vector<SaveRow> rows;
        const ListRowModel& list = session_->FileRows();
        for (int r = 0; r < list.RowCount(); ++r) {
            const SaveRow row = SaveRowOfListRow(list, r, GetParam().mode == 2);
            if (row.isFolder && row.name == name)
                rows.push_back(row);
        }
        ASSERT_EQ(rows.size(), 2u);
        SaveRequest request = session_->ListSaveRequest(rows);
        request.destination = out.string();
        SaveJob job(request);
        ASSERT_TRUE(job.RunHere());
    }
    ExpectSaved(out, Expected(""));
}

INSTANTIATE_TEST_SUITE_P(Roads, NtfsTwinFolders,
                         ::testing::Values(Road{"Basic", 1, false}, Road{"BasicLog", 1, true},
                                           Road{"Deep", 2, false}, Road{"DeepLog", 2, true}),
                         RoadName);

}  // namespace
}  // namespace torvane
