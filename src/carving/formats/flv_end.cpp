// Flash video: the header, then tags (audio, video, script data), each
// followed by its own size.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"
#include "carving/formats/record_run_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

class FlvEnd final : public RecordRunEnd {
public:
    explicit FlvEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 11) { Want(9); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        if (!headerDone_) {
            headerDone_ = true;
            const std::uint32_t header = be.U32(5);
            if (length != 9 || std::memcmp(r, "FLV", 3) != 0 || header < 9)
                return Lose();
            Skip(header - 9 + 4);  // and the first tag's "previous size"
            return NextRecord();
        }
        const std::uint8_t type = r[0];
        if (type != 8 && type != 9 && type != 18)
            return End(Boundary());
        const std::uint32_t data = be.U24(1);
        Skip(std::uint64_t{data} + 4);
        NextRecord();
    }

private:
    bool headerDone_ = false;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeFlvEnd(std::uint64_t maxSize) { return std::make_unique<FlvEnd>(maxSize); }

}  // namespace torvane
