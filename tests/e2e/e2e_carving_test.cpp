// torvane_e2e photo|signature over the carving fixture: the summary line and
// the tree it leaves match what the fixture's manifest plants.
#include "sha256.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// The end text of a search that ran to the end of its range.
const std::string kCompletedEnd = "end: Searching of files in specified disk sectors is completed.\n";

using torvane::e2e_test::RunResult;

// Runs torvane_e2e with `arguments`; its errors are dropped.
RunResult RunE2e(const std::string& arguments) { return torvane::e2e_test::RunE2e(arguments, "/dev/null"); }

// Planted files of one search (and type), and the sum of what their carved
// files hold: a file of a format the engines follow to its end holds its own
// bytes; any other runs to the next planted file of its pass or the image end.
struct Expected {
    std::uint64_t files = 0, bytes = 0, folders = 0;
};

// An e-mail runs from its start up to the first byte after it that no
// message holds (a NUL or a control code other than tab, the line ends,
// vertical tab, form feed and escape), or to `stop` bytes.
std::uint64_t MailLength(std::uint64_t start, std::uint64_t size, std::uint64_t stop)
{
    std::ifstream image(torvane::test::FixtureImage("carving.img"), std::ios::binary);
    image.seekg(static_cast<std::streamoff>(start + size));
    std::uint64_t length = size;
    char c = 0;
    while (length < stop && image.get(c)) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r' && b != 0x1B)
            break;
        ++length;
    }
    return length;
}

Expected FromManifest(const std::string& search, const std::string& type)
{
    std::ifstream in(torvane::test::FixtureImage("carving.img.manifest"));
    struct Row { std::uint64_t sector, size; std::string pass, ext; };
    const std::set<std::string> followed = {"jpg", "png", "gif", "bmp", "tif", "psd", "webp", "heic", "avif", "jp2",
                                            "pdf", "zip", "mp4", "mov", "avi", "mp3", "7z", "sqlite", "wav",
                                            "m4a", "3gp", "m4v", "3g2", "ogg", "mkv", "flv", "wmv", "elf", "flac", "xz",
                                            "bz2", "xml"};
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        std::string sector, size, sha, s, pass, ext;
        std::getline(f, sector, '\t');
        std::getline(f, size, '\t');
        std::getline(f, sha, '\t');
        std::getline(f, s, '\t');
        std::getline(f, pass, '\t');
        std::getline(f, ext, '\t');
        if (s == search && (type.empty() || ext == type))
            rows.push_back({std::stoull(sector), std::stoull(size), pass, ext});
    }
    const std::uint64_t end = fs::file_size(torvane::test::FixtureImage("carving.img")) / 512;
    Expected e;
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::uint64_t stop = end;
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[j].pass == rows[i].pass) {
                stop = rows[j].sector;
                break;
            }
        }
        // The RealMedia file's data chunk claims ten bytes more than the tool wrote.
        const std::uint64_t own = rows[i].ext == "rm" ? rows[i].size + 10 : rows[i].size;
        const std::uint64_t room = (stop - rows[i].sector) * 512;
        if (rows[i].ext == "eml")
            e.bytes += MailLength(rows[i].sector * 512, rows[i].size, room);
        else
            e.bytes += followed.count(rows[i].ext) || rows[i].ext == "rm" ? own : room;
        ++e.files;
        const std::string folder = rows[i].pass + "/" + rows[i].ext;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
        if (std::find(folders.begin(), folders.end(), rows[i].pass) == folders.end())
            folders.push_back(rows[i].pass);
    }
    e.folders = folders.size() + 2;  // and the program's folder and the search folder
    return e;
}

TEST(E2eCarving, SummaryLineMatchesTheFixture)
{
    struct Case { const char* mode; const char* type; const char* search; const char* extra; };
    const Case cases[] = {
        {"photo", "", "photo", "--thorough"},
        {"signature", "", "signature", "--thorough"},
        {"signature", "mp4", "signature", "--types MP4,.mov --thorough"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.extra);
        torvane::test::TempDir out;
        const RunResult run = RunE2e(std::string(c.mode) + " --image '" +
                               torvane::test::FixtureImage("carving.img").string() + "' --out '" +
                               out.path().string() + "' " + c.extra);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        Expected want;
        if (std::string(c.type) == "mp4") {
            // MP4 and MOV checked: each runs to the next MP4 or MOV.
            const Expected mp4 = FromManifest(c.search, "mp4");
            const Expected mov = FromManifest(c.search, "mov");
            want.files = mp4.files + mov.files;
            EXPECT_EQ(want.files, 3u);
        } else {
            want = FromManifest(c.search, "");
            EXPECT_EQ(run.out, "files " + std::to_string(want.files) + " folders " + std::to_string(want.folders) +
                                   " bytes " + std::to_string(want.bytes) + "\n" + kCompletedEnd);
        }
        EXPECT_EQ(run.out.rfind("files " + std::to_string(want.files) + " ", 0), 0u) << run.out;
        std::uint64_t onDisk = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out.path()))
            onDisk += entry.is_regular_file();
        EXPECT_EQ(onDisk, want.files);
    }
}

// Bitmaps as ImageMagick and GIMP write them (the version 5 info header, true
// colour and with a palette) beside one with the version 3 header, each at a
// sector start between filler bytes: the Photo Search finds every one and
// carves it to the end its size field gives.
TEST(E2eCarving, BitmapsOfEveryInfoHeaderComeOutByteForByte)
{
    const fs::path whole = fs::path(TORVANE_SAMPLE_DIR) / "whole";
    std::map<std::string, std::string> planted;  // sha256 -> sample name
    std::string image;
    std::uint32_t seed = 0x5EED;
    auto filler = [&image, &seed](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            image.push_back(static_cast<char>(seed >> 16));
        }
    };
    filler(8 * 512);
    for (const char* name : {"truecolour-v5.bmp", "palette-v5.bmp", "truecolour-v3.bmp"}) {
        std::ifstream in(whole / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 512u) << name;
        planted[torvane::test::Sha256OfFile((whole / name).string())] = name;
        image += bytes;
        filler(3 * 512 + (512 - image.size() % 512) % 512);
    }
    torvane::test::TempDir temp;
    const fs::path imagePath = temp.path() / "bitmaps.img";
    std::ofstream(imagePath, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    const fs::path out = temp.path() / "out";
    const RunResult run = RunE2e("photo --types bmp --image '" + imagePath.string() + "' --out '" + out.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file())
            continue;
        const std::string sha = torvane::test::Sha256OfFile(entry.path().string());
        EXPECT_TRUE(planted.count(sha)) << entry.path() << " (" << entry.file_size()
                                        << " bytes) is none of the bitmaps";
        found.insert(sha);
    }
    for (const auto& [sha, name] : planted)
        EXPECT_TRUE(found.count(sha)) << name << " was not carved byte for byte";
}

// The sha256 and size of every PDF the sample disk holds, as its manifests
// list them (the files on its volumes and the one planted after them).
std::map<std::string, std::uint64_t> SamplePdfs()
{
    std::map<std::string, std::uint64_t> pdfs;
    for (const char* name : {"sample.img.manifest", "sample.img.planted"}) {
        std::ifstream in(torvane::test::FixtureImage(name));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line.size() < 4 || line.compare(line.size() - 4, 4, ".pdf") != 0)
                continue;
            std::istringstream f(line);
            std::string first, size, sha;
            std::getline(f, first, '\t');
            std::getline(f, size, '\t');
            std::getline(f, sha, '\t');
            pdfs[sha] = std::stoull(size);
        }
    }
    return pdfs;
}

TEST(E2eCarving, PdfsOfTheWholeSampleDiskEndAtTheirOwnEnd)
{
    // Over the whole disk, a PDF on the first volume was followed by the
    // markers of PDFs that lie inside NTFS records (at no sector start, so
    // found by no search) and ran on to the last of them: 37 MB for 595 bytes.
    const std::map<std::string, std::uint64_t> known = SamplePdfs();
    ASSERT_GE(known.size(), 5u);
    torvane::test::TempDir out;
    const RunResult run = RunE2e("signature --types pdf --image '" +
                                 torvane::test::FixtureImage("sample.img").string() + "' --out '" +
                                 out.path().string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::uint64_t carved = 0, bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
        if (!entry.is_regular_file())
            continue;
        ++carved;
        bytes += entry.file_size();
        const std::string sha = torvane::test::Sha256OfFile(entry.path().string());
        const auto it = known.find(sha);
        ASSERT_NE(it, known.end()) << entry.path() << " (" << entry.file_size() << " bytes) is none of the disk's PDFs";
        EXPECT_EQ(entry.file_size(), it->second);
    }
    // Two on each FAT and exFAT volume, and the one planted after the volumes.
    EXPECT_EQ(carved, 7u);
    EXPECT_EQ(run.out, "files 7 folders 4 bytes " + std::to_string(bytes) + "\n" + kCompletedEnd);
}

// Every file below `folder` with its sha256.
std::map<std::string, std::string> HashesUnder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[entry.path().string()] = torvane::test::Sha256OfFile(entry.path().string());
    }
    return files;
}

TEST(E2eCarving, TwoSearchesIntoOneDestinationKeepEveryFileOfBoth)
{
    // Before, the second search deleted the first one's files of the same
    // names (Photo Search) or wrote over them (signature search).
    for (const char* mode : {"photo", "signature"}) {
        SCOPED_TRACE(mode);
        torvane::test::TempDir out;
        const std::string args = std::string(mode) + " --thorough --image '" +
                                 torvane::test::FixtureImage("carving.img").string() + "' --out '" +
                                 out.path().string() + "'";
        const RunResult first = RunE2e(args);
        ASSERT_EQ(first.exitCode, 0) << first.out;
        const std::map<std::string, std::string> before = HashesUnder(out.path());
        ASSERT_GT(before.size(), 5u);
        const RunResult second = RunE2e(args);
        ASSERT_EQ(second.exitCode, 0) << second.out;
        EXPECT_EQ(second.out.substr(0, second.out.find(" folders")), first.out.substr(0, first.out.find(" folders")));
        const std::map<std::string, std::string> after = HashesUnder(out.path());
        // The first search's files, untouched.
        for (const auto& [path, sha] : before) {
            const auto it = after.find(path);
            ASSERT_NE(it, after.end()) << path << " is gone";
            EXPECT_EQ(it->second, sha) << path << " was written over";
        }
        // The second search's, beside them: the same contents once more.
        std::multiset<std::string> firstContents, secondContents;
        for (const auto& [path, sha] : before)
            firstContents.insert(sha);
        for (const auto& [path, sha] : after) {
            if (!before.count(path))
                secondContents.insert(sha);
        }
        EXPECT_EQ(after.size(), 2 * before.size());
        EXPECT_EQ(secondContents, firstContents);
    }
}

TEST(E2eCarving, BadUsage)
{
    EXPECT_EQ(RunE2e("photo --image").exitCode, 2);
    EXPECT_EQ(RunE2e("signature --image x --out y --range 5").exitCode, 2);
    EXPECT_EQ(RunE2e("photo --image /nonexistent/image --out /tmp/x").exitCode, 1);
}

}  // namespace
