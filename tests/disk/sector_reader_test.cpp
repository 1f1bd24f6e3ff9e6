// Sector reading: positional reads far past 2^32 bytes and sectors, what a
// short or failing read leaves in the buffer, and the shared handle under
// several threads.
#include "disk/sector_reader.h"
#include "platform/device_registry.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace torvane {
namespace {

using test::FaultyDevice;
using test::GatedDevice;
using test::ScopedTestRegistry;
using test::SectorPattern;
using test::SparseDevice;

// Both a byte offset and a sector number wrap at this value: as a byte offset it is sector
// 8,388,608 (2^32 / 512), and as a sector number it lies past 2 TiB.
constexpr std::uint64_t kTwoPow32 = std::uint64_t{1} << 32;
// The last two-sector read starts at sector 2^33 - 2, so it ends exactly at the device's end.
constexpr std::uint64_t kHugeDevice = std::uint64_t{1} << 42;  // 4 TiB, 2^33 sectors

// Gives the bytes SectorPattern yields for `count` sectors from `firstSector`. The pattern depends
// on the absolute byte offset, so a read from the wrong place shows up as different bytes. `count`
// is widened to size_t before the multiply.
std::vector<std::uint8_t> Expected(std::uint64_t firstSector, std::uint32_t count)
{
    std::vector<std::uint8_t> out(std::size_t{count} * kSectorSize);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = SectorPattern(firstSector * kSectorSize + i);
    return out;
}

// Reads go into buffers filled with 0xAA, so bytes a reader never wrote can be told apart from
// bytes it zero-filled.
std::vector<std::uint8_t> Filled(std::size_t bytes, std::uint8_t value = 0xAA)
{
    return std::vector<std::uint8_t>(bytes, value);
}

// Gives true when n is 0, which the checks below rely on when the data fills the whole buffer.
bool AllZero(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

// A file of `bytes` bytes whose content is SectorPattern.
std::string WritePatternFile(const std::filesystem::path& path, std::size_t bytes)
{
    // Byte i of the file is SectorPattern(i), the same function the sparse devices use, so
    // Expected describes the file's sectors too.
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char>(SectorPattern(i));
    // The temporary ofstream is destroyed at the end of this statement, so the file is closed
    // before its path is returned and opened by a reader.
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return path.string();
}

// Each test of this fixture runs with a ScopedTestRegistry member that is built before the body
// and destroyed after it.
class SectorReaderTest : public ::testing::Test {
protected:
    ScopedTestRegistry registry_;
};

// Sector 8,388,608 lies at byte 2^32; sectors 2^32 and beyond lie past 2 TiB.
// An offset cut to 32 bits would read sector 0's bytes, which differ.
TEST_F(SectorReaderTest, ReadsFarSectorsOfASparseDevice)
{
    // A 4 TiB device that stores nothing and gives SectorPattern for every byte.
    auto sparse = std::make_shared<SparseDevice>(kHugeDevice, SectorPattern);
    // The disk number it is given is turned into a physical drive path below; a negative number
    // means the registration failed.
    int disk = DeviceRegistry::Instance().RegisterMemoryDisk(sparse);
    ASSERT_GE(disk, 0);
    const std::string id = PhysicalDrivePath(disk);

    // The sectors lie on each side of byte 2^32 (8,388,607 to 8,388,609) and of sector number
    // 2^32, and one pair ends at the device's last sector.
    const std::uint64_t sectors[] = {
        0, 8388607, 8388608, 8388609, kTwoPow32 - 1, kTwoPow32, kTwoPow32 + 5, (kHugeDevice / kSectorSize) - 2,
    };
    // The first pass reads by path with the flag 0. The second pass first opens the shared handle
    // on the same path, then reads with the flag 1.
    for (std::uint8_t viaShared : {0, 1}) {
        if (viaShared) {
            ASSERT_TRUE(OpenDeviceHandle(id));
        }
        for (std::uint64_t s : sectors) {
            SCOPED_TRACE(testing::Message() << "sector " << s << " shared " << int(viaShared));
            auto buf = Filled(2 * kSectorSize);
            ASSERT_TRUE(ReadSectors(2, id, s, buf.data(), viaShared));
            EXPECT_EQ(buf, Expected(s, 2));
        }
    }
    // Confirms the test itself: if the pattern gave the same bytes at sector 0 and sector 2^32, an
    // offset cut to 32 bits would go unnoticed.
    ASSERT_NE(Expected(0, 1), Expected(kTwoPow32, 1));
}

TEST_F(SectorReaderTest, WrittenRegionsOfASparseDeviceReadBack)
{
    // With no pattern given, every byte that was never written reads as zero, as the AllZero
    // checks below expect.
    auto sparse = std::make_shared<SparseDevice>(kHugeDevice);
    // The byte offset of sector 2^32 + 3.
    const std::uint64_t far = (kTwoPow32 + 3) * kSectorSize;
    // The write covers bytes 500 to 529 of that sector pair, so its thirteenth byte falls in the
    // next sector.
    sparse->Write(far + 500, std::string(30, 'x'));       // crosses into the next sector
    // Bytes 510 to 513 replace the write's x's number 10 to 13, which leaves 10 x's, "55AA", then
    // 16 x's.
    sparse->Write(far + 510, "55AA");                      // overwrites the middle of it
    std::vector<std::uint8_t> buf(2 * kSectorSize, 0xAA);
    // Reads sectors 2^32 + 3 and 2^32 + 4 from the device object directly, with no registry or
    // path.
    ASSERT_TRUE(ReadSectorsFrom(*sparse, 2, kTwoPow32 + 3, buf.data()));
    std::string got(reinterpret_cast<const char*>(buf.data()) + 500, 30);
    EXPECT_EQ(got, std::string(10, 'x') + "55AA" + std::string(16, 'x'));
    EXPECT_TRUE(AllZero(buf.data(), 500));
    EXPECT_TRUE(AllZero(buf.data() + 530, buf.size() - 530));
}

// The sparse device against a plain byte model: random overlapping writes,
// then every byte read back (through reads of odd sizes and offsets).
TEST(DeviceDoubles, SparseDeviceMatchesAByteModel)
{
    const std::size_t size = 4096;
    SparseDevice sparse(size, SectorPattern);
    std::string model(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        model[i] = static_cast<char>(SectorPattern(i));
    // A linear congruential generator with a fixed seed, so every run makes the same writes. The
    // comma expression stores the new state and gives bits 8 to 23 of it.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int round = 0; round < 300; ++round) {
        // Starts run up to 63 bytes past the end. The model keeps only the bytes below `size`, so
        // the device must drop the rest of such a write.
        std::size_t at = next() % (size + 64);
        // Lengths run from 1 to 300. The fill letter changes each round, so overlapping writes
        // leave bytes that can be told apart.
        std::string bytes(next() % 300 + 1, static_cast<char>('a' + round % 26));
        sparse.Write(at, bytes);
        for (std::size_t i = 0; i < bytes.size() && at + i < size; ++i)
            model[at + i] = bytes[i];
    }
    std::string back(size + 100, '?');
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t want = next() % 700 + 1;
        std::int64_t got = sparse.ReadAt(pos, back.data() + pos, want);
        // Each read before the end must give at least one byte; a read giving 0 would leave `pos`
        // unchanged and the loop would never end.
        ASSERT_GT(got, 0);
        pos += static_cast<std::size_t>(got);
    }
    EXPECT_EQ(back.substr(0, size), model);
    // A read that starts exactly at the end gives 0, not -1.
    EXPECT_EQ(sparse.ReadAt(size, back.data(), 10), 0);
}

TEST(DeviceDoubles, FaultyDeviceStopsShortBeforeABadRange)
{
    // With kShortRead, a read that reaches the bad range gives the bytes before it instead of
    // failing.
    FaultyDevice faulty(std::make_shared<SparseDevice>(8192, SectorPattern), test::FailureShape::kShortRead);
    // Bytes 1000 to 1023 are bad.
    faulty.FailRange(1000, 24);
    std::vector<std::uint8_t> buf(2048);
    // A 2048-byte read from 0 stops at byte 1000, the start of the bad range.
    EXPECT_EQ(faulty.ReadAt(0, buf.data(), buf.size()), 1000);
    EXPECT_EQ(faulty.ReadAt(1000, buf.data(), 10), -1);
    // 1023 is the last bad byte; 1024, the next line's start, is the first good one.
    EXPECT_EQ(faulty.ReadAt(1023, buf.data(), 10), -1);
    EXPECT_EQ(faulty.ReadAt(1024, buf.data(), 10), 10);
    // From here on, any single read gives at most 7 bytes.
    faulty.SetMaxChunk(7);
    EXPECT_EQ(faulty.ReadAt(2000, buf.data(), 100), 7);
}

// The same far offsets through a real (sparse) file: the file device's pread
// must carry the high half of the offset.
TEST_F(SectorReaderTest, ReadsPastFourGibibytesOfARealFile)
{
    test::TempDir dir;
    std::string path = (dir.path() / "big.img").string();
    // A real file of 2^32 + 2048 bytes. Only "start" at byte 0 and the marker at byte 2^32 are
    // written; the rest are holes that read as zeros. An offset cut to 32 bits would read "start"
    // instead of the marker.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string marker = "sector 8388608 at byte 2^32";
    ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), static_cast<off_t>(kTwoPow32)), static_cast<ssize_t>(marker.size()));
    ASSERT_EQ(::pwrite(fd, "start", 5, 0), 5);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kTwoPow32 + 4 * kSectorSize)), 0);
    ::close(fd);

    std::vector<std::uint8_t> buf(kSectorSize, 0xAA);
    // The flag 0 makes the call open the file by path for this read alone.
    ASSERT_TRUE(ReadSectors(1, path, 8388608, buf.data(), 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), marker.size()), marker);
    EXPECT_TRUE(AllZero(buf.data() + marker.size(), kSectorSize - marker.size()));
}

// An image of 3 sectors and 100 bytes: reads that run past its end keep what
// exists and zero-fill the rest; a read wholly past the end fails with zeros.
TEST_F(SectorReaderTest, ShortReadAtTheEndOfAnImageZeroFills)
{
    test::TempDir dir;
    // 1636 bytes: three whole sectors and 100 bytes of a fourth.
    const std::size_t imageBytes = 3 * kSectorSize + 100;
    std::string path = WritePatternFile(dir.path() / "odd.img", imageBytes);

    struct Case {
        std::uint64_t first;
        std::uint32_t count;
        bool result;
        std::size_t dataBytes;  // bytes of the buffer that hold image data
    };
    // Example: {2, 4} asks for bytes 1024 to 3071. The image ends at 1636, so 612 bytes (one
    // sector plus 100) hold data and the other 1436 are zeros. {0, 3} ends exactly at 1536, so
    // reachedEnd stays false.
    const Case cases[] = {
        {0, 3, true, 3 * kSectorSize},
        {2, 4, true, kSectorSize + 100},  // runs 100 bytes into the partial sector
        {3, 1, true, 100},                // only the partial sector
        {4, 1, false, 0},                 // wholly past the end
        {4000000000ull, 2, false, 0},
        {~std::uint64_t{0}, 1, false, 0},  // byte offset would overflow 64 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " count " << c.count);
        auto buf = Filled(std::size_t{c.count} * kSectorSize);
        SectorReadReport report;
        // A fresh file device for each case, so no case depends on state left by the one before.
        auto device = OpenFileDevice(path);
        ASSERT_TRUE(device);
        // The same read, through the device object and through the path, must agree both in its
        // result and in every byte.
        EXPECT_EQ(ReadSectorsFrom(*device, c.count, c.first, buf.data(), &report), c.result);
        auto viaPath = Filled(buf.size());
        EXPECT_EQ(ReadSectors(c.count, path, c.first, viaPath.data(), 0), c.result);
        EXPECT_EQ(viaPath, buf);
        // ASSERT stops at the first wrong byte instead of reporting hundreds of them.
        for (std::size_t i = 0; i < c.dataBytes; ++i)
            ASSERT_EQ(buf[i], SectorPattern(c.first * kSectorSize + i)) << "byte " << i;
        EXPECT_TRUE(AllZero(buf.data() + c.dataBytes, buf.size() - c.dataBytes));
        EXPECT_EQ(report.bytesRead, c.dataBytes);
        // reachedEnd is true exactly when the data ran out before the buffer was full.
        EXPECT_EQ(report.reachedEnd, c.dataBytes < buf.size());
    }
}

// A zero count succeeds even at sector 99 of a 4-sector image, whatever the flag, but fails when
// the path cannot be opened. The buffer must stay 0xAA in every case.
TEST_F(SectorReaderTest, CountZeroSucceedsOnlyOnAnOpenableDevice)
{
    test::TempDir dir;
    std::string path = WritePatternFile(dir.path() / "a.img", 4 * kSectorSize);
    std::array<std::uint8_t, 16> buf;
    buf.fill(0xAA);
    EXPECT_TRUE(ReadSectors(0, path, 0, buf.data(), 0));
    EXPECT_TRUE(ReadSectors(0, path, 99, buf.data(), 1));
    EXPECT_FALSE(ReadSectors(0, (dir.path() / "missing.img").string(), 0, buf.data(), 0));
    // The string is \\.\PhysicalDrive7, a drive path for which this test registers no disk.
    EXPECT_FALSE(ReadSectors(0, "\\\\.\\PhysicalDrive7", 0, buf.data(), 0));
    for (std::uint8_t b : buf)
        EXPECT_EQ(b, 0xAA);
}

TEST_F(SectorReaderTest, UnopenableDeviceFailsWithoutStaleBytes)
{
    auto buf = Filled(2 * kSectorSize);
    EXPECT_FALSE(ReadSectors(2, "\\\\.\\PhysicalDrive0", 0, buf.data(), 1));  // no disks at all
    // A failed open zeroes the buffer instead of leaving its 0xAA bytes.
    EXPECT_TRUE(AllZero(buf.data(), buf.size()));
    buf = Filled(kSectorSize);
    EXPECT_FALSE(ReadSectors(1, "/nonexistent/torvane.img", 0, buf.data(), 0));
    EXPECT_TRUE(AllZero(buf.data(), buf.size()));
}

// A bad sector in the middle of a block reads as zeros while the sectors
// around it still come through; a read of bad sectors only fails, with zeros.
TEST_F(SectorReaderTest, FailingRangeLeavesNoStaleBytes)
{
    // Sectors 10 and 11 of a 1 MiB device are bad.
    auto faulty = std::make_shared<FaultyDevice>(std::make_shared<SparseDevice>(1 << 20, SectorPattern));
    faulty->FailSectors(10, 2);

    {
        auto buf = Filled(6 * kSectorSize);
        SectorReadReport report;
        // Sectors 8 to 13 are asked for. The read still succeeds because four of them come
        // through, and the bad ones fill buffer sectors 2 and 3 with zeros.
        ASSERT_TRUE(ReadSectorsFrom(*faulty, 6, 8, buf.data(), &report));
        auto expected = Expected(8, 6);
        std::memset(expected.data() + 2 * kSectorSize, 0, 2 * kSectorSize);
        EXPECT_EQ(buf, expected);
        EXPECT_EQ(report.unreadableSectors, 2u);
        EXPECT_EQ(report.bytesRead, 4u * kSectorSize);
        EXPECT_FALSE(report.reachedEnd);
    }
    {
        // A caller that must tell which sectors failed is given their bytes.
        auto buf = Filled(6 * kSectorSize);
        std::vector<std::uint64_t> at;
        SectorReadReport report;
        report.unreadableAt = &at;
        // Bytes 4196 to 7267 are asked for (3072 bytes). The 1024 bytes of sectors 10 and 11 are
        // lost, so 2048 bytes, four sectors' worth, are read.
        EXPECT_EQ(ReadBytesFrom(*faulty, 8 * kSectorSize + 100, buf.data(), buf.size(), &report), 4u * kSectorSize);
        // Each entry is a bad sector's byte offset: 5120 and 5632.
        EXPECT_EQ(at, (std::vector<std::uint64_t>{10 * kSectorSize, 11 * kSectorSize}));
        // The caller's pointer is left in place after the call.
        EXPECT_EQ(report.unreadableAt, &at);
    }
    {
        auto buf = Filled(2 * kSectorSize);
        // When every sector asked for is bad, the read fails and the buffer is all zeros.
        EXPECT_FALSE(ReadSectorsFrom(*faulty, 2, 10, buf.data()));
        EXPECT_TRUE(AllZero(buf.data(), buf.size()));
    }
    {
        // The same through the registry and ReadSectors; then the device is unplugged.
        int disk = DeviceRegistry::Instance().RegisterMemoryDisk(faulty);
        auto buf = Filled(kSectorSize);
        ASSERT_TRUE(ReadSectors(1, PhysicalDrivePath(disk), 9, buf.data(), 0));
        EXPECT_EQ(buf, Expected(9, 1));
        // From here on every read of this device fails. The same path and sector that just worked
        // now fail with zeros.
        faulty->FailEverything(true);
        EXPECT_FALSE(ReadSectors(1, PhysicalDrivePath(disk), 9, buf.data(), 0));
        EXPECT_TRUE(AllZero(buf.data(), buf.size()));
    }
}

TEST_F(SectorReaderTest, ShortReadsOfTheDeviceAreJoined)
{
    auto faulty = std::make_shared<FaultyDevice>(std::make_shared<SparseDevice>(1 << 20, SectorPattern));
    // At 100 bytes a call, the 1536 bytes of three sectors take at least 16 device reads (15 give
    // only 1500 bytes).
    faulty->SetMaxChunk(100);
    auto buf = Filled(3 * kSectorSize);
    ASSERT_TRUE(ReadSectorsFrom(*faulty, 3, 7, buf.data()));
    EXPECT_EQ(buf, Expected(7, 3));
    EXPECT_GE(faulty->ReadCalls(), 16u);
}

// A flagged read of another device must not be served by the shared handle's
// device; a flagged read with the handle closed opens the path for the call.
TEST_F(SectorReaderTest, SharedHandleServesOnlyItsOwnDevice)
{
    auto& reg = DeviceRegistry::Instance();
    int a = reg.RegisterMemoryDisk(MakeMemoryDevice("a", std::string(kSectorSize, 'A')));
    int b = reg.RegisterMemoryDisk(MakeMemoryDevice("b", std::string(kSectorSize, 'B')));
    ASSERT_TRUE(OpenDeviceHandle(PhysicalDrivePath(a)));
    EXPECT_EQ(SharedDiskHandle.OpenPath(), PhysicalDrivePath(a));

    auto buf = Filled(kSectorSize);
    // The shared handle is open on disk a, but a read of disk b with the flag 1 still gives b's
    // bytes.
    ASSERT_TRUE(ReadSectors(1, PhysicalDrivePath(b), 0, buf.data(), 1));
    EXPECT_EQ(buf[0], 'B');
    // A path spelled in capitals, with the flag 2, still reaches disk a.
    ASSERT_TRUE(ReadSectors(1, "\\\\.\\PHYSICALDRIVE" + std::to_string(a), 0, buf.data(), 2));
    EXPECT_EQ(buf[0], 'A');

    // Kept when asked for the same device, reopened for another.
    DevicePtr first = SharedDiskHandle.Get();
    ASSERT_TRUE(OpenDeviceHandle(PhysicalDrivePath(a)));
    // Opening the path that is already open keeps the same device object.
    EXPECT_EQ(SharedDiskHandle.Get(), first);
    ASSERT_TRUE(OpenDeviceHandle(PhysicalDrivePath(b)));
    EXPECT_EQ(SharedDiskHandle.OpenPath(), PhysicalDrivePath(b));

    CloseDeviceHandle();
    EXPECT_FALSE(SharedDiskHandle.IsOpen());
    // With the handle closed, a flagged read still succeeds by opening the path for this call.
    ASSERT_TRUE(ReadSectors(1, PhysicalDrivePath(a), 0, buf.data(), 1));
    EXPECT_EQ(buf[0], 'A');

    // The open fails for a drive path with no registered disk, and the handle stays closed.
    EXPECT_FALSE(OpenDeviceHandle("\\\\.\\PhysicalDrive25"));
    EXPECT_FALSE(SharedDiskHandle.IsOpen());
}

TEST_F(SectorReaderTest, TwoThreadsReadingThroughTheSharedHandleGetTheirOwnData)
{
    test::TempDir dir;
    const std::uint32_t sectors = 2048;
    std::string path = WritePatternFile(dir.path() / "threads.img", std::size_t{sectors} * kSectorSize);
    ASSERT_TRUE(OpenDeviceHandle(path));

    std::atomic<int> mismatches{0};
    auto reader = [&](std::uint64_t firstBase, std::uint64_t step) {
        std::vector<std::uint8_t> buf(4 * kSectorSize);
        for (int round = 0; round < 400; ++round) {
            // Taking the value modulo 2044 keeps `first` at 2043 or below, so a 4-sector read ends
            // inside the 2048-sector file.
            std::uint64_t first = (firstBase + round * step) % (sectors - 4);
            // A failed read counts as a mismatch just as wrong bytes do. The counter is atomic
            // because both threads add to it.
            if (!ReadSectors(4, path, first, buf.data(), 1) || buf != Expected(first, 4))
                ++mismatches;
        }
    };
    // Different bases and steps make the two threads ask for different sectors at the same time,
    // so reads that used each other's positions would give the wrong pattern.
    std::thread t1(reader, 0, 7);
    std::thread t2(reader, 1000, 13);
    t1.join();
    t2.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Closing the shared handle while a read through it is in flight: the read
// finishes with the right data, and the device goes only after that read.
TEST_F(SectorReaderTest, ClosingTheSharedHandleWhileAnotherThreadReads)
{
    std::atomic<bool> destroyed{false};
    auto gated = std::make_shared<GatedDevice>(std::make_shared<SparseDevice>(1 << 20, SectorPattern), &destroyed);
    // A plain pointer is kept because ownership moves into the handle on the next line. The test
    // expects the device to live until after reader.join.
    GatedDevice* gate = gated.get();
    const std::string id = "\\\\.\\PhysicalDrive3";
    // The device is installed under this path directly, with no registry lookup.
    SharedDiskHandle.Adopt(std::move(gated), id);

    std::vector<std::uint8_t> buf(2 * kSectorSize, 0xAA);
    bool result = false;
    std::thread reader([&] { result = ReadSectors(2, id, 40, buf.data(), 1); });
    // Blocks until the reader's read is inside the device, so the close below happens while that
    // read is still running.
    gate->WaitForReaders(1);
    CloseDeviceHandle();
    EXPECT_FALSE(SharedDiskHandle.IsOpen());
    EXPECT_FALSE(destroyed.load()) << "the device went while a read was running";
    // Lets the held read finish. Only after the read is done may the device go.
    gate->Release();
    reader.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(buf, Expected(40, 2));
    EXPECT_TRUE(destroyed.load());
}

TEST_F(SectorReaderTest, SeekDeviceMovesThePosition)
{
    // A default handle is closed, so any seek fails.
    DeviceHandle handle;
    EXPECT_EQ(SeekDevice(handle, 0u, 0, kSeekBegin), kInvalidSeekPosition);  // closed

    // The high half is a signed 32-bit value joined to the low half: {-512 as unsigned, -1} is a
    // distance of -512, and {0, 0x800} is 2^43, twice the device's size.
    handle.Adopt(std::make_shared<SparseDevice>(kHugeDevice, SectorPattern), "sparse");
    struct Case {
        std::uint32_t low;
        std::int32_t high;
        int method;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 1, kSeekBegin, kTwoPow32},                        // sector 8,388,608
        {0, 0, kSeekCurrent, kTwoPow32},                      // where am I
        {512, 0, kSeekCurrent, kTwoPow32 + 512},
        {0xFFFFFFFFu, 0, kSeekBegin, 0xFFFFFFFFu},            // low half all ones is a position
        {static_cast<std::uint32_t>(-512), -1, kSeekEnd, kHugeDevice - 512},
        {static_cast<std::uint32_t>(-1024), -1, kSeekCurrent, kHugeDevice - 1536},
        {0, 0x800, kSeekBegin, kHugeDevice * 2},              // past the end is allowed
        {static_cast<std::uint32_t>(-1), -1, kSeekBegin, kInvalidSeekPosition},  // before the start
        {0, 0, 7, kInvalidSeekPosition},                      // unknown method
    };
    // Tracks the last position a seek actually reached. Every failed seek leaves it unchanged.
    std::uint64_t position = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << ":" << c.high << " method " << c.method);
        std::uint64_t got = SeekDevice(handle, c.low, c.high, c.method);
        EXPECT_EQ(got, c.expected);
        if (got != kInvalidSeekPosition)
            position = got;
        EXPECT_EQ(handle.Position(), position);  // a failed seek leaves the position alone
    }
}

TEST_F(SectorReaderTest, ReadFromPositionReadsAndAdvances)
{
    // Ten whole sectors and 200 bytes more.
    const std::uint64_t size = 10 * kSectorSize + 200;
    DeviceHandle handle;
    handle.Adopt(std::make_shared<SparseDevice>(size, SectorPattern), "small");
    std::vector<std::uint8_t> buf(4 * kSectorSize, 0xAA);

    ASSERT_EQ(SeekDevice(handle, 6 * kSectorSize, kSeekBegin), 6 * kSectorSize);
    // Sectors 6 to 9 are read in full, and the position moves to the start of sector 10.
    EXPECT_EQ(ReadFromPosition(handle, buf.data(), buf.size()), static_cast<std::int64_t>(buf.size()));
    EXPECT_EQ(buf, Expected(6, 4));
    EXPECT_EQ(handle.Position(), 10 * kSectorSize);

    std::fill(buf.begin(), buf.end(), 0xAA);
    // Only 200 bytes are left before the end. They come back, the rest of the buffer is zeroed,
    // and the position stops at the device's end.
    EXPECT_EQ(ReadFromPosition(handle, buf.data(), buf.size()), 200);
    for (std::size_t i = 0; i < 200; ++i)
        ASSERT_EQ(buf[i], SectorPattern(10 * kSectorSize + i));
    EXPECT_TRUE(AllZero(buf.data() + 200, buf.size() - 200));
    EXPECT_EQ(handle.Position(), size);

    std::fill(buf.begin(), buf.end(), 0xAA);
    // At the end a read gives 0 and zeros the buffer.
    EXPECT_EQ(ReadFromPosition(handle, buf.data(), buf.size()), 0);
    EXPECT_TRUE(AllZero(buf.data(), buf.size()));

    handle.Close();
    // A closed handle gives -1.
    EXPECT_EQ(ReadFromPosition(handle, buf.data(), buf.size()), -1);
}

TEST_F(SectorReaderTest, ReadFromPositionMovesPastAWhollyBadBlock)
{
    auto faulty = std::make_shared<FaultyDevice>(std::make_shared<SparseDevice>(8 * kSectorSize, SectorPattern));
    // The first four of the device's eight sectors are bad.
    faulty->FailSectors(0, 4);
    DeviceHandle handle;
    handle.Adopt(faulty, "faulty");
    std::vector<std::uint8_t> buf(4 * kSectorSize, 0xAA);
    // The first read covers only bad sectors, so it gives -1 and zeros, but the position still
    // moves past them: the next read gives sectors 4 to 7.
    EXPECT_EQ(ReadFromPosition(handle, buf.data(), buf.size()), -1);
    EXPECT_TRUE(AllZero(buf.data(), buf.size()));
    EXPECT_EQ(ReadFromPosition(handle, buf.data(), buf.size()), static_cast<std::int64_t>(buf.size()));
    EXPECT_EQ(buf, Expected(4, 4));
}

TEST(SectorReaderPlatform, AlwaysTheNtRoad)
{
    // Pins PlatformKind to 'N' for every build of these tests.
    EXPECT_EQ(PlatformKind, 'N');
}

}  // namespace
}  // namespace torvane
