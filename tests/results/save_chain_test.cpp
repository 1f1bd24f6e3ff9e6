// A chain of lost folders thousands deep, each folder's ".." naming the one
// before (fixture folder-chain.img: 3,000 levels of nine bytes of path each,
// one file per level), found by the Deep Search and saved whole into a real
// temporary folder.
//
// The chain passes the destination's 4,096-byte path limit many times over.
// A folder whose path would reach the limit takes the too-long-path road:
// the question comes, and here it is answered the same way for every such
// folder. "Move to KZU_Miscellaneous Folder" puts the folder (with the part
// of the chain below it) into KZU_Miscellaneous under the destination, where
// the chain goes on until its path is too long again; "Ignore" for all gives
// up every folder from the first too-long one down, and the report lists
// each of their files as given up. Either way every file of the chain ends
// written or reported, and nothing is made at a path of 4,096 bytes or more.
//
// The walk keeps the folders it goes down through open, a bounded number of
// them, and reaches the next folder from the nearest one kept: the most
// folder descriptors open at once stays under a fixed bound, and the folders
// opened in all grow with the levels, not with the levels times the depth.
// The device is read a few times per level: the FAT area, which every
// folder's and file's walk reads again, is read from the device once.
#include "fsrecovery/search_session.h"
#include "results/save_walkers.h"
#include "save_test_support.h"
#include "savekit/save_destination.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace torvane {
namespace {

namespace fs = std::filesystem;

constexpr int kDepth = 3000;

// The level a saved file of the chain names in its first line.
int LevelOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    const std::string head = "chain level ";
    if (line.rfind(head, 0) != 0)
        return -1;
    return std::stoi(line.substr(head.size()));
}

// `counting`: every read of the scan and the saves goes through it.
std::unique_ptr<SearchSession> DeepScanOfChain(std::shared_ptr<test::FaultyDevice>& counting)
{
    auto session = std::make_unique<SearchSession>(RecoveryMode::Deep);
    CurrentPartition p;
    if (!test::OpenFixtureVolume("folder-chain.img", "FAT32", p))
        return nullptr;
    counting = std::make_shared<test::FaultyDevice>(p.Device);
    p.Device = counting;
    p.Descriptor.EndByte = p.Device->SizeBytes();
    p.Descriptor.ItemStart = 0;
    p.Descriptor.ItemEnd = p.Descriptor.EndSector;
    p.Descriptor.ModeText = "Deep Search";
    p.DevicePath = p.Device->Path();
    p.RecoveryMode = RecoveryMode::Deep;
    p.CurrentDiskSectorCount = p.Descriptor.EndSector;
    if (!session->RunDeepScanHere(p))
        return nullptr;
    return session;
}

struct ChainCase {
    const char* label;
    TooLongReply answer;
    bool everyFileWritten;
};

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.label; }

class SaveFolderChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(SaveFolderChain, EveryFileEndsWrittenOrReportedWithBoundedFolderDescriptors)
{
    if (!fs::exists(test::FixtureImage("folder-chain.img")))
        GTEST_SKIP() << "fixture not unpacked";
    const ChainCase& c = GetParam();
    std::shared_ptr<test::FaultyDevice> device;
    std::unique_ptr<SearchSession> scan = DeepScanOfChain(device);
    ASSERT_TRUE(scan);
    ScanResults& results = scan->Results();
    ASSERT_GE(results.FolderCount(), static_cast<std::size_t>(kDepth));
    results.Tree().SetSubtreeCheck(results.Tree().RootItem(), CheckState::Checked);

    SaverSet savers(results, *scan->Volumes(), false);
    SaveCounters counted;
    CountCheckedTreeItems(results, savers, counted, {});
    EXPECT_EQ(counted.totalFiles.load(), static_cast<std::uint64_t>(kDepth));

    // Thousands of folders are made and removed: in memory where there is
    // a memory file system, so the test does not wait on a busy disk.
    test::TempDir dir("/dev/shm");
    auto counts = std::make_shared<FolderDescriptorCounts>();
    std::unique_ptr<TargetFileSystem> target = MakePosixTargetFileSystem(counts);
    test::ScriptedQuestions questions;
    for (int i = 0; i < kDepth; ++i)
        questions.tooLongReplies.push_back(c.answer);
    SaveSession session(*target, &questions);
    session.SetDestination(dir.path().string());
    session.ResetForSave();
    const std::uint64_t readsBefore = device->ReadCalls();
    WalkAndSaveTree(session, results, savers);
    const std::uint64_t saveReads = device->ReadCalls() - readsBefore;

    const SaveReport& report = session.Report();
    // Every file of the chain has its outcome, and no other outcome came.
    EXPECT_EQ(report.Files(), static_cast<std::uint64_t>(kDepth));
    EXPECT_EQ(report.Count(FileOutcome::Written) + report.Count(FileOutcome::GivenUp),
              static_cast<std::uint64_t>(kDepth));
    ASSERT_FALSE(questions.tooLongAsked.empty()) << "the chain never reached the path limit";
    // Each file written holds its own level, each level once.
    std::set<int> levels;
    std::size_t longest = 0;
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
        longest = std::max(longest, it->path().string().size());
        if (it->is_regular_file()) {
            EXPECT_TRUE(levels.insert(LevelOf(it->path())).second) << it->path();
        }
    }
    EXPECT_EQ(levels.size(), report.Count(FileOutcome::Written));
    EXPECT_LT(longest, kPathLimitBytes);
    if (c.everyFileWritten) {
        EXPECT_TRUE(report.AllWritten());
        EXPECT_EQ(levels.size(), static_cast<std::size_t>(kDepth));
        EXPECT_EQ(*levels.begin(), 0);
        EXPECT_EQ(*levels.rbegin(), kDepth - 1);
    } else {
        // Given up from the first too-long folder down: asked once, for all.
        EXPECT_EQ(questions.tooLongAsked.size(), 1u);
        EXPECT_GT(report.Count(FileOutcome::GivenUp), 0u);
        EXPECT_GT(report.Count(FileOutcome::Written), 0u);
        // The report names each file by a path that does not grow with the chain.
        for (const SaveProblem& problem : report.Problems())
            EXPECT_LT(problem.path.size(), 2 * kPathLimitBytes) << problem.path.substr(0, 200);
    }
    // The folders kept open stay few, and no path is walked down from the
    // destination again for each level.
    EXPECT_LE(counts->mostOpen.load(), static_cast<std::int64_t>(kMostKeptFolders) + 2);
    EXPECT_LE(counts->opened.load(), 8u * kDepth) << "folders opened for " << kDepth << " levels";
    // Each level's folder is read to list it, to name its subfolder and to
    // save its file, and the file once: not the FAT again for every walk.
    EXPECT_LE(saveReads, 8u * kDepth) << "device reads for " << kDepth << " levels";
    // The save let go of every folder it kept.
    EXPECT_EQ(counts->openNow.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    TooLongAnswers, SaveFolderChain,
    ::testing::Values(ChainCase{"MoveEachTime", TooLongReply{TooLongChoice::Move, false, ""}, true},
                      ChainCase{"IgnoreForAll", TooLongReply{TooLongChoice::Ignore, true, ""}, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace torvane
