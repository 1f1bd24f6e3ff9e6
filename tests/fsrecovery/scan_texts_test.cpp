// What the scans tell the search dialogs while they run, in the order they
// tell it: the status line of the exFAT scans (Basic and Deep), the layout
// counter of a Basic FAT scan whose boot sector is gone, the step texts of
// the Deep NTFS steps and "Loading tree, Please wait..." around the Deep
// finishing steps (after a complete sweep and after a stop).
#include "fsrecovery/basic_scan.h"
#include "fsrecovery/deep/deep_arrangement.h"
#include "fsrecovery/deep/deep_tables.h"
#include "fsrecovery/deep_scan.h"
#include "fsrecovery/exfat/exfat_module.h"
#include "fsrecovery/ntfs/deep_ntfs_assemble.h"
#include "fsrecovery/store/lost_directory_arrangement.h"
#include "fsrecovery/store/scan_sink.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// Every text a scan tells, one event per call, in order:
// "step:<text>", "status:<text>", "tree:1" / "tree:0", and the layout
// counter as "params:<shown><caption>|<sector>|<total>".
class RecordingSink final : public ScanSink {
public:
    void StepText(const std::string& text) override { Add("step:" + text); }
    void StatusText(const std::string& text) override { Add("status:" + text); }
    void LoadingTree(bool shown) override { Add(shown ? "tree:1" : "tree:0"); }
    void ParamsCounterChanged(const ParamsCounter& c) override
    {
        Add(std::string("params:") + (c.shown ? "1" : "0") + (c.captionShown ? "1" : "0") + "|" + c.sector + "|" +
            c.total);
    }
    void Progress(std::uint64_t pos) override
    {
        if (stopJob && pos >= stopAt)
            stopJob->Stop();
    }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lk(mutex_);
        return events_;
    }
    // The events that start with `prefix`, without it.
    std::vector<std::string> Only(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& e : Events())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e.substr(prefix.size()));
        return out;
    }
    // The position of the first event equal to `event`, or -1.
    long IndexOf(const std::string& event)
    {
        const std::vector<std::string> all = Events();
        const auto it = std::find(all.begin(), all.end(), event);
        return it == all.end() ? -1 : static_cast<long>(it - all.begin());
    }

    Job* stopJob = nullptr;
    std::uint64_t stopAt = 0;

private:
    void Add(std::string event)
    {
        std::lock_guard<std::mutex> lk(mutex_);
        events_.push_back(std::move(event));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

CurrentPartition WholeImage(const std::string& image, const std::string& fsType, RecoveryMode mode)
{
    CurrentPartition p;
    p.Device = OpenFileDevice(test::FixtureImage(image).string());
    if (!p.Device)
        return p;
    p.DevicePath = p.Device->Path();
    p.Descriptor.FsType = fsType;
    p.Descriptor.StartSector = 0;
    p.Descriptor.EndSector = p.Device->SizeBytes() / 512;
    p.Descriptor.EndByte = p.Device->SizeBytes();
    p.RecoveryMode = mode;
    return p;
}

// The steps told, the bracketed "[ Step ..." ones only.
std::vector<std::string> NumberedSteps(RecordingSink& sink)
{
    std::vector<std::string> out;
    for (const std::string& s : sink.Only("step:"))
        if (s.rfind("[ Step", 0) == 0 && (out.empty() || out.back() != s))
            out.push_back(s);
    return out;
}

// ---- exFAT status line ---------------------------------------------------------------

// Basic and Deep say the drive is read, then which end sector the scan
// counts to; the FAT sweep's "sectors  of  total" is not theirs.
TEST(ScanTexts, ExfatScansTellTheDriveIsReadThenTheSectorsOfTheTotal)
{
    for (RecoveryMode mode : {RecoveryMode::Basic, RecoveryMode::Deep}) {
        SCOPED_TRACE(mode == RecoveryMode::Basic ? "Basic" : "Deep");
        CurrentPartition p = WholeImage("exfat.img", "exFAT", mode);
        if (!p.Device)
            GTEST_SKIP() << "fixture exfat.img not unpacked";
        p.Descriptor.Kind = FsKind::Exfat;
        const std::uint64_t end = p.Descriptor.EndSector;
        RecordingSink sink;
        ScanResults results;
        if (mode == RecoveryMode::Basic) {
            BasicScanJob job(results, p, &sink);
            ASSERT_TRUE(job.RunHere());
        } else {
            DeepTables tables;
            DeepScanJob job(results, tables, p, &sink);
            ASSERT_TRUE(job.RunHere());
        }
        ASSERT_GT(results.FolderCount(), 1u);
        std::vector<std::string> statuses;
        for (const std::string& s : sink.Only("status:"))
            if (!s.empty())
                statuses.push_back(s);
        const std::vector<std::string> expected = {"Reading exFAT drive ...",
                                                   "sector scanned of total " + std::to_string(end)};
        EXPECT_EQ(statuses, expected);
        EXPECT_EQ(ExfatScanStatusText(end), expected[1]);
    }
}

// ---- the layout counter of a Basic FAT scan ------------------------------------------

// A FAT16 volume without its boot sector: the counter shows with its caption
// and "0" and "/ 0", the caption goes while the blocks are counted against
// the end sector, and the counter goes when the layout is found; the status
// line never carries the counter's text.
TEST(ScanTexts, TheLayoutCounterShowsWhileAFatLayoutIsWorkedOut)
{
    const fs::path image = test::FixtureImage("fat16.img");
    if (!fs::exists(image))
        GTEST_SKIP() << "fixture fat16.img not unpacked";
    test::TempDir dir;
    const fs::path copy = dir.path() / "no-boot.img";
    fs::copy_file(image, copy);
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(512, '\0');
        f.write(zeros.data(), zeros.size());
    }
    CurrentPartition p;
    p.Device = OpenFileDevice(copy.string());
    ASSERT_TRUE(p.Device);
    p.DevicePath = p.Device->Path();
    p.Descriptor.FsType = "FAT16";
    p.Descriptor.StartSector = 0;
    p.Descriptor.EndSector = p.Device->SizeBytes() / 512;
    p.Descriptor.EndByte = p.Device->SizeBytes();
    p.RecoveryMode = RecoveryMode::Basic;
    const std::uint64_t end = p.Descriptor.EndSector;

    RecordingSink sink;
    ScanResults results;
    BasicScanJob job(results, p, &sink);
    ASSERT_TRUE(job.RunHere());
    EXPECT_GT(results.FolderCount(), 2u) << "the layout was not found from the folders";

    const std::vector<std::string> counters = sink.Only("params:");
    ASSERT_GE(counters.size(), 3u);
    EXPECT_EQ(counters.front(), "11|0|/ 0");
    EXPECT_EQ(counters.back(), "01|0|/ 0");
    const std::string total = "/ " + std::to_string(end) + " [ Calculating Partition Parameters ] ...";
    std::uint64_t last = 0;
    for (std::size_t i = 1; i + 1 < counters.size(); ++i) {
        const std::string& c = counters[i];
        SCOPED_TRACE(c);
        ASSERT_EQ(c.rfind("10|", 0), 0u);
        const std::size_t bar = c.find('|', 3);
        ASSERT_NE(bar, std::string::npos);
        EXPECT_EQ(c.substr(bar + 1), total);
        const std::uint64_t sector = std::stoull(c.substr(3, bar - 3));
        EXPECT_GE(sector, last);
        EXPECT_LT(sector, end);
        last = sector;
    }
    for (const std::string& s : sink.Only("status:"))
        EXPECT_EQ(s.find("Calculating"), std::string::npos) << s;
    // The counter is gone before the sweep's status line comes.
    const long hidden = sink.IndexOf("params:01|0|/ 0");
    const long sweep = sink.IndexOf("status:sectors  of  total " + std::to_string(end));
    ASSERT_GE(sweep, 0);
    EXPECT_LT(hidden, sweep);
}

// A volume whose boot sector is sound never shows the counter.
TEST(ScanTexts, ASoundFatVolumeShowsNoLayoutCounter)
{
    CurrentPartition p = WholeImage("fat16.img", "FAT16", RecoveryMode::Basic);
    if (!p.Device)
        GTEST_SKIP() << "fixture fat16.img not unpacked";
    RecordingSink sink;
    ScanResults results;
    BasicScanJob job(results, p, &sink);
    ASSERT_TRUE(job.RunHere());
    EXPECT_TRUE(sink.Only("params:").empty());
}

// ---- the Deep steps and "Loading tree" -----------------------------------------------

struct DeepCase {
    const char* name;
    const char* image;
    const char* fsType;
    bool stop;                           // stopped a third into the sweep
    std::vector<std::string> steps;      // the numbered steps, in order (empty: only the first checked)
};

// The NTFS steps 1 to 6, and the FAT steps; "Loading tree, Please wait..."
// shows while the tree is built (after a stop too) and is gone at the end.
TEST(ScanTexts, DeepStepsAndLoadingTreeInTheirOrder)
{
    const std::vector<std::string> ntfs = {kDeepNtfsStep1Of6Text, kDeepNtfsStep2Of6Text, kDeepNtfsStep3Of6Text,
                                           kStep4Of6Text,         kStep5Of6Text,         kStep6Of6Text};
    const std::vector<DeepCase> cases = {
        {"NTFS", "ntfs.img", "NTFS", false, ntfs},
        {"NTFS stopped", "ntfs.img", "NTFS", true, ntfs},
        {"FAT16", "fat16.img", "FAT16", false, {}},
        {"FAT16 stopped", "fat16.img", "FAT16", true, {}},
    };
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentPartition p = WholeImage(c.image, c.fsType, RecoveryMode::Deep);
        if (!p.Device)
            GTEST_SKIP() << "fixture " << c.image << " not unpacked";
        RecordingSink sink;
        ScanResults results;
        DeepTables tables;
        DeepScanJob job(results, tables, p, &sink);
        job.SetTimedPassInterval(std::chrono::milliseconds(0));
        job.SetChunkSectors(256);
        if (c.stop) {
            sink.stopJob = &job;
            sink.stopAt = p.Descriptor.EndSector / 3;
        }
        ASSERT_TRUE(job.RunHere());
        EXPECT_EQ(job.StopRequested(), c.stop);

        const std::vector<std::string> steps = NumberedSteps(sink);
        ASSERT_FALSE(steps.empty());
        if (c.steps.empty())
            EXPECT_EQ(steps.front(), kDeepStep1Of7Text);
        else
            EXPECT_EQ(steps, c.steps);
        // "Loading tree" shows before the first step and goes at the end.
        const long first = sink.IndexOf("step:" + steps.front());
        const long shown = sink.IndexOf("tree:1");
        ASSERT_GE(shown, 0) << "\"Loading tree, Please wait...\" never shown";
        EXPECT_LT(shown, first);
        EXPECT_EQ(sink.Events().back(), "tree:0");
    }
}

TEST(ScanTexts, TheTextsAreThoseTheDialogsShow)
{
    EXPECT_STREQ(kLoadingTreeText, "Loading tree, Please wait...");
    EXPECT_STREQ(kCalculatingParamsText, "Calculating Partition Params: ");
    EXPECT_STREQ(kReadingExfatDriveText, "Reading exFAT drive ...");
    EXPECT_STREQ(kDeepNtfsStep1Of6Text, "[ Step 1 of 6 ] Searching Lost Directories. Please wait...");
    EXPECT_STREQ(kDeepNtfsStep2Of6Text, "[ Step 2 of 6 ] Assigning MFT Number. Please wait...");
    EXPECT_STREQ(kDeepNtfsStep3Of6Text, "[ Step 3 of 6 ] Arranging Directory Information. Please wait...");
}

}  // namespace
}  // namespace torvane
