// Windows Media (ASF): top-level objects, each a GUID and a 64-bit size.
#include "carving/formats/format_ends.h"

#include "base/byte_view.h"
#include "carving/formats/record_run_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

// Reads each 24-byte object header: a 16-byte GUID, then a little-endian 64-bit size that counts
// these 24 bytes. It skips the rest of the object and asks for the next header.
class AsfEnd final : public RecordRunEnd {
public:
    explicit AsfEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 24) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const ByteView le(r, length);
        static constexpr const char* kObjects[] = {
            "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C",  // header
            "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C",  // data
            "\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB",  // simple index
            "\xD3\x29\xE2\xD6\xDA\x35\xD1\x11\x90\x34\x00\xA0\xC9\x03\x49\xBE",  // index
            "\xF8\x03\xB1\xFE\xAD\x12\x64\x4C\x84\x0F\x2A\x1D\x2F\x7A\xD4\x8C",  // media object index
            "\xD0\x3F\xB7\x3C\x4A\x0C\x03\x48\x95\x3D\xED\xF7\xB6\x22\x8F\x0C",  // timecode index
        };
        // The first object must be the header object, and no later one may be. A bad first record
        // loses the finder; a later unknown GUID, a second header object or a size below 24 ends
        // the file where that record starts.
        const bool first = Boundary() == 0;
        int kind = -1;
        for (int i = 0; i < 6; ++i) {
            if (std::memcmp(r, kObjects[i], 16) == 0)
                kind = i;
        }
        const std::uint64_t size = le.U64(16);
        // A size below 24 is refused here because size - 24 would otherwise wrap around to a huge
        // skip.
        if (kind < 0 || (!first && kind == 0) || (first && kind != 0) || size < 24) {
            if (first)
                return Lose();
            return End(Boundary());
        }
        // For example, a data object of size 1,000,024 skips 1,000,000 bytes after its header;
        // Skip loses the finder if that passes the largest size.
        Skip(size - 24);
        NextRecord();
    }
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeAsfEnd(std::uint64_t maxSize) { return std::make_unique<AsfEnd>(maxSize); }

}  // namespace torvane
