// The Deep scan's passes during the sweep, as the search window runs them:
// the tree they leave at the end is the one a sweep without passes builds
// (the window and torvane_e2e give the same names, on a disk of any size
// and of several volumes), and the first pass comes as soon as the sweep has
// found a folder, so the tree never stays empty while the counter shows
// folders.
#include "fsrecovery/module/deep_sweeper.h"
#include "fsrecovery/search_session.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

CurrentPartition WholeDevice(DevicePtr device, const std::string& type)
{
    CurrentPartition p;
    p.Descriptor.FsType = type;
    p.Descriptor.StartSector = 0;
    p.Descriptor.EndSector = device->SizeBytes() / kSectorSize;
    p.Descriptor.EndByte = p.Descriptor.EndSector * kSectorSize;
    p.DevicePath = device->Path();
    p.RecoveryMode = RecoveryMode::Deep;
    p.Device = std::move(device);
    return p;
}

// What the sweep did, chunk by chunk: the folders it had found before each
// chunk, and whether a pass ran (and left a folder in the tree) before it.
struct SweepTrace {
    struct Step {
        std::uint64_t foldersFound = 0;
        bool passBefore = false;
        bool treeShowedFolderAfterPass = false;
    };
    std::vector<Step> steps;
    bool passSinceLastChunk = false;
    bool treeShowedFolder = false;
};

// Runs the sweeper it wraps; a pass after every chunk where `passEveryChunk`
// is set (whatever the time), and it notes each chunk and pass in `trace`.
class TracingSweeper final : public DeepSweeper {
public:
    TracingSweeper(std::unique_ptr<DeepSweeper> inner, SweepTrace* trace, bool passEveryChunk)
        : inner_(std::move(inner)), trace_(trace), passEveryChunk_(passEveryChunk)
    {
    }
    void Begin(DeepSweepContext& ctx) override { inner_->Begin(ctx); }
    void Chunk(DeepSweepContext& ctx, std::uint64_t first, const std::uint8_t* data, std::size_t count) override
    {
        if (trace_) {
            trace_->steps.push_back({ctx.results.FoundFolderCount.load(), trace_->passSinceLastChunk,
                                     trace_->passSinceLastChunk && trace_->treeShowedFolder});
            trace_->passSinceLastChunk = false;
        }
        inner_->Chunk(ctx, first, data, count);
        if (passEveryChunk_)
            inner_->TimedPass(ctx);
    }
    std::chrono::milliseconds TimedPassInterval() const override { return inner_->TimedPassInterval(); }
    void TimedPass(DeepSweepContext& ctx) override
    {
        inner_->TimedPass(ctx);
        if (trace_) {
            trace_->passSinceLastChunk = true;
            auto lk = ctx.results.Lock();
            trace_->treeShowedFolder = ctx.results.FolderCount() > 0;
        }
    }
    void Finish(DeepSweepContext& ctx, bool stopped) override { inner_->Finish(ctx, stopped); }
    std::vector<std::shared_ptr<FileSystemVolume>> Volumes() override { return inner_->Volumes(); }

private:
    std::unique_ptr<DeepSweeper> inner_;
    SweepTrace* trace_;
    bool passEveryChunk_;
};

// The text of every item of the results tree, with its folder's name, ids,
// state and volume (the scan's own clock left out).
std::vector<std::string> TreeOf(SearchSession& session) { return test::DescribeTree(session.Results()); }

// The sample disk (a FAT32 partition, an NTFS one, a FAT16 and an exFAT
// logical drive): a sweep for FAT with a pass after every chunk names the
// second volume's top folders as the sweep alone does (the window's road on
// a large disk of these volumes: e2e_window_road_test). A pass that ran once the first volume was
// known used to leave the other volumes' root names unread: their top
// folders showed as "DIR16 ... DIR28 [FAT16 at sector 110592]".
TEST(DeepPasses, PassesLeaveTheNamesOfEveryVolume)
{
    const fs::path sample = test::FixtureImage("mbr.img");
    if (!fs::exists(sample))
        GTEST_SKIP() << "fixture mbr.img not unpacked";
    {
        DevicePtr device = OpenFileDevice(sample.string());
        ASSERT_TRUE(device);
        SearchSession plain(RecoveryMode::Deep);
        ASSERT_TRUE(plain.RunDeepScanHere(WholeDevice(device, "FAT32")));
        const std::vector<std::string> expected = TreeOf(plain);

        SearchSession passes(RecoveryMode::Deep);
        passes.SetDeepChunkSectors(256);
        passes.SetDeepSweeperWrap([](std::unique_ptr<DeepSweeper> inner) -> std::unique_ptr<DeepSweeper> {
            return std::make_unique<TracingSweeper>(std::move(inner), nullptr, true);
        });
        ASSERT_TRUE(passes.RunDeepScanHere(WholeDevice(device, "FAT32")));
        EXPECT_EQ(TreeOf(passes), expected);

        // The FAT16 volume's top folders by their names (its key: the
        // sector of its cluster 0), live.
        std::size_t named = 0;
        for (const char* top : {"Documents", "Fotos Sommer 2024", "Sizes", "Large", "Frag"})
            for (const std::string& line : expected)
                named +=
                    line.rfind(std::string("1 ") + top + " | ", 0) == 0 && line.find(" 0 110756 ") != std::string::npos;
        EXPECT_EQ(named, 5u) << ::testing::PrintToString(expected);
    }
}

// The first pass comes as soon as the sweep has found a folder (the period
// of the passes, ten seconds, has not run out on this small volume): from
// then on the tree shows folders while the sweep still runs.
TEST(DeepPasses, TheFirstPassComesAsSoonAsAFolderIsFound)
{
    const struct {
        const char* image;
        const char* type;
    } cases[] = {{"fat32.img", "FAT32"}, {"fat16.img", "FAT16"}, {"mbr.img", "FAT32"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        DevicePtr device = OpenFileDevice(test::FixtureImage(c.image).string());
        if (!device)
            GTEST_SKIP() << c.image << " not unpacked";
        SweepTrace trace;
        SearchSession session(RecoveryMode::Deep);
        session.SetDeepChunkSectors(8);
        session.SetDeepSweeperWrap([&trace](std::unique_ptr<DeepSweeper> inner) -> std::unique_ptr<DeepSweeper> {
            return std::make_unique<TracingSweeper>(std::move(inner), &trace, false);
        });
        ASSERT_TRUE(session.RunDeepScanHere(WholeDevice(device, c.type)));
        // RunDeepScanHere runs no passes (a scan without a window); the
        // window's scan runs them at their own period.
        SweepTrace windowTrace;
        SearchSession window(RecoveryMode::Deep);
        window.SetDeepChunkSectors(8);
        window.SetDeepSweeperWrap([&windowTrace](std::unique_ptr<DeepSweeper> inner) -> std::unique_ptr<DeepSweeper> {
            return std::make_unique<TracingSweeper>(std::move(inner), &windowTrace, false);
        });
        ASSERT_TRUE(window.StartDeepScan(WholeDevice(device, c.type)));
        while (!window.FinishScan())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));

        const auto& steps = windowTrace.steps;
        std::size_t firstFound = steps.size();
        for (std::size_t i = 0; i < steps.size() && firstFound == steps.size(); ++i)
            if (steps[i].foldersFound > 0)
                firstFound = i;
        ASSERT_LT(firstFound, steps.size()) << "no folder found during the sweep";
        EXPECT_TRUE(steps[firstFound].passBefore) << "no pass right after the first folder was found";
        bool shown = false;
        for (const auto& s : steps)
            shown = shown || s.treeShowedFolderAfterPass;
        EXPECT_TRUE(shown) << "no pass during the sweep left a folder in the tree";
        EXPECT_EQ(TreeOf(window), TreeOf(session));
        for (const auto& s : trace.steps)
            EXPECT_FALSE(s.passBefore);
    }
}

}  // namespace
}  // namespace torvane
