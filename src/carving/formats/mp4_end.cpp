// MPEG-4, QuickTime, HEIF, JPEG 2000 and JPEG XL files: top-level boxes of
// the kinds each may hold; its own signature box ends it where another file
// begins.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"
#include "carving/formats/record_run_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

enum class BoxKind { Mpeg4, Jpeg2000, JpegXl };

class BmffEnd final : public RecordRunEnd {
public:
    BmffEnd(std::uint64_t maxSize, BoxKind kind) : RecordRunEnd(maxSize, 8), kind_(kind) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        if (large_) {
            large_ = false;
            const std::uint64_t size = be.U64(0);
            if (size < 16)
                return Lose();
            Skip(size - 16);
            return NextRecord();
        }
        const bool first = Boundary() == 0;
        const std::uint32_t size = be.U32(0);
        const char* opening = kind_ == BoxKind::Mpeg4 ? "ftyp" : kind_ == BoxKind::Jpeg2000 ? "jP  " : "JXL ";
        if (!TopLevel(r + 4) || (!first && std::memcmp(r + 4, opening, 4) == 0) || (size != 1 && size < 8)) {
            // Not a box of this file: it ended with the last one.
            if (first)
                return Lose();
            return End(Boundary());
        }
        if (size == 0)
            return Lose();  // "to the end of the file": no length to go by
        if (size == 1) {
            large_ = true;
            return Want(8);
        }
        Skip(size - 8);
        NextRecord();
    }

private:
    bool TopLevel(const std::uint8_t* type) const
    {
        static constexpr const char* kMpeg4[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                                 "moof", "mfra", "pdin", "styp", "sidx", "ssix", "prft", "emsg",
                                                 "udta", "pnot", "junk", "PICT", "jumb", "mtdt"};
        static constexpr const char* kJpeg2000[] = {"jP  ", "ftyp", "jp2h", "jp2c", "jp2i", "xml ", "uuid", "uinf",
                                                    "res ", "jpch", "jplh", "asoc", "rreq", "free", "skip"};
        // The codestream whole (jxlc) or in parts (jxlp), the level and
        // frame index, the data that rebuilds a recompressed JPEG (jbrd),
        // metadata (Exif, XML, JUMBF) and Brotli-compressed boxes (brob).
        static constexpr const char* kJpegXl[] = {"JXL ", "ftyp", "jxll", "jxli", "jxlc", "jxlp", "jbrd",
                                                  "Exif", "xml ", "jumb", "brob", "uuid", "free", "skip"};
        const auto listed = [type](const auto& names) {
            for (const char* t : names) {
                if (std::memcmp(type, t, 4) == 0)
                    return true;
            }
            return false;
        };
        switch (kind_) {
        case BoxKind::Mpeg4: return listed(kMpeg4);
        case BoxKind::Jpeg2000: return listed(kJpeg2000);
        case BoxKind::JpegXl: return listed(kJpegXl);
        }
        return false;
    }

    BoxKind kind_;
    bool large_ = false;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeMpeg4End(std::uint64_t maxSize) { return std::make_unique<BmffEnd>(maxSize, BoxKind::Mpeg4); }

std::unique_ptr<FileEndFinder> MakeJpeg2000End(std::uint64_t maxSize) { return std::make_unique<BmffEnd>(maxSize, BoxKind::Jpeg2000); }

std::unique_ptr<FileEndFinder> MakeJpegXlEnd(std::uint64_t maxSize)
{
    return std::make_unique<BmffEnd>(maxSize, BoxKind::JpegXl);
}

}  // namespace torvane
