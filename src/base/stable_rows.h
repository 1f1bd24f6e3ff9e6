// Rows kept for the life of a table that grows one row at a time (a sweep's
// records, a results tree's folder records), each at the address it was given.
#pragma once

#include "base/large_buffers.h"

#include <bit>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace torvane {

// Rows appended one by one into chunks: no growth step copies the rows made
// so far, and a row keeps its address for the table's life. The first
// chunks are small (1,024 rows, then doubling up to kChunkRows) so that a
// small range costs little; from kChunkRows rows on every chunk holds
// kChunkRows.
template <class Row>
class StableRows {
public:
    static constexpr std::size_t kChunkRows = std::size_t{1} << 16;
    static constexpr unsigned kFirstChunkBits = 10;

    // The chunk of row `i` and its place there.
    static std::size_t ChunkOf(std::size_t i)
    {
        if (i >= kChunkRows)
            return (kSmallChunks - 1) + i / kChunkRows;
        if (i < (std::size_t{1} << kFirstChunkBits))
            return 0;
        return static_cast<std::size_t>(std::bit_width(i)) - kFirstChunkBits;
    }
    static std::size_t OffsetIn(std::size_t i)
    {
        if (i >= kChunkRows)
            return i % kChunkRows;
        if (i < (std::size_t{1} << kFirstChunkBits))
            return i;
        return i - (std::size_t{1} << (std::bit_width(i) - 1));
    }
    static std::size_t ChunkCapacity(std::size_t chunk)
    {
        if (chunk == 0)
            return std::size_t{1} << kFirstChunkBits;
        if (chunk < kSmallChunks)
            return std::size_t{1} << (kFirstChunkBits + chunk - 1);
        return kChunkRows;
    }

    void push_back(Row&& row)
    {
        RoomForOneMore();
        MapAhead(*chunks_.back(), mapped_);
        chunks_.back()->push_back(std::move(row));
        ++size_;
    }
    // A new row at the end, as a default-constructed Row, to be filled in place.
    Row& emplace_back()
    {
        RoomForOneMore();
        MapAhead(*chunks_.back(), mapped_);
        Row& row = chunks_.back()->emplace_back();
        ++size_;
        return row;
    }
    // Drops the last row (its chunk stays).
    void pop_back()
    {
        chunks_.back()->pop_back();
        --size_;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Row& operator[](std::size_t i) const { return (*chunks_[ChunkOf(i)])[OffsetIn(i)]; }
    Row& operator[](std::size_t i) { return (*chunks_[ChunkOf(i)])[OffsetIn(i)]; }
    const Row& back() const { return chunks_.back()->back(); }
    Row& front() { return chunks_.front()->front(); }
    void clear()
    {
        chunks_.clear();
        mapped_ = MappedMark{};
        size_ = 0;
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = const Row*;
        using reference = const Row&;
        const_iterator() = default;
        const_iterator(const StableRows* rows, std::size_t i) : rows_(rows), i_(i) {}
        reference operator*() const { return (*rows_)[i_]; }
        pointer operator->() const { return &(*rows_)[i_]; }
        const_iterator& operator++()
        {
            ++i_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++i_;
            return was;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const StableRows* rows_ = nullptr;
        std::size_t i_ = 0;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

private:
    // Chunks below kChunkRows rows: 1,024, 1,024, 2,048, ... kChunkRows / 2.
    static constexpr std::size_t kSmallChunks = 16 - kFirstChunkBits + 1;
    static_assert(kChunkRows == std::size_t{1} << 16, "the small chunks add up to one full chunk");

    void RoomForOneMore()
    {
        if (chunks_.empty() || chunks_.back()->size() == ChunkCapacity(chunks_.size() - 1)) {
            // Mapped as the rows fill it (MapAhead): the last chunk of a
            // table is seldom full.
            auto chunk = std::make_unique<std::vector<Row>>();
            ReserveLarge(*chunk, ChunkCapacity(chunks_.size()));
            mapped_ = MappedMark{chunk->data(), 0};
            chunks_.push_back(std::move(chunk));
        }
    }

    std::vector<std::unique_ptr<std::vector<Row>>> chunks_;
    MappedMark mapped_;   // how much of the last chunk is mapped
    std::size_t size_ = 0;
};

}  // namespace torvane
