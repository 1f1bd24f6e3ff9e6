// Carved files that end at their own last byte: real-format files planted on
// small devices, carved by both searches, must come out byte for byte, with
// nothing split off them and nothing added.
#include "carving/carving_search_job.h"

#include "carving_test_support.h"
#include "format_samples.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

namespace torvane {
namespace {

using namespace test::samples;
using test::ListOf;
using test::Sig;

struct PlantedFile {
    std::uint64_t offset;  // on the device
    std::string bytes;
    std::string extension;  // as carved
};

SignatureList Formats(bool upper)
{
    const auto ext = [upper](const char* e) { return upper ? test::samples::Upper(e) : std::string(e); };
    return ListOf({Sig(ext(".jpg"), 1 << 30, "FFD8FFE0"), Sig(ext(".jpg"), 1 << 30, "FFD8FFE1"),
                   Sig(ext(".jpg"), 1 << 30, "FFD8FFDB"), Sig(ext(".png"), 1 << 30, "89504E470D0A1A0A"),
                   Sig(ext(".zip"), 1 << 30, "504B0304"), Sig(ext(".pdf"), 1 << 30, "255044462D"),
                   Sig(ext(".mp4"), 1 << 30, "6674797069736F6D", 5), Sig(ext(".flac"), 1 << 30, "664C614300000022"),
                   Sig(ext(".xz"), 1 << 30, "FD377A585A00"), Sig(ext(".bz2"), 1 << 30, "314159265359", 5),
                   Sig(ext(".xml"), 1 << 30, "3C3F786D6C20"), Sig(ext(".doc"), 1 << 30, "D0CF11E0A1B11AE1"),
                   Sig(ext(".rar"), 1 << 30, "526172211A0700"), Sig(ext(".rar"), 1 << 30, "526172211A070100"),
                   Sig(ext(".rtf"), 1 << 30, "7B5C72746631"), Sig(ext(".mxf"), 1 << 30, "060E2B34020501010D010201"),
                   Sig(ext(".mkv"), 1 << 30, "1A45DFA3"), Sig(ext(".jxl"), 1 << 30, "0000000C4A584C200D0A870A"),
                   Sig(ext(".eml"), 1 << 30, "52657475726E2D506174683A")});
}

class CarvingEndsTest : public ::testing::Test {
protected:
    // Plants `files` on a pattern device of `size` bytes and runs one search
    // over all of it with blocks of `blockSectors` sectors.
    // `fileSystem`: the destination (null: the real one). The search's byte
    // counters are left in `written` and `kept`.
    std::vector<CarvedFile> Carve(bool photo, std::uint64_t size, const std::vector<PlantedFile>& files,
                                  std::uint32_t blockSectors = kCarvingBlockSectors,
                                  TargetFileSystem* fileSystem = nullptr)
    {
        device = std::make_shared<test::SparseDevice>(size, test::SectorPattern, "pattern");
        for (const PlantedFile& f : files)
            device->Write(f.offset, f.bytes);
        events.Clear();
        CarvingSearchRequest base;
        base.device = device;
        base.startSector = 0;
        base.endSector = (size + kSectorSize - 1) / kSectorSize;
        base.destination = dir.path().string();
        base.blockSectors = blockSectors;
        base.fileSystem = fileSystem;
        std::unique_ptr<CarvingSearchJob> job;
        if (photo) {
            PhotoSearchRequest request;
            static_cast<CarvingSearchRequest&>(request) = base;
            request.general = Formats(false);
            job = std::make_unique<PhotoSearchJob>(request, &events);
        } else {
            SignatureSearchRequest request;
            static_cast<CarvingSearchRequest&>(request) = base;
            request.modeText = "Signature";
            request.general = Formats(true);
            job = std::make_unique<SignatureSearchJob>(request, &events);
        }
        EXPECT_TRUE(job->RunHere());
        written = job->Counters().bytesWritten.load();
        kept = job->Counters().bytesKept.load();
        return events.files;
    }

    // Each planted file came out once, whole, and nothing else did.
    void ExpectWhole(const std::vector<CarvedFile>& carved, const std::vector<PlantedFile>& files, bool photo)
    {
        ASSERT_EQ(carved.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE("planted file " + std::to_string(i) + " at byte " + std::to_string(files[i].offset));
            const std::string bytes = test::ReadFile(carved[i].path);
            EXPECT_EQ(carved[i].size, files[i].bytes.size());
            EXPECT_EQ(bytes.size(), files[i].bytes.size());
            EXPECT_TRUE(bytes == files[i].bytes) << "not the planted bytes";
            EXPECT_EQ(carved[i].firstSector, files[i].offset / kSectorSize);
            EXPECT_EQ(carved[i].extension, photo ? files[i].extension : test::samples::Upper(files[i].extension));
        }
    }

    test::TempDir dir;
    test::RecordingEvents events;
    std::shared_ptr<test::SparseDevice> device;
    std::uint64_t written = 0, kept = 0;
};

TEST_F(CarvingEndsTest, FilesComeOutByteForByte)
{
    const std::string thumbed = JpegWithThumbnailAt(1024);
    ASSERT_EQ(thumbed.compare(1024, 4, "\xFF\xD8\xFF\xDB"), 0);
    const std::string png = Png(), jpeg = Jpeg(), zip = Zip(), mp4 = Mp4();
    // Its second picture starts a sector: before, that cut it short there.
    std::string camera = MultiPictureJpeg(1000);
    camera = MultiPictureJpeg(1000 + (512 - (camera.size() - Jpeg().size()) % 512) % 512);
    ASSERT_EQ((camera.size() - Jpeg().size()) % 512, 0u);
    // It ends 4 bytes before a block end; that it ended shows only in the
    // next block, whose first bytes are no box.
    const std::string shortOfBlock = Mp4(3000 + (512 - (Mp4().size() + 4) % 512) % 512);
    ASSERT_EQ((shortOfBlock.size() + 4) % 512, 0u);
    struct Case {
        const char* what;
        std::uint64_t size;
        std::uint32_t blockSectors;
        std::vector<PlantedFile> files;
    };
    const Case cases[] = {
        // The thumbnail starts a sector of its own: before, it cut its
        // picture short there and came out as a picture of its own.
        {"a JPEG whose Exif thumbnail starts a sector", 40 * 512, 512, {{5 * 512, thumbed, "jpg"}}},
        {"a camera JPEG whose second picture starts a sector", 40 * 512, 512, {{5 * 512, camera, "jpg"}}},
        // Before, each kept the slack up to the next header's sector.
        {"files ending inside a sector, the next after some slack",
         64 * 512,
         512,
         {{3 * 512, jpeg, "jpg"}, {10 * 512, png, "png"}, {20 * 512, thumbed, "jpg"}}},
        // Before, only the first was found.
        {"files stored back to back, the later ones at no sector boundary",
         64 * 512,
         512,
         {{2 * 512, jpeg, "jpg"},
          {2 * 512 + jpeg.size(), png, "png"},
          {2 * 512 + jpeg.size() + png.size(), thumbed, "jpg"}}},
        // Blocks of 4 KB: the thumbnail and the ends fall in later blocks
        // than the starts, and the second file starts right after the first
        // in the block's last sector.
        {"files running across block ends",
         64 * 512,
         8,
         {{7 * 512, thumbed, "jpg"}, {7 * 512 + thumbed.size(), jpeg, "jpg"}, {24 * 512, png, "png"}}},
        {"an MPEG-4 file ending a few bytes before a block end",
         64 * 512,
         8,
         {{(24 * 512 - shortOfBlock.size() - 4), shortOfBlock, "mp4"}}},
        // The same with a PNG right after it, in the block's last 4 bytes,
        // and a JPEG right after that. Before, the MPEG-4 file closed at the
        // next block's start and nothing was probed at its end: the PNG was
        // not found and the JPEG came out in its place.
        {"a file right after one whose end shows only in the next block",
         64 * 512,
         8,
         {{(24 * 512 - shortOfBlock.size() - 4), shortOfBlock, "mp4"},
          {24 * 512 - 4, png, "png"},
          {24 * 512 - 4 + png.size(), jpeg, "jpg"}}},
        // Before, the last sector's zeros past the device's end were carved too.
        {"a file ending with a device whose size is no whole number of sectors",
         30 * 512 + png.size(),
         512,
         {{4 * 512, jpeg, "jpg"}, {30 * 512, png, "png"}}},
    };
    for (const Case& c : cases) {
        for (bool photo : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (photo ? ", Photo Search" : ", signature search"));
            ExpectWhole(Carve(photo, c.size, c.files, c.blockSectors), c.files, photo);
        }
    }
}

TEST_F(CarvingEndsTest, AudioArchivesAndDocumentsComeOutByteForByte)
{
    // FLAC, XZ, bzip2 and XML files written by real tools: each one stored
    // at a sector and the next right after it. Before, each ran on to the
    // next header's sector, and those after it were not found.
    const std::string flac = WholeSample("stereo-mid_side.flac"), xz = WholeSample("blocks.xz");
    const std::string bz2 = WholeSample("three-blocks.bz2"), xml = Xml();
    const std::string piped = WholeSample("piped.flac"), streams = WholeSample("two-streams.bz2");
    ASSERT_FALSE(flac.empty() || xz.empty() || bz2.empty() || piped.empty() || streams.empty());
    const std::uint64_t second = 2 * 512 + flac.size() + xz.size() + 3 * 512;
    const std::uint64_t third = (second + bz2.size() + xml.size() + 512) / 512 * 512 + 2 * 512;
    const std::vector<PlantedFile> files = {
        {2 * 512, flac, "flac"},
        {2 * 512 + flac.size(), xz, "xz"},
        {second / 512 * 512, bz2, "bz2"},
        {second / 512 * 512 + bz2.size(), xml, "xml"},
        {third, piped, "flac"},  // no sample count: it ends where the next bytes make no frame
        {third + piped.size(), streams, "bz2"},
    };
    const std::uint64_t size = (third + piped.size() + streams.size()) / 512 * 512 + 4 * 512;
    for (std::uint32_t blockSectors : {std::uint32_t{8}, kCarvingBlockSectors}) {
        for (bool photo : {true, false}) {
            SCOPED_TRACE(std::string(photo ? "Photo Search" : "signature search") + ", blocks of " +
                         std::to_string(blockSectors) + " sectors");
            ExpectWhole(Carve(photo, size, files, blockSectors), files, photo);
        }
    }
}

TEST_F(CarvingEndsTest, AnArchiveKeepsTheFilesStoredInIt)
{
    // A ZIP holding a stored JPEG that starts a sector, an MPEG-4 file right
    // after it: the signature search looks for all three and carves the ZIP
    // and the MPEG-4 file whole, and no JPEG out of the ZIP.
    const std::string first = ZipLocal("a.txt", Fill(300, 'a'));
    const std::string name = Fill((512 - (first.size() + 30 + 5) % 512) % 512, 'n') + "b.jpg";
    ASSERT_EQ((first.size() + 30 + name.size()) % 512, 0u);
    const std::string zip = first + ZipLocal(name, Jpeg()) + ZipCentral("a.txt") + ZipCentral(name) + ZipEnd("");
    const std::vector<PlantedFile> files = {{1024, zip, "zip"}, {1024 + zip.size(), Mp4(), "mp4"}};
    ExpectWhole(Carve(false, 64 * 512, files), files, false);
}

TEST_F(CarvingEndsTest, CompoundFilesRarArchivesAndRtfKeepTheFilesStoredInThem)
{
    // A compound file holding a ZIP archive that starts a sector, RAR
    // archives of both kinds holding a JPEG that starts a sector, an RTF
    // document holding a PNG picture as binary data that starts a sector.
    // Before, each was cut where the file inside began, and ran on past its
    // end up to the next header.
    const std::string ole = WholeSample("three-streams.ole");
    ASSERT_EQ(ole.compare(512, 4, "PK\x03\x04"), 0);
    const auto sectorShort = [](const std::string& bytes, const char* inner) {
        return (512 - bytes.find(inner) % 512) % 512;
    };
    std::string rar4 = Rar4(true, Fill(300, 'a'), Jpeg());
    rar4 = Rar4(true, Fill(300 + sectorShort(rar4, "\xFF\xD8\xFF"), 'a'), Jpeg());
    std::string rar5 = Rar5(Fill(300, 'a'), Jpeg());
    rar5 = Rar5(Fill(300 + sectorShort(rar5, "\xFF\xD8\xFF"), 'a'), Jpeg());
    const auto rtfWith = [](std::size_t text) {
        return "{\\rtf1\\ansi " + Fill(text, 't') + "{\\pict\\pngblip\\bin" + std::to_string(Png().size()) + " " +
               Png() + "}}\r\n";
    };
    const std::string rtf = rtfWith(100 + sectorShort(rtfWith(100), "\x89PNG"));
    ASSERT_EQ(rar4.find("\xFF\xD8\xFF") % 512, 0u);
    ASSERT_EQ(rar5.find("\xFF\xD8\xFF") % 512, 0u);
    ASSERT_EQ(rtf.find("\x89PNG") % 512, 0u);
    const std::uint64_t second = (2 * 512 + ole.size() + rar4.size()) / 512 * 512 + 3 * 512;
    const std::vector<PlantedFile> files = {
        {2 * 512, ole, "doc"},
        {2 * 512 + ole.size(), rar4, "rar"},
        {second, rar5, "rar"},
        {second + rar5.size(), rtf, "rtf"},
        {second + rar5.size() + rtf.size(), Png(), "png"},
    };
    const std::uint64_t size = (second + rar5.size() + rtf.size() + Png().size()) / 512 * 512 + 4 * 512;
    for (bool photo : {true, false}) {
        SCOPED_TRACE(photo ? "Photo Search" : "signature search");
        ExpectWhole(Carve(photo, size, files, 8), files, photo);
    }
}

TEST_F(CarvingEndsTest, AnMxfFileKeepsThePacksThatStartItsSectors)
{
    // An MXF file as ffmpeg writes it: its primer pack, partitions and random
    // index pack start sectors, and each holds the bytes the signature looks
    // for. Before, the file was cut after its first sector and every pack
    // came out as a file of its own.
    const std::string mxf = WholeSample("clip.mxf");
    ASSERT_EQ(mxf.compare(512, 14, "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x05"), 0);
    const std::uint64_t second = (2 * 512 + mxf.size()) / 512 * 512 + 3 * 512;
    const std::vector<PlantedFile> files = {
        {2 * 512, mxf, "mxf"}, {2 * 512 + mxf.size(), Png(), "png"}, {second, mxf, "mxf"}};
    const std::uint64_t size = (second + mxf.size()) / 512 * 512 + 4 * 512;
    for (std::uint32_t blockSectors : {std::uint32_t{8}, kCarvingBlockSectors}) {
        for (bool photo : {true, false}) {
            SCOPED_TRACE(std::string(photo ? "Photo Search" : "signature search") + ", blocks of " +
                         std::to_string(blockSectors) + " sectors");
            ExpectWhole(Carve(photo, size, files, blockSectors), files, photo);
        }
    }
}

TEST_F(CarvingEndsTest, FilesThatEndAfterTheirLastBoxOrElementComeOutByteForByte)
{
    // Two files of a format stored one right after the other, the second
    // again after some slack, then a PNG right after it:
    // - Matroska and WebM files whose Segment's size was left open, as a
    //   recorder streaming them writes them;
    // - JPEG XL files in their box container, as cjxl writes them.
    // Before, each ran on to the next header's sector.
    struct Case {
        const char* what;
        std::string first, second;
        const char* extension;
    };
    const Case cases[] = {
        {"Matroska and WebM written to a pipe", WholeSample("piped.mkv"), WholeSample("live.webm"), "mkv"},
        {"JPEG XL", WholeSample("recompressed.jxl"), WholeSample("boxed.jxl"), "jxl"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.first.empty() || c.second.empty());
        const std::uint64_t later = (2 * 512 + c.first.size() + c.second.size()) / 512 * 512 + 3 * 512;
        const std::vector<PlantedFile> files = {{2 * 512, c.first, c.extension},
                                                {2 * 512 + c.first.size(), c.second, c.extension},
                                                {later, c.second, c.extension},
                                                {later + c.second.size(), Png(), "png"}};
        const std::uint64_t size = (later + c.second.size() + Png().size()) / 512 * 512 + 4 * 512;
        for (bool photo : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (photo ? ", Photo Search" : ", signature search"));
            ExpectWhole(Carve(photo, size, files, 8), files, photo);
        }
    }
}

TEST_F(CarvingEndsTest, AnEmailEndsWhereItsTextDoes)
{
    // An e-mail followed by the zeros of a fresh card's slack and a JPEG
    // some sectors on: before, the message ran on to the JPEG. Another
    // message whose last sector's slack holds old text, right before a
    // PDF: its text shows no end, and the PDF's header still starts a file.
    const std::string mail = WholeSample("mail.eml"), jpeg = Jpeg(), pdf = WholeSample("plain.pdf");
    ASSERT_FALSE(mail.empty() || pdf.empty());
    const std::uint64_t jpegAt = (2 * 512 + mail.size()) / 512 * 512 + 4 * 512;
    const std::uint64_t secondMail = (jpegAt + jpeg.size()) / 512 * 512 + 2 * 512;
    const std::uint64_t pdfAt = (secondMail + mail.size()) / 512 * 512 + 512;
    const std::string oldText = mail + Fill(pdfAt - secondMail - mail.size(), 't');
    const std::vector<PlantedFile> files = {{2 * 512, mail + std::string(jpegAt - 2 * 512 - mail.size(), '\0'), "eml"},
                                            {jpegAt, jpeg, "jpg"},
                                            {secondMail, oldText, "eml"},
                                            {pdfAt, pdf, "pdf"}};
    const std::uint64_t size = (pdfAt + pdf.size()) / 512 * 512 + 4 * 512;
    const std::vector<CarvedFile> carved = Carve(false, size, files, 8);
    ASSERT_EQ(carved.size(), 4u);
    EXPECT_TRUE(test::ReadFile(carved[0].path) == mail);
    EXPECT_TRUE(test::ReadFile(carved[1].path) == jpeg);
    EXPECT_TRUE(test::ReadFile(carved[2].path) == oldText);
    EXPECT_EQ(carved[3].firstSector, pdfAt / 512);
    EXPECT_TRUE(test::ReadFile(carved[3].path) == pdf);
}

TEST_F(CarvingEndsTest, ALargeCompoundFileKeepsThePictureStoredInIt)
{
    // A 7 MB compound file, its FAT too long for the header to list, laid
    // out as libgsf writes it (the DIFAT last), holding a JPEG that starts a
    // sector; a PNG right after it. Before, the compound file was cut where
    // the JPEG began, and the JPEG ran on to the PNG.
    const std::string ole = LargeCompound(14258, CompoundLayout::DifatLast, Jpeg());
    const std::vector<PlantedFile> files = {{2 * 512, ole, "doc"}, {2 * 512 + ole.size(), Png(), "png"}};
    const std::uint64_t size = (2 * 512 + ole.size() + Png().size()) / 512 * 512 + 4 * 512;
    for (bool photo : {true, false}) {
        SCOPED_TRACE(photo ? "Photo Search" : "signature search");
        ExpectWhole(Carve(photo, size, files), files, photo);
    }
}

TEST_F(CarvingEndsTest, AFileOverwrittenByAnotherEndsWhereTheOtherBegins)
{
    // A JPEG whose scan was overwritten from sector 6 on by a whole JPEG:
    // the first runs to sector 6, as a file of an unknown format would; the
    // second comes out whole.
    const std::string damaged = Jpeg(Fill(5000, '\x5B'));
    const std::string whole = Jpeg();
    device = nullptr;
    for (bool photo : {true, false}) {
        SCOPED_TRACE(photo ? "Photo Search" : "signature search");
        const std::vector<CarvedFile> carved =
            Carve(photo, 40 * 512, {{2 * 512, damaged, "jpg"}, {6 * 512, whole, "jpg"}});
        ASSERT_EQ(carved.size(), 2u);
        EXPECT_EQ(carved[0].size, 4u * 512);
        EXPECT_TRUE(test::ReadFile(carved[0].path) == test::DeviceBytes(*device, 2 * 512, 4 * 512));
        EXPECT_TRUE(test::ReadFile(carved[1].path) == whole);
    }
}

TEST_F(CarvingEndsTest, ABzip2StreamOverwrittenByAnotherFileEndsWhereTheOtherBegins)
{
    // The stream was overwritten from sector 22 on by a JPEG and other
    // data: nothing after the last mark before it vouches for the bytes
    // there, so the JPEG comes out whole and the stream runs up to it.
    const std::string bz2 = WholeSample("three-blocks.bz2"), jpeg = Jpeg();
    ASSERT_GT(bz2.size(), 20u * 512);
    for (bool photo : {true, false}) {
        SCOPED_TRACE(photo ? "Photo Search" : "signature search");
        const std::vector<CarvedFile> carved = Carve(photo, 80 * 512, {{2 * 512, bz2.substr(0, 20 * 512), "bz2"}, {22 * 512, jpeg, "jpg"}});
        ASSERT_EQ(carved.size(), 2u);
        EXPECT_EQ(carved[0].size, 20u * 512);
        EXPECT_TRUE(test::ReadFile(carved[0].path) == bz2.substr(0, 20 * 512));
        EXPECT_TRUE(test::ReadFile(carved[1].path) == jpeg);
    }
}

TEST_F(CarvingEndsTest, AStreamedArchiveCutShortEndsAtTheNextHeader)
{
    // A ZIP member whose sizes were to follow its data, and nothing after
    // it fits: the ZIP runs to the next header as a file of unknown format
    // would, and the files after it come out whole.
    const std::string cut = ZipLocal("s.bin", Fill(3000, 'z'), 8, false);
    const std::string mp4 = Mp4(), zip = Zip();
    const std::vector<CarvedFile> carved =
        Carve(false, 60 * 512, {{2 * 512, cut, "zip"}, {12 * 512, mp4, "mp4"}, {30 * 512, zip, "zip"}});
    ASSERT_EQ(carved.size(), 3u);
    EXPECT_EQ(carved[0].size, 10u * 512);
    EXPECT_TRUE(test::ReadFile(carved[1].path) == mp4);
    EXPECT_TRUE(test::ReadFile(carved[2].path) == zip);
}

// The end of each end-of-file marker of a PDF (with its line end).
std::vector<std::size_t> PdfMarkerEnds(const std::string& pdf)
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

TEST_F(CarvingEndsTest, PdfsEndAtTheirOwnEndWhateverFollows)
{
    const std::string plain = WholeSample("plain.pdf"), linearized = WholeSample("linearized.pdf"),
                      updated = WholeSample("two-updates.pdf"), streams = WholeSample("xref-stream-update.pdf"),
                      attachment = WholeSample("attachment.pdf");
    // Text that holds a trailer and a marker of its own, as another PDF's
    // pieces or a text about PDFs would.
    const std::string text = "trailer\n<< /Size 6 >>\nstartxref\n421\n%%EOF\n" + Fill(900, 't') + "\n%%EOF\n";
    struct Case {
        const char* what;
        std::uint64_t size;
        std::vector<PlantedFile> files;
        std::vector<std::pair<std::uint64_t, std::string>> other;  // planted, carved by nobody
    };
    const Case cases[] = {
        // Before, each ran up to the last marker before the next header.
        {"PDFs with one, two and three markers, text with markers between them",
         80 * 512,
         {{2 * 512, plain, "pdf"}, {20 * 512, linearized, "pdf"}, {40 * 512, updated, "pdf"},
          {70 * 512, Png(), "png"}},
         {{10 * 512, text}, {30 * 512, text}, {50 * 512, text}}},
        {"PDFs stored back to back",
         60 * 512,
         {{3 * 512, updated, "pdf"},
          {3 * 512 + updated.size(), streams, "pdf"},
          {3 * 512 + updated.size() + streams.size(), plain, "pdf"},
          {30 * 512, attachment, "pdf"}},
         {}},
        {"a PDF holding another PDF uncompressed, text with markers after it",
         60 * 512,
         {{1 * 512, attachment, "pdf"}, {50 * 512, Png(), "png"}},
         {{20 * 512, text}}},
    };
    for (const Case& c : cases) {
        for (std::uint32_t blockSectors : {4u, 512u}) {
            for (bool photo : {true, false}) {
                SCOPED_TRACE(std::string(c.what) + (photo ? ", Photo Search" : ", signature search") +
                             ", blocks of " + std::to_string(blockSectors) + " sectors");
                std::vector<PlantedFile> all = c.files;
                for (const auto& [offset, bytes] : c.other)
                    all.push_back({offset, bytes, ""});
                const std::vector<CarvedFile> carved = Carve(photo, c.size, all, blockSectors);
                ExpectWhole(carved, c.files, photo);
            }
        }
    }
}

TEST_F(CarvingEndsTest, APdfOverwrittenInItsLastUpdateKeepsTheRevisionsBefore)
{
    // A PNG written over the last update, from a sector on: the PDF keeps
    // its first two revisions, up to the second marker.
    const std::string updated = WholeSample("two-updates.pdf");
    const std::vector<std::size_t> ends = PdfMarkerEnds(updated);
    ASSERT_EQ(ends.size(), 3u);
    const std::uint64_t start = 3 * 512;
    const std::uint64_t png = (start + ends[1] + 511) / 512 * 512;
    ASSERT_LT(png, start + updated.size());
    for (bool photo : {true, false}) {
        SCOPED_TRACE(photo ? "Photo Search" : "signature search");
        const std::vector<CarvedFile> carved =
            Carve(photo, 40 * 512, {{start, updated, "pdf"}, {png, Png(), "png"}}, 4);
        ExpectWhole(carved, {{start, updated.substr(0, ends[1]), "pdf"}, {png, Png(), "png"}}, photo);
    }
}

TEST_F(CarvingEndsTest, OnlyWhatAFileKeepsIsWritten)
{
    // Blocks of 2 KB: the PDFs run across block ends, and whether the bytes
    // after a marker are the file's shows only in a later block.
    const std::string plain = WholeSample("plain.pdf"), updated = WholeSample("two-updates.pdf"),
                      linearized = WholeSample("linearized.pdf");
    // Bytes after a PDF that begin as an update would, but never reach a
    // marker of their own: the PDF ends at its marker.
    const std::string unfinished = "8 0 obj\n<< /Length 900000 >>\nstream\n" + Fill(60000, 's');
    struct Case {
        const char* what;
        std::uint64_t size;
        std::vector<PlantedFile> files;
        std::vector<std::pair<std::uint64_t, std::string>> other;
    };
    const Case cases[] = {
        // Before, the PDF was written up to the PNG (62 KB) and then cut
        // back: a destination with room for what is kept failed.
        {"a PDF followed by an update that never ends, then a PNG",
         200 * 512,
         {{2 * 512, plain, "pdf"}, {190 * 512, Png(), "png"}},
         {{2 * 512 + plain.size(), unfinished}}},
        {"a PDF whose updates run across block ends, then a PNG", 60 * 512,
         {{3 * 512, updated, "pdf"}, {40 * 512, Png(), "png"}}, {}},
        {"a linearized PDF, then a PNG", 60 * 512, {{1 * 512, linearized, "pdf"}, {30 * 512, Png(), "png"}}, {}},
    };
    for (const Case& c : cases) {
        for (bool photo : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (photo ? ", Photo Search" : ", signature search"));
            std::vector<PlantedFile> all = c.files;
            for (const auto& [offset, bytes] : c.other)
                all.push_back({offset, bytes, ""});
            std::uint64_t wanted = 0;
            for (const PlantedFile& f : c.files)
                wanted += f.bytes.size();
            // Room for exactly what the carved files keep.
            test::InjectingFileSystem target;
            target.writeLimit = wanted;
            const std::vector<CarvedFile> carved = Carve(photo, c.size, all, 4, &target);
            EXPECT_EQ(events.QuestionsOf(kMessageQuestion), 0u);
            ExpectWhole(carved, c.files, photo);
            EXPECT_EQ(target.Written(), wanted);
            EXPECT_EQ(written, wanted);
            EXPECT_EQ(kept, wanted);
        }
    }
}

TEST_F(CarvingEndsTest, AFileWithoutAnEndInTheRangeKeepsWhatTheRangeHolds)
{
    // A JPEG cut by the end of the device keeps every byte up to it.
    const std::string jpeg = JpegWithThumbnailAt(1024);
    const std::uint64_t size = 4 * 512 + 1500;
    for (bool photo : {true, false}) {
        SCOPED_TRACE(photo ? "Photo Search" : "signature search");
        const std::vector<CarvedFile> carved = Carve(photo, size, {{4 * 512, jpeg, "jpg"}});
        ASSERT_EQ(carved.size(), 1u);
        EXPECT_TRUE(test::ReadFile(carved[0].path) == jpeg.substr(0, 1500));
    }
}

std::uint32_t Le32At(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;)
        v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

// Where the JPEG of each frame of an AVI begins: the bytes after the header
// of each "00dc" chunk of its movie list.
std::vector<std::uint64_t> AviFrameStarts(const std::string& avi)
{
    std::vector<std::uint64_t> starts;
    std::size_t at = avi.find("movi");
    if (at == std::string::npos)
        return starts;
    for (at += 4; at + 8 <= avi.size();) {
        const std::string id = avi.substr(at, 4);
        const std::uint32_t size = Le32At(avi, at + 4);
        if (id == "idx1")
            break;
        if (id == "00dc")
            starts.push_back(at + 8);
        at += 8 + std::size_t{size} + (size & 1);
    }
    return starts;
}

TEST_F(CarvingEndsTest, ThePhotoSearchPassesOverTheFramesOfAMotionJpegAvi)
{
    // A Motion-JPEG AVI laid so that one of its frames starts a sector, in
    // the middle of a block or at a block's start (its chunk header then
    // ends the block before), and a photo right after the video: the photo
    // comes out, the frame does not. Each frame in turn.
    const std::string avi = WholeSample("mjpeg.avi");
    const std::string photo = Jpeg();
    const std::vector<std::uint64_t> frames = AviFrameStarts(avi);
    ASSERT_EQ(frames.size(), 10u);
    constexpr std::uint32_t kBlockSectors = 8;
    constexpr std::uint64_t kBlock = kBlockSectors * 512;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        ASSERT_EQ(avi.substr(frames[k], 3), "\xFF\xD8\xFF");
        for (std::uint64_t inBlock : {std::uint64_t{3 * 512}, std::uint64_t{0}}) {
            SCOPED_TRACE("frame " + std::to_string(k) + (inBlock ? " inside a block" : " at a block's start"));
            const std::uint64_t frameAt = (2 * kBlock + frames[k] + kBlock - 1) / kBlock * kBlock + inBlock;
            const std::uint64_t aviAt = frameAt - frames[k];
            const std::uint64_t photoAt = (aviAt + avi.size() + 511) / 512 * 512;
            const std::uint64_t size = photoAt + photo.size() + 4 * 512;
            const std::vector<PlantedFile> files = {{photoAt, photo, "jpg"}};
            const std::vector<CarvedFile> carved = Carve(true, size, {{aviAt, avi, "avi"}, files[0]}, kBlockSectors);
            ExpectWhole(carved, files, true);
        }
    }
}

TEST_F(CarvingEndsTest, AFrameAtTheStartOfTheRangeStillComesOut)
{
    // Nothing before the range is looked at: a video cut so that its range
    // starts at a frame gives that frame, as a picture of its own.
    const std::string avi = WholeSample("mjpeg.avi");
    const std::vector<std::uint64_t> frames = AviFrameStarts(avi);
    ASSERT_GE(frames.size(), 2u);
    const std::string cut = avi.substr(frames[1]);
    const std::uint32_t frameSize = Le32At(avi, frames[1] - 4);
    const std::vector<CarvedFile> carved = Carve(true, (cut.size() + 511) / 512 * 512 + 2 * 512, {{0, cut, "avi"}}, 8);
    ASSERT_EQ(carved.size(), 1u);
    EXPECT_EQ(carved[0].firstSector, 0u);
    EXPECT_EQ(carved[0].extension, "jpg");
    EXPECT_TRUE(test::ReadFile(carved[0].path) == avi.substr(frames[1], frameSize));
}

TEST_F(CarvingEndsTest, OnlyAVideoFrameChunkHeaderBeforeAPhotoPassesItOver)
{
    // The 8 bytes before a photo that starts a sector, in the middle of a
    // block or ending the block before: only the header of a chunk that
    // holds a video frame, of a size a frame can have, hides the photo.
    struct Case {
        const char* what;
        std::string before;
        bool found;
    };
    const std::vector<Case> cases = {
        {"a compressed frame's chunk", "00dc" + Le32(4000), false},
        {"an uncompressed frame's chunk", "07db" + Le32(4000), false},
        {"a frame's chunk of the smallest size", "99dc" + Le32(64), false},
        {"a frame's chunk of the largest size", "12dc" + Le32(64u << 20), false},
        {"a chunk too small for a JPEG", "00dc" + Le32(63), true},
        {"a chunk larger than any frame", "00dc" + Le32((64u << 20) + 1), true},
        {"a chunk of zero bytes", "00dc" + Le32(0), true},
        {"an audio chunk", "01wb" + Le32(4000), true},
        {"a stream number that is no number", "0xdc" + Le32(4000), true},
        {"an id in upper case", "00DC" + Le32(4000), true},
        {"a RIFF list", "LIST" + Le32(4000), true},
        {"zeros", Fill(8, '\0'), true},
        {"text", "padding!", true},
    };
    const std::string photo = Jpeg();
    for (const Case& c : cases) {
        for (std::uint64_t photoAt : {std::uint64_t{11 * 512}, std::uint64_t{16 * 512}}) {
            SCOPED_TRACE(std::string(c.what) + (photoAt % (8 * 512) ? " inside a block" : " at a block's start"));
            ASSERT_EQ(c.before.size(), 8u);
            const std::vector<PlantedFile> files = {{photoAt, photo, "jpg"}};
            const std::vector<CarvedFile> carved =
                Carve(true, 32 * 512, {{photoAt - 8, c.before, "none"}, files[0]}, 8);
            if (c.found)
                ExpectWhole(carved, files, true);
            else
                EXPECT_TRUE(carved.empty());
        }
    }
}

}  // namespace
}  // namespace torvane
