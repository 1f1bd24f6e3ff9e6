/*
 * Remembers, while a sweep reads sectors in increasing order, which sectors look like FSInfo
 * sectors and which begin like a FAT, and answers the lost-volume layout questions from those
 * notes instead of reading the device backwards. Note and Reach advance the passed range. Covers
 * decides whether a question's stretch is fully noted, and the first time it is needed it reads
 * the stretch in front of the sweep's first sector. Each query falls back to the device search
 * when its stretch is not covered. Both note deques stay sorted by sector, which every binary
 * search here depends on.
 */
#include "partsearch/sweep_landmarks.h"

#include "base/saturating.h"
#include "disk/boot_record.h"
#include "partsearch/sweep_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace torvane {

namespace {

// A 64-bit hash of all kSectorSize bytes, mixing each byte in by xor and then a multiply; the
// callers that pair sectors compare the bytes themselves before relying on a match.
std::uint64_t HashOf(const std::uint8_t* sector)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < kSectorSize; ++i)
        h = (h ^ sector[i]) * 0x100000001b3ull;
    return h;
}

// Tests the four-byte marks at offsets 0 and 484 and the two-byte signature at offsets 510 and
// 511.
bool LooksLikeFsInfo(const std::uint8_t* s)
{
    return std::memcmp(s, "RRaA", 4) == 0 && std::memcmp(s + 484, "rrAa", 4) == 0 && s[510] == 0x55 && s[511] == 0xAA;
}

// Media byte F8 or F0, then FF FF; the FAT32 queries use only the F8 notes, the FAT16 query uses
// both.
bool LooksLikeFatStart(const std::uint8_t* s) { return (s[0] == 0xF8 || s[0] == 0xF0) && s[1] == 0xFF && s[2] == 0xFF; }

}  // namespace

// Only the first call counts: it fixes the sweep's first sector and leaves the covered range empty
// at x.
void SweepLandmarks::Start(std::uint64_t x)
{
    if (started_)
        return;
    started_ = true;
    sweepFirst_ = coveredFrom_ = reached_ = x;
}

void SweepLandmarks::Add(std::uint64_t x, const std::uint8_t* sector)
{
    // Past the most notes kept, the oldest is forgotten, and with it the
    // stretch up to it.
    if (LooksLikeFsInfo(sector)) {
        fsInfo_.push_back(x);
        if (fsInfo_.size() > kMostNotes) {
            // Example: with kMostNotes notes already kept, a new one drops the lowest, say at
            // sector 900, so coveredFrom_ rises to at least 901 and questions reaching below it go
            // to the device.
            coveredFrom_ = std::max(coveredFrom_, fsInfo_.front() + 1);
            fsInfo_.pop_front();
        }
    } else if (LooksLikeFatStart(sector)) {
        fatStarts_.push_back(FatStart{x, HashOf(sector), sector[0]});
        if (fatStarts_.size() > kMostNotes) {
            coveredFrom_ = std::max(coveredFrom_, fatStarts_.front().sector + 1);
            fatStarts_.pop_front();
        }
    }
}

void SweepLandmarks::Note(std::uint64_t x, const std::uint8_t* sector)
{
    Start(x);
    // Noting a sector again would add a duplicate and break the sorted order the searches need.
    if (x < reached_)
        return;   // passed already
    Add(x, sector);
    // Marks x itself as passed.
    Reach(x + 1);
}

void SweepLandmarks::Reach(std::uint64_t end)
{
    Start(end);
    // reached_ only grows.
    if (end <= reached_)
        return;
    reached_ = end;
}

bool SweepLandmarks::Covers(std::uint64_t from, std::uint64_t to)
{
    // Anything at or past reached_ has not been swept yet, so only the device can answer.
    if (!started_ || to > reached_)
        return false;
    // Read only once, and only while no note has been dropped; after a drop the gap behind the
    // oldest kept note would stay unnoted however much of the front were read.
    if (from < coveredFrom_ && !frontRead_ && coveredFrom_ == sweepFirst_) {
        // What lies in front of the sweep's first sector: read once.
        frontRead_ = true;
        // Example: sweepFirst_ = 200000 gives first = 200000 - 131072 = 68928; a sweep that starts
        // at sector 1000 reads from 0.
        const std::uint64_t first = sweepFirst_ > kFrontSectors ? sweepFirst_ - kFrontSectors : 0;
        constexpr std::uint64_t kChunk = 2048;
        std::vector<std::uint8_t> bytes(kChunk * kSectorSize);
        std::deque<std::uint64_t> fsInfo;
        std::deque<FatStart> fatStarts;
        // The sweep's notes are set aside so that the front notes, all below sweepFirst_, come
        // first and the merged deques stay sorted.
        std::swap(fsInfo, fsInfo_);
        std::swap(fatStarts, fatStarts_);
        for (std::uint64_t at = first; at < sweepFirst_; at += kChunk) {
            const std::uint64_t n = std::min(kChunk, sweepFirst_ - at);
            // Only the whole sectors before the first unreadable one are examined; the rest of
            // that chunk is skipped.
            const std::size_t got = ReadAsFarAsPossible(device_, at * kSectorSize, bytes.data(),
                                                        static_cast<std::size_t>(n) * kSectorSize);
            // MayNote's first-byte test spares the full checks for most sectors.
            for (std::uint64_t k = 0; (k + 1) * kSectorSize <= got; ++k)
                if (MayNote(bytes[k * kSectorSize]))
                    Add(at + k, bytes.data() + k * kSectorSize);
        }
        fsInfo_.insert(fsInfo_.end(), fsInfo.begin(), fsInfo.end());
        fatStarts_.insert(fatStarts_.end(), fatStarts.begin(), fatStarts.end());
        // From now on the front stretch counts as noted, so questions starting at or above first
        // are answered from the notes.
        coveredFrom_ = first;
    }
    return from >= coveredFrom_;
}

bool SweepLandmarks::IsFsInfoAt(std::uint64_t s) const
{
    // Binary search is valid because notes are added in increasing sector order.
    return std::binary_search(fsInfo_.begin(), fsInfo_.end(), s);
}

const SweepLandmarks::FatStart* SweepLandmarks::FatStartAt(std::uint64_t s) const
{
    // Returns the note for exactly sector s, or null when none was noted there.
    const auto it = std::lower_bound(fatStarts_.begin(), fatStarts_.end(), s,
                                     [](const FatStart& f, std::uint64_t v) { return f.sector < v; });
    return it != fatStarts_.end() && it->sector == s ? &*it : nullptr;
}

std::optional<std::uint64_t> SweepLandmarks::Fat32VolumeStart(std::uint64_t fat1)
{
    // As FindFat32VolumeStart: the nearest FSInfo sector in front of the FAT
    // (within the 16-bit reserved count), the primary when another lies 6
    // sectors before it.
    const std::uint64_t lowest = fat1 > 0xFFFF ? fat1 - 0xFFFF : 0;
    // Example: fat1 = 100000 gives lowest = 34465, so an FSInfo at 34466 or above counts, and from
    // = 34460 leaves room to see another FSInfo 6 sectors before the lowest candidate.
    const std::uint64_t from = lowest + 1 >= 7 ? lowest + 1 - 6 : 0;
    // fat1 can be at or below lowest + 1 only when it is 0 or 1, leaving nothing in front of it.
    if (fat1 <= lowest + 1 || !Covers(from, fat1))
        return FindFat32VolumeStart(device_, fat1);
    auto it = std::lower_bound(fsInfo_.begin(), fsInfo_.end(), fat1);
    // No FSInfo lies between lowest + 1 and fat1, so there is no volume start.
    if (it == fsInfo_.begin() || *(it - 1) < lowest + 1)
        return std::nullopt;
    const std::uint64_t s = *(it - 1);
    // Example: FSInfo notes at 1001 and 1007 in front of the FAT: the nearest, 1007, has another
    // at 1001, so the volume starts at 1000; with 1007 alone it starts at 1006.
    if (s >= 7 && IsFsInfoAt(s - 6))
        return s - 7;
    return s - 1;
}

std::optional<Fat32Tables> SweepLandmarks::Fat32TablesOf(std::uint64_t volumeStart, std::uint64_t dataStart)
{
    // As FindFat32Tables: the first sector after the volume's start that
    // begins with F8 FF FF, when the rest of the way to the data splits
    // into two FATs whose second one begins the same way.
    const std::uint64_t last = std::min(dataStart, SaturatingAdd(volumeStart, 0x10000));
    // Nothing lies between the volume's start and last, e.g. volumeStart = 1000 with dataStart =
    // 1001.
    if (volumeStart + 1 >= last)
        return std::nullopt;
    if (!Covers(volumeStart + 1, dataStart))
        return FindFat32Tables(device_, volumeStart, dataStart);
    auto it = std::lower_bound(fatStarts_.begin(), fatStarts_.end(), volumeStart + 1,
                               [](const FatStart& f, std::uint64_t v) { return f.sector < v; });
    // The first F8 note after the volume's start decides: if the span from it to the data does not
    // split into two matching FATs, nullopt is returned without trying later notes.
    for (; it != fatStarts_.end() && it->sector < last; ++it) {
        if (it->media != 0xF8)
            continue;
        const std::uint64_t f1 = it->sector;
        // Example: f1 = 1032 and dataStart = 5032 leave 4000 sectors, so 2000 per FAT, and the
        // second FAT must be an F8 note at 3032; an odd span, or one per FAT beyond 32 bits,
        // fails.
        if ((dataStart - f1) % 2 != 0 || (dataStart - f1) / 2 > 0xFFFFFFFFu)
            return std::nullopt;
        const std::uint64_t spf = (dataStart - f1) / 2;
        const FatStart* second = spf == 0 ? nullptr : FatStartAt(f1 + spf);
        if (!second || second->media != 0xF8)
            return std::nullopt;
        return Fat32Tables{f1, static_cast<std::uint32_t>(spf)};
    }
    return std::nullopt;
}

std::optional<Fat16Tables> SweepLandmarks::Fat16TablesBefore(std::uint64_t dataStart, std::uint64_t lowest)
{
    // As FindFat16TablesBefore, the sectors compared by their hashes and,
    // for the pair that fits, by their bytes.
    constexpr std::uint64_t kMaxSectorsPerFat = 256, kMaxRootSectors = 2048;
    // 2 × 256 + 2048 = 2560 sectors in front of the data hold every layout tried.
    constexpr std::uint64_t kWindow = 2 * kMaxSectorsPerFat + kMaxRootSectors;
    if (dataStart <= lowest)
        return std::nullopt;
    const std::uint64_t first = std::max(lowest, dataStart > kWindow ? dataStart - kWindow : 0);
    if (!Covers(first, dataStart))
        return FindFat16TablesBefore(device_, dataStart, lowest);
    auto begin = std::lower_bound(fatStarts_.begin(), fatStarts_.end(), first,
                                  [](const FatStart& f, std::uint64_t v) { return f.sector < v; });
    // Each pair of notes i < j is taken as FAT one and FAT two, with the root folder after FAT two
    // filling the rest up to dataStart.
    for (auto i = begin; i != fatStarts_.end() && i->sector < dataStart; ++i) {
        for (auto j = i + 1; j != fatStarts_.end() && j->sector < dataStart; ++j) {
            const std::uint64_t spf = j->sector - i->sector;
            // The notes are sorted, so every later j lies farther away still.
            if (spf > kMaxSectorsPerFat)
                break;
            const std::uint64_t root = j->sector + spf;
            // Example: FATs at 100 and 300 give 200 sectors per FAT and a root at 500; with
            // dataStart = 532 the root is 32 sectors.
            if (root >= dataStart || dataStart - root > kMaxRootSectors || i->hash != j->hash)
                continue;
            std::uint8_t a[kSectorSize], b[kSectorSize];
            // Equal hashes are confirmed by reading both sectors again and comparing their bytes;
            // a failed read skips the pair.
            if (ReadAsFarAsPossible(device_, i->sector * kSectorSize, a, kSectorSize) != kSectorSize ||
                ReadAsFarAsPossible(device_, j->sector * kSectorSize, b, kSectorSize) != kSectorSize ||
                std::memcmp(a, b, kSectorSize) != 0)
                continue;
            return Fat16Tables{i->sector, static_cast<std::uint32_t>(spf), root,
                               static_cast<std::uint32_t>(dataStart - root)};
        }
    }
    return std::nullopt;
}

std::optional<Fat32Tables> SweepLandmarks::Fat32TablesBefore(std::uint64_t dataStart, std::uint64_t lowest)
{
    // As FindFat32TablesBefore: the notes of sectors that begin with F8 FF FF
    // give the pairs, their hashes and then their bytes tell the copies.
    constexpr std::uint64_t kWindow = 2 * kMostFat32TableSectorsBefore;
    if (dataStart <= lowest)
        return std::nullopt;
    // The window reaches back 2 * kMostFat32TableSectorsBefore sectors, but never below lowest.
    const std::uint64_t first = std::max(lowest, dataStart > kWindow ? dataStart - kWindow : 0);
    if (!Covers(first, dataStart))
        return FindFat32TablesBefore(device_, dataStart, lowest);
    auto i = std::lower_bound(fatStarts_.begin(), fatStarts_.end(), first,
                              [](const FatStart& f, std::uint64_t v) { return f.sector < v; });
    // The lowest candidates come first, so the largest FAT size that fits is tried first.
    for (; i != fatStarts_.end() && i->sector < dataStart; ++i) {
        if (i->media != 0xF8 || (dataStart - i->sector) % 2 != 0)
            continue;
        const std::uint64_t spf = (dataStart - i->sector) / 2;
        const FatStart* j = spf == 0 ? nullptr : FatStartAt(i->sector + spf);
        if (!j || j->hash != i->hash)
            continue;
        std::uint8_t a[kSectorSize], b[kSectorSize];
        // Besides matching bytes, the first FAT sector must pass BeginsLikeFat32Table before the
        // pair is returned.
        if (ReadAsFarAsPossible(device_, i->sector * kSectorSize, a, kSectorSize) != kSectorSize ||
            ReadAsFarAsPossible(device_, j->sector * kSectorSize, b, kSectorSize) != kSectorSize ||
            std::memcmp(a, b, kSectorSize) != 0 || !BeginsLikeFat32Table(ByteView(a, kSectorSize)))
            continue;
        return Fat32Tables{i->sector, static_cast<std::uint32_t>(spf)};
    }
    return std::nullopt;
}

}  // namespace torvane
