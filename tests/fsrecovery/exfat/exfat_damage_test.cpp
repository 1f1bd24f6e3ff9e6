// The exFAT readers on damaged volumes: the fixture volume with one fault put
// in (a directory that loops, entry sets with a wrong checksum or count, a
// file longer than the volume, a zeroed boot region, a wiped root), the
// directory-start test of the lost-directory sweep, and the public broken
// images every scan must get through.
#include "exfat_test_support.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"

#include "fsrecovery/basic_scan.h"
#include "fsrecovery/exfat/exfat_deep_directory_search.h"
#include "fsrecovery/exfat/exfat_directory_start.h"
#include "fsrecovery/exfat/exfat_entry_set.h"
#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/exfat/exfat_file_reader.h"
#include "fsrecovery/exfat/exfat_file_writer.h"
#include "fsrecovery/exfat/exfat_folder_listing.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "savekit/recovered_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace torvane {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFatByte = 2048ull * 512;   // fat_offset of the fixture
constexpr std::uint64_t kHeapByte = 4096ull * 512;  // cluster_heap_offset
constexpr std::uint32_t kClusterBytes = 4096;
constexpr std::uint32_t kRootCluster = 5;
constexpr std::uint64_t kRootByte = kHeapByte + (kRootCluster - 2) * std::uint64_t{kClusterBytes};

std::string FixtureBytes()
{
    return test::ReadWholeFile(test::FixtureImage("exfat.img"));
}

struct Scan {
    ScanResults results;
    ExfatFileIndex index;
    ExfatScanReport report;
    DevicePtr device;

    std::set<std::string> Folders() const
    {
        std::set<std::string> out;
        PendingDirectoryTable& pending = const_cast<ScanResults&>(results).PendingDirectories();
        for (const auto& row : pending.Rows())
            out.insert(std::string(pending.Name(row)));
        return out;
    }
    const FoundEntry* File(const std::string& name) const
    {
        for (const FoundEntry& e : results.FoundEntries())
            if (std::string(e.Name()) == name)
                return &e;
        return nullptr;
    }
};

void ScanImage(Scan& s, std::string image)
{
    s.device = MakeMemoryDevice("exfat", std::move(image));
    CurrentPartition p = test::WholeVolume(s.device);
    s.report = ReadExfatVolume(s.results, p, *s.device, &s.index);
}

// A file of a scanned image as ReadExfatFileData is given it.
struct ScannedFile {
    Scan scan;
    const FoundEntry* entry = nullptr;  // null: the scan found no file of the name
    bool indexed = false;               // the scan's index holds the record below
    ExfatFileRecord rec;
    ExfatVolume volume;                 // read afresh from the device, as a save does
};

void ScanForFile(ScannedFile& f, std::string image, const std::string& name)
{
    ScanImage(f.scan, std::move(image));
    f.entry = f.scan.File(name);
    if (!f.entry)
        return;
    f.indexed = f.scan.index.Find(f.entry->ownId, f.rec);
    const CurrentPartition p = test::WholeVolume(f.scan.device);
    f.volume = LoadExfatVolume(p, *f.scan.device);
}

std::uint64_t StreamOf(std::size_t fileEntry) { return fileEntry + 32; }

class VectorSink final : public ExfatDataSink {
public:
    bool Write(const std::uint8_t* d, std::size_t n) override
    {
        data.append(reinterpret_cast<const char*>(d), n);
        return true;
    }
    std::string data;
};

std::string ManifestSha(const std::string& path)
{
    for (const auto& m : test::LoadManifest("exfat.img"))
        if (m.path == path)
            return m.sha256;
    return {};
}

// ---- loops --------------------------------------------------------------------

TEST(ExfatDamageTest, RootClusterChainedToItselfEndsTheWalk)
{
    std::string image = FixtureBytes();
    ASSERT_FALSE(image.empty());
    test::PutU32(image, kFatByte + 4 * kRootCluster, kRootCluster);
    Scan s;
    ScanImage(s, image);
    auto folders = s.Folders();
    EXPECT_TRUE(folders.count("Documents"));
    EXPECT_TRUE(folders.count("Q3 Planung"));
    // Every folder is walked once: the misc row is no walk, the root is one.
    EXPECT_EQ(s.report.directoriesWalked, s.results.PendingDirectories().Count());
}

TEST(ExfatDamageTest, FolderNamingItsParentOrItselfIsWalkedOnce)
{
    std::string image = FixtureBytes();
    const std::size_t documents = test::FindFileEntry(image, "Documents");
    const std::size_t projekte = test::FindFileEntry(image, "Projekte");
    ASSERT_NE(documents, std::string::npos);
    ASSERT_NE(projekte, std::string::npos);
    const std::uint32_t documentsCluster = test::GetU32(image, StreamOf(documents) + 20);
    // "Documents/Projekte" now names Documents' own cluster, "Documents" the root.
    test::PutU32(image, StreamOf(projekte) + 20, documentsCluster);
    test::FixSetChecksum(image, projekte);
    test::PutU32(image, StreamOf(documents) + 20, kRootCluster);
    test::FixSetChecksum(image, documents);
    Scan s;
    ScanImage(s, image);
    EXPECT_TRUE(s.Folders().count("Fotos Sommer 2024"));
    EXPECT_EQ(s.report.checksumMismatches, 0u);
    // Each directory once: no entry is found twice.
    std::map<std::string, int> seen;
    for (const FoundEntry& e : s.results.FoundEntries())
        ++seen[std::to_string(e.parentId) + "/" + std::string(e.Name())];
    for (const auto& [k, n] : seen)
        EXPECT_EQ(n, 1) << k;
}

// ---- entry sets ------------------------------------------------------------------

TEST(ExfatDamageTest, WrongChecksumKeepsTheSetAndCountsIt)
{
    std::string image = FixtureBytes();
    const std::size_t notes = test::FindFileEntry(image, "Notes.txt");
    ASSERT_NE(notes, std::string::npos);
    image[notes + 2] = static_cast<char>(image[notes + 2] ^ 0x5A);
    Scan s;
    ScanImage(s, image);
    EXPECT_EQ(s.report.checksumMismatches, 1u);
    ASSERT_TRUE(s.File("Notes.txt"));
    EXPECT_EQ(s.File("Notes.txt")->size, 700u);
}

struct CountCase {
    const char* entryName;   // the first 15 characters of the name
    std::uint8_t count;
    const char* fullName;
};

class ExfatWrongCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(ExfatWrongCountTest, NameAndNeighboursSurvive)
{
    const CountCase c = GetParam();
    std::string image = FixtureBytes();
    const std::size_t at = test::FindFileEntry(image, c.entryName);
    ASSERT_NE(at, std::string::npos);
    image[at + 1] = static_cast<char>(c.count);
    Scan s;
    ScanImage(s, image);
    EXPECT_TRUE(s.File(c.fullName)) << c.fullName;
    // The other files of /Documents are all still there.
    for (const char* other : {"Résumé.txt", "日本語.txt", "Notes.txt", "Rechnung 2024-03.pdf", "old draft.txt"})
        EXPECT_TRUE(s.File(other)) << other;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ExfatWrongCountTest,
    ::testing::Values(CountCase{"Notes.txt", 18, "Notes.txt"}, CountCase{"Notes.txt", 1, "Notes.txt"},
                      CountCase{"Notes.txt", 0, "Notes.txt"},
                      CountCase{"This is a delib", 2,
                                "This is a deliberately long file name to check long file name handling in directory "
                                "entries of every file system 0123456789.txt"}));

TEST(ExfatEntrySetTest, NameEntryEndingInASpaceKeepsIt)
{
    // A 17-character name whose 15th character is a space.
    const std::u16string name = u"Fotos Sommer 20 4";
    std::vector<std::uint8_t> dir(5 * 32, 0);
    dir[0] = 0x85;
    dir[1] = 3;
    dir[32] = 0xC0;
    dir[32 + 3] = static_cast<std::uint8_t>(name.size());
    dir[32 + 20] = 9;
    for (int k = 0; k < 2; ++k) {
        dir[64 + 32 * k] = 0xC1;
        for (int i = 0; i < 15 && 15 * k + i < static_cast<int>(name.size()); ++i) {
            const char16_t u = name[15 * k + i];
            dir[64 + 32 * k + 2 + 2 * i] = static_cast<std::uint8_t>(u & 0xFF);
            dir[64 + 32 * k + 3 + 2 * i] = static_cast<std::uint8_t>(u >> 8);
        }
    }
    std::vector<ExfatEntrySet> sets;
    ExfatEntrySetAssembler a([&](const ExfatEntrySet& s) { sets.push_back(s); });
    for (std::size_t e = 0; e < dir.size(); e += 32)
        if (a.Feed(dir.data() + e, e) != ExfatEntrySetAssembler::Step::Continue)
            break;
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].name, "Fotos Sommer 20 4");
    EXPECT_EQ(sets[0].firstCluster, 9u);
    EXPECT_FALSE(sets[0].checksumOk);
}

// A file entry and its stream entry (NameLength `nameLength`, secondary
// count `secondaries`), then `names` name entries of "A".
std::vector<std::uint8_t> SetWithNameEntries(std::uint8_t secondaries, std::uint8_t nameLength, std::size_t names)
{
    std::vector<std::uint8_t> dir(32 * (2 + names), 0);
    dir[0] = 0x85;
    dir[1] = secondaries;
    dir[32] = 0xC0;
    dir[32 + 3] = nameLength;
    dir[32 + 20] = 9;
    for (std::size_t k = 0; k < names; ++k) {
        std::uint8_t* e = dir.data() + 64 + 32 * k;
        e[0] = 0xC1;
        for (int i = 0; i < 15; ++i)
            e[2 + 2 * i] = 'A';
    }
    return dir;
}

// A name holds at most 255 units (17 name entries): the units of name
// entries past those are not kept, whatever the counts say, and a set whose
// counts never end it (NameLength and secondary count 0) ends with the
// directory holding no more than that. A whole 255-unit name is kept.
TEST(ExfatEntrySetTest, NameKeepsAtMostTheUnitsOfSeventeenNameEntries)
{
    struct Case {
        std::uint8_t secondaries, nameLength;
        std::size_t names;
        std::size_t expectedLength;
    };
    const Case cases[] = {
        {18, 255, 17, 255},      // the longest name a set can hold
        {18, 0, 17, 255},        // the same, its length unusable: the count ends it
        {30, 0, 29, 255},        // a count past the format's: the name is cut
        {0, 0, 5000, 255},       // neither count ends it: the directory's end does
        {0, 200, 40, 200},       // NameLength ends it after 14 names
        {0, 0, 3, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << int{c.secondaries} << ", length " << int{c.nameLength}
                                        << ", names " << c.names);
        const std::vector<std::uint8_t> dir = SetWithNameEntries(c.secondaries, c.nameLength, c.names);
        for (const std::size_t block : {std::size_t{32}, std::size_t{4096}}) {
            std::vector<ExfatEntrySet> sets;
            ExfatEntrySetAssembler a([&](const ExfatEntrySet& s) { sets.push_back(s); });
            for (std::size_t at = 0; at < dir.size(); at += block)
                ASSERT_EQ(a.FeedBlock(dir.data() + at, std::min(block, dir.size() - at), at),
                          ExfatEntrySetAssembler::Step::Continue);
            a.Flush();
            ASSERT_EQ(sets.size(), 1u);
            EXPECT_EQ(sets[0].name, std::string(c.expectedLength, 'A'));
            EXPECT_EQ(sets[0].firstCluster, 9u);
        }
    }
}

#if defined(__GLIBC__)
// A directory of the format's largest size made of one file entry, its
// stream entry and then name entries only: the assembler holds the units of
// 17 of them, not the whole directory's (an 8 MiB run here; it held 30 bytes
// per entry).
TEST(ExfatEntrySetTest, EndlessRunOfNameEntriesHoldsLittleMemory)
{
    const std::vector<std::uint8_t> head = SetWithNameEntries(0, 0, 0);
    std::vector<std::uint8_t> names(64 * 1024, 0);
    for (std::size_t e = 0; e < names.size(); e += 32) {
        names[e] = 0xC1;
        for (int i = 0; i < 15; ++i)
            names[e + 2 + 2 * i] = 'B';
    }
    std::size_t sets = 0;
    std::size_t nameLength = 0;
    ExfatEntrySetAssembler a([&](const ExfatEntrySet& s) {
        ++sets;
        nameLength = s.name.size();
    });
    ASSERT_EQ(a.FeedBlock(head.data(), head.size(), 0), ExfatEntrySetAssembler::Step::Continue);
    const struct mallinfo2 before = mallinfo2();
    constexpr std::uint64_t kRun = 8ull << 20;
    for (std::uint64_t at = 0; at < kRun; at += names.size())
        ASSERT_EQ(a.FeedBlock(names.data(), names.size(), head.size() + at), ExfatEntrySetAssembler::Step::Continue);
    const struct mallinfo2 after = mallinfo2();
    const std::size_t grown = (after.uordblks + after.hblkhd) - std::min(after.uordblks + after.hblkhd,
                                                                          before.uordblks + before.hblkhd);
    EXPECT_LT(grown, std::size_t{64} << 10);
    a.Flush();
    EXPECT_EQ(sets, 1u);
    EXPECT_EQ(nameLength, 255u);
}
#endif

enum class SetSum { Right, InUseForm, Wrong, WrongCount };
struct SetCase {
    std::u16string name;
    bool deleted;
    SetSum sum;
    std::string expectedName;
    bool expectedOk;
};

// The entry sets of `cases`, one after the other, each with cluster 9.
// WrongCount: a right sum over the entries, but a secondary count one too high.
std::vector<std::uint8_t> SetsInARow(const std::vector<SetCase>& cases)
{
    std::vector<std::uint8_t> dir;
    for (const SetCase& c : cases) {
        const std::size_t names = (c.name.size() + 14) / 15;
        const std::size_t at = dir.size();
        dir.resize(at + 32 * (2 + names), 0);
        std::uint8_t* e = dir.data() + at;
        e[0] = 0x85;
        e[1] = static_cast<std::uint8_t>(1 + names + (c.sum == SetSum::WrongCount ? 1 : 0));
        e[32] = 0xC0;
        e[32 + 3] = static_cast<std::uint8_t>(c.name.size());
        e[32 + 20] = 9;
        for (std::size_t k = 0; k < names; ++k) {
            e[64 + 32 * k] = 0xC1;
            for (std::size_t i = 0; i < 15 && 15 * k + i < c.name.size(); ++i) {
                const char16_t u = c.name[15 * k + i];
                e[64 + 32 * k + 2 + 2 * i] = static_cast<std::uint8_t>(u & 0xFF);
                e[64 + 32 * k + 3 + 2 * i] = static_cast<std::uint8_t>(u >> 8);
            }
        }
        const std::size_t count = 2 + names;
        if (c.deleted && c.sum != SetSum::InUseForm)
            for (std::size_t k = 0; k < count; ++k)
                e[32 * k] &= 0x7F;
        std::uint16_t sum = ExfatSetChecksum(e, count);
        if (c.sum == SetSum::Wrong)
            sum ^= 0x0101;
        e[2] = static_cast<std::uint8_t>(sum & 0xFF);
        e[3] = static_cast<std::uint8_t>(sum >> 8);
        if (c.deleted && c.sum == SetSum::InUseForm)
            for (std::size_t k = 0; k < count; ++k)
                e[32 * k] &= 0x7F;
    }
    return dir;
}

const std::vector<SetCase>& SetCases()
{
    static const std::vector<SetCase> cases = {
        {u"A rather long name of a file.txt", false, SetSum::Right, "A rather long name of a file.txt", true},
        {u"b.jpg", false, SetSum::Wrong, "b.jpg", false},
        {u"deleted photo.jpg", true, SetSum::InUseForm, "deleted photo.jpg", true},
        {u"deleted, summed after.jpg", true, SetSum::Right, "deleted, summed after.jpg", true},
        {u"deleted wrong.jpg", true, SetSum::Wrong, "deleted wrong.jpg", false},
        {u"caf\u00E9 \U0001F600.txt", false, SetSum::Right, "caf\xC3\xA9 \xF0\x9F\x98\x80.txt", true},
        {u"c", false, SetSum::Right, "c", true},
        {u"counted one too many.txt", false, SetSum::WrongCount, "counted one too many.txt", false},
    };
    return cases;
}

// One assembler over several sets in a row: the checksum of each set (a
// deleted set may carry the sum of its in-use form or one made after the
// deletion), and names that do not leak from one set into the next.
TEST(ExfatEntrySetTest, ChecksumsAndNamesOfSetsInARow)
{
    const std::vector<SetCase>& cases = SetCases();
    const std::vector<std::uint8_t> dir = SetsInARow(cases);
    std::vector<ExfatEntrySet> sets;
    ExfatEntrySetAssembler a([&](const ExfatEntrySet& s) { sets.push_back(s); });
    for (std::size_t e = 0; e < dir.size(); e += 32)
        ASSERT_EQ(a.Feed(dir.data() + e, e), ExfatEntrySetAssembler::Step::Continue);
    a.Flush();
    ASSERT_EQ(sets.size(), cases.size());
    std::uint64_t wrong = 0;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sets[i].name, cases[i].expectedName);
        EXPECT_EQ(sets[i].deleted, cases[i].deleted);
        EXPECT_EQ(sets[i].checksumOk, cases[i].expectedOk);
        EXPECT_EQ(sets[i].firstCluster, 9u);
        wrong += cases[i].expectedOk ? 0 : 1;
    }
    EXPECT_EQ(a.checksumMismatches, wrong);
}

// Fed in blocks, the sets whose checksums are checked side by side at the
// end of a block: the same sets and the same count of mismatches as one
// entry at a time, whatever the block size (sets cut by a block's end, a
// block of one entry, of odd counts of sets, of more sets than are summed
// together), the cases mixed in many orders; with the widest sums the
// processor has and with the narrow ones.
TEST(ExfatEntrySetTest, BlocksCountTheMismatchesOfEntryByEntry)
{
    const std::vector<SetCase>& base = SetCases();
    std::vector<SetCase> cases;
    std::uint64_t wrong = 0;
    for (std::size_t r = 0; r < 60; ++r) {
        const SetCase& c = base[(r * 5 + r / base.size()) % base.size()];
        cases.push_back(c);
        wrong += c.expectedOk ? 0 : 1;
    }
    const std::vector<std::uint8_t> dir = SetsInARow(cases);
    for (const bool wide : {true, false})
    for (const std::size_t block : {std::size_t{32}, std::size_t{64}, std::size_t{96}, std::size_t{224},
                                    std::size_t{512}, std::size_t{4096}, dir.size()}) {
        SCOPED_TRACE(testing::Message() << "block " << block << (wide ? ", wide sums" : ", narrow sums"));
        struct WideSums {
            bool before;
            ~WideSums() { ExfatUseWideChecksums(before); }
        } restore{ExfatUseWideChecksums(wide)};
        std::vector<ExfatEntrySet> sets;
        ExfatEntrySetAssembler a([&](const ExfatEntrySet& s) { sets.push_back(s); });
        for (std::size_t at = 0; at < dir.size(); at += block) {
            // Each block from a copy of its own that is gone after the call.
            std::vector<std::uint8_t> bytes(dir.begin() + static_cast<std::ptrdiff_t>(at),
                                            dir.begin() + static_cast<std::ptrdiff_t>(std::min(dir.size(), at + block)));
            ASSERT_EQ(a.FeedBlock(bytes.data(), bytes.size(), at), ExfatEntrySetAssembler::Step::Continue);
            bytes.assign(bytes.size(), 0xEE);
        }
        a.Flush();
        ASSERT_EQ(sets.size(), cases.size());
        for (std::size_t i = 0; i < sets.size(); ++i) {
            EXPECT_EQ(sets[i].name, cases[i].expectedName);
            EXPECT_EQ(sets[i].entryByte % 32, 0u);
        }
        EXPECT_EQ(a.checksumMismatches, wrong);
    }
}

// ---- a file longer than the volume ----------------------------------------------------------

TEST(ExfatDamageTest, FileLengthBeyondTheVolumeSavesWhatTheVolumeHolds)
{
    std::string image = FixtureBytes();
    const std::size_t big = test::FindFileEntry(image, "big-pattern.bin");
    ASSERT_NE(big, std::string::npos);
    const std::uint64_t huge = 1ull << 40;
    test::PutU64(image, StreamOf(big) + 8, huge);
    test::PutU64(image, StreamOf(big) + 24, huge);
    test::FixSetChecksum(image, big);
    ScannedFile f;
    ScanForFile(f, image, "big-pattern.bin");
    ASSERT_TRUE(f.entry);
    EXPECT_EQ(f.entry->size, huge);

    ASSERT_TRUE(f.indexed);
    ExfatFileData file{f.rec.firstCluster, f.entry->size, f.rec.validLength, true, f.rec.noFatChain};
    VectorSink sink;
    ExfatReadReport r = ReadExfatFileData(f.volume, file, sink, {});
    EXPECT_EQ(r.outcome, ExfatReadOutcome::Incomplete);
    EXPECT_TRUE(r.dataShort);
    EXPECT_LE(sink.data.size(), image.size());
    EXPECT_GE(sink.data.size(), 2097152u);
    // The real file's bytes come first.
    EXPECT_EQ(test::Sha256Hex(sink.data.substr(0, 2097152)), ManifestSha("/Large/big-pattern.bin"));
}

TEST(ExfatFileReaderTest, BytesPastTheValidLengthAreZeros)
{
    const std::string image = FixtureBytes();
    ScannedFile f;
    ScanForFile(f, image, "Notes.txt");
    ASSERT_TRUE(f.entry);
    ASSERT_TRUE(f.indexed);
    ExfatFileData file{f.rec.firstCluster, 700, 100, true, f.rec.noFatChain};
    VectorSink sink;
    ExfatReadReport r = ReadExfatFileData(f.volume, file, sink, {});
    EXPECT_EQ(r.outcome, ExfatReadOutcome::Complete);
    ASSERT_EQ(sink.data.size(), 700u);
    EXPECT_EQ(sink.data.substr(100), std::string(600, '\0'));
    EXPECT_EQ(sink.data.substr(0, 100), image.substr(f.entry->ownId * 512, 100));
}

// A file whose entry set says NoFatChain lies in consecutive clusters: its
// read does not touch the FAT. On a failing disk a FAT sector read per file
// doubled the reads of a save (and failed again and again where the FAT
// sector is bad). One read of the data, the FAT unreadable.
TEST(ExfatFileReaderTest, AFileWithoutAFatChainReadsOnlyItsData)
{
    const std::string image = FixtureBytes();
    for (const char* name : {"Notes.txt", "big-pattern.bin"}) {
        SCOPED_TRACE(name);
        ScannedFile f;
        ScanForFile(f, image, name);
        ASSERT_TRUE(f.entry);
        ASSERT_TRUE(f.indexed);
        ASSERT_TRUE(f.rec.noFatChain);
        auto faulty = std::make_shared<test::FaultyDevice>(f.scan.device);
        const ExfatVolume volume = LoadExfatVolume(test::WholeVolume(faulty), *faulty);
        ASSERT_TRUE(volume.Usable());
        faulty->FailRange(kFatByte, kHeapByte - kFatByte);
        const std::uint64_t before = faulty->ReadCalls();
        ExfatFileData file{f.rec.firstCluster, f.entry->size, f.rec.validLength, true, true};
        VectorSink sink;
        const ExfatReadReport r = ReadExfatFileData(volume, file, sink, {});
        EXPECT_EQ(r.outcome, ExfatReadOutcome::Complete);
        EXPECT_FALSE(r.followedChain);
        EXPECT_EQ(sink.data.size(), f.entry->size);
        EXPECT_EQ(sink.data.substr(0, 100), image.substr(f.entry->ownId * 512, 100));
        // The data in reads of up to 64 KiB, nothing else.
        EXPECT_EQ(faulty->ReadCalls() - before, (f.entry->size + 65535) / 65536);
    }
}

TEST(ExfatFileReaderTest, FragmentedFileFollowsItsChainWithOrWithoutTheScanRecord)
{
    ScannedFile f;
    ScanForFile(f, FixtureBytes(), "fragmented-file.bin");
    ASSERT_TRUE(f.entry);
    ASSERT_TRUE(f.indexed);
    EXPECT_FALSE(f.rec.noFatChain);
    for (bool known : {true, false}) {
        ExfatFileData file{f.rec.firstCluster, f.entry->size, f.rec.validLength, known, f.rec.noFatChain};
        VectorSink sink;
        ExfatReadReport r = ReadExfatFileData(f.volume, file, sink, {});
        EXPECT_EQ(r.outcome, ExfatReadOutcome::Complete);
        EXPECT_TRUE(r.followedChain);
        EXPECT_EQ(test::Sha256Hex(sink.data), ManifestSha("/Frag/fragmented-file.bin")) << known;
    }
}

// ---- the lost-directory search ------------------------------------------------------------

std::set<std::string> ExpectedTopFolders()
{
    return {"Documents", "Fotos Sommer 2024", "Sizes", "Large", "Alter Ordner", "Frag", "Viele Dateien"};
}

TEST(ExfatLostSearchTest, ZeroedBootSectorUsesTheBackup)
{
    std::string image = FixtureBytes();
    std::fill(image.begin(), image.begin() + 512, '\0');
    DevicePtr device = MakeMemoryDevice("exfat", image);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    ExfatScanReport r = SearchExfatDirectories(results, p, *device);
    EXPECT_TRUE(r.bootSectorUsed);
    std::set<std::string> folders;
    for (const auto& row : results.PendingDirectories().Rows())
        folders.insert(std::string(results.PendingDirectories().Name(row)));
    for (const auto& f : ExpectedTopFolders())
        EXPECT_TRUE(folders.count(f)) << f;
    EXPECT_EQ(r.lostDirectories, 0u);
}

TEST(ExfatLostSearchTest, BasicScanOfAVolumeWithAZeroedBootSectorReadsTheBackup)
{
    std::string image = FixtureBytes();
    std::fill(image.begin(), image.begin() + 512, '\0');
    DevicePtr device = MakeMemoryDevice("exfat", image);
    ScanResults results;
    BasicScanJob scan(results, test::WholeVolume(device));
    scan.SetInterimInterval(std::chrono::milliseconds(0));
    ASSERT_TRUE(scan.RunHere());
    std::set<std::string> names;
    for (RecoveredFolder* f = results.FirstFolder(); f; f = f->next)
        names.insert(f->name);
    for (const auto& f : ExpectedTopFolders())
        EXPECT_TRUE(names.count(f)) << f;
}

TEST(ExfatLostSearchTest, ZeroedBootRegionDerivesTheGeometryFromTheRoot)
{
    std::string image = FixtureBytes();
    std::fill(image.begin(), image.begin() + 24 * 512, '\0');
    DevicePtr device = MakeMemoryDevice("exfat", image);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    auto index = std::make_shared<ExfatFileIndex>();
    ExfatScanReport r = SearchExfatDirectories(results, p, *device, index.get());
    EXPECT_FALSE(r.bootSectorUsed);
    EXPECT_TRUE(r.geometryDerived);
    EXPECT_EQ(p.Geometry.SectorsPerCluster, 8u);
    EXPECT_EQ(p.Geometry.RootStart, kRootCluster);
    EXPECT_EQ(p.Geometry.Cluster0Start, kHeapByte / 512 - 16);
    std::set<std::string> folders;
    for (const auto& row : results.PendingDirectories().Rows())
        folders.insert(std::string(results.PendingDirectories().Name(row)));
    for (const auto& f : ExpectedTopFolders())
        EXPECT_TRUE(folders.count(f)) << f;
    for (const char* f : {"Q3 Planung", "Abend", "Tiefer"})
        EXPECT_TRUE(folders.count(f)) << f;

    // The derived geometry places the data: a saved file is byte-identical.
    const FoundEntry* frag = nullptr;
    for (const FoundEntry& e : results.FoundEntries())
        if (std::string(e.Name()) == "fragmented-file.bin")
            frag = &e;
    ASSERT_TRUE(frag);
    ExfatSaveContext context = ExfatSaveContextOf(p, *device, index);
    ASSERT_TRUE(context.volume.clusterBytes == kClusterBytes);
    ExfatVolume volume = context.volume;
    volume.device = device.get();
    ExfatFileRecord rec;
    ASSERT_TRUE(index->Find(frag->ownId, rec));
    VectorSink sink;
    ReadExfatFileData(volume, ExfatFileData{rec.firstCluster, frag->size, rec.validLength, true, rec.noFatChain},
                      sink, {});
    EXPECT_EQ(test::Sha256Hex(sink.data), ManifestSha("/Frag/fragmented-file.bin"));
}

// A range larger than the volume (a whole disk searched as exFAT): its
// sectors over the volume's clusters give too large a cluster size, and an
// up-case table of less than two clusters lies at the same place for 4 KiB
// and for 8 KiB clusters, so its checksum confirms both. The allocation
// bitmap, which marks its own clusters, the table's and the root's in use,
// tells them apart: the geometry derived is the volume's, and a fragmented
// file reads back byte for byte.
struct LargerRangeCase {
    const char* name;
    std::uint64_t before, after;  // sectors of zeros before and after the volume
};

void PrintTo(const LargerRangeCase& c, std::ostream* os) { *os << c.name; }

class ExfatLargerRangeTest : public ::testing::TestWithParam<LargerRangeCase> {};

TEST_P(ExfatLargerRangeTest, TheBitmapConfirmsTheClusterSize)
{
    const LargerRangeCase& c = GetParam();
    std::string volume = FixtureBytes();
    std::fill(volume.begin(), volume.begin() + 24 * 512, '\0');
    std::string image(c.before * 512, '\0');
    image += volume;
    image.append(c.after * 512, '\0');
    DevicePtr device = MakeMemoryDevice("exfat-disk", image);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    auto index = std::make_shared<ExfatFileIndex>();
    const ExfatScanReport r = SearchExfatDirectories(results, p, *device, index.get());
    EXPECT_TRUE(r.geometryDerived);
    EXPECT_EQ(p.Geometry.SectorsPerCluster, 8u);
    EXPECT_EQ(p.Geometry.Cluster0Start, c.before + kHeapByte / 512 - 16);
    const FoundEntry* frag = nullptr;
    for (const FoundEntry& e : results.FoundEntries())
        if (std::string(e.Name()) == "fragmented-file.bin")
            frag = &e;
    ASSERT_TRUE(frag);
    ExfatSaveContext context = ExfatSaveContextOf(p, *device, index);
    ExfatVolume v = context.volume;
    v.device = device.get();
    ExfatFileRecord rec;
    ASSERT_TRUE(index->Find(frag->ownId, rec));
    VectorSink sink;
    ReadExfatFileData(v, ExfatFileData{rec.firstCluster, frag->size, rec.validLength, true, rec.noFatChain}, sink, {});
    EXPECT_EQ(test::Sha256Hex(sink.data), ManifestSha("/Frag/fragmented-file.bin"));
}

INSTANTIATE_TEST_SUITE_P(Ranges, ExfatLargerRangeTest,
                         ::testing::Values(LargerRangeCase{"VolumeAtTheRangesStart", 0, 3 * 32768},
                                           LargerRangeCase{"VolumeInsideTheRange", 16384, 65536}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root entries whose lengths overflow the geometry arithmetic (a bitmap of
// 2^61 bytes made the cluster count 0 and the derivation divided by it) are
// damage: the root is not used to derive the geometry, and the search ends.
struct HugeRootLength {
    std::uint8_t entryType;
    std::uint64_t length;
};
class ExfatHugeRootLengthTest : public ::testing::TestWithParam<HugeRootLength> {};

TEST_P(ExfatHugeRootLengthTest, RootIsNotUsedForTheGeometry)
{
    std::string image = FixtureBytes();
    std::fill(image.begin(), image.begin() + 24 * 512, '\0');
    bool patched = false;
    for (std::uint64_t e = kRootByte; e < kRootByte + 512; e += 32) {
        if (static_cast<std::uint8_t>(image[e]) == GetParam().entryType) {
            test::PutU64(image, e + 24, GetParam().length);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    DevicePtr device = MakeMemoryDevice("exfat", image);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    ExfatFileIndex index;
    SearchExfatDirectories(results, p, *device, &index);
    // The folders still come from the sweep.
    std::set<std::string> folders;
    for (const auto& row : results.PendingDirectories().Rows())
        folders.insert(std::string(results.PendingDirectories().Name(row)));
    EXPECT_TRUE(folders.count("Q3 Planung"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ExfatHugeRootLengthTest,
                         ::testing::Values(HugeRootLength{0x81, std::uint64_t{1} << 61},
                                           HugeRootLength{0x81, ~std::uint64_t{0}},
                                           HugeRootLength{0x82, ~std::uint64_t{0}},
                                           HugeRootLength{0x82, std::uint64_t{1} << 40}));

TEST(ExfatLostSearchTest, ZeroedBootRegionAndRootDeriveTheGeometryFromTheFolders)
{
    std::string image = FixtureBytes();
    std::fill(image.begin(), image.begin() + 24 * 512, '\0');
    std::fill(image.begin() + kRootByte, image.begin() + kRootByte + kClusterBytes, '\0');
    DevicePtr device = MakeMemoryDevice("exfat", image);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    ExfatScanReport r = SearchExfatDirectories(results, p, *device);
    EXPECT_TRUE(r.geometryDerived);
    EXPECT_EQ(p.Geometry.SectorsPerCluster, 8u);
    EXPECT_EQ(p.Geometry.Cluster0Start, kHeapByte / 512 - 16);
    std::set<std::string> folders;
    for (const auto& row : results.PendingDirectories().Rows())
        folders.insert(std::string(results.PendingDirectories().Name(row)));
    for (const char* f : {"Projekte", "Q3 Planung", "Strand", "Abend", "Unterordner", "Tiefer"})
        EXPECT_TRUE(folders.count(f)) << f;
}

TEST(ExfatLostSearchTest, WipedRootLeavesItsFoldersToTheSweep)
{
    std::string image = FixtureBytes();
    std::fill(image.begin() + kRootByte, image.begin() + kRootByte + kClusterBytes, '\0');
    DevicePtr device = MakeMemoryDevice("exfat", image);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    ExfatScanReport r = SearchExfatDirectories(results, p, *device);
    EXPECT_TRUE(r.bootSectorUsed);
    EXPECT_GE(r.lostDirectories, 5u);
    std::set<std::string> folders;
    std::size_t orphans = 0;
    for (const auto& row : results.PendingDirectories().Rows()) {
        folders.insert(std::string(results.PendingDirectories().Name(row)));
        if (row.parent == kMiscFolderId && row.self != kMiscFolderId)
            ++orphans;
    }
    EXPECT_EQ(orphans, r.lostDirectories);
    // Folders below the lost ones keep their names; their files are found.
    for (const char* f : {"Projekte", "Q3 Planung", "Strand", "Abend", "Unterordner"})
        EXPECT_TRUE(folders.count(f)) << f;
    bool notes = false;
    for (const FoundEntry& e : results.FoundEntries())
        notes = notes || std::string(e.Name()) == "Notes.txt";
    EXPECT_TRUE(notes);
}

// ---- the directory-start test ------------------------------------------------------------------

struct StartCase {
    const char* what;
    std::vector<std::pair<int, std::uint8_t>> bytes;   // offset, value
    bool pass;
    const char* tag;
};

class ExfatDirectoryStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(ExfatDirectoryStartTest, Decides)
{
    const StartCase c = GetParam();
    std::uint8_t s[512] = {};
    for (auto [off, v] : c.bytes)
        s[off] = v;
    std::string tag = "x";
    EXPECT_EQ(IsExfatDirectoryStart(s, &tag), c.pass) << c.what;
    if (c.pass) {
        EXPECT_EQ(tag, c.tag) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatDirectoryStartTest,
    ::testing::Values(
        StartCase{"file set", {{0, 0x85}, {1, 2}, {32, 0xC0}, {64, 0xC1}}, true, ""},
        StartCase{"deleted file set", {{0, 0x05}, {1, 3}, {32, 0x40}, {64, 0x41}}, true, ""},
        StartCase{"secondary count 1", {{0, 0x85}, {1, 1}, {32, 0xC0}, {64, 0xC1}}, false, ""},
        StartCase{"secondary count 19", {{0, 0x85}, {1, 19}, {32, 0xC0}, {64, 0xC1}}, false, ""},
        StartCase{"attributes too large", {{0, 0x85}, {1, 2}, {4, 0x51}, {32, 0xC0}, {64, 0xC1}}, false, ""},
        StartCase{"label then bitmap", {{0, 0x83}, {32, 0x81}, {64, 0x82}}, true, ""},
        StartCase{"stream first", {{0, 0xC0}, {32, 0xC1}, {64, 0x85}}, true, "C0_40"},
        StartCase{"name, file, live stream", {{0, 0xC1}, {32, 0x85}, {64, 0xC0}}, true, "C1_41"},
        StartCase{"name, file, deleted stream, name", {{0, 0x41}, {32, 0x05}, {64, 0x40}, {96, 0xC1}}, true, "C1_41"},
        StartCase{"name, deleted set", {{0, 0x41}, {32, 0x05}, {64, 0x40}, {96, 0x41}}, true, "C1_41"},
        StartCase{"name, file, deleted stream, other", {{0, 0x41}, {32, 0x05}, {64, 0x40}, {96, 0x81}}, false, ""},
        StartCase{"name, name, file", {{0, 0xC1}, {32, 0xC1}, {64, 0x85}}, true, "C1_41"},
        StartCase{"name, name, other", {{0, 0xC1}, {32, 0xC1}, {64, 0x81}}, false, ""},
        StartCase{"end of directory", {{0, 0x00}}, false, ""},
        StartCase{"data", {{0, 0xFF}, {32, 0xD8}, {64, 0xFF}}, false, ""}));

// ---- public broken images ----------------------------------------------------------------------

TEST(ExfatCorpusTest, EveryBrokenImageIsScannedListedAndSaved)
{
    const fs::path corpus = test::CorporaDir() / "exfatprogs";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    test::TempDir dir;
    std::size_t images = 0;
    for (const auto& e : fs::directory_iterator(corpus)) {
        const std::string name = e.path().filename().string();
        if (name.find(".img.tar.xz") == std::string::npos)
            continue;
        const fs::path unpack = dir.path() / name;
        fs::create_directories(unpack);
        const std::string cmd = "tar -xJf '" + e.path().string() + "' -C '" + unpack.string() + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0)
            continue;
        for (const auto& img : fs::recursive_directory_iterator(unpack)) {
            if (!img.is_regular_file() || img.path().extension() != ".img")
                continue;
            SCOPED_TRACE(name);
            ++images;
            DevicePtr device = OpenFileDevice(img.path().string());
            ASSERT_TRUE(device);
            CurrentPartition p = test::WholeVolume(device);
            auto index = std::make_shared<ExfatFileIndex>();
            ScanResults basic;
            ReadExfatVolume(basic, p, *device, index.get());
            ScanResults deep;
            CurrentPartition q = p;
            SearchExfatDirectories(deep, q, *device, index.get());
            // Every file the scans found is listed and read.
            ExfatVolume volume = LoadExfatVolume(p, *device);
            for (ScanResults* r : {&basic, &deep}) {
                for (const auto& row : r->PendingDirectories().Rows())
                    ListExfatFolderFiles(*r, row.self);
                for (const FoundEntry& f : std::as_const(*r).FoundEntries()) {
                    ExfatFileRecord rec;
                    ExfatFileData file;
                    file.size = std::min<std::uint64_t>(f.size, 64u << 20);
                    if (index->Find(f.ownId, rec)) {
                        file.firstCluster = rec.firstCluster;
                        file.allocationKnown = true;
                        file.noFatChain = rec.noFatChain;
                        file.validLength = rec.validLength;
                    }
                    VectorSink sink;
                    ReadExfatFileData(volume, file, sink, {});
                    EXPECT_LE(sink.data.size(), file.size);
                }
            }
        }
    }
    EXPECT_GT(images, 10u);
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// The clusters of /Frag/fragmented-file.bin along its chain in the fixture.
std::vector<std::uint32_t> FragmentedFileChain(const ScannedFile& f)
{
    ExfatFatReader fat(f.volume);
    const std::uint64_t clusters = (f.entry->size + kClusterBytes - 1) / kClusterBytes;
    return ExfatClusterList(f.volume, fat, ExfatAllocation{f.rec.firstCluster, f.entry->size, false}, clusters);
}

// Saves `name` from `image` as a scan and a save of the program do; the
// problems the save reported come back in `problems`.
// `deep`: through the lost-directory search (the geometry derived when the
// boot region is gone).
std::string SaveScannedFile(const std::string& image, const std::string& name, FileOutcome& outcome,
                            std::vector<SaveProblem>& problems, bool deep = false)
{
    auto device = MakeMemoryDevice("exfat", image);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    auto index = std::make_shared<ExfatFileIndex>();
    if (deep)
        SearchExfatDirectories(results, p, *device, index.get());
    else
        ReadExfatVolume(results, p, *device, index.get());
    const FoundEntry* entry = nullptr;
    for (const FoundEntry& e : results.FoundEntries())
        if (std::string(e.Name()) == name)
            entry = &e;
    EXPECT_TRUE(entry) << name;
    if (!entry)
        return {};
    test::TempDir dir;
    SaveSession session;
    session.SetDestination(dir.path().string());
    const ExfatSaveContext context = ExfatSaveContextOf(p, *device, index);
    outcome = SaveExfatFile(session, *device, context, entry->ownId, entry->size, (dir.path() / "saved").string(),
                            "saved", true, entry);
    problems = session.Report().Problems();
    return test::ReadWholeFile(dir.path() / "saved");
}

// A file kept in the FAT, deleted: its chain cleared, its clusters freed in
// the allocation bitmap, its entry set marked deleted. Read from its first
// cluster on, the clusters the bitmap gives to other files are passed over:
// it comes back whole, as it lay around them.
TEST(ExfatFileReaderTest, ADeletedFragmentedFileIsReadAroundTheClustersOfOthers)
{
    std::string image = FixtureBytes();
    ScannedFile f;
    ScanForFile(f, image, "fragmented-file.bin");
    ASSERT_TRUE(f.entry && f.indexed);
    const std::vector<std::uint32_t> chain = FragmentedFileChain(f);
    const ExfatAllocationBitmap bitmap = FindExfatAllocationBitmap(f.volume);
    ASSERT_FALSE(bitmap.Empty());
    ExfatBitmapReader bits(f.volume, bitmap);
    bool gap = false;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        ASSERT_GT(chain[i], chain[i - 1]);
        for (std::uint32_t c = chain[i - 1] + 1; c < chain[i]; ++c) {
            ASSERT_TRUE(bits.InUse(c).value_or(false)) << "cluster " << c << " between the pieces is free";
            gap = true;
        }
    }
    ASSERT_TRUE(gap) << "the file is not fragmented";

    for (std::uint32_t c : chain) {
        test::PutU32(image, kFatByte + 4ull * c, 0);
        const std::uint64_t bit = c - 2u;
        const std::uint64_t at = f.volume.ClusterByte(bitmap.clusters[0]) + bit / 8;   // a one-cluster bitmap
        image[at] = static_cast<char>(image[at] & ~(1 << (bit % 8)));
    }
    const std::size_t set = test::FindFileEntry(image, "fragmented-file");
    ASSERT_NE(set, std::string::npos);
    for (std::size_t e = 0; e <= static_cast<std::uint8_t>(image[set + 1]); ++e)
        image[set + 32 * e] = static_cast<char>(image[set + 32 * e] & 0x7F);

    FileOutcome outcome = FileOutcome::Failed;
    std::vector<SaveProblem> problems;
    const std::string saved = SaveScannedFile(image, "fragmented-file.bin", outcome, problems);
    EXPECT_EQ(outcome, FileOutcome::Written);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(test::Sha256Hex(saved), ManifestSha("/Frag/fragmented-file.bin"));

    // The same with the boot region gone (the geometry derived, no cluster
    // count known): the bitmap's own length stands.
    std::string noBoot = image;
    std::fill(noBoot.begin(), noBoot.begin() + 24 * 512, '\0');
    const std::string deepSaved = SaveScannedFile(noBoot, "fragmented-file.bin", outcome, problems, true);
    EXPECT_EQ(outcome, FileOutcome::Written);
    EXPECT_EQ(test::Sha256Hex(deepSaved), ManifestSha("/Frag/fragmented-file.bin"));

    // Its first cluster given to another file since: taken as the clusters follow.
    const std::uint64_t firstBit = chain[0] - 2u;
    const std::uint64_t at = f.volume.ClusterByte(bitmap.clusters[0]) + firstBit / 8;
    image[at] = static_cast<char>(image[at] | (1 << (firstBit % 8)));
    const std::string asTheyFollow = SaveScannedFile(image, "fragmented-file.bin", outcome, problems);
    ASSERT_EQ(asTheyFollow.size(), f.entry->size);
    const std::uint64_t start = f.volume.ClusterByte(chain[0]);
    EXPECT_EQ(asTheyFollow, image.substr(start, asTheyFollow.size()));
}

// A live file kept in the FAT whose chain the FAT no longer holds: read from
// the clusters that follow its first, and reported incomplete with the
// reason, never counted as written whole.
TEST(ExfatFileReaderTest, ALiveFileWhoseChainIsGoneIsReportedIncomplete)
{
    std::string image = FixtureBytes();
    ScannedFile f;
    ScanForFile(f, image, "fragmented-file.bin");
    ASSERT_TRUE(f.entry && f.indexed);
    for (std::uint32_t c : FragmentedFileChain(f))
        test::PutU32(image, kFatByte + 4ull * c, 0);
    FileOutcome outcome = FileOutcome::Written;
    std::vector<SaveProblem> problems;
    const std::string saved = SaveScannedFile(image, "fragmented-file.bin", outcome, problems);
    EXPECT_EQ(outcome, FileOutcome::Incomplete);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].detail.find(kChainEndsBeforeSizeText), std::string::npos) << problems[0].detail;
    EXPECT_EQ(saved.size(), f.entry->size);
}

}  // namespace
}  // namespace torvane
