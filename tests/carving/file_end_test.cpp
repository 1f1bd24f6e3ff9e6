// Where the end finders place a carved file's end, built from small files of
// each format with bytes after them, read in pieces of every size.
#include "carving/file_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace torvane {
namespace {

using State = FileEndFinder::State;

std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string Be32(std::uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
std::string Le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Le64(std::uint64_t v) { return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32)); }
std::string Fill(std::size_t n, char c) { return std::string(n, c); }

std::string JpegSegment(unsigned code, const std::string& body)
{
    return std::string("\xFF") + static_cast<char>(code) + Be16(static_cast<unsigned>(body.size() + 2)) + body;
}

// A small baseline JPEG: APP0, an Exif-like APP1 that holds a whole JPEG
// thumbnail, tables, a scan with stuffed bytes and restart markers, EOI.
std::string Thumbnail()
{
    return std::string("\xFF\xD8", 2) + JpegSegment(0xDB, Fill(65, 1)) + JpegSegment(0xDA, Fill(10, 0)) +
           std::string("\x12\xFF\x00\x34\xFF\xD9", 6);
}

std::string Jpeg(const std::string& scan = std::string("\x11\xFF\x00\x22\xFF\xD0\x33\xFF\xFF\xD1\x44", 11))
{
    return std::string("\xFF\xD8", 2) + JpegSegment(0xE0, "JFIF" + Fill(10, 0)) +
           JpegSegment(0xE1, std::string("Exif\0\0", 6) + Fill(40, 'x') + Thumbnail() + Fill(9, 'y')) +
           JpegSegment(0xDB, Fill(65, 2)) + JpegSegment(0xC0, Fill(15, 3)) + JpegSegment(0xC4, Fill(30, 4)) +
           JpegSegment(0xDA, Fill(10, 0)) + scan + std::string("\xFF\xD9", 2);
}

std::string PngChunk(const char* type, const std::string& data) { return Be32(static_cast<std::uint32_t>(data.size())) + type + data + "CRC!"; }

std::string Png()
{
    return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", Fill(13, 1)) + PngChunk("IDAT", Fill(700, 'I')) +
           PngChunk("IEND", "");
}

std::string Gif()
{
    std::string g = "GIF89a" + Le16(4) + Le16(4) + "\x81" + std::string("\0\0", 2) + Fill(12, 7);  // 4-entry table
    g += std::string("\x21\xF9\x04", 3) + Fill(4, 1) + std::string(1, '\0');                       // extension
    g += "\x2C" + Fill(8, 0) + "\x80" + Fill(6, 9);                                                   // image, local table
    g += std::string("\x02\x05", 2) + Fill(5, 'd') + "\x03" + Fill(3, 'e') + std::string(1, '\0');  // code size, data
    return g + ";";
}

std::string Riff(const char* form, std::size_t body)
{
    return "RIFF" + Le32(static_cast<std::uint32_t>(body + 4)) + form + Fill(body, 'r');
}

std::string Bmp(std::size_t pixels)
{
    const std::string header = "BM" + Le32(static_cast<std::uint32_t>(54 + pixels)) + Le32(0) + Le32(54) + Le32(40) +
                               Fill(36, 0);
    return header + Fill(pixels, 'p');
}

std::string ZipLocal(const std::string& name, const std::string& data, unsigned flags = 0, bool sized = true)
{
    const auto n = static_cast<std::uint32_t>(data.size());
    return "PK\x03\x04" + Le16(20) + Le16(flags) + Le16(8) + Le32(0) + Le32(0) + Le32(sized ? n : 0) +
           Le32(sized ? n : 0) + Le16(static_cast<unsigned>(name.size())) + Le16(0) + name + data;
}

std::string ZipCentral(const std::string& name)
{
    return "PK\x01\x02" + Fill(24, 0) + Le16(static_cast<unsigned>(name.size())) + Le16(4) + Le16(3) + Fill(12, 0) +
           name + "xtra" + "cmt";
}

std::string ZipEnd(const std::string& comment)
{
    return "PK\x05\x06" + Fill(16, 0) + Le16(static_cast<unsigned>(comment.size())) + comment;
}

std::string Zip()
{
    // The second member holds a whole JPEG, stored.
    return ZipLocal("a.txt", Fill(300, 'a')) + ZipLocal("b.jpg", Jpeg()) + ZipCentral("a.txt") +
           ZipCentral("b.jpg") + ZipEnd("a comment");
}

std::string ZipWithDescriptors()
{
    const std::string data = "PK" + Fill(200, 'z') + "PK\x07\x08" + Fill(60, 'q');  // a false descriptor inside
    return ZipLocal("s.bin", data, 8, false) + "PK\x07\x08" + Le32(0) + Le32(static_cast<std::uint32_t>(data.size())) +
           Le32(static_cast<std::uint32_t>(data.size())) + ZipCentral("s.bin") + ZipEnd("");
}

std::string ZipWithZip64Sizes()
{
    const std::string data = Fill(500, 'w');
    const std::string extra = Le16(1) + Le16(16) + Le64(data.size()) + Le64(data.size());
    return "PK\x03\x04" + Le16(45) + Le16(0) + Le16(8) + Le32(0) + Le32(0) + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) +
           Le16(1) + Le16(static_cast<unsigned>(extra.size())) + "-" + extra + data + ZipCentral("-") + ZipEnd("");
}

std::string Box(const char* type, const std::string& body)
{
    return Be32(static_cast<std::uint32_t>(body.size() + 8)) + type + body;
}

std::string Mp4()
{
    return Box("ftyp", "isom" + Fill(8, 0)) + Box("free", "") + Box("mdat", Fill(3000, 'm')) +
           Box("moov", Box("mvhd", Fill(100, 0)));
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes a frame, 418 padded.
std::string Mp3Frame(bool padded)
{
    return std::string("\xFF\xFB", 2) + (padded ? "\x92" : "\x90") + std::string(1, '\x64') + Fill(padded ? 414 : 413, 'f');
}

std::string Mp3(bool v1Tag)
{
    std::string m = "ID3" + std::string("\x04\x00\x00\x00\x00\x01\x10", 7) + Fill(0x90, 't');  // 144-byte tag
    m += Mp3Frame(false) + Mp3Frame(true) + Mp3Frame(false);
    if (v1Tag)
        m += "TAG" + Fill(125, ' ');
    return m;
}

std::string OggPage(unsigned type, const std::string& body)
{
    std::string segments;
    std::size_t left = body.size();
    do {
        const std::size_t s = std::min<std::size_t>(left, 255);
        segments += static_cast<char>(s);
        left -= s;
        if (s < 255)
            break;
    } while (true);
    return "OggS" + std::string(1, '\0') + static_cast<char>(type) + Fill(20, 0) +
           static_cast<char>(segments.size()) + segments + body;
}

std::string Ogg() { return OggPage(2, Fill(30, 'h')) + OggPage(0, Fill(600, 'b')) + OggPage(4, Fill(40, 'e')); }

std::string SevenZip()
{
    return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le32(0) + Le64(100) + Le64(30) + Le32(0) + Fill(130, 's');
}

std::string Sqlite()
{
    std::string h = std::string("SQLite format 3\0", 16) + Be16(1024) + Fill(6, 1) + Be32(7) + Be32(3) + Fill(60, 0) +
                    Be32(7) + Fill(4, 0);
    return h + Fill(3 * 1024 - h.size(), 'q');
}

struct Case {
    const char* what;
    std::string file;  // the whole file
    std::string after;  // what follows it on the device
};

std::vector<Case> Cases()
{
    const std::string junk = "\x01\x02junk after the file, not of its format" + Fill(600, '\x5A');
    const std::string zeros(700, '\0');
    return {
        {"JPEG with a thumbnail in its Exif block", Jpeg(), zeros},
        {"JPEG followed by another", Jpeg(), Jpeg()},
        {"progressive-like JPEG, tables between scans",
         Jpeg(std::string("\x10\xFF\x00", 3) + JpegSegment(0xC4, Fill(20, 5)) + JpegSegment(0xDA, Fill(8, 0)) + "\x20"),
         junk},
        {"PNG", Png(), junk},
        {"PNG followed by another", Png(), Png()},
        {"GIF with colour tables and an extension", Gif(), junk},
        {"BMP", Bmp(1000), junk},
        {"WAVE", Riff("WAVE", 900), junk},
        {"AVI", Riff("AVI ", 1301), Riff("AVI ", 10)},
        {"ZIP holding a stored JPEG, with a comment", Zip(), junk},
        {"ZIP with a data descriptor", ZipWithDescriptors(), junk},
        {"ZIP with ZIP64 sizes", ZipWithZip64Sizes(), junk},
        {"MPEG-4 followed by zeros", Mp4(), zeros},
        {"MPEG-4 followed by another", Mp4(), Mp4()},
        {"MP3 ending in an ID3 v1 tag", Mp3(true), Mp3(true)},
        {"MP3 followed by zeros", Mp3(false), zeros},
        {"Ogg, every stream ended", Ogg(), Ogg()},
        {"7-Zip", SevenZip(), junk},
        {"SQLite", Sqlite(), junk},
    };
}

State FeedInPieces(FileEndFinder& finder, const std::string& bytes, std::size_t piece)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        finder.Feed(data + at, std::min(piece, bytes.size() - at));
    return finder.Current();
}

std::unique_ptr<FileEndFinder> FinderFor(const std::string& bytes, std::uint64_t maxSize = 1u << 30)
{
    return MakeFileEndFinder(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), maxSize);
}

TEST(FileEnd, EndsEachFormatAtItsLastByteReadInAnyPieces)
{
    for (const Case& c : Cases()) {
        const std::string device = c.file + c.after;
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{512}, device.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            auto finder = FinderFor(device);
            ASSERT_NE(finder, nullptr);
            EXPECT_EQ(FeedInPieces(*finder, device, piece), State::Ended);
            EXPECT_EQ(finder->Length(), c.file.size());
        }
    }
}

TEST(FileEnd, CutFilesKeepReadingWithoutAnEnd)
{
    // Every file but its last byte: the end is still to come, and a header
    // in what was read (the JPEG's thumbnail, the ZIP's JPEG) is inside it.
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string cut = c.file.substr(0, c.file.size() - 1);
        auto finder = FinderFor(cut);
        ASSERT_NE(finder, nullptr);
        EXPECT_EQ(FeedInPieces(*finder, cut, 7), State::Reading);
        EXPECT_TRUE(finder->Bounded());
    }
}

TEST(FileEnd, DamagedOrOverlongFilesAreLost)
{
    struct Bad {
        const char* what;
        std::string bytes;
        std::uint64_t maxSize;
    };
    std::string pngBadType = Png();
    pngBadType[8 + 25 + 4] = '\x01';  // the IDAT chunk's type
    const std::string scanWithStart = Jpeg(std::string("\x11\xFF\xD8\xFF\xE0", 5));
    const Bad cases[] = {
        {"a start-of-image marker inside a JPEG's scan (overwritten by another JPEG)", scanWithStart, 1u << 20},
        {"a JPEG segment marker that no JPEG has", std::string("\xFF\xD8\xFF\x02\x00\x10", 6) + Fill(20, 0), 1u << 20},
        {"a PNG chunk type that is no type", pngBadType, 1u << 20},
        {"a PNG whose chunks run past its largest size", Png(), 600},
        {"a RIFF size past the largest size", Riff("WAVE", 900), 800},
        {"a BMP size smaller than its header", "BM" + Le32(10) + Fill(8, 0) + Le32(40) + Fill(40, 0), 1u << 20},
        {"an SQLite header whose page count is stale",
         [] {
             std::string s = Sqlite();
             s[95] = 9;  // "version valid for" no longer matches the change counter
             return s;
         }(),
         1u << 20},
        {"a GIF block that is neither image nor extension", "GIF89a" + Fill(7, 0) + "\x55" + Fill(20, 0), 1u << 20},
        {"an MPEG-4 first box shorter than its own header", Be32(4) + "ftyp" + Fill(8, 0), 1u << 20},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        auto finder = FinderFor(c.bytes, c.maxSize);
        ASSERT_NE(finder, nullptr);
        EXPECT_EQ(FeedInPieces(*finder, c.bytes + Fill(600, 'J'), 5), State::Lost);
    }
}

TEST(FileEnd, PdfKeepsUpToItsLastEndMarkerWhenCut)
{
    const std::string first = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\r\n";
    const std::string update = "2 0 obj<<>>endobj\n%%%EOF\n";
    const std::string next = "%PDF-1.7\n%%EOF\n";
    const std::string device = first + update + "slack" + Fill(300, 'S') + next;
    auto finder = FinderFor(device);
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(FeedInPieces(*finder, device, 3), State::Reading);
    EXPECT_FALSE(finder->Bounded());  // a header ends it wherever it lies
    // Cut where the next PDF begins: up to the update's marker and its line end.
    EXPECT_EQ(finder->Trimmed(device.size() - next.size()), first.size() + update.size());
    // Cut inside the update: the first marker's CR LF stay.
    EXPECT_EQ(finder->Trimmed(first.size() + 5), first.size());
    // No marker before the cut: nothing to go by.
    EXPECT_EQ(finder->Trimmed(20), 20u);
}

TEST(FileEnd, RecordRunsCutRightAfterARecordDropTheStrayBytes)
{
    // An MPEG-4 file at the very end of the range with three bytes after it:
    // too few for a box, so the cut keeps the boxes only.
    const std::string device = Mp4() + "abc";
    auto finder = FinderFor(device);
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(FeedInPieces(*finder, device, 100), State::Reading);
    EXPECT_EQ(finder->Trimmed(device.size()), Mp4().size());
    // A cut inside its last box keeps everything.
    EXPECT_EQ(finder->Trimmed(Mp4().size() - 10), Mp4().size() - 10);
}

TEST(FileEnd, OnlyFormatsItCanFollowGetAFinder)
{
    EXPECT_EQ(FinderFor("II*\0" + Fill(100, 0)), nullptr);           // TIFF
    EXPECT_EQ(FinderFor("fLaC" + Fill(100, 0)), nullptr);            // FLAC
    EXPECT_EQ(FinderFor(Fill(4, 0) + "jP  " + Fill(100, 0)), nullptr);  // JPEG 2000
    EXPECT_EQ(FinderFor("BM" + Fill(100, 0)), nullptr);              // "BM" without a known info header
    EXPECT_EQ(FinderFor(""), nullptr);
}

}  // namespace
}  // namespace torvane
