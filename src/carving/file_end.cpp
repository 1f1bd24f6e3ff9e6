#include "carving/file_end.h"

#include "base/crc32.h"
#include "carving/pdf_end.h"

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

// The CRC-8 and CRC-16 of FLAC frame headers and frames (the CRC-32 of XZ,
// RAR and 7-Zip is base/crc32.h's).
struct CrcTables {
    std::uint8_t crc8[256];
    std::uint16_t crc16[256];
};

constexpr CrcTables MakeCrcTables()
{
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c8 = i;
        for (int k = 0; k < 8; ++k)
            c8 = (c8 & 0x80) ? ((c8 << 1) ^ 0x07) & 0xFF : (c8 << 1) & 0xFF;
        t.crc8[i] = static_cast<std::uint8_t>(c8);
        std::uint32_t c16 = i << 8;
        for (int k = 0; k < 8; ++k)
            c16 = (c16 & 0x8000) ? ((c16 << 1) ^ 0x8005) & 0xFFFF : (c16 << 1) & 0xFFFF;
        t.crc16[i] = static_cast<std::uint16_t>(c16);
    }
    return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

// --- FLAC: the metadata blocks, then frames. A frame has no length of its
// own: its header (sync code, block size, channels, the frame or sample
// number, a CRC-8) is followed by one subframe per channel, read here
// element by element (warm-up samples, predictor coefficients, Rice-coded
// residuals) without decoding the audio, then by padding and the frame's
// CRC-16, which must match. The file ends with the frame that completes the
// total number of samples given in its STREAMINFO block; where that total
// is unknown (0), with the last frame before bytes that make no frame.
class FlacEnd final : public FileEndFinder {
public:
    explicit FlacEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(4); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        if (meta_ == Meta::Magic) {
            if (std::memcmp(r, "fLaC", 4) != 0)
                return Lose();
            meta_ = Meta::Block;
            return Want(4);
        }
        if (meta_ == Meta::StreamInfo) {
            (void)length;
            const std::uint32_t minBlock = Be16(r), maxBlock = Be16(r + 2);
            rate_ = (std::uint32_t{r[10]} << 12) | (std::uint32_t{r[11]} << 4) | (r[12] >> 4);
            channels_ = ((r[12] >> 1) & 7) + 1;
            bits_ = (((r[12] & 1) << 4) | (r[13] >> 4)) + 1;
            total_ = (std::uint64_t{r[13] & 0x0Fu} << 32) | Be32(r + 14);
            maxBlock_ = maxBlock;
            if (minBlock < 16 || maxBlock < minBlock || rate_ == 0 || bits_ < 4)
                return Lose();
            return AfterBlock();
        }
        // A metadata block header: last-block flag, type, 24-bit length.
        const unsigned type = r[0] & 0x7F;
        const std::uint32_t size = (std::uint32_t{r[1]} << 16) | Be16(r + 2);
        last_ = (r[0] & 0x80) != 0;
        const bool first = blocks_++ == 0;
        if (first != (type == 0) || type == 127)
            return Lose();  // STREAMINFO comes first, and only once
        if (type == 0) {
            if (size != 34)
                return Lose();
            meta_ = Meta::StreamInfo;
            return Want(34);
        }
        Skip(size);
        AfterBlock();
    }

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        in_ = data;
        inEnd_ = data + length;
        const Progress p = Run();
        const auto used = static_cast<std::size_t>(in_ - data);
        switch (p) {
        case Progress::More:
            if (tooLong_)
                Lose();  // longer than the frame stored uncompressed
            break;
        case Progress::Lost: Lose(); break;
        case Progress::Ended: End(Position() + used); break;
        case Progress::LastFrameBefore: End(frameStart_); break;
        }
        return used;
    }

private:
    enum class Meta { Magic, Block, StreamInfo };
    enum class Progress { More, Ended, LastFrameBefore, Lost };
    enum class Step {
        Header, Subframe, Wasted, SkipBits, LpcHead, Residual, Param, Escape, Rice, PartitionDone, SubframeDone, Crc
    };

    void AfterBlock()
    {
        meta_ = Meta::Block;
        if (!last_)
            return Want(4);
        StartNextFrame(Ahead());
        StartScanning();
    }

    void StartNextFrame(std::uint64_t at)
    {
        frameStart_ = at;
        frameBytes_ = 0;
        frameLimit_ = 0;
        tooLong_ = false;
        header_ = 0;
        crc16_ = 0;
        step_ = Step::Header;
    }

    // Holds at least n bits, reading on in the bytes at hand; false when
    // they ran out (or the frame grew too long).
    bool Need(unsigned n)
    {
        while (bitsHeld_ < n) {
            if (in_ == inEnd_ || tooLong_)
                return false;
            const std::uint8_t byte = *in_++;
            acc_ = (acc_ << 8) | byte;
            bitsHeld_ += 8;
            crc16_ = static_cast<std::uint16_t>((crc16_ << 8) ^ kCrc.crc16[((crc16_ >> 8) ^ byte) & 0xFF]);
            tooLong_ = ++frameBytes_ > frameLimit_ && frameLimit_ != 0;
        }
        return true;
    }

    std::uint64_t Take(unsigned n)
    {
        bitsHeld_ -= n;
        return n == 0 ? 0 : (acc_ >> bitsHeld_) & ((std::uint64_t{1} << n) - 1);
    }

    // Zero bits up to a one bit, counted in `zeros`; false when the bytes
    // at hand ran out first.
    bool Unary(std::uint64_t& zeros)
    {
        for (;;) {
            const std::uint64_t held = bitsHeld_ == 0 ? 0 : acc_ & ((std::uint64_t{1} << bitsHeld_) - 1);
            if (held != 0) {
                const unsigned top = 63u - static_cast<unsigned>(__builtin_clzll(held));
                zeros += bitsHeld_ - 1 - top;
                bitsHeld_ = top;
                return true;
            }
            zeros += bitsHeld_;
            bitsHeld_ = 0;
            if (!Need(8))
                return false;
        }
    }

    // Runs the frame reader on the bytes at hand; More: it needs more.
    Progress Run()
    {
        for (;;) {
            switch (step_) {
            case Step::Header: {
                if (!Need(8))
                    return Progress::More;
                const std::uint8_t byte = static_cast<std::uint8_t>(Take(8));
                if (header_ >= sizeof headerBytes_)
                    return Progress::Lost;
                headerBytes_[header_++] = byte;
                const int state = HeaderState();
                if (state < 0)
                    return total_ == 0 && frames_ > 0 ? Progress::LastFrameBefore : Progress::Lost;
                if (state > 0) {
                    channel_ = 0;
                    step_ = Step::Subframe;
                }
                break;
            }
            case Step::Subframe: {
                if (!Need(8))
                    return Progress::More;
                const unsigned head = static_cast<unsigned>(Take(8));
                type_ = (head >> 1) & 0x3F;
                if (head & 0x80)
                    return Progress::Lost;
                sampleBits_ = frameBits_ + (Side(channel_) ? 1 : 0);
                zeros_ = 0;
                if (head & 1) {
                    step_ = Step::Wasted;
                    break;
                }
                if (!StartSubframe())
                    return Progress::Lost;
                break;
            }
            case Step::Wasted:
                if (!Unary(zeros_))
                    return Progress::More;
                // k wasted bits, written as k - 1 zeros and a one.
                if (zeros_ + 1 >= sampleBits_)
                    return Progress::Lost;
                sampleBits_ -= static_cast<unsigned>(zeros_ + 1);
                if (!StartSubframe())
                    return Progress::Lost;
                break;
            case Step::SkipBits:
                for (;;) {
                    const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(skipBits_, bitsHeld_));
                    bitsHeld_ -= n;
                    skipBits_ -= n;
                    if (skipBits_ == 0)
                        break;
                    if (!Need(8))
                        return Progress::More;
                }
                step_ = afterSkip_;
                break;
            case Step::LpcHead: {
                if (!Need(9))
                    return Progress::More;
                const unsigned precision = static_cast<unsigned>(Take(9) >> 5) + 1;
                if (precision == 16)
                    return Progress::Lost;
                SkipThen(std::uint64_t{order_} * precision, Step::Residual);
                break;
            }
            case Step::Residual: {
                if (!Need(6))
                    return Progress::More;
                const unsigned head = static_cast<unsigned>(Take(6));
                const unsigned method = head >> 4, partitionOrder = head & 15;
                if (method > 1)
                    return Progress::Lost;
                paramBits_ = method == 0 ? 4 : 5;
                partitions_ = 1u << partitionOrder;
                if (blockSize_ % partitions_ != 0 || (blockSize_ >> partitionOrder) < order_)
                    return Progress::Lost;
                partition_ = 0;
                step_ = Step::Param;
                break;
            }
            case Step::Param: {
                if (!Need(paramBits_))
                    return Progress::More;
                param_ = static_cast<unsigned>(Take(paramBits_));
                samplesLeft_ = (blockSize_ / partitions_) - (partition_ == 0 ? order_ : 0);
                if (param_ == (1u << paramBits_) - 1) {
                    step_ = Step::Escape;
                    break;
                }
                inQuotient_ = true;
                zeros_ = 0;
                step_ = Step::Rice;
                break;
            }
            case Step::Escape: {
                if (!Need(5))
                    return Progress::More;
                const unsigned bits = static_cast<unsigned>(Take(5));
                SkipThen(std::uint64_t{samplesLeft_} * bits, Step::PartitionDone);
                break;
            }
            case Step::Rice:
                while (samplesLeft_ > 0) {
                    if (inQuotient_) {
                        if (!Unary(zeros_))
                            return Progress::More;
                        inQuotient_ = false;
                    }
                    if (!Need(param_))
                        return Progress::More;
                    Take(param_);
                    inQuotient_ = true;
                    zeros_ = 0;
                    --samplesLeft_;
                }
                step_ = Step::PartitionDone;
                break;
            case Step::PartitionDone:
                step_ = ++partition_ < partitions_ ? Step::Param : Step::SubframeDone;
                break;
            case Step::SubframeDone:
                if (++channel_ < channels_) {
                    step_ = Step::Subframe;
                    break;
                }
                padding_ = true;
                step_ = Step::Crc;
                break;
            case Step::Crc: {
                // The padding to a whole byte (the bits held: fewer than 8),
                // then the CRC-16: the CRC of the frame with its CRC is zero.
                if (padding_) {
                    padding_ = false;
                    if (Take(bitsHeld_) != 0)
                        return Progress::Lost;
                }
                if (!Need(16))
                    return Progress::More;
                Take(16);
                if (crc16_ != 0)
                    return Progress::Lost;
                ++frames_;
                samples_ += blockSize_;
                if (total_ != 0 && samples_ >= total_)
                    return samples_ == total_ ? Progress::Ended : Progress::Lost;
                StartNextFrame(frameStart_ + frameBytes_);
                break;
            }
            }
        }
    }

    bool Side(unsigned channel) const
    {
        return (assignment_ == 8 && channel == 1) || (assignment_ == 9 && channel == 0) ||
               (assignment_ == 10 && channel == 1);
    }

    // The subframe's type is known: its first elements are skipped.
    bool StartSubframe()
    {
        if (type_ == 0) {  // constant
            SkipThen(sampleBits_, Step::SubframeDone);
            return true;
        }
        if (type_ == 1) {  // verbatim
            SkipThen(std::uint64_t{blockSize_} * sampleBits_, Step::SubframeDone);
            return true;
        }
        if (type_ >= 8 && type_ <= 12) {  // fixed predictor of order 0 to 4
            order_ = type_ - 8;
        } else if (type_ >= 32) {  // linear predictor of order 1 to 32
            order_ = type_ - 31;
        } else {
            return false;
        }
        if (order_ > blockSize_)
            return false;
        SkipThen(std::uint64_t{order_} * sampleBits_, type_ >= 32 ? Step::LpcHead : Step::Residual);
        return true;
    }

    void SkipThen(std::uint64_t bits, Step next)
    {
        skipBits_ = bits;
        afterSkip_ = next;
        step_ = Step::SkipBits;
    }

    // -1: no frame header (or not of this stream); 0: more header bytes
    // wanted; 1: a whole, valid header.
    int HeaderState()
    {
        const std::uint8_t* h = headerBytes_;
        if (header_ == 1)
            return h[0] == 0xFF ? 0 : -1;
        if (header_ == 2) {
            if ((h[1] & 0xFE) != 0xF8)
                return -1;
            const bool variable = h[1] & 1;
            if (frames_ > 0 && variable != variable_)
                return -1;
            variable_ = variable;
            return 0;
        }
        if (header_ < 5)
            return 0;
        // Byte 4 starts the frame or sample number, coded as in UTF-8.
        unsigned numberBytes = 1;
        if (h[4] >= 0x80) {
            if (h[4] < 0xC0 || h[4] == 0xFF)
                return -1;
            while (numberBytes < 7 && (h[4] & (0x80u >> numberBytes)))
                ++numberBytes;
        }
        const unsigned sizeCode = h[2] >> 4, rateCode = h[2] & 15;
        const unsigned extra = (sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
        const unsigned whole = 4 + numberBytes + extra + 1;
        if (header_ < whole)
            return 0;
        // The whole header is at hand.
        std::uint8_t crc = 0;
        for (unsigned i = 0; i + 1 < whole; ++i)
            crc = kCrc.crc8[crc ^ h[i]];
        if (crc != h[whole - 1] || sizeCode == 0 || rateCode == 15 || (h[3] & 1) != 0)
            return -1;
        std::uint64_t number = numberBytes == 1 ? h[4] : (h[4] & (0x7Fu >> numberBytes));
        for (unsigned i = 1; i < numberBytes; ++i) {
            if ((h[4 + i] & 0xC0) != 0x80)
                return -1;
            number = (number << 6) | (h[4 + i] & 0x3F);
        }
        if (number != (variable_ ? samples_ : frames_))
            return -1;
        const std::uint8_t* more = h + 4 + numberBytes;
        if (sizeCode == 1)
            blockSize_ = 192;
        else if (sizeCode <= 5)
            blockSize_ = 576u << (sizeCode - 2);
        else if (sizeCode == 6)
            blockSize_ = std::uint32_t{more[0]} + 1;
        else if (sizeCode == 7)
            blockSize_ = Be16(more) + 1;
        else
            blockSize_ = 256u << (sizeCode - 8);
        more += sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
        static constexpr std::uint32_t kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                                     22050, 24000, 32000,  44100,  48000, 96000};
        std::uint32_t rate = rate_;
        if (rateCode >= 1 && rateCode <= 11)
            rate = kRates[rateCode];
        else if (rateCode == 12)
            rate = more[0] * 1000u;
        else if (rateCode == 13)
            rate = Be16(more);
        else if (rateCode == 14)
            rate = Be16(more) * 10u;
        if (rate != rate_ || blockSize_ > maxBlock_)
            return -1;
        assignment_ = h[3] >> 4;
        const unsigned channels = assignment_ < 8 ? assignment_ + 1 : assignment_ <= 10 ? 2 : 0;
        static constexpr unsigned kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
        const unsigned sizeBits = (h[3] >> 1) & 7;
        frameBits_ = sizeBits == 0 ? bits_ : kBits[sizeBits];
        if (channels != channels_ || frameBits_ != bits_)
            return -1;
        // No encoder stores a frame larger than its samples left uncompressed.
        frameLimit_ = whole + 2 + (std::uint64_t{channels_} * (16 + 33 + std::uint64_t{blockSize_} * (bits_ + 1))) / 8 + 64;
        return 1;
    }

    Meta meta_ = Meta::Magic;
    bool last_ = false;
    std::uint32_t blocks_ = 0;
    std::uint32_t rate_ = 0, channels_ = 0, bits_ = 0, maxBlock_ = 0;
    std::uint64_t total_ = 0;

    // Frames.
    Step step_ = Step::Header;
    Step afterSkip_ = Step::Header;
    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* inEnd_ = nullptr;
    bool tooLong_ = false;
    std::uint64_t acc_ = 0;
    unsigned bitsHeld_ = 0;
    std::uint16_t crc16_ = 0;
    std::uint64_t frameStart_ = 0, frameBytes_ = 0, frameLimit_ = 0;
    std::uint8_t headerBytes_[16] = {};
    unsigned header_ = 0;
    bool variable_ = false;
    std::uint64_t frames_ = 0, samples_ = 0;
    std::uint32_t blockSize_ = 0;
    unsigned assignment_ = 0, frameBits_ = 0;
    unsigned channel_ = 0, type_ = 0, order_ = 0, sampleBits_ = 0;
    std::uint64_t skipBits_ = 0;
    std::uint64_t zeros_ = 0;
    unsigned paramBits_ = 4, param_ = 0, partitions_ = 1, partition_ = 0;
    std::uint32_t samplesLeft_ = 0;
    bool inQuotient_ = true;
    bool padding_ = false;
};

// --- XZ: the stream header, blocks, the index and the stream footer. A
// block's header (with its CRC-32) names its filters; its LZMA2 data is a
// run of chunks with their sizes, ended by a zero byte; padding to four
// bytes and the check follow. The index lists as many blocks as were read
// and matches their sizes and its CRC-32; the footer gives the index's size
// and the header's flags again, and ends the file.
class XzEnd final : public FileEndFinder {
public:
    explicit XzEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(12); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        switch (step_) {
        case Step::Header:
            if (std::memcmp(r, "\xFD" "7zXZ\0", 6) != 0 || r[6] != 0 || (r[7] & 0xF0) != 0 ||
                (Crc32Update(0xFFFFFFFFu, r + 6, 2) ^ 0xFFFFFFFFu) != Le32(r + 8))
                return Lose();
            flags_ = Be16(r + 6);
            checkBytes_ = CheckBytes(r[7]);
            return NextBlock();
        case Step::BlockStart:
            if (r[0] == 0) {
                // The index.
                indexStart_ = Position() - 1;
                crc_ = Crc32Update(0xFFFFFFFFu, r, 1);
                vliAt_ = 0;
                vli_ = 0;
                step_ = Step::Index;
                return Want(1);
            }
            blockStart_ = Position() - 1;
            blockHead_ = r[0];
            step_ = Step::BlockHeader;
            return Want(static_cast<std::size_t>(r[0]) * 4 + 3);  // at most 1,023: more than a record
        case Step::BlockHeader:
            if (!BlockHeader(r, length))
                return Lose();
            dataStart_ = Position();
            firstChunk_ = true;
            step_ = Step::Chunk;
            return Want(1);
        case Step::Chunk:
            return Chunk(r[0]);
        case Step::ChunkSizes: {
            if (control_ >= 0xC0 && (r[4] >= 9 * 5 * 5 || (r[4] % 9) + (r[4] / 9) % 5 > 4))
                return Lose();  // lc + lp above 4, or no such properties
            Skip(control_ >= 0x80 ? Be16(r + 2) + 1u : Be16(r) + 1u);
            step_ = Step::Chunk;
            return Want(1);
        }
        case Step::Padding:
            for (std::size_t i = 0; i < length; ++i) {
                if (r[i] != 0)
                    return Lose();
            }
            Skip(checkBytes_);
            return NextBlock();
        case Step::Index:
            crc_ = Crc32Update(crc_, r, 1);
            return IndexByte(r[0]);
        case Step::IndexEnd: {
            for (std::size_t i = 0; i + 4 < length; ++i) {
                if (r[i] != 0)
                    return Lose();
            }
            crc_ = Crc32Update(crc_, r, length - 4);
            if ((crc_ ^ 0xFFFFFFFFu) != Le32(r + length - 4))
                return Lose();
            indexBytes_ = Position() - indexStart_;
            step_ = Step::Footer;
            return Want(12);
        }
        case Step::Footer:
            if ((Crc32Update(0xFFFFFFFFu, r + 4, 6) ^ 0xFFFFFFFFu) != Le32(r) ||
                (std::uint64_t{Le32(r + 4)} + 1) * 4 != indexBytes_ || Be16(r + 8) != flags_ ||
                r[10] != 'Y' || r[11] != 'Z')
                return Lose();
            return EndHere();
        }
    }

private:
    enum class Step { Header, BlockStart, BlockHeader, Chunk, ChunkSizes, Padding, Index, IndexEnd, Footer };

    static std::uint32_t CheckBytes(std::uint8_t type)
    {
        return type == 0 ? 0 : 4u << ((type - 1) / 3);
    }

    void NextBlock()
    {
        step_ = Step::BlockStart;
        Want(1);
    }

    // A variable-length integer of up to nine bytes at r[at]; false if it
    // runs past `end`.
    static bool Vli(const std::uint8_t* r, std::size_t& at, std::size_t end, std::uint64_t& value)
    {
        value = 0;
        for (unsigned i = 0; i < 9 && at < end; ++i) {
            const std::uint8_t b = r[at++];
            value |= std::uint64_t{b & 0x7Fu} << (7 * i);
            if ((b & 0x80) == 0)
                return true;
        }
        return false;
    }

    bool BlockHeader(const std::uint8_t* r, std::size_t length)
    {
        // r: the header after its size byte; its last four bytes are its CRC-32.
        const std::size_t end = length - 4;
        std::uint32_t crc = Crc32Update(0xFFFFFFFFu, &blockHead_, 1);
        crc = Crc32Update(crc, r, end);
        if ((crc ^ 0xFFFFFFFFu) != Le32(r + end))
            return false;
        const std::uint8_t flags = r[0];
        if (flags & 0x3C)
            return false;
        std::size_t at = 1;
        compressed_ = 0;
        std::uint64_t unused = 0;
        if ((flags & 0x40) && (!Vli(r, at, end, compressed_) || compressed_ == 0 || compressed_ > MaxSize()))
            return false;
        if ((flags & 0x80) && !Vli(r, at, end, unused))
            return false;
        std::uint64_t id = 0;
        for (unsigned f = 0; f <= (flags & 3u); ++f) {
            std::uint64_t props = 0;
            if (!Vli(r, at, end, id) || !Vli(r, at, end, props) || props > end - at)
                return false;
            at += static_cast<std::size_t>(props);
        }
        for (; at < end; ++at) {
            if (r[at] != 0)
                return false;
        }
        return id == 0x21;  // the last filter is LZMA2
    }

    void Chunk(std::uint8_t control)
    {
        if (control == 0) {
            // The end of the block's data.
            const std::uint64_t data = Position() - dataStart_;
            if (firstChunk_ || (compressed_ != 0 && compressed_ != data))
                return Lose();
            const std::uint64_t unpadded = dataStart_ - blockStart_ + data + checkBytes_;
            unpaddedSum_ += unpadded;
            ++blocks_;
            const std::size_t padding = static_cast<std::size_t>((4 - Position() % 4) % 4);
            if (padding == 0) {
                Skip(checkBytes_);
                return NextBlock();
            }
            step_ = Step::Padding;
            return Want(padding);
        }
        // The first chunk resets the dictionary; an LZMA chunk before any
        // properties were given is no chunk.
        const bool reset = control == 1 || control >= 0xE0;
        if ((firstChunk_ && !reset) || (control > 2 && control < 0x80) || (control >= 0x80 && control < 0xC0 && !props_))
            return Lose();
        firstChunk_ = false;
        props_ = props_ || control >= 0xC0;
        control_ = control;
        step_ = Step::ChunkSizes;
        Want(control < 0x80 ? 2 : control >= 0xC0 ? 5 : 4);
    }

    // The index: the number of records, then each record's unpadded and
    // uncompressed sizes, one byte at a time.
    void IndexByte(std::uint8_t b)
    {
        if (vliBytes_ == 9)
            return Lose();
        vli_ |= std::uint64_t{b & 0x7Fu} << (7 * vliBytes_++);
        if (b & 0x80)
            return Want(1);
        const std::uint64_t value = vli_;
        vli_ = 0;
        vliBytes_ = 0;
        if (vliAt_ == 0) {
            if (value != blocks_)
                return Lose();
        } else if (vliAt_ % 2 == 1) {
            indexUnpadded_ += value;
            if (indexUnpadded_ > unpaddedSum_)
                return Lose();
        }
        ++vliAt_;
        if (vliAt_ < 1 + 2 * blocks_)
            return Want(1);
        if (indexUnpadded_ != unpaddedSum_)
            return Lose();
        step_ = Step::IndexEnd;
        Want(static_cast<std::size_t>((4 - (Position() - indexStart_) % 4) % 4) + 4);
    }

    Step step_ = Step::Header;
    std::uint32_t flags_ = 0;
    std::uint32_t checkBytes_ = 0;
    std::uint8_t blockHead_ = 0;
    std::uint64_t blockStart_ = 0, dataStart_ = 0, compressed_ = 0;
    bool firstChunk_ = true;
    bool props_ = false;
    std::uint8_t control_ = 0;
    std::uint64_t blocks_ = 0, unpaddedSum_ = 0;
    std::uint64_t indexStart_ = 0, indexBytes_ = 0, indexUnpadded_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t vli_ = 0, vliAt_ = 0;
    unsigned vliBytes_ = 0;
};

// --- bzip2: "BZh" and the block size, then blocks that start with a 48-bit
// mark and their CRC at any bit; the stream ends with another 48-bit mark,
// the CRC of the blocks' CRCs, and the bits that pad it to a byte. The marks
// are looked for bit by bit; a stream whose CRCs do not combine to the one
// at its end is lost. Streams written one after the other (by parallel
// compressors) are one file.
class Bzip2End final : public RecordRunEnd {
public:
    explicit Bzip2End(std::uint64_t maxSize) : RecordRunEnd(maxSize, 10) { NextRecord(); }

    // Up to a few megabytes lie between two marks: a file written over the
    // rest of a stream is not taken for its blocks.
    std::uint64_t Vouched() const override { return inStream_ ? markAt_ / 8 : Consumed(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t) override
    {
        if (std::memcmp(r, "BZh", 3) != 0 || r[3] < '1' || r[3] > '9' || (Be64(r + 2) & kMask) != kBlockMark) {
            if (Boundary() == 0)
                return Lose();
            return End(Boundary());
        }
        // No block is stored in more bytes than its largest size's symbols
        // at the longest Huffman code (20 bits), with its tables.
        blockLimitBits_ = static_cast<std::uint64_t>(r[3] - '0') * 100000 * 20 + (std::uint64_t{1} << 23);
        window_ = Be64(r + 2);
        bit_ = Position() * 8;
        markAt_ = bit_;
        crcEnd_ = bit_ + 32;
        endMark_ = false;
        combined_ = 0;
        inStream_ = true;
        StartScanning();
    }

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i) {
            window_ = (window_ << 8) | data[i];
            bit_ += 8;
            if (crcEnd_ != 0) {
                if (bit_ < crcEnd_)
                    continue;
                const auto crc = static_cast<std::uint32_t>(window_ >> (bit_ - crcEnd_));
                crcEnd_ = 0;
                if (!endMark_) {
                    combined_ = ((combined_ << 1) | (combined_ >> 31)) ^ crc;
                    continue;
                }
                if (crc != combined_) {
                    Lose();
                    return i + 1;
                }
                // The stream ends with this byte: perhaps another follows.
                inStream_ = false;
                StopScanning();
                NextRecordAt(Position() + i + 1);
                return i + 1;
            }
            // The byte before the newest lies inside a mark that ends in the
            // newest: it tells at which shifts one may.
            const unsigned shifts = kShifts[(window_ >> 8) & 0xFF];
            for (unsigned shift = 8; shifts != 0 && shift-- > 0;) {
                if (((shifts >> shift) & 1) == 0)
                    continue;
                const std::uint64_t bits = (window_ >> shift) & kMask;
                if (bits == kBlockMark || bits == kEndMark) {
                    markAt_ = bit_ - shift;
                    crcEnd_ = markAt_ + 32;
                    endMark_ = bits == kEndMark;
                    break;
                }
            }
            if (bit_ - markAt_ > blockLimitBits_) {
                Lose();
                return i + 1;
            }
        }
        return length;
    }

private:
    static constexpr std::uint64_t kMask = 0xFFFFFFFFFFFFull;
    static constexpr std::uint64_t kBlockMark = 0x314159265359ull;
    static constexpr std::uint64_t kEndMark = 0x177245385090ull;
    static constexpr std::array<std::uint8_t, 256> kShifts = [] {
        std::array<std::uint8_t, 256> t{};
        for (unsigned k = 0; k < 8; ++k) {
            t[(kBlockMark >> (8 - k)) & 0xFF] |= static_cast<std::uint8_t>(1u << k);
            t[(kEndMark >> (8 - k)) & 0xFF] |= static_cast<std::uint8_t>(1u << k);
        }
        return t;
    }();

    std::uint64_t window_ = 0;    // the last 64 bits read
    std::uint64_t bit_ = 0;       // bits read
    std::uint64_t markAt_ = 0;    // the bit after the last mark
    std::uint64_t crcEnd_ = 0;    // the bit after the CRC being read, or 0
    bool endMark_ = false;
    std::uint32_t combined_ = 0;
    std::uint64_t blockLimitBits_ = 0;
    bool inStream_ = false;
};

// --- XML: the prolog (declaration, comments, processing instructions, a
// document type), then one root element, then what may follow it (white
// space, comments); the file ends with the last of these. Markup is followed by kind (tags with their quoted attribute
// values, comments, CDATA sections, processing instructions, the document
// type's internal subset with its comments) and elements are counted in and
// out; the root's name is held against its end tag. Before the root's end,
// a byte that no XML text holds (a control code), text outside the root, or
// markup that is none of these loses the file; after it, such a byte ends
// the file.
class XmlEnd final : public FileEndFinder {
public:
    explicit XmlEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { StartScanning(); }

    std::uint64_t Trimmed(std::uint64_t length) const override
    {
        // Cut after the root's end tag, before what follows it was over.
        return after_ != 0 && length > after_ ? after_ : length;
    }
    // After the root's end tag, what follows it is the file's only once it ends.
    std::uint64_t Kept() const override
    {
        if (Current() == State::Ended)
            return Length();
        return after_ != 0 ? std::min(Consumed(), after_) : Consumed();
    }

protected:
    void OnRecord(const std::uint8_t*, std::size_t) override {}

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t c = data[i];
            if (c < 0x20 && !Space(c))
                return Stop(i);
            switch (st_) {
            case St::Text:
                if (c == '<') {
                    st_ = St::Open;
                } else if (depth_ == 0) {
                    if (!Space(c))
                        return Stop(i);  // text outside the root element
                    if (after_ != 0)
                        after_ = Position() + i + 1;
                } else {
                    // Text: on to the next markup.
                    const void* lt = std::memchr(data + i + 1, '<', length - i - 1);
                    std::size_t stop = lt ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lt) - data) : length;
                    for (std::size_t k = i + 1; k < stop; ++k) {
                        if (data[k] < 0x20 && !Space(data[k])) {
                            stop = k;
                            break;
                        }
                    }
                    i = stop - 1;
                }
                break;
            case St::Open:
                if (c == '?' && after_ != 0) {
                    return Stop(i);  // no instruction after the root: perhaps the next file's declaration
                } else if (c == '?') {
                    st_ = St::Pi;
                } else if (c == '!') {
                    st_ = St::Bang;
                    matched_ = 0;
                } else if (c == '/' && depth_ > 0) {
                    st_ = St::EndName;
                    nameAt_ = 0;
                } else if (NameStart(c) && (!rootSeen_ || depth_ > 0)) {
                    st_ = St::StartName;
                    nameAt_ = 0;
                    if (!NameByte(c))
                        return Stop(i);
                } else {
                    return Stop(i);  // no markup, or a second root
                }
                break;
            case St::Pi:
                st_ = c == '?' ? St::PiQuestion : St::Pi;
                break;
            case St::PiQuestion:
                st_ = c == '>' ? St::Text : c == '?' ? St::PiQuestion : St::Pi;
                break;
            case St::Bang:
                // "<!--", "<![CDATA[" or "<!DOCTYPE".
                if (matched_ == 0 && (c == '-' || c == '[' || c == 'D')) {
                    bang_ = c;
                    matched_ = 1;
                    break;
                }
                {
                    const char* word = bang_ == '-' ? "--" : bang_ == '[' ? "[CDATA[" : "DOCTYPE";
                    if (matched_ == 0 || c != static_cast<std::uint8_t>(word[matched_]))
                        return Stop(i);
                    if (word[++matched_] != '\0')
                        break;
                    if (bang_ != '-' && (bang_ == '[') != (depth_ > 0))
                        return Stop(i);  // CDATA only inside the root, a document type only before it
                    if (bang_ == 'D' && rootSeen_)
                        return Stop(i);
                    st_ = bang_ == '-' ? St::Comment : bang_ == '[' ? St::Cdata : St::Doctype;
                    matched_ = 0;
                    quote_ = 0;
                    brackets_ = 0;
                }
                break;
            case St::Comment:
            case St::DoctypeComment:
                matched_ = c == '-' ? std::min(matched_ + 1, 2u) : (c == '>' && matched_ == 2 ? 3 : 0);
                if (matched_ == 3) {
                    matched_ = 0;
                    st_ = st_ == St::Comment ? St::Text : St::Doctype;
                    if (st_ == St::Text && after_ != 0)
                        after_ = Position() + i + 1;
                }
                break;
            case St::Cdata:
                matched_ = c == ']' ? std::min(matched_ + 1, 2u) : (c == '>' && matched_ == 2 ? 3 : 0);
                if (matched_ == 3)
                    st_ = St::Text;
                break;
            case St::Doctype:
                if (quote_ != 0) {
                    quote_ = c == quote_ ? 0 : quote_;
                    break;
                }
                if (brackets_ > 0) {
                    // A comment of the internal subset may hold quotes and brackets.
                    static constexpr char kOpen[] = "<!--";
                    matched_ = c == static_cast<std::uint8_t>(kOpen[matched_]) ? matched_ + 1 : c == '<' ? 1 : 0;
                    if (matched_ == 4) {
                        matched_ = 0;
                        st_ = St::DoctypeComment;
                        break;
                    }
                }
                if (c == '"' || c == '\'') {
                    quote_ = c;
                } else if (c == '[') {
                    ++brackets_;
                } else if (c == ']' && brackets_ > 0) {
                    --brackets_;
                } else if (c == '>' && brackets_ == 0) {
                    st_ = St::Text;
                }
                break;
            case St::StartName:
                if (NameChar(c)) {
                    if (!NameByte(c))
                        return Stop(i);
                    break;
                }
                st_ = St::Attributes;
                quote_ = 0;
                slash_ = false;
                [[fallthrough]];
            case St::Attributes:
                if (quote_ != 0) {
                    quote_ = c == quote_ ? 0 : quote_;
                } else if (c == '"' || c == '\'') {
                    quote_ = c;
                    slash_ = false;
                } else if (c == '<') {
                    return Stop(i);
                } else if (c == '>') {
                    st_ = St::Text;
                    if (depth_ == 0) {
                        rootSeen_ = true;
                        rootName_ = nameAt_;
                    }
                    if (!slash_)
                        ++depth_;
                    else if (depth_ == 0)
                        after_ = Position() + i + 1;  // an empty root element
                } else {
                    slash_ = c == '/';
                }
                break;
            case St::EndName:
                if (NameChar(c)) {
                    if (depth_ == 1 && (nameAt_ >= rootName_ || name_[nameAt_] != c))
                        return Stop(i);  // not the root's end tag
                    ++nameAt_;
                    break;
                }
                if (nameAt_ == 0 || (depth_ == 1 && nameAt_ != rootName_))
                    return Stop(i);
                st_ = St::EndClose;
                [[fallthrough]];
            case St::EndClose:
                if (c == '>') {
                    st_ = St::Text;
                    if (--depth_ == 0)
                        after_ = Position() + i + 1;
                } else if (!Space(c)) {
                    return Stop(i);
                }
                break;
            }
        }
        return length;
    }

private:
    enum class St { Text, Open, Pi, PiQuestion, Bang, Comment, Cdata, Doctype, DoctypeComment, StartName, Attributes, EndName, EndClose };

    static bool Space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool NameStart(std::uint8_t c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }
    static bool NameChar(std::uint8_t c)
    {
        return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    // Keeps the root's name (up to the size kept); a longer one loses the file.
    bool NameByte(std::uint8_t c)
    {
        if (depth_ == 0) {
            if (nameAt_ >= sizeof name_)
                return false;
            name_[nameAt_] = c;
        }
        ++nameAt_;
        return true;
    }

    // Byte i of these fits no XML: before the root's end the file is lost,
    // after it the file ended with what was whole before.
    std::size_t Stop(std::size_t i)
    {
        if (after_ != 0)
            End(after_);
        else
            Lose();
        return i + 1;
    }

    St st_ = St::Text;
    std::uint64_t depth_ = 0;
    bool rootSeen_ = false;
    std::uint8_t name_[128] = {};
    std::size_t nameAt_ = 0, rootName_ = 0;
    unsigned matched_ = 0;
    std::uint8_t bang_ = 0, quote_ = 0;
    std::uint32_t brackets_ = 0;
    bool slash_ = false;
    std::uint64_t after_ = 0;  // past the root element and what whole followed it
};

// --- OLE2 compound files (Office 97-2003 documents, Outlook messages,
// thumbnail caches, installer packages): a header, then sectors of 512 or
// 4096 bytes whose chains the file allocation table (FAT) holds. The file
// ends with the last sector that the FAT marks as in use, or with the last
// of the FAT's own, directory, mini-FAT and DIFAT sectors if that lies later.
//
// The header lists the FAT's first 109 sectors. A FAT that takes no more is
// read whole: the finder reads each of its sectors as the stream passes it,
// in the order they lie in the file (not the order of the table).
//
// A larger FAT (a file past about 7 MB with 512-byte sectors) names the rest
// of its sectors in the DIFAT: a chain of sectors that each list
// sectorSize/4 - 1 of them, then the next. These and the FAT's sectors may
// lie anywhere, usually after the data, and libgsf writes the DIFAT last of
// all, after the FAT sectors it names: by the time the finder learns where
// such a FAT sector lies, the stream has passed it. So for such a file the
// finder
// - reads the DIFAT chain as the stream reaches it; a chain that goes back
//   to a sector already passed (a loop among others), runs past the largest
//   size, or ends before or after the number of sectors the header gives
//   loses the file;
// - notes every FAT and DIFAT sector as in use, without reading the FAT's;
// - reads only the last kTail sectors of the FAT in the table's order: the
//   last of them that holds an entry in use gives the last sector in use, and
//   those after it must be read to be known free. To read them after the
//   stream passed them, it keeps, for each of the last kRing sectors it
//   passed, what that sector would say as a FAT sector (its last entry in
//   use, the farthest sector it links to): 256 sectors, 3 KB. A FAT sector
//   that is needed and lies farther back than that loses the file, as does
//   a FAT whose last kTail sectors are all free.
class OleEnd final : public FileEndFinder {
public:
    explicit OleEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(76); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        switch (step_) {
        case Step::Header: {
            const std::uint32_t shift = Le16(r + 30);
            if (std::memcmp(r, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0 || Le16(r + 28) != 0xFFFE ||
                (shift != 9 && shift != 12))
                return Lose();
            sectorSize_ = 1u << shift;
            fatCount_ = Le32(r + 44);
            difatCount_ = Le32(r + 72);
            if (fatCount_ == 0 || std::uint64_t{fatCount_} * sectorSize_ > MaxSize())
                return Lose();
            if (!InUse(Le32(r + 48), false) || !InUse(Le32(r + 60), true))
                return Lose();  // the directory, the mini FAT
            if (fatCount_ > kHeaderFats) {
                const std::uint32_t perDifat = sectorSize_ / 4 - 1;
                if (difatCount_ != (fatCount_ - kHeaderFats + perDifat - 1) / perDifat)
                    return Lose();
                nextDifat_ = Le32(r + 68);
                if (!InUse(nextDifat_, false))
                    return Lose();
                tailFrom_ = fatCount_ - kTail;
            } else if (difatCount_ != 0 && !InUse(Le32(r + 68), false)) {
                return Lose();  // an (empty) DIFAT sector
            }
            step_ = Step::Difat;
            return Want(64 * 4);
        }
        case Step::Difat: {
            for (std::size_t at = 0; at + 4 <= length; at += 4)
                fats_[listed_++] = Le32(r + at);
            if (listed_ < kHeaderFats)
                return Want((kHeaderFats - listed_) * 4);
            const std::uint32_t listed = std::min(fatCount_, kHeaderFats);
            for (std::uint32_t i = 0; i < listed; ++i) {
                if (!InUse(fats_[i], false))
                    return Lose();
                for (std::uint32_t j = 0; j < i; ++j) {
                    if (fats_[j] == fats_[i])
                        return Lose();
                }
            }
            Skip(sectorSize_ - 512);  // the rest of a 4096-byte header sector
            if (fatCount_ > kHeaderFats) {
                for (std::uint32_t i = tailFrom_; i < kHeaderFats; ++i)
                    Learn(i - tailFrom_, fats_[i]);
                step_ = Step::Sectors;
                return Want(std::min<std::size_t>(sectorSize_, kRecordBytes));
            }
            step_ = Step::Fat;
            return NextFat();
        }
        case Step::Fat: {
            const std::uint32_t perSector = sectorSize_ / 4;
            const std::uint64_t first = std::uint64_t{current_} * perSector + read_ / 4;
            for (std::size_t at = 0; at + 4 <= length; at += 4) {
                const std::uint32_t next = Le32(r + at);
                if (next == kFree)
                    continue;
                if (!InUse(first + at / 4, false))
                    return Lose();
                if (next < kSpecial) {
                    if ((std::uint64_t{next} + 2) * sectorSize_ > MaxSize())
                        return Lose();
                    lastLink_ = std::max<std::uint64_t>(lastLink_, next);
                }
            }
            read_ += static_cast<std::uint32_t>(length);
            if (read_ < sectorSize_)
                return Want(std::min<std::size_t>(sectorSize_ - read_, kRecordBytes));
            return NextFat();
        }
        case Step::Sectors:
            return Sector(r, length);
        }
    }

private:
    enum class Step { Header, Difat, Fat, Sectors };
    static constexpr std::uint32_t kHeaderFats = 109;
    static constexpr std::uint32_t kSpecial = 0xFFFFFFFAu;  // and above: no sector
    static constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
    static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
    static constexpr std::uint32_t kTail = 8;    // FAT sectors read at the table's end
    static constexpr std::uint32_t kRing = 256;  // sectors passed that are kept in mind

    // Notes sector `sector` as in use; false when it lies past the largest
    // size (or names no sector, unless `optional` and it ends a chain).
    bool InUse(std::uint64_t sector, bool optional)
    {
        if (sector >= kSpecial)
            return optional && (sector == kEndOfChain || sector == kFree);
        if ((sector + 2) * sectorSize_ > MaxSize())
            return false;
        last_ = std::max(last_, sector);
        return true;
    }

    // Goes on to the FAT sector that lies next in the file, or to the end.
    void NextFat()
    {
        std::uint32_t best = kFatCount;
        for (std::uint32_t i = 0; i < fatCount_; ++i) {
            if ((visited_ == 0 || fats_[i] > fats_[current_]) && (best == kFatCount || fats_[i] < fats_[best]))
                best = i;
        }
        if (best == kFatCount) {
            // A chain that runs on into sectors marked free: not a whole file.
            if (lastLink_ > last_)
                return Lose();
            const std::uint64_t end = (last_ + 2) * sectorSize_;
            return Skip(end - Ahead(), true);
        }
        ++visited_;
        current_ = best;
        read_ = 0;
        Skip((std::uint64_t{fats_[best]} + 1) * sectorSize_ - Ahead());
        Want(std::min<std::size_t>(sectorSize_, kRecordBytes));
    }

    // --- a FAT of more sectors than the header lists ---

    // What a sector says when read as a FAT sector.
    struct AsFat {
        std::uint32_t sector = kFree;  // which sector (kFree: none)
        std::uint32_t link = 0;        // the farthest sector it links to
        std::uint16_t used = 0;        // its last entry in use, plus one (0: all free)
    };
    enum class Known : std::uint8_t { Not, Ahead, Read, Passed };

    // Bytes of sector `sector_`, from byte `read_` of it on.
    void Sector(const std::uint8_t* r, std::size_t length)
    {
        const bool difat = sector_ == nextDifat_;
        const std::uint32_t firstSlot = read_ / 4;
        for (std::size_t at = 0; at + 4 <= length; at += 4) {
            const std::uint32_t value = Le32(r + at), slot = firstSlot + static_cast<std::uint32_t>(at / 4);
            if (value != kFree) {
                here_.used = static_cast<std::uint16_t>(slot + 1);
                if (value < kSpecial)
                    here_.link = std::max(here_.link, value);
            }
            if (difat && !DifatEntry(slot, value))
                return Lose();
        }
        read_ += static_cast<std::uint32_t>(length);
        if (read_ < sectorSize_)
            return Want(std::min<std::size_t>(sectorSize_ - read_, kRecordBytes));

        here_.sector = static_cast<std::uint32_t>(sector_);
        ring_[sector_ % kRing] = here_;
        for (std::uint32_t k = 0; k < kTail; ++k) {
            if (known_[k] == Known::Ahead && tail_[k].sector == sector_) {
                tail_[k] = here_;
                known_[k] = Known::Read;
                --ahead_;
            }
        }
        here_ = AsFat{};
        read_ = 0;
        if (++sector_ >= kSpecial)
            return Lose();
        if (difatRead_ == difatCount_ && ahead_ == 0)
            return Finish();
        Want(std::min<std::size_t>(sectorSize_, kRecordBytes));
    }

    // Entry `slot` of the DIFAT sector at hand: a FAT sector, or (the last)
    // the next DIFAT sector. False when it cannot be.
    bool DifatEntry(std::uint32_t slot, std::uint32_t value)
    {
        const std::uint32_t perDifat = sectorSize_ / 4 - 1;
        if (slot < perDifat) {
            const std::uint64_t index = kHeaderFats + std::uint64_t{difatRead_} * perDifat + slot;
            if (index >= fatCount_)
                return true;  // past the FAT's end: unused
            if (!InUse(value, false) || value == sector_)
                return false;
            if (index >= tailFrom_)
                Learn(static_cast<std::uint32_t>(index - tailFrom_), value);
            return true;
        }
        if (++difatRead_ < difatCount_) {
            // The next one must lie ahead: one passed is gone (and a chain
            // that goes back may loop).
            if (value >= kSpecial || value <= sector_ || !InUse(value, false))
                return false;
            nextDifat_ = value;
            return true;
        }
        nextDifat_ = kFree;
        return value == kEndOfChain || value == kFree;
    }

    // The FAT's sector tailFrom_ + k lies at sector `sector`.
    void Learn(std::uint32_t k, std::uint32_t sector)
    {
        tail_[k].sector = sector;
        if (sector >= sector_) {  // not passed yet (the DIFAT sector at hand names no FAT sector)
            known_[k] = Known::Ahead;
            ++ahead_;
        } else if (ring_[sector % kRing].sector == sector) {
            tail_[k] = ring_[sector % kRing];
            known_[k] = Known::Read;
        } else {
            known_[k] = Known::Passed;  // in use, but what it holds is gone
        }
    }

    // The whole DIFAT and the FAT's last sectors are read: the file ends
    // after the last sector in use.
    void Finish()
    {
        std::uint64_t link = 0;
        for (std::uint32_t k = kTail; k-- > 0;) {
            if (known_[k] != Known::Read)
                return Lose();  // whether it is free is not known
            link = std::max<std::uint64_t>(link, tail_[k].link);
            if (tail_[k].used == 0)
                continue;
            const std::uint64_t perSector = sectorSize_ / 4;
            if (!InUse((std::uint64_t{tailFrom_} + k) * perSector + tail_[k].used - 1, false))
                return Lose();
            // A chain that runs on into sectors marked free: not a whole file.
            if (link > last_)
                return Lose();
            const std::uint64_t end = (last_ + 2) * sectorSize_;
            return end >= Position() ? Skip(end - Position(), true) : End(end);
        }
        Lose();  // the FAT's last sectors are all free
    }

    static constexpr std::uint32_t kFatCount = kHeaderFats;  // no FAT sector
    Step step_ = Step::Header;
    std::uint32_t sectorSize_ = 512;
    std::uint32_t fatCount_ = 0;
    std::uint32_t listed_ = 0;
    std::array<std::uint32_t, kHeaderFats> fats_{};  // the FAT's sectors, in the table's order
    std::uint32_t visited_ = 0;
    std::uint32_t current_ = 0;  // the FAT sector being read: its place in the table
    std::uint32_t read_ = 0;     // bytes of it (or of the sector at hand) read
    std::uint64_t last_ = 0;     // the last sector in use
    std::uint64_t lastLink_ = 0;  // the last sector a chain goes on to
    // With a DIFAT:
    std::uint32_t difatCount_ = 0;
    std::uint32_t difatRead_ = 0;
    std::uint32_t nextDifat_ = kFree;  // the DIFAT sector to read next
    std::uint32_t tailFrom_ = 0;       // the FAT's first sector in tail_
    std::uint64_t sector_ = 0;         // the sector at hand
    AsFat here_;                       // what it says so far
    std::array<AsFat, kTail> tail_{};  // the FAT's last sectors
    std::array<Known, kTail> known_{};
    std::uint32_t ahead_ = 0;  // of those, how many lie ahead
    std::array<AsFat, kRing> ring_{};
};

// --- RAR 1.5 to 4.x: the marker block, the archive header, then blocks of a
// 7-byte base (CRC, type, flags, header size), some with data after their
// header (file and service blocks always, others with flag 0x8000), up to
// the end-of-archive block. The low 16 bits of each header's CRC-32 must
// match. Archives of RAR 2.x have no end block: such an archive ends after
// its last whole block, where the next bytes make no block.
class Rar4End final : public RecordRunEnd {
public:
    explicit Rar4End(std::uint64_t maxSize) : RecordRunEnd(maxSize, 7) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        if (step_ == Step::Marker) {
            if (std::memcmp(r, "Rar!\x1A\x07\x00", 7) != 0)
                return Lose();
            step_ = Step::Base;
            return NextRecord();
        }
        if (step_ == Step::Rest)
            return Rest(r, length);
        type_ = r[2];
        flags_ = Le16(r + 3);
        const std::uint32_t size = Le16(r + 5);
        const bool main = type_ == 0x73, file = type_ == 0x74 || type_ == 0x7A;
        if (first_ ? !main : (type_ < 0x74 || type_ > 0x7B))
            return first_ ? Lose() : End(Boundary());
        std::uint32_t least = main ? 13 : file ? 32 : (flags_ & 0x8000) ? 11 : 7;
        if (file && (flags_ & 0x100))
            least += 8;  // the high halves of the sizes
        if (size < least)
            return first_ ? Lose() : End(Boundary());
        if (main && (flags_ & 0x0080))
            return Lose();  // the headers after it are encrypted
        headCrc_ = Le16(r);
        // The old comment inside an archive header and the old kinds of
        // block (comments, signatures, recovery records) are read without
        // checking their CRCs.
        checkCrc_ = !(main && (flags_ & 0x0002)) && !(type_ >= 0x75 && type_ <= 0x79);
        crc_ = Crc32Update(0xFFFFFFFFu, r + 2, 5);
        data_ = 0;
        left_ = size - 7;
        firstChunk_ = true;
        step_ = Step::Rest;
        if (left_ == 0)
            return HeaderRead();
        Want(std::min<std::size_t>(left_, kRecordBytes));
    }

private:
    enum class Step { Marker, Base, Rest };

    void Rest(const std::uint8_t* r, std::size_t length)
    {
        crc_ = Crc32Update(crc_, r, length);
        const bool file = type_ == 0x74 || type_ == 0x7A;
        if (firstChunk_) {
            firstChunk_ = false;
            if (file || (flags_ & 0x8000))
                data_ = Le32(r);  // the packed size
            if (file && (flags_ & 0x100))
                data_ |= std::uint64_t{Le32(r + 32 - 7)} << 32;
        }
        left_ -= static_cast<std::uint32_t>(length);
        if (left_ > 0)
            return Want(std::min<std::size_t>(left_, kRecordBytes));
        HeaderRead();
    }

    void HeaderRead()
    {
        if (checkCrc_ && (~crc_ & 0xFFFF) != headCrc_)
            return Lose();
        first_ = false;
        step_ = Step::Base;
        if (type_ == 0x7B)
            return Skip(data_, true);
        Skip(data_);
        NextRecord();
    }

    Step step_ = Step::Marker;
    bool first_ = true;  // the archive header is still to come
    std::uint8_t type_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t headCrc_ = 0;
    bool checkCrc_ = false;
    std::uint32_t crc_ = 0;
    std::uint32_t left_ = 0;  // header bytes still to read
    bool firstChunk_ = false;
    std::uint64_t data_ = 0;  // the data after the header
};

// --- RAR 5: the signature, then headers of a CRC-32, the header's size, its
// type and flags (variable-length numbers of 7 bits a byte), and the size of
// the data after it where flag 0x0002 says so, up to the end-of-archive
// header. Each header's CRC must match. An archive whose headers are
// encrypted (an encryption header first) cannot be followed.
class Rar5End final : public FileEndFinder {
public:
    explicit Rar5End(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(8); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        switch (step_) {
        case Step::Signature:
            if (std::memcmp(r, "Rar!\x1A\x07\x01\x00", 8) != 0)
                return Lose();
            step_ = Step::Crc;
            return Want(5);
        case Step::Crc:
            headCrc_ = Le32(r);
            crc_ = 0xFFFFFFFFu;
            size_ = 0;
            sizeBytes_ = 0;
            return SizeByte(r[4]);
        case Step::Size:
            return SizeByte(r[0]);
        case Step::Header:
            return HeaderChunk(r, length);
        }
    }

private:
    enum class Step { Signature, Crc, Size, Header };
    static constexpr std::uint32_t kLargestHeader = 2 * 1024 * 1024;

    void SizeByte(std::uint8_t b)
    {
        crc_ = Crc32Update(crc_, &b, 1);
        size_ |= std::uint32_t{b & 0x7Fu} << (7 * sizeBytes_);
        ++sizeBytes_;
        if (b & 0x80) {
            if (sizeBytes_ == 3)
                return Lose();  // no header is that long
            step_ = Step::Size;
            return Want(1);
        }
        if (size_ < 2 || size_ > kLargestHeader)
            return Lose();
        left_ = size_;
        step_ = Step::Header;
        firstChunk_ = true;
        Want(std::min<std::size_t>(left_, kRecordBytes));
    }

    // A variable-length number at `at`; false if it runs past `length`
    // bytes or 64 bits.
    static bool Number(const std::uint8_t* r, std::size_t length, std::size_t& at, std::uint64_t& value)
    {
        value = 0;
        for (unsigned shift = 0; at < length && shift < 64; shift += 7) {
            const std::uint8_t b = r[at++];
            value |= std::uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }

    void HeaderChunk(const std::uint8_t* r, std::size_t length)
    {
        crc_ = Crc32Update(crc_, r, length);
        if (firstChunk_) {
            firstChunk_ = false;
            std::size_t at = 0;
            std::uint64_t flags = 0, extra = 0;
            if (!Number(r, length, at, type_) || !Number(r, length, at, flags))
                return Lose();
            if ((flags & 0x0001) && !Number(r, length, at, extra))
                return Lose();
            data_ = 0;
            if ((flags & 0x0002) && !Number(r, length, at, data_))
                return Lose();
            // The archive header first; no data after an end header; nothing
            // readable after an encryption header.
            if (type_ < 1 || type_ > 5 || (first_ != (type_ == 1)) || type_ == 4 || (type_ == 5 && data_ != 0) ||
                extra > size_)
                return Lose();
        }
        left_ -= static_cast<std::uint32_t>(length);
        if (left_ > 0)
            return Want(std::min<std::size_t>(left_, kRecordBytes));
        if (~crc_ != headCrc_)
            return Lose();
        first_ = false;
        if (type_ == 5)
            return EndHere();
        Skip(data_);
        step_ = Step::Crc;
        Want(5);
    }

    Step step_ = Step::Signature;
    bool first_ = true;
    std::uint32_t headCrc_ = 0;
    std::uint32_t crc_ = 0;
    std::uint32_t size_ = 0;  // of the header, from its type on
    unsigned sizeBytes_ = 0;
    std::uint32_t left_ = 0;
    bool firstChunk_ = false;
    std::uint64_t type_ = 0;
    std::uint64_t data_ = 0;
};

// --- RTF: groups in braces, the file ends with the brace that closes the
// first (and the line end that most writers put after it). Escaped braces
// and backslashes ("\{", "\}", "\\") count for nothing, and the N bytes of a
// "\binN" control word (raw binary data, a picture) are skipped. A NUL
// byte, which no RTF text holds, loses the file.
class RtfEnd final : public FileEndFinder {
public:
    explicit RtfEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { StartScanning(); }

    // Cut right after its closing brace: the line end is all that is missing.
    std::uint64_t Trimmed(std::uint64_t length) const override
    {
        if (Current() == State::Reading && step_ == Step::After)
            return std::min(length, Position());
        return length;
    }

protected:
    void OnRecord(const std::uint8_t*, std::size_t) override {}

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        const std::uint64_t room = MaxSize() > Position() ? MaxSize() - Position() : 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t c = data[i];
            if (step_ == Step::After) {
                // A CR, an LF or both after the closing brace.
                const bool more = c == '\r' && !sawCr_;
                sawCr_ = true;
                if (more)
                    continue;
                StopScanning();
                End(Position() + i + (c == '\n' ? 1 : 0));
                return i + 1;
            }
            if (c == 0)
                return Fail(length);
            if (step_ == Step::Word || step_ == Step::Number) {
                if (IsLetter(c) && step_ == Step::Word) {
                    word_ = (word_ == 1 && c == 'i') || (word_ == 2 && c == 'n') ? word_ + 1 : 0;
                    continue;
                }
                if ((c == '-' && step_ == Step::Word) || (c >= '0' && c <= '9')) {
                    if (step_ == Step::Word) {
                        step_ = Step::Number;
                        negative_ = c == '-';
                        number_ = 0;
                    }
                    // A number past the largest size is only kept as such.
                    if (c != '-' && number_ <= MaxSize())
                        number_ = number_ > MaxSize() / 10 ? MaxSize() + 1 : number_ * 10 + (c - '0');
                    if (number_ > MaxSize() && word_ == 3)
                        return Fail(length);
                    continue;
                }
                // The word ends here; a space after it belongs to it.
                const bool binary = step_ == Step::Number && word_ == 3 && !negative_ && number_ > 0;
                step_ = Step::Text;
                if (binary) {
                    // The binary data starts after the space (at this byte
                    // where there is none).
                    const std::uint64_t skip = c == ' ' ? number_ : number_ - 1;
                    if (Position() + i + 1 + skip > MaxSize())
                        return Fail(length);
                    Skip(skip);
                    return i + 1;
                }
                if (c == ' ')
                    continue;
            }
            if (step_ == Step::Backslash) {
                // A control word's letters, or one sign ("\{", "\\", "\'"...).
                step_ = IsLetter(c) ? Step::Word : Step::Text;
                word_ = c == 'b' ? 1 : 0;
                continue;
            }
            if (c == '{') {
                ++depth_;
            } else if (c == '}') {
                if (depth_ == 0)
                    return Fail(length);
                if (--depth_ == 0)
                    step_ = Step::After;
            } else if (c == '\\') {
                step_ = Step::Backslash;
            } else if (depth_ == 0) {
                return Fail(length);  // text before the first group
            }
        }
        if (n < length)
            return Fail(length);
        return length;
    }

private:
    enum class Step { Text, Backslash, Word, Number, After };

    static bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    std::size_t Fail(std::size_t length)
    {
        StopScanning();
        Lose();
        return length;
    }

    Step step_ = Step::Text;
    bool sawCr_ = false;
    std::uint64_t depth_ = 0;
    int word_ = 0;  // letters of "bin" matched so far (3: the word is "bin")
    bool negative_ = false;
    std::uint64_t number_ = 0;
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
    if (Starts(head, length, "fLaC", 4))
        return std::make_unique<FlacEnd>(maxSize);
    if (Starts(head, length, "\xFD" "7zXZ\0", 6))
        return std::make_unique<XzEnd>(maxSize);
    if (Starts(head, length, "BZh", 3))
        return std::make_unique<Bzip2End>(maxSize);
    if (Starts(head, length, "<?xml", 5))
        return std::make_unique<XmlEnd>(maxSize);
    if (Starts(head, length, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return std::make_unique<OleEnd>(maxSize);
    if (Starts(head, length, "Rar!\x1A\x07\x00", 7))
        return std::make_unique<Rar4End>(maxSize);
    if (Starts(head, length, "Rar!\x1A\x07\x01\x00", 8))
        return std::make_unique<Rar5End>(maxSize);
    if (Starts(head, length, "{\\rtf", 5))
        return std::make_unique<RtfEnd>(maxSize);
    if (Starts(head, length, "%PDF-", 5))
        return MakePdfEndFinder(maxSize);
    if (Starts(head, length, "ftyp", 4, 4) || Starts(head, length, "moov", 4, 4) ||
        Starts(head, length, "mdat", 4, 4) || Starts(head, length, "wide", 4, 4))
        return std::make_unique<BmffEnd>(maxSize, BoxKind::Mpeg4);
    return nullptr;
}

}  // namespace torvane
