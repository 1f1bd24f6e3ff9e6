#include "fsrecovery/exfat/exfat_file_index.h"

#include "base/large_buffers.h"

#include <algorithm>
#include <cstring>

namespace torvane {

std::uint64_t ExfatFileIndex::KeyHash(std::uint64_t parentId, std::string_view name)
{
    // A multiply-mix over the folder id and the name, eight bytes a step,
    // never 0 (0 marks a record added without a name). 64 bits: a false
    // match between two entries of one first cluster and one length is
    // practically impossible.
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    auto mix = [](std::uint64_t h, std::uint64_t v) {
        h = (h ^ v) * kMul;
        return h ^ (h >> 29);
    };
    std::uint64_t h = mix(0x243F6A8885A308D3ull ^ name.size(), parentId);
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t v;
        std::memcpy(&v, name.data() + i, 8);
        h = mix(h, v);
    }
    if (i < name.size()) {
        std::uint64_t v = 0;
        std::memcpy(&v, name.data() + i, name.size() - i);
        h = mix(h, v);
    }
    h = (h ^ (h >> 32)) * 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h == 0 ? 1 : h;
}

void ExfatFileIndex::Add(const ExfatFileKey& key, const ExfatFileRecord& record)
{
    Add(key.ownId, key.parentId, key.name, key.size, record);
}

void ExfatFileIndex::Add(std::uint64_t ownId, std::uint64_t parentId, std::string_view name, std::uint64_t /*size*/,
                         const ExfatFileRecord& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Push(ownId, KeyHash(parentId, name), record);
}

void ExfatFileIndex::AddMany(const Keyed* items, std::size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < n; ++i)
        Push(items[i].ownId, KeyHash(items[i].parentId, items[i].name), items[i].record);
}

void ExfatFileIndex::Push(std::uint64_t ownId, std::uint64_t keyHash, const ExfatFileRecord& record)
{
    std::uint32_t extra = (record.noFatChain ? kNoFatChain : 0) | (record.deleted ? kDeleted : 0);
    if (record.validLength != record.dataLength) {
        // More than 2^30 such files cannot fit in memory anyway; past that
        // the valid length is taken as the data length.
        if (validLengths_.size() <= kAsideMask) {
            extra |= kValidAside | static_cast<std::uint32_t>(validLengths_.size());
            validLengths_.push_back(record.validLength);
        }
    }
    ReserveOneMore(slots_);
    if (inOrder_ && !slots_.empty() && ownId < slots_.back().ownId)
        inOrder_ = false;
    slots_.push_back(Slot{ownId, keyHash, record.dataLength, record.firstCluster, extra});
    sorted_ = false;
}

ExfatFileRecord ExfatFileIndex::RecordOf(const Slot& slot) const
{
    ExfatFileRecord r;
    r.firstCluster = slot.firstCluster;
    r.dataLength = slot.dataLength;
    r.validLength = (slot.extra & kValidAside) ? validLengths_[slot.extra & kAsideMask] : slot.dataLength;
    r.noFatChain = (slot.extra & kNoFatChain) != 0;
    r.deleted = (slot.extra & kDeleted) != 0;
    return r;
}

void ExfatFileIndex::Add(std::uint64_t ownId, const ExfatFileRecord& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Push(ownId, 0, record);
}

std::pair<std::size_t, std::size_t> ExfatFileIndex::Run(std::uint64_t ownId) const
{
    if (!sorted_) {
        // Stable: the slots of one own id stay in the order they were added.
        // A scan adds its files mostly by own id already (known without a
        // look when every one came so).
        auto byOwnId = [](const Slot& a, const Slot& b) { return a.ownId < b.ownId; };
        if (!inOrder_ && !std::is_sorted(slots_.begin(), slots_.end(), byOwnId))
            std::stable_sort(slots_.begin(), slots_.end(), byOwnId);
        inOrder_ = true;
        if (slots_.capacity() - slots_.size() > slots_.size() / 32) {
            std::vector<Slot> exact;
            ReserveLarge(exact, slots_.size(), true);
            exact.assign(slots_.begin(), slots_.end());
            slots_.swap(exact);
        }
        sorted_ = true;
    }
    auto lo = std::lower_bound(slots_.begin(), slots_.end(), ownId,
                               [](const Slot& s, std::uint64_t id) { return s.ownId < id; });
    auto hi = lo;
    while (hi != slots_.end() && hi->ownId == ownId)
        ++hi;
    return {static_cast<std::size_t>(lo - slots_.begin()), static_cast<std::size_t>(hi - slots_.begin())};
}

bool ExfatFileIndex::FindExact(const ExfatFileKey& key, ExfatFileRecord& out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t hash = KeyHash(key.parentId, key.name);
    auto [first, last] = Run(key.ownId);
    bool found = false;
    for (std::size_t i = last; i-- > first;) {
        const Slot& e = slots_[i];
        if (e.keyHash != hash || e.dataLength != key.size)
            continue;
        // The same entry met twice (a directory reached again by the
        // sweep) gives the same record; two that differ cannot be told
        // apart, and neither is used.
        const ExfatFileRecord record = RecordOf(e);
        if (found && (record.firstCluster != out.firstCluster || record.validLength != out.validLength ||
                      record.noFatChain != out.noFatChain || record.deleted != out.deleted))
            return false;
        out = record;
        found = true;
    }
    return found;
}

bool ExfatFileIndex::Find(std::uint64_t ownId, ExfatFileRecord& out, std::uint64_t size) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto [first, last] = Run(ownId);
    if (first == last)
        return false;
    out = RecordOf(slots_[last - 1]);
    for (std::size_t i = last; i-- > first;)
        if (slots_[i].dataLength == size) {
            out = RecordOf(slots_[i]);
            break;
        }
    return true;
}

std::size_t ExfatFileIndex::Size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size();
}

void ExfatFileIndex::Reserve(std::size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ReserveLarge(slots_, n, true);
}

void ExfatFileIndex::Compact() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Run(0);
}

void ExfatFileIndex::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.clear();
    validLengths_.clear();
    sorted_ = true;
    inOrder_ = true;
}

}  // namespace torvane
