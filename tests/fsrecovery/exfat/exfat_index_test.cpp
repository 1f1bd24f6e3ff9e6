// The exFAT file index between scans and between files that share a first
// cluster: a record describes the very entry the scan made it for, and a
// scan sees only its own records.
#include "exfat_test_support.h"

#include "fsrecovery/basic_scan.h"
#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/exfat/exfat_file_writer.h"
#include "fsrecovery/exfat/exfat_folder_records.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "fsrecovery/search_session.h"
#include "platform/device.h"
#include "results/save_job.h"
#include "savekit/recovered_target.h"
#include "support/device_doubles.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

namespace torvane {
namespace {

namespace fs = std::filesystem;

TEST(ExfatFileIndexTest, FilesSharingAFirstClusterKeepTheirOwnRecords)
{
    // A deleted file and the live one that reused its clusters: same own id,
    // same size; only the folder and the name tell them apart.
    ExfatFileIndex index;
    const ExfatFileKey deleted{4096, 5, "old.jpg", 8192};
    const ExfatFileKey live{4096, 5, "new.jpg", 8192};
    const ExfatFileKey elsewhere{4096, 9000, "new.jpg", 8192};
    index.Add(deleted, ExfatFileRecord{10, 8192, 8192, true});
    index.Add(live, ExfatFileRecord{10, 100, 8192, false});

    struct Case {
        const char* what;
        ExfatFileKey key;
        bool found;
        std::uint64_t validLength;
        bool noFatChain;
    };
    const Case cases[] = {
        {"deleted", deleted, true, 8192, true},
        {"live", live, true, 100, false},
        {"other folder", elsewhere, false, 0, false},
        {"other size", ExfatFileKey{4096, 5, "new.jpg", 4096}, false, 0, false},
        {"other id", ExfatFileKey{8192, 5, "new.jpg", 8192}, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExfatFileRecord rec;
        ASSERT_EQ(index.FindExact(c.key, rec), c.found);
        if (c.found) {
            EXPECT_EQ(rec.validLength, c.validLength);
            EXPECT_EQ(rec.noFatChain, c.noFatChain);
        }
    }

    // The same entry recorded twice with differing allocations cannot be
    // told apart: no record rather than a guess.
    index.Add(elsewhere, ExfatFileRecord{10, 1, 8192, true});
    index.Add(elsewhere, ExfatFileRecord{10, 2, 8192, false});
    ExfatFileRecord rec;
    EXPECT_FALSE(index.FindExact(elsewhere, rec));

    // By own id alone: the record of the size asked for, else the one added
    // last; records added after a look-up are found too.
    ExfatFileIndex byId;
    byId.Add(ExfatFileKey{512, 5, "a", 100}, ExfatFileRecord{3, 100, 100, false});
    byId.Add(ExfatFileKey{512, 5, "b", 200}, ExfatFileRecord{3, 200, 200, true});
    byId.Add(ExfatFileKey{1024, 5, "c", 300}, ExfatFileRecord{4, 300, 300, false});
    ASSERT_TRUE(byId.Find(512, rec, 100));
    EXPECT_EQ(rec.validLength, 100u);
    ASSERT_TRUE(byId.Find(512, rec));
    EXPECT_EQ(rec.validLength, 200u);
    EXPECT_FALSE(byId.Find(2048, rec));
    byId.Add(ExfatFileKey{512, 5, "d", 400}, ExfatFileRecord{3, 400, 400, false});
    ASSERT_TRUE(byId.Find(512, rec));
    EXPECT_EQ(rec.validLength, 400u);
    ASSERT_TRUE(byId.FindExact(ExfatFileKey{512, 5, "b", 200}, rec));
    EXPECT_TRUE(rec.noFatChain);
    EXPECT_EQ(byId.Size(), 4u);
}

// Scans `device` through `session` and saves the whole tree to `out`.
void ScanAndSave(SearchSession& session, DevicePtr device, const fs::path& out)
{
    ASSERT_TRUE(test::ScanAndSaveEverything(session, test::WholeVolume(device), out).ran);
}

TEST(ExfatFileIndexTest, SecondScanThroughOneSessionSeesOnlyItsOwnRecords)
{
    // Card A: the fixture volume. Card B: a copy whose Notes.txt holds only
    // 100 valid bytes (the rest of its 700 reads as zeros), and whose
    // "old draft.txt" set is gone.
    const std::string a = test::ReadWholeFile(test::FixtureImage("exfat.img"));
    ASSERT_FALSE(a.empty());
    std::string b = a;
    const std::size_t notes = test::FindFileEntry(b, "Notes.txt");
    ASSERT_NE(notes, std::string::npos);
    test::PutU64(b, notes + 32 + 8, 100);
    test::FixSetChecksum(b, notes);
    const std::size_t draft = test::FindFileEntry(b, "old draft.txt");
    ASSERT_NE(draft, std::string::npos);
    const auto draftEntries = static_cast<std::size_t>(static_cast<std::uint8_t>(b[draft + 1])) + 1;
    for (std::size_t i = 0; i < draftEntries; ++i)
        b[draft + 32 * i] = 0x05;   // no longer any set type

    test::TempDir tmp;
    SearchSession session;
    ScanAndSave(session, MakeMemoryDevice("card-a", a), tmp.path() / "a");
    ScanAndSave(session, MakeMemoryDevice("card-b", b), tmp.path() / "b");

    // B's Notes.txt: its 100 valid bytes, then zeros, not card A's 700 bytes.
    const auto findSaved = [](const fs::path& root, const std::string& name) {
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().filename() == name)
                return test::ReadWholeFile(e.path());
        return std::string();
    };
    const std::string savedA = findSaved(tmp.path() / "a", "Notes.txt");
    const std::string savedB = findSaved(tmp.path() / "b", "Notes.txt");
    ASSERT_EQ(savedA.size(), 700u);
    ASSERT_EQ(savedB.size(), 700u);
    EXPECT_EQ(savedB.substr(0, 100), savedA.substr(0, 100));
    EXPECT_EQ(savedB.substr(100), std::string(600, '\0'));
    EXPECT_EQ(findSaved(tmp.path() / "b", "old draft.txt"), "");
}

// Many files in two large folders: every file reaches the results and the
// index as its entry set gave it, in the order found, whatever its name
// (short, long, not ASCII, none), its place (a first cluster outside the
// volume: own id 0 and no record), its size (small, around 32 MiB, past
// 4 GiB), its valid length, its chain flag and its deleted mark.
// Thousands of files and long names fill several of the scan's staging
// blocks, so files and names cross from one block to the next.
TEST(ExfatFileIndexTest, ManyFilesReachTheResultsAndTheIndexAsFound)
{
    constexpr std::uint32_t kCluster = 4096;
    constexpr std::uint32_t kFolderClusters = 120;
    constexpr std::size_t kFilesPerFolder = 2600;
    ExfatVolume v;
    v.volumeByte = 0;
    v.fatByte = 8 * 512;
    v.heapByte = 64 * 512;
    v.clusterBytes = kCluster;
    v.rootCluster = 4;
    v.clusterCount = 5 + 2 * kFolderClusters + 16;
    v.fatCells = v.clusterCount + 2;
    v.endByte = v.heapByte + std::uint64_t{v.clusterCount} * kCluster;
    std::string image(static_cast<std::size_t>(v.endByte), '\0');
    test::PutU32(image, v.fatByte, 0xFFFFFFF8u);
    test::PutU32(image, v.fatByte + 4, 0xFFFFFFFFu);
    test::PutU32(image, v.fatByte + 4 * 4, 0xFFFFFFFFu);   // the root: one cluster

    struct Expected {
        std::string name;
        std::uint64_t parent;
        std::uint32_t first;
        std::uint64_t size, valid;
        bool deleted;
        std::uint32_t stamp;
        bool noChain;
    };
    std::vector<Expected> expected;
    // One set at device byte `at`; returns its length in bytes.
    auto addSet = [&](std::uint64_t at, const std::u16string& name, bool folder, std::uint32_t first,
                      std::uint64_t size, std::uint64_t valid, bool deleted, std::uint32_t stamp, bool noChain = true) {
        const std::size_t names = std::max<std::size_t>(1, (name.size() + 14) / 15);
        image[at] = static_cast<char>(0x85);
        image[at + 1] = static_cast<char>(1 + names);
        test::PutU16(image, at + 4, folder ? 0x10 : 0x20);
        test::PutU32(image, at + 8, stamp);
        image[at + 32] = static_cast<char>(0xC0);
        image[at + 33] = noChain ? 0x03 : 0x01;
        image[at + 35] = static_cast<char>(name.size());
        test::PutU64(image, at + 40, valid);
        test::PutU32(image, at + 52, first);
        test::PutU64(image, at + 56, size);
        for (std::size_t k = 0; k < names; ++k) {
            image[at + 64 + 32 * k] = static_cast<char>(0xC1);
            for (std::size_t i = 0; i < 15 && 15 * k + i < name.size(); ++i)
                test::PutU16(image, at + 64 + 32 * k + 2 + 2 * i, name[15 * k + i]);
        }
        test::FixSetChecksum(image, at);
        if (deleted)
            for (std::size_t k = 0; k < 2 + names; ++k)
                image[at + 32 * k] = static_cast<char>(image[at + 32 * k] & 0x7F);
        return 32 * (2 + names);
    };
    for (std::uint32_t f = 0; f < 2; ++f) {
        const std::uint32_t folder = 5 + f * kFolderClusters;
        addSet(v.ClusterByte(4) + 96 * f, f == 0 ? u"A" : u"B", true, folder,
               std::uint64_t{kFolderClusters} * kCluster, std::uint64_t{kFolderClusters} * kCluster, false, 0);
        std::uint64_t at = v.ClusterByte(folder);
        for (std::size_t i = 0; i < kFilesPerFolder; ++i) {
            const std::string n = std::to_string(f * kFilesPerFolder + i);
            std::u16string name;
            std::string utf8;
            switch (i % 4) {
            case 0:
                name = u"f" + std::u16string(n.begin(), n.end()) + u".txt";
                utf8 = "f" + n + ".txt";
                break;
            case 1:
                name = u"A rather long name of file " + std::u16string(n.begin(), n.end()) + u".dat";
                utf8 = "A rather long name of file " + n + ".dat";
                break;
            case 2:
                name = u"Stra\u00DFe " + std::u16string(n.begin(), n.end());
                utf8 = "Stra\xC3\x9F" "e " + n;
                break;
            default:
                if (i % 8 == 3) {
                    utf8 = ExfatUnnamedFileName(at);   // no name at all
                } else {
                    name = std::u16string(n.begin(), n.end());
                    utf8 = n;
                }
            }
            // Every seventh file starts outside the volume; every fifth has a
            // valid length short of its size; every third is deleted; every
            // sixth has a FAT chain. Some are large: just under and at
            // 32 MiB, and past 4 GiB.
            const std::uint32_t first = i % 7 == 6 ? 0xFFFFFF00u : static_cast<std::uint32_t>(2 + i % 200);
            std::uint64_t size = 1000 + i;
            if (i % 11 == 10)
                size = (std::uint64_t{5} << 30) + i;
            else if (i % 13 == 12)
                size = (std::uint64_t{32} << 20) - 1 + i % 2;
            const std::uint64_t valid = i % 5 == 0 ? 10 + i : size;
            const bool deleted = i % 3 == 0;
            const bool noChain = i % 6 != 1;
            const std::uint32_t stamp = 0x5A216000u + static_cast<std::uint32_t>(i);
            at += addSet(at, name, false, first, size, valid, deleted, stamp, noChain);
            expected.push_back(Expected{utf8, folder, first, size, valid, deleted, stamp, noChain});
        }
        ASSERT_LE(at, v.ClusterByte(folder + kFolderClusters));
    }

    DevicePtr device = MakeMemoryDevice("exfat", image);
    v.device = device.get();
    ScanResults results;
    ExfatFileIndex index;
    const ExfatScanReport report = ReadExfatVolumeAt(results, v, &index, {});
    EXPECT_EQ(report.checksumMismatches, 0u);
    EXPECT_EQ(results.FoundFileCount.load(), expected.size());
    const FoundEntryStore& store = results.FoundEntries();
    ASSERT_EQ(store.size(), expected.size());
    std::size_t located = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Expected& x = expected[i];
        const FoundEntry& e = store[i];
        EXPECT_EQ(std::string(e.Name()), x.name);
        EXPECT_EQ(e.parentId, x.parent);
        EXPECT_EQ(e.size, x.size);
        EXPECT_EQ(e.stamp, std::uint64_t{x.stamp});
        const bool inside = v.ValidCluster(x.first);
        EXPECT_EQ(e.ownId, inside ? v.ClusterSector(x.first) : 0u);
        ExfatFileRecord r;
        EXPECT_EQ(index.FindExact(ExfatFileKey{e.ownId, e.parentId, std::string(e.Name()), e.size}, r), inside);
        if (!inside)
            continue;
        ++located;
        EXPECT_EQ(r.firstCluster, x.first);
        EXPECT_EQ(r.dataLength, x.size);
        EXPECT_EQ(r.validLength, x.valid);
        EXPECT_EQ(r.deleted, x.deleted);
        EXPECT_EQ(r.noFatChain, x.noChain);
    }
    EXPECT_EQ(index.Size(), located);
}

// Where the scan's records are not at hand (a result loaded from a scan
// log), each file's record is read again from the folder that holds it: for
// every file a scan of the fixture volumes found, the record read again is
// the scan's own (deleted files, files FAT-chained and contiguous, folders
// of several clusters, a root that grew in scattered clusters).
TEST(ExfatFolderRecordsTest, RecordsReadAgainFromTheirFoldersAreTheScans)
{
    int volumes = 0;
    for (const char* image : {"exfat.img", "deleted-around-exfat.img", "exfat-chained.img", "exfat-scattered-root.img"}) {
        SCOPED_TRACE(image);
        DevicePtr device = OpenFileDevice(test::FixtureImage(image).string());
        if (!device)
            continue;
        ++volumes;
        const CurrentPartition p = test::WholeVolume(device);
        ScanResults results;
        ExfatFileIndex index;
        ReadExfatVolume(results, p, *device, &index);
        ExfatVolume volume = LoadExfatVolume(p, *device);
        ASSERT_TRUE(volume.Usable());
        ExfatFolderRecordCache again;
        std::size_t compared = 0, deleted = 0, chained = 0;
        for (const FoundEntry& e : std::as_const(results).FoundEntries()) {
            if (e.ownId == 0)
                continue;
            const ExfatFileKey key{e.ownId, e.parentId, std::string(e.Name()), e.size};
            ExfatFileRecord scanned, read;
            const bool inIndex = index.FindExact(key, scanned);
            ASSERT_EQ(again.Find(volume, key, read), inIndex) << e.Name();
            if (!inIndex)
                continue;
            EXPECT_EQ(read.firstCluster, scanned.firstCluster) << e.Name();
            EXPECT_EQ(read.dataLength, scanned.dataLength) << e.Name();
            EXPECT_EQ(read.validLength, scanned.validLength) << e.Name();
            EXPECT_EQ(read.noFatChain, scanned.noFatChain) << e.Name();
            EXPECT_EQ(read.deleted, scanned.deleted) << e.Name();
            ++compared;
            deleted += scanned.deleted ? 1 : 0;
            chained += scanned.noFatChain ? 0 : 1;
        }
        EXPECT_GT(compared, 2u);
        if (std::string(image) == "deleted-around-exfat.img" || std::string(image) == "exfat.img") {
            EXPECT_GT(deleted, 0u);
            EXPECT_GT(chained, 0u);
        }
        // A file no folder holds has no record.
        ExfatFileRecord none;
        EXPECT_FALSE(again.Find(volume, ExfatFileKey{volume.ClusterSector(3), volume.rootCluster, "nowhere.bin", 1},
                                none));
    }
    if (volumes == 0)
        GTEST_SKIP() << "fixtures not unpacked";
}

// The same records read again when the folder's sectors cannot be read any
// more (a scan log loaded from a disk that went on failing): a deleted file
// whose entry set was in them is still written, from the clusters that
// follow its first, and reported incomplete with the reason, never as saved;
// from the readable volume it comes out whole.
// (deleted-around-exfat.img: Around.bin was written around B.bin's clusters.)
TEST(ExfatFolderRecordsTest, AFileWhoseEntryCannotBeReadAgainIsReported)
{
    const char* image = "deleted-around-exfat.img";
    DevicePtr device = OpenFileDevice(test::FixtureImage(image).string());
    if (!device)
        GTEST_SKIP() << "fixture not unpacked";
    ScanResults results;
    ReadExfatVolume(results, test::WholeVolume(device), *device, nullptr);
    const FoundEntry* around = nullptr;
    for (const FoundEntry& e : std::as_const(results).FoundEntries())
        if (e.Name() == "Around.bin")
            around = &e;
    ASSERT_NE(around, nullptr);
    std::string whole;
    for (const auto& m : test::LoadManifest(image))
        if (m.path == "/Around/Around.bin")
            whole = m.sha256;

    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "the folder unreadable" : "the folder readable");
        auto faulty = std::make_shared<test::FaultyDevice>(device);
        const ExfatVolume volume = LoadExfatVolume(test::WholeVolume(device), *device);
        if (unreadable)
            faulty->FailSectors(volume.ClusterSector(static_cast<std::uint32_t>(around->parentId)),
                                volume.clusterBytes / 512);
        // As a result loaded from a scan log saves it: no records of the scan.
        const ExfatSaveContext context = ExfatSaveContextOf(test::WholeVolume(faulty), *faulty, nullptr);
        ASSERT_TRUE(context.folderRecords);
        test::TempDir dir;
        SaveSession session;
        session.SetDestination(dir.path().string());
        const std::string target = (dir.path() / "Around.bin").string();
        const FileOutcome outcome =
            SaveExfatFile(session, *faulty, context, around->ownId, around->size, target, "Around.bin", false, around);
        ASSERT_TRUE(fs::exists(target));
        EXPECT_EQ(session.CurrentItem(), std::make_pair(std::string("Around.bin"), target));
        const std::vector<SaveProblem> problems = session.Report().Problems();
        if (!unreadable) {
            EXPECT_EQ(outcome, FileOutcome::Written);
            EXPECT_EQ(test::HashFolder(dir.path())["Around.bin"], whole);
            EXPECT_TRUE(problems.empty());
            continue;
        }
        EXPECT_EQ(outcome, FileOutcome::Incomplete);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].detail.find(kEntryUnreadText), std::string::npos) << problems[0].detail;
    }
}

}  // namespace
}  // namespace torvane
