// The lost-directory arrangement on random folder sets: every folder's place,
// its position among its siblings, its text, the order the folders were made
// in and what stays under "KZU_Miscellaneous" are pinned by a fingerprint of
// the whole result, for FAT, exFAT and NTFS, Basic and Deep, with and without
// an interim placement pass first. The fingerprints were taken from the
// arrangement as it stood before its passes were reworked for speed; a change
// of any of them is a change of what the user sees.
#include "fsrecovery/fat/fat_sweep.h"
#include "fsrecovery/fs_module_table.h"
#include "fsrecovery/store/folder_ids.h"
#include "fsrecovery/store/lost_directory_arrangement.h"
#include "fsrecovery/store/pending_directory_table.h"
#include "fsrecovery/store/recovered_folder.h"
#include "fsrecovery/store/root_directory_names.h"
#include "fsrecovery/store/scan_results.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace torvane {
namespace {

enum class Run { BasicFat, Ntfs };

struct Case {
    const char* label;
    const char* fs;
    int mode;              // 1 Basic, 2 Deep
    Run run;
    std::uint64_t seed;
    int rows;
    bool interimFirst;     // a placement pass over the first half before the rest is queued
    std::uint64_t expected;
};

// A folder set of random shape: most folders name an earlier folder, some a
// later one, some a parent never found, a few themselves or each other;
// some ids come twice; names repeat among siblings ("DIR..." names too, so
// the clash suffix is exercised, under small parents and under one parent of
// many children); a few names carry blanks or are the miscellaneous name.
class FolderSet {
public:
    FolderSet(const Case& c) : c_(c), rng_(c.seed) {}

    // The next row and its name.
    std::pair<PendingDirectory, std::string> Next(std::size_t i)
    {
        const bool ntfs = c_.run == Run::Ntfs;
        const std::uint64_t rootId = ntfs ? kNtfsRootId : (IsExfat() ? 4 : 0);
        PendingDirectory row;
        row.self = 100 + i;
        if (i > 10 && rng_() % 50 == 0)
            row.self = 100 + rng_() % i;                             // an id found twice
        const std::uint64_t r = rng_() % 100;
        if (i < 8 || r < 6)
            row.parent = rootId;
        else if (r < 62)
            row.parent = 100 + rng_() % i;                           // an earlier folder
        else if (r < 72)
            row.parent = 100 + i + 1 + rng_() % (c_.rows - i);       // a later folder (or none)
        else if (r < 78)
            row.parent = 100000 + rng_() % 50;                       // never found
        else if (r < 79)
            row.parent = row.self;                                   // itself
        else if (r < 80)
            row.parent = 5;                                          // cluster 5 / the NTFS root
        else
            row.parent = 103;                                        // a parent of many children
        std::string name;
        switch (rng_() % 10) {
        case 0:
        case 1:
        case 2: name = "DIR" + std::to_string(rng_() % 6); break;
        case 3: name = "DIR_" + std::to_string(100 + rng_() % 40); break;
        case 4: name = "Photos" + std::to_string(rng_() % 3); break;
        case 5: name = " spaced " + std::to_string(rng_() % 3) + " "; break;
        case 6: name = rng_() % 8 == 0 ? std::string(kMiscFolderName) : "Docs"; break;
        default: name = "F" + std::to_string(i); break;
        }
        row.date = rng_() % 0x10000;
        row.time = rng_() % 0x10000;
        row.deleted = rng_() % 3 == 0;
        row.cluster0Start = c_.mode == 2 ? 2048 + rng_() % 2 : 0;
        row.fileCount = rng_() % 4;
        return {row, name};
    }
    bool IsExfat() const { return std::string(c_.fs) == "exFAT"; }
    std::mt19937_64& Rng() { return rng_; }

private:
    const Case& c_;
    std::mt19937_64 rng_;
};

void Mix(std::uint64_t& h, const std::string& s)
{
    for (unsigned char ch : s) {
        h ^= ch;
        h *= 0x100000001b3ull;
    }
    h ^= 0xFF;
    h *= 0x100000001b3ull;
}

// The whole result as text: the tree in pre-order (depth, text, record), the
// folders in the order they were made, the miscellaneous folder, the rows
// left pending.
std::string Describe(ScanResults& r)
{
    std::string out;
    TreeModel& t = r.Tree();
    for (TreeNodeId n = t.NextPreOrder(kNoTreeNode); n != kNoTreeNode; n = t.NextPreOrder(n)) {
        out += std::to_string(t.Depth(n)) + " " + t.Text(n);
        if (const RecoveredFolder* rec = r.FolderOfItem(n))
            out += " #" + std::to_string(rec->sequence) + " " + std::to_string(rec->selfId) + "<" +
                   std::to_string(rec->parentId) + " d" + std::to_string(rec->date) + " t" +
                   std::to_string(rec->time) + " x" + std::to_string(rec->deleted) + " k" +
                   std::to_string(rec->fsKey) + " n" + std::to_string(rec->fileCount);
        out += "\n";
    }
    for (std::size_t s = 0; s < r.FolderCount(); ++s) {
        const RecoveredFolder* rec = r.FolderAt(s);
        out += "@" + std::to_string(rec->treeItem) + " " + rec->name + "\n";
    }
    const std::size_t rows = r.PendingDirectories().Count();
    out += "misc " + std::to_string(r.MiscFolderItem()) + " rows " + std::to_string(rows) + "\n";
    for (std::size_t i = 0; i < r.PendingDirectories().Count(); ++i) {
        const PendingDirectory& row = r.PendingDirectories().Row(i);
        out += "row " + std::to_string(row.self) + "<" + std::to_string(row.parent) + (row.placed ? " A" : "") + "\n";
    }
    return out;
}

std::uint64_t Fingerprint(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    Mix(h, text);
    return h;
}

void Arrange(ScanResults& r, const Case& c, bool interim, const StopTest& stop = {})
{
    if (c.run == Run::BasicFat) {
        // The exFAT sets' root is at cluster 4.
        const std::uint64_t rootFolderId = r.Kind() == FsKind::Exfat ? ExfatRootFolderId(4) : 0;
        if (interim) {
            r.SortPendingDirectories();
            ArrangeBasicFatDirectories(r, rootFolderId, nullptr, true, stop);
        } else {
            RunBasicFatSteps(r, rootFolderId);
        }
        return;
    }
    r.PurgePlacedPendingDirectories();
    r.SortPendingDirectories();
    // Deep's step-5 hook: the parents Deep finds late (here: two of the never-found ones).
    auto addMissing = [&r] {
        if (r.IndexedFolders().Contains(100001))
            return;
        r.InsertRecoveredFolder(r.MiscFolderItem() != kNoTreeNode ? r.MiscFolderItem() : r.Tree().RootItem(),
                                "found late", 100001, 0, 0, kMiscFolderId, 0, 2048, 0);
        r.InsertRecoveredFolder(r.Tree().RootItem(), "found late too", 100002, 0, 0, kNtfsRootId, 0, 2048, 0);
        MoveChildRowsIntoTree(r, 100001, r.IndexedFolders().Find(100001));
    };
    ArrangeLostDirectories(r, !interim, nullptr, interim, stop, addMissing);
}

std::string ArrangeCase(const Case& c)
{
    ScanResults r;
    SetResultsKind(r, FsKindFromText(c.fs));
    r.SetRecoveryMode(RecoveryModeOfNumber(c.mode));
    FolderSet set(c);
    r.EnsureRootItem();
    if (c.run == Run::BasicFat)
        r.AddPendingDirectory(kMiscFolderName, 0, kMiscFolderId, kNtfsRootId, 0, 0);
    else
        r.InsertRecoveredFolder(r.Tree().RootItem(), kMiscFolderName, kMiscFolderId, 0, 0, kNtfsRootId, 0, 0, 0);
    // Root-directory names whose clusters held no folder (drained into the rows on FAT).
    for (std::uint32_t k = 0; k < 3; ++k) {
        RootDirectoryName n;
        n.self = 90000 + k;
        n.name = "ROOTNAME" + std::to_string(k % 2);
        n.date = static_cast<std::uint16_t>(k);
        r.RootDirectoryNames().Add(n);
    }
    const std::size_t half = c.interimFirst ? static_cast<std::size_t>(c.rows) / 2 : 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.rows); ++i) {
        if (c.interimFirst && i == half) {
            // The interim worker's pass, stopped once partway and then run whole.
            int left = 40;
            Arrange(r, c, true, [&left] { return left-- <= 0; });
            Arrange(r, c, true);
        }
        auto [row, name] = set.Next(i);
        r.AddPendingRow(row, std::move(name));
    }
    Arrange(r, c, false);

    // The child-text index after the arrangement: renames under a small and
    // under a large parent, then folders whose names clash with old and new texts.
    std::string out = Describe(r);
    for (std::uint64_t parentId : {103u, 110u}) {
        TreeNodeId parent = r.IndexedFolders().Find(parentId);
        if (parent == kNoTreeNode)
            continue;
        auto kids = r.Tree().Children(parent);
        for (std::size_t k = 0; k < kids.size() && k < 3; ++k)
            r.RenameFolder(*r.FolderOfItem(kids[k]), "DIR_renamed" + std::to_string(k % 2));
        for (const char* name : {"DIR0", "DIR_renamed0", "DIR_renamed1", "DIR1", "DIR5"}) {
            TreeNodeId child = kNoTreeNode;
            const bool clash = r.FindDirNameChild(parent, name, &child);
            out += std::string(name) + (clash ? " clash " : " free ") + std::to_string(child) + "\n";
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            TreeNodeId item = r.InsertRecoveredFolder(parent, k == 0 ? "DIR_renamed0" : "DIR2",
                                                      200000 + parentId * 10 + k, 0, 0, parentId, 0, 0, 0);
            out += r.Tree().Text(item) + "\n";
        }
    }
    return out;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class ArrangementFingerprint : public ::testing::TestWithParam<Case> {};

TEST_P(ArrangementFingerprint, ResultIsUnchanged)
{
    const Case& c = GetParam();
    const std::string text = ArrangeCase(c);
    const std::uint64_t fp = Fingerprint(text);
    EXPECT_EQ(fp, c.expected) << c.label << ": fingerprint 0x" << std::hex << fp;
    // The same folder set again gives the same result (nothing depends on addresses or earlier runs).
    EXPECT_EQ(ArrangeCase(c), text);
}

const Case kCases[] = {
    {"fat32", "FAT32", 1, Run::BasicFat, 1, 3000, false, 0xae6d91bbd81d19a2ull},
    {"fat32_interim", "FAT32", 1, Run::BasicFat, 2, 3000, true, 0x91ea0499cba380baull},
    {"fat16_small", "FAT16", 1, Run::BasicFat, 3, 200, false, 0x6fd159c14fd32191ull},
    {"exfat", "exFAT", 1, Run::BasicFat, 4, 3000, true, 0x5c9a73ee79faab17ull},
    {"ntfs_basic", "NTFS", 1, Run::Ntfs, 5, 3000, false, 0xf0a4248ce95eb664ull},
    {"ntfs_basic_interim", "NTFS", 1, Run::Ntfs, 6, 3000, true, 0xe75db0cfdf2f78ecull},
    {"ntfs_deep", "NTFS", 2, Run::Ntfs, 7, 3000, true, 0xa624e4f87ad5631full},
};

INSTANTIATE_TEST_SUITE_P(Sets, ArrangementFingerprint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// The "DIR..." clash test of InsertRecoveredFolder under parents of every
// size: a parent of few children is answered from its children, a parent of
// many from the child-text index, which takes in the children present when
// the parent outgrows the walk. Renames before and after that point count.
TEST(DirNameClash, RenamesBeforeAndAfterAParentOutgrowsTheWalk)
{
    for (int children : {3, 16, 17, 40}) {
        SCOPED_TRACE(children);
        ScanResults r;
        SetResultsKind(r, FsKind::Fat32);
        TreeNodeId root = r.EnsureRootItem();
        TreeNodeId parent = r.InsertRecoveredFolder(root, "top", 10, 0, 0, 0, 0, 0, 1);
        std::uint32_t id = 100;
        TreeNodeId first = r.InsertRecoveredFolder(parent, "DIR1", id++, 0, 0, 10, 0, 0, 1);
        r.RenameFolder(*r.FolderOfItem(first), "DIR_early");
        for (int k = 1; k < children; ++k) {
            TreeNodeId item = r.InsertRecoveredFolder(parent, "DIR" + std::to_string(k % 5), id, 0, 0, 10, 0, 0, 1);
            const std::string plain = "DIR" + std::to_string(k % 5);
            EXPECT_EQ(r.Tree().Text(item), k <= 5 ? plain : plain + "_" + std::to_string(id));
            ++id;
        }
        TreeNodeId last = r.Tree().Child(parent, r.Tree().ChildCount(parent) - 1);
        const std::string lastText = r.Tree().Text(last);
        r.RenameFolder(*r.FolderOfItem(last), "DIR_late");
        TreeNodeId child = kNoTreeNode;
        EXPECT_TRUE(r.FindDirNameChild(parent, "DIR_early", &child));
        EXPECT_EQ(child, first);
        EXPECT_TRUE(r.FindDirNameChild(parent, "DIR_late", &child));
        EXPECT_EQ(child, last);
        EXPECT_EQ(r.FindDirNameChild(parent, "DIR1"), children > 1);
        if (lastText != "DIR_early") {
            EXPECT_FALSE(r.FindDirNameChild(parent, lastText)) << lastText;
        }
        EXPECT_FALSE(r.FindDirNameChild(parent, "Other"));
        EXPECT_FALSE(r.FindDirNameChild(root, "DIR_early"));
        TreeNodeId again = r.InsertRecoveredFolder(parent, "DIR_early", 999, 0, 0, 10, 0, 0, 1);
        EXPECT_EQ(r.Tree().Text(again), "DIR_early_999");
    }
}

}  // namespace
}  // namespace torvane
