// Entry sets that run from the end of one cluster into another cluster
// elsewhere, joined again.
//
// A folder read without its FAT chain (a deleted folder, a lost one found by
// the sweep) is read as runs of clusters that follow each other on the
// device; where its clusters lie apart, a set may begin at the end of one run
// and go on at the start of a cluster of another run. The walk keeps both
// sides here until the whole volume is read: the set left open at the end of
// a run (its file entry and what followed it), and each cluster that begins
// with secondary entries before its first file entry (its head: the rest of
// a set, all of the set's kind, live or deleted). Finish joins a set and a
// head when the head holds exactly the entries the set still expects, the
// set checksum over the joined entries is the one the file entry stores, the
// name's hash is the stream's where the name's units tell it (ASCII and
// Latin-1), and neither goes with another: the sums are the proof. A set
// without such a head is finished with what it has (its name cut where its
// cluster ended), as the walk finished it before.
//
// Finding the pairs costs no comparison of every set with every head. The
// checksum steps (rotate the 16-bit sum right by one, add a byte) are, modulo
// 65535, a multiplication by 2^-1 and an addition that loses one for each
// carry out of bit 15. A head's entries are 32 bytes each, so the rotations
// over them come round to none, and the checksum of a set joined with a head
// is (modulo 65535) the sum of its file entry's part, plus the head's own sum
// taken with end-around carries, less one power of two for each carry.
// Sets are filed by their stored checksum less their sum so far, heads are
// looked up by their own sum less each term of at most two carries (137
// probes); every set found that way is checked by the assembler itself. A
// head over which the sum carries more than twice (rare: one in a few
// hundred, mostly long names of large code points) is not joined, and its
// set keeps the name cut short. A full table costs a few seconds at most.
//
// Memory: at most kMostSets sets and kMostHeads heads are kept (a set keeps
// the units of its name so far, a head its entries, at most 18); a set or a
// head met beyond that is finished where it is met, as before.
#pragma once

#include "fsrecovery/exfat/exfat_entry_set.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace torvane {

class ExfatCutSets {
public:
    static constexpr std::size_t kMostSets = std::size_t{1} << 15;
    static constexpr std::size_t kMostHeads = std::size_t{1} << 15;
    // A set's rest holds at most its stream entry and 17 name entries.
    static constexpr std::size_t kMostHeadEntries = 18;

    // How many secondary entries (stream, name, vendor) the `n` bytes at
    // `data`, the beginning of a cluster, hold before their first entry of
    // another kind: 1 to kMostHeadEntries, else 0 (no head, or none that
    // ends within the bytes).
    static std::size_t HeadEntries(const std::uint8_t* data, std::size_t n);

    // Keeps the file's set that `sets` holds open, found in folder
    // `parentId`; false when it is not kept (no such set, a folder's set,
    // the table full): the set then stays open in `sets`. The same set
    // kept again (its cluster read twice) is handed over once for each.
    bool KeepSet(ExfatEntrySetAssembler& sets, std::uint64_t parentId);

    // Keeps the head of the cluster at device byte `at`: its first `entries`
    // entries at `data` (HeadEntries). False when the table is full or that
    // cluster's head is kept already.
    bool KeepHead(const std::uint8_t* data, std::size_t entries, std::uint64_t at);

    // The set without a file entry that the head at `at` begins (its
    // stream is the head's first entry), found in folder `parentId`: handed
    // over by Finish unless the head goes on with a set kept. False when no
    // head is kept at `at` or it holds one already.
    bool HoldOrphan(std::uint64_t at, const ExfatEntrySet& set, std::uint64_t parentId);

    using TakeSet = std::function<void(const ExfatEntrySet&, std::uint64_t parentId)>;
    // Joins the sets and heads that go together, hands every set kept to
    // `take` (joined, or finished with what it has), then every orphan
    // held whose head joined no set, and empties the table.
    void Finish(const TakeSet& take);

    // Counted by Finish: the sets joined with a head, and the sets handed
    // over whose checksum did not match (those finished cut short).
    std::uint64_t joined = 0;
    std::uint64_t checksumMismatches = 0;

private:
    struct KeptSet {
        ExfatOpenSet open;
        std::vector<std::uint64_t> parents;  // the folder of each time it was met
        std::uint32_t heads = 0;             // heads it goes on in
        std::uint32_t head = 0;              // the first of them
    };
    struct KeptHead {
        std::uint64_t at = 0;
        std::vector<std::uint8_t> entries;
        std::optional<ExfatEntrySet> orphan;
        std::uint64_t orphanParent = 0;
        std::uint32_t sets = 0;  // sets it goes on with
        std::uint32_t set = 0;   // the first of them
    };

    // Counts for each set the heads it goes on in, and for each head the
    // sets it goes on with.
    void Match();
    // The set `open` finished with the head's entries, when they end it with
    // its checksum right.
    std::optional<ExfatEntrySet> Joined(const ExfatOpenSet& open, const KeptHead& head);

    std::vector<KeptSet> sets_;
    std::vector<KeptHead> heads_;
    std::unordered_map<std::uint64_t, std::uint32_t> setAt_;   // file entry byte -> sets_
    std::unordered_map<std::uint64_t, std::uint32_t> headAt_;  // cluster byte -> heads_
    ExfatEntrySetAssembler scratch_{[this](const ExfatEntrySet& set) { finished_ = set; }};
    std::optional<ExfatEntrySet> finished_;
};

}  // namespace torvane
