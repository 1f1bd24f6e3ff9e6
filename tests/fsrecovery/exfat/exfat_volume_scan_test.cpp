// The exFAT Basic road on the fixture volumes: the scan finds every folder
// and file (deleted sets included), the tree is arranged, and a save of the
// whole tree gives back every live file and every deleted file whose
// clusters were not reused byte for byte at its path, as the manifest says.
#include "exfat_test_support.h"

#include "disk/sector_bytes.h"
#include "fsrecovery/basic_scan.h"
#include "fsrecovery/search_session.h"
#include "support/session_support.h"
#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/exfat/exfat_folder_listing.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "fsrecovery/exfat/exfat_file_writer.h"
#include "results/save_job.h"

#include <gtest/gtest.h>

#include <set>

namespace torvane {
namespace {

namespace fs = std::filesystem;
using test::ManifestEntry;

// One parameter of the fixture tests: the image file, and the partition number whose geometry keys
// locate the volume inside it.
struct Fixture {
    std::string image;
    int partition;   // 0: a volume image
};

// Gives the test name: the image name up to its first dot, plus "_p" and the partition number when
// it is not 0. For example, {"mbr.img", 6} gives "mbr_p6" and {"exfat.img", 0} gives "exfat".
std::string FixtureName(const ::testing::TestParamInfo<Fixture>& info)
{
    std::string n = info.param.image.substr(0, info.param.image.find('.'));
    if (info.param.partition)
        n += "_p" + std::to_string(info.param.partition);
    return n;
}

// Returns an empty partition, with a null Device, when the image cannot be opened or its geometry
// lacks a start or any end. The test reports that as a missing fixture.
CurrentPartition PartitionOf(const Fixture& f)
{
    DevicePtr device = OpenFileDevice(test::FixtureImage(f.image).string());
    if (!device)
        return {};
    if (f.partition == 0)
        return test::WholeVolume(device);
    const test::Geometry g = test::LoadGeometry(f.image);
    // Geometry keys are prefixed by partition, so partition 6 reads "p6.start", "p6.size" and
    // "p6.end".
    const std::string p = "p" + std::to_string(f.partition) + ".";
    auto start = test::GeometryNumber(g, p + "start");
    auto size = test::GeometryNumber(g, p + "size");
    auto end = test::GeometryNumber(g, p + "end");
    // last is one past the final sector. An "end" key is taken as inclusive, so 100 gives 101;
    // otherwise start plus size, so start 2048 with size 4096 gives 6144. It is 0 when neither is
    // known.
    std::uint64_t last = end ? *end + 1 : (start && size ? *start + *size : 0);
    if (!start || last == 0)
        return {};
    return test::WholeVolume(device, *start, last);
}

class ExfatFixtureTest : public ::testing::TestWithParam<Fixture> {};

// Scans and saves the whole tree into a temporary folder, then checks that every manifest entry
// with content was saved at its path with the manifest's size and SHA-256.
TEST_P(ExfatFixtureTest, SavesEveryRecoverableFileByteForByte)
{
    const Fixture f = GetParam();
    CurrentPartition partition = PartitionOf(f);
    ASSERT_TRUE(partition.Device) << "fixture " << f.image << " missing";
    test::TempDir dir;
    SearchSession session;
    ASSERT_TRUE(test::ScanAndSaveEverything(session, partition, dir.path() / "out").ran);
    const auto saved = test::SavedFiles(dir.path() / "out");

    // Only the manifest entries of the scanned partition are compared.
    auto manifest = test::ManifestOfPartition(test::LoadManifest(f.image), f.partition);
    ASSERT_FALSE(manifest.empty());
    std::size_t checked = 0;
    for (const ManifestEntry& m : manifest) {
        if (!m.HasContent())
            continue;
        ++checked;
        auto it = saved.find(m.path);
        ASSERT_NE(it, saved.end()) << m.state << " file not saved: " << m.path;
        EXPECT_EQ(it->second.size, m.size) << m.path;
        EXPECT_EQ(it->second.sha, m.sha256) << m.state << " file differs: " << m.path;
    }
    // More than 40 files must have been compared, so a manifest that matched almost nothing cannot
    // pass.
    EXPECT_GT(checked, 40u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatFixtureTest,
                         ::testing::Values(Fixture{"exfat.img", 0}, Fixture{"mbr.img", 6}, Fixture{"gpt.img", 4}),
                         FixtureName);

// Scans exfat.img with a file index attached, so that the record of a found file can be looked up
// by its ownId afterwards.
TEST(ExfatVolumeScanTest, FindsFoldersFilesAndDeletedSets)
{
    DevicePtr device = OpenFileDevice(test::FixtureImage("exfat.img").string());
    ASSERT_TRUE(device);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    ExfatFileIndex index;
    ExfatScanReport report = ReadExfatVolume(results, p, *device, &index);
    EXPECT_TRUE(report.bootSectorUsed);
    EXPECT_EQ(report.checksumMismatches, 0u);

    std::set<std::string> folders;
    bool deletedFolder = false;
    // If several rows are named "Alter Ordner", the last one decides deletedFolder.
    for (const auto& row : results.PendingDirectories().Rows()) {
        folders.insert(std::string(results.PendingDirectories().Name(row)));
        if (results.PendingDirectories().Name(row) == "Alter Ordner")
            deletedFolder = row.deleted;
    }
    for (const char* name : {"KZU_Miscellaneous", "Documents", "Projekte", "2024", "Q3 Planung", "Fotos Sommer 2024",
                             "Strand", "Abend", "Sizes", "Large", "Alter Ordner", "Unterordner", "Tiefer", "Frag",
                             "Viele Dateien"})
        EXPECT_TRUE(folders.count(name)) << name;
    EXPECT_TRUE(deletedFolder);

    // Keyed by name: an entry found later with the same name replaces an earlier one.
    std::map<std::string, FoundEntry> files;
    for (const FoundEntry& e : std::as_const(results).FoundEntries())
        files[std::string(e.Name())] = e;
    // Names longer than one name entry, non-ASCII names.
    EXPECT_TRUE(files.count("This is a deliberately long file name to check long file name handling in directory "
                            "entries of every file system 0123456789.txt"));
    EXPECT_TRUE(files.count("日本語.txt"));
    ASSERT_TRUE(files.count("old draft.txt"));   // deleted
    EXPECT_EQ(files["old draft.txt"].size, 5000u);
    ASSERT_TRUE(files.count("size-0.bin"));
    EXPECT_EQ(files["size-0.bin"].size, 0u);
    // Root children have parent 5.
    const FoundEntry& big = files["big-pattern.bin"];
    EXPECT_EQ(big.size, 2097152u);
    ExfatFileRecord rec;
    // The index record must carry the same data length as the found entry's size.
    ASSERT_TRUE(index.Find(big.ownId, rec));
    EXPECT_EQ(rec.dataLength, 2097152u);
    // The entry set's creation date and time words: a date after 1980 with
    // a valid month and day.
    EXPECT_GT(big.FatDate() >> 9, 0u);
    EXPECT_GE((big.FatDate() >> 5) & 15, 1u);
    EXPECT_LE((big.FatDate() >> 5) & 15, 12u);
    EXPECT_GE(big.FatDate() & 31, 1u);
}

// Uses "Viele Dateien", whose entries fill more than one cluster. The listing must return as many
// rows as the manifest has files under that path.
TEST(ExfatVolumeScanTest, ListsAFolderLargerThanOneCluster)
{
    DevicePtr device = OpenFileDevice(test::FixtureImage("exfat.img").string());
    ASSERT_TRUE(device);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    ReadExfatVolume(results, p, *device);
    std::uint64_t many = 0;
    for (const auto& row : results.PendingDirectories().Rows())
        if (results.PendingDirectories().Name(row) == "Viele Dateien")
            many = row.self;
    // A self of 0 counts as the folder not being found.
    ASSERT_NE(many, 0u);
    bool anyFiles = false;
    auto rows = ListExfatFolderFiles(results, many, nullptr, &anyFiles);
    EXPECT_TRUE(anyFiles);
    std::size_t expected = 0;
    for (const auto& m : test::LoadManifest("exfat.img"))
        if (m.path.rfind("/Viele Dateien/", 0) == 0 && !m.IsDir())
            ++expected;
    EXPECT_EQ(rows.size(), expected);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].timeText.size(), 8u);
    EXPECT_FALSE(rows[0].dateText.empty());
    // The size text is the plain decimal size, with no units or separators.
    EXPECT_EQ(rows[0].sizeText, std::to_string(rows[0].size));

    // With the abort flag already set, the listing returns no rows.
    std::atomic<bool> abort{true};
    EXPECT_TRUE(ListExfatFolderFiles(results, many, &abort).empty());
}

TEST(ExfatFolderListingTest, SplitsTheDateAndTimeText)
{
    std::string date, time;
    SplitExfatDateTimeText("10-Dec-2026 14:05:33", date, time);
    EXPECT_EQ(date, "10-Dec-2026");
    EXPECT_EQ(time, "14:05:33");
    // Text with no date part leaves the date empty and puts the whole text in the time.
    SplitExfatDateTimeText("12:00:00", date, time);
    EXPECT_EQ(date, "");
    EXPECT_EQ(time, "12:00:00");
}

}  // namespace
}  // namespace torvane
