// End to end: `torvane_e2e partitions` on copies of the fixture disks whose
// partition tables were zeroed after the volumes were written (and, in some
// cases, boot sectors too) prints one line per partition its depths find,
// each once, however the depths follow one another; and each partition
// found, scanned as the Basic Search scans a selected partition, gives back
// the files the manifest lists for the partition the table had there.
#include "sha256.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// The standard output of torvane_e2e run with `args` (its errors dropped).
std::string RunE2e(const std::string& args, int& exitCode)
{
    e2e_test::RunResult run = e2e_test::RunE2e(args, "/dev/null");
    exitCode = run.exitCode;
    return std::move(run.out);
}

void Zero(std::fstream& f, std::uint64_t offset, std::size_t length)
{
    const std::string zeros(length, '\0');
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(zeros.data(), static_cast<std::streamsize>(length));
}

// A copy of fixture `name` at `to` that leaves its runs of zeros unwritten
// (the images are mostly empty).
void CopySparse(const std::string& name, const fs::path& to)
{
    std::ifstream in(test::FixtureImage(name), std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t size = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        bool zeros = true;
        for (std::size_t i = 0; i < got && zeros; ++i)
            zeros = block[i] == 0;
        if (!zeros) {
            out.seekp(static_cast<std::streamoff>(size));
            out.write(block.data(), static_cast<std::streamsize>(got));
        }
        size += got;
    }
    out.close();
    fs::resize_file(to, size);
}

TEST(E2ePartitions, PrintsThePartitionsOfAWipedTable)
{
    test::TempDir temp;
    const fs::path image = temp.path() / "lost.img";
    CopySparse("mbr.img", image);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f.good());
        const test::Geometry g = test::LoadGeometry("mbr.img");
        Zero(f, 446, 64);
        for (const char* ebr : {"p5.ebr", "p6.ebr"})
            Zero(f, test::GeometryNumber(g, ebr).value() * 512 + 446, 64);
    }
    struct Case {
        const char* depth;
        const char* want;
    };
    const Case cases[] = {
        {"standard",
         "FAT32 2048 73710\tboot-sector\nNTFS 75776 32768\tboot-sector\nFAT16 110592 69615\tboot-sector\n"
         "exFAT 182272 32768\tboot-sector\n"},
        {"advanced",
         "FAT32 2048 73710\tboot-sector\nNTFS 75776 32768\tboot-sector\nFAT16 110592 69615\tboot-sector\n"
         "exFAT 182272 32768\tboot-sector\n"},
    };
    for (const Case& c : cases) {
        int code = -1;
        const std::string out = RunE2e("partitions --image '" + image.string() + "' --depth " + c.depth, code);
        EXPECT_EQ(code, 0) << c.depth;
        EXPECT_EQ(out, c.want) << c.depth;
    }
    // Depths one after the other on the same disk: the later searches know
    // what the earlier ones found, and each partition is printed once.
    for (const char* list : {"standard,cylinder", "advanced,advanced", "cylinder,standard"}) {
        int code = -1;
        const std::string out = RunE2e("partitions --image '" + image.string() + "' --depth " + list, code);
        EXPECT_EQ(code, 0) << list;
        EXPECT_EQ(out, cases[0].want) << list;
    }
    for (const char* bad : {"deep", "standard,deep", "standard,", ",advanced", "standard,,advanced"}) {
        int code = -1;
        RunE2e("partitions --image '" + image.string() + "' --depth '" + bad + "'", code);
        EXPECT_EQ(code, 2) << bad;
    }
    int code = -1;
    // The untouched disk lists its partitions: nothing more is found.
    EXPECT_EQ(RunE2e("partitions --image '" + test::FixtureImage("mbr.img").string() + "' --depth advanced", code), "");
    EXPECT_EQ(RunE2e("partitions --image '" + test::FixtureImage("mbr.img").string() + "' --depth standard,advanced --listed",
                     code),
              "listed FAT32 2048 73728\nlisted NTFS 75776 32768\nlisted FAT16 110592 69632\nlisted exFAT 182272 32768\n");
}

// A partition the searches should print, and the manifest's partition whose
// files it holds.
struct Row {
    const char* line;    // "TYPE START SECTORS\thow"
    int part;
};

struct Damage {
    const char* at;              // a geometry key giving a sector; null: sector 0
    std::uint64_t sectors = 1;   // zeroed from there
    std::uint64_t after = 0;     // sectors past the one the key gives
};

struct Case {
    const char* name;
    const char* image;
    bool zeroTable;              // the MBR's entries and every EBR's
    std::vector<Damage> damage;
    std::vector<const char*> depths;   // each list gives the rows below
    std::vector<Row> rows;
};

const Case kCases[] = {
    // The bundled sample disk with its table zeroed: Advanced after Standard
    // (or the other way round) adds nothing to what the first search found:
    // no second record of the FAT32 volume, nothing in the FAT16 volume's
    // root folder.
    {"SampleWithoutTable",
     "sample.img",
     true,
     {},
     {"standard,advanced", "advanced,standard", "standard,advanced,cylinder"},
     {{"FAT32 2048 73710\tboot-sector", 1},
      {"NTFS 75776 32768\tboot-sector", 2},
      {"FAT16 110592 69615\tboot-sector", 5},
      {"exFAT 182272 32768\tboot-sector", 6}}},
    // The logical drives without boot sectors (exFAT: both boot regions):
    // Standard finds the primaries, Advanced adds the FAT16 volume by its
    // folders and the exFAT volume by its entry sets, each at its own first
    // sector and to its partition's end.
    {"LogicalsWithoutBootSectors",
     "mbr.img",
     true,
     {{"p5.start", 1}, {"p6.start", 24}},
     {"standard,advanced"},
     {{"FAT32 2048 73710\tboot-sector", 1},
      {"NTFS 75776 32768\tboot-sector", 2},
      {"FAT16 110592 69632\tfat-folders", 5},
      {"exFAT 182272 32768\texfat-entries", 6}}},
    // An exFAT partition behind a FAT16 volume, lost with both its boot
    // regions, formatted with a 64 MiB alignment: its FAT lies 64 MiB in
    // front of its heap, and the FAT16 volume's FATs begin with the bytes an
    // exFAT FAT begins with. The FAT whose cells chain the root, the bitmap
    // and the up-case table places the volume at its own first sector, and
    // its files, the fragmented one too, come back byte for byte.
    {"ExfatWideAlignmentBehindFat16",
     "exfat-wide-align.img",
     true,
     {{"p2.start", 24}},
     {"standard,advanced", "advanced"},
     {{"FAT16 2048 32768\tboot-sector", 1}, {"exFAT 34816 327680\texfat-entries", 2}}},
    // A FAT16 boot sector that claims 2 TiB in front of a sound FAT16
    // volume: it reaches to the disk's end, and the volume behind is found.
    {"OversizedBootSector",
     "lost-oversize.img",
     false,
     {},
     {"standard", "advanced", "cylinder", "standard,advanced"},
     {{"FAT16 2048 129024\tboot-sector", 1}, {"FAT16 34816 65536\tboot-sector", 2}}},
    // The bundled sample disk without its table, its NTFS boot sector and the
    // backup at the partition's last sector: the NTFS volume is found by its
    // $MFTMirr record, and Scan Now on it reads it with the cluster size and
    // $MFT the record gave.
    {"SampleNtfsByItsMftMirror",
     "sample.img",
     true,
     {{"p2.start", 1}, {"p2.start", 1, 32767}},
     {"advanced", "advanced,standard"},
     {{"FAT32 2048 73710\tboot-sector", 1},
      {"NTFS 75776 32768\tmftmirr", 2},
      {"FAT16 110592 69615\tboot-sector", 5},
      {"exFAT 182272 32768\tboot-sector", 6}}},
    // A FAT32 volume with all its reserved sectors gone (boot sector, FSInfo
    // and their copies): its two FATs in front of the data area place it.
    {"Fat32WithoutReservedSectors",
     "found-fat32.img",
     false,
     {{"p1.start", 16}},
     {"advanced"},
     {{"FAT32 2048 131072\tfat-folders", 1}}},
    // An exFAT volume at sector 5000 without its boot regions: its FAT, heap
    // and cluster count place it where it starts.
    {"ExfatUnalignedWithoutBootRegions",
     "found-exfat.img",
     false,
     {{"p1.start", 24}},
     {"advanced"},
     {{"exFAT 5000 131072\texfat-entries", 1}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class E2ePartitionsScan : public ::testing::TestWithParam<Case> {};

TEST_P(E2ePartitionsScan, EachPartitionIsFoundOnceAndGivesItsFilesBack)
{
    const Case& c = GetParam();
    test::TempDir temp;
    const fs::path image = temp.path() / "disk.img";
    CopySparse(c.image, image);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f.good());
        const test::Geometry g = test::LoadGeometry(c.image);
        if (c.zeroTable) {
            Zero(f, 446, 64);
            for (int p = 5; p <= 8; ++p)
                if (auto ebr = test::GeometryNumber(g, "p" + std::to_string(p) + ".ebr"))
                    Zero(f, *ebr * 512 + 446, 64);
        }
        for (const Damage& d : c.damage)
            Zero(f, ((d.at ? test::GeometryNumber(g, d.at).value() : 0) + d.after) * 512,
                 static_cast<std::size_t>(d.sectors * 512));
    }
    std::string want;
    for (const Row& r : c.rows)
        want += std::string(r.line) + "\n";
    for (const char* depths : c.depths) {
        int code = -1;
        EXPECT_EQ(RunE2e("partitions --image '" + image.string() + "' --depth " + depths, code), want) << depths;
        EXPECT_EQ(code, 0);
    }

    const auto manifest = test::LoadManifest(c.image);
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
        SCOPED_TRACE(c.rows[k].line);
        const fs::path out = temp.path() / ("out" + std::to_string(k + 1));
        int code = -1;
        const std::string printed = RunE2e("partitions --image '" + image.string() + "' --depth " + c.depths[0] +
                                               " --scan " + std::to_string(k + 1) + " --out '" + out.string() + "'",
                                           code);
        ASSERT_EQ(code, 0) << printed;
        EXPECT_NE(printed.find("\nfiles "), std::string::npos) << printed;
        int live = 0, deletedExact = 0, deleted = 0;
        std::map<std::string, std::string> savedShas;   // sha -> path
        if (fs::exists(out))
            for (const auto& e : fs::recursive_directory_iterator(out))
                if (e.is_regular_file())
                    savedShas[test::Sha256OfFile(e.path().string())] = e.path().string();
        for (const test::ManifestEntry& m : test::ManifestOfPartition(manifest, c.rows[k].part)) {
            if (m.IsDir() || !m.HasContent())
                continue;
            if (m.IsDeleted()) {
                ++deleted;
                deletedExact += savedShas.count(m.sha256) ? 1 : 0;
                continue;
            }
            ++live;
            const fs::path file = out / fs::u8path(m.path.substr(1));
            ASSERT_TRUE(fs::exists(file)) << "live file not saved: " << m.path;
            EXPECT_EQ(fs::file_size(file), m.size) << m.path;
            EXPECT_EQ(test::Sha256OfFile(file.string()), m.sha256) << "content of " << m.path;
        }
        EXPECT_GT(live, 0);
        // Deleted files whose clusters nothing took since come back whole.
        EXPECT_EQ(deletedExact, deleted);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, E2ePartitionsScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// `basic --partition N` scans what the drive tree lists as "Partition - N":
// the MBR disk's logical drives follow its primaries (the FAT16 one is the
// third), and a partition the table puts past the end of a shorter copy of
// the disk is read up to its end, as the tree lists it.
TEST(E2ePartitions, PartitionNumbersAreTheTreesNumbers)
{
    test::TempDir temp;
    const auto manifest = test::LoadManifest("mbr.img");
    auto liveFilesOf = [&](int part) {
        std::map<std::string, std::string> files;  // path -> sha
        for (const test::ManifestEntry& m : test::ManifestOfPartition(manifest, part))
            if (!m.IsDir() && m.HasContent() && !m.IsDeleted())
                files[m.path] = m.sha256;
        return files;
    };
    auto savedIn = [](const fs::path& out) {
        std::map<std::string, std::string> files;
        if (fs::exists(out))
            for (const auto& e : fs::recursive_directory_iterator(out))
                if (e.is_regular_file())
                    files["/" + fs::relative(e.path(), out).string()] = test::Sha256OfFile(e.path().string());
        return files;
    };
    struct Scan {
        const char* what;
        bool shortened;  // the copy ends 8 MiB into the exFAT partition
        int number;      // --partition
        int part;        // the manifest's partition it reads
    } scans[] = {{"the logical FAT16 drive", false, 3, 5}, {"the exFAT drive past the end", true, 4, 6}};
    for (const Scan& s : scans) {
        SCOPED_TRACE(s.what);
        fs::path image = test::FixtureImage("mbr.img");
        if (s.shortened) {
            image = temp.path() / "short.img";
            CopySparse("mbr.img", image);
            fs::resize_file(image, (182272ull + 16384) * 512);
        }
        const fs::path out = temp.path() / ("out" + std::to_string(s.number));
        int code = -1;
        const std::string printed = RunE2e("basic --image '" + image.string() + "' --partition " +
                                               std::to_string(s.number) + " --out '" + out.string() + "'",
                                           code);
        ASSERT_EQ(code, 0) << printed;
        const std::map<std::string, std::string> saved = savedIn(out);
        int exact = 0, live = 0;
        for (const auto& [path, sha] : liveFilesOf(s.part)) {
            ++live;
            const auto it = saved.find(path);
            exact += it != saved.end() && it->second == sha ? 1 : 0;
        }
        EXPECT_GT(live, 10);
        if (!s.shortened)
            EXPECT_EQ(exact, live);
        else
            EXPECT_GT(exact, 0);  // what lies in the first 8 MiB of the volume
    }
}

}  // namespace
}  // namespace torvane
