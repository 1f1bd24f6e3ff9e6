// TIFF (and the camera raw formats built on it): the file ends with the
// last byte that its directories point at (the directories themselves,
// their values, the strips or tiles of every image). Directories and value
// arrays may lie anywhere, mostly after the image data: the finder keeps the
// last bytes read in a ring and reads each of them once the stream has
// passed it, while it is still in the ring.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"
#include "base/byte_view.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace torvane {
namespace {

class TiffEnd final : public FileEndFinder {
public:
    explicit TiffEnd(std::uint64_t maxSize) : FileEndFinder(maxSize), ring_(kRing) { StartScanning(); }

protected:
    void OnRecord(const std::uint8_t*, std::size_t) override {}

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        // A quarter ring at a time: whatever the pieces, every item is read
        // while all of it is still in the ring.
        const std::size_t used = std::min(length, kRing / 4);
        const std::uint64_t base = Position();
        const std::size_t at = static_cast<std::size_t>(base % kRing);
        const std::size_t first = std::min(used, kRing - at);
        std::memcpy(ring_.data() + at, data, first);
        std::memcpy(ring_.data(), data + first, used - first);
        available_ = base + used;
        if (!started_) {
            if (available_ < 8)
                return used;
            started_ = true;
            little_ = ring_[0] == 'I';
            reading_ = 8;
            if (U16(2) != 42 || !Queue(Item::Directory, U32(4), 2))
                return Fail(used);
        }
        if (!Process())
            return Fail(used);
        if (pending_.empty()) {
            StopScanning();
            if (end_ <= available_)
                End(end_);
            else
                Skip(end_ - available_, true);  // counted from the end of these bytes
        } else if (available_ > MaxSize()) {
            return Fail(used);
        }
        return used;
    }

private:
    static constexpr std::size_t kRing = 256 * 1024;
    static constexpr int kMaxItems = 4096;
    static constexpr int kMaxDirectories = 256;

    struct Item {
        enum Kind { Directory, Entries, Pairs, DirectoryList } kind;
        std::uint64_t offset;
        std::uint64_t length;
        // Pairs: where each array begins, their value sizes, their count.
        std::uint64_t first = 0, second = 0;
        std::uint32_t firstSize = 0, secondSize = 0, count = 0;
    };

    std::size_t Fail(std::size_t length)
    {
        StopScanning();
        Lose();
        return length;
    }

    std::uint32_t U16(std::uint64_t at) const
    {
        const std::uint8_t b[2] = {ring_[at % kRing], ring_[(at + 1) % kRing]};
        return little_ ? ByteView(b, 2).U16(0) : BigEndianView(b, 2).U16(0);
    }
    std::uint32_t U32(std::uint64_t at) const
    {
        const std::uint8_t b[4] = {ring_[at % kRing], ring_[(at + 1) % kRing], ring_[(at + 2) % kRing],
                                   ring_[(at + 3) % kRing]};
        return little_ ? ByteView(b, 4).U32(0) : BigEndianView(b, 4).U32(0);
    }
    std::uint32_t Value(std::uint64_t at, std::uint32_t size) const { return size == 2 ? U16(at) : U32(at); }

    // Notes that the file holds [offset, offset + length).
    bool Covers(std::uint64_t offset, std::uint64_t length)
    {
        if (offset > MaxSize() || length > MaxSize() - offset)
            return false;
        end_ = std::max(end_, offset + length);
        return true;
    }

    bool Queue(Item::Kind kind, std::uint64_t offset, std::uint64_t length)
    {
        Item item{kind, offset, length};
        return Queue(item);
    }
    bool Queue(const Item& item)
    {
        // What lies far behind the entry that points at it is gone from the
        // ring: such a file is not followed.
        if (item.offset < 8 || item.offset + kRing / 4 < reading_ || ++items_ > kMaxItems ||
            item.length > kRing / 4 || !Covers(item.offset, item.length))
            return false;
        pending_.push_back(item);
        return true;
    }

    bool Process()
    {
        for (bool again = true; again;) {
            again = false;
            for (std::size_t i = 0; i < pending_.size(); ++i) {
                const Item item = pending_[i];
                if (item.offset + item.length > available_)
                    continue;
                if (available_ - item.offset > kRing)
                    return false;  // passed out of the ring before it could be read
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                reading_ = item.offset + item.length;
                if (!Read(item))
                    return false;
                again = true;
                break;
            }
        }
        return true;
    }

    static std::uint32_t TypeSize(std::uint32_t type)
    {
        static constexpr std::uint8_t kSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        return type < 14 ? kSizes[type] : 0;
    }

    bool Read(const Item& item)
    {
        switch (item.kind) {
        case Item::Directory: {
            for (int i = 0; i < visited_; ++i) {
                if (directories_[static_cast<std::size_t>(i)] == item.offset)
                    return true;  // already read: a loop of directories
            }
            if (visited_ >= kMaxDirectories)
                return false;
            directories_[static_cast<std::size_t>(visited_++)] = item.offset;
            const std::uint32_t entries = U16(item.offset);
            if (entries == 0)
                return false;
            return Queue(Item::Entries, item.offset + 2, std::uint64_t{entries} * 12 + 4);
        }
        case Item::DirectoryList:
            for (std::uint64_t at = item.offset; at < item.offset + item.length; at += 4) {
                if (!Queue(Item::Directory, U32(at), 2))
                    return false;
            }
            return true;
        case Item::Pairs:
            for (std::uint32_t i = 0; i < item.count; ++i) {
                if (!Covers(Value(item.first + std::uint64_t{i} * item.firstSize, item.firstSize),
                            Value(item.second + std::uint64_t{i} * item.secondSize, item.secondSize)))
                    return false;
            }
            return true;
        case Item::Entries:
            return ReadEntries(item.offset, item.length / 12);
        }
        return false;
    }

    // Where an entry's values lie: in its own value field when they fit.
    struct Values {
        std::uint64_t at = 0;
        std::uint32_t size = 0, count = 0;
        bool present = false;
    };

    bool ReadEntries(std::uint64_t at, std::uint64_t entries)
    {
        Values offsets, counts, jpegAt, jpegLength;
        for (std::uint64_t e = 0; e < entries; ++e, at += 12) {
            const std::uint32_t tag = U16(at), type = U16(at + 2), count = U32(at + 4);
            const std::uint32_t size = TypeSize(type);
            if (size == 0)
                continue;
            const std::uint64_t bytes = std::uint64_t{size} * count;
            Values v{bytes > 4 ? U32(at + 8) : at + 8, size, count, true};
            if (bytes > 4 && !Covers(v.at, bytes))
                return false;
            const bool integer = type == 3 || type == 4 || type == 13;
            switch (tag) {
            case 273: case 324: if (integer) offsets = v; break;
            case 279: case 325: if (integer) counts = v; break;
            case 513: if (integer && count == 1) jpegAt = v; break;
            case 514: if (integer && count == 1) jpegLength = v; break;
            case 330: case 34665: case 34853: case 40965:
                // Sub-directories: Exif, GPS, interoperability, sub-images.
                if (integer && size == 4 && count > 0) {
                    if (count == 1 ? !Queue(Item::Directory, U32(at + 8), 2)
                                   : !Queue(Item::DirectoryList, v.at, bytes))
                        return false;
                }
                break;
            default: break;
            }
        }
        if (jpegAt.present && jpegLength.present && !Covers(Value(jpegAt.at, jpegAt.size), Value(jpegLength.at, jpegLength.size)))
            return false;
        if (offsets.present && counts.present && offsets.count == counts.count && offsets.count > 0) {
            Item pairs{Item::Pairs, std::min(offsets.at, counts.at), 0};
            const std::uint64_t last = std::max(offsets.at + std::uint64_t{offsets.size} * offsets.count,
                                                counts.at + std::uint64_t{counts.size} * counts.count);
            pairs.length = last - pairs.offset;
            pairs.first = offsets.at;
            pairs.second = counts.at;
            pairs.firstSize = offsets.size;
            pairs.secondSize = counts.size;
            pairs.count = offsets.count;
            // Read once both arrays are at hand (at once when they sit in
            // their entries' own value fields).
            if (!Queue(pairs))
                return false;
        }
        const std::uint32_t next = U32(at);
        return next == 0 || Queue(Item::Directory, next, 2);
    }

    std::vector<std::uint8_t> ring_;
    std::vector<Item> pending_;
    std::array<std::uint64_t, kMaxDirectories> directories_{};
    int visited_ = 0;
    int items_ = 0;
    std::uint64_t reading_ = 0;  // the end of the item being read
    std::uint64_t available_ = 0;
    std::uint64_t end_ = 8;
    bool started_ = false;
    bool little_ = true;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeTiffEnd(std::uint64_t maxSize) { return std::make_unique<TiffEnd>(maxSize); }

}  // namespace torvane
