/*
 * Moves the files a scan has staged into the scan results and, when given one, the file index, in
 * batches of kKeyedBatch. ReadStaged decodes each file in staging order from fixed-size chunks,
 * name blocks and side arrays; its cursor carries the position in all of them. HandOver frees each
 * batch's chunks and earlier name blocks once passed, and the cursor, indexedUpTo_ and storedUpTo_
 * record progress so a repeated call skips finished work.
 */
#include "fsrecovery/exfat/exfat_file_staging.h"

namespace torvane {

void ExfatFileStaging::HandOver(ScanResults& results, ExfatFileIndex* index)
{
    if (staged_ == 0)
        return;
    // Resumable: after an allocation failure a second call hands over
    // what the first did not, and nothing twice.
    if (index && indexedUpTo_ < staged_) {
        try {
            index->Reserve(index->Size() + stagedIndexedLeft_);
        } catch (const std::bad_alloc&) {
            // Short of memory: the records go in as they can.
        }
    }
    // Held for the rest of the hand-over, so the store is filled under one lock.
    auto lock = results.Lock();
    FoundEntryStore& store = results.FoundEntries();
    try {
        store.reserve(store.size() + (staged_ - storedUpTo_));
    } catch (const std::bad_alloc&) {
        // Short of memory: the entries go in one by one, as far as they can.
    }
    try {
        // Adopted blocks are kept by the store, so their entries can point at the record in place
        // instead of copying the name.
        for (StageBlock& block : nameBlocks_)
            if (!block.HandedOver()) {
                store.Names().Adopt(block.As<unsigned char>(), block.Size());
                block.HandOver();
            }
    } catch (const std::bad_alloc&) {
        // Short of memory: the names of the blocks not taken are copied.
    }
    batch_.reserve(kKeyedBatch);
    if (index)
        keyed_.reserve(kKeyedBatch);
    // cursor_ advances only after a whole batch is done; if an allocation throws mid-batch, the
    // next call decodes that batch again from its start.
    while (cursor_.file < staged_) {
        // Frees whatever the previous batches have fully passed.
        ReleaseStagedBefore(cursor_);
        const std::size_t first = cursor_.file;
        const std::size_t end = std::min(staged_, first + kKeyedBatch);
        StageCursor c = cursor_;
        batch_.clear();
        while (c.file < end)
            batch_.push_back(ReadStaged(c));
        if (index && indexedUpTo_ < end) {
            keyed_.clear();
            // Skips files of this batch already indexed: with first 512 and indexedUpTo_ 600, k
            // starts at 88.
            for (std::size_t k = indexedUpTo_ > first ? indexedUpTo_ - first : 0; k < batch_.size(); ++k) {
                const FileView& f = batch_[k];
                if (f.flags & kStagedIndexed)
                    keyed_.push_back(ExfatFileIndex::Keyed{
                        f.ownId, f.parentId, std::string_view(f.name, f.nameLength),
                        ExfatFileRecord{f.firstCluster, f.validLength, f.size, (f.flags & kStagedNoFatChain) != 0,
                                        (f.flags & kStagedDeleted) != 0}});
            }
            index->AddMany(keyed_.data(), keyed_.size());
            // Clamped so the count cannot wrap below zero.
            stagedIndexedLeft_ -= std::min(stagedIndexedLeft_, keyed_.size());
            indexedUpTo_ = end;
        }
        // Same skip as for the index, for entries the store already holds.
        for (std::size_t k = storedUpTo_ > first ? storedUpTo_ - first : 0; k < batch_.size(); ++k) {
            const FileView& f = batch_[k];
            FoundEntry entry;
            entry.parentId = f.parentId;
            entry.ownId = f.ownId;
            entry.size = f.size;
            entry.stamp = f.stamp;
            entry.SetDeleted((f.flags & kStagedDeleted) != 0);
            // The entry points at the name record in an adopted block; otherwise the name is
            // copied.
            if (nameBlocks_[f.nameBlock].HandedOver()) {
                FoundNames::Point(entry, f.nameRecord);
                store.PushNamed(entry);
            } else {
                store.push_back(entry, std::string_view(f.name, f.nameLength));
            }
            ++storedUpTo_;
        }
        cursor_ = c;
    }
    // Every file has been handed over: the staging is emptied and is ready to stage again.
    stagedChunks_.clear();
    stagedInChunk_ = 0;
    stagedChunkCapacity_ = 0;
    stagedWideParents_.clear();
    stagedWideSizes_.clear();
    stagedValidLengths_.clear();
    nameBlocks_.clear();
    nameBlockBytes_.clear();
    nameAt_ = nullptr;
    nameLeft_ = 0;
    staged_ = 0;
    stagedIndexedLeft_ = 0;
    indexedUpTo_ = 0;
    storedUpTo_ = 0;
    cursor_ = StageCursor{};
    // Swapping with empty vectors gives back their memory, which clear() would keep.
    std::vector<FileView>().swap(batch_);
    std::vector<ExfatFileIndex::Keyed>().swap(keyed_);
}

ExfatFileStaging::FileView ExfatFileStaging::ReadStaged(StageCursor& c) const
{
    // A chunk holds Size() / sizeof(StagedFile) files; once they are read, the next chunk starts
    // at 0.
    if (c.inChunk == stagedChunks_[c.chunk].Size() / sizeof(StagedFile)) {
        ++c.chunk;
        c.inChunk = 0;
    }
    const StagedFile& f = stagedChunks_[c.chunk].As<StagedFile>()[c.inChunk++];
    // Every staged file has its record: the next of this block, or the
    // first of the next when this one holds no more.
    if (c.left == 0) {
        c.name = nameBlocks_[c.blocks].As<unsigned char>();
        c.left = NameBlockBytes(c.blocks);
        ++c.blocks;
    }
    const std::string_view name = FoundNames::RecordName(c.name);
    const std::size_t record = FoundNames::RecordBytes(name.size());
    // Flags live above kSizeBits; below them is the size, unless kStagedWideSize sends it to the
    // side array.
    const std::uint32_t flags = f.sizeAndFlags >> kSizeBits;
    FileView v;
    v.nameRecord = c.name;
    v.nameBlock = c.blocks - 1;
    v.name = name.data();
    v.nameLength = name.size();
    c.name += record;
    c.left -= record;
    // Each side array is read in staging order by its own counter, so files must be read strictly
    // in order.
    v.size = (flags & kStagedWideSize) ? stagedWideSizes_[c.wideSize++] : f.sizeAndFlags & (kSmallSizeLimit - 1);
    v.validLength = (flags & kStagedValidAside) ? stagedValidLengths_[c.valid++] : v.size;
    v.parentId = (flags & kStagedWideParent) ? stagedWideParents_[c.wide++] : f.parent;
    // Unlocated files get own id 0.
    v.ownId = (flags & kStagedLocated) ? volume_.ClusterSector(f.firstCluster) : 0;
    v.stamp = f.stamp;
    v.firstCluster = f.firstCluster;
    v.flags = static_cast<std::uint8_t>(flags);
    ++c.file;
    return v;
}

void ExfatFileStaging::ReleaseStagedBefore(const StageCursor& c)
{
    for (std::size_t k = 0; k < c.chunk; ++k)
        stagedChunks_[k].Release();
    // Keeps block c.blocks - 1, which c.name still points into.
    for (std::size_t k = 0; k + 1 < c.blocks; ++k)
        nameBlocks_[k].Release();
}

}  // namespace torvane
