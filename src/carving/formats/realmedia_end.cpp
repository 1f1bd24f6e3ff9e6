// RealMedia: chunks with a four-letter name and a 32-bit size.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"
#include "carving/formats/record_run_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

// Follows chunks from the ".RMF" header on; the file ends before the first 8 bytes that name no
// listed chunk or give a size under 8.
class RealMediaEnd final : public RecordRunEnd {
public:
    explicit RealMediaEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 8) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        static constexpr const char* kChunks[] = {".RMF", "PROP", "MDPR", "CONT", "DATA", "INDX", "RMMD", "RJMD"};
        // Boundary holds where this header starts, so zero marks the file's first chunk.
        const bool first = Boundary() == 0;
        bool known = false;
        for (const char* c : kChunks)
            known = known || std::memcmp(r, c, 4) == 0;
        const std::uint32_t size = be.U32(4);
        // ".RMF" must come first and only first; size includes the 8-byte header.
        if (!known || (first != (std::memcmp(r, ".RMF", 4) == 0)) || size < 8) {
            if (first)
                return Lose();
            return End(Boundary());
        }
        // With size 18, the 8 header bytes are read, so 10 are skipped.
        Skip(size - 8);
        NextRecord();
    }
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeRealMediaEnd(std::uint64_t maxSize) { return std::make_unique<RealMediaEnd>(maxSize); }

}  // namespace torvane
