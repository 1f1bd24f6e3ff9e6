// The end finders of the formats whose structure shows where a carved file
// ends, one factory per format (or per family of formats read alike). Each
// lives in the file of this folder named after it; the table in
// end_finder_table.cpp picks one by the file's first bytes.
#pragma once

#include "carving/file_end.h"

#include <cstdint>
#include <memory>

namespace torvane {

// Pictures.
std::unique_ptr<FileEndFinder> MakeJpegEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakePngEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeGifEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeTiffEnd(std::uint64_t maxSize);  // and the camera raw formats on it
std::unique_ptr<FileEndFinder> MakePsdEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeJpeg2000End(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeJpegXlEnd(std::uint64_t maxSize);  // in its box container

// Files whose header gives their whole length.
std::unique_ptr<FileEndFinder> MakeBmpEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeSevenZipEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeSqliteEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeElfEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeRf64End(std::uint64_t maxSize);  // WAVE past 4 GB

// Sound and video.
std::unique_ptr<FileEndFinder> MakeRiffEnd(std::uint64_t maxSize);   // WAVE, AVI, WebP
std::unique_ptr<FileEndFinder> MakeMpeg4End(std::uint64_t maxSize);  // MPEG-4, QuickTime, HEIF
std::unique_ptr<FileEndFinder> MakeFlvEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeMatroskaEnd(std::uint64_t maxSize);  // Matroska and WebM
std::unique_ptr<FileEndFinder> MakeAsfEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeRealMediaEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeMxfEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeMp3End(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeOggEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeFlacEnd(std::uint64_t maxSize);

// Archives and compressed streams.
std::unique_ptr<FileEndFinder> MakeZipEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeRar4End(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeRar5End(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeXzEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeBzip2End(std::uint64_t maxSize);

// Documents.
std::unique_ptr<FileEndFinder> MakeOleEnd(std::uint64_t maxSize);  // OLE2 compound files
std::unique_ptr<FileEndFinder> MakeXmlEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeRtfEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakeMailEnd(std::uint64_t maxSize);
std::unique_ptr<FileEndFinder> MakePdfEnd(std::uint64_t maxSize);

}  // namespace torvane
