// Ogg: pages, each a 27-byte header and a table of segment sizes that add up
// to its body; the file ends with the page on which every logical stream
// that began has ended, or before the first bytes that make no page.
#include "carving/formats/format_ends.h"

#include "carving/formats/record_run_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

class OggEnd final : public RecordRunEnd {
public:
    explicit OggEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 27) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        if (segments_) {
            segments_ = false;
            std::uint64_t body = 0;
            for (std::size_t i = 0; i < length; ++i)
                body += r[i];
            return AfterPage(body);
        }
        if (std::memcmp(r, "OggS", 4) != 0 || r[4] != 0) {
            if (Boundary() == 0)
                return Lose();
            return End(Boundary());
        }
        if (r[5] & 2)
            ++open_;  // the first page of a logical stream
        if (r[5] & 4)
            ++closed_;  // its last page
        if (r[26] == 0)
            return AfterPage(0);
        segments_ = true;
        Want(r[26]);
    }

private:
    void AfterPage(std::uint64_t body)
    {
        // Every stream that began has ended: so has the file.
        if (open_ > 0 && closed_ >= open_)
            return Skip(body, true);
        Skip(body);
        NextRecord();
    }

    bool segments_ = false;
    std::uint32_t open_ = 0;
    std::uint32_t closed_ = 0;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeOggEnd(std::uint64_t maxSize) { return std::make_unique<OggEnd>(maxSize); }

}  // namespace torvane
