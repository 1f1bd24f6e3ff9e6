// Small files of the formats the carving engines follow to their end, built
// byte by byte for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace torvane::test::samples {

inline std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string Be32(std::uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
inline std::string Le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string Le64(std::uint64_t v) { return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32)); }
inline std::string Fill(std::size_t n, char c) { return std::string(n, c); }
inline std::string Upper(std::string s)
{
    for (char& c : s)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return s;
}

inline std::string JpegSegment(unsigned code, const std::string& body)
{
    return std::string("\xFF") + static_cast<char>(code) + Be16(static_cast<unsigned>(body.size() + 2)) + body;
}

// A small baseline JPEG: APP0, an Exif-like APP1 that holds a whole JPEG
// thumbnail, tables, a scan with stuffed bytes and restart markers, EOI.
inline std::string Thumbnail()
{
    return std::string("\xFF\xD8", 2) + JpegSegment(0xDB, Fill(65, 1)) + JpegSegment(0xDA, Fill(10, 0)) +
           std::string("\x12\xFF\x00\x34\xFF\xD9", 6);
}

inline std::string Jpeg(const std::string& scan = std::string("\x11\xFF\x00\x22\xFF\xD0\x33\xFF\xFF\xD1\x44", 11))
{
    return std::string("\xFF\xD8", 2) + JpegSegment(0xE0, "JFIF" + Fill(10, 0)) +
           JpegSegment(0xE1, std::string("Exif\0\0", 6) + Fill(40, 'x') + Thumbnail() + Fill(9, 'y')) +
           JpegSegment(0xDB, Fill(65, 2)) + JpegSegment(0xC0, Fill(15, 3)) + JpegSegment(0xC4, Fill(30, 4)) +
           JpegSegment(0xDA, Fill(10, 0)) + scan + std::string("\xFF\xD9", 2);
}

inline std::string PngChunk(const char* type, const std::string& data) { return Be32(static_cast<std::uint32_t>(data.size())) + type + data + "CRC!"; }

inline std::string Png()
{
    return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", Fill(13, 1)) + PngChunk("IDAT", Fill(700, 'I')) +
           PngChunk("IEND", "");
}

inline std::string Gif()
{
    std::string g = "GIF89a" + Le16(4) + Le16(4) + "\x81" + std::string("\0\0", 2) + Fill(12, 7);  // 4-entry table
    g += std::string("\x21\xF9\x04", 3) + Fill(4, 1) + std::string(1, '\0');                       // extension
    g += "\x2C" + Fill(8, 0) + "\x80" + Fill(6, 9);                                                   // image, local table
    g += std::string("\x02\x05", 2) + Fill(5, 'd') + "\x03" + Fill(3, 'e') + std::string(1, '\0');  // code size, data
    return g + ";";
}

inline std::string Riff(const char* form, std::size_t body)
{
    return "RIFF" + Le32(static_cast<std::uint32_t>(body + 4)) + form + Fill(body, 'r');
}

inline std::string Bmp(std::size_t pixels)
{
    const std::string header = "BM" + Le32(static_cast<std::uint32_t>(54 + pixels)) + Le32(0) + Le32(54) + Le32(40) +
                               Fill(36, 0);
    return header + Fill(pixels, 'p');
}

inline std::string ZipLocal(const std::string& name, const std::string& data, unsigned flags = 0, bool sized = true)
{
    const auto n = static_cast<std::uint32_t>(data.size());
    return "PK\x03\x04" + Le16(20) + Le16(flags) + Le16(8) + Le32(0) + Le32(0) + Le32(sized ? n : 0) +
           Le32(sized ? n : 0) + Le16(static_cast<unsigned>(name.size())) + Le16(0) + name + data;
}

inline std::string ZipCentral(const std::string& name)
{
    return "PK\x01\x02" + Fill(24, 0) + Le16(static_cast<unsigned>(name.size())) + Le16(4) + Le16(3) + Fill(12, 0) +
           name + "xtra" + "cmt";
}

inline std::string ZipEnd(const std::string& comment)
{
    return "PK\x05\x06" + Fill(16, 0) + Le16(static_cast<unsigned>(comment.size())) + comment;
}

inline std::string Zip()
{
    // The second member holds a whole JPEG, stored.
    return ZipLocal("a.txt", Fill(300, 'a')) + ZipLocal("b.jpg", Jpeg()) + ZipCentral("a.txt") +
           ZipCentral("b.jpg") + ZipEnd("a comment");
}

inline std::string ZipWithDescriptors()
{
    const std::string data = "PK" + Fill(200, 'z') + "PK\x07\x08" + Fill(60, 'q');  // a false descriptor inside
    return ZipLocal("s.bin", data, 8, false) + "PK\x07\x08" + Le32(0) + Le32(static_cast<std::uint32_t>(data.size())) +
           Le32(static_cast<std::uint32_t>(data.size())) + ZipCentral("s.bin") + ZipEnd("");
}

inline std::string ZipWithZip64Sizes()
{
    const std::string data = Fill(500, 'w');
    const std::string extra = Le16(1) + Le16(16) + Le64(data.size()) + Le64(data.size());
    return "PK\x03\x04" + Le16(45) + Le16(0) + Le16(8) + Le32(0) + Le32(0) + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) +
           Le16(1) + Le16(static_cast<unsigned>(extra.size())) + "-" + extra + data + ZipCentral("-") + ZipEnd("");
}

inline std::string Box(const char* type, const std::string& body)
{
    return Be32(static_cast<std::uint32_t>(body.size() + 8)) + type + body;
}

inline std::string Mp4(std::size_t media = 3000)
{
    return Box("ftyp", "isom" + Fill(8, 0)) + Box("free", "") + Box("mdat", Fill(media, 'm')) +
           Box("moov", Box("mvhd", Fill(100, 0)));
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes a frame, 418 padded.
inline std::string Mp3Frame(bool padded)
{
    return std::string("\xFF\xFB", 2) + (padded ? "\x92" : "\x90") + std::string(1, '\x64') + Fill(padded ? 414 : 413, 'f');
}

inline std::string Mp3(bool v1Tag)
{
    std::string m = "ID3" + std::string("\x04\x00\x00\x00\x00\x01\x10", 7) + Fill(0x90, 't');  // 144-byte tag
    m += Mp3Frame(false) + Mp3Frame(true) + Mp3Frame(false);
    if (v1Tag)
        m += "TAG" + Fill(125, ' ');
    return m;
}

inline std::string OggPage(unsigned type, const std::string& body)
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

inline std::string Ogg() { return OggPage(2, Fill(30, 'h')) + OggPage(0, Fill(600, 'b')) + OggPage(4, Fill(40, 'e')); }

inline std::string SevenZip()
{
    return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le32(0) + Le64(100) + Le64(30) + Le32(0) + Fill(130, 's');
}

inline std::string Sqlite()
{
    std::string h = std::string("SQLite format 3\0", 16) + Be16(1024) + Fill(6, 1) + Be32(7) + Be32(3) + Fill(60, 0) +
                    Be32(7) + Fill(4, 0);
    return h + Fill(3 * 1024 - h.size(), 'q');
}


// A little-endian TIFF: two strips, then the directory, then the strip
// arrays and an Exif directory with a value array of its own, last.
inline std::string Tiff()
{
    std::string t = "II*" + std::string(1, '\0') + Le32(8 + 600);
    t += Fill(300, 's') + Fill(300, 't');  // strips at 8 and 308
    const std::uint32_t arrays = 8 + 600 + 2 + 4 * 12 + 4;
    auto entry = [](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        return Le16(tag) + Le16(type) + Le32(count) + Le32(value);
    };
    t += Le16(4) + entry(256, 3, 1, 20) + entry(273, 4, 2, arrays) + entry(279, 4, 2, arrays + 8) +
         entry(34665, 4, 1, arrays + 16) + Le32(0);
    t += Le32(8) + Le32(308) + Le32(300) + Le32(300);
    const std::uint32_t exifValues = arrays + 16 + 2 + 12 + 4;
    t += Le16(1) + entry(37500, 7, 40, exifValues) + Le32(0);  // a maker note of 40 bytes
    return t + Fill(40, 'n');
}

inline std::string Be24(std::uint32_t v) { return static_cast<char>(v >> 16) + Be16(v & 0xFFFF); }

inline std::string FlvTag(unsigned type, const std::string& data)
{
    const auto n = static_cast<std::uint32_t>(data.size());
    return static_cast<char>(type) + Be24(n) + Fill(7, 0) + data + Be32(11 + n);
}

inline std::string Flv()
{
    return "FLV\x01\x05" + Be32(9) + Be32(0) + FlvTag(18, Fill(40, 'm')) + FlvTag(9, Fill(300, 'v')) +
           FlvTag(8, Fill(90, 'a'));
}

// Matroska: the EBML header and a segment (sizes as one- and two-byte numbers).
inline std::string Matroska()
{
    return std::string("\x1A\x45\xDF\xA3\x8A", 5) + Fill(10, 'h') + std::string("\x18\x53\x80\x67\x42\x58", 6) +
           Fill(0x258, 's');
}

inline std::string AsfObject(const std::string& guid, const std::string& body)
{
    return guid + Le64(body.size() + 24) + body;
}

inline std::string Asf()
{
    const std::string header("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string data("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string index("\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB", 16);
    return AsfObject(header, Fill(200, 'h')) + AsfObject(data, Fill(900, 'd')) + AsfObject(index, Fill(40, 'i'));
}

// A 64-bit little-endian ELF file: header, one program header, code, and
// three section headers last.
inline std::string Elf()
{
    std::string e = std::string("\x7F" "ELF\x02\x01\x01", 7) + Fill(9, 0) + Le16(2) + Le16(62) + Le32(1) + Le64(0x400000) +
                    Le64(64) + Le64(64 + 56 + 200) + Le32(0) + Le16(64) + Le16(56) + Le16(1) + Le16(64) + Le16(3) +
                    Le16(2);
    return e + Fill(56, 'p') + Fill(200, 'c') + Fill(3 * 64, 's');
}

inline std::string RealMedia()
{
    return ".RMF" + Be32(18) + Fill(10, 0) + "PROP" + Be32(50) + Fill(42, 'p') + "DATA" + Be32(300) + Fill(292, 'd');
}

inline std::string Jpeg2000()
{
    return Be32(12) + std::string("jP  \r\n\x87\n", 8) + Box("ftyp", "jp2 " + Fill(8, 0)) +
           Box("jp2h", Box("ihdr", Fill(14, 1))) + Box("jp2c", std::string("\xFF\x4F", 2) + Fill(400, 'c') + "\xFF\xD9");
}

// A Photoshop file, two channels of three rows, run-length coded.
inline std::string Psd()
{
    std::string p = "8BPS" + Be16(1) + Fill(6, 0) + Be16(2) + Be32(3) + Be32(40) + Be16(8) + Be16(3);
    p += Be32(0) + Be32(30) + Fill(30, 'r') + Be32(12) + Fill(12, 'l') + Be16(1);
    for (unsigned row : {10u, 11u, 12u, 13u, 14u, 15u})
        p += Be16(row);
    return p + Fill(75, 'd');
}

// A camera JPEG with a second, larger picture stored after its end, as the
// multi-picture index in its APP2 segment lists it. `scan` sets the primary
// picture's length.
inline std::string MultiPictureJpeg(std::size_t scan)
{
    const std::string second = Jpeg();
    auto entry = [](unsigned tag, unsigned type, std::uint32_t count, const std::string& value) {
        return Le16(tag) + Le16(type) + Le32(count) + value;
    };
    const std::string exif = JpegSegment(0xE1, std::string("Exif\0\0", 6) + Fill(20, 'x'));
    const std::size_t base = 2 + exif.size() + 4 + 4;  // the index's byte-order mark, after APP2's header and "MPF"
    const std::string tail = JpegSegment(0xDB, Fill(65, 2)) + JpegSegment(0xC0, Fill(15, 3)) +
                             JpegSegment(0xDA, Fill(10, 0)) + Fill(scan, '\x5C') + std::string("\xFF\xD9", 2);
    const std::size_t primary = base + 82 + tail.size();
    const std::string index = "II*" + std::string(1, '\0') + Le32(8) + Le16(3) + entry(0xB000, 7, 4, "0100") +
                              entry(0xB001, 4, 1, Le32(2)) + entry(0xB002, 7, 32, Le32(50)) + Le32(0) +
                              Le32(0x20030000) + Le32(static_cast<std::uint32_t>(primary)) + Le32(0) + Le32(0) +
                              Le32(0x00010002) + Le32(static_cast<std::uint32_t>(second.size())) +
                              Le32(static_cast<std::uint32_t>(primary - base)) + Le32(0);
    return std::string("\xFF\xD8", 2) + exif + JpegSegment(0xE2, std::string("MPF\0", 4) + index) + tail + second;
}

// A JPEG whose Exif thumbnail starts `at` bytes into the file (a comment
// segment after APP0 pads it there; `at` leaves room for it).
inline std::string JpegWithThumbnailAt(std::size_t at, const std::string& scan = std::string(3000, '\x5B'))
{
    const std::string head = std::string("\xFF\xD8", 2) + JpegSegment(0xE0, "JFIF" + Fill(10, 0));
    const std::string exifStart = std::string("Exif\0\0", 6) + Fill(40, 'x');
    const std::size_t before = head.size() + 4 + 4 + exifStart.size();  // COM and APP1 headers
    const std::string comment = Fill(at - before, ' ');
    return head + JpegSegment(0xFE, comment) + JpegSegment(0xE1, exifStart + Thumbnail() + Fill(9, 'y')) +
           JpegSegment(0xDB, Fill(65, 2)) + JpegSegment(0xC0, Fill(15, 3)) + JpegSegment(0xDA, Fill(10, 0)) + scan +
           std::string("\xFF\xD9", 2);
}

// An XML document with what its markup may hold: a comment and a document
// type (with an internal subset and a comment in it) before the root, attribute values with '>'
// and '/', an empty element, a CDATA section and a processing instruction
// inside, and a comment holding a would-be end tag of the root.
inline std::string Xml(const std::string& lineEnd = "\n")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + lineEnd + "<!-- a \"sample\" -->" + lineEnd +
           "<!DOCTYPE library [ <!ENTITY t \"a>b\"> <!-- it's ] here --> ]>" + lineEnd + "<library name=\"x>y\" path='a/b'>" + lineEnd +
           "  <book id=\"1\"><title>Sectors &amp; clusters</title><empty/></book>" + lineEnd +
           "  <!-- </library> -->" + lineEnd + "  <code><![CDATA[if (a < b && c > d) </library>]]></code>" + lineEnd +
           "  <?render fast?>" + lineEnd + "  <book id=\"2\" />" + lineEnd + "</library>" + lineEnd;
}

// CRC-32 as zlib computes it.
inline std::uint32_t Crc32(const std::string& s)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// RAR archives are built by hand here, from the format's documentation (no
// free tool writes them).
//
// RAR 1.5-4.x: a block is the low 16 bits of the CRC-32 of the rest of its
// header, its type, its flags, its header size, then the rest of the header.
inline std::string Rar4Block(unsigned type, unsigned flags, const std::string& rest)
{
    const std::string body = std::string(1, static_cast<char>(type)) + Le16(flags) +
                             Le16(static_cast<unsigned>(7 + rest.size())) + rest;
    return Le16(Crc32(body) & 0xFFFF) + body;
}

// A stored member: a file block (type 0x74, or 0x7A for a service block such
// as a comment; flag 0x8000: data follow; 0x100: 64-bit sizes) and its data.
inline std::string Rar4File(const std::string& name, const std::string& data, bool large = false,
                            unsigned type = 0x74)
{
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::string rest = Le32(size) + Le32(size) + "\x02" + Le32(Crc32(data)) + Le32(0x5A8E3100) + "\x1D\x30" +
                             Le16(static_cast<unsigned>(name.size())) + Le32(0x20) +
                             (large ? Le32(0) + Le32(0) : std::string()) + name;
    return Rar4Block(type, 0x8000 | (large ? 0x100 : 0), rest) + data;
}

// The marker, the archive header, three members (one with a name long
// enough that its header takes more than 256 bytes, one with 64-bit sizes),
// a comment in a service block, and the end block unless `endBlock` is
// false (as RAR 2.x wrote them).
inline std::string Rar4(bool endBlock = true, const std::string& first = Fill(300, 'a'),
                        const std::string& second = Fill(700, 'b'))
{
    const std::string rar = std::string("Rar!\x1A\x07\x00", 7) + Rar4Block(0x73, 0x0000, Le16(0) + Le32(0)) +
                            Rar4File("a.txt", first) + Rar4File(Fill(280, 'n') + ".bin", second) +
                            Rar4File("big.bin", Fill(900, 'c'), true) + Rar4File("CMT", "a comment", false, 0x7A);
    return endBlock ? rar + Rar4Block(0x7B, 0x4000, "") : rar;
}

// RAR 5: numbers of 7 bits a byte, lowest first.
inline std::string Vint(std::uint64_t v)
{
    std::string s;
    do {
        const auto b = static_cast<unsigned char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
        s += static_cast<char>(b);
        v >>= 7;
    } while (v != 0);
    return s;
}

// A header: CRC-32 of what follows it, its size, then `fields` (type, flags
// and the rest).
inline std::string Rar5Header(const std::string& fields)
{
    const std::string sized = Vint(fields.size()) + fields;
    return Le32(Crc32(sized)) + sized;
}

// A stored member (type 2, or 3 for a service header such as a comment):
// flag 0x0002, a data area follows; with `extra`, flag 0x0001 and that extra
// area at the header's end.
inline std::string Rar5File(const std::string& name, const std::string& data, unsigned type = 2,
                            const std::string& extra = "")
{
    const std::string fields = Vint(type) + Vint(extra.empty() ? 0x0002 : 0x0003) +
                               (extra.empty() ? std::string() : Vint(extra.size())) + Vint(data.size()) +
                               Vint(0x0004) + Vint(data.size()) + Vint(0x20) + Le32(Crc32(data)) + Vint(0) + Vint(0) +
                               Vint(name.size()) + name + extra;
    return Rar5Header(fields) + data;
}

// The signature, the archive header, members (one with a modification time
// in its extra area, one whose header takes more than 256 bytes), a comment
// and the end header.
inline std::string Rar5(const std::string& first = Fill(300, 'a'), const std::string& second = Fill(700, 'b'))
{
    const std::string time = Vint(10) + Vint(3) + Vint(0x0002) + Le64(0x01D9000000000000ull);
    return std::string("Rar!\x1A\x07\x01\x00", 8) + Rar5Header(Vint(1) + Vint(0) + Vint(0)) +
           Rar5File("a.txt", first, 2, time) + Rar5File(Fill(280, 'n') + ".bin", second) +
           Rar5File("CMT", "a comment", 3) + Rar5Header(Vint(5) + Vint(0) + Vint(0));
}

// A compound (OLE2) file built by hand, for what the writers at hand do not
// make: sectors of 2^`shift` bytes, the FAT in sectors `fatSectors` holding
// the entries `fat` (the rest free), the directory and the mini FAT where
// given, `count` sectors in all; sector i holds `contents` when it is
// `contentAt`, else its FAT part or a pattern.
inline std::string Compound(unsigned shift, const std::vector<std::uint32_t>& fatSectors,
                            const std::vector<std::uint32_t>& fat, std::uint32_t directory, std::uint32_t miniFat,
                            std::uint32_t count, std::uint32_t contentAt = 0xFFFFFFFFu, const std::string& contents = "")
{
    const std::size_t size = std::size_t{1} << shift, perSector = size / 4;
    std::string file = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + Fill(16, 0) + Le16(0x3E) +
                       Le16(shift == 9 ? 3 : 4) + Le16(0xFFFE) + Le16(shift) + Le16(6) + Fill(6, 0) + Le32(0) +
                       Le32(static_cast<std::uint32_t>(fatSectors.size())) + Le32(directory) + Le32(0) + Le32(4096) +
                       Le32(miniFat) + Le32(miniFat == 0xFFFFFFFEu ? 0 : 1) + Le32(0xFFFFFFFEu) + Le32(0);
    for (std::size_t i = 0; i < 109; ++i)
        file += Le32(i < fatSectors.size() ? fatSectors[i] : 0xFFFFFFFFu);
    file.resize(size, '\0');
    for (std::uint32_t s = 0; s < count; ++s) {
        std::string sector;
        const auto k = std::find(fatSectors.begin(), fatSectors.end(), s);
        if (k != fatSectors.end()) {
            const std::size_t first = static_cast<std::size_t>(k - fatSectors.begin()) * perSector;
            for (std::size_t e = first; e < first + perSector; ++e)
                sector += Le32(e < fat.size() ? fat[e] : 0xFFFFFFFFu);
        } else if (s == contentAt) {
            sector = contents;
        }
        sector.resize(size, static_cast<char>('A' + s % 26));
        file += sector;
    }
    return file;
}

// Where LargeCompound puts the DIFAT and the FAT.
enum class CompoundLayout {
    DifatLast,   // the stream, the directory, the FAT, then the DIFAT, as libgsf lays a file out
    DifatFirst,  // the stream, the directory, the DIFAT, then the FAT
    FatFirst,    // the FAT, the stream, the directory, then the DIFAT, far from the FAT's last sectors
};

// A compound file of 512-byte sectors too large for its header to list its
// whole FAT: one stream of `dataSectors` sectors, the directory (a root and
// the stream), the FAT (a sector per 128 of the file's) and the DIFAT (a
// sector per 127 FAT sectors past the header's 109). Laid out DifatLast with
// 14258 stream sectors it has the header, FAT and DIFAT that `gsf createole`
// writes for one stream of 7,300,000 bytes: 113 FAT sectors after the
// directory, then the one DIFAT sector, the file's last. `inner` (a file
// stored in the stream) starts the stream's middle sector.
inline std::string LargeCompound(std::uint32_t dataSectors, CompoundLayout layout = CompoundLayout::DifatLast,
                                 const std::string& inner = "")
{
    constexpr std::uint32_t kEnd = 0xFFFFFFFEu, kNone = 0xFFFFFFFFu;
    std::uint32_t fats = 0, difats = 0;
    for (;;) {  // the FAT and the DIFAT count their own sectors
        const std::uint32_t total = dataSectors + 1 + fats + difats;
        const std::uint32_t f = (total + 127) / 128, d = f > 109 ? (f - 109 + 126) / 127 : 0;
        if (f == fats && d == difats)
            break;
        fats = f, difats = d;
    }
    const std::uint32_t total = dataSectors + 1 + fats + difats;
    std::uint32_t data = 0, directory = dataSectors, fat = dataSectors + 1, difat = dataSectors + 1 + fats;
    if (layout == CompoundLayout::DifatFirst)
        difat = dataSectors + 1, fat = dataSectors + 1 + difats;
    if (layout == CompoundLayout::FatFirst)
        fat = 0, data = fats, directory = fats + dataSectors, difat = directory + 1;

    std::vector<std::uint32_t> table(std::size_t{fats} * 128, kNone);
    for (std::uint32_t i = 0; i < dataSectors; ++i)
        table[data + i] = i + 1 < dataSectors ? data + i + 1 : kEnd;
    table[directory] = kEnd;
    for (std::uint32_t i = 0; i < fats; ++i)
        table[fat + i] = 0xFFFFFFFDu;
    for (std::uint32_t i = 0; i < difats; ++i)
        table[difat + i] = 0xFFFFFFFCu;

    std::string file = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + Fill(16, 0) + Le16(0x3E) + Le16(3) +
                       Le16(0xFFFE) + Le16(9) + Le16(6) + Fill(6, 0) + Le32(0) + Le32(fats) + Le32(directory) +
                       Le32(0) + Le32(4096) + Le32(kEnd) + Le32(0) + Le32(difats ? difat : kEnd) + Le32(difats);
    for (std::uint32_t i = 0; i < 109; ++i)
        file += Le32(i < fats ? fat + i : kNone);
    file.resize(std::size_t{total + 1} * 512, '\0');
    const auto put = [&](std::uint32_t sector, std::size_t at, const std::string& bytes) {
        file.replace(std::size_t{sector + 1} * 512 + at, bytes.size(), bytes);
    };
    for (std::uint32_t i = 0; i < dataSectors; ++i)
        put(data + i, 0, "stream sector " + std::to_string(i) + Fill(480, static_cast<char>('a' + i % 26)));
    put(data + dataSectors / 2, 0, inner);
    for (std::size_t e = 0; e < table.size(); ++e)
        put(fat + static_cast<std::uint32_t>(e / 128), e % 128 * 4, Le32(table[e]));
    for (std::uint32_t j = 0; j < difats; ++j) {
        for (std::uint32_t k = 0; k < 127; ++k) {
            const std::uint32_t index = 109 + j * 127 + k;
            put(difat + j, k * 4, Le32(index < fats ? fat + index : kNone));
        }
        put(difat + j, 127 * 4, Le32(j + 1 < difats ? difat + j + 1 : kEnd));
    }
    // The directory: the root (no mini stream) and the stream, then unused entries.
    const auto entry = [](const std::string& name, unsigned type, std::uint32_t child, std::uint32_t start,
                          std::uint32_t size) {
        std::string e;
        for (char c : name)
            e += Le16(static_cast<unsigned char>(c));
        e.resize(64, '\0');
        e += Le16(static_cast<unsigned>(name.size() + 1) * 2) + std::string(1, static_cast<char>(type)) + '\x01' +
             Le32(kNone) + Le32(kNone) + Le32(child) + Fill(36, 0) + Le32(start) + Le32(size) + Le32(0);
        return e;
    };
    put(directory, 0, entry("Root Entry", 5, 1, kEnd, 0) + entry("Stream", 2, kNone, data, dataSectors * 512));
    for (std::size_t e = 2; e < 4; ++e)
        put(directory, e * 128, Fill(64 + 2 + 2, 0) + Le32(kNone) + Le32(kNone) + Le32(kNone));
    return file;
}

// RTF with what its text may hold: escaped braces and backslashes, a hex
// escape, and a picture stored as raw binary data ("\bin") whose bytes hold
// braces, backslashes, NUL bytes and a PNG signature.
inline std::string Rtf()
{
    const std::string picture = std::string("\x89PNG\r\n\x1A\n\0\0}}}\\{\0{", 16) + Fill(40, '\x7D');
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n{\\*\\generator hand;}\r\n"
           "\\pard\\plain A \\{brace\\} and a \\\\ backslash, caf\\'e9.\\par\r\n"
           "{\\pict\\pngblip\\picw10\\pich10\\bin" +
           std::to_string(picture.size()) + " " + picture + "}\r\n{\\b\\binx bold}\\bin0 \\par\r\n}\r\n";
}

#ifdef TORVANE_SAMPLE_DIR
// A whole file that a real tool wrote (samples/whole, make-samples.sh).
inline std::string WholeSample(const std::string& name)
{
    std::ifstream in(std::string(TORVANE_SAMPLE_DIR) + "/whole/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#endif

}  // namespace torvane::test::samples
