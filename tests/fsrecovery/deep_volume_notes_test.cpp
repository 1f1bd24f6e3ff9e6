// A Deep Search result that holds several volumes tells which volume each top
// folder belongs to: the range of fixture logical.img holds a FAT16 file
// system at sector 0 and a FAT32 one at sector 32768, each with folders and
// files of its own. Each top folder's tree item carries the note of its
// volume, and the list's "Volume" column names the file system of every row
// (folders and files of the root listing), also after the result went
// through a scan log; the folders' texts, and the names a save gives them,
// stay as they are. A result of one volume carries no notes.
#include "e2e/sha256.h"
#include "fsrecovery/scan_log_test_support.h"
#include "fsrecovery/search_session.h"
#include "fsrecovery/store/folder_ids.h"
#include "fsrecovery/store/recovered_folder.h"
#include "fsrecovery/store/scan_results.h"
#include "savekit/file_list_columns.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace torvane {
namespace {

namespace fs = std::filesystem;

constexpr char kImage[] = "logical.img";
constexpr char kFat16Label[] = "FAT16 at sector 0";
constexpr char kFat32Label[] = "FAT32 at sector 32768";

// A Deep scan of the whole of `image` (FAT: FAT16 and FAT32 alike), listed
// as the only disk; with `throughLog` the result saved to a log and loaded
// into a fresh session.
class DeepScanned {
public:
    DeepScanned(const char* image, const char* fsType, bool throughLog)
    {
        const int disk = test::AddFixtureDisk(image);
        if (disk < 0)
            return;
        std::optional<CurrentPartition> p = test::FixtureDiskPartition({image, 0, fsType}, disk);
        if (!p)
            return;
        p->Descriptor.ModeText = "Deep Search";
        p->RecoveryMode = RecoveryMode::Deep;
        if (!scanned_.RunDeepScanHere(*p))
            return;
        session = &scanned_;
        if (throughLog) {
            ScanLogSaveRequest save;
            save.path = dir.path() / "deep.VQL";
            save.source = test::FixtureFacts(scanned_.Partition());
            session = nullptr;
            if (!scanned_.RunSaveLogHere(save))
                return;
            ScanLogLoadRequest load;
            load.path = save.path;
            if (!loaded_.RunLoadLogHere(load) || loaded_.LoadLogJob()->Outcome() != ScanLogLoadOutcome::Loaded)
                return;
            session = &loaded_;
        }
    }

    test::TempDir dir;
    SearchSession* session = nullptr;   // null when the scan or the log failed

private:
    test::ScopedTestRegistry registry_;
    SearchSession scanned_{RecoveryMode::Deep};
    SearchSession loaded_{RecoveryMode::Deep};
};

class DeepVolumeNotes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!fs::exists(test::FixtureImage(kImage)))
            GTEST_SKIP() << kImage << " is not unpacked";
        scanned_ = std::make_unique<DeepScanned>(kImage, "", GetParam());
        ASSERT_NE(scanned_->session, nullptr);
        ASSERT_EQ(scanned_->session->Volumes()->Size(), 2u);
    }
    std::unique_ptr<DeepScanned> scanned_;
};

TEST_P(DeepVolumeNotes, EveryTopFolderNamesItsVolumeInTheTree)
{
    ScanResults& results = scanned_->session->Results();
    const TreeModel& tree = results.Tree();
    const TreeNodeId root = tree.RootItem();
    ASSERT_NE(root, kNoTreeNode);
    std::map<std::string, std::string> noteOf;   // top folder text -> its note
    for (TreeNodeId item : tree.Children(root)) {
        const RecoveredFolder* f = results.FolderOfItem(item);
        ASSERT_NE(f, nullptr);
        if (f->name == kMiscFolderName) {
            EXPECT_EQ(tree.Note(item), "") << "the miscellaneous folder belongs to no volume";
            continue;
        }
        EXPECT_EQ(tree.Text(item), f->name);
        EXPECT_EQ(tree.DisplayText(item), tree.Text(item) + "  " + tree.Note(item));
        noteOf[tree.Text(item)] = tree.Note(item);
    }
    EXPECT_EQ(noteOf["Dokumente"], std::string("[") + kFat16Label + "]");
    EXPECT_EQ(noteOf["Bilder"], std::string("[") + kFat32Label + "]");
    // Notes are shown on the top folders only.
    for (TreeNodeId item : tree.Children(root))
        for (TreeNodeId n = tree.NextPreOrder(item, item); n != kNoTreeNode; n = tree.NextPreOrder(n, item))
            EXPECT_EQ(tree.Note(n), "") << tree.Text(n);
}

TEST_P(DeepVolumeNotes, TheRootListingNamesTheVolumeOfEveryRow)
{
    SearchSession& session = *scanned_->session;
    ASSERT_TRUE(session.RunListingHere(session.Results().Tree().RootItem()));
    const ListRowModel& list = session.FileRows();
    ASSERT_EQ(list.ColumnCount(), kDeepListColumnCount);
    EXPECT_EQ(list.Column(kDeepListVolume).name, "Volume");
    EXPECT_GT(list.Column(kDeepListVolume).width, 0) << "the column is shown";
    std::map<std::string, std::string> volumeOf;
    for (int r = 0; r < list.RowCount(); ++r)
        volumeOf[list.Cell(r, kListName)] = list.Cell(r, kDeepListVolume);
    const std::map<std::string, std::string> expected = {
        {"Dokumente", kFat16Label}, {"oben.bin", kFat16Label},   // FAT16: a folder and a root file
        {"Bilder", kFat32Label},    {"Notiz.txt", kFat32Label},  // FAT32
    };
    for (const auto& [name, label] : expected) {
        ASSERT_TRUE(volumeOf.count(name)) << name << " is not listed";
        EXPECT_EQ(volumeOf[name], label) << name;
    }
}

TEST_P(DeepVolumeNotes, SavedFoldersKeepTheirNames)
{
    const fs::path out = scanned_->dir.path() / "saved";
    const test::SavedEverything save = test::SaveEverything(*scanned_->session, out);
    ASSERT_TRUE(save.ran);
    // Every file of both file systems at its own path, under the folder's own name.
    for (const test::ManifestEntry& e : test::LoadManifest(kImage)) {
        if (!e.HasContent())
            continue;
        const fs::path saved = out / fs::path(e.path).relative_path();
        ASSERT_TRUE(fs::is_regular_file(saved)) << e.path;
        EXPECT_EQ(test::Sha256OfFile(saved.string()), e.sha256) << e.path;
    }
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find('['), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Result, DeepVolumeNotes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "FromLog" : "Scanned"; });

TEST(DeepVolumeNotesOneVolume, AResultOfOneVolumeHasNoNotes)
{
    if (!fs::exists(test::FixtureImage("fat32.img")))
        GTEST_SKIP() << "fat32.img is not unpacked";
    DeepScanned scanned("fat32.img", "FAT32", false);
    ASSERT_NE(scanned.session, nullptr);
    ASSERT_EQ(scanned.session->Volumes()->Size(), 1u);
    const TreeModel& tree = scanned.session->Results().Tree();
    for (TreeNodeId n = tree.RootItem(); n != kNoTreeNode; n = tree.NextPreOrder(n))
        EXPECT_EQ(tree.Note(n), "") << tree.Text(n);
}

}  // namespace
}  // namespace torvane
