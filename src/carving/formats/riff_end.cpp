// RIFF files (WAVE, AVI, WebP): the size in the header; an AVI past 1 GB
// goes on in further "AVIX" RIFF lists right after the first.
#include "carving/formats/format_ends.h"

#include "base/byte_view.h"
#include "carving/formats/record_run_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

class RiffEnd final : public RecordRunEnd {
public:
    explicit RiffEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 12) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const ByteView le(r, length);
        const bool first = Boundary() == 0;
        const std::uint32_t size = le.U32(4);
        if (first) {
            if (std::memcmp(r, "RIFF", 4) != 0 || size < 4)
                return Lose();
            avi_ = std::memcmp(r + 8, "AVI ", 4) == 0;
        } else if (!avi_ || std::memcmp(r, "RIFF", 4) != 0 || std::memcmp(r + 8, "AVIX", 4) != 0 || size < 4) {
            return End(Boundary());
        }
        Skip(size - 4);
        if (!avi_)
            return Skip(0, true);  // nothing follows a WAVE or WebP file's list
        NextRecord();
    }

private:
    bool avi_ = false;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeRiffEnd(std::uint64_t maxSize) { return std::make_unique<RiffEnd>(maxSize); }

}  // namespace torvane
