// Matroska and WebM: the EBML header element, then one Segment of known size.
#include "carving/formats/format_ends.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace torvane {
namespace {

class EbmlEnd final : public FileEndFinder {
public:
    explicit EbmlEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(1); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        switch (step_) {
        case Step::IdFirst: {
            const int bytes = VintBytes(r[0]);
            if (bytes == 0 || bytes > 4)
                return Lose();
            id_ = r[0];
            step_ = Step::IdRest;
            if (bytes == 1)
                return SizeNext();
            return Want(static_cast<std::size_t>(bytes - 1));
        }
        case Step::IdRest:
            for (std::size_t i = 0; i < length; ++i)
                id_ = (id_ << 8) | r[i];
            return SizeNext();
        case Step::SizeFirst: {
            const int bytes = VintBytes(r[0]);
            if (bytes == 0)
                return Lose();
            size_ = r[0] & (0xFFu >> bytes);
            allOnes_ = size_ == (0xFFu >> bytes);
            if (bytes == 1)
                return Element();
            step_ = Step::SizeRest;
            return Want(static_cast<std::size_t>(bytes - 1));
        }
        case Step::SizeRest:
            for (std::size_t i = 0; i < length; ++i) {
                size_ = (size_ << 8) | r[i];
                allOnes_ = allOnes_ && r[i] == 0xFF;
            }
            return Element();
        }
    }

private:
    enum class Step { IdFirst, IdRest, SizeFirst, SizeRest };

    static int VintBytes(std::uint8_t first)
    {
        for (int n = 1; n <= 8; ++n) {
            if (first & (0x80u >> (n - 1)))
                return n;
        }
        return 0;
    }
    void SizeNext()
    {
        step_ = Step::SizeFirst;
        Want(1);
    }
    void Element()
    {
        if (allOnes_)
            return Lose();  // a size left open while writing: no length to go by
        ++elements_;
        if (elements_ == 1 && id_ != 0x1A45DFA3)
            return Lose();
        const bool segment = id_ == 0x18538067;
        if (elements_ > 1 && !segment && id_ != 0xEC && id_ != 0xBF)
            return Lose();  // only Void and CRC elements stand between header and segment
        Skip(size_, segment);
        if (!segment) {
            step_ = Step::IdFirst;
            Want(1);
        }
    }

    Step step_ = Step::IdFirst;
    std::uint64_t id_ = 0;
    std::uint64_t size_ = 0;
    bool allOnes_ = false;
    int elements_ = 0;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeMatroskaEnd(std::uint64_t maxSize) { return std::make_unique<EbmlEnd>(maxSize); }

}  // namespace torvane
