// The record, skip and scan machinery every end finder runs on; the finders
// themselves are in formats/, one file per format.
#include "carving/file_end.h"

#include <algorithm>
#include <cstring>

namespace torvane {

// The loop hands the bytes, in order, to a pending skip, then to a record being gathered, then to
// the scanner; each branch reports how many bytes it used. One call can therefore complete several
// records, and a callback can queue the next record or skip before the loop goes on. The loop
// stops when the bytes run out or the state leaves Reading.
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
            // A record split across calls keeps its gathered bytes in record_ between them; want_
            // - have_ is what is still missing.
            used = std::min(want_ - have_, length);
            std::memcpy(record_ + have_, data, used);
            have_ += used;
            pos_ += used;
            if (have_ == want_) {
                // want_ and have_ are cleared before OnRecord, so a Want or Skip made inside it
                // sets up the next step instead of being wiped afterwards.
                const std::size_t n = want_;
                want_ = have_ = 0;
                OnRecord(record_, n);
            }
        } else if (scanning_) {
            // The min clamps a scanner that claims more bytes than it was given.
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
    // The first test keeps pos_ + skip_ + bytes from wrapping for a huge size. Together the two
    // tests refuse any skip that would reach past maxSize_, counted from the file's start.
    if (bytes > maxSize_ || pos_ + skip_ + bytes > maxSize_) {
        Lose();
        return;
    }
    skip_ += bytes;
    if (thenEnd) {
        // A zero-byte skip with nothing pending ends the file at once, since no later byte would
        // reach the skip branch to end it.
        if (skip_ == 0)
            EndHere();
        else
            endAfterSkip_ = true;
    }
}

void FileEndFinder::End(std::uint64_t length)
{
    // After a loss or an earlier end, the first verdict stands.
    if (state_ != State::Reading)
        return;
    if (length > maxSize_) {
        Lose();
        return;
    }
    state_ = State::Ended;
    length_ = length;
}

}  // namespace torvane
