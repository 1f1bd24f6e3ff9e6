// The FAT file writer on the fixture volumes: where it reads (along an
// intact chain, else consecutive clusters), unreadable sectors, a destination
// that fills up, Stop and Skip, and data that run past the volume.
#include "disk/sector_reader.h"
#include "fsrecovery/fat/fat_file_writer.h"
#include "fsrecovery/fat/fat_folder_walk.h"
#include "save_test_support.h"
#include "savekit/recovered_target.h"
#include "savekit/save_destination.h"
#include "support/device_doubles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace torvane {
namespace {

namespace fs = std::filesystem;
using test::ScannedImage;

// The entry of `name` in the folder at `folderPath` ("" = root).
FatFileEntry FindEntry(const ScannedImage& s, const std::string& folderPath, const std::string& name)
{
    std::uint32_t cluster = 0;
    if (!folderPath.empty()) {
        const RecoveredFolder* rec = s.results->FolderOfItem(s.Item(folderPath));
        EXPECT_NE(rec, nullptr) << folderPath;
        if (!rec)
            return {};
        cluster = rec->selfId;
    }
    FatFileEntry found;
    FatFolderWalkOptions options;
    options.onFile = [&](const FatFileEntry& e) {
        if (e.name == name)
            found = e;
    };
    WalkFatFolderEntries(*s.device, s.fat, cluster, options);
    EXPECT_FALSE(found.name.empty()) << folderPath << "/" << name;
    return found;
}

FatFileToSave ToSave(const FatFileEntry& e, const fs::path& target)
{
    FatFileToSave f;
    f.target = target.string();
    f.name = e.name;
    f.size = e.size;
    f.firstCluster = e.deleted ? e.firstCluster : e.storedCluster;
    f.deleted = e.deleted;
    return f;
}

// Writes `value` into the cell of `cluster` in both FATs of an image's bytes.
void PutCellInBothFats(std::string& bytes, const FatVolume& fat, std::uint32_t cluster, std::uint32_t value)
{
    const unsigned width = fat.kind == FatKind::Fat32 ? 4 : 2;
    for (std::uint64_t copy = 0; copy < 2; ++copy) {
        const std::uint64_t at = (fat.fatStart + copy * fat.sectorsPerFat) * 512 + std::uint64_t{cluster} * width;
        for (unsigned i = 0; i < width; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Writes `value` into the cell of `cluster` in one FAT copy (0 first, 1 second).
void PutCell(std::string& bytes, const FatVolume& fat, int copy, std::uint32_t cluster, std::uint32_t value)
{
    const unsigned width = fat.kind == FatKind::Fat32 ? 4 : 2;
    const std::uint64_t at = (fat.fatStart + copy * fat.sectorsPerFat) * 512 + std::uint64_t{cluster} * width;
    for (unsigned i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string ManifestSha(const std::string& image, const std::string& path)
{
    for (const auto& m : test::LoadManifest(image))
        if (m.path == path)
            return m.sha256;
    return {};
}

TEST(FatFileWriter, FragmentedFileIsReadAlongItsChainDeletedFileConsecutively)
{
    for (const std::string image : {"fat16.img", "fat32.img"}) {
        ScannedImage s = test::ScanFixture(image);
        FatFileEntry frag = FindEntry(s, "/Frag", "fragmented-file.bin");
        FatDataPlan plan = PlanFatFileData(*s.device, s.fat, frag.storedCluster, frag.size, false);
        EXPECT_TRUE(plan.alongChain) << image;
        EXPECT_GT(plan.extents.size(), 1u) << image;
        EXPECT_FALSE(plan.shortOfData);

        FatFileEntry del = FindEntry(s, "/Sizes", "deleted-4096.bin");
        ASSERT_TRUE(del.deleted);
        plan = PlanFatFileData(*s.device, s.fat, del.firstCluster, del.size, true);
        EXPECT_FALSE(plan.alongChain);
        ASSERT_EQ(plan.extents.size(), 1u);
        EXPECT_EQ(plan.extents[0].firstSector, s.fat.ClusterSector(del.firstCluster));

        // A live file whose table cells were cleared falls back to consecutive clusters.
        test::TempDir dir;
        SaveSession session;
        session.SetDestination(dir.path().string());
        EXPECT_EQ(SaveFatFile(session, *s.device, s.fat, ToSave(frag, dir.path() / "frag.bin")), FileOutcome::Written);
        EXPECT_EQ(test::Sha256OfFileForTest(dir.path() / "frag.bin"), ManifestSha(image, "/Frag/fragmented-file.bin"))
            << image;
    }
}

TEST(FatFileWriter, EmptyFileAndCounting)
{
    ScannedImage s = test::ScanFixture("fat16.img");
    FatFileEntry empty = FindEntry(s, "/Sizes", "size-0.bin");
    test::TempDir dir;
    SaveSession session;
    session.SetDestination(dir.path().string());
    EXPECT_EQ(SaveFatFile(session, *s.device, s.fat, ToSave(empty, dir.path() / "size-0.bin")), FileOutcome::Written);
    EXPECT_TRUE(fs::exists(dir.path() / "size-0.bin"));
    EXPECT_EQ(fs::file_size(dir.path() / "size-0.bin"), 0u);
    EXPECT_EQ(session.Counters().filesWritten.load(), 1u);
    EXPECT_EQ(session.CurrentItem(), std::make_pair(std::string("size-0.bin"), (dir.path() / "size-0.bin").string()));
}

TEST(FatFileWriter, UnreadableSectorsBecomeZerosAndTheRestKeepsItsPlace)
{
    ScannedImage s = test::ScanFixture("fat16.img");
    FatFileEntry big = FindEntry(s, "/Large", "big-pattern.bin");
    FatDataPlan plan = PlanFatFileData(*s.device, s.fat, big.storedCluster, big.size, false);
    ASSERT_FALSE(plan.extents.empty());
    const std::uint64_t first = plan.extents[0].firstSector;
    ASSERT_GT(plan.extents[0].sectorCount, 200u);

    test::TempDir dir;
    SaveSession good;
    good.SetDestination(dir.path().string());
    ASSERT_EQ(SaveFatFile(good, *s.device, s.fat, ToSave(big, dir.path() / "good.bin")), FileOutcome::Written);

    auto faulty = std::make_shared<test::FaultyDevice>(s.device);
    faulty->FailSectors(first + 100, 3);   // inside the second 32 KiB chunk
    SaveSession session;
    session.SetDestination(dir.path().string());
    EXPECT_EQ(SaveFatFile(session, *faulty, s.fat, ToSave(big, dir.path() / "bad.bin")), FileOutcome::Unreadable);

    std::string goodBytes = test::ReadWholeFile(dir.path() / "good.bin");
    std::string badBytes = test::ReadWholeFile(dir.path() / "bad.bin");
    ASSERT_EQ(badBytes.size(), big.size);
    EXPECT_EQ(badBytes.substr(0, 100 * 512), goodBytes.substr(0, 100 * 512));
    EXPECT_EQ(badBytes.substr(100 * 512, 3 * 512), std::string(3 * 512, '\0'));
    EXPECT_EQ(badBytes.substr(103 * 512), goodBytes.substr(103 * 512));
    auto problems = session.Report().Problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].detail, "saved with 3 unreadable sectors");
}

TEST(FatFileWriter, ASourceThatStopsAnsweringStopsTheSave)
{
    ScannedImage s = test::ScanFixture("fat16.img");
    FatFileEntry big = FindEntry(s, "/Large", "big-pattern.bin");
    auto faulty = std::make_shared<test::FaultyDevice>(s.device);
    faulty->FailEverything(true);   // unplugged
    test::TempDir dir;
    test::ScriptedQuestions questions;
    SaveSession session(PosixTargetFileSystem(), &questions);
    session.SetDestination(dir.path().string());
    EXPECT_EQ(SaveFatFile(session, *faulty, s.fat, ToSave(big, dir.path() / "big.bin")), FileOutcome::Incomplete);
    EXPECT_TRUE(session.StopRequested());
    EXPECT_EQ(questions.messages, std::vector<std::string>{kSourceGoneText});
    // It gave up early instead of writing 2 MiB of zeros.
    EXPECT_LT(fs::file_size(dir.path() / "big.bin"), 65536u);
}

TEST(FatFileWriter, SkipLeavesAPartialFileAndTheNextFileIsWritten)
{
    ScannedImage s = test::ScanFixture("fat16.img");
    FatFileEntry big = FindEntry(s, "/Large", "big-pattern.bin");
    FatFileEntry notes = FindEntry(s, "/Documents", "Notes.txt");
    test::TempDir dir;
    test::LimitedFileSystem limited(~0ull);
    SaveSession session(limited);
    session.SetDestination(dir.path().string());
    limited.onWrite = [&session](std::uint64_t total) {
        if (total >= 65536)
            session.Skip().skip = true;
    };
    EXPECT_EQ(SaveFatFile(session, *s.device, s.fat, ToSave(big, dir.path() / "big.bin")), FileOutcome::Incomplete);
    auto size = fs::file_size(dir.path() / "big.bin");
    EXPECT_LT(size, big.size);
    EXPECT_EQ(size % 32768, 0u);
    limited.onWrite = nullptr;
    EXPECT_EQ(SaveFatFile(session, *s.device, s.fat, ToSave(notes, dir.path() / "Notes.txt")), FileOutcome::Written);
    EXPECT_EQ(fs::file_size(dir.path() / "Notes.txt"), notes.size);
}

TEST(FatFileWriter, DataPastTheVolumeEndAreSavedUpToItAndReportedIncomplete)
{
    ScannedImage s = test::ScanFixture("fat16.img");
    FatFileEntry big = FindEntry(s, "/Large", "big-pattern.bin");
    FatDataPlan plan = PlanFatFileData(*s.device, s.fat, big.storedCluster, big.size, false);
    FatVolume cut = s.fat;
    cut.endSector = plan.extents[0].firstSector + 10;   // the volume ends 10 sectors into the file
    cut.endByte = cut.endSector * 512;
    test::TempDir dir;
    SaveSession session;
    session.SetDestination(dir.path().string());
    EXPECT_EQ(SaveFatFile(session, *s.device, cut, ToSave(big, dir.path() / "big.bin")), FileOutcome::Incomplete);
    EXPECT_EQ(fs::file_size(dir.path() / "big.bin"), 10u * 512);
}

TEST(FatFileWriter, AFullDestinationStopsWithTheMessageAndRemovesThePartialFile)
{
    ScannedImage s = test::ScanFixture("fat16.img");
    FatFileEntry big = FindEntry(s, "/Large", "big-pattern.bin");
    test::TempDir dir;
    test::ScriptedQuestions questions;
    test::LimitedFileSystem limited(100000, ENOSPC);
    SaveSession session(limited, &questions);
    session.SetDestination(dir.path().string());
    EXPECT_EQ(SaveFatFile(session, *s.device, s.fat, ToSave(big, dir.path() / "big.bin")), FileOutcome::Failed);
    EXPECT_TRUE(session.StopRequested());
    ASSERT_EQ(questions.messages.size(), 1u);
    EXPECT_EQ(questions.messages[0], kDestinationFullText);
    EXPECT_FALSE(fs::exists(dir.path() / "big.bin"));
    EXPECT_EQ(session.Report().Count(FileOutcome::Failed), 1u);
}

TEST(FatFileWriter, AFileTooLargeForTheDestinationFailsAloneAndTheSaveGoesOn)
{
    ScannedImage s = test::ScanFixture("fat16.img");
    FatFileEntry big = FindEntry(s, "/Large", "big-pattern.bin");
    FatFileEntry notes = FindEntry(s, "/Documents", "Notes.txt");
    test::TempDir dir;
    test::ScriptedQuestions questions;
    test::LimitedFileSystem limited(100000, EFBIG);
    SaveSession session(limited, &questions);
    session.SetDestination(dir.path().string());
    EXPECT_EQ(SaveFatFile(session, *s.device, s.fat, ToSave(big, dir.path() / "big.bin")), FileOutcome::Failed);
    EXPECT_FALSE(session.StopRequested());
    EXPECT_TRUE(questions.messages.empty());
    auto problems = session.Report().Problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].detail, "too large for the destination file system (partial file removed)");
    // No half file stays under the file's name.
    EXPECT_FALSE(fs::exists(dir.path() / "big.bin"));
    EXPECT_EQ(session.Counters().bytesWritten.load(), 0u);
}

// One FAT copy damaged, the other whole: a file comes back as the whole copy
// has it. A live file whose first FAT's chain runs on past its size into
// other clusters is read along the second FAT's chain, which ends where the
// file does; a deleted file is read around the clusters in use as the second
// FAT gives them where the first FAT's cells hold values no chain holds.
TEST(FatFileWriter, AFileComesBackAsTheUndamagedFatCopyHasIt)
{
    for (const std::string image : {"fat16.img", "fat32.img"}) {
        ScannedImage s = test::ScanFixture(image);
        FatFileEntry frag = FindEntry(s, "/Frag", "fragmented-file.bin");
        const std::uint64_t clusterBytes = std::uint64_t{s.fat.sectorsPerCluster} * 512;
        const std::uint64_t count = (frag.size + clusterBytes - 1) / clusterBytes;
        const std::vector<std::uint32_t> chain = FatFileChainPrefix(*s.device, s.fat, frag.storedCluster, count);
        ASSERT_EQ(chain.size(), count) << image;
        ASSERT_GT(count, 2u) << image;
        const std::uint32_t garbage = s.fat.kind == FatKind::Fat32 ? 0x0ABCDEF0u : 0xFFF0u;
        const std::uint32_t end = s.fat.kind == FatKind::Fat32 ? 0x0FFFFFFFu : 0xFFFFu;
        test::TempDir dir;
        SaveSession good;
        good.SetDestination(dir.path().string());
        ASSERT_EQ(SaveFatFile(good, *s.device, s.fat, ToSave(frag, dir.path() / "live.bin")), FileOutcome::Written);
        const std::string original = test::ReadWholeFile(dir.path() / "live.bin");
        ASSERT_EQ(original.size(), frag.size);
        // Whether the file saved from `bytes` is the original, byte for byte.
        auto savedWhole = [&](const std::string& bytes, bool deleted, const std::string& name) {
            DevicePtr device = MakeMemoryDevice(name, bytes);
            FatFileToSave f = ToSave(frag, dir.path() / (name + ".bin"));
            f.deleted = deleted;
            f.firstCluster = frag.storedCluster;
            SaveSession session;
            session.SetDestination(dir.path().string());
            SaveFatFile(session, *device, s.fat, f);
            return test::ReadWholeFile(dir.path() / (name + ".bin")) == original;
        };
        const std::string whole = test::ReadWholeFile(test::FixtureImage(image));

        // Live: the first FAT sends the chain from its first cluster into a
        // run of free clusters at the volume's end that goes on past the size.
        {
            std::string bytes = whole;
            const std::uint32_t run = static_cast<std::uint32_t>(s.fat.LastClusterInVolume()) - 2 * count;
            PutCell(bytes, s.fat, 0, chain[0], run);
            for (std::uint32_t k = 0; k < 2 * count; ++k)
                PutCell(bytes, s.fat, 0, run + k, run + k + 1);
            EXPECT_TRUE(savedWhole(bytes, false, "live-sent-astray")) << image << " live-sent-astray";
        }
        // Deleted (its cells cleared in both FATs)...
        std::string cleared = whole;
        for (std::uint32_t c : chain)
            PutCellInBothFats(cleared, s.fat, c, 0);
        ASSERT_TRUE(savedWhole(cleared, true, "deleted")) << image << " deleted";
        {
            // ... its first cell in the first FAT holding a value no chain holds.
            std::string bytes = cleared;
            PutCell(bytes, s.fat, 0, chain[0], garbage);
            EXPECT_TRUE(savedWhole(bytes, true, "deleted-first-cell")) << image << " deleted-first-cell";
        }
        {
            // ... the cells of its later clusters, and those of the clusters
            // in use between its pieces, in the first FAT so.
            std::string bytes = cleared;
            for (std::uint32_t c = chain[1]; c <= chain.back(); ++c)
                PutCell(bytes, s.fat, 0, c, garbage);
            EXPECT_TRUE(savedWhole(bytes, true, "deleted-later-cells")) << image << " deleted-later-cells";
        }
        // A second FAT that ends the chain after its first cluster leaves the
        // first FAT's whole chain as it is.
        {
            std::string bytes = whole;
            PutCell(bytes, s.fat, 1, chain[0], end);
            EXPECT_TRUE(savedWhole(bytes, false, "second-cut")) << image << " second-cut";
        }
    }
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

TEST(FatFileWriter, ADeviceCutShortInsideAFileIsReportedNotWritten)
{
    // The volume's geometry says the file is all there, but the image ends
    // 10 sectors and 200 bytes into it (a copy that stopped early): the bytes
    // past the end are zeros in the saved file, and the report says so.
    ScannedImage s = test::ScanFixture("fat16.img");
    FatFileEntry big = FindEntry(s, "/Large", "big-pattern.bin");
    FatDataPlan plan = PlanFatFileData(*s.device, s.fat, big.storedCluster, big.size, false);
    ASSERT_FALSE(plan.extents.empty());
    ASSERT_GT(plan.extents[0].sectorCount, 20u);
    const std::uint64_t first = plan.extents[0].firstSector;
    const std::uint64_t kept = 10 * 512 + 200;
    const std::string image = test::ReadWholeFile(test::FixtureImage("fat16.img"));
    ASSERT_GT(image.size(), first * 512 + kept);
    DevicePtr cut = MakeMemoryDevice("cut.img", image.substr(0, first * 512 + kept));

    test::TempDir dir;
    SaveSession good;
    good.SetDestination(dir.path().string());
    ASSERT_EQ(SaveFatFile(good, *s.device, s.fat, ToSave(big, dir.path() / "good.bin")), FileOutcome::Written);
    SaveSession session;
    session.SetDestination(dir.path().string());
    EXPECT_EQ(SaveFatFile(session, *cut, s.fat, ToSave(big, dir.path() / "cut.bin")), FileOutcome::Unreadable);

    const std::string goodBytes = test::ReadWholeFile(dir.path() / "good.bin");
    const std::string cutBytes = test::ReadWholeFile(dir.path() / "cut.bin");
    ASSERT_EQ(cutBytes.size(), big.size);
    EXPECT_EQ(cutBytes.substr(0, kept), goodBytes.substr(0, kept));
    EXPECT_EQ(cutBytes.substr(kept), std::string(big.size - kept, '\0'));
    const std::uint64_t missing = (big.size + 511) / 512 - 10;   // the partial sector counts
    auto problems = session.Report().Problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].outcome, FileOutcome::Unreadable);
    EXPECT_EQ(problems[0].detail, "saved with " + std::to_string(missing) + " unreadable sectors");
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// A live file whose chain ends before its size (its cells cut in both FATs):
// the part the chain covers is read along it, the rest from the clusters that
// follow, and the file is reported incomplete with the reason, never as a
// complete file holding another file's bytes.
TEST(FatFileWriter, ALiveChainThatEndsBeforeTheSizeIsReportedIncomplete)
{
    for (const std::string image : {"fat16.img", "fat32.img"}) {
        ScannedImage s = test::ScanFixture(image);
        FatFileEntry frag = FindEntry(s, "/Frag", "fragmented-file.bin");
        FatDataPlan whole = PlanFatFileData(*s.device, s.fat, frag.storedCluster, frag.size, false);
        ASSERT_GT(whole.extents.size(), 1u) << image;
        // The last cluster of the first fragment becomes the chain's end, in both copies.
        const std::uint64_t firstBytes = whole.extents[0].sectorCount * 512;
        const std::uint32_t lastOfFirst = static_cast<std::uint32_t>(
            frag.storedCluster + whole.extents[0].sectorCount / s.fat.sectorsPerCluster - 1);
        std::string bytes = test::ReadWholeFile(test::FixtureImage(image));
        PutCellInBothFats(bytes, s.fat, lastOfFirst, s.fat.kind == FatKind::Fat32 ? 0x0FFFFFFF : 0xFFFF);
        DevicePtr cut = MakeMemoryDevice("cut chain", bytes);

        FatDataPlan plan = PlanFatFileData(*cut, s.fat, frag.storedCluster, frag.size, false);
        EXPECT_TRUE(plan.chainShort) << image;
        test::TempDir dir;
        SaveSession session;
        session.SetDestination(dir.path().string());
        EXPECT_EQ(SaveFatFile(session, *cut, s.fat, ToSave(frag, dir.path() / "frag.bin")), FileOutcome::Incomplete)
            << image;
        const auto problems = session.Report().Problems();
        ASSERT_EQ(problems.size(), 1u) << image;
        EXPECT_NE(problems[0].detail.find(kChainEndsBeforeSizeText), std::string::npos) << problems[0].detail;

        // The bytes the chain still covers are the file's own; the size is kept.
        SaveSession good;
        good.SetDestination(dir.path().string());
        ASSERT_EQ(SaveFatFile(good, *s.device, s.fat, ToSave(frag, dir.path() / "good.bin")), FileOutcome::Written);
        const std::string saved = test::ReadWholeFile(dir.path() / "frag.bin");
        const std::string original = test::ReadWholeFile(dir.path() / "good.bin");
        ASSERT_EQ(saved.size(), frag.size) << image;
        EXPECT_EQ(saved.substr(0, firstBytes), original.substr(0, firstBytes)) << image;
    }
}

// A fragmented file deleted (its cells cleared in both FATs, its clusters
// left as they were): read from its first cluster on, the clusters the FAT
// gives to other files are passed over, so it comes back whole, as it lay
// around them. Where its own first cell is in use (its start taken over, or a
// FAT that is not the volume's) the clusters are taken as they follow.
TEST(FatFileWriter, ADeletedFileIsReadAroundTheClustersOfLiveFiles)
{
    for (const std::string image : {"fat16.img", "fat32.img"}) {
        ScannedImage s = test::ScanFixture(image);
        FatFileEntry frag = FindEntry(s, "/Frag", "fragmented-file.bin");
        const std::uint64_t clusterBytes = std::uint64_t{s.fat.sectorsPerCluster} * 512;
        const std::vector<std::uint32_t> chain =
            FatFileChainPrefix(*s.device, s.fat, frag.storedCluster, (frag.size + clusterBytes - 1) / clusterBytes);
        ASSERT_GT(chain.size(), 1u) << image;
        // Every cluster between its pieces belongs to another chain.
        FatTable table(*s.device, s.fat.kind, s.fat.fatStart, s.fat.sectorsPerFat);
        for (std::size_t i = 1; i < chain.size(); ++i) {
            ASSERT_GT(chain[i], chain[i - 1]) << image << ": the pieces go forward";
            for (std::uint32_t c = chain[i - 1] + 1; c < chain[i]; ++c) {
                std::uint32_t cell = 0;
                ASSERT_TRUE(table.Cell(c, cell) && cell != 0) << image << ": cluster " << c << " is free";
            }
        }
        std::string bytes = test::ReadWholeFile(test::FixtureImage(image));
        for (std::uint32_t c : chain)
            PutCellInBothFats(bytes, s.fat, c, 0);
        DevicePtr deleted = MakeMemoryDevice("deleted", bytes);

        test::TempDir dir;
        SaveSession good;
        good.SetDestination(dir.path().string());
        ASSERT_EQ(SaveFatFile(good, *s.device, s.fat, ToSave(frag, dir.path() / "live.bin")), FileOutcome::Written);
        FatFileToSave asDeleted = ToSave(frag, dir.path() / "deleted.bin");
        asDeleted.deleted = true;
        asDeleted.firstCluster = frag.storedCluster;
        SaveSession session;
        session.SetDestination(dir.path().string());
        ASSERT_EQ(SaveFatFile(session, *deleted, s.fat, asDeleted), FileOutcome::Written) << image;
        EXPECT_EQ(test::ReadWholeFile(dir.path() / "deleted.bin"), test::ReadWholeFile(dir.path() / "live.bin"))
            << image;

        // Its first cell in use: the clusters as they follow.
        std::string reused = bytes;
        PutCellInBothFats(reused, s.fat, chain[0], s.fat.kind == FatKind::Fat32 ? 0x0FFFFFFF : 0xFFFF);
        DevicePtr taken = MakeMemoryDevice("first cluster taken", reused);
        FatDataPlan plan = PlanFatFileData(*taken, s.fat, frag.storedCluster, frag.size, true);
        ASSERT_EQ(plan.extents.size(), 1u) << image;
        EXPECT_EQ(plan.extents[0].firstSector, s.fat.ClusterSector(frag.storedCluster));
    }
}

// A deleted file written around a live one (deleted-around-*.img: Around.bin
// fills B's hole, C.bin lies between its pieces), with one FAT copy damaged
// or stale. The clusters either copy gives out are passed over, as long as
// that copy shows the file deleted (its own first cell free): a wiped copy
// hides nothing the other shows; a copy that still gives the file's first
// cluster out was not updated when it was deleted and would give the file's
// own clusters out as well; behind a volume's one FAT lies no FAT at all.
TEST(FatFileWriter, ADeletedFileIsReadAroundWhatEitherFatCopyGivesOut)
{
    enum class Copy { Intact, FirstWiped, SecondWiped, FirstStale, SecondStale, SecondNoFat };
    const struct {
        const char* name;
        Copy damage;
    } cases[] = {{"both copies intact", Copy::Intact},
                 {"first copy wiped", Copy::FirstWiped},
                 {"second copy wiped", Copy::SecondWiped},
                 {"first copy still holds the file's chain", Copy::FirstStale},
                 {"second copy still holds the file's chain", Copy::SecondStale},
                 {"no FAT behind the first", Copy::SecondNoFat}};
    for (const std::string image : {"deleted-around-fat16.img", "deleted-around-fat32.img"}) {
        if (!fs::exists(test::FixtureImage(image)))
            GTEST_SKIP() << "fixture not unpacked";
        ScannedImage s = test::ScanFixture(image);
        const FatFileEntry around = FindEntry(s, "/Around", "Around.bin");
        const FatFileEntry c = FindEntry(s, "/Around", "C.bin");
        ASSERT_TRUE(around.deleted);
        const std::uint64_t clusterBytes = std::uint64_t{s.fat.sectorsPerCluster} * 512;
        const std::uint32_t cClusters = static_cast<std::uint32_t>((c.size + clusterBytes - 1) / clusterBytes);
        // Around.bin's own clusters: two before C.bin, the rest behind it.
        std::vector<std::uint32_t> own{around.firstCluster, around.firstCluster + 1};
        for (std::uint32_t k = 0; k < 3; ++k)
            own.push_back(c.storedCluster + cClusters + k);
        ASSERT_EQ(own[1] + 1, c.storedCluster) << image;
        const std::uint32_t end = s.fat.kind == FatKind::Fat32 ? 0x0FFFFFFF : 0xFFFF;
        const unsigned width = s.fat.kind == FatKind::Fat32 ? 4 : 2;
        const std::string whole = ManifestSha(image, "/Around/Around.bin");
        const std::string original = test::ReadWholeFile(test::FixtureImage(image));

        for (const auto& k : cases) {
            std::string bytes = original;
            auto wipe = [&](int copy) {
                const std::uint64_t at = (s.fat.fatStart + copy * std::uint64_t{s.fat.sectorsPerFat}) * 512;
                std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 3 * width),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + std::uint64_t{s.fat.sectorsPerFat} * 512),
                          '\0');
            };
            auto chain = [&](int copy) {
                for (std::size_t i = 0; i < own.size(); ++i)
                    PutCell(bytes, s.fat, copy, own[i], i + 1 < own.size() ? own[i + 1] : end);
            };
            switch (k.damage) {
            case Copy::Intact: break;
            case Copy::FirstWiped: wipe(0); break;
            case Copy::SecondWiped: wipe(1); break;
            case Copy::FirstStale: chain(0); break;
            case Copy::SecondStale: chain(1); break;
            case Copy::SecondNoFat:
                // Cells that name clusters everywhere, but no media cell.
                for (std::uint32_t cell = 0; cell < 64; ++cell)
                    PutCell(bytes, s.fat, 1, cell, cell + 2);
                break;
            }
            DevicePtr device = MakeMemoryDevice(k.name, bytes);
            test::TempDir dir;
            SaveSession session;
            session.SetDestination(dir.path().string());
            ASSERT_EQ(SaveFatFile(session, *device, s.fat, ToSave(around, dir.path() / "Around.bin")),
                      FileOutcome::Written)
                << image << ", " << k.name;
            EXPECT_EQ(test::Sha256OfFileForTest(dir.path() / "Around.bin"), whole) << image << ", " << k.name;
        }

        // Both copies wiped: nothing tells the clusters in use any more, and
        // the clusters are taken as they follow (C.bin's among them).
        std::string bytes = original;
        for (int copy = 0; copy < 2; ++copy) {
            const std::uint64_t at = (s.fat.fatStart + copy * std::uint64_t{s.fat.sectorsPerFat}) * 512;
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 3 * width),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + std::uint64_t{s.fat.sectorsPerFat} * 512), '\0');
        }
        DevicePtr wiped = MakeMemoryDevice("both wiped", bytes);
        const FatDataPlan plan = PlanFatFileData(*wiped, s.fat, around.firstCluster, around.size, true);
        ASSERT_EQ(plan.extents.size(), 1u) << image;
        EXPECT_EQ(plan.extents[0].firstSector, s.fat.ClusterSector(around.firstCluster)) << image;
    }
}

// The same deleted file with the FAT sectors that hold its cells unreadable:
// in one copy, the other tells the clusters in use and the file comes back
// whole; in both, where its clusters lie is a guess, and the file is written
// as they follow and reported incomplete with the reason, never as saved.
TEST(FatFileWriter, ADeletedFilePlacedWithoutReadableFatCellsIsReported)
{
    for (const std::string image : {"deleted-around-fat16.img", "deleted-around-fat32.img"}) {
        if (!fs::exists(test::FixtureImage(image)))
            GTEST_SKIP() << "fixture not unpacked";
        ScannedImage s = test::ScanFixture(image);
        const FatFileEntry around = FindEntry(s, "/Around", "Around.bin");
        ASSERT_TRUE(around.deleted);
        const unsigned width = s.fat.kind == FatKind::Fat32 ? 4 : 2;
        // The FAT sectors of the cells from its first cluster to well past its end.
        const std::uint64_t firstSector = std::uint64_t{around.firstCluster} * width / 512;
        const std::uint64_t lastSector = (std::uint64_t{around.firstCluster} + 64) * width / 512;
        const std::string whole = ManifestSha(image, "/Around/Around.bin");
        for (int copies = 1; copies <= 2; ++copies) {
            SCOPED_TRACE(image + ", unreadable in " + std::to_string(copies) + " copies");
            auto faulty = std::make_shared<test::FaultyDevice>(s.device);
            for (int copy = 0; copy < copies; ++copy)
                faulty->FailSectors(s.fat.fatStart + copy * std::uint64_t{s.fat.sectorsPerFat} + firstSector,
                                    lastSector - firstSector + 1);
            test::TempDir dir;
            SaveSession session;
            session.SetDestination(dir.path().string());
            const FileOutcome outcome = SaveFatFile(session, *faulty, s.fat, ToSave(around, dir.path() / "Around.bin"));
            const std::vector<SaveProblem> problems = session.Report().Problems();
            if (copies == 1) {
                EXPECT_EQ(outcome, FileOutcome::Written);
                EXPECT_EQ(test::Sha256OfFileForTest(dir.path() / "Around.bin"), whole);
                EXPECT_TRUE(problems.empty());
            } else {
                EXPECT_EQ(outcome, FileOutcome::Incomplete);
                EXPECT_TRUE(fs::exists(dir.path() / "Around.bin"));
                ASSERT_EQ(problems.size(), 1u);
                EXPECT_EQ(problems[0].outcome, FileOutcome::Incomplete);
                EXPECT_NE(problems[0].detail.find(kClustersInUseUnreadText), std::string::npos) << problems[0].detail;
            }
        }
    }
}

// A damaged entry that claims 4 GB on a volume of a few clusters: the chain
// walked is the one the FAT holds, and the memory kept for it answers to the
// volume, not to the size claimed (a folder of such entries once held a
// 4 MB reservation per file). The plan then reads the chain, the rest of the
// volume after it, and says the data stop short.
TEST(FatFileWriter, AHugeClaimedSizeOnATinyVolumeKeepsTheChainSmall)
{
    constexpr std::uint64_t kSectors = 24;
    std::string bytes(kSectors * 512, '\0');
    FatVolume v;
    v.kind = FatKind::Fat32;
    v.fs = FsKind::Fat32;
    v.endSector = kSectors;
    v.endByte = kSectors * 512;
    v.fatStart = 1;
    v.sectorsPerFat = 1;
    v.sectorsPerCluster = 1;
    v.cluster0Start = 0;   // cluster n at sector n: clusters 2..23
    PutCell(bytes, v, 0, 0, 0x0FFFFFF8);
    PutCell(bytes, v, 0, 1, 0x0FFFFFFF);
    PutCell(bytes, v, 0, 4, 5);
    PutCell(bytes, v, 0, 5, 9);
    PutCell(bytes, v, 0, 9, 4);   // back into the chain
    DevicePtr device = MakeMemoryDevice("tiny", bytes);

    const std::uint64_t claimed = 0xFFFFFFFFull / 512 + 1;   // clusters of a 4 GB size
    const std::vector<std::uint32_t> chain = FatFileChainPrefix(*device, v, 4, claimed);
    EXPECT_EQ(chain, (std::vector<std::uint32_t>{4, 5, 9}));
    EXPECT_LE(chain.capacity(), v.LastClusterInVolume());

    // A size the volume cannot hold is a damaged size field: the chain alone
    // is read (clusters 4, 5 and 9), nothing after its end.
    const FatDataPlan plan = PlanFatFileData(*device, v, 4, 0xFFFFFFFFull, false);
    EXPECT_TRUE(plan.alongChain);
    EXPECT_TRUE(plan.sizePastVolume);
    EXPECT_FALSE(plan.chainShort);
    EXPECT_TRUE(plan.shortOfData);
    std::uint64_t sectors = 0, last = 0;
    for (const SectorExtent& e : plan.extents) {
        sectors += e.sectorCount;
        last = std::max(last, e.firstSector + e.sectorCount);
    }
    EXPECT_EQ(sectors, 3u);
    EXPECT_EQ(last, 10u);
}

}  // namespace
}  // namespace torvane
