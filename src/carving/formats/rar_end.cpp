// RAR 1.5 to 4.x: the marker block, the archive header, then blocks of a
// 7-byte base (CRC, type, flags, header size), some with data after their
// header (file and service blocks always, others with flag 0x8000), up to
// the end-of-archive block. The low 16 bits of each header's CRC-32 must
// match. Archives of RAR 2.x have no end block: such an archive ends after
// its last whole block, where the next bytes make no block.
#include "carving/formats/format_ends.h"

#include "base/byte_view.h"
#include "base/crc32.h"
#include "carving/formats/record_run_end.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

class Rar4End final : public RecordRunEnd {
public:
    explicit Rar4End(std::uint64_t maxSize) : RecordRunEnd(maxSize, 7) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const ByteView le(r, length);
        if (step_ == Step::Marker) {
            if (std::memcmp(r, "Rar!\x1A\x07\x00", 7) != 0)
                return Lose();
            step_ = Step::Base;
            return NextRecord();
        }
        if (step_ == Step::Rest)
            return Rest(r, length);
        type_ = r[2];
        flags_ = le.U16(3);
        const std::uint32_t size = le.U16(5);
        const bool main = type_ == 0x73, file = type_ == 0x74 || type_ == 0x7A;
        if (first_ ? !main : (type_ < 0x74 || type_ > 0x7B))
            return first_ ? Lose() : End(Boundary());
        std::uint32_t least = main ? 13 : file ? 32 : (flags_ & 0x8000) ? 11 : 7;
        if (file && (flags_ & 0x100))
            least += 8;  // the high halves of the sizes
        if (size < least)
            return first_ ? Lose() : End(Boundary());
        if (main && (flags_ & 0x0080))
            return Lose();  // the headers after it are encrypted
        headCrc_ = le.U16(0);
        // The old comment inside an archive header and the old kinds of
        // block (comments, signatures, recovery records) are read without
        // checking their CRCs.
        checkCrc_ = !(main && (flags_ & 0x0002)) && !(type_ >= 0x75 && type_ <= 0x79);
        crc_ = Crc32Update(0xFFFFFFFFu, r + 2, 5);
        data_ = 0;
        left_ = size - 7;
        firstChunk_ = true;
        step_ = Step::Rest;
        if (left_ == 0)
            return HeaderRead();
        Want(std::min<std::size_t>(left_, kRecordBytes));
    }

private:
    enum class Step { Marker, Base, Rest };

    void Rest(const std::uint8_t* r, std::size_t length)
    {
        const ByteView le(r, length);
        crc_ = Crc32Update(crc_, r, length);
        const bool file = type_ == 0x74 || type_ == 0x7A;
        if (firstChunk_) {
            firstChunk_ = false;
            if (file || (flags_ & 0x8000))
                data_ = le.U32(0);  // the packed size
            if (file && (flags_ & 0x100))
                data_ |= std::uint64_t{le.U32(32 - 7)} << 32;
        }
        left_ -= static_cast<std::uint32_t>(length);
        if (left_ > 0)
            return Want(std::min<std::size_t>(left_, kRecordBytes));
        HeaderRead();
    }

    void HeaderRead()
    {
        if (checkCrc_ && (~crc_ & 0xFFFF) != headCrc_)
            return Lose();
        first_ = false;
        step_ = Step::Base;
        if (type_ == 0x7B)
            return Skip(data_, true);
        Skip(data_);
        NextRecord();
    }

    Step step_ = Step::Marker;
    bool first_ = true;  // the archive header is still to come
    std::uint8_t type_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t headCrc_ = 0;
    bool checkCrc_ = false;
    std::uint32_t crc_ = 0;
    std::uint32_t left_ = 0;  // header bytes still to read
    bool firstChunk_ = false;
    std::uint64_t data_ = 0;  // the data after the header
};

// --- RAR 5: the signature, then headers of a CRC-32, the header's size, its
// type and flags (variable-length numbers of 7 bits a byte), and the size of
// the data after it where flag 0x0002 says so, up to the end-of-archive
// header. Each header's CRC must match. An archive whose headers are
// encrypted (an encryption header first) cannot be followed.
class Rar5End final : public FileEndFinder {
public:
    explicit Rar5End(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(8); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const ByteView le(r, length);
        switch (step_) {
        case Step::Signature:
            if (std::memcmp(r, "Rar!\x1A\x07\x01\x00", 8) != 0)
                return Lose();
            step_ = Step::Crc;
            return Want(5);
        case Step::Crc:
            headCrc_ = le.U32(0);
            crc_ = 0xFFFFFFFFu;
            size_ = 0;
            sizeBytes_ = 0;
            return SizeByte(r[4]);
        case Step::Size:
            return SizeByte(r[0]);
        case Step::Header:
            return HeaderChunk(r, length);
        }
    }

private:
    enum class Step { Signature, Crc, Size, Header };
    static constexpr std::uint32_t kLargestHeader = 2 * 1024 * 1024;

    void SizeByte(std::uint8_t b)
    {
        crc_ = Crc32Update(crc_, &b, 1);
        size_ |= std::uint32_t{b & 0x7Fu} << (7 * sizeBytes_);
        ++sizeBytes_;
        if (b & 0x80) {
            if (sizeBytes_ == 3)
                return Lose();  // no header is that long
            step_ = Step::Size;
            return Want(1);
        }
        if (size_ < 2 || size_ > kLargestHeader)
            return Lose();
        left_ = size_;
        step_ = Step::Header;
        firstChunk_ = true;
        Want(std::min<std::size_t>(left_, kRecordBytes));
    }

    // A variable-length number at `at`; false if it runs past `length`
    // bytes or 64 bits.
    static bool Number(const std::uint8_t* r, std::size_t length, std::size_t& at, std::uint64_t& value)
    {
        value = 0;
        for (unsigned shift = 0; at < length && shift < 64; shift += 7) {
            const std::uint8_t b = r[at++];
            value |= std::uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }

    void HeaderChunk(const std::uint8_t* r, std::size_t length)
    {
        crc_ = Crc32Update(crc_, r, length);
        if (firstChunk_) {
            firstChunk_ = false;
            std::size_t at = 0;
            std::uint64_t flags = 0, extra = 0;
            if (!Number(r, length, at, type_) || !Number(r, length, at, flags))
                return Lose();
            if ((flags & 0x0001) && !Number(r, length, at, extra))
                return Lose();
            data_ = 0;
            if ((flags & 0x0002) && !Number(r, length, at, data_))
                return Lose();
            // The archive header first; no data after an end header; nothing
            // readable after an encryption header.
            if (type_ < 1 || type_ > 5 || (first_ != (type_ == 1)) || type_ == 4 || (type_ == 5 && data_ != 0) ||
                extra > size_)
                return Lose();
        }
        left_ -= static_cast<std::uint32_t>(length);
        if (left_ > 0)
            return Want(std::min<std::size_t>(left_, kRecordBytes));
        if (~crc_ != headCrc_)
            return Lose();
        first_ = false;
        if (type_ == 5)
            return EndHere();
        Skip(data_);
        step_ = Step::Crc;
        Want(5);
    }

    Step step_ = Step::Signature;
    bool first_ = true;
    std::uint32_t headCrc_ = 0;
    std::uint32_t crc_ = 0;
    std::uint32_t size_ = 0;  // of the header, from its type on
    unsigned sizeBytes_ = 0;
    std::uint32_t left_ = 0;
    bool firstChunk_ = false;
    std::uint64_t type_ = 0;
    std::uint64_t data_ = 0;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeRar4End(std::uint64_t maxSize) { return std::make_unique<Rar4End>(maxSize); }

std::unique_ptr<FileEndFinder> MakeRar5End(std::uint64_t maxSize) { return std::make_unique<Rar5End>(maxSize); }

}  // namespace torvane
