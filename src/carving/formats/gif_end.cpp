// GIF: header and colour table, then extension and image blocks (each
// with its sub-blocks) up to the trailer.
#include "carving/formats/format_ends.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

// step_ says what the next record holds; colour tables and sub-block data are skipped by length,
// never read.
class GifEnd final : public FileEndFinder {
public:
    // The 6-byte signature and the 7-byte logical screen descriptor.
    explicit GifEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(13); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t) override
    {
        switch (step_) {
        case Step::Header:
            if (std::memcmp(r, "GIF87a", 6) != 0 && std::memcmp(r, "GIF89a", 6) != 0)
                return Lose();
            // The global colour table holds 3 * 2^(n + 1) bytes: n = 7 gives 768.
            if (r[10] & 0x80)
                Skip(3u << ((r[10] & 7) + 1));
            step_ = Step::Block;
            return Want(1);
        case Step::Block:
            // The trailer byte closes the file.
            if (r[0] == 0x3B)
                return EndHere();
            // An extension: a label byte, then sub-blocks.
            if (r[0] == 0x21) {
                step_ = Step::Label;
                return Want(1);
            }
            // An image descriptor: 9 bytes after the separator.
            if (r[0] == 0x2C) {
                step_ = Step::Descriptor;
                return Want(9);
            }
            return Lose();
        case Step::Label:
            // The label is not checked; its sub-blocks follow.
            step_ = Step::Sub;
            return Want(1);
        case Step::Descriptor:
            // The local colour table flag, sized as the global one.
            if (r[8] & 0x80)
                Skip(3u << ((r[8] & 7) + 1));
            step_ = Step::CodeSize;
            return Want(1);
        case Step::CodeSize:
            // An LZW minimum code size above 12 is invalid.
            if (r[0] > 12)
                return Lose();
            step_ = Step::Sub;
            return Want(1);
        case Step::Sub:
            // A zero-length sub-block ends the chain and the next block follows.
            if (r[0] == 0)
                step_ = Step::Block;
            else
                Skip(r[0]);
            return Want(1);
        }
    }

private:
    enum class Step { Header, Block, Label, Descriptor, CodeSize, Sub };
    Step step_ = Step::Header;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeGifEnd(std::uint64_t maxSize) { return std::make_unique<GifEnd>(maxSize); }

}  // namespace torvane
