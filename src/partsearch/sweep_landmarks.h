// The sectors a lost FAT volume is placed by, remembered as a sweep passes
// them: FSInfo sectors ("RRaA" ... "rrAa", the boot signature) and sectors
// that begin as a FAT does (the media cell F0 or F8, then FF FF).
//
// A FAT volume found by two of its folders (or its tables) is placed by what
// lies in front of its data area: its FATs, its root folder, its FSInfo
// sector one sector into the volume (lost_fs_evidence.h). Looking for them on
// the device costs up to 32 MB of reads backwards for every pair of folders;
// on a volume of many folders, or a drive full of sectors that only look
// like folders, that is most of the sweep's time. The sweep has just read
// those sectors: so they are noted on the way, and the questions below are
// answered from the notes, with the same answers as the device would give.
// The device is read only for what the sweep has not passed: the stretch in
// front of its first sector (kFrontSectors, read once, when first asked, and
// anything further in front), and what lies behind the oldest note kept when
// a sweep met more than kMostNotes of a kind (a drive filled with them).
#pragma once

#include "base/byte_view.h"
#include "partsearch/lost_fs_evidence.h"
#include "platform/device.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace torvane {

class SweepLandmarks {
public:
    // The stretch in front of the sweep's first sector that the questions
    // about a volume's reserved sectors and FATs reach (FSInfo within 65535
    // sectors of a FAT, a FAT16 layout within 2560 sectors of the data).
    static constexpr std::uint64_t kFrontSectors = 1u << 17;
    // Notes of one kind kept at most (the oldest go first).
    static constexpr std::size_t kMostNotes = 1u << 18;

    explicit SweepLandmarks(Device& device) : device_(device) {}

    // The sweep examines sector `x` (its sectors come in increasing order;
    // the first one given starts the notes). Only the first byte decides
    // whether there is anything to note: 'R', F0 or F8.
    void Note(std::uint64_t x, const std::uint8_t* sector);
    static bool MayNote(std::uint8_t firstByte) { return firstByte == 'R' || firstByte == 0xF0 || firstByte == 0xF8; }
    // Every sector below `end` that the sweep could read has been given to
    // Note (those that may hold something). The first call (or Note) starts
    // the notes there.
    void Reach(std::uint64_t end);

    // FindFat32VolumeStart, FindFat32Tables and FindFat16TablesBefore
    // (lost_fs_evidence.h), asked about sectors the sweep has passed.
    std::optional<std::uint64_t> Fat32VolumeStart(std::uint64_t fat1);
    std::optional<Fat32Tables> Fat32TablesOf(std::uint64_t volumeStart, std::uint64_t dataStart);
    std::optional<Fat16Tables> Fat16TablesBefore(std::uint64_t dataStart, std::uint64_t lowest);
    // FindFat32TablesBefore, the same way.
    std::optional<Fat32Tables> Fat32TablesBefore(std::uint64_t dataStart, std::uint64_t lowest);

private:
    struct FatStart {
        std::uint64_t sector = 0;
        std::uint64_t hash = 0;   // of its 512 bytes
        std::uint8_t media = 0;
    };
    // Sectors [from, to) are all noted.
    bool Covers(std::uint64_t from, std::uint64_t to);
    void Add(std::uint64_t x, const std::uint8_t* sector);
    void Start(std::uint64_t x);
    bool IsFsInfoAt(std::uint64_t s) const;
    const FatStart* FatStartAt(std::uint64_t s) const;

    Device& device_;
    bool started_ = false;
    bool frontRead_ = false;
    std::uint64_t sweepFirst_ = 0;    // the first sector the sweep passed
    std::uint64_t coveredFrom_ = 0;   // everything from here to reached_ is noted
    std::uint64_t reached_ = 0;       // one past the last sector passed
    std::deque<std::uint64_t> fsInfo_;
    std::deque<FatStart> fatStarts_;
};

}  // namespace torvane
