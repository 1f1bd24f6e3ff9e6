// The $MFT sweep on several threads gives what it gives on one: the same
// found files in the same order with the same fields and names, the same
// pending folder rows, counters, progress and sink messages, and the same
// tree once the folders are arranged. A stop ends it after the same block as
// on one thread, with no helper thread left reading.
#include "fsrecovery/ntfs/mft_sweep.h"

#include "disk/volume_geometry.h"
#include "fsrecovery/ntfs/ntfs_record.h"
#include "fsrecovery/store/scan_sink.h"
#include "ntfs_test_records.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace torvane {
namespace {

using test::Bytes;
using test::RecordBuilder;

// Every call the sweep makes on its sink, as text, in order.
class RecordingSink final : public ScanSink {
public:
    void StepText(const std::string& text) override { calls.push_back("step " + text); }
    void StatusText(const std::string& text) override { calls.push_back("status " + text); }
    void ProgressRange(std::uint64_t lo, std::uint64_t hi) override
    {
        calls.push_back("range " + std::to_string(lo) + " " + std::to_string(hi));
    }
    void Progress(std::uint64_t pos) override { calls.push_back("progress " + std::to_string(pos)); }
    void UnreadableFolder(const UnreadableFolderSectors& folder) override
    {
        calls.push_back("unreadable " + folder.folder + " " + std::to_string(folder.sectors));
    }
    void Notice(const std::string& text) override { calls.push_back("notice " + text); }
    std::vector<std::string> calls;
};

std::string EntryText(const FoundEntry& e)
{
    return std::string(e.Name()) + " parent=" + std::to_string(e.parentId) + " own=" + std::to_string(e.ownId) +
           " size=" + std::to_string(e.size) + " stamp=" + std::to_string(e.stamp) + (e.Deleted() ? " deleted" : "") +
           (e.FromIndex() ? " index" : "");
}

std::vector<std::string> Entries(ScanResults& results)
{
    auto lk = results.Lock();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < results.FoundEntries().size(); ++i)
        out.push_back(EntryText(results.FoundEntries()[i]));
    return out;
}

// What the sweep left in the results: the files in store order, the
// pending folder rows in table order, the counters.
std::vector<std::string> DescribeSweep(ScanResults& results)
{
    std::vector<std::string> out = Entries(results);
    auto lk = results.Lock();
    for (std::size_t i = 0; i < results.PendingDirectories().Count(); ++i) {
        const PendingDirectory& row = results.PendingDirectories().Row(i);
        out.push_back("folder " + std::string(results.PendingDirectories().Name(row)) +
                      " sector=" + std::to_string(row.sector) + " self=" + std::to_string(row.self) +
                      " parent=" + std::to_string(row.parent) + " date=" + std::to_string(row.date) + " time=" +
                      std::to_string(row.time) + (row.deleted ? " deleted" : "") + (row.placed ? " placed" : ""));
    }
    out.push_back("files=" + std::to_string(results.FoundFileCount.load()) +
                  " folders=" + std::to_string(results.FoundFolderCount.load()) +
                  " sectors=" + std::to_string(results.CurrentScanSector.load()) +
                  " tree folders=" + std::to_string(results.FolderCount()));
    return out;
}

// One scan: the sweep with `threads`, then the steps.
struct Scan {
    std::vector<std::string> swept;     // DescribeSweep after the sweep
    std::vector<std::string> arranged;  // the tree and the files after the steps
    std::vector<std::string> sinkCalls;
};

Scan RunScan(const NtfsVolume& volume, const MftRunTable& table, unsigned threads, std::function<bool()> stop = {})
{
    ScanResults results;
    results.SetFsName("NTFS");
    results.SetRecoveryMode(RecoveryMode::Basic);
    results.EnsureRootItem();
    RecordingSink sink;
    MftSweepControl control;
    control.threads = threads;
    control.sink = &sink;
    control.stop = std::move(stop);
    control.status = [&sink](const std::string& text) { sink.StatusText(text); };
    control.interimInterval = std::chrono::milliseconds(0);
    SweepMftRecords(results, volume, table, control);
    Scan scan;
    scan.swept = DescribeSweep(results);
    RunBasicNtfsSteps(results, &sink);
    scan.arranged = test::DescribeTree(results);
    const std::vector<std::string> entries = Entries(results);
    scan.arranged.insert(scan.arranged.end(), entries.begin(), entries.end());
    scan.sinkCalls = std::move(sink.calls);
    return scan;
}

void ExpectSameScan(const Scan& serial, const Scan& parallel, const std::string& what)
{
    EXPECT_EQ(serial.swept, parallel.swept) << what;
    EXPECT_EQ(serial.arranged, parallel.arranged) << what;
    EXPECT_EQ(serial.sinkCalls, parallel.sinkCalls) << what;
}

// ---- the fixture volumes ----

const char* const kNtfsImages[] = {
    "ntfs.img",          "ntfs-ext.img",
    "ntfs-ext-torn.img", "ntfs-reformatted.img",
    "ntfs-mft-frag.img", "ntfs-mft-frag-record-zero-lost.img",
    "ntfs-twin.img",     "deleted-around-ntfs.img",
    "ntfs-mft-head.img", "ntfs-record-zero-lost.img",
};

TEST(MftSweepThreads, FixtureVolumesSweepAlikeOnAnyNumberOfThreads)
{
    int scanned = 0;
    for (const char* image : kNtfsImages) {
        if (!std::filesystem::exists(test::FixtureImage(image)))
            continue;
        CurrentPartition partition;
        ASSERT_TRUE(test::OpenFixtureVolume(image, "NTFS", partition)) << image;
        ASSERT_TRUE(ReadVolumeParameters(partition, *partition.Device)) << image;
        const NtfsVolume volume = NtfsVolumeOf(partition);
        const MftRunTable table =
            BuildBasicMftRunTable(volume, partition.Geometry.MftStart, partition.Geometry.MftMirrStart);
        ASSERT_FALSE(table.Empty()) << image;
        const Scan serial = RunScan(volume, table, 1);
        EXPECT_GT(serial.swept.size(), 10u) << image;
        for (unsigned threads : {2u, 3u})
            ExpectSameScan(serial, RunScan(volume, table, threads),
                           std::string(image) + " threads " + std::to_string(threads));
        ++scanned;
    }
    if (scanned == 0)
        GTEST_SKIP() << "no NTFS fixture unpacked";
    EXPECT_EQ(scanned, static_cast<int>(std::size(kNtfsImages)));
}

// ---- a synthetic $MFT of many blocks ----

Bytes ListEntry(std::uint32_t type, std::uint64_t reference)
{
    Bytes e(32, 0);
    test::PutU32(e, 0, type);
    test::PutU16(e, 4, 32);
    e[7] = 26;
    test::PutU64(e, 16, reference);
    return e;
}

// 512-byte clusters, so that extents may cut records in two. The $MFT's
// data, in the table's order:
//   100 +3      records 0 and the first half of 1
//   200 +1200   the second half of 1, records 2..600, the first half of 601
//   sparse 64   (record 601 has a half in the hole: it does not exist)
//   1500 +2001  the second half of a record in the hole (passed over), records 634..1633
//   3600 +701   records 1634..1983, the first half of 1984
//   4400 +101   the second half of 1984, records 1985..2034
// Files, folders (some deleted), empty slots, records whose update sequence
// does not fit, a base record whose name lives in an extension record in
// another block, extension records of a named base and of a lost one, and
// two unreadable sectors.
class SyntheticMft {
public:
    SyntheticMft()
    {
        table.AppendMftExtent(100, 3);
        table.AppendMftExtent(200, 1200);
        table.AppendMftExtent(0, 64, true);
        table.AppendMftExtent(1500, 2001);
        table.AppendMftExtent(3600, 701);
        table.AppendMftExtent(4400, 101);
        bytes.assign(4600 * 512, '\0');
        for (std::uint32_t n = 0; n < table.RecordCount(); ++n)
            Put(n, RecordOf(n));
        auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("synthetic mft", bytes));
        faulty->FailSectors(1500 + 2 * 300 + 1, 1);  // the first half of record 934
        faulty->FailSectors(3600 + 2 * 10, 1);       // the first half of record 1644
        device = faulty;
        volume.device = device.get();
        volume.sectorsPerCluster = 1;
    }

    std::uint64_t Records() const { return table.RecordCount(); }

    MftRunTable table;
    std::string bytes;
    DevicePtr device;
    NtfsVolume volume;

private:
    static constexpr std::uint32_t kListedBase = 300;  // names in record 1700
    static constexpr std::uint32_t kNameHolder = 1700;
    static constexpr std::uint32_t kNamedBase = 1000;  // its extension 1001 holds a second name
    static constexpr std::uint32_t kLostBase = 1802;   // empty: its extension 1803 gives the entry

    void Put(std::uint64_t n, const Bytes& record)
    {
        if (record.empty())
            return;
        std::uint64_t first = 0, second = 0;
        if (!table.MftRecordSectors(n, first, second))
            return;
        std::copy(record.begin(), record.begin() + 512, bytes.begin() + static_cast<std::ptrdiff_t>(first * 512));
        std::copy(record.begin() + 512, record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(second * 512));
    }

    static std::u16string Name(const char* prefix, std::uint32_t n, const char* suffix = "")
    {
        const std::string s = prefix + std::to_string(n) + suffix;
        return std::u16string(s.begin(), s.end());
    }

    Bytes RecordOf(std::uint32_t n) const
    {
        if (n == 5)
            return RecordBuilder(3, n).FileName(5, u".", 3).Build();
        if (n == kListedBase) {
            const std::vector<Bytes> entries = {ListEntry(0x10, kListedBase),
                                                ListEntry(0x30, 0x0001000000000000ull | kNameHolder)};
            Bytes list;
            for (const Bytes& e : entries)
                list.insert(list.end(), e.begin(), e.end());
            return RecordBuilder(1, n).Resident(0x20, list).Resident(0x80, Bytes(77, 'l')).Build();
        }
        if (n == kNameHolder)
            return RecordBuilder(1, n)
                .BaseRecord(0x0001000000000000ull | kListedBase)
                .FileName(17, u"listed name.txt", 1, 4242, 4096)
                .Build();
        if (n == kNamedBase + 1)
            return RecordBuilder(1, n)
                .BaseRecord(0x0001000000000000ull | kNamedBase)
                .FileName(17, u"second", 1)
                .Build();
        if (n == kLostBase)
            return {};
        if (n == kLostBase + 1)
            return RecordBuilder(1, n)
                .BaseRecord(0x0001000000000000ull | kLostBase)
                .FileName(34, u"orphan", 1, 99)
                .Build();
        if (n % 23 == 0)
            return {};
        if (n % 17 == 0) {
            // Folders under the root or under another folder; every other one deleted.
            const std::uint64_t parent = n % 3 == 0 ? 5 : n - 17;
            return RecordBuilder(n % 34 == 0 ? 2 : 3, n).FileName(parent, Name("dir ", n), 1, 1000 + n).Build();
        }
        Bytes record = RecordBuilder(n % 7 == 0 ? 0 : 1, n)
                           .FileName(n < 17 ? 5 : n - n % 17, Name("file", n, n % 5 == 0 ? "?.txt" : ".txt"), 1,
                                     2000 + n, 8 * (n % 13))
                           .Resident(0x80, Bytes(n % 50, 'd'))
                           .Build();
        if (n % 29 == 0)
            test::PutU16(record, 6, 9);  // an update sequence that does not fit
        return record;
    }
};

TEST(MftSweepThreads, SyntheticMftOfManyBlocksSweepsAlike)
{
    SyntheticMft mft;
    ASSERT_EQ(mft.Records(), (3 + 1200 + 64 + 2001 + 701 + 101) / 2);
    const Scan serial = RunScan(mft.volume, mft.table, 1);
    // What the serial sweep found, in outline: the cases above are there.
    const auto has = [&serial](const std::string& start) {
        for (const std::string& line : serial.swept)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    };
    EXPECT_GT(serial.swept.size(), 1500u);
    // Record 300 lies at 200 + (600 - 3): its name from record 1700, its size from its own $DATA.
    EXPECT_TRUE(has("listed name.txt parent=17 own=797 size=77 stamp=4242"));
    EXPECT_TRUE(has("orphan parent=34"));
    EXPECT_FALSE(has("second "));
    EXPECT_TRUE(has("file1.txt "));  // record 1, cut by the end of the first extent
    EXPECT_TRUE(has("file1984.txt "));
    EXPECT_FALSE(has("file601.txt "));
    EXPECT_FALSE(has("file934.txt "));
    EXPECT_FALSE(has("file1644.txt "));
    EXPECT_TRUE(has("file936.txt "));
    EXPECT_TRUE(has("folder dir 34 "));
    EXPECT_NE(std::find(serial.sinkCalls.begin(), serial.sinkCalls.end(),
                        std::string("unreadable ") + kMftRecordsFolderText + " 2"),
              serial.sinkCalls.end());
    for (unsigned threads : {2u, 3u, 4u})
        ExpectSameScan(serial, RunScan(mft.volume, mft.table, threads), "threads " + std::to_string(threads));
}

// A device that tells how many reads are under way, and holds every block
// read that starts after `slow` is set for a while, so that a helper thread
// still reading when the sweep returns would be seen doing so.
class WatchedDevice final : public Device {
public:
    explicit WatchedDevice(DevicePtr inner) : inner_(std::move(inner)) {}
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        ++active;
        if (returned)
            ++lateReads;
        if (slow && length >= 64 * 1024)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::int64_t n = inner_->ReadAt(offset, buffer, length);
        --active;
        return n;
    }
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }

    std::atomic<int> active{0};
    std::atomic<bool> slow{false};
    std::atomic<bool> returned{false};
    std::atomic<int> lateReads{0};

private:
    DevicePtr inner_;
};

TEST(MftSweepThreads, StopEndsAfterTheSameBlockWithNoThreadLeft)
{
    SyntheticMft mft;
    const std::vector<std::string> all = RunScan(mft.volume, mft.table, 1).swept;
    const std::thread::id caller = std::this_thread::get_id();
    for (int allowed : {0, 1, 3, 6}) {
        std::vector<std::string> serialEntries;
        for (unsigned threads : {1u, 2u, 3u}) {
            const std::string what = "allowed " + std::to_string(allowed) + " threads " + std::to_string(threads);
            auto watched = std::make_shared<WatchedDevice>(mft.device);
            NtfsVolume volume = mft.volume;
            volume.device = watched.get();
            ScanResults results;
            results.SetFsName("NTFS");
            results.SetRecoveryMode(RecoveryMode::Basic);
            results.EnsureRootItem();
            MftSweepControl control;
            control.threads = threads;
            control.interimInterval = std::chrono::milliseconds(0);
            int calls = 0;  // only the calling thread asks
            bool otherThread = false;
            control.stop = [&] {
                otherThread = otherThread || std::this_thread::get_id() != caller;
                if (++calls <= allowed)
                    return false;
                watched->slow = true;
                return true;
            };
            SweepMftRecords(results, volume, mft.table, control);
            EXPECT_EQ(watched->active.load(), 0) << what;
            watched->returned = true;
            EXPECT_FALSE(otherThread) << what;
            const std::vector<std::string> entries = Entries(results);
            // The files found before the stop, in the order of a whole sweep.
            ASSERT_LT(entries.size(), all.size()) << what;
            EXPECT_TRUE(std::equal(entries.begin(), entries.end(), all.begin())) << what;
            EXPECT_EQ(results.FoundFileCount.load(), entries.size()) << what;
            if (threads == 1)
                serialEntries = DescribeSweep(results);
            else
                EXPECT_EQ(DescribeSweep(results), serialEntries) << what;
            EXPECT_EQ(watched->lateReads.load(), 0) << what;
        }
    }
}

}  // namespace
}  // namespace torvane
