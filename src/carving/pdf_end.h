// Where a carved PDF ends, read from the file's own structure.
//
// A PDF carries no length. It ends with a trailer (a cross-reference table
// and "trailer", or a cross-reference stream), "startxref", the byte offset
// of that cross-reference section, and the "%%EOF" marker. An incremental
// update appends objects, a new cross-reference section and a new marker to
// a finished file; a linearized file has a marker after its first page's
// section as well. So a PDF holds one marker per revision, and other PDFs,
// or other data that holds the same marker, may follow it on the device.
//
// The finder reads the file as the PDF syntax cuts it into tokens (comments,
// strings, names, numbers, keywords, dictionaries) and passes over the data
// of every stream up to its "endstream" (past the stream's /Length, where the
// dictionary gives it directly). It notes where each cross-reference section
// begins: an "xref" keyword, or an object whose dictionary is of /Type /XRef.
// A marker is the file's own when the "startxref" before it names the start
// of one of those sections: offsets count from the file's first byte, so the
// marker of a PDF stored further on (or of one inside a stream) names an
// offset where this file has no section. After such a marker the file goes
// on only when an update follows ("N G obj" or "xref" after white space,
// zeros not counted as such); anything else ends it there, right after the
// marker and its line end.
//
// Bytes that do not fit the syntax outside strings, comments and streams (a
// control or high byte, a token that cannot stand between objects), and a
// second "%PDF-" header anywhere (the file was cut and another written after
// it, or it holds a PDF as it is), show that the bytes may no longer be this
// file's: the finder then vouches for nothing past them, though an own
// marker further on still ends the file. Inside an update they end the file
// at the marker before.
//
// Cut before an own marker was found (by the next header, its largest size,
// the end of the range), the file keeps what it read, or up to a marker
// whose trailer the finder followed from the file's start without a fault
// but whose offset names no section (a writer that counted wrong); cut
// after one, it keeps up to the last own marker.
//
// State is a few hundred bytes whatever the input; nothing is allocated from
// what is read.
#pragma once

#include "carving/file_end.h"

#include <cstdint>
#include <memory>

namespace torvane {

std::unique_ptr<FileEndFinder> MakePdfEndFinder(std::uint64_t maxSize);

}  // namespace torvane
