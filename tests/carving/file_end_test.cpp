// Where the end finders place a carved file's end, built from small files of
// each format with bytes after them, read in pieces of every size.
#include "carving/file_end.h"

#include "format_samples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace torvane {
namespace {

using State = FileEndFinder::State;
using namespace test::samples;

struct Case {
    const char* what;
    std::string file;  // the whole file
    std::string after;  // what follows it on the device
    // Whether the bytes read vouch for the file going on (an e-mail's text
    // never does: a header that starts a sector in it starts a file).
    bool bounded = true;
};

constexpr std::uint32_t kFatSector = 0xFFFFFFFDu, kEndOfChain = 0xFFFFFFFEu, kFree = 0xFFFFFFFFu;

// A compound file of 4096-byte sectors: its FAT first, the directory, a
// stream of three sectors holding a JPEG, a free sector, then the mini FAT.
std::string CompoundOf4096()
{
    return Compound(12, {0}, {kFatSector, kEndOfChain, 3, 4, kEndOfChain, kFree, kEndOfChain}, 1, 6, 7, 2, Jpeg());
}

// A compound file of 512-byte sectors whose FAT's first sector lies after
// its second: the table lists sectors 10 and 3. A stream runs from sector
// 11 to sector 130, the last in use, which the second FAT sector holds.
std::string CompoundOutOfOrder(std::uint32_t last = kEndOfChain)
{
    std::vector<std::uint32_t> fat(131, kFree);
    fat[0] = 1, fat[1] = 2, fat[2] = kEndOfChain;  // a stream
    fat[3] = fat[10] = kFatSector;
    fat[4] = kEndOfChain;  // the directory
    fat[11] = 130;
    fat[130] = last;
    return Compound(9, {10, 3}, fat, 4, kEndOfChain, last == kFree ? 12 : 131);
}

// The random index pack is optional: without it an MXF file ends with its
// footer partition.
std::string MxfWithoutIndexPack()
{
    const std::string mxf = WholeSample("clip.mxf");
    const std::size_t pack = mxf.rfind("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x11");
    return pack == std::string::npos ? mxf : mxf.substr(0, pack);
}

// piped.mkv as a recorder that streams writes it: its cluster's size left
// open too (the two bytes of the size, all value bits set).
std::string MatroskaWithOpenClusters()
{
    std::string mkv = WholeSample("piped.mkv");
    const std::size_t cluster = mkv.find("\x1F\x43\xB6\x75");
    if (cluster == std::string::npos || (static_cast<std::uint8_t>(mkv[cluster + 4]) & 0xC0) != 0x40)
        return {};
    mkv.replace(cluster + 4, 2, "\x7F\xFF");
    return mkv;
}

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
        {"camera JPEG with a second picture after its end", MultiPictureJpeg(700), junk},
        {"PNG", Png(), junk},
        {"PNG followed by another", Png(), Png()},
        {"GIF with colour tables and an extension", Gif(), junk},
        {"BMP", Bmp(1000), junk},
        {"WAVE", Riff("WAVE", 900), junk},
        {"AVI", Riff("AVI ", 1301), Riff("AVI ", 10)},
        {"AVI going on in an AVIX list", Riff("AVI ", 1301) + Riff("AVIX", 500),
         Riff("AVIX", 10).replace(0, 4, "RIFX")},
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
        {"TIFF with its directory and arrays after the strips", Tiff(), junk},
        {"TIFF followed by another", Tiff(), Tiff()},
        {"Photoshop", Psd(), junk},
        {"Flash video", Flv(), junk},
        {"Matroska", Matroska(), junk},
        {"Windows Media followed by another", Asf(), Asf()},
        {"ELF program", Elf(), junk},
        {"RealMedia", RealMedia(), junk},
        {"JPEG 2000 followed by another", Jpeg2000(), Jpeg2000()},
        // Files written by real tools (samples/whole).
        {"FLAC, mono, 24-bit", WholeSample("mono.flac"), junk},
        {"FLAC, stereo as left and side", WholeSample("stereo-left_side.flac"), WholeSample("mono.flac")},
        {"FLAC, stereo as side and right", WholeSample("stereo-right_side.flac"), zeros},
        {"FLAC, stereo as mid and side", WholeSample("stereo-mid_side.flac"), junk},
        {"FLAC, stereo channels coded apart", WholeSample("stereo-indep.flac"), junk},
        {"FLAC, noise with escaped residuals", WholeSample("noise-24bit.flac"), junk},
        {"FLAC written to a pipe (no sample count) followed by zeros", WholeSample("piped.flac"), zeros},
        {"FLAC written to a pipe followed by another", WholeSample("piped.flac"), WholeSample("piped.flac")},
        {"XZ, one block without sizes", WholeSample("one-block.xz"), junk},
        {"XZ, blocks with sizes and SHA-256 checks, followed by another", WholeSample("blocks.xz"),
         WholeSample("one-block.xz")},
        {"XZ with an x86 filter", WholeSample("x86.xz"), zeros},
        {"bzip2, three blocks", WholeSample("three-blocks.bz2"), junk},
        {"bzip2, two streams one after the other", WholeSample("two-streams.bz2"), zeros},
        {"MXF as ffmpeg writes it, followed by another", WholeSample("clip.mxf"), WholeSample("clip.mxf")},
        {"MXF followed by junk", WholeSample("clip.mxf"), junk},
        {"MXF without a random index pack, followed by zeros", MxfWithoutIndexPack(), zeros},
        {"Matroska written to a pipe (its Segment's size left open), followed by zeros", WholeSample("piped.mkv"),
         zeros},
        {"Matroska written to a pipe, followed by a WebM file", WholeSample("piped.mkv"), WholeSample("live.webm")},
        {"WebM written live, followed by junk", WholeSample("live.webm"), junk},
        {"Matroska with its clusters' sizes left open too, followed by zeros", MatroskaWithOpenClusters(), zeros},
        {"Matroska with its clusters' sizes left open too, followed by a WebM file", MatroskaWithOpenClusters(),
         WholeSample("live.webm")},
        {"JPEG XL, its codestream in one box, followed by another", WholeSample("boxed.jxl"),
         WholeSample("recompressed.jxl")},
        {"JPEG XL recompressed from a JPEG, followed by zeros", WholeSample("recompressed.jxl"), zeros},
        {"JPEG XL recompressed from a JPEG, followed by junk", WholeSample("recompressed.jxl"), junk},
        {"e-mail with an 8-bit text and a JPEG attached, followed by zeros", WholeSample("mail.eml"), zeros, false},
        {"e-mail followed by junk", WholeSample("mail.eml"), junk, false},
        {"WAVE in its 64-bit form (RF64) as ffmpeg writes it, followed by junk", WholeSample("rf64.wav"), junk},
        {"XML followed by junk", Xml(), junk},
        {"XML with CR LF line ends followed by another", Xml("\r\n"), Xml()},
        {"XML with blank lines and a comment after its root", Xml("\r\n") + "\r\n<!-- end -->\n\n", junk},
        {"XML whose root is an empty element", "<?xml version=\"1.0\"?><empty a='1'/>\n", zeros},
        {"compound file written by xlwt", WholeSample("small-book.xls"), junk},
        {"compound file written by libgsf, its FAT in two sectors, followed by another",
         WholeSample("three-streams.ole"), WholeSample("small-book.xls")},
        {"compound file of 4096-byte sectors with a free sector before its last", CompoundOf4096(), zeros},
        {"compound file whose FAT sectors lie out of the table's order", CompoundOutOfOrder(), junk},
        {"RAR 4 archive", Rar4(), junk},
        {"RAR 4 archive followed by another", Rar4(), Rar4()},
        {"RAR 2 archive without an end block, followed by zeros", Rar4(false), zeros},
        {"RAR 2 archive without an end block, followed by another", Rar4(false), Rar4()},
        {"RAR 5 archive", Rar5(), junk},
        {"RAR 5 archive followed by another", Rar5(), Rar5()},
        {"RTF with a binary picture", Rtf(), junk},
        {"RTF written by enscript, followed by another", WholeSample("listing.rtf"), Rtf()},
        {"RTF ending at its brace, without a line end", "{\\rtf1 {\\b a}}", junk},
        {"RTF whose binary data follows its word without a space", "{\\rtf1{\\pict\\bin3}}}}\n}\n", junk},
        // PDFs written by Ghostscript, qpdf and MuPDF (samples/make-pdf-samples.sh).
        {"PDF with a JPEG image, followed by zeros", WholeSample("plain.pdf"), zeros},
        {"PDF followed by another", WholeSample("plain.pdf"), WholeSample("linearized.pdf")},
        {"linearized PDF (a marker after its first page), followed by junk", WholeSample("linearized.pdf"), junk},
        {"linearized PDF followed by another", WholeSample("linearized.pdf"), WholeSample("two-updates.pdf")},
        {"PDF with a cross-reference stream, followed by another", WholeSample("xref-stream.pdf"),
         WholeSample("plain.pdf")},
        {"PDF with two incremental updates (three markers), followed by another", WholeSample("two-updates.pdf"),
         WholeSample("two-updates.pdf")},
        {"PDF with an update as a cross-reference stream, followed by zeros", WholeSample("xref-stream-update.pdf"),
         zeros},
        {"PDF holding another PDF uncompressed, followed by text with a trailer of its own",
         WholeSample("attachment.pdf"), "\nstartxref\n116\n%%EOF\n" + Fill(300, 't')},
        {"PDF followed by a line end, spaces and another", WholeSample("plain.pdf"),
         "\r\n    \n" + WholeSample("xref-stream.pdf")},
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
    // in what was read (the JPEG's thumbnail, the ZIP's JPEG) is inside it,
    // but for formats whose bytes never show that.
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string cut = c.file.substr(0, c.file.size() - 1);
        auto finder = FinderFor(cut);
        ASSERT_NE(finder, nullptr);
        EXPECT_EQ(FeedInPieces(*finder, cut, 7), State::Reading);
        EXPECT_EQ(finder->Bounded(), c.bounded);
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
    const std::string flac = WholeSample("stereo-mid_side.flac"), xz = WholeSample("blocks.xz");
    const std::string bz2 = WholeSample("three-blocks.bz2");
    const auto flipped = [](std::string s, std::size_t at, unsigned bits = 0x10) {
        s[at] = static_cast<char>(s[at] ^ bits);
        return s;
    };
    // The first frame's header (6 bytes), then a subframe of the fixed
    // predictor of order 0 whose residuals never end (zeros).
    const std::string endless = flac.substr(0, flac.find("\xFF\xF8", 42) + 6) + "\x10" + Fill(30000, 0);
    const std::string book = WholeSample("small-book.xls"), ole = WholeSample("three-streams.ole");
    const std::string outOfOrder = CompoundOutOfOrder();
    const std::string rar4 = Rar4(), rar5 = Rar5();
    const Bad cases[] = {
        {"a compound file whose byte-order mark is changed", flipped(book, 28), 1u << 20},
        {"a compound file with 1024-byte sectors", flipped(book, 30, 0x03), 1u << 20},
        {"a compound file whose FAT sector lies past the largest size", book, 4096},
        {"a compound file whose FAT takes more sectors than its header lists, without a DIFAT",
         outOfOrder.substr(0, 44) + Le32(110) + outOfOrder.substr(48), 1u << 20},
        {"a compound file whose FAT sector was overwritten",
         ole.substr(0, 151 * 512) + Fill(512, 'J') + ole.substr(152 * 512), 1u << 30},
        {"a compound file whose chain runs into a free sector", CompoundOutOfOrder(kFree), 1u << 20},
        {"a RAR 4 file header with a byte changed (its CRC fails)", flipped(rar4, 7 + 13 + 10), 1u << 20},
        {"a RAR 4 header of more than 256 bytes with a byte changed", flipped(rar4, 7 + 13 + 37 + 300 + 200),
         1u << 20},
        {"a RAR 4 archive whose headers are encrypted",
         std::string("Rar!\x1A\x07\x00", 7) + Rar4Block(0x73, 0x0080, Le16(0) + Le32(0)) + Fill(100, 'x'), 1u << 20},
        {"a RAR 4 member past the largest size", rar4, 1000},
        {"a RAR 5 header with a byte changed (its CRC fails)", flipped(rar5, 8 + 8 + 6), 1u << 20},
        {"a RAR 5 header of more than 256 bytes with a byte changed", flipped(rar5, rar5.find("nnnn") + 100),
         1u << 20},
        {"a RAR 5 archive running into junk without an end header", rar5.substr(0, rar5.size() - 8), 1u << 20},
        {"a RAR 5 archive whose headers are encrypted",
         std::string("Rar!\x1A\x07\x01\x00", 8) + Rar5Header(Vint(4) + Vint(0) + Vint(0) + Vint(1) + Fill(16, 's')),
         1u << 20},
        {"RTF with a NUL byte in its text", std::string("{\\rtf1 a\0b}", 11), 1u << 20},
        {"RTF whose groups are not closed before the largest size", "{\\rtf1{{{" + Fill(2000, 'x'), 1000},
        {"RTF whose binary data runs past the largest size", "{\\rtf1{\\bin5000 " + Fill(200, 'x') + "}}", 1000},
        {"a FLAC frame with a byte changed (its CRC-16 fails)", flipped(flac, flac.size() - 3000), 1u << 20},
        {"a FLAC frame overwritten with zeros", flac.substr(0, flac.size() - 6000) + Fill(6000, 0), 1u << 20},
        {"a FLAC STREAMINFO naming one channel where the frames have two",
         flipped(flac, 8 + 12, 0x02), 1u << 20},
        {"a FLAC frame longer than its samples stored uncompressed", endless, 1u << 20},
        {"an XZ block header with a byte changed (its CRC-32 fails)", flipped(xz, 13), 1u << 20},
        {"an XZ index with a byte changed", flipped(xz, xz.size() - 20), 1u << 20},
        {"an XZ stream footer naming another index size", flipped(xz, xz.size() - 8), 1u << 20},
        {"a bzip2 stream whose end CRC differs from its blocks'", flipped(bz2, bz2.size() - 2), 1u << 20},
        {"a bzip2 stream running on in zeros past any block's length", bz2.substr(0, 5000) + Fill(3u << 20, 0),
         1u << 30},
        {"XML with a control code in its text", "<?xml version=\"1.0\"?><a>te\x01xt</a>", 1u << 20},
        {"XML whose root is closed by another name", "<?xml version=\"1.0\"?>\n<root><a/></rot>", 1u << 20},
        {"XML with text before its root", "<?xml version=\"1.0\"?>\ntext<a></a>", 1u << 20},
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
        {"a TIFF directory past the largest size", "II*" + std::string(1, '\0') + Le32(5000) + Fill(100, 0), 1000},
        {"a TIFF directory without entries", "MM" + std::string("\0*", 2) + Be32(8) + Fill(30, 0), 1u << 20},
        {"a TIFF directory far behind the directory that points at it",
         "II*" + std::string(1, '\0') + Le32(100000) + Fill(100000 - 8, 0) + Le16(1) + Le16(34665) + Le16(4) +
             Le32(1) + Le32(8) + Le32(0),
         1u << 20},
        {"a Matroska segment whose size was left open",
         std::string("\x1A\x45\xDF\xA3\x81h\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 17), 1u << 20},
        {"an ELF file without section headers", Elf().replace(40, 8, Le64(0)), 1u << 20},
        {"a Photoshop picture compressed with zip", Psd().replace(26 + 4 + 34 + 16, 2, Be16(2)), 1u << 20},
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

// The sector number at byte `at` of a compound file.
std::uint32_t SectorAt(const std::string& file, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 3])) << 24;
}

// Compound files too large for the header to list their whole FAT (7 MB
// and more, so built here rather than kept): the FAT's last sectors are
// named by the DIFAT, which libgsf writes after them.
TEST(FileEnd, CompoundFilesWithAFatLongerThanTheHeaderListsEndAtTheirLastSector)
{
    const std::string junk = "\x01\x02junk after the file" + Fill(3000, '\x4A');
    const std::string gsf = LargeCompound(14258);  // one DIFAT sector
    const std::string twoDifats = LargeCompound(30300);
    ASSERT_EQ(gsf.size(), (14258u + 1 + 113 + 1 + 1) * 512);
    ASSERT_EQ(SectorAt(twoDifats, 72), 2u);  // the header's DIFAT count
    const Case cases[] = {
        {"laid out as libgsf writes it, followed by slack", gsf, junk},
        {"laid out as libgsf writes it, followed by another compound file", gsf, WholeSample("small-book.xls")},
        {"with two DIFAT sectors after the FAT, followed by zeros", twoDifats, Fill(5000, 0)},
        {"with its DIFAT before the FAT", LargeCompound(14258, CompoundLayout::DifatFirst), junk},
        {"with two DIFAT sectors before the FAT, followed by another", LargeCompound(30300, CompoundLayout::DifatFirst),
         gsf},
    };
    for (const Case& c : cases) {
        const std::string device = c.file + c.after;
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{509}, std::size_t{4099}, device.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            auto finder = FinderFor(device);
            ASSERT_NE(finder, nullptr);
            EXPECT_EQ(FeedInPieces(*finder, device, piece), State::Ended);
            EXPECT_EQ(finder->Length(), c.file.size());
        }
        SCOPED_TRACE(std::string(c.what) + ", but its last byte");
        const std::string cut = c.file.substr(0, c.file.size() - 1);
        auto finder = FinderFor(cut);
        EXPECT_EQ(FeedInPieces(*finder, cut, 4099), State::Reading);
    }
}

TEST(FileEnd, CompoundFilesWithABrokenDifatAreLost)
{
    const std::string gsf = LargeCompound(14258), twoDifats = LargeCompound(30300);
    // Byte `at` of sector `sector` (the header is sector -1).
    const auto at = [](std::uint32_t sector, std::size_t byte) { return (std::size_t{sector} + 1) * 512 + byte; };
    const auto with = [](std::string s, std::size_t at, std::uint32_t value) {
        return s.replace(at, 4, Le32(value));
    };
    const std::uint32_t first = SectorAt(twoDifats, 68), second = SectorAt(twoDifats, at(first, 508));
    const std::uint32_t lastFat = SectorAt(twoDifats, at(second, (SectorAt(twoDifats, 44) - 109 - 127 - 1) * 4));
    ASSERT_EQ(second, first + 1);
    ASSERT_EQ(lastFat, first - 1);  // the FAT's last sector lies right before the DIFAT
    struct Bad {
        const char* what;
        std::string bytes;
        std::uint64_t maxSize;
    };
    const Bad cases[] = {
        {"a DIFAT chain that loops back to its first sector", with(twoDifats, at(first, 508), first), 1u << 30},
        {"a DIFAT chain that goes back to a sector passed", with(twoDifats, at(first, 508), first - 5), 1u << 30},
        {"a DIFAT chain that points past the largest size", with(twoDifats, at(first, 508), 1u << 20), 1u << 26},
        {"a DIFAT whose first sector lies past the largest size", with(gsf, 68, 1u << 20), 1u << 26},
        {"a DIFAT chain cut after its first sector", with(twoDifats, at(first, 508), 0xFFFFFFFEu), 1u << 30},
        {"a DIFAT chain that goes on past the count the header gives",
         with(gsf, at(SectorAt(gsf, 68), 508), SectorAt(gsf, 68) + 1), 1u << 30},
        {"a header that counts fewer DIFAT sectors than the FAT needs", with(twoDifats, 72, 1), 1u << 30},
        {"a DIFAT sector naming a FAT sector past the largest size", with(gsf, at(SectorAt(gsf, 68), 0), 1u << 20),
         1u << 26},
        {"a FAT whose last sector (before the DIFAT) was overwritten",
         std::string(twoDifats).replace(at(lastFat, 0), 512, Fill(512, 'J')), 1u << 30},
        {"a FAT whose last sectors lie too far before the DIFAT sector naming them",
         LargeCompound(14258, CompoundLayout::FatFirst), 1u << 30},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        auto finder = FinderFor(c.bytes, c.maxSize);
        ASSERT_NE(finder, nullptr);
        EXPECT_EQ(FeedInPieces(*finder, c.bytes + Fill(600, 'J'), 509), State::Lost);
    }
}

// Where each end-of-file marker of a sample ends (the marker and its line end).
std::vector<std::size_t> MarkerEnds(const std::string& pdf)
{
    std::vector<std::size_t> ends;
    for (std::size_t at = pdf.find("%%EOF"); at != std::string::npos; at = pdf.find("%%EOF", at + 1)) {
        std::size_t end = at + 5;
        end += end < pdf.size() && pdf[end] == '\r';
        end += end < pdf.size() && pdf[end] == '\n';
        ends.push_back(end);
    }
    return ends;
}

TEST(FileEnd, PdfCutInsideAnUpdateKeepsTheRevisionsBeforeIt)
{
    const std::string pdf = WholeSample("two-updates.pdf");
    const std::vector<std::size_t> ends = MarkerEnds(pdf);
    ASSERT_EQ(ends.size(), 3u);
    ASSERT_EQ(ends[2], pdf.size());
    // Cut inside the second update (by the next header, or the range's end).
    const std::string cut = pdf.substr(0, ends[1] + 40);
    for (std::size_t piece : {std::size_t{1}, std::size_t{509}, cut.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        auto finder = FinderFor(cut);
        ASSERT_NE(finder, nullptr);
        EXPECT_EQ(FeedInPieces(*finder, cut, piece), State::Reading);
        EXPECT_EQ(finder->Trimmed(cut.size()), ends[1]);
        EXPECT_EQ(finder->Trimmed(ends[1] + 10), ends[1]);
        EXPECT_EQ(finder->Trimmed(ends[0] + 10), ends[0]);
        // Written no further than the second revision's end, and nothing
        // after it is vouched for until the update's own marker comes.
        EXPECT_EQ(finder->Kept(), ends[1]);
        EXPECT_EQ(finder->Vouched(), ends[1]);
    }
}

TEST(FileEnd, PdfMarkersOfOtherFilesDoNotEndIt)
{
    const std::string plain = WholeSample("plain.pdf"), other = WholeSample("linearized.pdf");
    const std::size_t image = plain.find("\xFF\xD8\xFF");
    ASSERT_NE(image, std::string::npos);
    struct Cut {
        const char* what;
        std::string head;  // what is left of the PDF
    };
    const Cut cuts[] = {
        {"cut between two objects", plain.substr(0, plain.find("endobj", image) + 7)},
        {"cut inside its JPEG image's stream", plain.substr(0, image + 100)},
        {"cut inside a dictionary", plain.substr(0, plain.find("/Type") + 3)},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        // Another PDF written right after what is left: its markers name
        // offsets where the cut file has no section, so none is the cut
        // file's own, and its header is not part of the cut file.
        const std::string device = c.head + other + Fill(600, '\0');
        auto finder = FinderFor(device);
        ASSERT_NE(finder, nullptr);
        EXPECT_EQ(FeedInPieces(*finder, device, 509), State::Reading);
        EXPECT_LE(finder->Vouched(), c.head.size());
        EXPECT_EQ(finder->Trimmed(device.size()), device.size());
        EXPECT_EQ(finder->Kept(), device.size());
    }
}

TEST(FileEnd, PdfStreamsAreVouchedForAndPassedOver)
{
    // The JPEG image inside the PDF is part of it: a header there starts no
    // file of its own.
    const std::string plain = WholeSample("plain.pdf");
    const std::size_t image = plain.find("\xFF\xD8\xFF");
    const std::string head = plain.substr(0, image + 300);
    auto finder = FinderFor(head);
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(FeedInPieces(*finder, head, 64), State::Reading);
    EXPECT_EQ(finder->Vouched(), head.size());
    // A whole PDF kept uncompressed in another: its header and its markers
    // are data; the outer file ends at its own last marker.
    const std::string outer = WholeSample("attachment.pdf");
    ASSERT_NE(outer.find("%PDF-", 1), std::string::npos);
    auto whole = FinderFor(outer + WholeSample("plain.pdf"));
    EXPECT_EQ(FeedInPieces(*whole, outer + WholeSample("plain.pdf"), 4099), State::Ended);
    EXPECT_EQ(whole->Length(), outer.size());
}

TEST(FileEnd, PdfWithAWrongStartxrefKeepsUpToItsMarkerWhenCut)
{
    // The offset after "startxref" names no section (a writer that counted
    // wrong): the marker does not end the file, but a cut file keeps up to
    // it, as its trailer was followed from the file's start.
    std::string pdf = WholeSample("plain.pdf");
    const std::size_t at = pdf.rfind("startxref") + 10;
    pdf.replace(at, 1, pdf[at] == '1' ? "2" : "1");
    const std::string device = pdf + Fill(3000, '\0') + "12 0 obj\n";
    auto finder = FinderFor(device);
    EXPECT_EQ(FeedInPieces(*finder, device, 100), State::Reading);
    EXPECT_EQ(finder->Trimmed(device.size()), pdf.size());
    EXPECT_EQ(finder->Kept(), pdf.size());
    // A second header after it: nothing past it is vouched for.
    const std::string twice = pdf + WholeSample("plain.pdf");
    auto second = FinderFor(twice);
    EXPECT_EQ(FeedInPieces(*second, twice, 100), State::Reading);
    EXPECT_LE(second->Vouched(), pdf.size());
    EXPECT_EQ(second->Trimmed(twice.size()), pdf.size());
}

TEST(FileEnd, PdfUpdatesThatAreNoneEndTheFileAtItsMarker)
{
    const std::string plain = WholeSample("plain.pdf");
    struct After {
        const char* what;
        std::string bytes;
    };
    const After cases[] = {
        {"an object whose bytes turn binary", "\n7 0 obj\n<< /Type /Catalog \x01\xFE\xFF >>\nendobj\n"},
        {"white space past the gap an update may leave", std::string(1100, ' ') + "7 0 obj\n<< >>\nendobj\n"},
        {"numbers that make no object", "\n7 0 8 obj\n"},
        {"a comment", "\n%comment\n7 0 obj\n"},
        {"a stray trailer", "\nstartxref\n116\n%%EOF\n"},
    };
    for (const After& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string device = plain + c.bytes + Fill(600, 'x');
        for (std::size_t piece : {std::size_t{1}, std::size_t{33}, device.size()}) {
            auto finder = FinderFor(device);
            EXPECT_EQ(FeedInPieces(*finder, device, piece), State::Ended);
            EXPECT_EQ(finder->Length(), plain.size());
        }
    }
    // An update that has begun but never reaches its own marker keeps the
    // file open: cut, it keeps what came before the update.
    const std::string open = plain + "8 0 obj\n<< /Length 100000 >>\nstream\n" + Fill(5000, 's');
    auto finder = FinderFor(open);
    EXPECT_EQ(FeedInPieces(*finder, open, 512), State::Reading);
    EXPECT_EQ(finder->Trimmed(open.size()), plain.size());
    EXPECT_EQ(finder->Kept(), plain.size());
    EXPECT_EQ(finder->Vouched(), plain.size());
}

TEST(FileEnd, PdfFindersStayBoundedOnHostileBytes)
{
    struct Bad {
        const char* what;
        std::string bytes;
    };
    const Bad cases[] = {
        {"a string that never closes", "%PDF-1.4\n1 0 obj (" + Fill(3 << 20, 'a')},
        {"a stream without an end", "%PDF-1.4\n1 0 obj << /Length 5 0 R >> stream\n" + Fill(3 << 20, 'e')},
        {"a stream claiming more than its largest size",
         "%PDF-1.4\n1 0 obj << /Length 99999999999999999999 >> stream\n" + Fill(3 << 20, 0)},
        {"dictionaries nested without end", "%PDF-1.4\n1 0 obj " + Fill(1 << 20, '<')},
        {"markers without a trailer", "%PDF-1.4\n" + [] {
             std::string s;
             for (int i = 0; i < 20000; ++i)
                 s += "startxref\n" + std::to_string(i) + "\n%%EOF\n";
             return s;
         }()},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        // A largest size of 2 MB: the finder gives up there at the latest.
        auto finder = FinderFor(c.bytes, 2u << 20);
        ASSERT_NE(finder, nullptr);
        const State state = FeedInPieces(*finder, c.bytes, 65536);
        EXPECT_NE(state, State::Ended);
        EXPECT_LE(finder->Consumed(), c.bytes.size());
        EXPECT_LE(finder->Vouched(), std::uint64_t{2} << 20);
    }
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

// The finder is picked by the whole signature, with the zero bytes some of
// them hold, at its place in the file: a head that holds one byte less, or
// one byte changed, gets none.
TEST(FileEnd, FindersArePickedByTheirWholeSignature)
{
    using namespace std::string_literals;
    struct Head {
        std::string bytes;
        bool finder;
    };
    const std::string pad = Fill(64, 0);
    const Head heads[] = {
        {"MM\0*"s + pad, true},
        {"MM\0+"s + pad, false},
        {"RF64"s + pad, true},
        {"RF65"s + pad, false},
        {"SQLite format 3\0"s + pad, true},
        {"SQLite format 3X"s + pad, false},
        {"SQLite format 3"s, false},  // the head ends before the signature's last byte
        {"Rar!\x1A\x07\x00"s + pad, true},
        {"Rar!\x1A\x07\x01\x00"s + pad, true},
        {"Rar!\x1A\x07\x01\x01"s + pad, false},
        {"Rar!\x1A\x07\x02"s + pad, false},
        {"\xFD\x37zXZ\0"s + pad, true},
        {"\xFD\x37zXZ\x01"s + pad, false},
        {"\0\0\0\x0CjP  \r\n\x87\n"s + pad, true},
        {"\0\0\0\x0CjP  \r\n\x87\x0B"s + pad, false},
        {"\0\0\0\x0CJXL \r\n\x87\n"s + pad, true},
        {"\0\0\0\x0CJXL \r\n\x87\x0B"s + pad, false},
        {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"s + pad, true},
        {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6D"s + pad, false},
        {"\0\0\0\x18\x66typ"s + pad, true},  // MPEG-4 box names lie at offset 4
        {"ftyp"s + pad, false},
        {"\0\0\0\x18\x66ty"s, false},
        {"\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02"s + pad, true},  // MXF
        {"\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x02\x02"s + pad, false},
        {"BM"s + Fill(12, 0) + "\x28"s + pad, true},  // a 40-byte info header
        {"BM"s + Fill(12, 0) + "\x29"s + pad, false},
        {"BM"s + Fill(12, 0) + "\x28\0\0"s, false},  // the info header's size cut short
    };
    for (const Head& h : heads) {
        SCOPED_TRACE(h.bytes.substr(0, 16));
        EXPECT_EQ(FinderFor(h.bytes) != nullptr, h.finder);
    }
}

TEST(FileEnd, OnlyFormatsItCanFollowGetAFinder)
{
    EXPECT_EQ(FinderFor("!BDN" + Fill(100, 0)), nullptr);            // a mail store
    EXPECT_EQ(FinderFor("BM" + Fill(100, 0)), nullptr);              // "BM" without a known info header
    EXPECT_EQ(FinderFor(""), nullptr);
}

}  // namespace
}  // namespace torvane
