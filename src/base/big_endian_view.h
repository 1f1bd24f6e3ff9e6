// A bounds-checked big-endian view over bytes read from a device: the
// records of the file formats whose numbers are stored most significant byte
// first (PNG chunks, MPEG-4 boxes, FLAC and bzip2 headers, Photoshop
// sections, SQLite headers...).
//
// It is ByteView with the other byte order (one template, base/byte_view.h):
// each load states the offset and the width it reads; a load that would reach
// outside the view returns 0, so hostile bytes can never make a reader reach
// outside its buffer. Has() tells a caller beforehand whether a field lies inside.
// The view does not own its bytes: they must outlive it.
#pragma once

#include "base/byte_view.h"

namespace torvane {

using BigEndianView = BasicByteView<std::endian::big>;

}  // namespace torvane
