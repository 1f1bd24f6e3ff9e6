// OLE2 compound files (Office 97-2003 documents, Outlook messages,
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
#include "carving/formats/format_ends.h"

#include "base/byte_view.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

class OleEnd final : public FileEndFinder {
public:
    explicit OleEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(76); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const ByteView le(r, length);
        switch (step_) {
        case Step::Header: {
            const std::uint32_t shift = le.U16(30);
            if (std::memcmp(r, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0 || le.U16(28) != 0xFFFE ||
                (shift != 9 && shift != 12))
                return Lose();
            sectorSize_ = 1u << shift;
            fatCount_ = le.U32(44);
            difatCount_ = le.U32(72);
            if (fatCount_ == 0 || std::uint64_t{fatCount_} * sectorSize_ > MaxSize())
                return Lose();
            if (!InUse(le.U32(48), false) || !InUse(le.U32(60), true))
                return Lose();  // the directory, the mini FAT
            if (fatCount_ > kHeaderFats) {
                const std::uint32_t perDifat = sectorSize_ / 4 - 1;
                if (difatCount_ != (fatCount_ - kHeaderFats + perDifat - 1) / perDifat)
                    return Lose();
                nextDifat_ = le.U32(68);
                if (!InUse(nextDifat_, false))
                    return Lose();
                tailFrom_ = fatCount_ - kTail;
            } else if (difatCount_ != 0 && !InUse(le.U32(68), false)) {
                return Lose();  // an (empty) DIFAT sector
            }
            step_ = Step::Difat;
            return Want(64 * 4);
        }
        case Step::Difat: {
            for (std::size_t at = 0; le.Has(at, 4); at += 4)
                fats_[listed_++] = le.U32(at);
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
            for (std::size_t at = 0; le.Has(at, 4); at += 4) {
                const std::uint32_t next = le.U32(at);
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
        std::uint32_t slot = read_ / 4;
        // Entry by entry, each read at the front of what is left: the one
        // bounds check per entry is the loop's own condition.
        for (ByteView rest(r, length); rest.Has(0, 4); rest = rest.From(4), ++slot) {
            const std::uint32_t value = rest.U32(0);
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

}  // namespace

std::unique_ptr<FileEndFinder> MakeOleEnd(std::uint64_t maxSize) { return std::make_unique<OleEnd>(maxSize); }

}  // namespace torvane
