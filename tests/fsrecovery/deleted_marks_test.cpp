// Deleted files and folders are marked the same way on every file system and
// in both searches: the fixture volumes (FAT16, FAT32, exFAT, NTFS, made with
// the real tools, with deleted files and a deleted folder tree) are scanned
// Basic and Deep, also through a scan log saved and loaded again, every
// folder of the result is listed, and each row is checked against the
// manifest: a deleted file's or folder's row carries kRowDeletedBit and the
// deleted colour, a live one neither; a deleted folder's tree item carries
// the tree's deleted mark, a live one does not.
//
// A scan log keeps its rows as they always were: no deleted mark is written
// into a file row (an exFAT row's time word is the time, an NTFS row's third
// text is empty); a result loaded from it learns the marks from the volume.
#include "fsrecovery/scan_log_test_support.h"
#include "fsrecovery/search_session.h"
#include "fsrecovery/store/found_entry.h"
#include "fsrecovery/store/recovered_folder.h"
#include "fsrecovery/store/scan_results.h"
#include "results/scan_log_reader.h"
#include "savekit/file_list_columns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

struct MarkCase {
    const char* image;
    const char* fs;
    int mode;          // 1 Basic, 2 Deep
    bool throughLog;   // the result saved to a scan log and loaded into a fresh session
};

std::string CaseName(const ::testing::TestParamInfo<MarkCase>& info)
{
    std::string n = info.param.fs;
    n += info.param.mode == 2 ? "_Deep" : "_Basic";
    if (info.param.throughLog)
        n += "_Log";
    return n;
}
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.fs << (c.mode == 2 ? " Deep" : " Basic") << (c.throughLog ? " log" : ""); }

// What the manifest says of a path: deleted, live, or both (a name used twice).
struct Expected {
    bool deleted = false;
    bool live = false;
};

class DeletedMarks : public ::testing::TestWithParam<MarkCase> {
protected:
    void SetUp() override
    {
        const MarkCase c = GetParam();
        if (!fs::exists(test::FixtureImage(c.image)))
            GTEST_SKIP() << c.image << " is not unpacked";
        const int disk = test::AddFixtureDisk(c.image);
        ASSERT_GE(disk, 0);
        std::optional<CurrentPartition> p = test::FixtureDiskPartition({c.image, 0, c.fs}, disk);
        ASSERT_TRUE(p);
        if (c.mode == 2) {
            p->Descriptor.ModeText = "Deep Search";
            p->RecoveryMode = RecoveryMode::Deep;
        }
        scanned_ = std::make_unique<SearchSession>(RecoveryModeOfNumber(c.mode));
        ASSERT_TRUE(c.mode == 2 ? scanned_->RunDeepScanHere(*p) : scanned_->RunScanHere(*p));
        session_ = scanned_.get();
        if (c.throughLog) {
            ScanLogSaveRequest save;
            save.path = dir_.path() / "marks.VQL";
            save.source = test::FixtureFacts(scanned_->Partition());
            ASSERT_TRUE(scanned_->RunSaveLogHere(save));
            logPath_ = save.path;
            loaded_ = std::make_unique<SearchSession>(RecoveryModeOfNumber(c.mode));
            ScanLogLoadRequest load;
            load.path = save.path;
            ASSERT_TRUE(loaded_->RunLoadLogHere(load));
            ASSERT_EQ(loaded_->LoadLogJob()->Outcome(), ScanLogLoadOutcome::Loaded) << loaded_->LoadLogJob()->Message();
            session_ = loaded_.get();
        }
        for (const test::ManifestEntry& e : test::LoadManifest(c.image)) {
            Expected& x = manifest_[e.path];
            (e.IsDeleted() ? x.deleted : x.live) = true;
            if (e.IsDeleted()) {
                // A deleted 8.3 name on FAT lost its first letter.
                const auto slash = e.path.rfind('/');
                const std::string leaf = e.path.substr(slash + 1);
                deletedForms_[e.path.substr(0, slash + 1) + "_" + leaf.substr(1)] = true;
            }
        }
    }

    // What a row or item at `path` should show: nullopt when the manifest
    // does not say (a file system's own file, a lost folder's generated name,
    // a name used by a live and a deleted item at once).
    std::optional<bool> ShouldBeDeleted(const std::string& path) const
    {
        auto it = manifest_.find(path);
        if (it != manifest_.end())
            return it->second.deleted == it->second.live ? std::nullopt : std::optional<bool>(it->second.deleted);
        if (deletedForms_.count(path) != 0)
            return true;
        return std::nullopt;
    }

    // The path of `node` as the manifest writes it: its texts below the top
    // item ("Root"), "/"-joined.
    static std::string PathOf(const TreeModel& tree, TreeNodeId node)
    {
        std::string path;
        for (TreeNodeId n = node; n != kNoTreeNode && tree.Parent(n) != kNoTreeNode; n = tree.Parent(n))
            path = "/" + tree.Text(n) + path;
        return path;
    }

    // Lists every item of the results tree in pre-order, as a user clicks
    // through it (items a listing adds are listed too), and calls `listed`
    // with the item while its rows are in the session's list.
    template <class Listed>
    void ListEveryFolder(Listed listed)
    {
        TreeModel& tree = session_->Results().Tree();
        std::size_t count = 0;
        for (TreeNodeId top = tree.RootItem(); top != kNoTreeNode; top = tree.NextSibling(top))
            for (TreeNodeId n = top; n != kNoTreeNode; n = tree.NextPreOrder(n, top)) {
                ASSERT_TRUE(session_->RunListingHere(n));
                listed(n);
                ++count;
            }
        EXPECT_GT(count, 5u);
    }

    test::TempDir dir_;
    fs::path logPath_;
    test::ScopedTestRegistry registry_;
    std::unique_ptr<SearchSession> scanned_, loaded_;
    SearchSession* session_ = nullptr;
    std::map<std::string, Expected> manifest_;
    std::map<std::string, bool> deletedForms_;
};

TEST_P(DeletedMarks, EveryListedRowIsMarkedAsTheManifestSays)
{
    TreeModel& tree = session_->Results().Tree();
    int deletedFiles = 0, liveFiles = 0, deletedFolders = 0, liveFolders = 0;
    ListEveryFolder([&](TreeNodeId item) {
        const std::string folder = PathOf(tree, item);
        const ListRowModel& list = session_->FileRows();
        for (int r = 0; r < list.RowCount(); ++r) {
            const std::string path = folder + "/" + list.Cell(r, kListName);
            const bool isFolder = list.Cell(r, kListType) == "FOLDER";
            const bool marked = (list.RowData(r) & kRowDeletedBit) != 0;
            const std::optional<std::uint32_t> colour = list.RowColor(r);
            // The colour goes with the mark, on every row.
            EXPECT_EQ(colour == std::optional<std::uint32_t>(kDeletedRowColor), marked) << path;
            const std::optional<bool> expected = ShouldBeDeleted(path);
            if (!expected)
                continue;
            EXPECT_EQ(marked, *expected) << (isFolder ? "folder row " : "file row ") << path;
            if (isFolder)
                ++(*expected ? deletedFolders : liveFolders);
            else
                ++(*expected ? deletedFiles : liveFiles);
        }
    });
    EXPECT_GE(deletedFiles, 3);
    EXPECT_GE(liveFiles, 20);
    EXPECT_GE(deletedFolders, 1);
    EXPECT_GE(liveFolders, 3);
}

TEST_P(DeletedMarks, DeletedFoldersAreMarkedInTheTree)
{
    // Opening a FAT folder names its lost sub-folders: every folder is
    // opened first, as a user clicks through the tree.
    ListEveryFolder([](TreeNodeId) {});
    ScanResults& results = session_->Results();
    const TreeModel& tree = results.Tree();
    int deleted = 0, live = 0;
    for (TreeNodeId top = tree.RootItem(); top != kNoTreeNode; top = tree.NextSibling(top))
        for (TreeNodeId n = tree.NextPreOrder(top, top); n != kNoTreeNode; n = tree.NextPreOrder(n, top)) {
            const RecoveredFolder* f = results.FolderOfItem(n);
            ASSERT_NE(f, nullptr) << tree.Text(n);
            // The item shows what its folder record says.
            EXPECT_EQ(tree.DeletedMark(n), f->deleted != 0) << PathOf(tree, n);
            const std::optional<bool> expected = ShouldBeDeleted(PathOf(tree, n));
            if (!expected)
                continue;
            EXPECT_EQ(tree.DeletedMark(n), *expected) << PathOf(tree, n);
            ++(*expected ? deleted : live);
        }
    EXPECT_GE(deleted, 3);   // "/Alter Ordner", its "Unterordner" and "Tiefer"
    EXPECT_GE(live, 5);
}

// The log of a result with deleted exFAT and NTFS files holds each file row
// as a log of the same files, none deleted, would: the third text is the
// exFAT time word or the NTFS empty text, whatever the file's mark.
class DeletedMarksInLog : public DeletedMarks {};

TEST_P(DeletedMarksInLog, TheLogsFileRowsCarryNoMark)
{
    const MarkCase c = GetParam();
    const std::string fsName = c.fs;
    // A deleted file and the live one that took its clusters share an own id.
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::string>, const FoundEntry*> scanned;
    int deleted = 0;
    for (const FoundEntry& e : std::as_const(scanned_->Results()).FoundEntries()) {
        scanned[{e.parentId, e.ownId, std::string(e.Name())}] = &e;
        deleted += e.Deleted() ? 1 : 0;
    }
    ASSERT_GE(deleted, 3);
    const ScanLogReadResult read =
        ReadScanLogFile(logPath_, c.mode == 2 ? ScanLogReaderKind::Deep : ScanLogReaderKind::Basic);
    ASSERT_TRUE(read.loaded()) << read.detail;
    ASSERT_FALSE(read.document.files.empty());
    int deletedRows = 0;
    for (const ScanLogFileRow& row : read.document.files) {
        if (fsName == "NTFS") {
            EXPECT_EQ(row[6], "") << row[1];
        } else {
            EXPECT_LE(std::stoull(row[6]), 0xFFFFull) << row[1];
        }
        const auto it = scanned.find({ScanLogFileRowParentId(row), ScanLogFileRowOwnId(row), row[1]});
        if (it == scanned.end())
            continue;
        const FoundEntry& e = *it->second;
        if (fsName == "exFAT") {
            EXPECT_EQ(row[6], std::to_string(e.FatTime())) << row[1];
        }
        deletedRows += e.Deleted() ? 1 : 0;
    }
    EXPECT_GE(deletedRows, 3);
}

std::vector<MarkCase> AllCases()
{
    const std::vector<std::pair<const char*, const char*>> volumes = {
        {"fat16.img", "FAT16"}, {"fat32.img", "FAT32"}, {"exfat.img", "exFAT"}, {"ntfs.img", "NTFS"}};
    std::vector<MarkCase> cases;
    for (const auto& [image, fsName] : volumes)
        for (int mode : {1, 2})
            for (bool log : {false, true})
                cases.push_back(MarkCase{image, fsName, mode, log});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Volumes, DeletedMarks, ::testing::ValuesIn(AllCases()), CaseName);

// The logs whose file rows are found entries: exFAT and NTFS.
std::vector<MarkCase> LogCasesWithFileRows()
{
    std::vector<MarkCase> cases;
    for (const MarkCase& c : AllCases())
        if (c.throughLog && (std::string(c.fs) == "exFAT" || std::string(c.fs) == "NTFS"))
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Volumes, DeletedMarksInLog, ::testing::ValuesIn(LogCasesWithFileRows()), CaseName);

}  // namespace
}  // namespace torvane
