// Which end finder reads a carved file, by the bytes it starts with: a table
// of signatures (and where in the file each lies), tried in order; the first
// row that the file's head holds picks the finder.
#include "carving/formats/format_ends.h"

#include "base/byte_view.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace torvane {
namespace {

using namespace std::string_view_literals;

using MakeFinder = std::unique_ptr<FileEndFinder> (*)(std::uint64_t maxSize);

// "BM" alone starts too many other things: a BMP also needs the size of one
// of the known info headers after its file header.
bool BmpInfoHeader(ByteView head)
{
    if (!head.Has(14, 4))
        return false;
    const std::uint32_t info = head.U32(14);
    return info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124;
}

struct EndFinderRow {
    std::string_view signature;
    std::size_t at;  // where in the file the signature lies
    MakeFinder make;
    bool (*alsoNeeds)(ByteView head) = nullptr;
};

// The order matters only where two rows could match the same head: the
// MPEG-4 box names at offset 4 come last, after every signature at offset 0.
constexpr EndFinderRow kRows[] = {
    {"\xFF\xD8\xFF"sv, 0, MakeJpegEnd},
    {"II*\0"sv, 0, MakeTiffEnd},
    {"MM\0*"sv, 0, MakeTiffEnd},
    {"\x89PNG\r\n\x1A\n"sv, 0, MakePngEnd},
    {"8BPS"sv, 0, MakePsdEnd},
    {"GIF87a"sv, 0, MakeGifEnd},
    {"GIF89a"sv, 0, MakeGifEnd},
    {"BM"sv, 0, MakeBmpEnd, BmpInfoHeader},
    {"RIFF"sv, 0, MakeRiffEnd},
    {"RF64"sv, 0, MakeRf64End},
    {"7z\xBC\xAF\x27\x1C"sv, 0, MakeSevenZipEnd},
    {"SQLite format 3\0"sv, 0, MakeSqliteEnd},
    {"PK\x03\x04"sv, 0, MakeZipEnd},
    {"\x7F\x45LF"sv, 0, MakeElfEnd},
    {"FLV\x01"sv, 0, MakeFlvEnd},
    {"\x1A\x45\xDF\xA3"sv, 0, MakeMatroskaEnd},
    {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv, 0, MakeAsfEnd},
    {".RMF"sv, 0, MakeRealMediaEnd},
    {"\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01"sv, 0, MakeMxfEnd},
    {"\0\0\0\x0CjP  \r\n\x87\n"sv, 0, MakeJpeg2000End},
    {"\0\0\0\x0CJXL \r\n\x87\n"sv, 0, MakeJpegXlEnd},
    {"ID3"sv, 0, MakeMp3End},
    {"OggS"sv, 0, MakeOggEnd},
    {"fLaC"sv, 0, MakeFlacEnd},
    {"\xFD\x37zXZ\0"sv, 0, MakeXzEnd},
    {"BZh"sv, 0, MakeBzip2End},
    {"<?xml"sv, 0, MakeXmlEnd},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, 0, MakeOleEnd},
    {"Rar!\x1A\x07\x00"sv, 0, MakeRar4End},
    {"Rar!\x1A\x07\x01\x00"sv, 0, MakeRar5End},
    {"{\\rtf"sv, 0, MakeRtfEnd},
    {"Return-Path:"sv, 0, MakeMailEnd},
    {"%PDF-"sv, 0, MakePdfEnd},
    {"ftyp"sv, 4, MakeMpeg4End},
    {"moov"sv, 4, MakeMpeg4End},
    {"mdat"sv, 4, MakeMpeg4End},
    {"wide"sv, 4, MakeMpeg4End},
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeFileEndFinder(const std::uint8_t* head, std::size_t length, std::uint64_t maxSize)
{
    const ByteView bytes(head, length);
    for (const EndFinderRow& row : kRows) {
        if (bytes.Matches(row.at, row.signature) && (!row.alsoNeeds || row.alsoNeeds(bytes)))
            return row.make(maxSize);
    }
    return nullptr;
}

}  // namespace torvane
