// JPEG: markers and their segments, the entropy-coded data after each
// start-of-scan, up to the end-of-image marker. An Exif thumbnail lies
// inside its APP1 segment and is skipped with it.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"
#include "base/byte_view.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace torvane {
namespace {

class JpegEnd final : public FileEndFinder {
public:
    explicit JpegEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(2); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        switch (step_) {
        case Step::Soi:
            if (r[0] != 0xFF || r[1] != 0xD8)
                return Lose();
            step_ = Step::Ff;
            return Want(1);
        case Step::Ff:
            if (r[0] != 0xFF)
                return Lose();
            step_ = Step::Code;
            return Want(1);
        case Step::Code:
            if (r[0] == 0xFF)
                return Want(1);  // a fill byte before the marker
            return Marker(r[0]);
        case Step::Length: {
            const std::uint32_t length = be.U16(0);
            if (length < 2)
                return Lose();
            if (code_ == 0xE2 && !mpfRead_ && length >= 2 + 4 + 8 && !scanFollows_) {
                // APP2: perhaps the index of the further pictures (larger
                // previews) stored after this one's end.
                step_ = Step::App2;
                segment_.clear();
                segmentLeft_ = length - 2;
                segmentStart_ = Position();
                return Want(std::min<std::size_t>(segmentLeft_, kRecordBytes));
            }
            Skip(length - 2);
            return AfterSegment();
        }
        case Step::App2:
            segment_.insert(segment_.end(), r, r + length);
            segmentLeft_ -= length;
            if (segment_.size() >= 4 && std::memcmp(segment_.data(), "MPF", 4) != 0) {
                Skip(segmentLeft_);  // another kind of APP2 (an ICC profile)
                return AfterSegment();
            }
            if (segmentLeft_ > 0)
                return Want(std::min<std::size_t>(segmentLeft_, kRecordBytes));
            mpfRead_ = true;
            if (!ReadPictureIndex())
                return Lose();
            return AfterSegment();
        }
    }

    void AfterSegment()
    {
        if (scanFollows_)
            return StartScanning();
        step_ = Step::Ff;
        Want(1);
    }

    // The multi-picture index: entries of 16 bytes (attributes, size, offset
    // from the index's byte-order mark, two dependent-picture numbers); the
    // file runs to the end of the last picture.
    bool ReadPictureIndex()
    {
        const std::uint8_t* t = segment_.data() + 4;
        const std::size_t n = segment_.size() - 4;
        const bool little = t[0] == 'I';
        if (!((t[0] == 'I' && t[1] == 'I') || (t[0] == 'M' && t[1] == 'M')))
            return false;
        const ByteView le(t, n);
        const BigEndianView be(t, n);
        const auto u16 = [&](std::size_t at) -> std::uint32_t { return little ? le.U16(at) : be.U16(at); };
        const auto u32 = [&](std::size_t at) -> std::uint32_t { return little ? le.U32(at) : be.U32(at); };
        if (u16(2) != 42)
            return false;
        const std::size_t ifd = u32(4);
        if (ifd + 2 > n)
            return false;
        const std::size_t entries = u16(ifd);
        for (std::size_t e = 0; e < entries; ++e) {
            const std::size_t at = ifd + 2 + e * 12;
            if (at + 12 > n)
                return false;
            if (u16(at) != 0xB002)
                continue;
            const std::size_t count = u32(at + 4), list = u32(at + 8);
            if (count % 16 != 0 || list > n || count > n - list)
                return false;
            const std::uint64_t base = segmentStart_ + 4;
            for (std::size_t i = 1; i < count / 16; ++i) {
                const std::uint64_t size = u32(list + i * 16 + 4), offset = u32(list + i * 16 + 8);
                if (offset == 0 || size == 0)
                    continue;
                if (base + offset + size > MaxSize())
                    return false;
                pictureEnd_ = std::max(pictureEnd_, base + offset + size);
            }
        }
        return true;
    }

    // The end-of-image marker at `end`: the file ends there, or after the
    // further pictures its index lists.
    void EndOfImage(std::uint64_t end)
    {
        if (pictureEnd_ <= end)
            return End(end);
        StopScanning();
        Skip(pictureEnd_ - Position(), true);
    }

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        std::size_t i = 0;
        while (i < length) {
            if (!sawFf_) {
                const void* ff = std::memchr(data + i, 0xFF, length - i);
                if (!ff)
                    return length;
                i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - data) + 1;
                sawFf_ = true;
                continue;
            }
            const std::uint8_t code = data[i++];
            if (code == 0xFF)
                continue;  // a fill byte: the code comes later
            sawFf_ = false;
            if (code == 0x00 || (code >= 0xD0 && code <= 0xD7))
                continue;  // a stuffed 0xFF or a restart marker
            // Markers that may follow a scan: end of image, tables, another scan.
            StopScanning();
            if (code == 0xD9) {
                if (pictureEnd_ > Position() + i) {
                    Skip(pictureEnd_ - Position() - i, true);  // counted from the end of these bytes
                } else {
                    End(Position() + i);
                }
            } else if (code == 0xC4 || code == 0xCC || code == 0xDA || code == 0xDB || code == 0xDC ||
                       code == 0xDD || code == 0xFE || (code >= 0xE0 && code <= 0xEF)) {
                step_ = Step::Length;
                code_ = code;
                scanFollows_ = code == 0xDA;
                Want(2);
            } else {
                Lose();
            }
            return i;
        }
        return length;
    }

private:
    enum class Step { Soi, Ff, Code, Length, App2 };

    void Marker(std::uint8_t code)
    {
        code_ = code;
        if (code == 0xD9)
            return EndOfImage(Position());
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            step_ = Step::Ff;
            return Want(1);
        }
        const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC8;
        const bool segment = sof || (code >= 0xDA && code <= 0xDF) || code >= 0xE0;
        if (!segment || code == 0xFF)
            return Lose();  // SOI again, or a reserved code
        step_ = Step::Length;
        scanFollows_ = code == 0xDA;
        Want(2);
    }

    Step step_ = Step::Soi;
    std::uint8_t code_ = 0;  // the marker whose segment is read
    bool scanFollows_ = false;
    bool sawFf_ = false;
    bool mpfRead_ = false;
    std::vector<std::uint8_t> segment_;  // an APP2 segment: at most 65,533 bytes
    std::size_t segmentLeft_ = 0;
    std::uint64_t segmentStart_ = 0;
    std::uint64_t pictureEnd_ = 0;  // past the last further picture
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeJpegEnd(std::uint64_t maxSize) { return std::make_unique<JpegEnd>(maxSize); }

}  // namespace torvane
