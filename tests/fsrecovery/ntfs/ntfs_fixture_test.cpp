// The NTFS readers on the fixture volume made by mkntfs and ntfs-3g: every
// FILE record of the $MFT is found, named and placed, and every file whose
// content the manifest knows (live, deleted, fragmented, resident, sparse,
// compressed) reads back byte for byte.
#include "fsrecovery/ntfs/mft_run_table.h"
#include "fsrecovery/ntfs/ntfs_file_name.h"
#include "fsrecovery/ntfs/ntfs_file_reader.h"
#include "fsrecovery/ntfs/ntfs_record.h"
#include "ntfs_test_records.h"
#include "../../e2e/sha256.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>

namespace torvane {
namespace {

// Fields read from the boot sector at its standard NTFS offsets: sectors per cluster at 13, total
// sectors at 40, and the cluster numbers of $MFT and $MFTMirr at 48 and 56.
struct Boot {
    std::uint32_t spc = 0;
    std::uint64_t totalSectors = 0;
    std::uint64_t mftLcn = 0;
    std::uint64_t mirrLcn = 0;
};

// One named FILE record seen by Sweep: its record number, the sector it starts at, the name and
// parent record number from its file name attribute, and the header's directory and in-use flags.
struct FoundRecord {
    std::uint64_t number = 0;
    std::uint64_t sector = 0;
    std::string name;
    std::uint64_t parent = 0;
    bool directory = false;
    bool inUse = false;
};

// Opens the unpacked image, checks the boot sector against the stored geometry and builds the $MFT
// run table once per test; each test then reads through volume_ and table_.
class NtfsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto path = test::FixtureImage("ntfs.img");
        // Without the unpacked image every test of the fixture is skipped rather than failed.
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "fixture ntfs.img not unpacked";
        device_ = OpenFileDevice(path.string());
        ASSERT_TRUE(device_);
        std::array<std::uint8_t, 512> bs{};
        ASSERT_EQ(device_->ReadAt(0, bs.data(), bs.size()), 512);
        NtfsBytes b(bs.data(), bs.size());
        boot_.spc = b.U8(13);
        boot_.totalSectors = b.U64(40);
        boot_.mftLcn = b.U64(48);
        boot_.mirrLcn = b.U64(56);
        const test::Geometry g = test::LoadGeometry("ntfs.img");
        // Cross-checking against the geometry file catches a misread boot sector; a mismatch ends
        // SetUp with a fatal failure before any test body runs.
        ASSERT_EQ(boot_.spc, test::GeometryNumber(g, "sectors_per_cluster"));
        ASSERT_EQ(boot_.mftLcn, test::GeometryNumber(g, "mft_lcn"));
        volume_.device = device_.get();
        // Cluster 0 sits at sector 0, so an LCN times sectors per cluster is already an absolute
        // sector, as in the $MFT and $MFTMirr starts passed below.
        volume_.cluster0Sector = 0;
        volume_.sectorsPerCluster = boot_.spc;
        volume_.endSector = boot_.totalSectors + 1;  // the backup boot sector follows the volume
        table_ = BuildMftRunTable(volume_, boot_.mftLcn * boot_.spc, boot_.mirrLcn * boot_.spc, &report_);
    }

    // Every FILE record of the table with its name, as the sweep sees them.
    std::map<std::uint64_t, FoundRecord> Sweep()
    {
        std::map<std::uint64_t, FoundRecord> out;
        std::array<std::uint8_t, kMftRecordSize> rec{};
        // Record numbers run from 0 to RecordCount() - 1; records that fail to read and records
        // with no file name are left out, so the map may have gaps.
        for (std::uint64_t n = 0; n < table_.RecordCount(); ++n) {
            const std::uint64_t sector = table_.MftRecordToSector(n);
            if (ReadMftRecord(volume_, sector, rec.data()) != MftRecordRead::Ok)
                continue;
            NtfsBytes view(rec.data(), rec.size());
            NtfsRecordHeader h;
            ReadNtfsRecordHeader(view, h);
            std::optional<NtfsFileName> fn = FindNtfsFileName(view);
            if (!fn)
                continue;
            // Keyed by record number; the parent keeps only the record number that
            // MftReferenceRecord takes from the reference, which is what PathOf looks up.
            out[n] = {n, sector, fn->name, MftReferenceRecord(fn->parentReference), h.IsDirectory(), h.IsInUse()};
        }
        return out;
    }

    // Prepends each name while walking parent numbers; record 5, the root named ".", adds nothing,
    // so Notes.txt under Documents under the root gives "/Documents/Notes.txt". A parent missing
    // from the sweep ends the walk with the path built so far, and the 64-step cap ends a parent
    // chain that loops.
    static std::string PathOf(const std::map<std::uint64_t, FoundRecord>& all, std::uint64_t n)
    {
        std::string path;
        for (int depth = 0; depth < 64; ++depth) {
            auto it = all.find(n);
            if (it == all.end() || n == 5)
                break;
            path = "/" + it->second.name + path;
            n = it->second.parent;
        }
        return path;
    }

    DevicePtr device_;
    Boot boot_;
    NtfsVolume volume_;
    MftRunTable table_;
    MftRunTableReport report_;
};

TEST_F(NtfsFixture, RunTableLocatesTheMft)
{
    ASSERT_FALSE(table_.Empty());
    // A sound image needs neither the mirror's record 0 nor leaves any of the $MFT unmapped.
    EXPECT_FALSE(report_.recordZeroFromMirror);
    EXPECT_FALSE(report_.incomplete);
    EXPECT_EQ(table_.Extents().front().startSector, boot_.mftLcn * boot_.spc);
    EXPECT_EQ(table_.MftRecordToSector(0), boot_.mftLcn * boot_.spc);
    // Records are 1024 bytes, two sectors each, so record 5 lies 5 × 2 = 10 sectors after record 0
    // in the first extent.
    EXPECT_EQ(table_.MftRecordToSector(5), boot_.mftLcn * boot_.spc + 10);
    // A number one past the last record maps to sector 0, the value the table gives for a record
    // it does not hold.
    EXPECT_EQ(table_.MftRecordToSector(table_.RecordCount()), 0u);
    EXPECT_EQ(table_.SectorToMftRecord(boot_.mftLcn * boot_.spc + 10), 5u);

    std::array<std::uint8_t, kMftRecordSize> rec{};
    // Record 0 must name itself $MFT and record 5 the root ".", which shows the table maps numbers
    // to the right sectors.
    ASSERT_EQ(ReadMftRecord(volume_, table_.MftRecordToSector(0), rec.data()), MftRecordRead::Ok);
    std::optional<NtfsFileName> fn = FindNtfsFileName(NtfsBytes(rec.data(), rec.size()));
    ASSERT_TRUE(fn);
    EXPECT_EQ(fn->name, "$MFT");
    ASSERT_EQ(ReadMftRecord(volume_, table_.MftRecordToSector(5), rec.data()), MftRecordRead::Ok);
    EXPECT_EQ(FindNtfsFileName(NtfsBytes(rec.data(), rec.size()))->name, ".");
}

// Record 0 of the $MFT damaged, its copy in $MFTMirr intact: the copy gives
// the table. The record may be no FILE record any more, or still one whose
// run list was wiped or cut short of the $MFT's stated size (which alone
// would leave the $MFT unknown, or known only in part).
TEST_F(NtfsFixture, DamagedRecordZeroIsTakenFromTheMirror)
{
    std::string image(device_->SizeBytes(), '\0');
    ASSERT_EQ(device_->ReadAt(0, image.data(), image.size()), static_cast<std::int64_t>(image.size()));
    // Byte offset of record 0 in the image, as cluster 0 is at sector 0.
    const std::size_t recordZero = boot_.mftLcn * boot_.spc * 512;
    // Where the mapping pairs of record 0's $DATA begin (the record as stored).
    std::array<std::uint8_t, kMftRecordSize> fixed{};
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(recordZero), kMftRecordSize, fixed.begin());
    ASSERT_EQ(CheckMftRecord(fixed.data()), MftRecordRead::Ok);
    const std::optional<NtfsAttribute> data = FindNtfsAttribute(NtfsBytes(fixed.data(), fixed.size()), kNtfsAttrData);
    ASSERT_TRUE(data && data->nonResident);
    // The U16 at offset 32 of a non-resident attribute is the standard offset of its mapping
    // pairs, counted from the attribute's start.
    const std::size_t pairs = recordZero + data->offset + NtfsBytes(fixed.data(), fixed.size()).U16(data->offset + 32);
    const std::uint8_t header = static_cast<std::uint8_t>(image[pairs]);
    // The header's low nibble is the byte size of the run length, so 1 means the length is the
    // single byte that follows.
    ASSERT_EQ(header & 0x0F, 1) << "a first run of under 256 clusters";
    // The length must exceed 4 for the "cut short" case, which sets it to 4 clusters, to shrink
    // the run.
    ASSERT_GT(static_cast<std::uint8_t>(image[pairs + 1]), 4);

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"no FILE signature", [&](std::string& b) { b[recordZero] = 'X'; }},
        {"run list wiped", [&](std::string& b) { b[pairs] = 0; }},
        {"first run cut short", [&](std::string& b) { b[pairs + 1] = 4; }},
    };
    for (const Case& c : cases) {
        // Each case damages its own copy of the image, so one case's damage does not carry into
        // the next.
        std::string bytes = image;
        c.damage(bytes);
        DevicePtr damaged = MakeMemoryDevice("damaged", std::move(bytes));
        NtfsVolume v = volume_;
        v.device = damaged.get();
        MftRunTableReport rep;
        MftRunTable t = BuildMftRunTable(v, boot_.mftLcn * boot_.spc, boot_.mirrLcn * boot_.spc, &rep);
        // Every damage must be answered by the mirror's copy of record 0, giving the very extents
        // of the sound table with nothing left unmapped.
        EXPECT_TRUE(rep.recordZeroFromMirror) << c.what;
        EXPECT_FALSE(rep.incomplete) << c.what;
        EXPECT_EQ(t.Extents(), table_.Extents()) << c.what;
        // Built without the mirror (sector 0), the same damage maps fewer sectors than the sound
        // table, which shows the mirror is what restored it.
        EXPECT_LT(BuildMftRunTable(v, boot_.mftLcn * boot_.spc, 0).TotalSectors(), table_.TotalSectors()) << c.what;
    }
}

TEST_F(NtfsFixture, EveryFolderOfTheManifestIsADirectoryRecord)
{
    const auto records = Sweep();
    std::map<std::string, const FoundRecord*> byPath;
    // Two records with the same path overwrite each other, the higher record number winning, as
    // the map is iterated in record order.
    for (const auto& [n, r] : records)
        byPath[PathOf(records, n)] = &r;
    for (const test::ManifestEntry& e : test::LoadManifest("ntfs.img")) {
        if (!e.IsDir())
            continue;
        auto it = byPath.find(e.path);
        ASSERT_NE(it, byPath.end()) << e.path;
        EXPECT_TRUE(it->second->directory) << e.path;
        // A deleted folder of the manifest must be found with its in-use flag clear, a live one
        // with it set.
        EXPECT_EQ(it->second->inUse, !e.IsDeleted()) << e.path;
    }
}

TEST_F(NtfsFixture, EveryFileWithKnownContentReadsBackByteForByte)
{
    const auto records = Sweep();
    std::map<std::string, const FoundRecord*> byPath;
    // Directories are left out so a folder record cannot stand in for a file of the same path.
    for (const auto& [n, r] : records)
        if (!r.directory)
            byPath[PathOf(records, n)] = &r;
    int checked = 0;
    std::array<std::uint8_t, kMftRecordSize> rec{};
    for (const test::ManifestEntry& e : test::LoadManifest("ntfs.img")) {
        if (!e.HasContent())
            continue;
        auto it = byPath.find(e.path);
        ASSERT_NE(it, byPath.end()) << e.path;
        ASSERT_EQ(ReadMftRecord(volume_, it->second->sector, rec.data()), MftRecordRead::Ok);
        NtfsBytes view(rec.data(), rec.size());
        // The size stored in the record must agree with the manifest before the content itself is
        // compared.
        EXPECT_EQ(GetNtfsDataSize(view, it->second->name), e.size) << e.path;
        NtfsStringSink sink;
        // Passing the run table lets the reader follow attribute lists into extension records; the
        // default control sets no stop or progress.
        NtfsReadReport r = ReadNtfsFileData(volume_, view, e.size, sink, {}, &table_);
        EXPECT_EQ(r.outcome, NtfsReadOutcome::Complete) << e.path;
        EXPECT_EQ(r.unreadableSectors, 0u) << e.path;
        EXPECT_EQ(sink.bytes.size(), e.size) << e.path;
        EXPECT_EQ(test::Sha256Hex(sink.bytes), e.sha256) << e.path;
        // These three files take the reader's resident, sparse and compressed paths; each must
        // report that its path was taken.
        if (e.path == "/Spezial/klein resident.txt") {
            EXPECT_TRUE(r.resident);
        }
        if (e.path == "/Spezial/sparse.bin") {
            EXPECT_GT(r.sparseBytes, 0u);
        }
        if (e.path == "/Komprimiert/Protokoll.txt") {
            EXPECT_TRUE(r.compressed);
            EXPECT_EQ(r.damagedUnits, 0u);
        }
        ++checked;
    }
    // A floor on the count keeps the test from passing when the manifest or the path matching
    // yields only a few files.
    EXPECT_GE(checked, 30);
}

// An unreadable sector inside a file: zeros in its place, every later byte
// at its offset, and the read says so.
TEST_F(NtfsFixture, UnreadableSectorBecomesZerosAtItsOffset)
{
    const auto records = Sweep();
    const FoundRecord* big = nullptr;
    for (const auto& [n, r] : records)
        if (PathOf(records, n) == "/Large/big-pattern.bin")
            big = &r;
    ASSERT_TRUE(big);
    std::array<std::uint8_t, kMftRecordSize> rec{};
    ASSERT_EQ(ReadMftRecord(volume_, big->sector, rec.data()), MftRecordRead::Ok);
    NtfsBytes view(rec.data(), rec.size());

    NtfsStringSink clean;
    // The full 2 MiB read from the sound device is the reference the faulty read is compared with.
    ReadNtfsFileData(volume_, view, 2097152, clean);
    ASSERT_EQ(clean.bytes.size(), 2097152u);

    std::optional<NtfsAttribute> data = FindNtfsAttribute(view, kNtfsAttrData);
    ASSERT_TRUE(data);
    RunList runs = DecodeRunList(view, *data);
    ASSERT_FALSE(runs.runs.empty());
    // Sector 10 of the file's first run fails.
    const std::uint64_t bad = runs.runs[0].lcn * boot_.spc + 10;
    auto faulty = std::make_shared<test::FaultyDevice>(device_);
    faulty->FailSectors(bad, 1);
    NtfsVolume v = volume_;
    v.device = faulty.get();
    NtfsStringSink sink;
    NtfsReadReport r = ReadNtfsFileData(v, view, 2097152, sink);
    // A lost sector does not end the read: the outcome stays Complete and the loss shows only in
    // the count.
    EXPECT_EQ(r.outcome, NtfsReadOutcome::Complete);
    EXPECT_EQ(r.unreadableSectors, 1u);
    ASSERT_EQ(sink.bytes.size(), clean.bytes.size());
    EXPECT_EQ(sink.bytes.substr(10 * 512, 512), std::string(512, '\0'));
    EXPECT_EQ(sink.bytes.substr(0, 10 * 512), clean.bytes.substr(0, 10 * 512));
    EXPECT_EQ(sink.bytes.substr(11 * 512), clean.bytes.substr(11 * 512));
}

// Real records made unsound: each is passed over or read without a byte
// from outside the record or the volume.
TEST_F(NtfsFixture, CorruptRealRecordsAreSkippedCleanly)
{
    const auto records = Sweep();
    const FoundRecord* notes = nullptr;
    const FoundRecord* big = nullptr;
    for (const auto& [n, r] : records) {
        const std::string p = PathOf(records, n);
        if (p == "/Documents/Notes.txt")
            notes = &r;
        if (p == "/Large/big-pattern.bin")
            big = &r;
    }
    ASSERT_TRUE(notes && big);
    std::string bytes(device_->SizeBytes(), '\0');
    ASSERT_EQ(device_->ReadAt(0, bytes.data(), bytes.size()), static_cast<std::int64_t>(bytes.size()));

    // A bad fixup: an update sequence count larger than the record has sectors.
    {
        std::string b = bytes;
        // Offset 6 of a FILE record holds the update sequence count; a 1024-byte record over two
        // sectors needs 3 entries, so 9 reaches past the record's sectors.
        b[notes->sector * 512 + 6] = 9;
        DevicePtr d = MakeMemoryDevice("bad fixup", std::move(b));
        NtfsVolume v = volume_;
        v.device = d.get();
        std::array<std::uint8_t, kMftRecordSize> rec{};
        EXPECT_EQ(ReadMftRecord(v, notes->sector, rec.data()), MftRecordRead::BadFixup);
    }
    // A run list reaching past the volume: the clusters beyond it are not
    // read; they come out as zeros and are counted unreadable.
    {
        std::array<std::uint8_t, kMftRecordSize> rec{};
        ASSERT_EQ(ReadMftRecord(volume_, big->sector, rec.data()), MftRecordRead::Ok);
        NtfsBytes view(rec.data(), rec.size());
        NtfsVolume v = volume_;
        std::optional<NtfsAttribute> data = FindNtfsAttribute(view, kNtfsAttrData);
        ASSERT_TRUE(data);
        RunList runs = DecodeRunList(view, *data);
        // The volume ends 16 sectors into the file's first run.
        v.endSector = runs.runs[0].lcn * boot_.spc + 16;
        auto faulty = std::make_shared<test::FaultyDevice>(device_);
        // The device also fails from the new end to its last byte, so no byte past the end can
        // reach the sink even if it were read.
        faulty->FailRange(v.endSector * 512, device_->SizeBytes() - v.endSector * 512);
        v.device = faulty.get();
        NtfsStringSink sink;
        NtfsReadReport r = ReadNtfsFileData(v, view, 2097152, sink);
        EXPECT_EQ(sink.bytes.size(), 2097152u);
        // 2097152 bytes are 4096 sectors; the 16 before the new end are read, leaving 4080 counted
        // unreadable.
        EXPECT_EQ(r.unreadableSectors, 2097152u / 512 - 16);
        EXPECT_EQ(sink.bytes.substr(16 * 512), std::string(2097152 - 16 * 512, '\0'));
    }
}

}  // namespace
}  // namespace torvane
