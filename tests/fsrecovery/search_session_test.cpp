// The Basic search session without a window, on each file system of the
// fixture disk (FAT32, NTFS, FAT16 and exFAT partitions made by the real
// tools): Scan Now, a click on folders to list their files, Save Data of
// everything, Stop in the middle of a sweep, Back. What the dialog shows
// through its widgets is checked here on the session's own stores.
#include "fsrecovery/fs_module_table.h"
#include "fsrecovery/search_session.h"

#include "../e2e/sha256.h"
#include "savekit/file_list_columns.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// Where a manifest file is saved under `root`: at its path, or, for a deleted
// FAT file with only a short name, with the first letter its entry lost.
fs::path SavedPath(const fs::path& root, const test::ManifestEntry& e)
{
    const fs::path exact = root / fs::path(e.path).relative_path();
    if (fs::exists(exact) || !e.IsDeleted())
        return exact;
    const std::string leaf = exact.filename().string();
    return exact.parent_path() / ("_" + leaf.substr(1));
}

struct Case {
    int partition;
    const char* fs;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.fs) + "_p" + std::to_string(info.param.partition);
}

// The partition of the fixture disk as Scan Now describes it.
CurrentPartition FixturePartition(const Case& c, DevicePtr device = {})
{
    const test::Geometry g = test::LoadGeometry("mbr.img");
    const std::string p = "p" + std::to_string(c.partition) + ".";
    if (!device)
        device = OpenFileDevice(test::FixtureImage("mbr.img").string());
    CurrentPartition part;
    if (!device)
        return part;
    part.Descriptor.FsType = c.fs;
    part.Descriptor.StartSector = test::GeometryNumber(g, p + "start").value_or(0);
    part.Descriptor.EndSector = test::GeometryNumber(g, p + "end").value_or(0);
    part.Descriptor.EndByte = part.Descriptor.EndSector * 512;
    part.RecoveryMode = RecoveryMode::Basic;
    part.Device = std::move(device);
    return part;
}

std::string PathOf(const TreeModel& tree, TreeNodeId node)
{
    std::string path;
    for (TreeNodeId n = node; n != kNoTreeNode && tree.Parent(n) != kNoTreeNode; n = tree.Parent(n))
        path = "/" + tree.Text(n) + path;
    return path;
}

struct Row {
    std::string type;
    std::uint64_t size = 0;
    bool deleted = false;
};

std::map<std::string, Row> ListedRows(SearchSession& session)
{
    std::map<std::string, Row> rows;
    ListRowModel& list = session.FileRows();
    for (int r = 0; r < list.RowCount(); ++r) {
        Row row;
        row.type = list.Cell(r, kListType);
        row.size = std::stoull("0" + list.Cell(r, kListSize));
        row.deleted = (list.RowData(r) & kRowDeletedBit) != 0;
        rows[list.Cell(r, kListName)] = row;
    }
    return rows;
}

class SearchSessionTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        manifest_ = test::ManifestOfPartition(test::LoadManifest("mbr.img"), GetParam().partition);
        if (manifest_.empty())
            GTEST_SKIP() << "fixture mbr.img not unpacked";
    }
    std::vector<test::ManifestEntry> manifest_;
};

TEST_P(SearchSessionTest, ScanListsEveryFolderAndItsFiles)
{
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(FixturePartition(GetParam())));
    ASSERT_FALSE(session.ScanJob()->GeometryFailed());
    EXPECT_EQ(session.ScanCount(), 1u);
    ASSERT_EQ(session.Volumes()->Size(), 1u);
    EXPECT_EQ(FsKindText(session.Volumes()->First()->Kind()), GetParam().fs);

    // Folders are opened one after the other, as a user clicks through the
    // tree (an opened FAT folder names its lost sub-folders).
    TreeModel& tree = session.Results().Tree();
    const TreeNodeId root = tree.RootItem();
    ASSERT_NE(root, kNoTreeNode);
    EXPECT_EQ(tree.Text(root), "Root");
    std::map<std::string, std::map<std::string, Row>> listed;
    ASSERT_TRUE(session.RunListingHere(root));
    listed[""] = ListedRows(session);
    for (TreeNodeId n = tree.NextPreOrder(root, root); n != kNoTreeNode; n = tree.NextPreOrder(n, root)) {
        ASSERT_TRUE(session.RunListingHere(n));
        listed[PathOf(tree, n)] = ListedRows(session);
    }

    int files = 0, deleted = 0;
    for (const test::ManifestEntry& e : manifest_) {
        const auto slash = e.path.rfind('/');
        const std::string folder = e.path.substr(0, slash);
        const std::string name = e.path.substr(slash + 1);
        if (e.IsDir()) {
            EXPECT_TRUE(listed.count(e.path)) << "folder not in the tree: " << e.path;
        }
        auto in = listed.find(folder);
        if (in == listed.end())
            continue;   // reported above
        auto it = in->second.find(name);
        if (it == in->second.end() && e.IsDeleted())
            it = in->second.find("_" + name.substr(1));   // a deleted 8.3 name lost its first letter
        if (it == in->second.end()) {
            // A deleted file whose clusters were reused may be gone from an
            // exFAT or NTFS volume: only overwritten entries may be missing.
            EXPECT_EQ(e.state, "overwritten") << "not listed: " << e.path;
            continue;
        }
        if (e.IsDir()) {
            EXPECT_EQ(it->second.type, "FOLDER") << e.path;
        } else if (e.HasContent()) {
            EXPECT_EQ(it->second.size, e.size) << e.path;
            // FAT rows carry their entry's deleted mark (the list shows them red).
            if (IsFatKind(FsKindFromText(GetParam().fs))) {
                EXPECT_EQ(it->second.deleted, e.IsDeleted()) << e.path;
            }
            ++files;
            deleted += e.IsDeleted() ? 1 : 0;
        }
    }
    EXPECT_GT(files, 20);
    EXPECT_GE(deleted, 3);
}

TEST_P(SearchSessionTest, SaveDataWritesEveryRecoverableFileByteForByte)
{
    SearchSession session(RecoveryMode::Basic);
    test::TempDir dir;
    test::SavedEverything save = test::ScanAndSaveEverything(session, FixturePartition(GetParam()), dir.path());
    ASSERT_TRUE(save.ran);
    EXPECT_EQ(save.failed, 0u);
    int checked = 0;
    for (const test::ManifestEntry& e : manifest_) {
        if (!e.HasContent())
            continue;
        const fs::path saved = SavedPath(dir.path(), e);
        ASSERT_TRUE(fs::is_regular_file(saved)) << e.state << " file not saved: " << e.path;
        EXPECT_EQ(test::Sha256OfFile(saved.string()), e.sha256) << e.path;
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

// Stop during the sweep: the scan ends between two blocks and still arranges
// what it found; the tree is whole and its folders list and save.
TEST_P(SearchSessionTest, StopMidSweepKeepsAConsistentTree)
{
    test::ScanEndWaiter ends;

    DevicePtr disk = OpenFileDevice(test::FixtureImage("mbr.img").string());
    ASSERT_TRUE(disk);
    // Every read waits a little: the stop comes while the sweep is under way.
    auto slow = std::make_shared<test::SlowDevice>(disk, 25, 0);
    SearchSession session(RecoveryMode::Basic);
    session.SetObserver(&ends);
    session.SetInterimInterval(std::chrono::milliseconds(0));
    ASSERT_TRUE(session.StartScan(FixturePartition(GetParam(), slow)));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(session.ScanRunning());
    session.StopScan();
    ASSERT_TRUE(ends.Wait(std::chrono::seconds(60)));
    ASSERT_TRUE(session.FinishScan());
    slow->delayMs = 0;
    EXPECT_FALSE(session.ScanRunning());
    EXPECT_TRUE(session.ScanStoppedByUser());

    // Every folder record has its item and every item but "Root" its record.
    ScanResults& results = session.Results();
    TreeModel& tree = results.Tree();
    const TreeNodeId root = tree.RootItem();
    ASSERT_NE(root, kNoTreeNode);
    std::set<TreeNodeId> items;
    for (TreeNodeId n = tree.NextPreOrder(root, root); n != kNoTreeNode; n = tree.NextPreOrder(n, root)) {
        ASSERT_NE(results.FolderOfItem(n), nullptr) << tree.Text(n);
        items.insert(n);
        EXPECT_TRUE(session.RunListingHere(n)) << tree.Text(n);
    }
    for (RecoveredFolder* f = results.FirstFolder(); f; f = f->next)
        EXPECT_TRUE(items.count(f->treeItem)) << f->name;
    test::TempDir dir;
    EXPECT_TRUE(test::SaveEverything(session, dir.path()).ran);
}

// Memory running out in the middle of a scan (here: where it tells
// the window how far it got) ends the scan early and says so: the user gets
// the out-of-memory text, and the scan is not a completed one (the end box
// then tells of a stopped recovery). What was found before stays.
TEST_P(SearchSessionTest, MemoryRunningOutEndsTheScanEarlyAndSaysSo)
{
    class Sink final : public ScanSink {
    public:
        explicit Sink(int failAt) : failAt_(failAt) {}
        void Progress(std::uint64_t) override
        {
            if (++calls == failAt_)
                throw std::bad_alloc();
        }
        std::atomic<int> calls{0};

    private:
        int failAt_;
    };
    class Told final : public JobEvents {
    public:
        void OnError(const std::string& what) override { texts.push_back(what); }
        std::vector<std::string> texts;
    };
    for (const RecoveryMode mode : {RecoveryMode::Basic, RecoveryMode::Deep}) {
        SCOPED_TRACE(mode == RecoveryMode::Basic ? "Basic" : "Deep");
        // Runs the scan; whether it ended by an error (or failed).
        auto scan = [&](ScanSink& sink, JobEvents* events) {
            ScanResults results;
            CurrentPartition part = FixturePartition(GetParam());
            part.RecoveryMode = mode;
            if (mode == RecoveryMode::Deep) {
                DeepTables tables;
                DeepScanJob job(results, tables, part, &sink, events);
                EXPECT_TRUE(job.RunHere());
                return job.EndedByError() || job.Failed();
            }
            BasicScanJob job(results, part, &sink, events);
            EXPECT_TRUE(job.RunHere());
            return job.EndedByError() || job.Failed();
        };
        // How often the scan tells of its progress when nothing fails.
        Sink counting(0);
        EXPECT_FALSE(scan(counting, nullptr));
        if (counting.calls < 4) {
            ADD_FAILURE() << "the scan tells of its progress " << counting.calls << " times only";
            continue;
        }
        Sink failing(counting.calls / 2);
        Told told;
        EXPECT_TRUE(scan(failing, &told));
        ASSERT_EQ(told.texts.size(), 1u);
        EXPECT_EQ(told.texts[0], kScanOutOfMemoryText);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SearchSessionTest,
                         ::testing::Values(Case{1, "FAT32"}, Case{2, "NTFS"}, Case{5, "FAT16"}, Case{6, "exFAT"}),
                         CaseName);

// A folder opened in the tree has its lost sub-folders named on a worker
// that reads the folder's directory. A click on a folder while that worker
// waits inside a read (on a failing disk, one of seconds) starts the listing
// without waiting for the read: the naming is asked to stop, and the listing
// begins once the naming has left. The folder ends named whole, and the list
// shows the sub-folder's own name. A naming pass that a stop ends leaves the
// folder to be named again, whole, by the next.
TEST(SearchSessionNaming, AListingDuringANamingReadDoesNotWaitForIt)
{
    const Case fat16{5, "FAT16"};
    auto gate = std::make_shared<test::GatedDevice>(OpenFileDevice(test::FixtureImage("mbr.img").string()));
    gate->Release();
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(FixturePartition(fat16, gate)));
    ScanResults& results = session.Results();
    TreeModel& tree = results.Tree();
    const TreeNodeId root = tree.RootItem();
    // A folder with a sub-folder that has a name, whose name the scan "lost".
    TreeNodeId parent = kNoTreeNode, child = kNoTreeNode;
    for (TreeNodeId n = tree.NextPreOrder(root, root); n != kNoTreeNode && child == kNoTreeNode;
         n = tree.NextPreOrder(n, root)) {
        const RecoveredFolder* rec = results.FolderOfItem(n);
        if (rec && rec->selfId != kMiscFolderId && tree.ChildCount(n) > 0) {
            parent = n;
            child = tree.FirstChild(n);
        }
    }
    ASSERT_NE(child, kNoTreeNode) << "no folder with a sub-folder on the fixture";
    // Its name as a listing of the folder, undisturbed, gives it.
    std::string name;
    {
        SearchSession reference(RecoveryMode::Basic);
        ASSERT_TRUE(reference.RunScanHere(FixturePartition(fat16)));
        TreeModel& t = reference.Results().Tree();
        const TreeNodeId p = t.FindChild(t.RootItem(), tree.Text(parent));
        ASSERT_NE(p, kNoTreeNode);
        ASSERT_TRUE(reference.RunListingHere(p));
        name = t.Text(t.FirstChild(p));
    }
    ASSERT_EQ(name.rfind("DIR", 0), std::string::npos) << name;
    results.RenameFolder(*results.FolderOfItem(child), "DIR_99");
    results.FolderOfItem(parent)->named = 0;
    ASSERT_EQ(tree.Text(child), "DIR_99");

    {
        // Stopped before its first sector: nothing renamed, to be named again.
        const std::shared_ptr<FileSystemVolume> volume = session.Volumes()->First();
        volume->PrepareChildren(results, parent, [] { return true; });
        EXPECT_EQ(tree.Text(child), "DIR_99");
        EXPECT_EQ(results.FolderOfItem(parent)->named, 0u);
    }

    gate->HoldEachRead();
    session.PrepareChildren(parent);
    // The naming waits inside a read.
    ASSERT_TRUE(gate->WaitForReaderOr([&session] { return !session.WorkRunning(); }));
    {
        test::ReleaseIfHeldTooLong watch(*gate);
        ASSERT_TRUE(session.StartListing(parent));
        watch.Done();
        EXPECT_FALSE(watch.ReleasedLate()) << "the listing's start waited for the naming's read";
    }
    EXPECT_TRUE(session.ListBusy());
    EXPECT_TRUE(session.WorkRunning());
    gate->Release();
    while (session.ListBusy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(session.FinishListing());
    session.FinishNaming();
    EXPECT_FALSE(session.WorkRunning());

    EXPECT_EQ(tree.Text(child), name);
    EXPECT_EQ(results.FolderOfItem(parent)->named, 1u);
    const std::map<std::string, Row> rows = ListedRows(session);
    EXPECT_TRUE(rows.count(name)) << name;
    EXPECT_FALSE(rows.count("DIR_99"));
}

// The found-file count the search shows, by where the kind keeps its files:
// a FAT scan counts the files of the folders it finds (its store holds none
// of them), an NTFS scan stores each file as it finds it, the exFAT walk
// hands its files to the store when it ends. While the scan waits inside a
// read its own count stands where the store is not yet the whole truth; at
// the end the count is the store's where the store holds the files, as the
// dialog's counters and torvane_e2e both take it from the session. A store
// held by another thread is not waited for.
TEST(SearchSessionCounters, TheFoundFileCountIsTheStoresWhereTheKindKeepsItsFilesThere)
{
    struct CountCase {
        Case partition;
        bool storeWhileRunning;  // the store's size replaces the count while the scan runs
        bool storeAtEnd;         // ... once the scan ended
    };
    const CountCase cases[] = {
        {{1, "FAT32"}, false, false},
        {{5, "FAT16"}, false, false},
        {{2, "NTFS"}, true, true},
        {{6, "exFAT"}, false, true},
    };
    if (test::ManifestOfPartition(test::LoadManifest("mbr.img"), 1).empty())
        GTEST_SKIP() << "fixture mbr.img not unpacked";
    constexpr std::uint64_t kPlanted = 987654;  // no scan of the fixture counts this many
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.partition.fs);
        auto gate = std::make_shared<test::GatedDevice>(OpenFileDevice(test::FixtureImage("mbr.img").string()));
        SearchSession session(RecoveryMode::Basic);
        gate->HoldEachRead();
        ASSERT_TRUE(session.StartScan(FixturePartition(c.partition, gate)));
        // The scan waits inside its first read of the boot sector: the
        // results were reset and the kind set before it.
        ASSERT_TRUE(gate->WaitForReaderOr([&session] { return !session.ScanRunning(); }));
        ScanResults& results = session.Results();
        SetResultsKind(results, FsKindFromText(c.partition.fs));
        results.FoundFileCount = kPlanted;
        session.RefreshFoundFileCount();
        EXPECT_EQ(results.FoundFileCount.load() == kPlanted, !c.storeWhileRunning);
        results.FoundFileCount = kPlanted;
        {
            // Another thread holds the store: the count stays as it is.
            std::atomic<bool> held{false}, done{false};
            std::thread holder([&] {
                auto lock = results.Lock();
                held = true;
                while (!done)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            while (!held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            session.RefreshFoundFileCount();
            done = true;
            holder.join();
            EXPECT_EQ(results.FoundFileCount.load(), kPlanted);
        }
        gate->Release();
        while (session.ScanRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(session.FinishScan());
        ASSERT_FALSE(session.ScanJob()->GeometryFailed());
        std::size_t stored = 0;
        {
            auto lock = results.Lock();
            stored = results.FoundEntries().size();
        }
        if (c.storeAtEnd) {
            EXPECT_GT(stored, 0u);
            EXPECT_EQ(results.FoundFileCount.load(), stored);
        } else {
            // The FAT scan's own count of the files it found, untouched.
            EXPECT_GT(results.FoundFileCount.load(), 0u);
            results.FoundFileCount = kPlanted;
            session.RefreshFoundFileCount();
            EXPECT_EQ(results.FoundFileCount.load(), kPlanted);
        }
    }
}

// Back forgets everything: a second scan starts from nothing.
// A volume whose geometry cannot be found says so once (the dialog would
// otherwise show the same box twice, the second over the end of the search).
TEST(SearchSessionMessages, AnUnusableVolumeIsReportedOnce)
{
    class Messages final : public SearchSessionObserver {
    public:
        void OnMessage(const std::string& text) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(text);
        }
        void OnScanEnded() override
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            cv.notify_all();
        }
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::string> texts;
        bool ended = false;
    } messages;
    SearchSession session;
    session.SetObserver(&messages);
    CurrentPartition p;
    p.Device = MakeMemoryDevice("blank ntfs", std::string(2048 * 512, '\0'));
    p.Descriptor.FsType = "NTFS";
    p.Descriptor.EndSector = 2048;
    ASSERT_TRUE(session.StartScan(p));
    {
        std::unique_lock<std::mutex> lock(messages.mutex);
        ASSERT_TRUE(messages.cv.wait_for(lock, std::chrono::seconds(30), [&] { return messages.ended; }));
    }
    ASSERT_TRUE(session.FinishScan());
    session.SetObserver(nullptr);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts.front(), kUnableToCalculateText);
}

TEST(SearchSessionReset, BackForgetsTheResultAndItsState)
{
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(FixturePartition(Case{5, "FAT16"})));
    ASSERT_TRUE(session.HasResults());
    session.SetResultsLogged(true);
    session.Reset();
    EXPECT_EQ(session.ScanCount(), 0u);
    EXPECT_FALSE(session.HasResults());
    EXPECT_FALSE(session.ResultsLogged());
    EXPECT_TRUE(session.Volumes()->Empty());
    EXPECT_EQ(session.Results().Tree().NodeCount(), 0u);
    EXPECT_EQ(session.FileRows().RowCount(), 0);
}

// The window shows the latest hundred names a scan found: a take gives those,
// oldest first, however many came since the last one, and then none.
TEST(SearchSessionDisplay, ATakeGivesTheLatestHundredNamesOnce)
{
    SearchSession session(RecoveryMode::Basic);
    SetResultsKind(session.Results(), FsKind::Fat32);
    const auto insert = [&session](int from, int to) {
        for (int i = from; i < to; ++i)
            session.Results().InsertRecoveredFolder(kNoTreeNode, "folder " + std::to_string(i), 100 + i, 0, 0, 0, 0, 0,
                                                    0);
    };
    const auto names = [](int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i < to; ++i)
            out.push_back("folder " + std::to_string(i));
        return out;
    };
    insert(0, 250);
    EXPECT_EQ(session.TakeScanDisplay().liveFolders, names(150, 250));
    EXPECT_TRUE(session.TakeScanDisplay().liveFolders.empty());
    insert(250, 280);
    EXPECT_EQ(session.TakeScanDisplay().liveFolders, names(250, 280));
    insert(280, 290);
    session.Reset();
    EXPECT_TRUE(session.TakeScanDisplay().liveFolders.empty());
}

// Two sessions scan two volumes at the same time without a word between
// them: nothing a scan or a save needs is program-wide.
TEST(SearchSessionReset, TwoSessionsSaveTheirOwnVolumes)
{
    SearchSession fat(RecoveryMode::Basic), ntfs(RecoveryMode::Basic);
    test::TempDir a, b;
    test::SavedEverything savedFat, savedNtfs;
    std::thread other([&] { savedNtfs = test::ScanAndSaveEverything(ntfs, FixturePartition(Case{2, "NTFS"}), b.path()); });
    savedFat = test::ScanAndSaveEverything(fat, FixturePartition(Case{1, "FAT32"}), a.path());
    other.join();
    ASSERT_TRUE(savedFat.ran);
    ASSERT_TRUE(savedNtfs.ran);
    EXPECT_EQ(savedFat.failed, 0u);
    EXPECT_EQ(savedNtfs.failed, 0u);
    for (const auto& [partition, dir] : {std::make_pair(1, a.path()), std::make_pair(2, b.path())}) {
        for (const test::ManifestEntry& e : test::ManifestOfPartition(test::LoadManifest("mbr.img"), partition)) {
            if (!e.HasContent())
                continue;
            const fs::path saved = SavedPath(dir, e);
            EXPECT_EQ(test::Sha256OfFile(saved.string()), e.sha256) << partition << e.path;
        }
    }
}

}  // namespace
}  // namespace torvane
