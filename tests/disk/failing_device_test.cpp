// Reading a failing device: whatever way the device fails (a short read in
// front of the bad sector, the whole request, or a whole read-ahead window),
// the sector reader reports exactly the sectors that are bad, gives every
// readable sector byte for byte, touches a bad sector a bounded number of
// times before it is recorded and never after, and records nothing for a
// device that is gone.
#include "disk/read_cache.h"
#include "disk/sector_reader.h"
#include "platform/device_registry.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace torvane {
namespace {

using test::FailureShape;
using test::FaultyDevice;
using test::SectorPattern;
using test::SparseDevice;

constexpr std::uint64_t kDeviceSectors = 8192;

std::vector<std::uint8_t> BytesWithZeros(std::uint64_t firstSector, std::uint64_t count,
                                         const std::set<std::uint64_t>& bad)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * kSectorSize);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t s = firstSector + i / kSectorSize;
        out[i] = bad.count(s) ? 0 : SectorPattern(firstSector * kSectorSize + i);
    }
    return out;
}

std::shared_ptr<FaultyDevice> FailingPattern(FailureShape shape, const std::set<std::uint64_t>& bad,
                                             std::size_t window = 4096)
{
    auto device = std::make_shared<FaultyDevice>(
        std::make_shared<SparseDevice>(kDeviceSectors * kSectorSize, SectorPattern), shape, window);
    for (std::uint64_t s : bad)
        device->FailSectors(s, 1);
    return device;
}

std::uint32_t TouchBound(std::uint64_t requestSectors)
{
    return 1 + static_cast<std::uint32_t>(std::ceil(std::log2(static_cast<double>(requestSectors))));
}

struct BadLayout {
    const char* what;
    std::uint64_t first, count;  // the read
    std::set<std::uint64_t> bad;
};

std::set<std::uint64_t> SectorRunOf(std::uint64_t first, std::uint64_t count)
{
    std::set<std::uint64_t> out;
    for (std::uint64_t s = first; s < first + count; ++s)
        out.insert(s);
    return out;
}

const BadLayout kLayouts[] = {
    {"one lone bad sector inside a 4 KiB page", 1024, 512, {1027}},
    {"the first sector of the read", 2048, 128, {2048}},
    {"the last sector of the read", 2048, 128, {2175}},
    {"64 bad sectors in a run inside one read", 4096, 512, SectorRunOf(4200, 64)},
    {"scattered bad sectors", 0, 1024, {3, 100, 101, 511, 512, 900}},
    {"a read of one bad sector", 700, 1, {700}},
    {"bad sectors beside the read, in its page", 3000, 3, {2999, 3003}},
};

class FailingDeviceTest : public ::testing::TestWithParam<FailureShape> {
protected:
    test::ScopedTestRegistry registry_;
};

// Every layout through every way of failing: exactly the bad sectors are
// reported and zeroed, every readable sector is byte-identical, each bad
// sector is touched at most 1 + log2(sectors of the request) times before it
// is recorded, and a second read touches none of them.
TEST_P(FailingDeviceTest, ReportsExactlyTheBadSectorsAndReadsEveryOther)
{
    for (const BadLayout& l : kLayouts) {
        SCOPED_TRACE(l.what);
        auto device = FailingPattern(GetParam(), l.bad);
        std::set<std::uint64_t> inRead;
        for (std::uint64_t s : l.bad)
            if (s >= l.first && s < l.first + l.count)
                inRead.insert(s);

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first read" : "second read");
            device->ResetCounts();
            std::vector<std::uint8_t> buf(static_cast<std::size_t>(l.count) * kSectorSize, 0xAA);
            std::vector<std::uint64_t> at;
            SectorReadReport report;
            report.unreadableAt = &at;
            const bool ok = ReadSectorsFrom(*device, static_cast<std::uint32_t>(l.count), l.first, buf.data(), &report);
            EXPECT_EQ(ok, inRead.size() < l.count);
            EXPECT_EQ(report.unreadableSectors, inRead.size());
            std::vector<std::uint64_t> expectedAt;
            for (std::uint64_t s : inRead)
                expectedAt.push_back(s * kSectorSize);
            EXPECT_EQ(at, expectedAt);
            EXPECT_EQ(report.bytesRead, (l.count - inRead.size()) * kSectorSize);
            EXPECT_TRUE(buf == BytesWithZeros(l.first, l.count, inRead)) << "a readable sector differs";
            for (std::uint64_t s : inRead) {
                // A buffered read of a read-ahead device fails its whole
                // 4 KiB page: that is the request that failed.
                const std::uint64_t failed =
                    GetParam() == FailureShape::kReadAhead ? std::max<std::uint64_t>(l.count, 8) : l.count;
                if (round == 0)
                    EXPECT_LE(device->BadSectorTouches(s), TouchBound(failed)) << "sector " << s;
                else
                    EXPECT_EQ(device->BadSectorTouches(s), 0u) << "recorded sector " << s << " asked again";
            }
        }
        EXPECT_EQ(device->Ledger().UnreadableCount(), inRead.size());
    }
}

// Reads of odd byte ranges that start and end inside sectors next to a bad one.
TEST_P(FailingDeviceTest, ByteRangesAroundABadSectorKeepTheirBytes)
{
    auto device = FailingPattern(GetParam(), {40});
    for (std::uint64_t offset : {39 * kSectorSize + 100, 40 * kSectorSize + 7, 41 * kSectorSize + 1}) {
        SCOPED_TRACE(offset);
        std::vector<std::uint8_t> buf(700, 0xAA);
        SectorReadReport report;
        ReadBytesFrom(*device, offset, buf.data(), buf.size(), &report);
        std::uint32_t bad = 0;
        for (std::size_t i = 0; i < buf.size(); ++i) {
            const bool inBad = (offset + i) / kSectorSize == 40;
            ASSERT_EQ(buf[i], inBad ? 0 : SectorPattern(offset + i)) << "byte " << i;
            bad += inBad ? 1 : 0;
        }
        EXPECT_EQ(report.unreadableSectors, bad ? 1u : 0u);
        EXPECT_EQ(report.bytesRead, buf.size() - bad);
    }
}

// The small reads that follow a sweep go through the read cache, whose
// blocks are wider than the reads: a bad sector in a block is found once.
TEST_P(FailingDeviceTest, ReadsThroughTheCacheFindABadSectorOnce)
{
    auto device = FailingPattern(GetParam(), {1027});
    DeviceReadCache cache(*device);
    ReadCacheScope scope(cache);
    for (int pass = 0; pass < 3; ++pass) {
        for (std::uint64_t s = 1016; s < 1040; ++s) {
            std::vector<std::uint8_t> buf(kSectorSize, 0xAA);
            SectorReadReport report;
            ReadSectorsFrom(*device, 1, s, buf.data(), &report);
            EXPECT_EQ(report.unreadableSectors, s == 1027 ? 1u : 0u) << s;
            EXPECT_TRUE(buf == BytesWithZeros(s, 1, {1027})) << s;
        }
    }
    EXPECT_LE(device->BadSectorTouches(1027), TouchBound(8));
    EXPECT_EQ(device->Ledger().UnreadableCount(), 1u);
}

// Many threads read one device with bad sectors at once: each gets exact
// results, and each bad sector is recorded once.
TEST_P(FailingDeviceTest, ThreadsReadingOneFailingDeviceAllGetExactResults)
{
    const std::set<std::uint64_t> bad = {100, 333, 334, 1500, 4095, 4096, 6000};
    auto device = FailingPattern(GetParam(), bad);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint64_t first = static_cast<std::uint64_t>(t) * 37; first + 256 <= kDeviceSectors;
                 first += 211) {
                std::vector<std::uint8_t> buf(256 * kSectorSize);
                SectorReadReport report;
                ReadSectorsFrom(*device, 256, first, buf.data(), &report);
                std::set<std::uint64_t> inRead;
                for (std::uint64_t s : bad)
                    if (s >= first && s < first + 256)
                        inRead.insert(s);
                if (report.unreadableSectors != inRead.size() || buf != BytesWithZeros(first, 256, inRead))
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(device->Ledger().UnreadableCount(), bad.size());
}

INSTANTIATE_TEST_SUITE_P(AllShapes, FailingDeviceTest, ::testing::ValuesIn(test::kAllFailureShapes),
                         [](const auto& info) { return std::string(test::FailureShapeName(info.param)); });

// A read-ahead window of 128 KiB around one bad sector: the buffered read
// fails 256 sectors, but only the bad one is reported.
TEST(FailingDeviceWindow, AWholeFailedReadAheadWindowCostsOneSector)
{
    auto device = FailingPattern(FailureShape::kReadAhead, {5000}, 128 * 1024);
    std::vector<std::uint8_t> buf(1024 * kSectorSize);
    SectorReadReport report;
    ASSERT_TRUE(ReadSectorsFrom(*device, 1024, 4096, buf.data(), &report));
    EXPECT_EQ(report.unreadableSectors, 1u);
    EXPECT_TRUE(buf == BytesWithZeros(4096, 1024, {5000}));
    EXPECT_LE(device->BadSectorTouches(5000), TouchBound(1024));
    // One sector of the window asked alone: read past the cache, not zeroed.
    std::vector<std::uint8_t> one(kSectorSize);
    ASSERT_TRUE(ReadSectorsFrom(*device, 1, 4999, one.data(), &report));
    EXPECT_EQ(report.unreadableSectors, 0u);
    EXPECT_TRUE(one == BytesWithZeros(4999, 1, {}));
}

// Once a bad sector is known, the good sectors of its 4 KiB page are read past
// the page cache straight away: no buffered read fails on it again.
TEST(FailingDeviceWindow, TheGoodSectorsOfAKnownBadPageAreReadWithoutAFailure)
{
    auto device = FailingPattern(FailureShape::kReadAhead, {1027});
    std::vector<std::uint8_t> buf(64 * kSectorSize);
    SectorReadReport report;
    ASSERT_TRUE(ReadSectorsFrom(*device, 64, 1000, buf.data(), &report));
    EXPECT_EQ(report.unreadableSectors, 1u);
    device->ResetCounts();
    for (std::uint64_t first : {1000u, 1024u, 1025u, 1028u, 1031u}) {
        ASSERT_TRUE(ReadSectorsFrom(*device, 3, first, buf.data(), &report));
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 3 * kSectorSize, BytesWithZeros(first, 3, {1027}).begin()))
            << first;
    }
    EXPECT_EQ(device->FailedCalls(), 0u);
    EXPECT_EQ(device->BadSectorTouches(1027), 0u);
}

// A device that is gone fails every read: nothing is recorded, and once it
// answers again (the same object, e.g. a bridge that reset) every sector reads.
TEST(FailingDeviceGone, AGoneDeviceRecordsNothing)
{
    for (int err : {EIO, ENODEV, ENXIO, ENOMEDIUM}) {
        SCOPED_TRACE(err);
        auto device = FailingPattern(FailureShape::kWholeRequest, {});
        std::vector<std::uint8_t> buf(64 * kSectorSize);
        ASSERT_TRUE(ReadSectorsFrom(*device, 64, 0, buf.data()));
        device->FailEverything(true, err);
        SectorReadReport report;
        EXPECT_FALSE(ReadSectorsFrom(*device, 64, 100, buf.data(), &report));
        EXPECT_EQ(report.unreadableSectors, 64u);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(device->Ledger().UnreadableCount(), 0u);
        if (err != EIO) {
            EXPECT_EQ(device->ReadCalls(), 2u) << "a device the system calls gone is not sifted";
        }
        device->FailEverything(false);
        ASSERT_TRUE(ReadSectorsFrom(*device, 64, 100, buf.data(), &report));
        EXPECT_EQ(report.unreadableSectors, 0u);
        EXPECT_TRUE(buf == BytesWithZeros(100, 64, {}));
    }
}

// The record belongs to the device: two searches that open the same device
// share it, a device opened again after it was let go starts afresh, and
// Forget makes the device be asked again.
TEST(FailingDeviceRecord, SharedByEverySearchOfTheDeviceAndForgottenOnRetry)
{
    test::ScopedTestRegistry registry;
    auto device = FailingPattern(FailureShape::kWholeRequest, {77});
    const std::string id = PhysicalDrivePath(DeviceRegistry::Instance().RegisterMemoryDisk(device));
    DeviceHandle scan, carve;
    ASSERT_TRUE(scan.Open(id));
    ASSERT_TRUE(carve.Open(id));
    std::vector<std::uint8_t> buf(128 * kSectorSize);
    SectorReadReport report;
    ReadSectorsFrom(*scan.Get(), 128, 0, buf.data(), &report);
    EXPECT_EQ(report.unreadableSectors, 1u);
    const std::uint32_t touched = device->BadSectorTouches(77);
    ReadSectorsFrom(*carve.Get(), 128, 0, buf.data(), &report);
    EXPECT_EQ(report.unreadableSectors, 1u);
    EXPECT_EQ(device->BadSectorTouches(77), touched) << "the second search asked the bad sector again";

    device->HealAll();
    device->Ledger().ForgetUnreadable(64, 128);
    ReadSectorsFrom(*carve.Get(), 128, 0, buf.data(), &report);
    EXPECT_EQ(report.unreadableSectors, 0u);
    EXPECT_TRUE(buf == BytesWithZeros(0, 128, {}));
}

TEST(FailingDeviceRecord, AFileOpenedTwiceIsOneDeviceUntilLetGo)
{
    test::TempDir dir;
    const std::string path = (dir.path() / "disk.img").string();
    std::ofstream(path, std::ios::binary) << std::string(64 * kSectorSize, 'x');
    DevicePtr a = OpenFileDevice(path);
    DevicePtr b = OpenFileDevice(path);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.get(), b.get());
    a->Ledger().RecordUnreadable({5});
    EXPECT_TRUE(b->Ledger().IsUnreadable(5));
    a.reset();
    b.reset();
    DevicePtr c = OpenFileDevice(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Ledger().UnreadableCount(), 0u) << "a device opened again starts with a fresh record";
    c->Ledger().RecordUnreadable({5});
    ForgetOpenDevice(path);  // it left and came back
    DevicePtr d = OpenFileDevice(path);
    EXPECT_NE(c.get(), d.get());
    EXPECT_EQ(d->Ledger().UnreadableCount(), 0u);
}

// The counter of the layer: requests, sectors asked, failures, and a per-sector
// tally of one step that tells the sectors read more than once.
TEST(FailingDeviceCounts, TheLedgerCountsWhatWasAsked)
{
    auto device = FailingPattern(FailureShape::kWholeRequest, {10});
    std::vector<std::uint8_t> buf(16 * kSectorSize);
    {
        ReadTallyScope tally(device->Ledger());
        ReadSectorsFrom(*device, 16, 0, buf.data());
        ReadSectorsFrom(*device, 4, 0, buf.data());
        const DeviceReadCounts counts = device->Ledger().Counts();
        EXPECT_EQ(counts.requests, device->ReadCalls());
        EXPECT_EQ(counts.failedRequests, device->FailedCalls());
        EXPECT_GT(counts.directRequests, 0u);
        const ReadTallySummary summary = tally.Summary();
        EXPECT_EQ(summary.sectorsRead, 16u);
        EXPECT_GE(summary.sectorsReadAgain, 4u);  // sectors 0-3 twice at least
        EXPECT_EQ(device->Ledger().Touches(10), device->BadSectorTouches(10));
    }
    const std::uint64_t before = device->Ledger().Counts().requests;
    ReadSectorsFrom(*device, 1, 10, buf.data());
    EXPECT_EQ(device->Ledger().Counts().requests, before) << "a recorded sector is not asked";
}

}  // namespace
}  // namespace torvane
