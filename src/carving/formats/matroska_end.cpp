// Matroska and WebM: the EBML header element, then one Segment. A Segment of
// known size ends the file with it. One written to a pipe or live has its
// size left open: its top-level elements (the seek head, the info, the
// tracks, each cluster, the cues, the tags...) each have a size, and the
// file ends where the next bytes are none of them. A recorder that streams
// (a web browser's) leaves each cluster's size open too: the blocks in it
// are read one by one, up to the next top-level element.
#include "carving/formats/format_ends.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace torvane {
namespace {

constexpr std::uint64_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kCluster = 0x1F43B675;
constexpr std::uint64_t kVoid = 0xEC, kCrc32 = 0xBF;

// The elements that may stand at the top level of a Segment.
bool SegmentChild(std::uint64_t id)
{
    switch (id) {
    case 0x114D9B74:  // SeekHead
    case 0x1549A966:  // Info
    case 0x1654AE6B:  // Tracks
    case 0x1F43B675:  // Cluster
    case 0x1C53BB6B:  // Cues
    case 0x1941A469:  // Attachments
    case 0x1043A770:  // Chapters
    case 0x1254C367:  // Tags
    case kVoid:
    case kCrc32: return true;
    default: return false;
    }
}

// The elements that may stand in a Cluster.
bool ClusterChild(std::uint64_t id)
{
    switch (id) {
    case 0xE7:    // Timestamp
    case 0x5854:  // SilentTracks
    case 0xA7:    // Position
    case 0xAB:    // PrevSize
    case 0xA3:    // SimpleBlock
    case 0xA0:    // BlockGroup
    case 0xAF:    // EncryptedBlock
    case kVoid:
    case kCrc32: return true;
    default: return false;
    }
}

class EbmlEnd final : public FileEndFinder {
public:
    explicit EbmlEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { IdNext(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        switch (step_) {
        case Step::IdFirst: {
            const int bytes = VintBytes(r[0]);
            if (bytes == 0 || bytes > 4)
                return NotAnElement();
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
                return NotAnElement();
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
    void IdNext()
    {
        start_ = Ahead();
        step_ = Step::IdFirst;
        Want(1);
    }
    void SizeNext()
    {
        // Inside a Segment of open size the ID alone shows that the file
        // ended: the next file's first bytes are not read further.
        if (openSegment_ && !SegmentChild(id_) && !(openCluster_ && ClusterChild(id_)))
            return End(start_);
        step_ = Step::SizeFirst;
        Want(1);
    }
    // Bytes that make no element: inside a Segment of open size they follow
    // the file's last element; before it, the file is damaged.
    void NotAnElement()
    {
        if (!openSegment_)
            return Lose();
        End(start_);
    }
    void Element()
    {
        if (openSegment_) {
            // A top-level element ends a cluster of open size.
            openCluster_ = openCluster_ && ClusterChild(id_);
            if (allOnes_ && id_ == kCluster && !openCluster_) {
                openCluster_ = true;
                return IdNext();
            }
            if (allOnes_ || (id_ == kCrc32 && size_ != 4))
                return End(start_);  // bytes after the file that look like an element
            Skip(size_);
            return IdNext();
        }
        ++elements_;
        if (allOnes_ && !(elements_ > 1 && id_ == kSegment))
            return Lose();  // a size left open while writing: no length to go by
        if (elements_ == 1 && id_ != kEbmlHeader)
            return Lose();
        const bool segment = id_ == kSegment;
        if (elements_ > 1 && !segment && id_ != kVoid && id_ != kCrc32)
            return Lose();  // only Void and CRC elements stand between header and segment
        if (segment && allOnes_) {
            openSegment_ = true;
            return IdNext();
        }
        Skip(size_, segment);
        if (!segment)
            IdNext();
    }

    Step step_ = Step::IdFirst;
    std::uint64_t id_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t start_ = 0;  // where the element being read starts
    bool allOnes_ = false;
    bool openSegment_ = false;  // inside a Segment whose size was left open
    bool openCluster_ = false;  // inside a Cluster of that Segment whose size was left open too
    int elements_ = 0;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeMatroskaEnd(std::uint64_t maxSize) { return std::make_unique<EbmlEnd>(maxSize); }

}  // namespace torvane
