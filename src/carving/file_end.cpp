#include "carving/file_end.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace torvane {
namespace {

std::uint32_t Be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t Be32(const std::uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }
std::uint32_t Le16(const std::uint8_t* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint32_t Le32(const std::uint8_t* p) { return (Le16(p + 2) << 16) | Le16(p); }
std::uint64_t Le64(const std::uint8_t* p) { return (std::uint64_t{Le32(p + 4)} << 32) | Le32(p); }
std::uint64_t Be64(const std::uint8_t* p) { return (std::uint64_t{Be32(p)} << 32) | Be32(p + 4); }

bool Starts(const std::uint8_t* head, std::size_t length, const char* magic, std::size_t n, std::size_t at = 0)
{
    return length >= at + n && std::memcmp(head + at, magic, n) == 0;
}

// --- JPEG: markers and their segments, the entropy-coded data after each
// start-of-scan, up to the end-of-image marker. An Exif thumbnail lies
// inside its APP1 segment and is skipped with it.
class JpegEnd final : public FileEndFinder {
public:
    explicit JpegEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(2); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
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
            const std::uint32_t length = Be16(r);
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
        const auto u16 = [&](std::size_t at) { return little ? Le16(t + at) : Be16(t + at); };
        const auto u32 = [&](std::size_t at) { return little ? Le32(t + at) : Be32(t + at); };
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

// --- PNG: the signature, then chunks up to IEND.
class PngEnd final : public FileEndFinder {
public:
    explicit PngEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(8); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t) override
    {
        if (first_) {
            first_ = false;
            if (std::memcmp(r, "\x89PNG\r\n\x1A\n", 8) != 0)
                return Lose();
            return Want(8);
        }
        const std::uint32_t length = Be32(r);
        for (int i = 4; i < 8; ++i) {
            const bool letter = (r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z');
            if (!letter)
                return Lose();
        }
        if (length > 0x7FFFFFFFu)
            return Lose();
        const bool last = std::memcmp(r + 4, "IEND", 4) == 0;
        Skip(std::uint64_t{length} + 4, last);  // data and CRC
        if (!last)
            Want(8);
    }

private:
    bool first_ = true;
};

// --- GIF: header and colour table, then extension and image blocks (each
// with its sub-blocks) up to the trailer.
class GifEnd final : public FileEndFinder {
public:
    explicit GifEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(13); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t) override
    {
        switch (step_) {
        case Step::Header:
            if (std::memcmp(r, "GIF87a", 6) != 0 && std::memcmp(r, "GIF89a", 6) != 0)
                return Lose();
            if (r[10] & 0x80)
                Skip(3u << ((r[10] & 7) + 1));
            step_ = Step::Block;
            return Want(1);
        case Step::Block:
            if (r[0] == 0x3B)
                return EndHere();
            if (r[0] == 0x21) {
                step_ = Step::Label;
                return Want(1);
            }
            if (r[0] == 0x2C) {
                step_ = Step::Descriptor;
                return Want(9);
            }
            return Lose();
        case Step::Label:
            step_ = Step::Sub;
            return Want(1);
        case Step::Descriptor:
            if (r[8] & 0x80)
                Skip(3u << ((r[8] & 7) + 1));
            step_ = Step::CodeSize;
            return Want(1);
        case Step::CodeSize:
            if (r[0] > 12)
                return Lose();
            step_ = Step::Sub;
            return Want(1);
        case Step::Sub:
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

// --- TIFF (and the camera raw formats built on it): the file ends with the
// last byte that its directories point at (the directories themselves,
// their values, the strips or tiles of every image). Directories and value
// arrays may lie anywhere, mostly after the image data: the finder keeps the
// last bytes read in a ring and reads each of them once the stream has
// passed it, while it is still in the ring.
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
        return little_ ? Le16(b) : Be16(b);
    }
    std::uint32_t U32(std::uint64_t at) const
    {
        const std::uint8_t b[4] = {ring_[at % kRing], ring_[(at + 1) % kRing], ring_[(at + 2) % kRing],
                                   ring_[(at + 3) % kRing]};
        return little_ ? Le32(b) : Be32(b);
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

// --- Photoshop (PSD and PSB): header, three sections of stated length, then
// the merged picture: raw, or run-length coded rows whose byte counts come
// first.
class PsdEnd final : public FileEndFinder {
public:
    explicit PsdEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(26); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        switch (step_) {
        case Step::Header: {
            const std::uint32_t version = Be16(r + 4);
            channels_ = Be16(r + 12);
            height_ = Be32(r + 14);
            width_ = Be32(r + 18);
            depth_ = Be16(r + 22);
            if (std::memcmp(r, "8BPS", 4) != 0 || (version != 1 && version != 2) || channels_ == 0 ||
                channels_ > 56 || height_ == 0 || width_ == 0 || height_ > 300000 || width_ > 300000 ||
                (depth_ != 1 && depth_ != 8 && depth_ != 16 && depth_ != 32))
                return Lose();
            large_ = version == 2;
            step_ = Step::Section;
            return Want(4);
        }
        case Step::Section: {
            const std::uint64_t size = length == 8 ? Be64(r) : Be32(r);
            Skip(size);
            if (++sections_ < 3)
                return Want(sections_ == 2 && large_ ? 8 : 4);
            step_ = Step::Compression;
            return Want(2);
        }
        case Step::Compression: {
            const std::uint32_t method = Be16(r);
            const std::uint64_t rows = std::uint64_t{channels_} * height_;
            if (method == 0) {
                const std::uint64_t row = (std::uint64_t{width_} * depth_ + 7) / 8;
                return Skip(rows * row, true);
            }
            if (method != 1)
                return Lose();  // compressed with zip: no sizes to go by
            countsLeft_ = rows;
            step_ = Step::Counts;
            return NextCounts();
        }
        case Step::Counts: {
            const std::size_t size = large_ ? 4 : 2;
            for (std::size_t at = 0; at + size <= length; at += size)
                data_ += large_ ? Be32(r + at) : Be16(r + at);
            countsLeft_ -= length / size;
            if (countsLeft_ > 0)
                return NextCounts();
            return Skip(data_, true);
        }
        }
    }

private:
    enum class Step { Header, Section, Compression, Counts };

    void NextCounts()
    {
        const std::size_t size = large_ ? 4 : 2;
        Want(static_cast<std::size_t>(std::min<std::uint64_t>(countsLeft_, kRecordBytes / size)) * size);
    }

    Step step_ = Step::Header;
    std::uint32_t channels_ = 0, height_ = 0, width_ = 0, depth_ = 0;
    bool large_ = false;
    int sections_ = 0;
    std::uint64_t countsLeft_ = 0;
    std::uint64_t data_ = 0;
};

// --- Files whose header gives their whole length: BMP, 7-Zip, SQLite, ELF.
enum class SizedKind { Bmp, SevenZip, Sqlite, Elf };

class SizedEnd final : public FileEndFinder {
public:
    SizedEnd(std::uint64_t maxSize, SizedKind kind) : FileEndFinder(maxSize), kind_(kind)
    {
        switch (kind_) {
        case SizedKind::Bmp: Want(6); break;
        case SizedKind::SevenZip: Want(32); break;
        case SizedKind::Sqlite: Want(100); break;
        case SizedKind::Elf: Want(64); break;
        }
    }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        std::uint64_t total = 0;
        switch (kind_) {
        case SizedKind::Bmp:
            if (r[0] != 'B' || r[1] != 'M')
                return Lose();
            total = Le32(r + 2);
            if (total < 26)
                return Lose();
            break;
        case SizedKind::SevenZip: {
            const std::uint64_t offset = Le64(r + 12), size = Le64(r + 20);
            if (offset > MaxSize() || size > MaxSize())
                return Lose();
            total = 32 + offset + size;
            break;
        }
        case SizedKind::Sqlite: {
            std::uint32_t page = Be16(r + 16);
            if (page == 1)
                page = 65536;
            const std::uint32_t pages = Be32(r + 28);
            // The page count is kept only while these two agree.
            if (page < 512 || (page & (page - 1)) != 0 || pages == 0 || Be32(r + 92) != Be32(r + 24))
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
            const auto u16 = [&](std::size_t at) -> std::uint64_t { return little ? Le16(r + at) : Be16(r + at); };
            const auto u32 = [&](std::size_t at) -> std::uint64_t { return little ? Le32(r + at) : Be32(r + at); };
            const auto u64 = [&](std::size_t at) { return little ? Le64(r + at) : Be64(r + at); };
            const std::uint64_t programAt = wide ? u64(32) : u32(28), sectionAt = wide ? u64(40) : u32(32);
            const std::uint64_t programs = wide ? u16(54) * u16(56) : u16(42) * u16(44);
            const std::uint64_t sections = wide ? u16(58) * u16(60) : u16(46) * u16(48);
            if (sectionAt == 0 || sections == 0 || programAt > MaxSize() || sectionAt > MaxSize())
                return Lose();
            total = std::max(programAt + programs, sectionAt + sections);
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

// --- Formats that end where the next bytes no longer make one of their
// records: MPEG-4/QuickTime boxes, MP3 frames, Ogg pages. A cut that leaves
// fewer bytes after the last whole record than a record header takes keeps
// the records only.
class RecordRunEnd : public FileEndFinder {
public:
    std::uint64_t Trimmed(std::uint64_t length) const override
    {
        if (Current() == State::Reading && length > boundary_ && length - boundary_ < headerBytes_ &&
            Consumed() <= boundary_ + headerBytes_)
            return boundary_;
        return length;
    }

protected:
    RecordRunEnd(std::uint64_t maxSize, std::size_t headerBytes) : FileEndFinder(maxSize), headerBytes_(headerBytes) {}

    // The next record header is wanted at the current position.
    void NextRecord()
    {
        boundary_ = Ahead();
        Want(headerBytes_);
    }
    std::uint64_t Boundary() const { return boundary_; }

private:
    std::uint64_t boundary_ = 0;
    std::size_t headerBytes_;
};

// MPEG-4, QuickTime, HEIF and JPEG 2000 files: top-level boxes of the kinds
// each may hold; its own signature box ends it where another file begins.
enum class BoxKind { Mpeg4, Jpeg2000 };

// RIFF files (WAVE, AVI, WebP): the size in the header; an AVI past 1 GB
// goes on in further "AVIX" RIFF lists right after the first.
class RiffEnd final : public RecordRunEnd {
public:
    explicit RiffEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 12) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t) override
    {
        const bool first = Boundary() == 0;
        const std::uint32_t size = Le32(r + 4);
        if (first) {
            if (std::memcmp(r, "RIFF", 4) != 0 || size < 4)
                return Lose();
            avi_ = std::memcmp(r + 8, "AVI ", 4) == 0;
        } else if (!avi_ || std::memcmp(r, "RIFF", 4) != 0 || std::memcmp(r + 8, "AVIX", 4) != 0 || size < 4) {
            return End(Boundary());
        }
        Skip(size - 4);
        if (!avi_)
            return Skip(0, true);  // nothing follows a WAVE or WebP file's list
        NextRecord();
    }

private:
    bool avi_ = false;
};

class BmffEnd final : public RecordRunEnd {
public:
    BmffEnd(std::uint64_t maxSize, BoxKind kind) : RecordRunEnd(maxSize, 8), kind_(kind) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t) override
    {
        if (large_) {
            large_ = false;
            const std::uint64_t size = Be64(r);
            if (size < 16)
                return Lose();
            Skip(size - 16);
            return NextRecord();
        }
        const bool first = Boundary() == 0;
        const std::uint32_t size = Be32(r);
        const char* opening = kind_ == BoxKind::Mpeg4 ? "ftyp" : "jP  ";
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
        if (kind_ == BoxKind::Mpeg4) {
            for (const char* t : kMpeg4) {
                if (std::memcmp(type, t, 4) == 0)
                    return true;
            }
            return false;
        }
        for (const char* t : kJpeg2000) {
            if (std::memcmp(type, t, 4) == 0)
                return true;
        }
        return false;
    }

    BoxKind kind_;
    bool large_ = false;
};

// Flash video: the header, then tags (audio, video, script data), each
// followed by its own size.
class FlvEnd final : public RecordRunEnd {
public:
    explicit FlvEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 11) { Want(9); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        if (!headerDone_) {
            headerDone_ = true;
            const std::uint32_t header = Be32(r + 5);
            if (length != 9 || std::memcmp(r, "FLV", 3) != 0 || header < 9)
                return Lose();
            Skip(header - 9 + 4);  // and the first tag's "previous size"
            return NextRecord();
        }
        const std::uint8_t type = r[0];
        if (type != 8 && type != 9 && type != 18)
            return End(Boundary());
        const std::uint32_t data = (std::uint32_t{r[1]} << 16) | Be16(r + 2);
        Skip(std::uint64_t{data} + 4);
        NextRecord();
    }

private:
    bool headerDone_ = false;
};

// Matroska and WebM: the EBML header element, then one Segment of known size.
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

// Windows Media (ASF): top-level objects, each a GUID and a 64-bit size.
class AsfEnd final : public RecordRunEnd {
public:
    explicit AsfEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 24) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t) override
    {
        static constexpr const char* kObjects[] = {
            "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C",  // header
            "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C",  // data
            "\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB",  // simple index
            "\xD3\x29\xE2\xD6\xDA\x35\xD1\x11\x90\x34\x00\xA0\xC9\x03\x49\xBE",  // index
            "\xF8\x03\xB1\xFE\xAD\x12\x64\x4C\x84\x0F\x2A\x1D\x2F\x7A\xD4\x8C",  // media object index
            "\xD0\x3F\xB7\x3C\x4A\x0C\x03\x48\x95\x3D\xED\xF7\xB6\x22\x8F\x0C",  // timecode index
        };
        const bool first = Boundary() == 0;
        int kind = -1;
        for (int i = 0; i < 6; ++i) {
            if (std::memcmp(r, kObjects[i], 16) == 0)
                kind = i;
        }
        const std::uint64_t size = Le64(r + 16);
        if (kind < 0 || (!first && kind == 0) || (first && kind != 0) || size < 24) {
            if (first)
                return Lose();
            return End(Boundary());
        }
        Skip(size - 24);
        NextRecord();
    }
};

// RealMedia: chunks with a four-letter name and a 32-bit size.
class RealMediaEnd final : public RecordRunEnd {
public:
    explicit RealMediaEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 8) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t) override
    {
        static constexpr const char* kChunks[] = {".RMF", "PROP", "MDPR", "CONT", "DATA", "INDX", "RMMD", "RJMD"};
        const bool first = Boundary() == 0;
        bool known = false;
        for (const char* c : kChunks)
            known = known || std::memcmp(r, c, 4) == 0;
        const std::uint32_t size = Be32(r + 4);
        if (!known || (first != (std::memcmp(r, ".RMF", 4) == 0)) || size < 8) {
            if (first)
                return Lose();
            return End(Boundary());
        }
        Skip(size - 8);
        NextRecord();
    }
};

class Mp3End final : public RecordRunEnd {
public:
    explicit Mp3End(std::uint64_t maxSize) : RecordRunEnd(maxSize, 4) { Want(10); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        if (!tagDone_) {
            tagDone_ = true;
            if (length != 10 || std::memcmp(r, "ID3", 3) != 0 || r[3] == 0xFF || r[4] == 0xFF)
                return Lose();
            std::uint64_t size = 0;
            for (int i = 6; i < 10; ++i) {
                if (r[i] & 0x80)
                    return Lose();
                size = (size << 7) | r[i];
            }
            if (r[5] & 0x10)
                size += 10;  // a footer
            Skip(size);
            return NextRecord();
        }
        const std::uint32_t frame = FrameLength(Be32(r));
        if (frame >= 4) {
            Skip(frame - 4);
            return NextRecord();
        }
        if (std::memcmp(r, "TAG", 3) == 0)
            return Skip(128 - 4, true);  // an ID3 v1 tag closes the stream
        End(Boundary());
    }

private:
    static std::uint32_t FrameLength(std::uint32_t h)
    {
        if ((h & 0xFFE00000u) != 0xFFE00000u)
            return 0;
        const unsigned version = (h >> 19) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
        const unsigned layer = (h >> 17) & 3;    // 1: III, 2: II, 3: I
        const unsigned rateIndex = (h >> 12) & 15;
        const unsigned freqIndex = (h >> 10) & 3;
        const unsigned padding = (h >> 9) & 1;
        if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || freqIndex == 3)
            return 0;
        static constexpr std::uint16_t kRates[5][14] = {
            {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
            {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
            {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
            {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2 and 2.5, I
            {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2 and 2.5, II and III
        };
        static constexpr std::uint32_t kFreqs[3] = {44100, 48000, 32000};
        const bool v1 = version == 3;
        const int table = v1 ? (layer == 3 ? 0 : layer == 2 ? 1 : 2) : (layer == 3 ? 3 : 4);
        const std::uint32_t rate = kRates[table][rateIndex - 1] * 1000u;
        const std::uint32_t freq = kFreqs[freqIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        if (layer == 3)
            return (12 * rate / freq + padding) * 4;
        if (layer == 1 && !v1)
            return 72 * rate / freq + padding;
        return 144 * rate / freq + padding;
    }

    bool tagDone_ = false;
};

class OggEnd final : public RecordRunEnd {
public:
    explicit OggEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, 27) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        if (segments_) {
            segments_ = false;
            std::uint64_t body = 0;
            for (std::size_t i = 0; i < length; ++i)
                body += r[i];
            return AfterPage(body);
        }
        if (std::memcmp(r, "OggS", 4) != 0 || r[4] != 0) {
            if (Boundary() == 0)
                return Lose();
            return End(Boundary());
        }
        if (r[5] & 2)
            ++open_;  // the first page of a logical stream
        if (r[5] & 4)
            ++closed_;  // its last page
        if (r[26] == 0)
            return AfterPage(0);
        segments_ = true;
        Want(r[26]);
    }

private:
    void AfterPage(std::uint64_t body)
    {
        // Every stream that began has ended: so has the file.
        if (open_ > 0 && closed_ >= open_)
            return Skip(body, true);
        Skip(body);
        NextRecord();
    }

    bool segments_ = false;
    std::uint32_t open_ = 0;
    std::uint32_t closed_ = 0;
};

// --- ZIP: local headers with their data, the central directory, the end
// record and its comment. A member whose sizes follow its data (a data
// descriptor) is read up to the descriptor whose compressed size matches.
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
        switch (step_) {
        case Step::Signature:
            switch (Le32(r)) {
            case 0x04034B50: step_ = Step::Local; return Want(26);
            case 0x02014B50: step_ = Step::Central; return Want(42);
            case 0x06054B50: step_ = Step::EndRecord; return Want(18);
            case 0x06064B50: step_ = Step::Zip64End; return Want(8);
            case 0x07064B50: Skip(16); return Want(4);
            case 0x08074B50: Skip(12); return Want(4);
            default: return Lose();
            }
        case Step::Local: {
            const std::uint32_t flags = Le16(r + 2);
            const std::uint32_t packed = Le32(r + 14);
            const std::uint32_t names = Le16(r + 22) + Le16(r + 24);
            step_ = Step::Signature;
            if (packed == 0xFFFFFFFFu) {
                // The sizes are in the ZIP64 extra field.
                const std::uint32_t extra = Le16(r + 24);
                Skip(Le16(r + 22));
                step_ = Step::Zip64Sizes;
                withSize_ = Le32(r + 18) == 0xFFFFFFFFu;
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
            Skip(std::uint64_t{Le16(r + 24)} + Le16(r + 26) + Le16(r + 28));
            return Want(4);
        case Step::EndRecord:
            return Skip(Le16(r + 16), true);
        case Step::Zip64End:
            step_ = Step::Signature;
            Skip(Le64(r));
            return Want(4);
        case Step::Zip64Sizes: {
            step_ = Step::Signature;
            for (std::size_t at = 0; at + 4 <= length;) {
                const std::uint32_t id = Le16(r + at), size = Le16(r + at + 2);
                at += 4;
                if (at + size > length)
                    break;
                const std::size_t packedAt = at + (withSize_ ? 8 : 0);
                if (id == 0x0001 && packedAt + 8 <= at + size) {
                    Skip(Le64(r + packedAt));
                    return Want(4);
                }
                at += size;
            }
            return Lose();
        }
        case Step::Descriptor: {
            const std::uint64_t packed = descriptorAt_ - dataStart_;
            step_ = Step::Signature;
            if (Le32(r + 4) == packed)
                return Want(4);
            if (Le64(r + 4) == packed) {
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

// --- PDF: no length to go by, and updates append to a finished file; a cut
// file keeps everything up to its last end-of-file marker (and the line end
// after it).
class PdfEnd final : public FileEndFinder {
public:
    explicit PdfEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { StartScanning(); }

    bool Bounded() const override { return false; }
    std::uint64_t Trimmed(std::uint64_t length) const override
    {
        std::uint64_t best = 0;
        for (std::uint64_t end : ends_) {
            if (end <= length)
                best = std::max(best, end);
        }
        return best ? best : length;
    }

protected:
    void OnRecord(const std::uint8_t*, std::size_t) override {}

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        static constexpr char kMarker[] = "%%EOF";
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t c = data[i];
            if (lineEnd_ == 1 && c == '\r') {
                Mark(Position() + i + 1, 2);
                continue;
            }
            if ((lineEnd_ == 1 || lineEnd_ == 2) && c == '\n') {
                Mark(Position() + i + 1, 0);
                continue;
            }
            lineEnd_ = 0;
            if (c == static_cast<std::uint8_t>(kMarker[matched_])) {
                if (++matched_ == 5) {
                    matched_ = 0;
                    Mark(Position() + i + 1, 1);
                }
                continue;
            }
            // "%%%EOF": the last two signs are still a start.
            matched_ = c == '%' ? (matched_ >= 2 ? 2 : 1) : 0;
            if (matched_ == 0) {
                const void* next = std::memchr(data + i + 1, '%', length - i - 1);
                if (!next)
                    return length;
                i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data) - 1;
            }
        }
        return length;
    }

private:
    void Mark(std::uint64_t end, int lineEnd)
    {
        lineEnd_ = lineEnd;
        if (lineEnd == 1) {
            ends_[next_] = end;
            last_ = next_;
            next_ = (next_ + 1) % ends_.size();
        } else {
            ends_[last_] = end;
        }
    }

    std::array<std::uint64_t, 16> ends_{};  // the last markers' ends
    std::size_t next_ = 0;
    std::size_t last_ = 0;
    std::size_t matched_ = 0;
    int lineEnd_ = 0;  // 1: right after a marker, 2: after its CR
};

}  // namespace

FileEndFinder::State FileEndFinder::Feed(const std::uint8_t* data, std::size_t length)
{
    while (length > 0 && state_ == State::Reading) {
        std::size_t used = 0;
        if (skip_ > 0) {
            used = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, length));
            skip_ -= used;
            pos_ += used;
            if (skip_ == 0 && endAfterSkip_)
                EndHere();
        } else if (want_ > 0) {
            used = std::min(want_ - have_, length);
            std::memcpy(record_ + have_, data, used);
            have_ += used;
            pos_ += used;
            if (have_ == want_) {
                const std::size_t n = want_;
                want_ = have_ = 0;
                OnRecord(record_, n);
            }
        } else if (scanning_) {
            used = std::min(Scan(data, length), length);
            pos_ += used;
            if (used == 0) {
                Lose();  // a scan that takes nothing would never end
                break;
            }
        } else {
            Lose();  // the format asked for nothing more
            break;
        }
        data += used;
        length -= used;
    }
    return state_;
}

void FileEndFinder::Want(std::size_t bytes)
{
    if (bytes == 0 || bytes > kRecordBytes) {
        Lose();
        return;
    }
    want_ = bytes;
    have_ = 0;
}

void FileEndFinder::Skip(std::uint64_t bytes, bool thenEnd)
{
    if (bytes > maxSize_ || pos_ + skip_ + bytes > maxSize_) {
        Lose();
        return;
    }
    skip_ += bytes;
    if (thenEnd) {
        if (skip_ == 0)
            EndHere();
        else
            endAfterSkip_ = true;
    }
}

void FileEndFinder::End(std::uint64_t length)
{
    if (state_ != State::Reading)
        return;
    if (length > maxSize_) {
        Lose();
        return;
    }
    state_ = State::Ended;
    length_ = length;
}

std::unique_ptr<FileEndFinder> MakeFileEndFinder(const std::uint8_t* head, std::size_t length, std::uint64_t maxSize)
{
    if (Starts(head, length, "\xFF\xD8\xFF", 3))
        return std::make_unique<JpegEnd>(maxSize);
    if (Starts(head, length, "II*\0", 4) || Starts(head, length, "MM\0*", 4))
        return std::make_unique<TiffEnd>(maxSize);
    if (Starts(head, length, "\x89PNG\r\n\x1A\n", 8))
        return std::make_unique<PngEnd>(maxSize);
    if (Starts(head, length, "8BPS", 4))
        return std::make_unique<PsdEnd>(maxSize);
    if (Starts(head, length, "GIF87a", 6) || Starts(head, length, "GIF89a", 6))
        return std::make_unique<GifEnd>(maxSize);
    if (Starts(head, length, "BM", 2) && length >= 18) {
        const std::uint32_t info = Le32(head + 14);
        if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124)
            return std::make_unique<SizedEnd>(maxSize, SizedKind::Bmp);
    }
    if (Starts(head, length, "RIFF", 4))
        return std::make_unique<RiffEnd>(maxSize);
    if (Starts(head, length, "7z\xBC\xAF\x27\x1C", 6))
        return std::make_unique<SizedEnd>(maxSize, SizedKind::SevenZip);
    if (Starts(head, length, "SQLite format 3", 16))
        return std::make_unique<SizedEnd>(maxSize, SizedKind::Sqlite);
    if (Starts(head, length, "PK\x03\x04", 4))
        return std::make_unique<ZipEnd>(maxSize);
    if (Starts(head, length, "\x7F" "ELF", 4))
        return std::make_unique<SizedEnd>(maxSize, SizedKind::Elf);
    if (Starts(head, length, "FLV\x01", 4))
        return std::make_unique<FlvEnd>(maxSize);
    if (Starts(head, length, "\x1A\x45\xDF\xA3", 4))
        return std::make_unique<EbmlEnd>(maxSize);
    if (Starts(head, length, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16))
        return std::make_unique<AsfEnd>(maxSize);
    if (Starts(head, length, ".RMF", 4))
        return std::make_unique<RealMediaEnd>(maxSize);
    if (Starts(head, length, "\0\0\0\x0CjP  \r\n\x87\n", 12))
        return std::make_unique<BmffEnd>(maxSize, BoxKind::Jpeg2000);
    if (Starts(head, length, "ID3", 3))
        return std::make_unique<Mp3End>(maxSize);
    if (Starts(head, length, "OggS", 4))
        return std::make_unique<OggEnd>(maxSize);
    if (Starts(head, length, "%PDF-", 5))
        return std::make_unique<PdfEnd>(maxSize);
    if (Starts(head, length, "ftyp", 4, 4) || Starts(head, length, "moov", 4, 4) ||
        Starts(head, length, "mdat", 4, 4) || Starts(head, length, "wide", 4, 4))
        return std::make_unique<BmffEnd>(maxSize, BoxKind::Mpeg4);
    return nullptr;
}

}  // namespace torvane
