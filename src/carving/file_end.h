// Where a carved file ends, read from the file's own structure.
//
// Without help a carved file runs from its header to the next header, its
// largest size or the end of the range, so it drags along the slack after
// its last byte and is cut short by a header that lies inside it (the
// thumbnail in a camera picture's Exif block, a member of an archive). For
// the formats whose length can be read as the bytes go by, an end finder
// follows the file's records and says:
// - Ended: the file's last byte is known (a JPEG's end-of-image marker, a
//   PNG's IEND chunk, the size in a RIFF or BMP header, the end of a ZIP's
//   central directory, the last box of an MPEG-4 file, the last frame of an
//   MP3 stream, the last sector a compound file's allocation table marks in
//   use, a RAR archive's end block, the brace that closes an RTF document...);
// - Reading: everything read so far fits the format, and the end is still
//   to come;
// - Lost: the bytes stopped fitting the format (a damaged or overwritten
//   file); the carving engine then treats the file as it treats a file of a
//   format it cannot follow.
// A finder that can place the file's end only once the file is cut (a PDF:
// the last end-of-file marker before the cut) says so through Trimmed().
// The finders of the formats live in formats/, one file per format; the
// table in formats/end_finder_table.cpp picks one by the file's first bytes.
//
// The finders read bytes in any pieces, keep a few hundred bytes of state
// (a compound file with a long allocation table: about 3 KB), never allocate
// from what they read, and give up (Lost) on a length that passes the type's
// largest size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace torvane {

class FileEndFinder {
public:
    enum class State { Reading, Ended, Lost };

    virtual ~FileEndFinder() = default;

    // Reads the next `length` bytes of the file (those after the bytes given
    // before). Bytes given after the end or after the finder was lost are
    // ignored.
    State Feed(const std::uint8_t* data, std::size_t length);

    State Current() const { return state_; }
    // Ended: the file's length in bytes.
    std::uint64_t Length() const { return length_; }
    // Bytes read so far (up to the end or to where the finder got lost).
    std::uint64_t Consumed() const { return pos_; }
    // The length to keep when the file is cut at `length` bytes by the next
    // header, its largest size or the end of the range.
    virtual std::uint64_t Trimmed(std::uint64_t length) const { return length; }
    // Whether a Reading finder knows the file goes on: a header found in
    // bytes it read without getting lost or ended is then part of the file.
    virtual bool Bounded() const { return true; }
    // Of the bytes a Reading, bounded finder read, how many from the file's
    // start its format vouches for: a header that starts before is part of
    // the file. A finder that looks far ahead for its next mark vouches
    // only for the bytes up to the last one it found.
    virtual std::uint64_t Vouched() const { return pos_; }
    // Of the bytes read, how many from the file's start it keeps whatever
    // the bytes after them turn out to be (its end, or a cut, never falls
    // before them). The engines write no further than this while the file
    // is open. A PDF past an end-of-file marker keeps only up to the marker
    // until an update shows it goes on; a run of records only up to its
    // last whole record. Other formats keep what they read.
    virtual std::uint64_t Kept() const { return state_ == State::Ended ? length_ : pos_; }

protected:
    explicit FileEndFinder(std::uint64_t maxSize) : maxSize_(maxSize) {}

    // Called when the `want` bytes asked for are gathered.
    virtual void OnRecord(const std::uint8_t* record, std::size_t length) = 0;
    // Called in scanning mode with the bytes at hand; returns how many it
    // used (at least one, unless it left scanning mode).
    virtual std::size_t Scan(const std::uint8_t* data, std::size_t length)
    {
        (void)data;
        scanning_ = false;
        Lose();
        return length;
    }

    void Want(std::size_t bytes);  // at most kRecordBytes
    // Skips `bytes` bytes; a skip that passes the largest size loses the
    // finder. With `thenEnd` the file ends after them.
    void Skip(std::uint64_t bytes, bool thenEnd = false);
    void EndHere() { End(pos_); }
    void End(std::uint64_t length);
    void Lose() { state_ = State::Lost; }
    void StartScanning() { scanning_ = true; }
    void StopScanning() { scanning_ = false; }
    std::uint64_t Position() const { return pos_; }
    // Where the bytes asked for next begin: past the bytes still to be skipped.
    std::uint64_t Ahead() const { return pos_ + skip_; }
    std::uint64_t MaxSize() const { return maxSize_; }

    static constexpr std::size_t kRecordBytes = 256;

private:
    std::uint64_t maxSize_;
    std::uint64_t pos_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t skip_ = 0;
    bool endAfterSkip_ = false;
    bool scanning_ = false;
    std::size_t want_ = 0;
    std::size_t have_ = 0;
    State state_ = State::Reading;
    std::uint8_t record_[kRecordBytes] = {};
};

// The finder for the file whose first bytes are `head` (a file starts at a
// sector, so at least 512 bytes of it are at hand; fewer near the end of the
// range). nullptr for a format without one: such a file ends as the engines
// always ended it.
std::unique_ptr<FileEndFinder> MakeFileEndFinder(const std::uint8_t* head, std::size_t length,
                                                 std::uint64_t maxSize);

}  // namespace torvane
