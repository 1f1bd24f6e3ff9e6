// The files an exFAT directory walk finds, staged as it finds them and
// handed to the results and the file index in batches: the store and the
// index grow once, by exactly what was found, rather than doubling (and
// moving every entry) while the files come. The names are staged in the
// form the store keeps them in, and their blocks become the store's.
#pragma once

#include "base/large_buffers.h"
#include "fsrecovery/exfat/exfat_entry_set.h"
#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "fsrecovery/exfat/exfat_volume.h"
#include "fsrecovery/store/scan_results.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane {

class ExfatFileStaging {
public:
    explicit ExfatFileStaging(const ExfatVolume& volume) : volume_(volume) {}

    // Stages the file of `set`, found in folder `parentId`: `stamp` is its
    // FAT date word << 16 | time word, `located` says its first cluster is
    // one of the volume's (its own id is then that cluster's sector), and
    // `indexed` that its record goes to the file index as well. Always
    // inlined: it runs once for every file the walk finds.
    [[gnu::always_inline]] inline void Stage(const ExfatEntrySet& set, std::uint64_t parentId, std::uint32_t stamp,
                                             bool located, bool indexed);

    // Hands the files staged so far to `index` (may be null) and `results`.
    // One pass over the staged files, a batch at a time: the batch goes to
    // the index, then to the store. A block of staged files goes back as
    // soon as the pass has left it: the peak of a large scan is lower.
    void HandOver(ScanResults& results, ExfatFileIndex* index);

private:
    // A block of memory the walk fills front to back once and gives back at its
    // end: whole huge pages, aligned to them and mapped at once (where the system
    // has them). A table in fresh small pages costs a fault per 4 KiB on first
    // touch, which on a virtual machine outweighed writing the table itself.
    class StageBlock {
    public:
        static constexpr std::size_t kAlign = std::size_t{2} << 20;
        // At least `bytes`; from 2 MiB on, whole aligned huge pages.
        explicit StageBlock(std::size_t bytes)
        {
            if (bytes < kAlign) {
                bytes_ = bytes;
                data_ = static_cast<unsigned char*>(std::malloc(bytes_));
            } else {
                bytes_ = (bytes + kAlign - 1) / kAlign * kAlign;
                data_ = static_cast<unsigned char*>(std::aligned_alloc(kAlign, bytes_));
                if (data_)
                    AdviseHugePages(data_, bytes_, /*populate=*/true);
            }
            if (!data_)
                throw std::bad_alloc();
        }
        StageBlock(StageBlock&& other) noexcept
            : data_(std::exchange(other.data_, nullptr)), bytes_(other.bytes_), owned_(other.owned_)
        {
        }
        StageBlock& operator=(StageBlock&&) = delete;
        StageBlock(const StageBlock&) = delete;
        ~StageBlock()
        {
            if (owned_)
                std::free(data_);
        }
        template <class T>
        T* As() const
        {
            return reinterpret_cast<T*>(data_);
        }
        std::size_t Size() const { return bytes_; }
        // Gives the memory back early (Size stays).
        void Release()
        {
            if (owned_)
                std::free(data_);
            data_ = nullptr;
        }
        // The memory now belongs to someone else (who frees it with std::free);
        // it stays readable here while they keep it.
        unsigned char* HandOver()
        {
            owned_ = false;
            return data_;
        }
        bool HandedOver() const { return !owned_; }

    private:
        unsigned char* data_ = nullptr;
        std::size_t bytes_ = 0;
        bool owned_ = true;
    };

    // A found file as the walk stages it, 16 bytes: its name the next
    // record of the name blocks, its own id the sector of its first cluster
    // (when that is one of the volume's), its size the low bits of
    // sizeAndFlags unless it is the next of stagedWideSizes_ (a size of
    // kSmallSizeLimit bytes or more), its valid length its size unless it is
    // the next of stagedValidLengths_, its folder `parent` unless it is the
    // next of stagedWideParents_. The staged files are a transient copy of
    // what the walk found (the blocks are fresh pages, written once and read
    // once), so they are kept small; what is rare goes aside.
    struct StagedFile {
        std::uint32_t sizeAndFlags;  // the flags in the top kFlagBits bits, the size below them
        std::uint32_t firstCluster;
        std::uint32_t stamp;  // FAT date word << 16 | time word
        std::uint32_t parent;
    };
    static_assert(sizeof(StagedFile) == 16, "a staged file is 16 bytes");
    // A staged file as handed over.
    struct FileView {
        const unsigned char* nameRecord;   // its name as the store keeps it (FoundNames)
        std::size_t nameBlock;             // in nameBlocks_[nameBlock]
        std::uint64_t parentId;
        std::uint64_t ownId;
        std::uint64_t size;
        std::uint64_t stamp;
        std::uint64_t validLength;
        const char* name;
        std::size_t nameLength;
        std::uint32_t firstCluster;
        std::uint8_t flags;
    };
    static constexpr std::uint8_t kStagedIndexed = 1, kStagedNoFatChain = 2, kStagedDeleted = 4, kStagedLocated = 8,
                                  kStagedValidAside = 16, kStagedWideParent = 32, kStagedWideSize = 64;
    static constexpr unsigned kFlagBits = 7;
    static constexpr unsigned kSizeBits = 32 - kFlagBits;
    static constexpr std::uint64_t kSmallSizeLimit = std::uint64_t{1} << kSizeBits;  // 32 MiB
    // A small first block (a small volume stages little), then 2 MiB ones.
    static constexpr std::size_t kFirstStageBytes = 64u << 10;
    static constexpr std::size_t kLastStageBytes = 2u << 20;
    static constexpr std::size_t kKeyedBatch = 1024;

    static std::size_t NextBlockBytes(const std::vector<StageBlock>& blocks)
    {
        return blocks.empty() ? kFirstStageBytes : kLastStageBytes;
    }

    inline StagedFile& NextStagedFile();

    // A record of `name` (FoundNames::WriteRecord) in the name blocks (a
    // record never straddles two: one that does not fit begins the next
    // block, and the bytes the block it leaves holds are noted in
    // nameBlockBytes_).
    inline void StageName(std::string_view name);

    // The bytes of name block `k` that hold records.
    std::size_t NameBlockBytes(std::size_t k) const
    {
        return k < nameBlockBytes_.size() ? nameBlockBytes_[k] : nameBlocks_[k].Size() - nameLeft_;
    }

    // Where a pass over the staged files stands: the next file, its place
    // in the chunks, the name block its name lies in (the `blocks`-th
    // entered) and the next name (`left`: the bytes of records behind it in
    // that block), the wide parents, wide sizes and valid lengths taken.
    struct StageCursor {
        std::size_t file = 0;
        std::size_t chunk = 0, inChunk = 0;
        std::size_t blocks = 0;
        const unsigned char* name = nullptr;
        std::size_t left = 0;
        std::size_t wide = 0, wideSize = 0, valid = 0;
    };

    // The staged file at `c`; `c` moves on to the next (as StageName placed
    // the names: one that does not fit the rest of a block begins the next).
    inline FileView ReadStaged(StageCursor& c) const;

    // Gives back the staging blocks that lie wholly before `c` (name blocks
    // the store took stay the store's).
    inline void ReleaseStagedBefore(const StageCursor& c);

    const ExfatVolume& volume_;   // for the own ids (the sectors of first clusters)
    // The files staged and not yet handed over.
    std::vector<StageBlock> stagedChunks_;
    std::size_t staged_ = 0;
    std::size_t stagedInChunk_ = 0, stagedChunkCapacity_ = 0;   // of the last chunk
    std::vector<std::uint64_t> stagedWideParents_;
    std::vector<std::uint64_t> stagedWideSizes_;
    std::vector<std::uint64_t> stagedValidLengths_;
    std::vector<StageBlock> nameBlocks_;
    std::vector<std::size_t> nameBlockBytes_;  // the bytes of records of each name block but the last
    unsigned char* nameAt_ = nullptr;
    std::size_t nameLeft_ = 0;
    std::size_t stagedIndexedLeft_ = 0;   // staged files for the index not handed to it yet
    std::size_t indexedUpTo_ = 0;   // staged files handed to the index so far
    std::size_t storedUpTo_ = 0;    // staged files handed to the results so far
    StageCursor cursor_;            // HandOver: the files before it are in the index and the results
    std::vector<FileView> batch_;
    std::vector<ExfatFileIndex::Keyed> keyed_;
};

[[gnu::always_inline]] inline void ExfatFileStaging::Stage(const ExfatEntrySet& set, std::uint64_t parentId,
                                                            std::uint32_t stamp, bool located, bool indexed)
{
    StagedFile& file = NextStagedFile();
    file.parent = static_cast<std::uint32_t>(parentId);
    if (parentId > 0xFFFFFFFFu)   // never a folder id of the walk (clusters); kept exact all the same
        stagedWideParents_.push_back(parentId);
    if (set.name.empty())
        StageName(ExfatUnnamedFileName(set.entryByte));
    else
        StageName(set.name);
    const bool wideSize = set.dataLength >= kSmallSizeLimit;
    if (wideSize)
        stagedWideSizes_.push_back(set.dataLength);
    file.stamp = stamp;
    file.firstCluster = set.firstCluster;
    if (set.validLength != set.dataLength)
        stagedValidLengths_.push_back(set.validLength);
    const std::uint32_t flags =
        (parentId > 0xFFFFFFFFu ? kStagedWideParent : 0) | (located ? kStagedLocated : 0) |
        (indexed ? kStagedIndexed : 0) | (set.noFatChain ? kStagedNoFatChain : 0) | (set.deleted ? kStagedDeleted : 0) |
        (set.validLength != set.dataLength ? kStagedValidAside : 0) | (wideSize ? kStagedWideSize : 0);
    file.sizeAndFlags = flags << kSizeBits | (wideSize ? 0 : static_cast<std::uint32_t>(set.dataLength));
    if (indexed)
        ++stagedIndexedLeft_;
}

inline ExfatFileStaging::StagedFile& ExfatFileStaging::NextStagedFile()
{
    if (stagedInChunk_ == stagedChunkCapacity_) {
        stagedChunks_.emplace_back(NextBlockBytes(stagedChunks_));
        stagedChunkCapacity_ = stagedChunks_.back().Size() / sizeof(StagedFile);
        stagedInChunk_ = 0;
    }
    ++staged_;
    return stagedChunks_.back().As<StagedFile>()[stagedInChunk_++];
}

inline void ExfatFileStaging::StageName(std::string_view name)
{
    const std::size_t n = FoundNames::RecordBytes(name.size());
    if (n > nameLeft_) {
        if (!nameBlocks_.empty())
            nameBlockBytes_.push_back(nameBlocks_.back().Size() - nameLeft_);
        nameBlocks_.emplace_back(std::max(NextBlockBytes(nameBlocks_), n));
        nameAt_ = nameBlocks_.back().As<unsigned char>();
        nameLeft_ = nameBlocks_.back().Size();
    }
    FoundNames::WriteRecord(nameAt_, name);
    nameAt_ += n;
    nameLeft_ -= n;
}

}  // namespace torvane
