// PNG: the signature, then chunks up to IEND.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

// Reads the 8-byte signature, then one 8-byte chunk header at a time (a big-endian length, then
// four type letters), skipping each chunk's data and its 4-byte CRC until IEND. Any header that is
// not four ASCII letters loses the file.
class PngEnd final : public FileEndFinder {
public:
    explicit PngEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(8); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        if (first_) {
            first_ = false;
            if (std::memcmp(r, "\x89PNG\r\n\x1A\n", 8) != 0)
                return Lose();
            return Want(8);
        }
        const std::uint32_t size = be.U32(0);
        for (int i = 4; i < 8; ++i) {
            const bool letter = (r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z');
            if (!letter)
                return Lose();
        }
        // Lengths above 2^31-1 are refused.
        if (size > 0x7FFFFFFFu)
            return Lose();
        const bool last = std::memcmp(r + 4, "IEND", 4) == 0;
        // For IEND, whose length is 0, this skips just the 4 CRC bytes, and no further header is
        // asked for.
        Skip(std::uint64_t{size} + 4, last);  // data and CRC
        if (!last)
            Want(8);
    }

private:
    bool first_ = true;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakePngEnd(std::uint64_t maxSize) { return std::make_unique<PngEnd>(maxSize); }

}  // namespace torvane
