// A hash map from 64-bit ids to small values, open addressing with linear
// probing in one flat array. The folder index of a scan holds up to millions
// of ids and is read once per folder placed; one probe into one array costs a
// single cache miss where a node-based map costs two or three.
#pragma once

#include "base/large_buffers.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace torvane {

template <class Value>
class FlatIdMap {
public:
    // Inserts `key` -> `value` unless `key` is present; returns the stored value.
    Value Emplace(std::uint64_t key, Value value)
    {
        if ((count_ + 1) * 2 > slots_.size())
            Grow();
        std::size_t i = Index(key);
        while (slots_[i].used) {
            if (slots_[i].key == key)
                return slots_[i].value;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = Slot{key, value, true};
        ++count_;
        return value;
    }
    // The value of `key`, or nullptr.
    Value* Find(std::uint64_t key)
    {
        if (slots_.empty())
            return nullptr;
        std::size_t i = Index(key);
        while (slots_[i].used) {
            if (slots_[i].key == key)
                return &slots_[i].value;
            i = (i + 1) & (slots_.size() - 1);
        }
        return nullptr;
    }
    const Value* Find(std::uint64_t key) const { return const_cast<FlatIdMap*>(this)->Find(key); }
    // Starts loading the slot where the search for `key` begins: a hint
    // before a Find that comes a little later, nothing more.
    void Prefetch(std::uint64_t key) const
    {
        if (slots_.empty())
            return;
        const Slot& slot = slots_[Index(key)];
        __builtin_prefetch(&slot);
        __builtin_prefetch(reinterpret_cast<const char*>(&slot + 1) - 1);  // a slot may cross a line
    }
    // Erases `key` (backward-shift deletion keeps the probe runs whole).
    void Erase(std::uint64_t key)
    {
        if (slots_.empty())
            return;
        std::size_t i = Index(key);
        while (slots_[i].used && slots_[i].key != key)
            i = (i + 1) & (slots_.size() - 1);
        if (!slots_[i].used)
            return;
        std::size_t mask = slots_.size() - 1;
        std::size_t hole = i;
        for (std::size_t j = (hole + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
            std::size_t home = Index(slots_[j].key);
            // Move j into the hole unless its home lies cyclically in (hole, j].
            bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
            if (!between) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole].used = false;
        --count_;
    }
    // Inserts every (key, value) of `entries` as Emplace would one after
    // another (the first of a key wins), in the order of the slots they land
    // in, so that a large batch walks the table once front to back instead
    // of jumping about it. `entries` is used up.
    void EmplaceMany(std::vector<std::pair<std::uint64_t, Value>>& entries)
    {
        std::vector<std::uint32_t> bucket, order;
        EmplaceBatch(
            entries.size(), [&entries](std::size_t i) { return entries[i].first; },
            [&entries](std::size_t i) { return entries[i].second; },
            [&entries](std::size_t i) { __builtin_prefetch(&entries[i]); }, bucket, order);
        entries.clear();
    }
    // The same for (keys[i], values[i]), i < n, held in two tables. `bucket`
    // and `order` are the batch's working tables (resized to n): tables of
    // the caller's that are done with spare the batch fresh pages of its own.
    void EmplaceMany(const std::uint64_t* keys, const Value* values, std::size_t n, std::vector<std::uint32_t>& bucket,
                     std::vector<std::uint32_t>& order)
    {
        EmplaceBatch(
            n, [keys](std::size_t i) { return keys[i]; }, [values](std::size_t i) { return values[i]; },
            [keys, values](std::size_t i) {
                __builtin_prefetch(keys + i);
                __builtin_prefetch(values + i);
            },
            bucket, order);
    }
    std::size_t Size() const { return count_; }
    // Room for `n` keys without growing.
    void Reserve(std::size_t n)
    {
        std::size_t want = 64;
        while (want < n * 2)
            want *= 2;
        if (want <= slots_.size())
            return;
        std::vector<Slot> old;
        old.swap(slots_);
        Allocate(want);
        count_ = 0;
        for (const Slot& s : old)
            if (s.used)
                Emplace(s.key, s.value);
    }
    void Clear()
    {
        slots_.clear();
        count_ = 0;
    }

private:
    // `fetchAt(i)` asks for the memory of entry i (a hint): the entries are
    // read in slot order, at random in the batch's tables.
    template <class KeyAt, class ValueAt, class FetchAt>
    void EmplaceBatch(std::size_t n, KeyAt keyAt, ValueAt valueAt, FetchAt fetchAt, std::vector<std::uint32_t>& bucket,
                      std::vector<std::uint32_t>& order)
    {
        Reserve(count_ + n);
        if (slots_.empty() || n == 0)
            return;
        // Stable counting sort by the slot's top bits: the batch falls into
        // buckets of neighbouring slots, each filled in the batch's order.
        unsigned bits = 0;
        while ((std::size_t{1} << bits) < slots_.size())
            ++bits;
        const unsigned bucketBits = bits < 16 ? bits : 16;
        const unsigned shift = bits - bucketBits;
        std::vector<std::uint32_t> start((std::size_t{1} << bucketBits) + 1, 0);
        ReserveLarge(bucket, n, /*populate=*/true);  // filled at once: mapped in one call
        bucket.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            bucket[i] = static_cast<std::uint32_t>(Index(keyAt(i)) >> shift);
            ++start[bucket[i] + 1];
        }
        for (std::size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        ReserveLarge(order, n, /*populate=*/true);
        order.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            order[start[bucket[i]]++] = static_cast<std::uint32_t>(i);
        constexpr std::size_t kAhead = 16;
        for (std::size_t k = 0; k < n; ++k) {
            if (k + kAhead < n)
                fetchAt(order[k + kAhead]);
            Emplace(keyAt(order[k]), valueAt(order[k]));
        }
    }

    struct Slot {
        std::uint64_t key = 0;
        Value value{};
        bool used = false;
    };
    std::size_t Index(std::uint64_t key) const
    {
        std::uint64_t z = key + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<std::size_t>(z) & (slots_.size() - 1);
    }
    // `n` empty slots (slots_ is empty): large tables in huge pages, mapped
    // in one call (every slot is written at once).
    void Allocate(std::size_t n)
    {
        ReserveLarge(slots_, n, /*populate=*/true);
        slots_.assign(n, Slot{});
    }
    void Grow()
    {
        std::vector<Slot> old;
        old.swap(slots_);
        Allocate(old.empty() ? 64 : old.size() * 2);
        count_ = 0;
        for (const Slot& s : old)
            if (s.used)
                Emplace(s.key, s.value);
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace torvane
