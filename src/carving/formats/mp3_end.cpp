// MP3: an ID3 v2 tag (its size in 7-bit bytes), then MPEG audio frames, each
// of the length its header's bit rate, sample rate and padding give, up to
// an ID3 v1 tag or the first bytes that make no frame.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"
#include "carving/formats/record_run_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

class Mp3End final : public RecordRunEnd {
public:
    explicit Mp3End(std::uint64_t maxSize) : RecordRunEnd(maxSize, 4) { Want(10); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        if (!tagDone_) {
            tagDone_ = true;
            if (length != 10 || std::memcmp(r, "ID3", 3) != 0 || r[3] == 0xFF || r[4] == 0xFF)
                return Lose();
            std::uint64_t size = 0;
            for (int i = 6; i < 10; ++i) {
                if (r[i] & 0x80)
                    return Lose();
                size = (size << 7) | r[i];
            }
            if (r[5] & 0x10)
                size += 10;  // a footer
            Skip(size);
            return NextRecord();
        }
        const std::uint32_t frame = FrameLength(be.U32(0));
        if (frame >= 4) {
            Skip(frame - 4);
            return NextRecord();
        }
        if (std::memcmp(r, "TAG", 3) == 0)
            return Skip(128 - 4, true);  // an ID3 v1 tag closes the stream
        End(Boundary());
    }

private:
    static std::uint32_t FrameLength(std::uint32_t h)
    {
        if ((h & 0xFFE00000u) != 0xFFE00000u)
            return 0;
        const unsigned version = (h >> 19) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
        const unsigned layer = (h >> 17) & 3;    // 1: III, 2: II, 3: I
        const unsigned rateIndex = (h >> 12) & 15;
        const unsigned freqIndex = (h >> 10) & 3;
        const unsigned padding = (h >> 9) & 1;
        if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || freqIndex == 3)
            return 0;
        static constexpr std::uint16_t kRates[5][14] = {
            {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
            {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
            {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
            {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2 and 2.5, I
            {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2 and 2.5, II and III
        };
        static constexpr std::uint32_t kFreqs[3] = {44100, 48000, 32000};
        const bool v1 = version == 3;
        const int table = v1 ? (layer == 3 ? 0 : layer == 2 ? 1 : 2) : (layer == 3 ? 3 : 4);
        const std::uint32_t rate = kRates[table][rateIndex - 1] * 1000u;
        const std::uint32_t freq = kFreqs[freqIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        if (layer == 3)
            return (12 * rate / freq + padding) * 4;
        if (layer == 1 && !v1)
            return 72 * rate / freq + padding;
        return 144 * rate / freq + padding;
    }

    bool tagDone_ = false;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeMp3End(std::uint64_t maxSize) { return std::make_unique<Mp3End>(maxSize); }

}  // namespace torvane
