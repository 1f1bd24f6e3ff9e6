// The Basic road on damaged copies of the fixture volumes: each fault put in
// with a byte patch (a zeroed FAT or FILE record, a folder sector that cannot
// be read, a name that is gone, a cluster number out of range), then a scan
// and a save of everything through a search session. Every file ends at its
// place or in the save's report with its reason, and every folder sector the
// scan could not read is told at the end of the scan.
#include "exfat/exfat_test_support.h"

#include "disk/sector_bytes.h"
#include "fsrecovery/basic_scan.h"
#include "fsrecovery/exfat/exfat_file_writer.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "fsrecovery/fs_module_table.h"
#include "fsrecovery/ntfs/mft_sweep.h"
#include "fsrecovery/search_session.h"
#include "savekit/recovered_target.h"
#include "support/device_doubles.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace torvane {
namespace {

namespace fs = std::filesystem;

CurrentPartition VolumeOn(DevicePtr device, const std::string& fsType)
{
    CurrentPartition p;
    p.Descriptor.FsType = fsType;
    p.Descriptor.StartSector = 0;
    p.Descriptor.EndSector = device->SizeBytes() / 512;
    p.Descriptor.EndByte = device->SizeBytes();
    p.Descriptor.ModeText = "Basic Search";
    p.RecoveryMode = RecoveryMode::Basic;
    p.Device = std::move(device);
    return p;
}

// A scan and a save of everything of one (damaged) volume.
struct Saved {
    std::unique_ptr<SearchSession> session = std::make_unique<SearchSession>(RecoveryMode::Basic);
    test::TempDir dir;
    test::SavedEverything saved;
    std::map<std::string, std::string> files;   // HashFolder of what was written

    fs::path Out() const { return dir.path() / "out"; }
    SaveReport& Report() const { return *saved.report; }
    // The problem reported for a path ending in `tail`, or null.
    const SaveProblem* ProblemOf(const std::string& tail) const
    {
        static thread_local std::vector<SaveProblem> problems;
        problems = saved.report->Problems();
        for (const SaveProblem& p : problems)
            if (p.path.size() >= tail.size() && p.path.compare(p.path.size() - tail.size(), tail.size(), tail) == 0)
                return &p;
        return nullptr;
    }
};

std::unique_ptr<Saved> ScanAndSave(DevicePtr device, const std::string& fsType)
{
    auto s = std::make_unique<Saved>();
    s->saved = test::ScanAndSaveEverything(*s->session, VolumeOn(std::move(device), fsType), s->Out());
    if (s->saved.ran)
        s->files = test::HashFolder(s->Out());
    return s;
}

std::unique_ptr<Saved> ScanAndSave(std::string image, const std::string& fsType)
{
    return ScanAndSave(MakeMemoryDevice("damaged", std::move(image)), fsType);
}

// The folder record of a tree path below "Root" ("/Documents/Projekte"), or null.
const RecoveredFolder* FolderAt(ScanResults& results, const std::string& path)
{
    auto lock = results.Lock();
    const TreeModel& tree = results.Tree();
    TreeNodeId node = tree.RootItem();
    std::size_t at = 1;
    while (node != kNoTreeNode && at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        node = tree.FindChild(node, part);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return node == kNoTreeNode ? nullptr : results.FolderOfItem(node);
}

// True when a folder named `name` lies somewhere below the folder at `path`.
bool HasFolderBelow(ScanResults& results, const std::string& path, const std::string& name)
{
    const RecoveredFolder* top = FolderAt(results, path);
    if (!top)
        return false;
    auto lock = results.Lock();
    const TreeModel& tree = results.Tree();
    for (TreeNodeId n = tree.NextPreOrder(top->treeItem, top->treeItem); n != kNoTreeNode;
         n = tree.NextPreOrder(n, top->treeItem))
        if (tree.Text(n) == name)
            return true;
    return false;
}

std::string ManifestSha(const std::string& image, const std::string& path)
{
    for (const auto& m : test::LoadManifest(image))
        if (m.path == path)
            return m.sha256;
    return {};
}

std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// The byte offset of the FILE record whose $FILE_NAME is `name` (ASCII), or
// npos; `nameAt` gets the offset of the name's first character.
std::size_t FindNtfsRecord(const std::string& image, const std::string& name, std::size_t* nameAt = nullptr)
{
    const std::string pattern = Utf16(name);
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
    for (std::size_t record = 0; record + 1024 <= image.size(); record += 1024) {
        if (image.compare(record, 4, "FILE") != 0)
            continue;
        const ByteView r = bytes.Sub(record, 1024);
        for (std::size_t at = r.U16(20); at + 24 <= 1024;) {
            const std::uint32_t type = r.U32(at), length = r.U32(at + 4);
            if (type == 0xFFFFFFFFu || length < 24 || at + length > 1024)
                break;
            const std::size_t value = at + r.U16(at + 20);
            if (type == 0x30 && r.U8(at + 8) == 0 && r.U8(value + 64) == name.size() &&
                image.compare(record + value + 66, pattern.size(), pattern) == 0) {
                if (nameAt)
                    *nameAt = record + value + 66;
                return record;
            }
            at += length;
        }
    }
    return std::string::npos;
}

std::uint64_t Number(const std::string& image, const std::string& key)
{
    return test::GeometryNumber(test::LoadGeometry(image), key).value_or(0);
}

class DamagedMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* image : {"fat16.img", "fat32.img", "exfat.img", "ntfs.img"})
            if (!fs::exists(test::FixtureImage(image)))
                GTEST_SKIP() << image << " not unpacked";
    }
    static std::string Bytes(const std::string& image) { return test::ReadWholeFile(test::FixtureImage(image)); }
};

// ---- NTFS: the files of a folder whose FILE record is gone -----------------------------------

// The record of /Sizes zeroed: its files' own records are intact. They are
// listed and saved under "KZU_Miscellaneous", as its sub-folders would be.
TEST_F(DamagedMedia, NtfsFilesOfAFolderWhoseRecordIsGoneGoUnderMiscellaneous)
{
    std::string image = Bytes("ntfs.img");
    const std::size_t sizes = FindNtfsRecord(image, "Sizes");
    ASSERT_NE(sizes, std::string::npos);
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(sizes), image.begin() + static_cast<std::ptrdiff_t>(sizes) + 1024,
              '\0');
    auto s = ScanAndSave(image, "NTFS");
    ASSERT_TRUE(s->saved.ran);
    EXPECT_EQ(FolderAt(s->session->Results(), "/Sizes"), nullptr);
    for (const char* file : {"size-0.bin", "size-1.bin", "size-511.bin", "size-512.bin", "size-4096.bin"}) {
        EXPECT_EQ(s->files[std::string("KZU_Miscellaneous/") + file], ManifestSha("ntfs.img", std::string("/Sizes/") + file))
            << file;
    }
    // Listed there too, and the other folders keep their own files.
    const RecoveredFolder* misc = FolderAt(s->session->Results(), "/KZU_Miscellaneous");
    ASSERT_NE(misc, nullptr);
    ASSERT_TRUE(s->session->RunListingHere(misc->treeItem));
    std::set<std::string> listed;
    for (int r = 0; r < s->session->FileRows().RowCount(); ++r)
        listed.insert(s->session->FileRows().Cell(r, kListName));
    EXPECT_TRUE(listed.count("size-4096.bin"));
    EXPECT_TRUE(listed.count("deleted-4096.bin"));
    EXPECT_EQ(s->files["Documents/Notes.txt"], ManifestSha("ntfs.img", "/Documents/Notes.txt"));
}

// ---- names that are gone ----------------------------------------------------------------------

// An NTFS file whose $FILE_NAME holds nothing usable, an exFAT file whose
// name entries say nothing: each is listed and saved under a name made from
// its record or entry number, with its own bytes.
TEST_F(DamagedMedia, FilesWithoutANameGetOneFromTheirRecord)
{
    {
        std::string image = Bytes("ntfs.img");
        std::size_t nameAt = 0;
        const std::size_t notes = FindNtfsRecord(image, "Notes.txt", &nameAt);
        ASSERT_NE(notes, std::string::npos);
        for (std::size_t i = 0; i < 9; ++i)
            image[nameAt + 2 * i] = '\x01';   // control characters only: nothing is left of the name
        auto s = ScanAndSave(image, "NTFS");
        ASSERT_TRUE(s->saved.ran);
        const std::uint64_t mftStart = Number("ntfs.img", "mft_lcn") * Number("ntfs.img", "cluster_size");
        const std::string name = NtfsUnnamedFileName((notes - mftStart) / 1024);
        EXPECT_EQ(s->files["Documents/" + name], ManifestSha("ntfs.img", "/Documents/Notes.txt")) << name;

    }
    {
        std::string image = Bytes("exfat.img");
        const std::size_t set = test::FindFileEntry(image, "Notes.txt");
        ASSERT_NE(set, std::string::npos);
        image[set + 32 + 3] = 0;   // the stream's NameLength, and the name's characters
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(set + 64 + 2),
                  image.begin() + static_cast<std::ptrdiff_t>(set + 96), '\0');
        test::FixSetChecksum(image, set);
        auto s = ScanAndSave(image, "exFAT");
        ASSERT_TRUE(s->saved.ran);
        EXPECT_EQ(s->files["Documents/" + ExfatUnnamedFileName(set)], ManifestSha("exfat.img", "/Documents/Notes.txt"));

    }
}

// ---- exFAT: a live file whose first cluster lies outside the volume -----------------------

TEST_F(DamagedMedia, ExfatFileWithItsFirstClusterOutsideIsReportedIncomplete)
{
    std::string image = Bytes("exfat.img");
    const std::size_t set = test::FindFileEntry(image, "Notes.txt");
    ASSERT_NE(set, std::string::npos);
    test::PutU32(image, set + 32 + 20, 0x7FFFFFF0u);
    test::FixSetChecksum(image, set);
    auto s = ScanAndSave(image, "exFAT");
    ASSERT_TRUE(s->saved.ran);
    EXPECT_TRUE(s->files.count("Documents/Notes.txt"));
    const SaveProblem* p = s->ProblemOf("Documents/Notes.txt");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->outcome, FileOutcome::Incomplete);
    EXPECT_NE(p->detail.find(kFirstClusterOutsideText), std::string::npos) << p->detail;
}

// ---- FAT: folder chains when the first FAT is zeroed -------------------------------------

// Folders longer than one cluster keep every file and name: their chains are
// read from the second FAT. The save is the one of the intact volume.
TEST_F(DamagedMedia, FatFolderChainsComeFromTheSecondFatWhenTheFirstIsZeroed)
{
    for (const auto& [name, fsType] : {std::pair{"fat32.img", "FAT32"}, std::pair{"fat16.img", "FAT16"}}) {
        SCOPED_TRACE(name);
        std::string image = Bytes(name);
        const std::uint64_t first = Number(name, "first_fat_sector") * 512;
        const std::uint64_t size = Number(name, "fat_size") * 512;
        ASSERT_GT(size, 0u);
        auto intact = ScanAndSave(image, fsType);
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(first),
                  image.begin() + static_cast<std::ptrdiff_t>(first + size), '\0');
        auto zeroed = ScanAndSave(image, fsType);
        ASSERT_TRUE(intact->saved.ran);
        ASSERT_TRUE(zeroed->saved.ran);
        EXPECT_GT(intact->files.size(), 40u);
        EXPECT_EQ(zeroed->files, intact->files);
    }
}

// ---- unreadable folder sectors -------------------------------------------------------------

// The first sector of a FAT folder cannot be read: the folder stays at its
// place (its own entry in its parent can be read), its sub-folders under it
// (the names its lost sector held are lost too), and the end of the scan
// says which folder lost how many sectors.
TEST_F(DamagedMedia, AnUnreadableFatFolderSectorIsReportedAndTheFolderStays)
{
    const std::string image = Bytes("fat32.img");
    auto intact = ScanAndSave(image, "FAT32");
    ASSERT_TRUE(intact->saved.ran);
    const VolumeGeometry& g = intact->session->Partition().Geometry;
    struct Case {
        const char* folder;     // its first sector fails
        const char* reported;   // as the report names it
        const char* below;      // a folder that must stay below it
    };
    for (const Case c : {Case{"/Documents/Projekte", "Documents/Projekte", "Q3 Planung"},
                         Case{"/Fotos Sommer 2024", "/Fotos Sommer 2024", "Abend"}}) {
        SCOPED_TRACE(c.folder);
        const RecoveredFolder* folder = FolderAt(intact->session->Results(), c.folder);
        ASSERT_NE(folder, nullptr);
        auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("fat32", image));
        faulty->FailSectors(g.Cluster0Start + std::uint64_t{folder->selfId} * g.SectorsPerCluster, 1);
        auto s = ScanAndSave(faulty, "FAT32");
        ASSERT_TRUE(s->saved.ran);
        EXPECT_NE(FolderAt(s->session->Results(), c.folder), nullptr);
        EXPECT_TRUE(HasFolderBelow(s->session->Results(), c.folder, c.below));
        const auto unreadable = s->session->UnreadableFolders();
        ASSERT_EQ(unreadable.size(), 1u);
        EXPECT_EQ(unreadable[0].folder, c.reported);
        EXPECT_EQ(unreadable[0].sectors, 1u);
        EXPECT_NE(s->session->UnreadableFoldersText().find(c.reported), std::string::npos);
    }
}

// A deleted FAT32 file whose entry kept its high word (fat32-keptword.img:
// KEPT.BIN), with the first sector of every cluster the high-word guess could
// name in its place unreadable: a sector that cannot be read shows nothing
// written there, so the stored cluster stands, and the file comes out whole
// with nothing to report, as on the undamaged volume.
TEST_F(DamagedMedia, AnUnreadableSectorWhereTheHighWordGuessPointsLeavesAKeptHighWordStanding)
{
    if (!fs::exists(test::FixtureImage("fat32-keptword.img")))
        GTEST_SKIP() << "fat32-keptword.img not unpacked";
    const std::string image = Bytes("fat32-keptword.img");
    const std::string sha = ManifestSha("fat32-keptword.img", "/KEPT.BIN");
    auto intact = ScanAndSave(image, "FAT32");
    ASSERT_TRUE(intact->saved.ran);
    std::string path;
    for (const auto& [file, hash] : intact->files)
        if (hash == sha)
            path = file;
    ASSERT_FALSE(path.empty()) << "KEPT.BIN not saved whole from the undamaged volume";
    const VolumeGeometry& g = intact->session->Partition().Geometry;
    const std::size_t at = image.find(test::ReadWholeFile(intact->Out() / path).substr(0, 512));
    ASSERT_NE(at, std::string::npos);
    const std::uint64_t cluster = (at / 512 - g.Cluster0Start) / g.SectorsPerCluster;
    ASSERT_LT(cluster, 0x10000u) << "the file's own cluster lies in the first 64 Ki";

    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("fat32", image));
    int failed = 0;
    for (std::uint64_t c = cluster + 0x10000; g.Cluster0Start + c * g.SectorsPerCluster < image.size() / 512;
         c += 0x10000, ++failed)
        faulty->FailSectors(g.Cluster0Start + c * g.SectorsPerCluster, 1);
    ASSERT_GT(failed, 0);
    auto s = ScanAndSave(faulty, "FAT32");
    ASSERT_TRUE(s->saved.ran);
    EXPECT_EQ(s->files[path], sha);
    const SaveProblem* problem = s->ProblemOf(path);
    EXPECT_EQ(problem, nullptr) << problem->path << ": " << problem->detail;
}

// The other way round: the stored cluster's first sector is the bad one, and
// the guessed cluster (high word 1, on a volume of more than 64 Ki clusters)
// shows nothing written. The stored cluster stands: the deleted Around.bin is
// read from its own clusters, its first sector reported unreadable, the rest
// of it as it was (it was written with zeros from a cluster never used, and
// called saved).
TEST_F(DamagedMedia, AnUnreadableStoredClusterStandsAgainstAGuessThatShowsNothingWritten)
{
    const char* name = "deleted-around-fat32.img";
    if (!fs::exists(test::FixtureImage(name)))
        GTEST_SKIP() << name << " not unpacked";
    const std::string image = Bytes(name);
    auto intact = ScanAndSave(image, "FAT32");
    ASSERT_TRUE(intact->saved.ran);
    const std::string whole = test::ReadWholeFile(intact->Out() / "Around" / "Around.bin");
    ASSERT_EQ(intact->files["Around/Around.bin"], ManifestSha(name, "/Around/Around.bin"));
    const std::size_t at = image.find(whole.substr(0, 512));
    ASSERT_NE(at, std::string::npos);

    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice(name, image));
    faulty->FailSectors(at / 512, 1);
    auto s = ScanAndSave(faulty, "FAT32");
    ASSERT_TRUE(s->saved.ran);
    const std::string saved = test::ReadWholeFile(s->Out() / "Around" / "Around.bin");
    ASSERT_EQ(saved.size(), whole.size());
    EXPECT_EQ(saved.substr(0, 512), std::string(512, '\0'));
    EXPECT_EQ(saved.substr(512), whole.substr(512));
    const SaveProblem* problem = s->ProblemOf("/Around/Around.bin");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->outcome, FileOutcome::Unreadable);
}

// Where an exFAT image's clusters lie, as its boot sector says.
struct ExfatClusters {
    std::uint64_t heap = 0;  // the sector of cluster 2
    std::uint64_t spc = 0;   // sectors per cluster
    std::uint32_t root = 0;  // the root's first cluster
    std::uint64_t Sector(std::uint64_t cluster) const { return heap + (cluster - 2) * spc; }
};

ExfatClusters ExfatClustersOf(const std::string& image)
{
    const ByteView boot(reinterpret_cast<const std::uint8_t*>(image.data()), 512);
    return ExfatClusters{boot.U32(88), std::uint64_t{1} << boot.U8(109), boot.U32(96)};
}

// A deleted exFAT file is read from its first cluster on, passing over the
// clusters the allocation bitmap gives to other files. With the bitmap
// unreadable, where its clusters lie is a guess: the file is still written,
// and reported incomplete with the reason, never as saved.
// (deleted-around-exfat.img: Around.bin was written around B.bin's clusters.)
TEST_F(DamagedMedia, ADeletedExfatFilePlacedWithoutTheBitmapIsReported)
{
    const char* name = "deleted-around-exfat.img";
    if (!fs::exists(test::FixtureImage(name)))
        GTEST_SKIP() << name << " not unpacked";
    const std::string image = Bytes(name);
    // The bitmap's sectors, as the root's first entries name it.
    const ExfatClusters clusters = ExfatClustersOf(image);
    const ByteView rootSector(
        reinterpret_cast<const std::uint8_t*>(image.data()) + clusters.Sector(clusters.root) * 512, 512);
    std::uint64_t first = 0, count = 0;
    for (std::size_t at = 0; at < 512 && count == 0; at += 32)
        if (rootSector.U8(at) == 0x81) {
            first = clusters.Sector(rootSector.U32(at + 20));
            count = (rootSector.U64(at + 24) + 511) / 512;
        }
    ASSERT_NE(count, 0u);

    auto intact = ScanAndSave(image, "exFAT");
    ASSERT_TRUE(intact->saved.ran);
    EXPECT_EQ(intact->files["Around/Around.bin"], ManifestSha(name, "/Around/Around.bin"));
    EXPECT_EQ(intact->ProblemOf("/Around/Around.bin"), nullptr);

    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice(name, image));
    faulty->FailSectors(first, count);
    auto s = ScanAndSave(faulty, "exFAT");
    ASSERT_TRUE(s->saved.ran);
    EXPECT_EQ(s->files.count("Around/Around.bin"), 1u);
    const SaveProblem* problem = s->ProblemOf("/Around/Around.bin");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->outcome, FileOutcome::Incomplete);
    EXPECT_NE(problem->detail.find(kClustersInUseUnreadText), std::string::npos) << problem->detail;
}

// The same file when it is the root's sectors that name the bitmap that
// cannot be read any more at the time of the save (a disk that goes on
// failing after the scan): the bitmap is not known, and the file is
// reported in the same way.
TEST_F(DamagedMedia, ADeletedExfatFileSavedWhenTheRootNamingTheBitmapCannotBeReadIsReported)
{
    const char* name = "deleted-around-exfat.img";
    if (!fs::exists(test::FixtureImage(name)))
        GTEST_SKIP() << name << " not unpacked";
    const std::string image = Bytes(name);
    const ExfatClusters clusters = ExfatClustersOf(image);
    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice(name, image));
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(VolumeOn(faulty, "exFAT")));
    faulty->FailSectors(clusters.Sector(clusters.root), clusters.spc);

    test::TempDir dir;
    const test::SavedEverything saved = test::SaveEverything(session, dir.path() / "out");
    ASSERT_TRUE(saved.ran);
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "Around" / "Around.bin"));
    const std::vector<SaveProblem> problems = saved.report->Problems();
    const auto around = std::find_if(problems.begin(), problems.end(), [](const SaveProblem& p) {
        return p.path.size() >= 11 && p.path.compare(p.path.size() - 11, 11, "/Around.bin") == 0;
    });
    ASSERT_NE(around, problems.end());
    EXPECT_EQ(around->outcome, FileOutcome::Incomplete);
    EXPECT_NE(around->detail.find(kClustersInUseUnreadText), std::string::npos) << around->detail;
}

// A FAT folder whose sector became unreadable after the scan (a disk that
// goes on failing, a scan log loaded later): the save cannot learn of the
// files its entries held. The end report says how many of the folder's
// sectors could not be read, and where; the completion text is not the
// success text; the folders below it, which the scan found, are saved.
TEST_F(DamagedMedia, AFolderSectorUnreadableWhenSavedIsInTheEndReport)
{
    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("fat32", Bytes("fat32.img")));
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(VolumeOn(faulty, "FAT32")));
    const RecoveredFolder* documents = FolderAt(session.Results(), "/Documents");
    ASSERT_NE(documents, nullptr);
    const VolumeGeometry& g = session.Partition().Geometry;
    faulty->FailSectors(g.Cluster0Start + std::uint64_t{documents->selfId} * g.SectorsPerCluster, g.SectorsPerCluster);

    test::TempDir dir;
    const test::SavedEverything saved = test::SaveEverything(session, dir.path() / "out");
    ASSERT_TRUE(saved.ran);
    const std::map<std::string, std::string> files = test::HashFolder(dir.path() / "out");
    EXPECT_EQ(files.count("Documents/Notes.txt"), 0u);
    EXPECT_EQ(files.count("Documents/Projekte/2024/Bericht.pdf"), 1u);
    const SaveReport& report = *saved.report;
    EXPECT_EQ(report.UnreadableFolderSectors(), g.SectorsPerCluster);
    const std::vector<UnreadableSaveFolder> folders = report.UnreadableFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(fs::path(folders[0].path).filename(), "Documents");
    EXPECT_FALSE(report.AllWritten());
    const std::string text = report.CompletionText(false, saved.job->Session().Counters().totalFiles.load());
    EXPECT_NE(text, kSaveSuccessText);
    EXPECT_NE(text.find("Folder sectors that could not be read (the files they held are not saved): " +
                        std::to_string(g.SectorsPerCluster)),
              std::string::npos)
        << text;
}

// The same folder listed after its sectors went bad: the list holds what the
// sectors that still read hold, and the listing says how many did not read
// (the view puts it beside the counts). Nothing is said of a sound folder.
TEST_F(DamagedMedia, AFolderSectorUnreadableWhenListedIsCounted)
{
    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("fat32", Bytes("fat32.img")));
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(VolumeOn(faulty, "FAT32")));
    const RecoveredFolder* documents = FolderAt(session.Results(), "/Documents");
    ASSERT_NE(documents, nullptr);
    auto listed = [&] {
        std::set<std::string> names;
        EXPECT_TRUE(session.RunListingHere(documents->treeItem));
        for (int r = 0; r < session.FileRows().RowCount(); ++r)
            names.insert(session.FileRows().Cell(r, kListName));
        return names;
    };
    EXPECT_TRUE(listed().count("Notes.txt"));
    ASSERT_NE(session.ListJob(), nullptr);
    EXPECT_EQ(session.ListJob()->UnreadableSectorCount(), 0u);

    const VolumeGeometry& g = session.Partition().Geometry;
    faulty->FailSectors(g.Cluster0Start + std::uint64_t{documents->selfId} * g.SectorsPerCluster, g.SectorsPerCluster);
    const std::set<std::string> after = listed();
    EXPECT_FALSE(after.count("Notes.txt"));
    EXPECT_TRUE(after.count("Projekte")) << "the folder's sub-folders come from the tree";
    EXPECT_EQ(session.ListJob()->UnreadableSectorCount(), g.SectorsPerCluster);
}

// fat32-highword.img: the deleted GONE.BIN in the root lost the high word of
// its first cluster; the guess of it starts from the last file of /SUB, the
// last folder entry before it. With /SUB's sector unreadable the guess has
// nothing to start from: the file is still written from the cluster the
// entry gives, and reported incomplete with the reason, by the tree's save
// and by the list's row alike.
TEST_F(DamagedMedia, ADeletedFat32FileWhoseHighWordGuessLostItsFolderIsReported)
{
    const char* name = "fat32-highword.img";
    if (!fs::exists(test::FixtureImage(name)))
        GTEST_SKIP() << name << " not unpacked";
    const std::string image = Bytes(name);
    auto intact = ScanAndSave(image, "FAT32");
    ASSERT_TRUE(intact->saved.ran);
    EXPECT_EQ(intact->files["_ONE.BIN"], ManifestSha(name, "/GONE.BIN"));
    EXPECT_EQ(intact->ProblemOf("/_ONE.BIN"), nullptr);
    const RecoveredFolder* sub = FolderAt(intact->session->Results(), "/SUB");
    ASSERT_NE(sub, nullptr);
    const VolumeGeometry& g = intact->session->Partition().Geometry;

    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice(name, image));
    faulty->FailSectors(g.Cluster0Start + std::uint64_t{sub->selfId} * g.SectorsPerCluster, g.SectorsPerCluster);
    auto s = ScanAndSave(faulty, "FAT32");
    ASSERT_TRUE(s->saved.ran);
    EXPECT_EQ(s->files.count("_ONE.BIN"), 1u);
    const SaveProblem* problem = s->ProblemOf("/_ONE.BIN");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->outcome, FileOutcome::Incomplete);
    EXPECT_NE(problem->detail.find(kFirstClusterUnsureText), std::string::npos) << problem->detail;

    // The row of the file in the root's list carries the same doubt; the
    // undamaged volume's does not.
    auto rowOfGone = [](SearchSession& session) -> std::optional<SaveRow> {
        if (!session.RunListingHere(session.Results().Tree().RootItem()))
            return std::nullopt;
        for (int r = 0; r < session.FileRows().RowCount(); ++r)
            if (const std::optional<SaveRow> row = session.SaveRowOfList(r); row && !row->isFolder && row->deleted)
                return row;
        return std::nullopt;
    };
    const std::optional<SaveRow> damagedRow = rowOfGone(*s->session);
    ASSERT_TRUE(damagedRow);
    EXPECT_TRUE(damagedRow->clusterUnsure);
    const std::optional<SaveRow> intactRow = rowOfGone(*intact->session);
    ASSERT_TRUE(intactRow);
    EXPECT_FALSE(intactRow->clusterUnsure);
}

// exFAT: a sector in the middle of a folder cannot be read. The files whose
// entries it held are lost (and the scan says so); the walk goes on behind
// it, so the files after it are still found.
TEST_F(DamagedMedia, AnUnreadableExfatFolderSectorLosesOnlyItsOwnEntries)
{
    const std::string image = Bytes("exfat.img");
    const std::size_t first = test::FindFileEntry(image, "Datei 001.txt");
    ASSERT_NE(first, std::string::npos);
    const std::uint64_t bad = first / 512 + 1;   // the folder's second sector
    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("exfat", image));
    faulty->FailSectors(bad, 1);
    auto s = ScanAndSave(faulty, "exFAT");
    ASSERT_TRUE(s->saved.ran);
    std::size_t found = 0;
    for (const auto& [path, sha] : s->files)
        found += path.rfind("Viele Dateien/", 0) == 0 ? 1 : 0;
    EXPECT_GT(found, 50u);
    EXPECT_LT(found, 60u);
    EXPECT_TRUE(s->files.count("Viele Dateien/Datei 060.txt"));
    const auto unreadable = s->session->UnreadableFolders();
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].folder, "/Viele Dateien");
    EXPECT_EQ(unreadable[0].sectors, 1u);
}

// exFAT: folders whose clusters follow one another on the volume are read
// together. A sector that cannot be read among them loses only the entries
// it held and is told of its own folder; the files of the other folders are
// all found. The volume: a root at cluster 4 naming folders A, B and C at
// clusters 5, 6 and 7, each holding three files; C also holds folder D
// (cluster 17) with one file.
std::string SmallExfatVolume(ExfatVolume& v)
{
    constexpr std::uint32_t kCluster = 4096;
    v.volumeByte = 0;
    v.fatByte = 8 * 512;
    v.heapByte = 64 * 512;
    v.clusterBytes = kCluster;
    v.clusterCount = 16;
    v.fatCells = 18;
    v.rootCluster = 4;
    v.endByte = v.heapByte + std::uint64_t{v.clusterCount} * kCluster;
    std::string image(static_cast<std::size_t>(v.endByte), '\0');
    test::PutU32(image, v.fatByte, 0xFFFFFFF8u);
    test::PutU32(image, v.fatByte + 4, 0xFFFFFFFFu);
    test::PutU32(image, v.fatByte + 4 * 4, 0xFFFFFFFFu);   // the root: one cluster
    auto addSet = [&](std::uint64_t at, const std::string& name, bool folder, std::uint32_t first) {
        image[at] = static_cast<char>(0x85);
        image[at + 1] = 2;
        test::PutU16(image, at + 4, folder ? 0x10 : 0x20);
        image[at + 32] = static_cast<char>(0xC0);
        image[at + 33] = 0x03;
        image[at + 35] = static_cast<char>(name.size());
        test::PutU64(image, at + 40, folder ? kCluster : 100);
        test::PutU32(image, at + 52, first);
        test::PutU64(image, at + 56, folder ? kCluster : 100);
        image[at + 64] = static_cast<char>(0xC1);
        for (std::size_t i = 0; i < name.size(); ++i)
            test::PutU16(image, at + 66 + 2 * i, static_cast<std::uint8_t>(name[i]));
        test::FixSetChecksum(image, at);
    };
    const char* folders[] = {"A", "B", "C"};
    for (std::uint32_t f = 0; f < 3; ++f) {
        addSet(v.ClusterByte(4) + 96 * f, folders[f], true, 5 + f);
        for (std::uint32_t k = 0; k < 3; ++k)
            addSet(v.ClusterByte(5 + f) + 96 * k, std::string(folders[f]) + std::to_string(k) + ".txt", false,
                   8 + 3 * f + k);
    }
    addSet(v.ClusterByte(7) + 96 * 3, "D", true, 17);
    addSet(v.ClusterByte(17), "D0.txt", false, 3);
    return image;
}

TEST(DamagedExfatFolders, AnUnreadableSectorAmongFoldersReadTogetherIsToldOfItsOwnFolder)
{
    ExfatVolume v;
    const std::string image = SmallExfatVolume(v);
    struct Case {
        std::uint32_t cluster;   // the first sector of this cluster fails
        const char* told;        // the folder told of ("" for none)
        std::set<std::string> files;
    };
    const std::set<std::string> all = {"A0.txt", "A1.txt", "A2.txt", "B0.txt", "B1.txt",
                                       "B2.txt", "C0.txt", "C1.txt", "C2.txt", "D0.txt"};
    for (const Case& c :
         {Case{0, "", all},
          Case{6, "/B", {"A0.txt", "A1.txt", "A2.txt", "C0.txt", "C1.txt", "C2.txt", "D0.txt"}},
          Case{7, "/C", {"A0.txt", "A1.txt", "A2.txt", "B0.txt", "B1.txt", "B2.txt"}},
          Case{17, "/C/D", {"A0.txt", "A1.txt", "A2.txt", "B0.txt", "B1.txt", "B2.txt", "C0.txt", "C1.txt", "C2.txt"}}}) {
        SCOPED_TRACE(c.cluster);
        auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("exfat", image));
        if (c.cluster != 0)
            faulty->FailSectors(v.ClusterByte(c.cluster) / 512, 1);
        ExfatVolume on = v;
        on.device = faulty.get();
        ScanResults results;
        std::vector<UnreadableFolderSectors> told;
        ExfatScanControl control;
        control.unreadableFolder = [&](const UnreadableFolderSectors& u) { told.push_back(u); };
        ReadExfatVolumeAt(results, on, nullptr, control);
        std::set<std::string> files;
        for (const FoundEntry& e : results.FoundEntries())
            files.insert(std::string(e.Name()));
        EXPECT_EQ(files, c.files);
        if (*c.told == 0) {
            EXPECT_TRUE(told.empty());
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].folder, c.told);
            EXPECT_EQ(told[0].sectors, 1u);
        }
    }
}

// NTFS: sectors of the $MFT that cannot be read are told (their records,
// files and folders alike, are missing).
TEST_F(DamagedMedia, UnreadableMftSectorsAreReported)
{
    const std::string image = Bytes("ntfs.img");
    const std::size_t sizes = FindNtfsRecord(image, "Sizes");
    ASSERT_NE(sizes, std::string::npos);
    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("ntfs", image));
    faulty->FailSectors(sizes / 512, 2);
    auto s = ScanAndSave(faulty, "NTFS");
    ASSERT_TRUE(s->saved.ran);
    const auto unreadable = s->session->UnreadableFolders();
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].folder, kMftRecordsFolderText);
    EXPECT_EQ(unreadable[0].sectors, 2u);
    // The files of the folder whose record was lost are still saved, where
    // the end of the scan says they are.
    EXPECT_EQ(s->files["KZU_Miscellaneous/size-512.bin"], ManifestSha("ntfs.img", "/Sizes/size-512.bin"));
    EXPECT_NE(s->session->EndOfScanText().find("under KZU_Miscellaneous"), std::string::npos)
        << s->session->EndOfScanText();
}

// exFAT and NTFS saves write a folder's files from what the scan found, and
// never read its directory again: folder sectors the scan could not read
// reach the save's end text as a FAT save's do, in both searches. exFAT: a
// sector of /Viele Dateien's directory, told of that folder; NTFS: two
// sectors of the $MFT (the record of /Sizes), whose folder nobody knows.
// The save names as many folder sectors as the end of the scan, and never
// says it saved successfully.
TEST_F(DamagedMedia, FolderSectorsTheScanCouldNotReadAreInTheSavesEndText)
{
    struct Case {
        const char* image;
        const char* fsType;
        std::function<std::uint64_t(const std::string&)> firstBad;
        std::uint64_t count;
        const char* folder;  // the saved folder they are told of; "" for the destination itself
    } const cases[] = {
        {"exfat.img", "exFAT",
         [](const std::string& image) { return test::FindFileEntry(image, "Datei 001.txt") / 512 + 1; }, 1,
         "Viele Dateien"},
        {"ntfs.img", "NTFS", [](const std::string& image) { return FindNtfsRecord(image, "Sizes") / 512; }, 2, ""},
    };
    for (const Case& c : cases) {
        const std::string image = Bytes(c.image);
        const std::uint64_t bad = c.firstBad(image);
        ASSERT_LT(bad, image.size() / 512) << c.image;
        for (const RecoveryMode mode : {RecoveryMode::Basic, RecoveryMode::Deep}) {
            const bool deep = mode == RecoveryMode::Deep;
            SCOPED_TRACE(std::string(c.image) + (deep ? " Deep" : " Basic"));
            auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice(c.image, image));
            faulty->FailSectors(bad, c.count);
            CurrentPartition p = VolumeOn(faulty, c.fsType);
            if (deep) {
                p.Descriptor.ModeText = "Deep Search";
                p.RecoveryMode = RecoveryMode::Deep;
                p.CurrentDiskSectorCount = p.Descriptor.EndSector;
            }
            SearchSession session(mode);
            ASSERT_TRUE(deep ? session.RunDeepScanHere(p) : session.RunScanHere(p));
            std::uint64_t told = 0;
            for (const UnreadableFolderSectors& f : session.UnreadableFolders())
                told += f.sectors;
            EXPECT_GE(told, c.count) << session.EndOfScanText();

            test::TempDir dir;
            const test::SavedEverything saved = test::SaveEverything(session, dir.path() / "out");
            ASSERT_TRUE(saved.ran);
            const SaveReport& report = *saved.report;
            EXPECT_EQ(report.UnreadableFolderSectors(), told);
            const std::string text = report.CompletionText(false, saved.job->Session().Counters().totalFiles.load());
            EXPECT_EQ(text.find(kSaveSuccessText), std::string::npos) << text;
            EXPECT_NE(text.find("Saving has finished with problems."), std::string::npos) << text;
            EXPECT_NE(text.find("Folder sectors that could not be read (the files they held are not saved): " +
                                std::to_string(told) + "\n"),
                      std::string::npos)
                << text;
            auto withoutSlash = [](std::string path) {
                while (path.size() > 1 && path.back() == '/')
                    path.pop_back();
                return path;
            };
            const fs::path out = dir.path() / "out";
            const std::string expected = withoutSlash((*c.folder ? out / c.folder : out).string());
            bool named = false;
            for (const UnreadableSaveFolder& f : report.UnreadableFolders())
                named = named || withoutSlash(f.path) == expected;
            EXPECT_TRUE(named) << "the folder the sectors are told of";

            // Saved again, the same: the scan's record is kept, not used up.
            test::TempDir again;
            const test::SavedEverything second = test::SaveEverything(session, again.path() / "out");
            ASSERT_TRUE(second.ran);
            EXPECT_EQ(second.report->UnreadableFolderSectors(), told);
        }
    }
}

// NTFS: the second half of a folder's FILE record cannot be read. Its first
// half holds the header and the name, so the Basic and the Deep Search alike
// keep the folder at its place with its files (the unreadable sector is
// told). On ntfs-twin.img the live /Eltern/Daten has a deleted twin of the
// same name: had the live record been dropped, the twin would take its
// place and the live files would go to a folder without a name.
TEST_F(DamagedMedia, AFolderRecordWhoseSecondHalfCannotBeReadKeepsItsPlaceInBothSearches)
{
    if (!fs::exists(test::FixtureImage("ntfs-twin.img")))
        GTEST_SKIP() << "ntfs-twin.img not unpacked";
    const std::string image = Bytes("ntfs-twin.img");
    std::size_t live = FindNtfsRecord(image, "Daten");
    ASSERT_NE(live, std::string::npos);
    ASSERT_EQ(image[live + 22], 3) << "the first record named Daten is the live folder's";
    for (const RecoveryMode mode : {RecoveryMode::Basic, RecoveryMode::Deep}) {
        const bool deep = mode == RecoveryMode::Deep;
        SCOPED_TRACE(deep ? "Deep" : "Basic");
        auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("twin", image));
        faulty->FailSectors(live / 512 + 1, 1);
        CurrentPartition p = VolumeOn(faulty, "NTFS");
        if (deep) {
            p.Descriptor.ModeText = "Deep Search";
            p.RecoveryMode = RecoveryMode::Deep;
            p.CurrentDiskSectorCount = p.Descriptor.EndSector;
        }
        SearchSession session(mode);
        ASSERT_TRUE(deep ? session.RunDeepScanHere(p) : session.RunScanHere(p));
        EXPECT_NE(session.EndOfScanText().find("could not be read"), std::string::npos);
        test::TempDir dir;
        test::SaveEverything(session, dir.path());
        const auto files = test::HashFolder(dir.path());
        for (const char* file : {"Notizen.txt", "Liste.csv"}) {
            const auto it = files.find(std::string("Eltern/Daten/") + file);
            ASSERT_NE(it, files.end()) << file;
            EXPECT_EQ(it->second, ManifestSha("ntfs-twin.img", std::string("/Eltern/Daten/") + file)) << file;
        }
    }
}

// ---- volumes the program does not read -------------------------------------------------------

// FAT and NTFS volumes formatted with 4096-byte sectors (by mkfs.fat and
// mkntfs), and a FAT volume beyond the first 2^32 sectors of its disk: the
// scan says so in plain words instead of the message of a geometry that
// could not be found.
TEST(UnreadVolumes, AreRefusedWithTheReason)
{
    struct Case {
        const char* image;
        const char* fs;
        const char* says;
    };
    for (const Case c : {Case{"fat16-4k.img", "FAT16", "4096-byte sectors"}, Case{"fat32-4k.img", "FAT32", "4096-byte sectors"},
                         Case{"ntfs-4k.img", "NTFS", "4096-byte sectors"}}) {
        SCOPED_TRACE(c.image);
        DevicePtr device = OpenFileDevice(test::FixtureImage(c.image).string());
        if (!device)
            GTEST_SKIP() << c.image << " not unpacked";
        SearchSession session(RecoveryMode::Basic);
        ASSERT_TRUE(session.RunScanHere(VolumeOn(device, c.fs)));
        EXPECT_TRUE(session.ScanJob()->GeometryFailed());
        EXPECT_NE(session.ScanJob()->GeometryFailureText().find(c.says), std::string::npos)
            << session.ScanJob()->GeometryFailureText();
        EXPECT_NE(session.ScanJob()->GeometryFailureText(), kUnableToCalculateText);
    }
    // The FAT32 fixture volume put at sector 2^32 + 2048 of a disk.
    const std::string fat32 = test::ReadWholeFile(test::FixtureImage("fat32.img"));
    const std::uint64_t start = (std::uint64_t{1} << 32) + 2048;
    auto disk = std::make_shared<test::SparseDevice>((start + fat32.size() / 512) * 512);
    disk->Write(start * 512, fat32.substr(0, 2u << 20));
    CurrentPartition p = VolumeOn(disk, "FAT32");
    p.Descriptor.StartSector = start;
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(p));
    EXPECT_TRUE(session.ScanJob()->GeometryFailed());
    EXPECT_NE(session.ScanJob()->GeometryFailureText().find("2 TiB"), std::string::npos)
        << session.ScanJob()->GeometryFailureText();
}

// A volume whose boot sector cannot be read (and whose layout cannot be
// worked out without it: here nothing of a FAT16 volume can be read, and
// neither boot sector of an NTFS volume) is refused with that reason and the
// Deep Search named, instead of the message of a geometry that could not be
// found for no reason shown. A boot sector that reads, however wrong, keeps
// that message.
TEST_F(DamagedMedia, AVolumeWhoseBootSectorCannotBeReadSaysSoAndNamesTheDeepSearch)
{
    struct Case {
        const char* image;
        const char* fs;
        bool lastSectorToo;  // the NTFS boot sector's copy
        bool everything;
    };
    for (const Case c : {Case{"fat16.img", "FAT16", false, true}, Case{"ntfs.img", "NTFS", true, false}}) {
        SCOPED_TRACE(c.image);
        const std::string image = Bytes(c.image);
        const std::uint64_t sectors = image.size() / 512;
        auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice(c.image, image));
        faulty->FailSectors(0, c.everything ? sectors : 1);
        if (c.lastSectorToo)
            faulty->FailSectors(sectors - 1, 1);
        SearchSession session(RecoveryMode::Basic);
        ASSERT_TRUE(session.RunScanHere(VolumeOn(faulty, c.fs)));
        ASSERT_TRUE(session.ScanJob()->GeometryFailed());
        EXPECT_EQ(session.ScanJob()->GeometryFailureText(), BootSectorUnreadableText(0, false));
    }
    const std::string text = BootSectorUnreadableText(0, false);
    EXPECT_NE(text.find("boot sector (sector 0) could not be read"), std::string::npos) << text;
    EXPECT_NE(text.find("Deep Search"), std::string::npos) << text;

    std::string wiped = Bytes("fat16.img");
    std::fill(wiped.begin(), wiped.end(), '\0');
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(VolumeOn(MakeMemoryDevice("wiped", wiped), "FAT16")));
    ASSERT_TRUE(session.ScanJob()->GeometryFailed());
    EXPECT_EQ(session.ScanJob()->GeometryFailureText(), kUnableToCalculateText);
}

// A FAT16 volume whose boot sector alone cannot be read: its type (from the
// partition table) lets the Basic scan work its layout out from the folders,
// and the files are found. The end of the scan says that the boot sector
// could not be read and that the files were placed by that guess, naming the
// Deep Search; the scan of the undamaged volume says nothing of it.
TEST_F(DamagedMedia, AFat16LayoutWorkedOutWithoutItsBootSectorIsToldAtTheEnd)
{
    const std::string image = Bytes("fat16.img");
    SearchSession clean(RecoveryMode::Basic);
    ASSERT_TRUE(clean.RunScanHere(VolumeOn(MakeMemoryDevice("fat16.img", image), "FAT16")));
    EXPECT_EQ(clean.EndOfScanText().find("boot sector"), std::string::npos) << clean.EndOfScanText();

    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("fat16.img", image));
    faulty->FailSectors(0, 1);
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(VolumeOn(faulty, "FAT16")));
    ASSERT_FALSE(session.ScanJob()->GeometryFailed()) << session.ScanJob()->GeometryFailureText();
    EXPECT_EQ(session.Results().FolderCount(), clean.Results().FolderCount());
    const std::string end = session.EndOfScanText();
    EXPECT_NE(end.find(BootSectorUnreadableLayoutGuessedText(0, "FAT16")), std::string::npos) << end;
    EXPECT_EQ(end.rfind("The boot sector (sector 0) could not be read", 0), 0u) << end;
    EXPECT_NE(end.find("(FAT16)"), std::string::npos) << end;
    EXPECT_NE(end.find("Deep Search"), std::string::npos) << end;
}

// A FAT boot sector that reads but holds no FAT layout (zeroed, or text
// without the boot-sector signature; on FAT32 its copy at sector 6 too):
// the layout is worked out from the folders as for an unreadable one, and
// the end of the scan says so in its own words (not "could not be read"),
// naming the type and the Deep Search.
TEST_F(DamagedMedia, AFatLayoutWorkedOutFromAWipedBootSectorIsToldAtTheEnd)
{
    struct Case {
        const char* image;
        const char* fs;
        char fill;  // what the boot sector (and the FAT32 copy) hold instead
    };
    for (const Case c :
         {Case{"fat16.img", "FAT16", '\0'}, Case{"fat16.img", "FAT16", 'x'}, Case{"fat32.img", "FAT32", '\0'}}) {
        SCOPED_TRACE(std::string(c.image) + " filled with " + (c.fill ? "text" : "zeros"));
        std::string image = Bytes(c.image);
        SearchSession clean(RecoveryMode::Basic);
        ASSERT_TRUE(clean.RunScanHere(VolumeOn(MakeMemoryDevice(c.image, image), c.fs)));
        std::fill(image.begin(), image.begin() + 512, c.fill);
        if (std::string(c.fs) == "FAT32")
            std::fill(image.begin() + 6 * 512, image.begin() + 7 * 512, c.fill);
        SearchSession session(RecoveryMode::Basic);
        ASSERT_TRUE(session.RunScanHere(VolumeOn(MakeMemoryDevice(c.image, image), c.fs)));
        ASSERT_FALSE(session.ScanJob()->GeometryFailed()) << session.ScanJob()->GeometryFailureText();
        EXPECT_EQ(session.Results().FolderCount(), clean.Results().FolderCount());
        const std::string end = session.EndOfScanText();
        EXPECT_EQ(end, BootSectorInvalidLayoutGuessedText(0, c.fs));
        EXPECT_EQ(end.find("could not be read"), std::string::npos) << end;
        EXPECT_NE(end.find(std::string("(") + c.fs + ")"), std::string::npos) << end;
        EXPECT_NE(end.find("Deep Search"), std::string::npos) << end;
    }
    // The words: what the boot sector holds, not that it failed to read.
    const std::string fat16 = BootSectorInvalidLayoutGuessedText(0, "FAT16");
    EXPECT_EQ(fat16.rfind("The boot sector (sector 0) holds no valid FAT layout", 0), 0u) << fat16;
    const std::string fat32 = BootSectorInvalidLayoutGuessedText(2048, "FAT32");
    EXPECT_EQ(
        fat32.rfind("Neither the boot sector (sector 2048) nor its copy (sector 2054) holds a valid FAT layout", 0), 0u)
        << fat32;
}

// A volume whose boot sectors are gone (the copies too), found by the
// partition search with the layout it learnt (a FAT volume's FATs, cluster
// size and data area; an NTFS volume's cluster size and $MFT): the Basic
// scan reads it with that layout, finds the tree the intact volume gives,
// and the end of the scan says where the layout came from, in the words of
// the kind's record. A layout the record finds not whole (a FAT16 one
// without its root folder, an NTFS one without its $MFT) is not read with:
// the FAT scan works the layout out from the folders, the NTFS scan has
// none.
TEST_F(DamagedMedia, AVolumeWithoutItsBootSectorsIsReadWithTheLayoutThePartitionSearchFound)
{
    struct Case {
        const char* image;
        const char* fs;
        std::vector<std::uint64_t> bootSectors;  // the boot sector and its copies; -1: the last sector
        const char* gave;
        std::function<void(VolumeGeometry&)> unwhole;
    };
    const Case cases[] = {
        {"fat16.img",
         "FAT16",
         {0},
         ": its FATs, root folder and clusters",
         [](VolumeGeometry& g) { g.RootSectors = 0; }},
        {"fat32.img",
         "FAT32",
         {0, 6},
         ": its FATs, root folder and clusters",
         [](VolumeGeometry& g) { g.FirstFatStart = 0; }},
        {"ntfs.img",
         "NTFS",
         {0, ~std::uint64_t{0}},
         ": its cluster size and $MFT, from the $MFTMirr record",
         [](VolumeGeometry& g) { g.MftStart = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string image = Bytes(c.image);
        SearchSession clean(RecoveryMode::Basic);
        ASSERT_TRUE(clean.RunScanHere(VolumeOn(MakeMemoryDevice(c.image, image), c.fs)));
        const VolumeGeometry found = clean.Partition().Geometry;
        const std::vector<std::string> tree = test::DescribeTree(clean.Results());
        for (std::uint64_t sector : c.bootSectors) {
            const std::size_t at = sector == ~std::uint64_t{0} ? image.size() - 512 : sector * 512;
            std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
                      image.begin() + static_cast<std::ptrdiff_t>(at + 512), '\0');
        }
        const FsModule* module = FindFsModule(FsKindFromText(c.fs));
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(std::string(module->searchGeometryText), c.gave);

        CurrentPartition searched = VolumeOn(MakeMemoryDevice(c.image, image), c.fs);
        searched.SearchGeometry = found;
        SearchSession session(RecoveryMode::Basic);
        ASSERT_TRUE(session.RunScanHere(searched));
        ASSERT_FALSE(session.ScanJob()->GeometryFailed()) << session.ScanJob()->GeometryFailureText();
        EXPECT_EQ(test::DescribeTree(session.Results()), tree);
        EXPECT_EQ(session.EndOfScanText(), SearchLayoutText(0, c.fs, c.gave));

        VolumeGeometry partial = found;
        c.unwhole(partial);
        searched.SearchGeometry = partial;
        SearchSession refused(RecoveryMode::Basic);
        ASSERT_TRUE(refused.RunScanHere(searched));
        if (module->deriveGeometry) {
            ASSERT_FALSE(refused.ScanJob()->GeometryFailed()) << refused.ScanJob()->GeometryFailureText();
            EXPECT_EQ(refused.EndOfScanText(), BootSectorInvalidLayoutGuessedText(0, c.fs));
        } else {
            EXPECT_TRUE(refused.ScanJob()->GeometryFailed());
        }
    }
}

// exfat-shrunk-folder.img: the deleted /Sammlung claims one cluster while its
// entries fill the three free clusters behind it too. The first sector of
// the first of them cannot be read: both searches say so among the
// unreadable sectors of /Sammlung instead of ending the folder there without
// a word. Undamaged, nothing is said.
TEST(UnreadableFolderTail, IsCountedAmongTheFoldersUnreadableSectors)
{
    const std::string name = "exfat-shrunk-folder.img";
    DevicePtr device = OpenFileDevice(test::FixtureImage(name).string());
    if (!device)
        GTEST_SKIP() << name << " not unpacked";
    SectorBytes boot;
    ASSERT_TRUE(ReadOneSector(*device, 0, boot));
    const std::uint64_t heap = boot.U32(88);
    const std::uint64_t perCluster = std::uint64_t{1} << boot.U8(109);
    const std::uint64_t sammlung = Number(name, "sammlung.first");
    ASSERT_EQ(Number(name, "cluster_bytes"), perCluster * 512);
    ASSERT_NE(sammlung, 0u);
    const std::uint64_t tail = heap + (sammlung + 1 - 2) * perCluster;
    for (const RecoveryMode mode : {RecoveryMode::Basic, RecoveryMode::Deep}) {
        const bool deep = mode == RecoveryMode::Deep;
        SCOPED_TRACE(deep ? "Deep" : "Basic");
        auto scan = [&](DevicePtr d) {
            CurrentPartition p = VolumeOn(std::move(d), "exFAT");
            if (deep) {
                p.Descriptor.ModeText = "Deep Search";
                p.RecoveryMode = RecoveryMode::Deep;
                p.CurrentDiskSectorCount = p.Descriptor.EndSector;
            }
            auto session = std::make_unique<SearchSession>(mode);
            EXPECT_TRUE(deep ? session->RunDeepScanHere(p) : session->RunScanHere(p));
            return session;
        };
        const auto clean = scan(device);
        EXPECT_TRUE(clean->UnreadableFolders().empty()) << clean->EndOfScanText();
        auto faulty = std::make_shared<test::FaultyDevice>(device);
        faulty->FailSectors(tail, 1);
        const auto damaged = scan(faulty);
        std::uint64_t ofSammlung = 0;
        for (const UnreadableFolderSectors& f : damaged->UnreadableFolders())
            if (f.folder == "/Sammlung")
                ofSammlung += f.sectors;
        EXPECT_EQ(ofSammlung, 1u) << damaged->EndOfScanText();
        EXPECT_NE(damaged->EndOfScanText().find("/Sammlung (1 sector)"), std::string::npos) << damaged->EndOfScanText();
    }
}

// A partition whose extent runs past the device (a damaged table entry, a
// log of another disk) is swept only as far as the device goes.
TEST(UnreadVolumes, NothingPastTheDeviceIsSwept)
{
    DevicePtr device = OpenFileDevice(test::FixtureImage("fat32.img").string());
    if (!device)
        GTEST_SKIP() << "fat32.img not unpacked";
    const std::uint64_t sectors = device->SizeBytes() / 512;
    CurrentPartition p = VolumeOn(device, "FAT32");
    p.Descriptor.EndSector = sectors + (std::uint64_t{1} << 26);   // 32 GiB more than there is
    p.Descriptor.EndByte = p.Descriptor.EndSector * 512;
    SearchSession session(RecoveryMode::Basic);
    ASSERT_TRUE(session.RunScanHere(p));
    EXPECT_EQ(session.Partition().Descriptor.EndSector, sectors);
    EXPECT_EQ(session.Partition().Descriptor.EndByte, sectors * 512);
    EXPECT_LE(session.Results().CurrentScanSector.load(), sectors);
    EXPECT_NE(FolderAt(session.Results(), "/Documents"), nullptr);
}

// ---- the end report --------------------------------------------------------------------------

// On a damaged volume of every file system, every file the save set out to
// write (the count the saving dialog shows) ends either written or in the
// report with its reason: the report's outcomes add up to the files counted,
// and the files on the destination are the written, unreadable and
// incomplete ones.
TEST_F(DamagedMedia, TheEndReportAndTheWrittenFilesAddUpToTheFilesSelected)
{
    struct Case {
        const char* image;
        const char* fs;
        std::function<void(std::string&)> damage;
        std::function<void(test::FaultyDevice&)> faults;
    };
    auto zeroFirstFat = [](const char* name) {
        return [name](std::string& image) {
            const std::uint64_t first = Number(name, "first_fat_sector") * 512;
            std::fill(image.begin() + static_cast<std::ptrdiff_t>(first),
                      image.begin() + static_cast<std::ptrdiff_t>(first + Number(name, "fat_size") * 512), '\0');
        };
    };
    const Case cases[] = {
        {"fat16.img", "FAT16", {}, [](test::FaultyDevice& d) { d.FailSectors(Number("fat16.img", "first_data_sector") + 700, 40); }},
        {"fat32.img", "FAT32", zeroFirstFat("fat32.img"),
         [](test::FaultyDevice& d) { d.FailSectors(Number("fat32.img", "first_data_sector") + 300, 20); }},
        {"exfat.img", "exFAT",
         [](std::string& image) {
             const std::size_t notes = test::FindFileEntry(image, "Notes.txt");
             test::PutU32(image, notes + 32 + 20, 0x7FFFFFF0u);
             test::FixSetChecksum(image, notes);
             const std::size_t pdf = test::FindFileEntry(image, "size-512.bin");
             image[pdf + 32 + 3] = 0;
             std::fill(image.begin() + static_cast<std::ptrdiff_t>(pdf + 64 + 2),
                       image.begin() + static_cast<std::ptrdiff_t>(pdf + 96), '\0');
             test::FixSetChecksum(image, pdf);
         },
         [](test::FaultyDevice& d) { d.FailSectors(4096 + 8 * 40, 8); }},
        {"ntfs.img", "NTFS",
         [](std::string& image) {
             const std::size_t sizes = FindNtfsRecord(image, "Sizes");
             std::fill(image.begin() + static_cast<std::ptrdiff_t>(sizes),
                       image.begin() + static_cast<std::ptrdiff_t>(sizes) + 1024, '\0');
             std::size_t nameAt = 0;
             FindNtfsRecord(image, "Notes.txt", &nameAt);
             for (std::size_t i = 0; i < 9; ++i)
                 image[nameAt + 2 * i] = '\x01';
         },
         [](test::FaultyDevice& d) { d.FailSectors(Number("ntfs.img", "mft_lcn") * 8 + 200, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string image = Bytes(c.image);
        if (c.damage)
            c.damage(image);
        auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice(c.image, image));
        c.faults(*faulty);

        SearchSession session(RecoveryMode::Basic);
        ASSERT_TRUE(session.RunScanHere(VolumeOn(faulty, c.fs)));
        ASSERT_FALSE(session.ScanJob()->GeometryFailed());
        TreeModel& tree = session.Results().Tree();
        tree.SetSubtreeCheck(tree.RootItem(), CheckState::Checked);
        test::TempDir out;
        SaveRequest request = session.TreeSaveRequest();
        request.destination = out.path().string();
        SaveCounters counted;
        CountSelectionJob count(request, counted);
        ASSERT_TRUE(count.RunHere());
        SaveJob save(request);
        ASSERT_TRUE(save.RunHere());
        const SaveReport& report = save.Session().Report();

        EXPECT_GT(counted.totalFiles.load(), 20u);

        EXPECT_EQ(report.Files(), counted.totalFiles.load());
        std::uint64_t onDisk = 0;
        for (const auto& e : fs::recursive_directory_iterator(out.path()))
            onDisk += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(onDisk, report.Count(FileOutcome::Written) + report.Count(FileOutcome::Unreadable) +
                              report.Count(FileOutcome::Incomplete));
        // Each file not written whole is listed with its reason.
        const auto problems = report.Problems();
        EXPECT_EQ(problems.size(), report.Files() - report.Count(FileOutcome::Written));
        for (const SaveProblem& p : problems)
            EXPECT_FALSE(p.detail.empty()) << p.path;
        // And the damage did cost something that the report shows.
        EXPECT_GT(problems.size(), 0u);
    }
}

}  // namespace
}  // namespace torvane
