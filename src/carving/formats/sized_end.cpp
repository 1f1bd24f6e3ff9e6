// Files whose header gives their whole length: BMP, 7-Zip, SQLite, ELF, and
// WAVE files in the 64-bit RF64 form (the length in their ds64 chunk).
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"
#include "base/byte_view.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

enum class SizedKind { Bmp, SevenZip, Sqlite, Elf, Rf64 };

class SizedEnd final : public FileEndFinder {
public:
    SizedEnd(std::uint64_t maxSize, SizedKind kind) : FileEndFinder(maxSize), kind_(kind)
    {
        switch (kind_) {
        case SizedKind::Bmp: Want(6); break;
        case SizedKind::SevenZip: Want(32); break;
        case SizedKind::Sqlite: Want(100); break;
        case SizedKind::Elf: Want(64); break;
        case SizedKind::Rf64: Want(28); break;
        }
    }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        const ByteView le(r, length);
        std::uint64_t total = 0;
        switch (kind_) {
        case SizedKind::Bmp:
            if (r[0] != 'B' || r[1] != 'M')
                return Lose();
            total = le.U32(2);
            if (total < 26)
                return Lose();
            break;
        case SizedKind::SevenZip: {
            const std::uint64_t offset = le.U64(12), size = le.U64(20);
            if (offset > MaxSize() || size > MaxSize())
                return Lose();
            total = 32 + offset + size;
            break;
        }
        case SizedKind::Sqlite: {
            std::uint32_t page = be.U16(16);
            if (page == 1)
                page = 65536;
            const std::uint32_t pages = be.U32(28);
            // The page count is kept only while these two agree.
            if (page < 512 || (page & (page - 1)) != 0 || pages == 0 || be.U32(92) != be.U32(24))
                return Lose();
            total = std::uint64_t{page} * pages;
            break;
        }
        case SizedKind::Elf: {
            // Up to the end of the section or program header table, whichever
            // lies last: the linkers put the section headers at the end.
            const bool wide = r[4] == 2, little = r[5] == 1;
            if (std::memcmp(r, "\x7F" "ELF", 4) != 0 || (r[4] != 1 && r[4] != 2) || (r[5] != 1 && r[5] != 2))
                return Lose();
            const auto u16 = [&](std::size_t at) -> std::uint64_t { return little ? le.U16(at) : be.U16(at); };
            const auto u32 = [&](std::size_t at) -> std::uint64_t { return little ? le.U32(at) : be.U32(at); };
            const auto u64 = [&](std::size_t at) { return little ? le.U64(at) : be.U64(at); };
            const std::uint64_t programAt = wide ? u64(32) : u32(28), sectionAt = wide ? u64(40) : u32(32);
            const std::uint64_t programs = wide ? u16(54) * u16(56) : u16(42) * u16(44);
            const std::uint64_t sections = wide ? u16(58) * u16(60) : u16(46) * u16(48);
            if (sectionAt == 0 || sections == 0 || programAt > MaxSize() || sectionAt > MaxSize())
                return Lose();
            total = std::max(programAt + programs, sectionAt + sections);
            break;
        }
        case SizedKind::Rf64: {
            // "RF64", a 32-bit size of all ones, "WAVE", then the ds64 chunk
            // first: the 64-bit size of the RIFF list.
            if (std::memcmp(r, "RF64", 4) != 0 || std::memcmp(r + 8, "WAVEds64", 8) != 0 || le.U32(16) < 24)
                return Lose();
            const std::uint64_t list = le.U64(20);
            if (list < 4 || list > MaxSize())
                return Lose();
            total = 8 + list;
            break;
        }
        }
        if (total < length)
            return Lose();
        Skip(total - length, true);
    }

private:
    SizedKind kind_;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeBmpEnd(std::uint64_t maxSize) { return std::make_unique<SizedEnd>(maxSize, SizedKind::Bmp); }

std::unique_ptr<FileEndFinder> MakeSevenZipEnd(std::uint64_t maxSize) { return std::make_unique<SizedEnd>(maxSize, SizedKind::SevenZip); }

std::unique_ptr<FileEndFinder> MakeSqliteEnd(std::uint64_t maxSize) { return std::make_unique<SizedEnd>(maxSize, SizedKind::Sqlite); }

std::unique_ptr<FileEndFinder> MakeElfEnd(std::uint64_t maxSize) { return std::make_unique<SizedEnd>(maxSize, SizedKind::Elf); }

std::unique_ptr<FileEndFinder> MakeRf64End(std::uint64_t maxSize)
{
    return std::make_unique<SizedEnd>(maxSize, SizedKind::Rf64);
}

}  // namespace torvane
