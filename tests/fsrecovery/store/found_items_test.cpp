#include "fsrecovery/fat/fat_lost_folder_names.h"
#include "fsrecovery/fs_module_table.h"
#include "fsrecovery/store/folder_ids.h"
#include "fsrecovery/store/found_entry.h"
#include "fsrecovery/store/found_entry_store.h"
#include "fsrecovery/store/lost_directory_arrangement.h"
#include "fsrecovery/store/pending_directory_table.h"
#include "fsrecovery/store/scan_results.h"
#include "support/device_doubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace torvane {
namespace {

// "Root/a/b" style paths of every folder, with the record's ids.
std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> Dump(ScanResults& r)
{
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> out;
    TreeModel& t = r.Tree();
    std::map<TreeNodeId, std::string> path;
    for (TreeNodeId n = t.NextPreOrder(kNoTreeNode); n != kNoTreeNode; n = t.NextPreOrder(n)) {
        path[n] = (t.Parent(n) == kNoTreeNode ? "" : path[t.Parent(n)] + "/") + t.Text(n);
        if (auto* rec = r.FolderOfItem(n))
            out[path[n]] = {rec->selfId, rec->parentId};
        else
            out[path[n]] = {0, 0};
    }
    return out;
}

std::vector<std::uint64_t> SelfColumn(ScanResults& r)
{
    std::vector<std::uint64_t> v;
    for (std::size_t i = 0; i < r.PendingDirectories().Count(); ++i)
        v.push_back(r.PendingDirectories().Row(i).self);
    return v;
}

TEST(FoundItems, PendingRowsGoInBeforeTheLastRow)
{
    ScanResults r;
    for (std::uint64_t id : {1, 2, 3, 4})
        r.AddPendingDirectory("d", 0, id, 0, 0, 0);
    EXPECT_EQ(SelfColumn(r), (std::vector<std::uint64_t>{2, 3, 4, 1}));
    r.AddPendingDirectory("", 0, 77, 0, 0, 0);
    EXPECT_EQ(r.PendingDirectories().Name(3), "DIR_77");
}

TEST(FoundItems, InsertNamesRootAndDeduplicates)
{
    ScanResults r;
    SetResultsKind(r, FsKind::Fat32);
    TreeNodeId a = r.InsertRecoveredFolder(kNoTreeNode, "  Alpha ", 10, 1, 2, 0, 0, 0, 1);
    ASSERT_NE(a, kNoTreeNode);
    TreeNodeId root = r.Tree().RootItem();
    EXPECT_EQ(r.Tree().Text(root), "Root");
    EXPECT_EQ(r.Tree().Image(root), 0);
    EXPECT_EQ(r.Tree().Text(a), "Alpha");
    EXPECT_EQ(r.Tree().Image(a), 1);
    EXPECT_EQ(r.Tree().GetCheck(a), CheckState::Unchecked);
    EXPECT_EQ(r.Tree().Parent(a), root);

    // The same id again: the existing item, no second node.
    EXPECT_EQ(r.InsertRecoveredFolder(root, "Other", 10, 0, 0, 0, 0, 0, 1), a);
    EXPECT_EQ(r.FolderCount(), 1u);

    // Blank names, DIR clashes and plain clashes.
    TreeNodeId blank = r.InsertRecoveredFolder(root, "   ", 11, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(r.Tree().Text(blank), "DIR_11");
    TreeNodeId d1 = r.InsertRecoveredFolder(root, "DIR7", 12, 0, 0, 0, 0, 0, 1);
    TreeNodeId d2 = r.InsertRecoveredFolder(root, "DIR7", 13, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(r.Tree().Text(d1), "DIR7");
    EXPECT_EQ(r.Tree().Text(d2), "DIR7_13");
    TreeNodeId p2 = r.InsertRecoveredFolder(root, "Alpha", 14, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(r.Tree().Text(p2), "Alpha");
    EXPECT_TRUE(r.IsIndexedFolderCluster(14));
    EXPECT_FALSE(r.IsIndexedFolderCluster(15));
}

TEST(FoundItems, MiscellaneousFolderRulesAndRootNormalisation)
{
    ScanResults r;
    SetResultsKind(r, FsKind::Fat16);
    EXPECT_EQ(r.InsertRecoveredFolder(kNoTreeNode, "KZU_Miscellaneous", 9, 0, 0, 0, 0, 0, 1), kNoTreeNode);
    TreeNodeId misc = r.InsertRecoveredFolder(kNoTreeNode, "KZU_Miscellaneous", kMiscFolderId, 0, 0, 5, 0, 0, 1);
    ASSERT_NE(misc, kNoTreeNode);
    EXPECT_EQ(r.MiscFolderItem(), misc);
    EXPECT_EQ(r.InsertRecoveredFolder(kNoTreeNode, "KZU_Miscellaneous", kMiscFolderId, 0, 0, 5, 0, 0, 1), misc);
    EXPECT_EQ(r.FolderOfItem(misc)->parentId, 0u);   // on FAT the misc folder hangs off the FAT root
    // On FAT, cluster 5 is a folder like any other: a child of it keeps parent 5.
    TreeNodeId c5 = r.InsertRecoveredFolder(r.Tree().RootItem(), "c", 5, 0, 0, 0, 0, 0, 1);
    TreeNodeId d = r.InsertRecoveredFolder(c5, "d", 6, 0, 0, 5, 0, 0, 1);
    EXPECT_EQ(r.FolderOfItem(d)->parentId, 5u);

    ScanResults ntfs;
    ntfs.SetFsName("NTFS");
    TreeNodeId n = ntfs.InsertRecoveredFolder(kNoTreeNode, "x", 40, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(ntfs.FolderOfItem(n)->parentId, 5u);
}

TEST(FoundItems, LiveFolderAndNewFatFolderEvents)
{
    struct Events : ResultsEvents {
        std::vector<std::string> live;
        std::vector<std::uint32_t> fat;
        void OnLiveFolder(const std::string& name) override { live.push_back(name); }
        void OnNewFatFolder(std::uint32_t id) override { fat.push_back(id); }
    } events;
    ScanResults r;
    SetResultsKind(r, FsKind::Fat32);
    r.SetEvents(&events);
    r.InsertRecoveredFolder(kNoTreeNode, "a", 3, 0, 0, 0, 0, 0, 0);
    r.InsertRecoveredFolder(kNoTreeNode, "b", 4, 0, 0, 0, 0, 0, 2);   // file count known
    EXPECT_EQ(events.live, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(events.fat, (std::vector<std::uint32_t>{3}));
}

class Arrangement : public ::testing::Test {
protected:
    ScanResults r;
    void SetUp() override
    {
        SetResultsKind(r, FsKind::Fat32);
        r.EnsureRootItem();
        r.AddPendingDirectory(kMiscFolderName, 0, kMiscFolderId, 5, 0, 0);
    }
    void Steps()
    {
        r.PurgePlacedPendingDirectories();
        r.SortPendingDirectories();
        ArrangeBasicFatDirectories(r, 0, nullptr, false);
    }
};

TEST_F(Arrangement, ChainOfThreeIsPlacedInOneWalk)
{
    r.AddPendingDirectory("third", 0, 30, 20, 0, 0);
    r.AddPendingDirectory("second", 0, 20, 10, 0, 0);
    r.AddPendingDirectory("first", 0, 10, 0, 0, 0);
    Steps();
    auto d = Dump(r);
    EXPECT_EQ(d.count("Root/first/second/third"), 1u);
    EXPECT_EQ(d["Root/first/second/third"], std::make_pair(30u, 20u));
    EXPECT_EQ(d.count("Root/KZU_Miscellaneous"), 1u);
    EXPECT_EQ(r.PendingDirectories().Count(), 0u);
}

TEST_F(Arrangement, OrphansAndCyclesEndUnderTheMiscellaneousFolder)
{
    r.AddPendingDirectory("orphan", 0, 40, 999, 0, 0);
    r.AddPendingDirectory("child", 0, 41, 40, 0, 0);
    // A and B name each other as parent; neither loops.
    r.AddPendingDirectory("A", 0, 50, 60, 0, 0);
    r.AddPendingDirectory("B", 0, 60, 50, 0, 0);
    // A folder that names itself as its parent.
    r.AddPendingDirectory("self", 0, 70, 70, 0, 0);
    Steps();
    auto d = Dump(r);
    EXPECT_EQ(d.count("Root/KZU_Miscellaneous/orphan/child"), 1u);
    EXPECT_EQ(d["Root/KZU_Miscellaneous/orphan"].second, kMiscFolderId);
    EXPECT_EQ(d.count("Root/KZU_Miscellaneous/B/A"), 1u);
    EXPECT_EQ(d.count("Root/KZU_Miscellaneous/self"), 1u);
    EXPECT_EQ(r.PendingDirectories().Count(), 0u);
}

TEST_F(Arrangement, FolderAtClusterFiveKeepsItsChildren)
{
    r.AddPendingDirectory("c", 0, 5, 0, 0, 0);
    r.AddPendingDirectory("d", 0, 6, 5, 0, 0);
    r.AddPendingDirectory("e", 0, 7, 5, 0, 0);
    Steps();
    auto d = Dump(r);
    EXPECT_EQ(d.count("Root/c/d"), 1u);
    EXPECT_EQ(d.count("Root/c/e"), 1u);
}

TEST_F(Arrangement, InterimPlacesKnownParentsOnly)
{
    r.AddPendingDirectory("child", 0, 21, 20, 0, 0);
    r.AddPendingDirectory("top", 0, 20, 0, 0, 0);
    r.AddPendingDirectory("lost", 0, 22, 999, 0, 0);
    ArrangeBasicFatDirectories(r, 0, nullptr, true);
    auto d = Dump(r);
    EXPECT_EQ(d.count("Root/top"), 1u);
    EXPECT_EQ(d.count("Root/top/child"), 0u) << "its row came before its parent's";
    EXPECT_EQ(d.count("Root/KZU_Miscellaneous/lost"), 0u);
    // The final run places the rest exactly once.
    Steps();
    d = Dump(r);
    EXPECT_EQ(d.count("Root/top/child"), 1u);
    EXPECT_EQ(d.count("Root/KZU_Miscellaneous/lost"), 1u);
    EXPECT_EQ(r.FolderCount(), 4u);
}

TEST_F(Arrangement, EmptyNamesTakeTheRunningNumber)
{
    r.AddPendingDirectory("top", 0, 20, 0, 0, 0);
    // a row without a name (the table's own Add: ScanResults names an empty one)
    {
        PendingDirectory row;
        row.self = 21;
        row.parent = 20;
        r.PendingDirectories().Add(row, "");
    }
    Steps();
    auto d = Dump(r);
    bool found = false;
    for (auto& [path, ids] : d)
        found = found || (path.rfind("Root/top/DIR_", 0) == 0 && ids.first == 21);
    EXPECT_TRUE(found);
}

TEST(NtfsArrangement, RootRecordIsNeverAFolderAndTopLevelIsSorted)
{
    ScanResults r;
    r.SetFsName("NTFS");
    r.EnsureRootItem();
    r.InsertRecoveredFolder(r.Tree().RootItem(), kMiscFolderName, kMiscFolderId, 0, 0, 5, 0, 0, 0);
    r.AddPendingDirectory("zeta", 0, 64, 5, 0, 0);
    r.AddPendingDirectory("$Root", 0, 5, 5, 0, 0);
    r.AddPendingDirectory("alpha", 0, 65, 5, 0, 0);
    r.AddPendingDirectory("sub", 0, 66, 65, 0, 0);
    r.AddPendingDirectory("gone", 0, 67, 1234, 0, 0);
    r.SortPendingDirectories();
    ArrangeLostDirectories(r, true, nullptr, false);
    auto d = Dump(r);
    EXPECT_EQ(d.count("Root/alpha/sub"), 1u);
    EXPECT_EQ(d.count("Root/KZU_Miscellaneous/gone"), 1u);
    EXPECT_EQ(d.count("Root/$Root"), 0u);
    TreeModel& t = r.Tree();
    auto kids = t.Children(t.RootItem());
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(t.Text(kids[0]), "alpha");
    EXPECT_EQ(t.Text(kids[1]), "KZU_Miscellaneous");
    EXPECT_EQ(t.Text(kids[2]), "zeta");
}

// The store's folder index and its refiling keep exactly the order that
// sorting by folder (stable) when the scan ends, refiling, and sorting again
// gives (the scan log writes the store in that order), also when the sort
// and the refiling are made in one move, when the files were found in
// folder order, and for files added after the index was made, in order or
// out of it.
TEST(FoundEntryStoreTest, IndexAndRefileMatchAStableSort)
{
    struct Case {
        const char* what;
        std::vector<std::uint64_t> parents;   // in the order found
        std::vector<std::uint64_t> lost;      // entries of these folders are refiled
    };
    // Many folders on both sides of the miscellaneous folder, most of them
    // lost on one side and few on the other, names too long to be kept
    // inside the string: the refiling's partitions take either part aside.
    auto mixed = [](unsigned seed, unsigned lostEvery) {
        Case c{"mixed", {}, {}};
        std::uint64_t x = seed;
        for (int i = 0; i < 300; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            const std::uint64_t folder = (x >> 33) % 40;
            c.parents.push_back(folder < 20 ? 100 + folder : 0x0FFFFFFF + folder - 19);
        }
        for (std::uint64_t f = 0; f < 40; ++f)
            if (f % lostEvery != 0)
                c.lost.push_back(f < 20 ? 100 + f : 0x0FFFFFFF + f - 19);
        return c;
    };
    const Case cases[] = {
        {"refiled below the target", {9, 3, 3, 0x0FFFFFFF, 7, 3, 9, 0x0FFFFFFF}, {3}},
        {"refiled above the target", {0x10000000, 5, 0x10000000, 5, 0x0FFFFFFF}, {0x10000000}},
        {"nothing refiled", {4, 2, 4}, {99}},
        {"folders with the top bit of 32", {0xFFFFFFF0, 7, 0x80000001, 7, 0xFFFFFFF0, 2}, {7}},
        {"empty store", {}, {3}},
        mixed(1, 7),  // most folders lost
        mixed(2, 1),  // none lost (every f % 1 == 0)
        {"few lost", mixed(3, 2).parents, {101, 0x0FFFFFFF + 3}},
        {"the target folder itself lost", {0x0FFFFFFF, 4, 0x0FFFFFFF, 6, 4}, {0x0FFFFFFF, 6}},
        {"a folder id past 32 bits", {0x100000000, 7, 3, 0x100000000, 3}, {3, 0x100000000}},
        {"found in folder order", {2, 2, 5, 5, 5, 9, 0x0FFFFFFF, 0x10000000, 0x10000000}, {5, 0x10000000}},
        {"found in folder order, nothing refiled", {4, 4, 6, 7, 7, 7, 0x100000000}, {99}},
        {"found in folder order but the last", {2, 2, 4, 5, 5, 4}, {5}},
    };
    // Sorted, then refiled (Refile); or both in one move on the store as
    // found, or on a store sorted already (SortByParentRefiling).
    enum class Way { SortThenRefile, InOneMove, InOneMoveSorted };
    for (const Case& c : cases)
    for (const Way way : {Way::SortThenRefile, Way::InOneMove, Way::InOneMoveSorted}) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(static_cast<int>(way));
        auto isLost = [&](std::uint64_t parent) {
            return std::find(c.lost.begin(), c.lost.end(), parent) != c.lost.end();
        };
        FoundEntryStore store;
        struct Named {
            std::uint64_t parentId;
            std::string name;
        };
        std::vector<Named> expected;
        for (std::size_t i = 0; i < c.parents.size(); ++i) {
            FoundEntry e;
            e.parentId = c.parents[i];
            const std::string name = "a found file with a long name number " + std::to_string(i);
            store.push_back(e, name);
            expected.push_back(Named{e.parentId, name});
        }
        std::size_t moved = 0, lostReported = 0;
        if (way == Way::SortThenRefile) {
            store.SortByParent();
            moved = store.Refile([&](const FoundEntry& e) { return isLost(e.parentId); }, kMiscFolderId);
        } else {
            if (way == Way::InOneMoveSorted)
                store.SortByParent();
            lostReported = store.SortByParentRefiling(isLost, kMiscFolderId);
        }
        std::size_t lostEntries = 0;
        for (const Named& e : expected)
            lostEntries += isLost(e.parentId) ? 1 : 0;
        // Sorted when the scan ended, refiled, sorted again.
        auto byParent = [](const Named& a, const Named& b) { return a.parentId < b.parentId; };
        std::stable_sort(expected.begin(), expected.end(), byParent);
        std::size_t lostCount = 0;
        for (Named& e : expected)
            if (isLost(e.parentId) && e.parentId != kMiscFolderId) {
                e.parentId = kMiscFolderId;
                ++lostCount;
            }
        std::stable_sort(expected.begin(), expected.end(), byParent);
        if (way == Way::SortThenRefile) {
            EXPECT_EQ(moved, lostCount);
        } else {
            EXPECT_EQ(lostReported, lostEntries);
        }
        EXPECT_TRUE(store.Sorted());
        ASSERT_EQ(store.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(store[i].Name(), expected[i].name) << i;
            EXPECT_EQ(store[i].parentId, expected[i].parentId) << i;
        }
        // Every folder's run through the index, and none for a folder without files.
        std::map<std::uint64_t, std::vector<std::string>> byFolder;
        for (const Named& e : expected)
            byFolder[e.parentId].push_back(e.name);
        for (const auto& [folder, names] : byFolder) {
            auto [first, last] = store.Range(folder);
            ASSERT_EQ(last - first, names.size());
            EXPECT_EQ(store.CountOf(folder), names.size());
            for (std::size_t i = first; i < last; ++i)
                EXPECT_EQ(store[i].Name(), names[i - first]);
        }
        EXPECT_EQ(store.CountOf(123456), 0u);
        // An addition after the index undoes it; the next look-up sorts
        // again. So does one that comes after every folder of the store.
        FoundEntry late;
        late.parentId = 1;
        store.push_back(late, "late");
        auto [first, last] = store.Range(1);
        ASSERT_EQ(last - first, 1u);
        EXPECT_EQ(store[first].Name(), "late");
        FoundEntry last1;
        last1.parentId = 0x200000000;
        store.push_back(last1, "after every folder");
        auto [lastFirst, lastEnd] = store.Range(0x200000000);
        ASSERT_EQ(lastEnd - lastFirst, 1u);
        EXPECT_EQ(store[lastFirst].Name(), "after every folder");
        EXPECT_EQ(lastEnd, store.size());
        std::size_t counted = 0;
        for (const auto& [folder, names] : byFolder) {
            EXPECT_EQ(store.CountOf(folder), names.size());
            counted += names.size();
        }
        EXPECT_EQ(counted + 2, store.size());  // the two added late
        for (std::size_t i = 1; i < store.size(); ++i)
            EXPECT_LE(store[i - 1].parentId, store[i].parentId) << i;
    }
}

// Names live in the store's names, not in the entries: every name comes back
// byte for byte (empty, one byte, blocks' worth, past the two-byte length,
// bytes that are no text), with the from-index mark beside it, through growth,
// renaming, copies between stores and a sort; clear() forgets them.
// Fetching a folder's files ahead finds the folder's run as Range does and
// reads nothing outside the store: not before the store is sorted, not for
// a folder it does not hold, not with a run kept from before the store was
// emptied (the checked builds would see a read past the end).
TEST(FoundEntryStoreTest, FetchingAheadFindsTheRunAndStaysInsideTheStore)
{
    using Fetch = FoundEntryStore::Fetch;
    FoundEntryStore store;
    for (std::uint64_t i = 0; i < 100; ++i) {
        FoundEntry e;
        e.parentId = 10 + (i * 7) % 5;  // folders 10..14, filed out of order
        store.push_back(e, "name " + std::to_string(i));
    }
    FoundEntryStore::FetchAhead unsorted{12};
    for (Fetch step : {Fetch::IndexSlot, Fetch::Entries, Fetch::MoreEntries, Fetch::Names, Fetch::MoreNames})
        store.PrefetchRun(unsorted, step);
    EXPECT_EQ(unsorted.count, 0u);  // nothing sorted or indexed by a hint
    EXPECT_FALSE(store.Sorted());
    store.SortByParent();
    for (std::uint64_t folder : {10, 12, 14, 99}) {
        FoundEntryStore::FetchAhead ahead{folder};
        for (Fetch step : {Fetch::IndexSlot, Fetch::Entries, Fetch::MoreEntries, Fetch::Names, Fetch::MoreNames})
            store.PrefetchRun(ahead, step);
        const auto [first, last] = store.Range(folder);
        EXPECT_EQ(ahead.count, last - first) << folder;
        if (ahead.count != 0) {
            EXPECT_EQ(ahead.first, first) << folder;
        }
    }
    FoundEntryStore::FetchAhead stale{14};
    store.PrefetchRun(stale, Fetch::Entries);
    ASSERT_EQ(stale.count, 20u);
    store.clear();
    store.PrefetchRun(stale, Fetch::Names);
    store.PrefetchRun(stale, Fetch::MoreEntries);
    FoundEntry one;
    one.parentId = 14;
    store.push_back(one, "one");
    store.SortByParent();
    for (Fetch step : {Fetch::MoreEntries, Fetch::Names, Fetch::MoreNames})
        store.PrefetchRun(stale, step);  // the old run reaches past the one entry
    FoundEntryStore::FetchAhead fresh{14};
    store.PrefetchRun(fresh, Fetch::Entries);
    EXPECT_EQ(fresh.first, 0u);
    EXPECT_EQ(fresh.count, 1u);
}

TEST(FoundEntryStoreTest, NamesComeBackExactlyWithTheirMarks)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    const std::vector<std::string> names = {
        "",
        "a",
        "IMG_1000001.JPG",
        "Holiday photo 123456.jpg",
        std::string("a\0b", 3),
        bytes,
        "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt",
        std::string(4095, 'x'),
        std::string(70000, 'y'),    // longer than a block, and than the two-byte length says
        std::string(0xFFFE, 'z'),   // the longest that the two-byte length holds
        std::string(0xFFFF, 'w'),   // the first that needs the wide length
        "after the long ones",
    };
    FoundEntryStore store;
    // Many rounds: the names fill several blocks, the entries grow their table.
    constexpr std::size_t kRounds = 300;
    for (std::size_t round = 0; round < kRounds; ++round)
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (round > 0 && names[k].size() > 1000)
                continue;
            FoundEntry e;
            e.parentId = 1000 - round;   // added in the reverse of folder order
            e.ownId = round * 100 + k;
            e.SetFromIndex((round + k) % 3 == 0);
            store.push_back(e, names[k]);
        }
    auto nameOf = [&](const FoundEntry& e) { return names[e.ownId % 100]; };
    auto check = [&](const FoundEntryStore& s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const FoundEntry& e = s[i];
            ASSERT_EQ(e.Name(), nameOf(e)) << i;
            EXPECT_EQ(e.FromIndex(), (e.ownId / 100 + e.ownId % 100) % 3 == 0) << i;
        }
    };
    check(store);
    // A copy of an entry reads the store's bytes; the sort moves entries, not names.
    const FoundEntry copy = store[3];
    store.SortByParent();
    EXPECT_EQ(store[0].parentId, 1000 - (kRounds - 1));
    check(store);
    EXPECT_EQ(copy.Name(), names[3]);

    // Renamed: the new name, the mark and the place stay; the name may be
    // one of the store's own.
    const std::size_t at = store.size() / 2;
    const FoundEntry before = store[at];
    store.Rename(at, store[0].Name());
    EXPECT_EQ(store[at].Name(), store[0].Name());
    EXPECT_EQ(store[at].FromIndex(), before.FromIndex());
    EXPECT_EQ(store[at].ownId, before.ownId);
    store.Rename(at, "");
    EXPECT_EQ(store[at].Name(), "");
    EXPECT_EQ(store[at].FromIndex(), before.FromIndex());
    store.Rename(at, nameOf(before));
    check(store);
    // Marks set and cleared after the name keep it.
    FoundEntry& marked = store[at];
    marked.SetFromIndex(!before.FromIndex());
    EXPECT_EQ(marked.Name(), nameOf(before));
    marked.SetFromIndex(before.FromIndex());

    // Copied into another store, the names are that store's own: they stay
    // when the first store forgets its names.
    FoundEntryStore other;
    for (const FoundEntry& e : store)
        other.push_back(e);
    // And an entry added again from the same store.
    store.push_back(store[1]);
    EXPECT_EQ(store.back().Name(), store[1].Name());
    store.clear();
    EXPECT_TRUE(store.empty());
    check(other);
    FoundEntry fresh;
    fresh.ownId = 4;
    store.push_back(fresh, "fresh");
    EXPECT_EQ(store[0].Name(), "fresh");
    EXPECT_FALSE(store[0].FromIndex());
}

TEST(FoundItems, CommonChildFileSystem)
{
    TreeModel t;
    TreeNodeId disk = t.InsertChild(kNoTreeNode, "Disk");
    EXPECT_EQ(GetCommonChildFileSystem(t, disk), "");
    t.InsertChild(disk, "Partition - 1 ( FAT32 )");
    t.InsertChild(disk, "Partition - 2 ( FAT32 )");
    EXPECT_EQ(GetCommonChildFileSystem(t, disk), "FAT32");
    t.InsertChild(disk, "Partition - 3 ( NTFS )");
    EXPECT_EQ(GetCommonChildFileSystem(t, disk), "");
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// The end-of-scan message of unreadable folder sectors: the count and the
// folders named; sectors where a folder may have begun apart; nothing when
// every folder sector was read.
TEST(UnreadableFolders, TheMessageCountsAndNamesThem)
{
    EXPECT_EQ(UnreadableFolderSectorsText({}), "");
    EXPECT_EQ(UnreadableFolderSectorsText({{"/DCIM", 0}}), "");
    EXPECT_EQ(UnreadableFolderSectorsText({{"/", 1}, {"/DCIM", 2}}),
              "3 sectors of folders could not be read; the files and folders they held are missing from the "
              "results:\n  / (1 sector)\n  /DCIM (2 sectors)");
    EXPECT_EQ(UnreadableFolderSectorsText({{"", 4}}), "4 sectors where folders may have begun could not be read.");
    EXPECT_EQ(UnreadableFolderSectorsText({{"/A", 1}, {"", 1}}),
              "1 sector of folders could not be read; the files and folders they held are missing from the "
              "results:\n  /A (1 sector)\n\n1 sector where folders may have begun could not be read.");
    // The Deep Search: any sector of the range may have begun a folder.
    EXPECT_EQ(UnreadableFolderSectorsText({{"", 4}}, true),
              "4 sectors of the range could not be read; the rest of the range was searched. Files and folders "
              "whose entries lay in those sectors are missing from the results, and folders found inside a folder "
              "that began there are under KZU_Miscellaneous.");
    EXPECT_EQ(UnreadableFolderSectorsText({{"/A", 1}}, true), UnreadableFolderSectorsText({{"/A", 1}}));
    EXPECT_EQ(UnreadableFolderSectorsText({}, true), "");
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// A Deep result of two FAT volumes whose cluster numbers collide: a folder
// is found, indexed and named by (file system, cluster), never by the
// cluster alone.
TEST(FoundItemsKeyed, TwoVolumesWithCollidingClustersStayApart)
{
    ScanResults r;
    SetResultsKind(r, FsKind::Fat32);
    r.SetRecoveryMode(RecoveryMode::Deep);
    r.SetFileSystemCount(2);
    ASSERT_TRUE(r.FoldersKeyedByFileSystem());
    const TreeNodeId root = r.EnsureRootItem();
    const TreeNodeId parentA = r.InsertRecoveredFolder(root, "Parent", 7, 0, 0, 0, 0, 1000, 0);
    const TreeNodeId parentB = r.InsertRecoveredFolder(root, "Parent", 7, 0, 0, 0, 0, 5000, 0);
    ASSERT_NE(parentA, parentB);
    const TreeNodeId childA = r.InsertRecoveredFolder(parentA, "DIR_9", 9, 0, 0, 7, 0, 1000, 0);
    const TreeNodeId childB = r.InsertRecoveredFolder(parentB, "DIR_9", 9, 0, 0, 7, 0, 5000, 0);
    ASSERT_NE(childA, childB);

    EXPECT_TRUE(r.IsIndexedFolderCluster(9, 1000));
    EXPECT_TRUE(r.IsIndexedFolderCluster(9, 5000));
    EXPECT_FALSE(r.IsIndexedFolderCluster(9, 7777));
    EXPECT_FALSE(r.IsIndexedFolderCluster(11, 1000));
    EXPECT_TRUE(r.IsIndexedFolderCluster(9));
    EXPECT_EQ(r.FindFolderByParentSelf(7, 9, 0, 1000), r.FolderOfItem(childA));
    EXPECT_EQ(r.FindFolderByParentSelf(7, 9, 0, 5000), r.FolderOfItem(childB));
    EXPECT_EQ(r.FindFolderByParentSelf(7, 9, 0, 7777), nullptr);

    // The second volume's directory names its sub-folder at cluster 9: only
    // that volume's folder takes the name.
    auto device = std::make_shared<test::SparseDevice>(1 << 20);
    std::string sector(512, '\0');
    sector.replace(0, 11, "REALNAME   ");
    sector[11] = 0x10;
    sector[26] = 9;
    device->WriteSector(100, sector);
    FatVolume volume;
    volume.kind = FatKind::Fat32;
    volume.fs = FsKind::Fat32;
    volume.endSector = 2048;
    volume.endByte = 1 << 20;
    volume.sectorsPerCluster = 1;
    EXPECT_FALSE(NameLostFoldersFromDirSector(r, *device, volume, 100, 7, parentB));
    EXPECT_EQ(r.Tree().Text(childB), "REALNAME");
    EXPECT_EQ(r.Tree().Text(childA), "DIR_9");

    // One file system: the cluster alone, as in every other result.
    r.SetFileSystemCount(1);
    EXPECT_FALSE(r.FoldersKeyedByFileSystem());
    EXPECT_TRUE(r.IsIndexedFolderCluster(9, 7777));
    EXPECT_EQ(r.FindFolderByParentSelf(7, 9, 0, 7777), r.FolderOfItem(childA));
}

// The (file system, cluster) pairs are gathered at the first keyed question:
// they must cover the FAT folders inserted since the found stores were last
// emptied, before and after that question, and nothing else.
TEST(FoundItemsKeyed, KeyedClustersCoverTheFatFoldersSinceTheStoresWereEmptied)
{
    ScanResults r;
    r.SetRecoveryMode(RecoveryMode::Deep);
    r.SetFileSystemCount(2);
    r.SetFsName("NTFS");
    const TreeNodeId root = r.EnsureRootItem();
    r.InsertRecoveredFolder(root, "Ntfs", 20, 0, 0, 0, 0, 1000, 0);   // not a FAT folder
    SetResultsKind(r, FsKind::Fat32);
    ASSERT_TRUE(r.FoldersKeyedByFileSystem());
    r.InsertRecoveredFolder(root, "Before", 9, 0, 0, 0, 0, 1000, 0);   // before any question

    struct Case {
        std::uint32_t cluster;
        std::uint64_t fsKey;
        bool indexed;
    };
    auto check = [&r](const char* when, std::initializer_list<Case> cases) {
        for (const Case& c : cases)
            EXPECT_EQ(r.IsIndexedFolderCluster(c.cluster, c.fsKey), c.indexed)
                << when << ": cluster " << c.cluster << " of " << c.fsKey;
    };
    check("first question", {{9, 1000, true}, {9, 5000, false}, {20, 1000, false}, {11, 5000, false}});
    r.InsertRecoveredFolder(root, "After", 11, 0, 0, 0, 0, 5000, 0);   // after it
    check("second folder", {{9, 1000, true}, {11, 5000, true}, {11, 1000, false}});

    r.ClearFoundStores();
    check("stores emptied", {{9, 1000, false}, {11, 5000, false}});
    r.InsertRecoveredFolder(root, "Again", 12, 0, 0, 0, 0, 1000, 0);
    check("folder after emptying", {{12, 1000, true}, {9, 1000, false}});

    r.ForgetResults();
    check("results forgotten", {{12, 1000, false}});
    r.InsertRecoveredFolder(r.EnsureRootItem(), "Fresh", 13, 0, 0, 0, 0, 5000, 0);
    check("fresh result", {{13, 5000, true}, {12, 1000, false}});
}

}  // namespace
}  // namespace torvane
