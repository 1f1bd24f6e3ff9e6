// Photoshop (PSD and PSB): header, three sections of stated length, then
// the merged picture: raw, or run-length coded rows whose byte counts come
// first.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

// Reads a 26-byte header, three length-prefixed sections and the 2-byte compression method, then
// skips the picture data. For raw data it skips a computed size. For run-length coded data it
// first reads one byte count per row of every channel and sums them.
class PsdEnd final : public FileEndFinder {
public:
    explicit PsdEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(26); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        switch (step_) {
        case Step::Header: {
            const std::uint32_t version = be.U16(4);
            channels_ = be.U16(12);
            height_ = be.U32(14);
            width_ = be.U32(18);
            depth_ = be.U16(22);
            // Beyond the signature and version, these bounds reject headers that would yield
            // absurd row counts or sizes.
            if (std::memcmp(r, "8BPS", 4) != 0 || (version != 1 && version != 2) || channels_ == 0 ||
                channels_ > 56 || height_ == 0 || width_ == 0 || height_ > 300000 || width_ > 300000 ||
                (depth_ != 1 && depth_ != 8 && depth_ != 16 && depth_ != 32))
                return Lose();
            large_ = version == 2;
            step_ = Step::Section;
            return Want(4);
        }
        case Step::Section: {
            // A record of 8 bytes is only requested for a version 2 length.
            const std::uint64_t size = length == 8 ? be.U64(0) : be.U32(0);
            Skip(size);
            if (++sections_ < 3)
                return Want(sections_ == 2 && large_ ? 8 : 4);
            step_ = Step::Compression;
            return Want(2);
        }
        case Step::Compression: {
            const std::uint32_t method = be.U16(0);
            const std::uint64_t rows = std::uint64_t{channels_} * height_;
            if (method == 0) {
                // Bytes per row are rounded up to whole bytes: width 10 at depth 1 gives (10+7)/8
                // = 2.
                const std::uint64_t row = (std::uint64_t{width_} * depth_ + 7) / 8;
                return Skip(rows * row, true);
            }
            if (method != 1)
                return Lose();  // compressed with zip: no sizes to go by
            countsLeft_ = rows;
            step_ = Step::Counts;
            return NextCounts();
        }
        case Step::Counts: {
            const std::size_t size = large_ ? 4 : 2;
            // The sum goes in data_, which grows across every batch of counts.
            for (std::size_t at = 0; be.Has(at, size); at += size)
                data_ += large_ ? be.U32(at) : be.U16(at);
            countsLeft_ -= length / size;
            if (countsLeft_ > 0)
                return NextCounts();
            return Skip(data_, true);
        }
        }
    }

private:
    enum class Step { Header, Section, Compression, Counts };

    void NextCounts()
    {
        const std::size_t size = large_ ? 4 : 2;
        // Requests whole counts only, at most kRecordBytes' worth. With 1000 rows of 2-byte counts
        // it asks for 2000 bytes, or less when kRecordBytes is smaller, and the remaining counts
        // come in later records.
        Want(static_cast<std::size_t>(std::min<std::uint64_t>(countsLeft_, kRecordBytes / size)) * size);
    }

    Step step_ = Step::Header;
    std::uint32_t channels_ = 0, height_ = 0, width_ = 0, depth_ = 0;
    bool large_ = false;
    int sections_ = 0;
    std::uint64_t countsLeft_ = 0;
    std::uint64_t data_ = 0;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakePsdEnd(std::uint64_t maxSize) { return std::make_unique<PsdEnd>(maxSize); }

}  // namespace torvane
