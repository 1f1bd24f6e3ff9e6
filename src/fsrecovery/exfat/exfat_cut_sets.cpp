#include "fsrecovery/exfat/exfat_cut_sets.h"

#include "fsrecovery/exfat/exfat_format.h"

#include <algorithm>
#include <bit>

namespace torvane {
namespace {

constexpr std::uint32_t kResidues = 65535;

// The sums that differ from the true checksum by at most two carries:
// every 16-bit value with at most two bits set (137).
const std::vector<std::uint32_t>& CarryTerms()
{
    static const std::vector<std::uint32_t> terms = [] {
        std::vector<std::uint32_t> t;
        for (std::uint32_t v = 0; v < kResidues; ++v)
            if (std::popcount(v) <= 2)
                t.push_back(v);
        return t;
    }();
    return terms;
}

// The entries' sum as the set checksum takes it, with end-around carries
// (modulo 65535); `typeOr` is or-ed into each entry's type byte.
std::uint32_t EndAroundSum(const std::vector<std::uint8_t>& entries, std::uint8_t typeOr)
{
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint8_t b = i % kExfatEntrySize == 0 ? static_cast<std::uint8_t>(entries[i] | typeOr) : entries[i];
        // The rotation keeps a value below 65535 below it.
        s = ((s >> 1) | ((s & 1) << 15)) + b;
        if (s >= kResidues)
            s -= kResidues;
    }
    return s;
}

// Where a set waits for its head, and where a head looks: the entries the
// set still expects, whether its rest begins with the stream entry, whether
// it is deleted, which of the set's two checksums (as read, or its in-use
// form), and the residue.
std::uint64_t Key(std::size_t entries, bool streamFirst, bool deleted, bool inUseForm, std::uint32_t residue)
{
    return (std::uint64_t{entries} << 19) | (std::uint64_t{streamFirst} << 18) | (std::uint64_t{deleted} << 17) |
           (std::uint64_t{inUseForm} << 16) | residue;
}

std::uint32_t Difference(std::uint32_t a, std::uint32_t b)
{
    return (a % kResidues + kResidues - b % kResidues) % kResidues;
}

}  // namespace

std::size_t ExfatCutSets::HeadEntries(const std::uint8_t* data, std::size_t n)
{
    // Secondaries of one kind (a set is deleted whole), then an entry that
    // is none.
    auto secondary = [&](std::size_t k) { return (data[k * kExfatEntrySize] & 0x40) != 0; };
    auto sameKind = [&](std::size_t k) { return (data[k * kExfatEntrySize] & 0x80) == (data[0] & 0x80); };
    std::size_t k = 0;
    while ((k + 1) * kExfatEntrySize <= n && secondary(k) && sameKind(k))
        if (++k > kMostHeadEntries)
            return 0;
    return (k + 1) * kExfatEntrySize <= n && !secondary(k) ? k : 0;
}

bool ExfatCutSets::KeepSet(ExfatEntrySetAssembler& sets, std::uint64_t parentId)
{
    std::optional<ExfatOpenSet> open = sets.TakeOpenSet();
    if (!open)
        return false;
    // A folder's set goes on now: the walk reads the folder while the
    // sweep goes on (its clusters are then no lost ones).
    bool kept = !open->set.directory;
    if (kept) {
        const auto it = setAt_.find(open->set.entryByte);
        if (it != setAt_.end()) {
            KeptSet& same = sets_[it->second];
            kept = same.open.entriesLeft == open->entriesLeft && same.open.summed == open->summed &&
                   same.open.sumRead == open->sumRead && same.parents.size() < 16;
            if (kept)
                same.parents.push_back(parentId);
        } else if (sets_.size() < kMostSets) {
            setAt_.emplace(open->set.entryByte, static_cast<std::uint32_t>(sets_.size()));
            sets_.push_back(KeptSet{std::move(*open), {parentId}});
            return true;
        } else {
            kept = false;
        }
    }
    if (!kept)
        sets.Resume(*open);
    return kept;
}

bool ExfatCutSets::KeepHead(const std::uint8_t* data, std::size_t entries, std::uint64_t at)
{
    if (entries == 0 || entries > kMostHeadEntries || heads_.size() >= kMostHeads || headAt_.count(at) != 0)
        return false;
    headAt_.emplace(at, static_cast<std::uint32_t>(heads_.size()));
    KeptHead head;
    head.at = at;
    head.entries.assign(data, data + entries * kExfatEntrySize);
    heads_.push_back(std::move(head));
    return true;
}

bool ExfatCutSets::HoldOrphan(std::uint64_t at, const ExfatEntrySet& set, std::uint64_t parentId)
{
    const auto it = headAt_.find(at);
    if (it == headAt_.end() || heads_[it->second].orphan)
        return false;
    heads_[it->second].orphan = set;
    heads_[it->second].orphanParent = parentId;
    return true;
}

std::optional<ExfatEntrySet> ExfatCutSets::Joined(const ExfatOpenSet& open, const KeptHead& head)
{
    finished_.reset();
    scratch_.Resume(open);
    const std::size_t entries = head.entries.size() / kExfatEntrySize;
    for (std::size_t e = 0; e < entries && !finished_; ++e)
        scratch_.Feed(head.entries.data() + e * kExfatEntrySize, head.at + e * kExfatEntrySize);
    // Ended by the head's last entry, with its checksum right.
    const bool whole =
        finished_ && scratch_.EntriesLeft() == 0 && finished_->checksumOk && finished_->entryByte == open.set.entryByte;
    scratch_.Drop();
    if (!whole)
        return std::nullopt;
    // And the name's hash, where its units' up-case form is sure: a second
    // sum, over the name. (Both sums weigh neighbouring units alike, so
    // names that differ by a few letters in step can agree in both; the
    // pairing also asks that neither side goes with another.)
    std::vector<std::uint16_t> units = open.units;
    std::size_t length = open.nameLength;
    std::uint16_t hash = open.nameHash;
    for (std::size_t e = 0; e < entries; ++e) {
        const std::uint8_t* entry = head.entries.data() + e * kExfatEntrySize;
        if (e == 0 && !open.haveStream && IsExfatStreamType(entry[0])) {
            length = entry[3];
            hash = static_cast<std::uint16_t>(entry[4] | (entry[5] << 8));
        } else if (IsExfatNameType(entry[0])) {
            for (std::size_t i = 0; i < 15; ++i)
                units.push_back(static_cast<std::uint16_t>(entry[2 + 2 * i] | (entry[3 + 2 * i] << 8)));
        }
    }
    if (length != 0 && length <= units.size()) {
        const std::optional<std::uint16_t> sure = ExfatLatinNameHash(units.data(), length);
        if (sure && *sure != hash)
            return std::nullopt;
    }
    return finished_;
}

void ExfatCutSets::Match()
{
    std::unordered_multimap<std::uint64_t, std::uint32_t> filed;
    filed.reserve(sets_.size() * 2);
    for (std::uint32_t i = 0; i < sets_.size(); ++i) {
        const ExfatOpenSet& o = sets_[i].open;
        const bool deleted = o.set.deleted;
        filed.emplace(Key(o.entriesLeft, !o.haveStream, deleted, false, Difference(o.storedSum, o.sumRead)), i);
        if (deleted)
            filed.emplace(Key(o.entriesLeft, !o.haveStream, true, true, Difference(o.storedSum, o.sumInUse)), i);
    }
    std::vector<std::uint32_t> found;
    for (std::uint32_t h = 0; h < heads_.size(); ++h) {
        KeptHead& head = heads_[h];
        const std::size_t entries = head.entries.size() / kExfatEntrySize;
        const bool streamFirst = IsExfatStreamType(head.entries[0]);
        const bool deleted = (head.entries[0] & 0x80) == 0;
        const std::uint32_t sums[2] = {EndAroundSum(head.entries, 0), EndAroundSum(head.entries, 0x80)};
        // Whether the set's checksum so far, in the form `form`, goes on
        // over the head's entries to the one it stores: a few steps a
        // byte, before the assembler's whole test.
        auto sumsTo = [&](const ExfatOpenSet& o, int form) {
            std::uint16_t sum = form == 0 ? o.sumRead : o.sumInUse;
            const std::uint8_t typeOr = form == 0 ? 0 : 0x80;
            for (std::size_t b = 0; b < head.entries.size(); ++b) {
                const std::uint8_t v =
                    b % kExfatEntrySize == 0 ? static_cast<std::uint8_t>(head.entries[b] | typeOr) : head.entries[b];
                sum = static_cast<std::uint16_t>(static_cast<std::uint16_t>((sum >> 1) | (sum << 15)) + v);
            }
            return sum == o.storedSum;
        };
        found.clear();
        for (const std::uint32_t term : CarryTerms())
            for (int form = 0; form < (deleted ? 2 : 1); ++form) {
                const auto range =
                    filed.equal_range(Key(entries, streamFirst, deleted, form == 1, Difference(sums[form], term)));
                for (auto it = range.first; it != range.second; ++it)
                    if (sumsTo(sets_[it->second].open, form))
                        found.push_back(it->second);
            }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (const std::uint32_t i : found) {
            if (!Joined(sets_[i].open, head))
                continue;
            if (head.sets++ == 0)
                head.set = i;
            if (sets_[i].heads++ == 0)
                sets_[i].head = h;
        }
    }
}

void ExfatCutSets::Finish(const TakeSet& take)
{
    if (!sets_.empty() && !heads_.empty())
        Match();
    std::vector<bool> headJoined(heads_.size(), false);
    for (KeptSet& kept : sets_) {
        std::optional<ExfatEntrySet> done;
        if (kept.heads == 1 && heads_[kept.head].sets == 1) {
            done = Joined(kept.open, heads_[kept.head]);
            if (done) {
                ++joined;
                headJoined[kept.head] = true;
            }
        }
        if (!done) {
            // Finished with what it has, as the walk finished it before.
            finished_.reset();
            const std::uint64_t before = scratch_.checksumMismatches;
            scratch_.Resume(kept.open);
            scratch_.Flush();
            checksumMismatches += scratch_.checksumMismatches - before;
            done = finished_;
        }
        if (done)
            for (const std::uint64_t parent : kept.parents)
                take(*done, parent);
    }
    for (std::size_t h = 0; h < heads_.size(); ++h)
        if (heads_[h].orphan && !headJoined[h])
            take(*heads_[h].orphan, heads_[h].orphanParent);
    std::vector<KeptSet>().swap(sets_);
    std::vector<KeptHead>().swap(heads_);
    std::unordered_map<std::uint64_t, std::uint32_t>().swap(setAt_);
    std::unordered_map<std::uint64_t, std::uint32_t>().swap(headAt_);
}

}  // namespace torvane
