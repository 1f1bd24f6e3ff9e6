// The partition search's rules on small hand-laid disks: which sectors each
// depth reads, how it jumps past partitions, which boot sectors count as
// known, its limits, the evidence tests with the worked examples, and that
// a stop ends the worker within a block and keeps what was found.
#include "disk/disk_image_builder.h"
#include "partsearch/found_partition_apply.h"
#include "partsearch/lost_fs_evidence.h"
#include "partsearch/partition_search.h"
#include "partsearch/sweep_landmarks.h"
#include "partsearch/sweep_reader.h"
#include "partsearch_test_support.h"
#include "support/device_doubles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace torvane {
namespace {

using test::SparseImage;

// Remembers the first sector of every read; may slow every read down.
class RecordingDevice final : public Device {
public:
    explicit RecordingDevice(DevicePtr inner, std::chrono::microseconds delay = {}) : inner_(std::move(inner)), delay_(delay) {}
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        {
            std::lock_guard lock(mutex_);
            sectors_.push_back(offset / kSectorSize);
            runs_.emplace_back(offset / kSectorSize, (length + kSectorSize - 1) / kSectorSize);
        }
        if (delay_.count() > 0)
            std::this_thread::sleep_for(delay_);
        return inner_->ReadAt(offset, buffer, length);
    }
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }
    std::vector<std::uint64_t> Sectors() const
    {
        std::lock_guard lock(mutex_);
        return sectors_;
    }
    std::size_t Reads() const
    {
        std::lock_guard lock(mutex_);
        return sectors_.size();
    }
    // Every read as (first sector, sectors), in the order asked.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Runs() const
    {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    DevicePtr inner_;
    std::chrono::microseconds delay_;
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> sectors_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;
};

PartitionSearchOutcome Search(DevicePtr device, SmpMode depth, DiskPartitionEntry table = {}, int shown = -1)
{
    PartitionSearchParams p;
    p.device = std::move(device);
    p.depth = depth;
    p.table = table;
    p.shownPartitions = shown;
    return RunPartitionSearch(p, {});
}

TEST(PartitionSearchText, ResultMessagesAndDepths)
{
    struct Case {
        int disk, count;
        bool found;
        const char* kind;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {2, 3, true, "Disk", "", "Found 3 more partitions in selected Disk ( Disk - 2 )"},
        {1, 0, false, "Disk", "", "No more partitions found in selected Disk ( Disk - 1 )"},
        {0, 1, true, "Disk", "", "Found 1 more partitions in selected Disk ( Disk - 0 )"},
        {0, 0, false, "Logical", "E:", "No more partitions found in selected Logical ( Logical - E: )"},
        {3, 2, true, "Drive", "E:", "Found 2 more partitions in selected Drive ( Drive - E: )"},
        {4, 2, true, "disk", "x", "Found 2 more partitions in selected disk ( disk - x )"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatPartitionSearchResult(c.disk, c.count, c.found, c.kind, c.text), c.want);
    const std::pair<int, SmpMode> depths[] = {{0, SmpMode::None}, {5, SmpMode::Cylinder}, {10, SmpMode::Advanced},
                                              {15, SmpMode::Standard}, {7, SmpMode::None}, {-1, SmpMode::None}};
    for (auto [value, mode] : depths)
        EXPECT_EQ(SmpModeFromValue(value), mode) << value;
    EXPECT_EQ(SmpModeStatusLetter(SmpMode::Standard), "S");
    EXPECT_EQ(SmpModeStatusLetter(SmpMode::Cylinder), "S");
    EXPECT_EQ(SmpModeStatusLetter(SmpMode::Advanced), "A");
}

// Past the dense start the Standard sweep probes every multiple of 512, each
// cylinder's first sector (255 x 63 sectors) and its head 1; where partitions
// are made to start (1 MiB boundaries and those cylinder sectors) it reads,
// in one request, the sector before (the last of an NTFS volume whose boot
// sector is gone: its copy) up to 12 sectors in (FAT32's and exFAT's copies).
// Requests closer than 64 sectors are one: a cylinder's first sector and its
// head 1 share one. Read ahead, the dense start is one request and the
// later probes are read in the same requests, in parallel.
TEST(StandardSweep, EmptyDiskReadsTheDenseStartTheGridAndTheCopiesAtLikelyStarts)
{
    using Run = std::pair<std::uint64_t, std::uint64_t>;
    std::vector<Run> later;
    auto probe = [&](std::uint64_t s) { later.emplace_back(s, 1); };
    auto likely = [&](std::uint64_t s) { later.emplace_back(s - 1, 14); };
    likely(10240);
    for (std::uint64_t s : {10752, 11264, 11776}) probe(s);
    likely(12288);
    for (std::uint64_t s : {12800, 13312, 13824}) probe(s);
    likely(14336);
    for (std::uint64_t s : {14848, 15360, 15872}) probe(s);
    later.emplace_back(16064, 16128 + 13 - 16064);   // cylinder 1 and its head 1, one request
    likely(16384);
    for (std::uint64_t s : {16896, 17408, 17920}) probe(s);
    likely(18432);
    for (std::uint64_t s : {18944, 19456, 19968}) probe(s);

    for (unsigned readAhead : {0u, 4u}) {
        SCOPED_TRACE("read ahead on " + std::to_string(readAhead) + " threads");
        SparseImage img(20480);
        auto disk = std::make_shared<RecordingDevice>(img.Device());
        PartitionSearchParams p;
        p.device = disk;
        p.depth = SmpMode::Standard;
        p.readAheadThreads = readAhead;
        EXPECT_TRUE(RunPartitionSearch(p, {}).found.empty());
        std::vector<Run> want;
        if (readAhead == 0) {
            for (std::uint64_t s = 0; s < 10240; ++s)
                want.emplace_back(s, 1);
        } else {
            want.emplace_back(0, 10240);
        }
        want.insert(want.end(), later.begin(), later.end());
        std::vector<Run> got = disk->Runs();
        if (readAhead != 0)
            std::sort(got.begin() + 1, got.end());   // read in parallel
        EXPECT_EQ(got, want);
    }
}

// The first sector at or past `end` read after `sector` in the read log, and
// how many reads lay between (the few a recognised boot sector takes to tell
// an original from its copy). A probe just past a partition is read with the
// sector before it: that read starts at `end - 1`.
struct NextRead {
    std::uint64_t sector = 0;
    std::size_t readsBetween = 0;
};
NextRead ReadAfter(const std::vector<std::uint64_t>& log, std::uint64_t sector, std::uint64_t end)
{
    auto it = std::find(log.begin(), log.end(), sector);
    if (it == log.end())
        return {};
    auto next = std::find_if(it + 1, log.end(), [&](std::uint64_t s) { return s >= end; });
    if (next == log.end())
        return {};
    return {*next, static_cast<std::size_t>(next - it - 1)};
}

TEST(StandardSweep, JumpsPastEachPartitionItRecords)
{
    struct Case {
        const char* what;
        std::function<void(SparseImage&)> lay;
        const char* type;
        std::uint64_t end, nextRead;
    };
    const Case cases[] = {
        {"FAT32 of 1000000 sectors", [](SparseImage& i) { i.Fat32(2048, 32, 1000, 8, 2, 1000000); }, "FAT32",
         2048 + 1000000, 2048 + 1000000},
        {"NTFS of 409600 sectors, no backup: the probes go on past its place",
         [](SparseImage& i) { i.Ntfs(2048, 2048, 8, 4, 2, 409600); }, "NTFS", 2048 + 409600, 2048 + 409600 + 1},
        {"NTFS of 409600 sectors and its backup: the partition spans the copy",
         [](SparseImage& i) {
             i.Ntfs(2048, 2048, 8, 4, 2, 409600);
             std::memcpy(i.Sector(2048 + 409600), i.Sector(2048), 512);
         },
         "NTFS", 2048 + 409600 + 1, 2048 + 409600 + 1},
        {"exFAT", [](SparseImage& i) { i.Exfat(4096, 4096, 2048, 128, 4096, 12000, 4, 3, 100000); }, "exFAT",
         4096 + 100000, 4096 + 100000},
        {"small FAT16 (size in the 16-bit field)", [](SparseImage& i) { i.Fat16(63, 4, 200, 4, 512, 40000); },
         "FAT16", 63 + 40000, 63 + 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SparseImage img(3'000'000);
        c.lay(img);
        auto disk = std::make_shared<RecordingDevice>(img.Device());
        const PartitionSearchOutcome out = Search(disk, SmpMode::Standard);
        ASSERT_EQ(out.found.size(), 1u);
        EXPECT_EQ(out.found[0].fsName, c.type);
        EXPECT_EQ(out.found[0].end, c.end);
        EXPECT_EQ(out.found[0].itemText, std::string("Partition - 1 ( ") + c.type + " )");
        const NextRead next = ReadAfter(disk->Sectors(), out.found[0].start, out.found[0].end - 1);
        EXPECT_EQ(next.sector + 1, c.nextRead);
        EXPECT_LE(next.readsBetween, 3u);
    }
}

TEST(StandardSweep, KnownRulesJumpsAndLimits)
{
    SparseImage img(3'000'000);
    img.Fat32(2048, 32, 1000, 8, 2, 1000000);
    {   // the same start and end, another type: recorded again
        DiskPartitionEntry t;
        t.Append("FAT16", 2048, 2048 + 1000000, kNoTreeItem);
        const auto out = Search(img.Device(), SmpMode::Standard, t);
        ASSERT_EQ(out.found.size(), 1u);
        EXPECT_EQ(out.found[0].index, 1);
        EXPECT_EQ(out.found[0].itemText, "Partition - 2 ( FAT32 )");
    }
    {   // known: jumped over, nothing recorded, the next read is past it
        DiskPartitionEntry t;
        t.Append("FAT32", 2048, 2048 + 1000000, kNoTreeItem);
        auto disk = std::make_shared<RecordingDevice>(img.Device());
        const auto out = Search(disk, SmpMode::Standard, t);
        EXPECT_TRUE(out.found.empty());
        // (A FAT record is checked by reading the candidate's volume: those
        // reads lie below 10240.) No probe lies inside the partition: the
        // next read is the one of the sectors around its end.
        const auto log = disk->Sectors();
        EXPECT_NE(std::find(log.begin(), log.end(), 2048u + 1000000 - 1), log.end());
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](std::uint64_t r) { return r >= 10240 && r < 2048 + 1000000 - 1; }),
                  0);
    }
    {   // a disk showing 26 partitions: the sweep ends at the first signed sector
        auto disk = std::make_shared<RecordingDevice>(img.Device());
        const auto out = Search(disk, SmpMode::Standard, {}, 26);
        EXPECT_TRUE(out.found.empty());
        EXPECT_EQ(disk->Sectors().back(), 2048u);
    }
    {   // a table of 50 records takes no more
        DiskPartitionEntry t;
        for (int i = 0; i < kMaxPartitionsPerDisk; ++i)
            t.Append("NTFS", 5'000'000 + i, 5'000'001 + i, kNoTreeItem);
        const auto out = Search(img.Device(), SmpMode::Standard, t, 0);
        EXPECT_TRUE(out.found.empty());
        EXPECT_TRUE(out.tableFull);
        EXPECT_EQ(out.table.RecordCount, static_cast<std::uint32_t>(kMaxPartitionsPerDisk));
    }
    {   // a size that would wrap past 2^64 runs past the disk: recorded up
        // to the disk's end, and the sweep neither loops nor ends there
        SparseImage wrap(100000);
        wrap.Ntfs(2048, 2048, 8, 4, 2, ~0ull - 1000);
        auto disk = std::make_shared<RecordingDevice>(wrap.Device());
        const auto out = Search(disk, SmpMode::Standard);
        ASSERT_EQ(out.found.size(), 1u);
        EXPECT_EQ(out.found[0].end, 100000u);
        const auto log = disk->Sectors();
        EXPECT_GE(*std::max_element(log.begin(), log.end()), 99000u);
    }
    {   // a boot sector whose size field is 0 is never recorded
        SparseImage zero(100000);
        zero.Fat32(2048, 32, 1000, 8, 2, 0);
        EXPECT_TRUE(Search(zero.Device(), SmpMode::Standard).found.empty());
        EXPECT_TRUE(Search(zero.Device(), SmpMode::Advanced).found.empty());
    }
}

TEST(AdvancedSweep, BackupBootSectorsOfKnownVolumesAddNothing)
{
    SparseImage img(1'000'000);
    img.Fat32(2048, 32, 1000, 8, 2, 200000);                          // backup at +6
    img.Ntfs(300000, 300000, 8, 4, 2, 99999);                         // backup at its last sector
    img.Ntfs(300000 + 99999, 300000, 8, 4, 2, 99999);
    img.Exfat(500000, 500000, 2048, 128, 4096, 12000, 4, 3, 100000);  // backup at +12
    std::memcpy(img.Sector(500012), img.Sector(500000), 512);
    const auto out = Search(img.Device(), SmpMode::Advanced);
    ASSERT_EQ(out.found.size(), 3u);
    EXPECT_EQ(out.found[0].fsName, "FAT32");
    EXPECT_EQ(out.found[0].start, 2048u);
    EXPECT_TRUE(out.found[0].hasGeometry);
    EXPECT_EQ(out.found[0].geometry.SectorsPerFat, 1000u);
    EXPECT_EQ(out.found[1].fsName, "NTFS");
    EXPECT_EQ(out.found[1].end, 300000u + 99999 + 1);   // the partition takes in its backup boot sector
    EXPECT_EQ(out.found[2].fsName, "exFAT");
    EXPECT_EQ(out.found[2].start, 500000u);
}

// Volumes formatted with 4096-byte sectors (a disk of 4096-byte sectors read
// as an image): each is recorded over the 512-byte sectors it really spans,
// and their backup boot sectors (FAT32 six of its sectors in, exFAT twelve,
// NTFS after its last) are no partitions of their own. (Taken as 512-byte
// counts, the extents were an eighth of the volumes and the backups came out
// as further partitions.)
TEST(SweepsOfVolumesWithLargerSectors, RecordTheExtentTheVolumeSpansOnTheDisk)
{
    SparseImage img(1'200'000);
    img.Fat32(2048 + 100, 32, 100, 1, 2, 16384, false);   // 16384 sectors of 4096 bytes
    img.Put16(2048 + 100, 11, 4096);
    std::memcpy(img.Sector(2048 + 100 + 48), img.Sector(2048 + 100), 512);
    // Each further volume starts on a 1 MiB boundary, where partitioning
    // tools place them.
    constexpr std::uint64_t ntfs = 66 * 2048, exfat = 131 * 2048, fat16 = 522 * 2048;
    static_assert(ntfs > 2048 + 100 + 16384 * 8 && exfat > ntfs + 16384 * 8 && fat16 > exfat + 100000 * 8);
    img.Ntfs(ntfs, ntfs, 1, 4, 2, 16383);           // 16383 sectors of 4096 bytes, the backup after them
    img.Put16(ntfs, 11, 4096);
    std::memcpy(img.Sector(ntfs + 16383 * 8), img.Sector(ntfs), 512);
    img.Exfat(exfat, exfat, 32, 8, 64, 2000, 4, 1, 100000);
    img.Put8(exfat, 108, 12);                        // 100000 sectors of 4096 bytes
    std::memcpy(img.Sector(exfat + 96), img.Sector(exfat), 512);
    img.Fat16(fat16, 4, 20, 4, 512, 20000);          // an ordinary volume of 512-byte sectors
    const struct {
        std::string type;
        std::uint64_t start, end;
    } want[] = {{"FAT32", 2048 + 100, 2048 + 100 + 16384 * 8},
                {"NTFS", ntfs, ntfs + 16384 * 8},   // its backup boot sector, one 4096-byte sector, taken in
                {"exFAT", exfat, exfat + 100000 * 8},
                {"FAT16", fat16, fat16 + 20000}};
    for (SmpMode depth : {SmpMode::Standard, SmpMode::Advanced}) {
        SCOPED_TRACE(depth == SmpMode::Standard ? "Standard" : "Advanced");
        const PartitionSearchOutcome out = Search(img.Device(), depth);
        ASSERT_EQ(out.found.size(), std::size(want));
        for (std::size_t i = 0; i < std::size(want); ++i) {
            EXPECT_EQ(out.found[i].fsName, want[i].type);
            EXPECT_EQ(out.found[i].start, want[i].start);
            EXPECT_EQ(out.found[i].end, want[i].end);
        }
    }
}

TEST(AdvancedSweep, AFailingExfatEntryTestEndsTheSector)
{
    // A sector that starts like a deleted name entry with a bad second byte
    // is not examined as a boot sector, whatever else it carries.
    SparseImage img(100000);
    img.Ntfs(4096, 4096, 8, 4, 2, 50000);
    img.Put8(4096, 0, 0x41);
    img.Put8(4096, 1, 0x07);
    EXPECT_TRUE(Search(img.Device(), SmpMode::Advanced).found.empty());
    // The Standard sweep has no evidence tests: there it is a boot sector.
    EXPECT_EQ(Search(img.Device(), SmpMode::Standard).found.size(), 1u);
}

// Sectors inside a known volume's own structures (its reserved sectors,
// FATs and root folder) that look like the traces of a lost file system are
// that volume's bytes: a FAT sector whose cells read like an exFAT entry set
// is no exFAT volume, whether the volume is listed (with or without a
// geometry copy) or was found by the same search.
TEST(AdvancedSweep, NothingIsTakenFromAKnownVolumesOwnStructures)
{
    SparseImage img(200000);
    img.Fat16(2048, 4, 100, 4, 512, 100000);   // FATs at 2052 and 2152, root 2252..2283, cluster 2 at 2284
    for (std::uint64_t s : {2060u, 2160u, 2260u}) {
        img.Put8(s, 0, 0x85);                   // file entry: 2 secondaries, archive
        img.Put8(s, 1, 2);
        img.Put16(s, 4, 0x20);
        img.Put8(s, 32, 0xC0);                  // stream extension
        img.Put8(s, 64, 0xC1);                  // file name
    }
    DiskPartitionEntry listed;
    listed.Append("FAT16", 2048, 102048, kNoTreeItem);
    EXPECT_TRUE(Search(img.Device(), SmpMode::Advanced, listed).found.empty());
    const auto out = Search(img.Device(), SmpMode::Advanced);
    ASSERT_EQ(out.found.size(), 1u);
    EXPECT_EQ(out.found[0].fsName, "FAT16");
    EXPECT_EQ(out.found[0].start, 2048u);
    // The same bytes in the volume's data area (a file may hold a volume
    // image) are taken, where they lie: no root folder places them.
    SparseImage data(200000);
    data.Fat16(2048, 4, 100, 4, 512, 100000);
    data.Put8(2300, 0, 0x85);
    data.Put8(2300, 1, 2);
    data.Put16(2300, 4, 0x20);
    data.Put8(2300, 32, 0xC0);
    data.Put8(2300, 64, 0xC1);
    const auto inData = Search(data.Device(), SmpMode::Advanced, listed);
    ASSERT_EQ(inData.found.size(), 1u);
    EXPECT_EQ(inData.found[0].fsName, "exFAT");
    EXPECT_EQ(inData.found[0].start, 2300u);
}

TEST(AdvancedSweep, ExamineOnlyTheDisksSectors)
{
    // A disk whose size is no whole number of blocks: the last block is cut
    // at the disk's end, and nothing past it is taken for a sector.
    SparseImage img(1000 + 7);
    img.Fat16(1000, 1, 1, 1, 16, 7);
    const auto out = Search(img.Device(), SmpMode::Advanced);
    ASSERT_EQ(out.found.size(), 1u);
    EXPECT_EQ(out.found[0].end, 1007u);
}

TEST(LostFsEvidence, FolderPairsOfTheWorkedExample)
{
    const auto r = RebuildFromFolderPair(20000, 100, 20400, 150, 0, 0, FsKind::Fat16);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->sectorsPerCluster, 8u);
    EXPECT_EQ(r->cluster0, 19200u);
    EXPECT_EQ(r->sectorsPerFat, 9592u);
    EXPECT_EQ(r->fat1, 0u);
    EXPECT_EQ(r->fat2, 9592u);
    EXPECT_EQ(r->rootStart, 19184u);
    EXPECT_EQ(r->type, FsKind::Fat32);
    // 350 sectors for 50 clusters: 7, no power of two.
    EXPECT_FALSE(RebuildFromFolderPair(20000, 100, 20350, 150, 0, 0, FsKind::Fat16).has_value());
    const struct {
        std::uint64_t ps;
        std::uint32_t pc;
        std::uint64_t s;
        std::uint32_t c;
    } refused[] = {
        {20000, 1, 20400, 150},            // a first cluster below 2
        {20000, 100, 20400, 100},          // the same cluster
        {20000, 100, 20400, 0xFFFFFFFFu},  // all ones
        {100, 90, 500, 140},               // clusters not below the sectors
        {20000, 100, 21024, 102},          // 512 sectors per cluster
    };
    for (const auto& c : refused)
        EXPECT_FALSE(RebuildFromFolderPair(c.ps, c.pc, c.s, c.c, 0, 0, FsKind::Fat16).has_value()) << c.s;
    // A small volume stays FAT16.
    const auto small = RebuildFromFolderPair(1000, 10, 1040, 20, 0, 0, FsKind::Fat16);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->type, FsKind::Fat16);
}

TEST(LostFsEvidence, SectorShapes)
{
    EXPECT_EQ(MakeDwordFromBytes(0x34, 0x12, 0x78, 0x56), 0x56781234u);

    std::array<std::uint8_t, 512> s{};
    auto view = [&] { return ByteView(s.data(), s.size()); };
    const std::uint8_t table[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF, 0x0F};
    std::memcpy(s.data(), table, sizeof table);
    EXPECT_TRUE(IsFat32TableStartSector(view()));
    s[3] = 0xFF;   // FAT16's F8 FF FF FF
    EXPECT_FALSE(IsFat32TableStartSector(view()));
    s[3] = 0x0F;
    s[7] = 0x0F;   // end-of-chain cell 0x0FFFFFFF
    EXPECT_FALSE(IsFat32TableStartSector(view()));
    s[7] = 0xFF;
    s[11] = 0xFF;
    EXPECT_FALSE(IsFat32TableStartSector(view()));

    s.fill(0);
    std::memcpy(s.data(), ".          ", 11);
    std::memcpy(s.data() + 32, "..         ", 11);
    s[26] = 0x34;
    s[27] = 0x12;
    s[20] = 0x01;
    EXPECT_TRUE(IsFatDirectoryStartSector(view()));
    EXPECT_EQ(DirectoryStartCluster(view()), 0x00011234u);
    s[33] = ' ';
    EXPECT_FALSE(IsFatDirectoryStartSector(view()));
}

TEST(LostFsEvidence, ExfatEntrySets)
{
    auto set = [](std::uint16_t attributes) {
        std::array<std::uint8_t, 512> s{};
        s[0] = 0x85;
        s[1] = 2;
        s[4] = static_cast<std::uint8_t>(attributes);
        s[32] = 0xC0;
        s[64] = 0xC1;
        return s;
    };
    std::string kind;
    auto a = set(0x20);
    EXPECT_EQ(TestExfatEntrySet(ByteView(a.data(), a.size()), &kind), ExfatEvidence::Passes);
    auto b = set(0x51);
    EXPECT_EQ(TestExfatEntrySet(ByteView(b.data(), b.size())), ExfatEvidence::Fails);
    std::array<std::uint8_t, 512> name{};
    name[0] = 0x41;
    name[1] = 3;
    name[32] = 0x85;
    name[64] = 0xC0;
    EXPECT_EQ(TestExfatEntrySet(ByteView(name.data(), name.size())), ExfatEvidence::Fails);
    name[1] = 0;
    EXPECT_EQ(TestExfatEntrySet(ByteView(name.data(), name.size()), &kind), ExfatEvidence::Passes);
    EXPECT_EQ(kind, "C1_41");
    // A name entry, the next file's entry, and a deleted name entry fourth.
    name[64] = 0x20;
    name[96] = 0x41;
    EXPECT_EQ(TestExfatEntrySet(ByteView(name.data(), name.size())), ExfatEvidence::Passes);
    std::array<std::uint8_t, 512> other{};
    other[0] = 0xEB;
    EXPECT_EQ(TestExfatEntrySet(ByteView(other.data(), other.size())), ExfatEvidence::NotApplicable);
}

TEST(LostFsEvidence, MftMirrRecordOfTheFixtureVolume)
{
    DevicePtr ntfs = OpenFileDevice(test::FixtureImage("ntfs.img").string());
    ASSERT_NE(ntfs, nullptr);
    SectorBytes record0, record1;
    ASSERT_TRUE(ReadOneSector(*ntfs, 4 * 8, record0));       // $MFT at cluster 4
    ASSERT_TRUE(ReadOneSector(*ntfs, 4 * 8 + 2, record1));   // MFT record 1
    EXPECT_FALSE(IsMftMirrRecordSector(record0.View()));
    EXPECT_TRUE(IsMftMirrRecordSector(record1.View()));
    const auto placed = PlaceNtfsFromMftMirrRecord(*ntfs, 4 * 8 + 2, 8);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->start, 0u);
    EXPECT_EQ(placed->sectorsPerCluster, 8u);
    EXPECT_EQ(placed->mftStart, 32u);
    EXPECT_EQ(placed->mftMirrStart, 2047u * 8);
    // The same from the mirror's copy, and with a wrong hint.
    const auto fromMirror = PlaceNtfsFromMftMirrRecord(*ntfs, 2047 * 8 + 2, 1);
    ASSERT_TRUE(fromMirror.has_value());
    EXPECT_EQ(fromMirror->start, 0u);
    EXPECT_EQ(fromMirror->sectorsPerCluster, 8u);
    EXPECT_EQ(SectorsPerClusterFromMirrorSize(4096), 8u);
    EXPECT_EQ(SectorsPerClusterFromMirrorSize(65536), 128u);
    EXPECT_EQ(SectorsPerClusterFromMirrorSize(244 * 512), 4096u);
}

TEST(SweepReader, BlocksInOrderCutAtTheEndWhetherReadAheadOrNot)
{
    SparseImage img(1000 + 7);
    for (std::uint64_t s : {0ull, 511ull, 512ull, 1006ull})
        img.Put32(s, 0, static_cast<std::uint32_t>(s + 1));
    for (unsigned depth : {0u, 3u}) {
        SCOPED_TRACE(depth);
        DevicePtr dev = img.Device();
        BlockStream stream(*dev, 0, 1007, 512, depth);
        BlockStream::Block b;
        std::vector<std::pair<std::uint64_t, std::size_t>> seen;
        while (stream.Next(b)) {
            seen.push_back({b.start, b.sectors});
            for (std::uint64_t s : {0ull, 511ull, 512ull, 1006ull}) {
                if (s >= b.start && s < b.start + b.sectors) {
                    EXPECT_EQ(ByteView(b.data, b.sectors * 512).U32((s - b.start) * 512), s + 1);
                }
            }
        }
        const std::vector<std::pair<std::uint64_t, std::size_t>> want = {{0, 512}, {512, 495}};
        EXPECT_EQ(seen, want);
    }
    // Probes read in parallel land in their own slots; a probe past the end
    // reads as nothing.
    DevicePtr dev = img.Device();
    ProbeReader probes(*dev, 4);
    std::vector<ProbeReader::Sector> out;
    std::vector<char> ok;
    probes.Read({1006, 0, 512, 5000}, out, ok);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(ByteView(out[0].data(), 512).U32(0), 1007u);
    EXPECT_EQ(ByteView(out[1].data(), 512).U32(0), 1u);
    EXPECT_EQ(ByteView(out[2].data(), 512).U32(0), 513u);
    EXPECT_EQ(ok, (std::vector<char>{1, 1, 1, 0}));
}

// A device whose every sector holds its own number, each read waiting `delay`.
class NumberedSectors final : public Device {
public:
    NumberedSectors(std::uint64_t sectors, std::chrono::microseconds delay) : sectors_(sectors), delay_(delay) {}
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        if (delay_.count() > 0)
            std::this_thread::sleep_for(delay_);
        if (offset >= sectors_ * 512)
            return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, sectors_ * 512 - offset));
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t at = offset + i;
            out[i] = static_cast<std::uint8_t>((at / 512) >> (8 * (at % 4)));
        }
        return static_cast<std::int64_t>(n);
    }
    std::uint64_t SizeBytes() const override { return sectors_ * 512; }
    const std::string& Path() const override { return path_; }

private:
    std::uint64_t sectors_;
    std::chrono::microseconds delay_;
    std::string path_ = "numbered";
};

// Read ahead, the blocks come in order with their own bytes whether a
// reader thread reads the rest after the first ones or the sweep's thread
// reads them all (a source as fast as memory), and a stream left early
// stops its reader.
TEST(SweepReader, ReadAheadGivesTheSameBlocksFromFastAndSlowSources)
{
    constexpr std::uint64_t kBlocks = 3 * BlockStream::kSettleBlocks;
    for (auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(300)}) {
        SCOPED_TRACE(delay.count());
        NumberedSectors dev(kBlocks * 8 - 3, delay);
        for (unsigned depth : {0u, 2u, 4u}) {
            SCOPED_TRACE(depth);
            BlockStream stream(dev, 0, dev.SizeBytes() / 512, 8, depth);
            BlockStream::Block b;
            std::uint64_t next = 0, blocks = 0;
            while (stream.Next(b)) {
                ASSERT_EQ(b.start, next);
                ASSERT_EQ(b.sectors, std::min<std::uint64_t>(8, dev.SizeBytes() / 512 - next));
                for (std::size_t k = 0; k < b.sectors; ++k)
                    ASSERT_EQ(ByteView(b.data + k * 512, 4).U32(0), b.start + k);
                next += b.sectors;
                ++blocks;
            }
            EXPECT_EQ(blocks, kBlocks);
            EXPECT_LE(stream.BlocksReadInline(), kBlocks);
            // Without read-ahead every block is read here; with it, a source
            // slower than memory (a sleep never ends early) is read ahead
            // after the first blocks that tell its speed.
            if (depth == 0) {
                EXPECT_EQ(stream.BlocksReadInline(), kBlocks);
            } else if (delay.count() > 0) {
                EXPECT_EQ(stream.BlocksReadInline(), BlockStream::kSettleBlocks);
            }
        }
        // Left early, before and after its reader started.
        for (std::uint64_t taken : {std::uint64_t{2}, BlockStream::kSettleBlocks + 2}) {
            BlockStream early(dev, 0, dev.SizeBytes() / 512, 8, 4);
            BlockStream::Block b;
            for (std::uint64_t k = 0; k < taken; ++k)
                ASSERT_TRUE(early.Next(b));
            EXPECT_EQ(b.start, 8 * (taken - 1));
        }
    }
}

// What the sweep noted on its way answers the questions that place a FAT
// volume (its FSInfo sector, its FATs, a FAT16 layout in front of its data)
// as reading the device does: at the data starts of the fixture volumes, at
// sectors all over the disks, for a sweep from the start and for one that
// starts in the middle (the stretch in front of it read when asked).
TEST(SweepLandmarks, AnswerAsTheDeviceDoes)
{
    struct Case {
        const char* image;
        std::vector<std::uint64_t> dataStarts;   // where FAT volumes' cluster 2 lies
    };
    const Case cases[] = {
        {"mbr.img", {2048 + 1166, 110592 + 172}},
        {"logical.img", {100, 33872}},
        {"lost-mbr.img", {}},
    };
    for (const Case& c : cases) {
        DevicePtr dev = OpenFileDevice(test::FixtureImage(c.image).string());
        ASSERT_NE(dev, nullptr) << c.image;
        const std::uint64_t sectors = dev->SizeBytes() / 512;
        std::vector<std::uint64_t> asked = c.dataStarts;
        for (std::uint64_t x = 7; x < sectors; x += 4999)
            asked.push_back(x);
        for (std::uint64_t x : c.dataStarts)
            for (std::uint64_t d = 1; d < 40; ++d)
                asked.push_back(x + d);
        for (std::uint64_t sweepFirst : {std::uint64_t{0}, sectors / 3}) {
            SCOPED_TRACE(std::string(c.image) + " from " + std::to_string(sweepFirst));
            SweepLandmarks notes(*dev);
            BlockStream stream(*dev, sweepFirst, sectors, 512, 0);
            BlockStream::Block b;
            while (stream.Next(b)) {
                for (std::size_t k = 0; k < b.sectors; ++k)
                    if (SweepLandmarks::MayNote(b.data[k * 512]))
                        notes.Note(b.start + k, b.data + k * 512);
                notes.Reach(b.start + b.sectors);
            }
            for (std::uint64_t x : asked) {
                SCOPED_TRACE(x);
                const auto start = FindFat32VolumeStart(*dev, x);
                EXPECT_EQ(notes.Fat32VolumeStart(x), start);
                if (start) {
                    const auto fats = FindFat32Tables(*dev, *start, x);
                    const auto noted = notes.Fat32TablesOf(*start, x);
                    ASSERT_EQ(noted.has_value(), fats.has_value());
                    if (fats) {
                        EXPECT_EQ(noted->fat1, fats->fat1);
                        EXPECT_EQ(noted->sectorsPerFat, fats->sectorsPerFat);
                    }
                }
                for (std::uint64_t lowest : {std::uint64_t{0}, x > 100 ? x - 100 : 0}) {
                    const auto t = FindFat16TablesBefore(*dev, x, lowest);
                    const auto noted = notes.Fat16TablesBefore(x, lowest);
                    ASSERT_EQ(noted.has_value(), t.has_value()) << "lowest " << lowest;
                    if (t) {
                        EXPECT_EQ(noted->fat1, t->fat1);
                        EXPECT_EQ(noted->sectorsPerFat, t->sectorsPerFat);
                        EXPECT_EQ(noted->rootStart, t->rootStart);
                        EXPECT_EQ(noted->rootSectors, t->rootSectors);
                    }
                }
            }
        }
    }
    // The fixtures' own volumes are among the answers.
    DevicePtr mbr = OpenFileDevice(test::FixtureImage("mbr.img").string());
    ASSERT_NE(mbr, nullptr);
    EXPECT_EQ(FindFat32VolumeStart(*mbr, 2048 + 1166), 2048u);
    const auto fat16 = FindFat16TablesBefore(*mbr, 110592 + 172, 0);
    ASSERT_TRUE(fat16.has_value());
    EXPECT_EQ(fat16->fat1, 110592u + 4);
    EXPECT_EQ(fat16->sectorsPerFat, 68u);
}

TEST(FoundPartitionApply, RecordsItemsAndHighlightsOnTheInventory)
{
    auto disk = test::DiskWithoutTable("mbr.img");
    ASSERT_NE(disk, nullptr);
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Basic;
    inv.CreateRoots(false);
    const TreeNodeId diskItem = inv.Tree.InsertChild(inv.PhysicalDrivesItem, "Fixed hard disk media (Disk0 - 105 MB)");
    PartitionSearchParams params;
    params.device = disk;
    params.depth = SmpMode::Advanced;
    params.table = *inv.PartitionTable.Entry(0);
    PartitionSearchControl control;
    std::vector<TreeNodeId> items;
    control.onFound = [&](const FoundPartitionEvent& f) { items.push_back(ApplyFoundPartition(inv, 0, diskItem, f)); };
    RunPartitionSearch(params, control);
    ASSERT_EQ(items.size(), 4u);
    const DiskPartitionEntry& entry = *inv.PartitionTable.Entry(0);
    EXPECT_EQ(entry.RecordCount, 4u);
    const char* texts[] = {"Partition - 1 ( FAT32 )", "Partition - 2 ( NTFS )", "Partition - 3 ( FAT16 )",
                           "Partition - 4 ( exFAT )"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(inv.Tree.Text(items[i]), texts[i]);
        EXPECT_EQ(inv.Tree.Parent(items[i]), diskItem);
        EXPECT_TRUE(inv.Tree.Highlighted(items[i]));
        EXPECT_EQ(entry.Records[i].TreeItem, items[i]);
    }
    EXPECT_EQ(entry.Records[0].StartSector, 2048u);
    EXPECT_NE(entry.Records[0].Geometry.Cluster0Start, 0u);

    // The automatic way's partition gets its record, no item.
    FoundPartitionEvent automatic;
    automatic.index = 4;
    automatic.fsName = "NTFS";
    automatic.start = 1;
    automatic.end = 2;
    automatic.automatic = true;
    EXPECT_EQ(ApplyFoundPartition(inv, 0, diskItem, automatic), kNoTreeNode);
    EXPECT_EQ(entry.RecordCount, 5u);
    EXPECT_EQ(inv.Tree.ChildCount(diskItem), 4u);
    // Past the table or the disks: nothing.
    automatic.index = kMaxPartitionsPerDisk;
    EXPECT_EQ(ApplyFoundPartition(inv, 0, diskItem, automatic), kNoTreeNode);
    EXPECT_EQ(ApplyFoundPartition(inv, 99, diskItem, automatic), kNoTreeNode);
}

// --- stopping -----------------------------------------------------------------------------

class StopAtFirstFind final : public PartitionSearchEvents {
public:
    std::function<void()> onFirst;
    std::atomic<int> found{0};
    void OnPartitionFound(const FoundPartitionEvent&) override
    {
        if (found.fetch_add(1) == 0 && onFirst)
            onFirst();
    }
};

TEST(PartitionSearchJob, StopEndsTheWorkerWithinABlockAndKeepsWhatWasFound)
{
    for (SmpMode depth : {SmpMode::Standard, SmpMode::Advanced}) {
        SCOPED_TRACE(static_cast<int>(depth));
        auto disk = test::DiskWithoutTable("mbr.img");
        ASSERT_NE(disk, nullptr);
        auto slow = std::make_shared<RecordingDevice>(disk, std::chrono::microseconds(200));
        PartitionSearchParams params;
        params.device = slow;
        params.depth = depth;
        params.readAheadThreads = depth == SmpMode::Standard ? 4 : 0;
        StopAtFirstFind events;
        PartitionSearchJob job(params, &events);
        std::atomic<std::size_t> readsAtStop{0};
        events.onFirst = [&] {
            readsAtStop = slow->Reads();
            job.Stop();
        };
        ASSERT_TRUE(job.Start());
        job.Wait();
        const PartitionSearchOutcome& out = job.Outcome();
        EXPECT_TRUE(out.stopped);
        ASSERT_EQ(out.found.size(), 1u);
        EXPECT_EQ(out.found[0].start, 2048u);
        EXPECT_EQ(out.table.RecordCount, 1u);
        EXPECT_EQ(job.Progress().folders.load(), 1u);
        // The worker examined nothing past the block (Advanced) or the probe
        // (Standard) it was at; after the stop it read at most what the rest
        // of that block needed and the blocks already read ahead, or one
        // batch of probes.
        if (depth == SmpMode::Advanced) {
            EXPECT_LT(job.Progress().done.load(), 2048u + kAdvancedBlockSectors);
        } else {
            EXPECT_EQ(job.Progress().done.load(), 2048u);
        }
        const std::size_t after = slow->Reads() - readsAtStop;
        EXPECT_LE(after, depth == SmpMode::Advanced ? 16u : 4u * 16u) << after;
    }
}

TEST(PartitionSearchJob, AStopWhileAReadHangsEndsOnceTheReadReturns)
{
    auto disk = test::DiskWithoutTable("mbr.img");
    ASSERT_NE(disk, nullptr);
    auto gated = std::make_shared<test::GatedDevice>(disk);
    PartitionSearchParams params;
    params.device = gated;
    params.depth = SmpMode::Advanced;
    PartitionSearchJob job(params);
    ASSERT_TRUE(job.Start());
    gated->WaitForReaders(1);
    job.Stop();
    EXPECT_FALSE(job.WaitFor(std::chrono::milliseconds(50)));   // the read is still held
    gated->Release();
    job.Wait();
    EXPECT_TRUE(job.Outcome().stopped);
    EXPECT_TRUE(job.Outcome().found.empty());
}

}  // namespace
}  // namespace torvane
