// The base of the finders of formats that end where the next bytes no longer
// make one of their records: RIFF lists, MPEG-4/QuickTime boxes, FLV tags,
// ASF objects, RealMedia chunks, MP3 frames, Ogg pages, bzip2 and RAR 4
// blocks. A cut that leaves fewer bytes after the last whole record than a
// record header takes keeps the records only.
#pragma once

#include "carving/file_end.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace torvane {

class RecordRunEnd : public FileEndFinder {
public:
    std::uint64_t Trimmed(std::uint64_t length) const override
    {
        if (Current() == State::Reading && length > boundary_ && length - boundary_ < headerBytes_ &&
            Consumed() <= boundary_ + headerBytes_)
            return boundary_;
        return length;
    }
    // The bytes after the last whole record make a record, or are dropped.
    std::uint64_t Kept() const override
    {
        return Current() == State::Reading ? std::min(Consumed(), boundary_) : FileEndFinder::Kept();
    }

protected:
    RecordRunEnd(std::uint64_t maxSize, std::size_t headerBytes) : FileEndFinder(maxSize), headerBytes_(headerBytes) {}

    // The next record header is wanted at the current position.
    void NextRecord() { NextRecordAt(Ahead()); }
    // The same, at `at`: where a record ended in bytes that a scan read.
    void NextRecordAt(std::uint64_t at)
    {
        boundary_ = at;
        Want(headerBytes_);
    }
    std::uint64_t Boundary() const { return boundary_; }

private:
    std::uint64_t boundary_ = 0;
    std::size_t headerBytes_;
};

}  // namespace torvane
