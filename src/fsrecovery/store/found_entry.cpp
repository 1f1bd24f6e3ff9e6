#include "fsrecovery/store/found_entry.h"

#include "base/large_buffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace torvane {

// ---- FoundNames --------------------------------------------------------------

namespace {

// The first block is small (a small volume has few names), each next one
// twice the last, up to 2 MiB: a million names take some ten blocks. Blocks
// of 2 MiB are whole huge pages, aligned to them and mapped at once (a block
// of small pages costs a fault per 4 KiB on first touch).
constexpr std::size_t kFirstNameBlock = std::size_t{4} << 10;
constexpr std::size_t kLastNameBlock = std::size_t{2} << 20;

}  // namespace

void FoundNames::FreeBlock::operator()(unsigned char* p) const { std::free(p); }

void FoundNames::Assign(FoundEntry& entry, std::string_view name)
{
    const std::uintptr_t mark = entry.name_ & FoundEntry::kMarkBits;
    if (name.empty()) {
        entry.name_ = mark;
        return;
    }
    // Records begin at multiples of four: the two low bits of the entry's word are its marks.
    const std::size_t bytes = RecordBytes(name.size());
    if (bytes > left_) {
        // The blocks before stay where they are: `name` may lie in one.
        const std::size_t grown = blocks_.empty() ? kFirstNameBlock : std::min(held_, kLastNameBlock);
        std::size_t size = std::max(grown, bytes);
        unsigned char* block = nullptr;
        if (size >= kLastNameBlock) {
            size = (size + kLastNameBlock - 1) / kLastNameBlock * kLastNameBlock;
            block = static_cast<unsigned char*>(std::aligned_alloc(kLastNameBlock, size));
        } else {
            block = static_cast<unsigned char*>(std::malloc(size));
        }
        if (block == nullptr)
            throw std::bad_alloc();
        blocks_.emplace_back(block);
        AdviseHugePages(block, size, /*populate=*/true);   // filled front to back from now on
        held_ += size;
        at_ = block;
        left_ = size;
    }
    unsigned char* record = at_;
    WriteRecord(record, name);
    at_ += bytes;
    left_ -= bytes;
    entry.name_ = reinterpret_cast<std::uintptr_t>(record) | mark;
}

void FoundNames::WriteRecord(unsigned char* at, std::string_view name)
{
    std::size_t head = 2;
    if (name.size() >= 0xFFFF) {
        const std::uint16_t escape = 0xFFFF;
        const std::uint64_t length = name.size();
        std::memcpy(at, &escape, 2);
        std::memcpy(at + 2, &length, 8);
        head = 10;
    } else {
        const auto length = static_cast<std::uint16_t>(name.size());
        std::memcpy(at, &length, 2);
    }
    if (!name.empty())
        std::memcpy(at + head, name.data(), name.size());
}

void FoundNames::Adopt(unsigned char* block, std::size_t bytes)
{
    blocks_.reserve(blocks_.size() + 1);   // may throw: the block is not taken then
    blocks_.emplace_back(block);
    held_ += bytes;
}

void FoundNames::Clear()
{
    blocks_.clear();
    at_ = nullptr;
    left_ = 0;
    held_ = 0;
}

}  // namespace torvane
