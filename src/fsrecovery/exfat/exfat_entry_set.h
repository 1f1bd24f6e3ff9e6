// Assembles exFAT entry sets from a stream of 32-byte directory entries.
//
// A set is a file entry (0x85, deleted 0x05) followed by its secondaries: one
// stream extension (0xC0/0x40) and as many file-name entries (0xC1/0x41) as
// the name needs. Deleted sets keep their contents, so they are read like
// live ones. A damaged set is still taken when it can be:
//  - the name is cut to the stream's NameLength; the secondary count decides
//    the end of the set only when NameLength is unusable, so a wrong count
//    neither swallows the next file nor truncates the name. A name keeps at
//    most 255 units (17 name entries), however many name entries follow;
//  - a set cut short (by the next file entry, a wiped entry, the end of the
//    folder's clusters) is finished with what it has when it holds its
//    stream: the data are known, and a name it lacks (name entries wiped, or
//    in a cluster that is lost) is left empty for the walk to make one;
//  - the set checksum is checked (a deleted set against its in-use form too)
//    and reported, never used to drop a set;
//  - a set whose file entry was wiped (zeroed, or its type byte turned into
//    one of a volume entry) is still a file when its stream entry and name
//    entries are there: the stream entry names its size and first cluster, the name
//    entries its name. Such an orphan set has no times, no attributes and no
//    checksum, so it is taken only when every field it has is sound (see
//    TakeOrphan), and never as a folder (the walk tells folders by their
//    contents).
#pragma once

#include "fsrecovery/exfat/exfat_format.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvane {

struct ExfatEntrySet {
    std::string name;
    bool directory = false;
    bool deleted = false;          // the file entry was marked deleted
    std::uint16_t attributes = 0;
    std::uint32_t createTimestamp = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t validLength = 0;
    std::uint64_t dataLength = 0;
    bool noFatChain = false;
    std::uint64_t entryByte = 0;   // device byte of the file entry
    bool checksumOk = false;       // the set was complete and its checksum matched
    bool orphan = false;           // no file entry: found by its stream and name entries
};

// A set left open where its entries stop (the end of a cluster that a walk
// does not go on from), to be finished elsewhere: ExfatEntrySetAssembler's
// state of it, summed up to its last entry read.
struct ExfatOpenSet {
    ExfatEntrySet set;              // the fields its entries gave so far (no name yet)
    std::uint32_t entriesLeft = 0;  // the secondaries it still expects
    std::uint32_t expected = 0;     // its secondary count
    std::uint32_t seen = 0;         // secondaries read
    std::uint32_t names = 0;        // name entries read
    std::uint32_t nameLength = 0;   // the stream's NameLength (0: no stream yet)
    std::uint16_t nameHash = 0;     // the stream's NameHash
    bool haveStream = false;
    std::vector<std::uint16_t> units;  // the name's units so far
    std::uint32_t summed = 0;          // entries summed
    std::uint16_t sumRead = 0;         // the set checksum over them as read
    std::uint16_t sumInUse = 0;        // and over their in-use form (deleted sets)
    std::uint16_t storedSum = 0;       // the checksum its file entry stores
};

class ExfatEntrySetAssembler {
public:
    enum class Step {
        Continue,          // go on with the next entry
        EndOfDirectory,    // a 0x00 entry
        NotDirectory,      // a type no directory holds: the data is no directory
    };
    using SetSink = std::function<void(const ExfatEntrySet&)>;

    explicit ExfatEntrySetAssembler(SetSink sink) : sink_(std::move(sink)) {}

    // Takes the entry at `entry` (32 bytes) found at device byte `entryByte`.
    Step Feed(const std::uint8_t* entry, std::uint64_t entryByte);
    // Takes the whole entries of `n` bytes at `data` (device byte `at`), as
    // Feed one by one, up to the first entry that ends the directory; returns
    // what Feed returned for the last entry taken. A 0x00 entry ends the
    // directory only when the rest of the block is unused too: one with
    // entries behind it is a wiped entry and is passed over. (The walk
    // decides on an end whose zeros reach the block's end by the folder's
    // next block, and may feed on.) The checksums of the sets
    // that lie wholly in the block are checked together at the end of the
    // block (several sets side by side): the sets handed to the sink carry
    // checksumOk only for sets the block did not hold whole, while
    // checksumMismatches counts every set once the call returns.
    Step FeedBlock(const std::uint8_t* data, std::size_t n, std::uint64_t at);
    // Finishes a set still open (the directory ended).
    void Flush();
    // Forgets a set still open (a walk moved to data it cannot continue in).
    void Drop();
    // How many entries the set still open expects (0: none is open); -1
    // when that is not known (its secondary count and its name's length
    // disagree, or it has neither).
    int EntriesLeft() const;
    // Takes the set still open out of the assembler when it can go on
    // elsewhere: it began at its file entry, every entry since was read
    // and summed, and how many entries it still expects is known. Nothing
    // (and the set stays open) otherwise.
    std::optional<ExfatOpenSet> TakeOpenSet();
    // Opens a set taken so; the entries fed next go on with it.
    void Resume(const ExfatOpenSet& open);

    // Volume entries met so far (the lost-directory search derives geometry from them).
    bool sawBitmap = false;
    std::uint32_t bitmapFirstCluster = 0;
    std::uint64_t bitmapLength = 0;
    bool sawUpcase = false;
    std::uint32_t upcaseFirstCluster = 0;
    std::uint64_t upcaseLength = 0;
    std::uint64_t upcaseEntryByte = 0;
    // Sets whose checksum did not match.
    std::uint64_t checksumMismatches = 0;

private:
    void Finish();
    Step Take(const std::uint8_t* entry, std::uint64_t entryByte);
    // A stream entry met outside a set: the start of an orphan set when it is
    // a sound one. The name entries that follow end it (FinishOrphan).
    void TakeOrphan(const std::uint8_t* entry, std::uint64_t entryByte);
    void FinishOrphan();
    // Sums the entries of the open set that are waiting (FeedBlock).
    void SumWaiting();
    void CheckWaitingSets();

    SetSink sink_;
    bool open_ = false;
    bool haveStream_ = false;
    bool orphan_ = false;             // the open set began at its stream entry
    std::uint8_t orphanKind_ = 0;     // its stream's bit 7: its name entries have the same
    std::uint16_t orphanHash_ = 0;    // its stream's name hash
    std::uint32_t expected_ = 0;
    std::uint32_t seen_ = 0;
    std::uint32_t names_ = 0;
    std::uint32_t nameLength_ = 0;
    std::uint16_t nameHash_ = 0;
    // The name's UTF-16 units: a name has at most 255, the units of 17 name
    // entries; the units of further name entries (damage) are not kept, so
    // that a run of name entries without end holds no more than these.
    static constexpr std::size_t kMaxNameEntries = 17;
    std::array<std::uint16_t, kMaxNameEntries * 15> units_{};
    std::size_t unitCount_ = 0;
    // The set checksum, summed as the entries arrive: over the entries as
    // read, and (deleted sets) over their in-use form; at most 256 entries
    // are summed.
    void Sum(const std::uint8_t* entry, bool fileEntry);
    std::uint32_t summed_ = 0;        // entries summed
    std::uint16_t sumRead_ = 0;
    std::uint16_t sumInUse_ = 0;
    std::uint16_t storedSum_ = 0;
    ExfatEntrySet set_;
    // FeedBlock: the open set's entries not summed yet (contiguous in the
    // block), and the sets of the block whose checksum waits for the block's end.
    bool inBlock_ = false;
    const std::uint8_t* waitingFrom_ = nullptr;
    std::uint32_t waitingEntries_ = 0;
    struct WaitingSet {
        const std::uint8_t* first;
        std::uint32_t entries;
        std::uint16_t stored;
        bool deleted;
    };
    std::vector<WaitingSet> waitingSets_;
};

// The name hash of a stream entry over `n` units, when the units are ones
// whose up-case form is sure: ASCII and Latin-1 (every up-case table maps
// them alike). Other units give nullopt (no test).
std::optional<std::uint16_t> ExfatLatinNameHash(const std::uint16_t* units, std::size_t n);

// Whether FeedBlock may sum with AVX2 where the processor has it (the
// default); returns the former setting. Tests turn it off to check the
// SSE2 code on such processors too.
bool ExfatUseWideChecksums(bool allowed);

}  // namespace torvane
