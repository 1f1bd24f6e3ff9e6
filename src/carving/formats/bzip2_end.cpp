// bzip2: "BZh" and the block size, then blocks that start with a 48-bit
// mark and their CRC at any bit; the stream ends with another 48-bit mark,
// the CRC of the blocks' CRCs, and the bits that pad it to a byte. The marks
// are looked for bit by bit; a stream whose CRCs do not combine to the one
// at its end is lost. Streams written one after the other (by parallel
// compressors) are one file.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"
#include "carving/formats/record_run_end.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

class Bzip2End final : public RecordRunEnd {
public:
    explicit Bzip2End(std::uint64_t maxSize) : RecordRunEnd(maxSize, 10) { NextRecord(); }

    // Up to a few megabytes lie between two marks: a file written over the
    // rest of a stream is not taken for its blocks.
    std::uint64_t Vouched() const override { return inStream_ ? markAt_ / 8 : Consumed(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        if (std::memcmp(r, "BZh", 3) != 0 || r[3] < '1' || r[3] > '9' || (be.U64(2) & kMask) != kBlockMark) {
            if (Boundary() == 0)
                return Lose();
            return End(Boundary());
        }
        // No block is stored in more bytes than its largest size's symbols
        // at the longest Huffman code (20 bits), with its tables.
        blockLimitBits_ = static_cast<std::uint64_t>(r[3] - '0') * 100000 * 20 + (std::uint64_t{1} << 23);
        window_ = be.U64(2);
        bit_ = Position() * 8;
        markAt_ = bit_;
        crcEnd_ = bit_ + 32;
        endMark_ = false;
        combined_ = 0;
        inStream_ = true;
        StartScanning();
    }

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i) {
            window_ = (window_ << 8) | data[i];
            bit_ += 8;
            if (crcEnd_ != 0) {
                if (bit_ < crcEnd_)
                    continue;
                const auto crc = static_cast<std::uint32_t>(window_ >> (bit_ - crcEnd_));
                crcEnd_ = 0;
                if (!endMark_) {
                    combined_ = ((combined_ << 1) | (combined_ >> 31)) ^ crc;
                    continue;
                }
                if (crc != combined_) {
                    Lose();
                    return i + 1;
                }
                // The stream ends with this byte: perhaps another follows.
                inStream_ = false;
                StopScanning();
                NextRecordAt(Position() + i + 1);
                return i + 1;
            }
            // The byte before the newest lies inside a mark that ends in the
            // newest: it tells at which shifts one may.
            const unsigned shifts = kShifts[(window_ >> 8) & 0xFF];
            for (unsigned shift = 8; shifts != 0 && shift-- > 0;) {
                if (((shifts >> shift) & 1) == 0)
                    continue;
                const std::uint64_t bits = (window_ >> shift) & kMask;
                if (bits == kBlockMark || bits == kEndMark) {
                    markAt_ = bit_ - shift;
                    crcEnd_ = markAt_ + 32;
                    endMark_ = bits == kEndMark;
                    break;
                }
            }
            if (bit_ - markAt_ > blockLimitBits_) {
                Lose();
                return i + 1;
            }
        }
        return length;
    }

private:
    static constexpr std::uint64_t kMask = 0xFFFFFFFFFFFFull;
    static constexpr std::uint64_t kBlockMark = 0x314159265359ull;
    static constexpr std::uint64_t kEndMark = 0x177245385090ull;
    static constexpr std::array<std::uint8_t, 256> kShifts = [] {
        std::array<std::uint8_t, 256> t{};
        for (unsigned k = 0; k < 8; ++k) {
            t[(kBlockMark >> (8 - k)) & 0xFF] |= static_cast<std::uint8_t>(1u << k);
            t[(kEndMark >> (8 - k)) & 0xFF] |= static_cast<std::uint8_t>(1u << k);
        }
        return t;
    }();

    std::uint64_t window_ = 0;    // the last 64 bits read
    std::uint64_t bit_ = 0;       // bits read
    std::uint64_t markAt_ = 0;    // the bit after the last mark
    std::uint64_t crcEnd_ = 0;    // the bit after the CRC being read, or 0
    bool endMark_ = false;
    std::uint32_t combined_ = 0;
    std::uint64_t blockLimitBits_ = 0;
    bool inStream_ = false;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeBzip2End(std::uint64_t maxSize) { return std::make_unique<Bzip2End>(maxSize); }

}  // namespace torvane
