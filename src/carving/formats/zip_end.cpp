// ZIP: local headers with their data, the central directory, the end
// record and its comment. A member whose sizes follow its data (a data
// descriptor) is read up to the descriptor whose compressed size matches.
#include "carving/formats/format_ends.h"

#include "base/byte_view.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace torvane {
namespace {

class ZipEnd final : public FileEndFinder {
public:
    explicit ZipEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(4); }

    // While it searches for a member's descriptor nothing bounds the member:
    // a header ends it as it ends a file of unknown format (a streamed
    // archive cut short must not swallow every file after it).
    bool Bounded() const override { return !searching_; }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const ByteView le(r, length);
        switch (step_) {
        case Step::Signature:
            switch (le.U32(0)) {
            case 0x04034B50: step_ = Step::Local; return Want(26);
            case 0x02014B50: step_ = Step::Central; return Want(42);
            case 0x06054B50: step_ = Step::EndRecord; return Want(18);
            case 0x06064B50: step_ = Step::Zip64End; return Want(8);
            case 0x07064B50: Skip(16); return Want(4);
            case 0x08074B50: Skip(12); return Want(4);
            default: return Lose();
            }
        case Step::Local: {
            const std::uint32_t flags = le.U16(2);
            const std::uint32_t packed = le.U32(14);
            const std::uint32_t names = le.U16(22) + le.U16(24);
            step_ = Step::Signature;
            if (packed == 0xFFFFFFFFu) {
                // The sizes are in the ZIP64 extra field.
                const std::uint32_t extra = le.U16(24);
                Skip(le.U16(22));
                step_ = Step::Zip64Sizes;
                withSize_ = le.U32(18) == 0xFFFFFFFFu;
                return Want(extra);
            }
            if ((flags & 8) && packed == 0) {
                Skip(names);
                dataStart_ = Position() + names;
                window_ = 0;
                searching_ = true;
                return StartScanning();
            }
            Skip(std::uint64_t{names} + packed);
            return Want(4);
        }
        case Step::Central:
            step_ = Step::Signature;
            Skip(std::uint64_t{le.U16(24)} + le.U16(26) + le.U16(28));
            return Want(4);
        case Step::EndRecord:
            return Skip(le.U16(16), true);
        case Step::Zip64End:
            step_ = Step::Signature;
            Skip(le.U64(0));
            return Want(4);
        case Step::Zip64Sizes: {
            step_ = Step::Signature;
            for (std::size_t at = 0; at + 4 <= length;) {
                const std::uint32_t id = le.U16(at), size = le.U16(at + 2);
                at += 4;
                if (at + size > length)
                    break;
                const std::size_t packedAt = at + (withSize_ ? 8 : 0);
                if (id == 0x0001 && packedAt + 8 <= at + size) {
                    Skip(le.U64(packedAt));
                    return Want(4);
                }
                at += size;
            }
            return Lose();
        }
        case Step::Descriptor: {
            const std::uint64_t packed = descriptorAt_ - dataStart_;
            step_ = Step::Signature;
            if (le.U32(4) == packed)
                return Want(4);
            if (le.U64(4) == packed) {
                Skip(8);  // the rest of the ZIP64 descriptor's uncompressed size
                return Want(4);
            }
            window_ = 0;  // not the member's descriptor: search on
            searching_ = true;
            return StartScanning();
        }
        }
    }

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        // No member runs past the largest size: the search stops there,
        // whatever pieces the bytes came in.
        const std::uint64_t room = MaxSize() > Position() ? MaxSize() - Position() : 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
        for (std::size_t i = 0; i < n; ++i) {
            window_ = (window_ >> 8) | (std::uint32_t{data[i]} << 24);
            if (window_ == 0x08074B50u) {
                descriptorAt_ = Position() + i - 3;
                searching_ = false;
                StopScanning();
                step_ = Step::Descriptor;
                Want(12);
                return i + 1;
            }
        }
        if (n < length) {
            StopScanning();
            Lose();
        }
        return length;
    }

private:
    enum class Step { Signature, Local, Zip64Sizes, Central, EndRecord, Zip64End, Descriptor };
    Step step_ = Step::Signature;
    bool withSize_ = false;  // the ZIP64 field holds the uncompressed size first
    std::uint64_t dataStart_ = 0;
    std::uint64_t descriptorAt_ = 0;
    std::uint32_t window_ = 0;
    bool searching_ = false;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeZipEnd(std::uint64_t maxSize) { return std::make_unique<ZipEnd>(maxSize); }

}  // namespace torvane
