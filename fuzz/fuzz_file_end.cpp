// Feeds hostile bytes to the end finders of the carving engines (file_end.h)
// in pieces of every size, and checks what they say about them.
//
// Input: byte 0 the piece size - 1, byte 1 the largest size as a power of two
// (its low six bits), then the file's bytes. Each finder must give the same
// answer whatever the pieces, end no file past the bytes it read or its
// largest size, vouch for no more than it read, never trim a cut file to
// more than it holds, and never say it keeps bytes that a cut or its end
// would drop (the engines write no further than that).
#include "carving/file_end.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using namespace torvane;

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::uint64_t maxSize = std::uint64_t{1} << (data[1] & 63);
    data += 2;
    size -= 2;

    auto whole = MakeFileEndFinder(data, size, maxSize);
    auto pieces = MakeFileEndFinder(data, size, maxSize);
    if (!whole) {
        Check(!pieces);
        return 0;
    }
    whole->Feed(data, size);
    FileEndFinder::State last = FileEndFinder::State::Reading;
    for (std::size_t at = 0; at < size; at += piece) {
        const FileEndFinder::State now = pieces->Feed(data + at, std::min(piece, size - at));
        // Once ended or lost, a finder stays so.
        Check(last == FileEndFinder::State::Reading || now == last);
        last = now;
    }
    Check(whole->Current() == pieces->Current());
    Check(whole->Consumed() <= size && pieces->Consumed() <= size);
    if (whole->Current() == FileEndFinder::State::Reading) {
        Check(whole->Consumed() == size && pieces->Consumed() == size);
        Check(whole->Vouched() <= whole->Consumed() && whole->Vouched() == pieces->Vouched());
    }
    if (whole->Current() == FileEndFinder::State::Ended) {
        Check(whole->Length() == pieces->Length());
        Check(whole->Length() > 0 && whole->Length() <= maxSize);
        Check(whole->Length() <= whole->Consumed() && pieces->Length() <= pieces->Consumed());
    }
    // A lost finder's file is kept as one of no known format: up to its cut.
    if (whole->Current() == FileEndFinder::State::Ended)
        Check(whole->Kept() == whole->Length() && pieces->Kept() == pieces->Length());
    if (whole->Current() == FileEndFinder::State::Reading) {
        Check(whole->Kept() == pieces->Kept());
        Check(whole->Kept() <= whole->Consumed() && whole->Kept() <= whole->Trimmed(whole->Consumed()));
    }
    for (std::uint64_t cut : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{size / 2}, std::uint64_t{size}}) {
        Check(whole->Trimmed(cut) <= cut);
        Check(whole->Trimmed(cut) == pieces->Trimmed(cut));
    }
    return 0;
}
