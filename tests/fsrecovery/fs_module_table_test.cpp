// The table of file-system kinds: one record per kind, and every kind run
// through its record. A Basic scan of each fixture volume made through the
// record gives the tree the session's scan gives; the Deep sweeper factory
// gives a sweeper; a log of the scan saved and loaded again gives a volume of
// the same kind, whose record is the table's, and the same file lists; the
// volumes of a Deep log come back of the kind scanned.
#include "fsrecovery/fs_module_table.h"

#include "fsrecovery/basic_scan.h"
#include "fsrecovery/module/deep_sweeper.h"
#include "fsrecovery/module/file_system_volume.h"
#include "fsrecovery/scan_log_test_support.h"
#include "fsrecovery/search_session.h"
#include "fsrecovery/store/scan_results.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace torvane {
namespace {

using test::LoggedFixture;

struct KindCase {
    FsKind kind;
    LoggedFixture fixture;
};

const KindCase kKinds[] = {
    {FsKind::Fat16, {"fat16.img", 0, "FAT16"}},
    {FsKind::Fat32, {"fat32.img", 0, "FAT32"}},
    {FsKind::Exfat, {"exfat.img", 0, "exFAT"}},
    {FsKind::Ntfs, {"ntfs.img", 0, "NTFS"}},
};

// The Basic scan of `partition` made through a copy of `module`: the scan
// job reaches the kind only through the record it is given, so a copy that
// is not the table's scans the same as the table's own.
std::shared_ptr<FileSystemVolume> ScanThroughRecord(const FsModule& module, const CurrentPartition& partition,
                                                    ScanResults& results)
{
    const FsModule copy = module;
    BasicScanJob job(results, partition);
    job.SetModule(&copy);
    job.SetInterimInterval(std::chrono::milliseconds(0));
    if (!job.RunHere() || job.GeometryFailed())
        return nullptr;
    return job.Volume();
}

TEST(FsModuleTable, HoldsOneRecordForEachKindTheProgramReads)
{
    std::set<FsKind> kinds;
    for (const FsModule* module : FsModules()) {
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(kinds.insert(module->kind).second) << FsKindText(module->kind) << " listed twice";
        EXPECT_EQ(FindFsModule(module->kind), module);
    }
    EXPECT_EQ(kinds, (std::set<FsKind>{FsKind::Fat16, FsKind::Fat32, FsKind::Exfat, FsKind::Ntfs}));
    EXPECT_EQ(FindFsModule(FsKind::Unknown), nullptr);
    for (const KindCase& c : kKinds) {
        const FsModule* module = FindFsModule(c.kind);
        ASSERT_NE(module, nullptr) << c.fixture.fs;
        EXPECT_EQ(module->kind, c.kind);
        EXPECT_NE(module->basicScan, nullptr) << c.fixture.fs;
        EXPECT_NE(module->makeDeepSweeper, nullptr) << c.fixture.fs;
        EXPECT_NE(module->loadedVolume, nullptr) << c.fixture.fs;
        EXPECT_NE(module->loadedDeepVolumes, nullptr) << c.fixture.fs;
        EXPECT_NE(module->rootFolderId, nullptr) << c.fixture.fs;
        EXPECT_NE(module->folderDateCells, nullptr) << c.fixture.fs;
        EXPECT_NE(module->copyGeometry, nullptr) << c.fixture.fs;
        // Either both halves of the kind's own log row, or neither (the plain row).
        EXPECT_EQ(module->logRowOfEntry == nullptr, module->readLogRow == nullptr) << c.fixture.fs;
        // A kind that reads with a partition search's layout names what it took.
        EXPECT_EQ(module->completeSearchGeometry == nullptr, std::string(module->searchGeometryText).empty())
            << c.fixture.fs;
        // The results told the kind file its folders as the record says.
        ScanResults results;
        SetResultsKind(results, c.kind);
        EXPECT_EQ(results.Kind(), c.kind);
        EXPECT_EQ(results.Filing().clusterIds, module->folderFiling.clusterIds) << c.fixture.fs;
        EXPECT_EQ(results.Filing().clusterSteps, module->folderFiling.clusterSteps) << c.fixture.fs;
        EXPECT_EQ(results.Filing().rootHasOwnId, module->folderFiling.rootHasOwnId) << c.fixture.fs;
    }
}

TEST(FsModuleTable, FolderDatesAreLaidOutAsTheKindKeepsThem)
{
    RecoveredFolder folder;
    folder.name = "Docs";
    folder.date = (44u << 9) | (3u << 5) | 14u;   // 14-MAR-2024 as a FAT date word
    folder.time = (10u << 11) | (30u << 5) | 5u;  // 10:30:10 as a FAT time word
    const std::time_t now = std::time(nullptr);
    for (FsKind kind : {FsKind::Fat16, FsKind::Fat32, FsKind::Exfat}) {
        std::string date, time;
        FindFsModule(kind)->folderDateCells(folder, now, date, time);
        EXPECT_EQ(date, "14-MAR-2024") << FsKindText(kind);
        EXPECT_EQ(time, "10:30:10") << FsKindText(kind);
    }
    // NTFS keeps a FILETIME: 2024-03-14 12:00:00 UTC, that day in every
    // time zone within eleven hours; read as FAT words it is no such day.
    RecoveredFolder ntfs;
    ntfs.date = (1710417600ull + 11644473600ull) * 10000000ull;
    std::string date, time;
    FindFsModule(FsKind::Ntfs)->folderDateCells(ntfs, now, date, time);
    EXPECT_EQ(date, "14-MAR-2024");
    FindFsModule(FsKind::Fat32)->folderDateCells(ntfs, now, date, time);
    EXPECT_NE(date, "14-MAR-2024");
}

class FsModuleKinds : public ::testing::TestWithParam<KindCase> {
protected:
    test::ScopedTestRegistry registry_;
};

TEST_P(FsModuleKinds, TheRecordScansSweepsAndLogsItsKind)
{
    const KindCase& c = GetParam();
    const FsModule* module = FindFsModule(c.kind);
    ASSERT_NE(module, nullptr);
    const int disk = test::AddFixtureDisk(c.fixture.image);
    if (disk < 0)
        GTEST_SKIP() << "fixture " << c.fixture.image << " not unpacked";
    std::optional<CurrentPartition> partition = test::FixtureDiskPartition(c.fixture, disk);
    ASSERT_TRUE(partition);

    // The session's scan, the road the dialog takes.
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(*partition));
    ASSERT_FALSE(session.ScanJob()->GeometryFailed());
    ASSERT_EQ(session.Volumes()->Size(), 1u);
    const std::shared_ptr<FileSystemVolume> scanned = session.Volumes()->First();
    EXPECT_EQ(scanned->Kind(), c.kind);
    EXPECT_EQ(scanned->Module(), module);
    EXPECT_EQ(module->rootFolderId(scanned->Partition().Geometry), scanned->RootFolderId());
    const std::vector<std::string> tree = test::DescribeTree(session.Results());
    EXPECT_GT(tree.size(), 2u);

    // The same scan through the record alone.
    ScanResults results;
    const std::shared_ptr<FileSystemVolume> volume = ScanThroughRecord(*module, *partition, results);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->Kind(), c.kind);
    EXPECT_EQ(volume->Module(), module);
    EXPECT_EQ(test::DescribeTree(results), tree);

    // The Deep sweeper of the kind.
    EXPECT_NE(module->makeDeepSweeper(), nullptr);

    // A log of the scan, loaded again: the volume made from the log is the
    // kind's, and every folder lists the same rows.
    test::TempDir dir;
    ScanLogSaveRequest save;
    save.path = dir.path() / "scan.VQL";
    save.source = test::FixtureFacts(session.Partition());
    ASSERT_TRUE(session.RunSaveLogHere(save));
    SearchSession loaded(RecoveryMode::Basic);
    ScanLogLoadRequest load;
    load.path = save.path;
    ASSERT_TRUE(loaded.RunLoadLogHere(load));
    ASSERT_EQ(loaded.LoadLogJob()->Outcome(), ScanLogLoadOutcome::Loaded) << loaded.LoadLogJob()->Message();
    ASSERT_EQ(loaded.Volumes()->Size(), 1u);
    EXPECT_EQ(loaded.Volumes()->First()->Kind(), c.kind);
    EXPECT_EQ(loaded.Volumes()->First()->Module(), module);
    const std::shared_ptr<FileSystemVolume> fromLog = module->loadedVolume(loaded.Partition());
    ASSERT_NE(fromLog, nullptr);
    EXPECT_EQ(fromLog->Kind(), c.kind);
    EXPECT_EQ(test::DescribeTree(loaded.Results()), tree);
    EXPECT_EQ(test::DescribeListings(loaded), test::DescribeListings(session));
}

TEST_P(FsModuleKinds, TheVolumesOfADeepLogAreOfTheKindScanned)
{
    const KindCase& c = GetParam();
    const FsModule* module = FindFsModule(c.kind);
    ASSERT_NE(module, nullptr);
    const int disk = test::AddFixtureDisk(c.fixture.image);
    if (disk < 0)
        GTEST_SKIP() << "fixture " << c.fixture.image << " not unpacked";
    std::optional<CurrentPartition> partition = test::FixtureDiskPartition(c.fixture, disk);
    ASSERT_TRUE(partition);
    partition->Descriptor.ModeText = "Deep Search";
    partition->RecoveryMode = RecoveryMode::Deep;

    SearchSession session(RecoveryMode::Deep);
    ASSERT_TRUE(session.RunDeepScanHere(*partition));
    ASSERT_FALSE(session.Volumes()->Empty());
    // The tables as a loaded log restores them: the scan's file-system rows.
    DeepTables tables;
    tables.fileSystems = session.Tables().fileSystems;
    const std::vector<std::shared_ptr<FileSystemVolume>> volumes =
        module->loadedDeepVolumes(session.Partition(), session.Results(), tables, {});
    ASSERT_EQ(volumes.size(), session.Volumes()->Size());
    for (const std::shared_ptr<FileSystemVolume>& v : volumes) {
        EXPECT_EQ(v->Kind(), c.kind);
        EXPECT_EQ(v->Module(), module);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FsModuleKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return test::FixtureName(info.param.fixture); });

}  // namespace
}  // namespace torvane
