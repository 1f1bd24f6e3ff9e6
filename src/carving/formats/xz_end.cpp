// XZ: the stream header, blocks, the index and the stream footer. A
// block's header (with its CRC-32) names its filters; its LZMA2 data is a
// run of chunks with their sizes, ended by a zero byte; padding to four
// bytes and the check follow. The index lists as many blocks as were read
// and matches their sizes and its CRC-32; the footer gives the index's size
// and the header's flags again, and ends the file.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"
#include "base/byte_view.h"
#include "base/crc32.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

class XzEnd final : public FileEndFinder {
public:
    explicit XzEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(12); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        const ByteView le(r, length);
        switch (step_) {
        case Step::Header:
            if (std::memcmp(r, "\xFD" "7zXZ\0", 6) != 0 || r[6] != 0 || (r[7] & 0xF0) != 0 ||
                (Crc32Update(0xFFFFFFFFu, r + 6, 2) ^ 0xFFFFFFFFu) != le.U32(8))
                return Lose();
            flags_ = be.U16(6);
            checkBytes_ = CheckBytes(r[7]);
            return NextBlock();
        case Step::BlockStart:
            if (r[0] == 0) {
                // The index.
                indexStart_ = Position() - 1;
                crc_ = Crc32Update(0xFFFFFFFFu, r, 1);
                vliAt_ = 0;
                vli_ = 0;
                step_ = Step::Index;
                return Want(1);
            }
            blockStart_ = Position() - 1;
            blockHead_ = r[0];
            step_ = Step::BlockHeader;
            return Want(static_cast<std::size_t>(r[0]) * 4 + 3);  // at most 1,023: more than a record
        case Step::BlockHeader:
            if (!BlockHeader(r, length))
                return Lose();
            dataStart_ = Position();
            firstChunk_ = true;
            step_ = Step::Chunk;
            return Want(1);
        case Step::Chunk:
            return Chunk(r[0]);
        case Step::ChunkSizes: {
            if (control_ >= 0xC0 && (r[4] >= 9 * 5 * 5 || (r[4] % 9) + (r[4] / 9) % 5 > 4))
                return Lose();  // lc + lp above 4, or no such properties
            Skip(control_ >= 0x80 ? be.U16(2) + 1u : be.U16(0) + 1u);
            step_ = Step::Chunk;
            return Want(1);
        }
        case Step::Padding:
            for (std::size_t i = 0; i < length; ++i) {
                if (r[i] != 0)
                    return Lose();
            }
            Skip(checkBytes_);
            return NextBlock();
        case Step::Index:
            crc_ = Crc32Update(crc_, r, 1);
            return IndexByte(r[0]);
        case Step::IndexEnd: {
            for (std::size_t i = 0; i + 4 < length; ++i) {
                if (r[i] != 0)
                    return Lose();
            }
            crc_ = Crc32Update(crc_, r, length - 4);
            if ((crc_ ^ 0xFFFFFFFFu) != le.U32(length - 4))
                return Lose();
            indexBytes_ = Position() - indexStart_;
            step_ = Step::Footer;
            return Want(12);
        }
        case Step::Footer:
            if ((Crc32Update(0xFFFFFFFFu, r + 4, 6) ^ 0xFFFFFFFFu) != le.U32(0) ||
                (std::uint64_t{le.U32(4)} + 1) * 4 != indexBytes_ || be.U16(8) != flags_ ||
                r[10] != 'Y' || r[11] != 'Z')
                return Lose();
            return EndHere();
        }
    }

private:
    enum class Step { Header, BlockStart, BlockHeader, Chunk, ChunkSizes, Padding, Index, IndexEnd, Footer };

    static std::uint32_t CheckBytes(std::uint8_t type)
    {
        return type == 0 ? 0 : 4u << ((type - 1) / 3);
    }

    void NextBlock()
    {
        step_ = Step::BlockStart;
        Want(1);
    }

    // A variable-length integer of up to nine bytes at r[at]; false if it
    // runs past `end`.
    static bool Vli(const std::uint8_t* r, std::size_t& at, std::size_t end, std::uint64_t& value)
    {
        value = 0;
        for (unsigned i = 0; i < 9 && at < end; ++i) {
            const std::uint8_t b = r[at++];
            value |= std::uint64_t{b & 0x7Fu} << (7 * i);
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }

    bool BlockHeader(const std::uint8_t* r, std::size_t length)
    {
        // r: the header after its size byte; its last four bytes are its CRC-32.
        const ByteView le(r, length);
        const std::size_t end = length - 4;
        std::uint32_t crc = Crc32Update(0xFFFFFFFFu, &blockHead_, 1);
        crc = Crc32Update(crc, r, end);
        if ((crc ^ 0xFFFFFFFFu) != le.U32(end))
            return false;
        const std::uint8_t flags = r[0];
        if (flags & 0x3C)
            return false;
        std::size_t at = 1;
        compressed_ = 0;
        std::uint64_t unused = 0;
        if ((flags & 0x40) && (!Vli(r, at, end, compressed_) || compressed_ == 0 || compressed_ > MaxSize()))
            return false;
        if ((flags & 0x80) && !Vli(r, at, end, unused))
            return false;
        std::uint64_t id = 0;
        for (unsigned f = 0; f <= (flags & 3u); ++f) {
            std::uint64_t props = 0;
            if (!Vli(r, at, end, id) || !Vli(r, at, end, props) || props > end - at)
                return false;
            at += static_cast<std::size_t>(props);
        }
        for (; at < end; ++at) {
            if (r[at] != 0)
                return false;
        }
        return id == 0x21;  // the last filter is LZMA2
    }

    void Chunk(std::uint8_t control)
    {
        if (control == 0) {
            // The end of the block's data.
            const std::uint64_t data = Position() - dataStart_;
            if (firstChunk_ || (compressed_ != 0 && compressed_ != data))
                return Lose();
            const std::uint64_t unpadded = dataStart_ - blockStart_ + data + checkBytes_;
            unpaddedSum_ += unpadded;
            ++blocks_;
            const std::size_t padding = static_cast<std::size_t>((4 - Position() % 4) % 4);
            if (padding == 0) {
                Skip(checkBytes_);
                return NextBlock();
            }
            step_ = Step::Padding;
            return Want(padding);
        }
        // The first chunk resets the dictionary; an LZMA chunk before any
        // properties were given is no chunk.
        const bool reset = control == 1 || control >= 0xE0;
        if ((firstChunk_ && !reset) || (control > 2 && control < 0x80) || (control >= 0x80 && control < 0xC0 && !props_))
            return Lose();
        firstChunk_ = false;
        props_ = props_ || control >= 0xC0;
        control_ = control;
        step_ = Step::ChunkSizes;
        Want(control < 0x80 ? 2 : control >= 0xC0 ? 5 : 4);
    }

    // The index: the number of records, then each record's unpadded and
    // uncompressed sizes, one byte at a time.
    void IndexByte(std::uint8_t b)
    {
        if (vliBytes_ == 9)
            return Lose();
        vli_ |= std::uint64_t{b & 0x7Fu} << (7 * vliBytes_++);
        if (b & 0x80)
            return Want(1);
        const std::uint64_t value = vli_;
        vli_ = 0;
        vliBytes_ = 0;
        if (vliAt_ == 0) {
            if (value != blocks_)
                return Lose();
        } else if (vliAt_ % 2 == 1) {
            indexUnpadded_ += value;
            if (indexUnpadded_ > unpaddedSum_)
                return Lose();
        }
        ++vliAt_;
        if (vliAt_ < 1 + 2 * blocks_)
            return Want(1);
        if (indexUnpadded_ != unpaddedSum_)
            return Lose();
        step_ = Step::IndexEnd;
        Want(static_cast<std::size_t>((4 - (Position() - indexStart_) % 4) % 4) + 4);
    }

    Step step_ = Step::Header;
    std::uint32_t flags_ = 0;
    std::uint32_t checkBytes_ = 0;
    std::uint8_t blockHead_ = 0;
    std::uint64_t blockStart_ = 0, dataStart_ = 0, compressed_ = 0;
    bool firstChunk_ = true;
    bool props_ = false;
    std::uint8_t control_ = 0;
    std::uint64_t blocks_ = 0, unpaddedSum_ = 0;
    std::uint64_t indexStart_ = 0, indexBytes_ = 0, indexUnpadded_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t vli_ = 0, vliAt_ = 0;
    unsigned vliBytes_ = 0;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeXzEnd(std::uint64_t maxSize) { return std::make_unique<XzEnd>(maxSize); }

}  // namespace torvane
