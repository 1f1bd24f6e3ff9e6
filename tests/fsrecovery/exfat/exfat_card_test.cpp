// An exFAT card as `mkfs.exfat` formats every card of 32 GiB and more: the
// root at cluster 4, so the first folder (/DCIM) at cluster 5, the number
// that once stood for the root. Every folder stays at its place, every file
// is saved once, under its own folder, and scan logs of either form load.
#include "exfat_test_support.h"

#include "fsrecovery/scan_log_session.h"
#include "fsrecovery/search_session.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <set>

namespace torvane {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> ManifestFiles()
{
    std::map<std::string, std::string> out;
    for (const auto& m : test::LoadManifest("exfat-card.head"))
        if (m.HasContent())
            out[m.path.substr(1)] = m.sha256;
    return out;
}

// Every folder of the tree as a path below "Root", with its folder id.
std::set<std::string> FolderPaths(ScanResults& results)
{
    std::set<std::string> out;
    auto lock = results.Lock();
    const TreeModel& tree = results.Tree();
    const TreeNodeId root = tree.RootItem();
    for (TreeNodeId n = tree.NextPreOrder(root, root); n != kNoTreeNode; n = tree.NextPreOrder(n, root)) {
        std::string path;
        for (TreeNodeId p = n; p != root; p = tree.Parent(p))
            path = "/" + tree.Text(p) + path;
        const RecoveredFolder* f = results.FolderOfItem(n);
        out.insert(path + " " + std::to_string(f ? f->selfId : 0));
    }
    return out;
}

class ExfatCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_ = test::OpenExfatCard();
        if (!device_)
            GTEST_SKIP() << "fixture not unpacked";
    }
    DevicePtr device_;
};

TEST_F(ExfatCardTest, AFolderAtClusterFiveIsAnOrdinaryFolder)
{
    SearchSession session(RecoveryMode::Basic);
    test::TempDir out;
    test::SavedEverything saved = test::ScanAndSaveEverything(session, test::WholeVolume(device_), out.path());
    ASSERT_TRUE(saved.ran);
    EXPECT_EQ(FolderPaths(session.Results()),
              (std::set<std::string>{"/DCIM 5", "/DCIM/100MEDIA 6", "/KZU_Miscellaneous " +
                                                                       std::to_string(kMiscFolderId)}));
    // Each file once, under its own folder, byte for byte.
    EXPECT_EQ(test::HashFolder(out.path()), ([] {
                  auto files = ManifestFiles();
                  files["DCIM/"] = "folder";
                  files["DCIM/100MEDIA/"] = "folder";
                  return files;
              }()));
    EXPECT_EQ(saved.written, ManifestFiles().size());
    EXPECT_TRUE(saved.report->AllWritten());
    // The root's files are filed under the root's cluster; the volume lists
    // them from there.
    EXPECT_EQ(session.Volumes()->First()->RootFolderId(), 4u);
    EXPECT_EQ(session.Partition().Geometry.RootStart, 4u);
}

// The log of the card loads back to the same folders and files; a log that
// filed the root's files under 5 (as older versions wrote them) loads with
// them in the root only when no folder of the log sits at cluster 5.
TEST_F(ExfatCardTest, ScanLogsOfEitherFormLoad)
{
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(test::WholeVolume(device_)));
    ScanLogDocument doc =
        MakeScanLogDocument(session.Results(), session.Partition(), RecoveryMode::Basic, ScanLogSourceFacts{});
    std::multiset<std::string> filed;
    for (const FoundEntry& e : std::as_const(session.Results()).FoundEntries())
        filed.insert(std::to_string(e.parentId) + " " + std::string(e.Name()));
    EXPECT_EQ(filed, (std::multiset<std::string>{"4 top.txt", "5 readme.txt", "6 IMG1.JPG", "6 IMG2.BIN"}));

    auto load = [](const ScanLogDocument& d) {
        ScanResults results;
        InsertScanLogResults(d, results, RecoveryMode::Basic);
        std::multiset<std::string> out;
        for (const FoundEntry& e : std::as_const(results).FoundEntries())
            out.insert(std::to_string(e.parentId) + " " + std::string(e.Name()));
        return out;
    };
    EXPECT_EQ(load(doc), filed);
    // Root files under 0 load into the root too.
    ScanLogDocument zero = doc;
    for (ScanLogFileRow& row : zero.files)
        if (row[1] == "top.txt")
            row = MakeScanLogFileRow(0, ScanLogFileRowOwnId(row), row[1], ScanLogFileRowSize(row), row[3], row[4],
                                     row[6]);
    EXPECT_EQ(load(zero), filed);
}

// The card's 128 KiB clusters are read in blocks of 64 KiB. /DCIM/100MEDIA
// (cluster 6) rewritten so that its first block is full of deleted sets
// whose last entries are wiped, and its own two sets lie at the start of the
// second block of the same cluster: the zeros at the end of the first block
// are a hole, since the next block goes on with entries, and both files are
// saved byte for byte in their folder.
TEST(ExfatCardHoleTest, AHoleAtTheEndOfABlockInsideAClusterDoesNotEndTheFolder)
{
    std::string head = test::ReadWholeFile(test::FixtureImage("exfat-card.head"));
    const auto sectors = test::GeometryNumber(test::LoadGeometry("exfat-card.head"), "card.sectors");
    if (head.empty() || !sectors)
        GTEST_SKIP() << "fixture not unpacked";
    constexpr std::uint64_t kClusterBytes = 128 * 1024, kBlock = 64 * 1024;
    const std::uint64_t folder = 6144ull * 512 + (6 - 2) * kClusterBytes;
    ASSERT_LE(folder + kClusterBytes, head.size());
    const std::string own = head.substr(folder, kBlock);
    ASSERT_EQ(static_cast<std::uint8_t>(own[0]), 0x85) << "the folder does not begin with a set";
    std::string first(kBlock, '\0');
    for (std::size_t at = 0, n = 0; at + 96 <= kBlock - 64; at += 96, ++n) {
        // A deleted file of no data: file, stream and name entry.
        const std::string name = "old " + std::to_string(1000 + n) + ".txt";
        first[at] = 0x05;
        first[at + 1] = 2;
        first[at + 4] = 0x20;
        first[at + 32] = 0x40;
        first[at + 35] = static_cast<char>(name.size());
        first[at + 64] = 0x41;
        for (std::size_t i = 0; i < name.size(); ++i)
            first[at + 66 + 2 * i] = name[i];
    }
    ASSERT_EQ(first.substr(kBlock - 64), std::string(64, '\0'));   // the wiped entries
    head.replace(folder, kBlock, first);
    head.replace(folder + kBlock, kBlock, own);
    auto device = std::make_shared<test::SparseDevice>(*sectors * 512, test::ByteFunction{}, "exfat-card");
    device->Write(0, head);

    SearchSession session(RecoveryMode::Basic);
    test::TempDir out;
    test::SavedEverything saved = test::ScanAndSaveEverything(session, test::WholeVolume(device), out.path());
    ASSERT_TRUE(saved.ran);
    const auto hashes = test::HashFolder(out.path());
    for (const auto& [path, sha] : ManifestFiles()) {
        const auto it = hashes.find(path);
        ASSERT_NE(it, hashes.end()) << path << " not saved";
        EXPECT_EQ(it->second, sha) << path;
    }
}

}  // namespace
}  // namespace torvane
