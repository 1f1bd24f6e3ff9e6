#include "fsrecovery/exfat/exfat_scan.h"

#include "base/large_buffers.h"
#include "base/text_routines.h"
#include "disk/sector_reader.h"
#include "fsrecovery/exfat/exfat_entry_set.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace torvane {

// ---- file index ----------------------------------------------------------------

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
        auto byOwnId = [](const Slot& a, const Slot& b) { return a.ownId < b.ownId; };
        if (!std::is_sorted(slots_.begin(), slots_.end(), byOwnId))
            std::stable_sort(slots_.begin(), slots_.end(), byOwnId);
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
}

namespace {

// Bytes to read per step of a sweep over [from, end): 256 KB, or less for a
// smaller range (whole sectors, at least one).
std::size_t SweepChunkBytes(std::uint64_t from, std::uint64_t end)
{
    constexpr std::uint64_t kChunk = 512 * 512;
    const std::uint64_t span = end > from ? end - from : 0;
    const std::uint64_t sectors = std::max<std::uint64_t>(1, (std::min(kChunk, span) + 511) / 512);
    return static_cast<std::size_t>(sectors * 512);
}

constexpr std::size_t kReadChunk = 64 * 1024;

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

// A folder waiting for its walk.
struct QueuedDirectory {
    ExfatAllocation allocation;
};

// The walk of directories of one volume: the queue, the clusters walked, and
// what the walk hands to the results.
class ExfatWalker {
public:
    ExfatWalker(ScanResults& results, const ExfatVolume& volume, ExfatFileIndex* index,
                const ExfatScanControl& control, ExfatScanReport& report)
        : results_(results), volume_(volume), fat_(volume), index_(index), control_(control), report_(report)
    {
        if (volume.clusterCount != 0)
            markPages_.resize(static_cast<std::size_t>(((std::uint64_t{volume.clusterCount} + 2) >> kMarkPageShift) + 1));
    }

    bool Stopped()
    {
        if (!report_.stopped && control_.stop && control_.stop())
            report_.stopped = true;
        return report_.stopped;
    }

    // Between two folders or two chunks of the sweep (ExfatScanControl::between).
    void Between()
    {
        if (control_.between)
            control_.between();
    }

    bool IsWalked(std::uint32_t cluster) const { return Has(cluster, kClusterRead); }

    // The walk is followed by the sweep for lost directories, which finds
    // the clusters of a folder that lost its chain: they are not reported
    // as missing.
    void SweepFollows() { sweepFollows_ = true; }

    // Walks the root directory (its children get the root's folder id).
    void WalkRoot(std::uint32_t rootCluster)
    {
        if (!volume_.ValidCluster(rootCluster))
            return;
        report_.rootCluster = rootCluster;
        results_.SetExfatRootCluster(rootCluster);
        SetPlace(ExfatRootFolderId(rootCluster), 0, "/", true);
        Mark(rootCluster, kFolderQueued);
        ExfatAllocation root{rootCluster, 0, false};
        auto clusters = ExfatClusterList(volume_, fat_, root, kExfatMaxDirectoryBytes / volume_.clusterBytes);
        // A root whose FAT cell is free (a zeroed FAT, or none found) has no
        // chain and no length: it is read on into the clusters that follow
        // its first while they begin with entries, as a folder without its
        // chain is, and up to the first cluster of another folder met or of
        // the bitmap or up-case table. A cluster where nothing goes on ends
        // it and nothing is reported: what the root held there is unknown.
        // With its chain, the chain alone says where it lies.
        const bool chainLost = !fat_.Cell(rootCluster) || *fat_.Cell(rootCluster) == 0;
        // Without its chain, the files of the walk are kept in mind
        // (WalkRootRest tells the root's clusters from theirs), and a set
        // cut by the cluster where the walk stopped is held open: the root
        // may go on with its rest elsewhere.
        collectExtents_ = chainLost;
        rootId_ = ExfatRootFolderId(rootCluster);
        const WalkOutcome outcome = WalkClusters(clusters, 0, rootId_, /*clustersGuessed=*/chainLost,
                                                 /*firstKnown=*/true, rootSets_, /*leaveOpen=*/chainLost);
        report_.rootChainLost = chainLost;
        rootOpen_ = chainLost && !outcome.endMark && !report_.stopped;
        report_.rootEndFound = !rootOpen_;
    }

    // The rest of a root read without its chain whose walk stopped before
    // its end mark: the system gave the root its further clusters where
    // there was room when it grew, anywhere on the volume. Once the walk of
    // every folder known is done, the root's further clusters are those the
    // allocation bitmap gives to somebody, that begin with entries, and
    // that nobody else holds: no folder walked, no file found (a file
    // without a FAT chain holds all the clusters of its length, one with a
    // chain its first), no first cluster named by the entries of those
    // clusters themselves (a folder made in the root later, its files), and
    // not the bitmap or up-case table. They are read on from the root's
    // walk one at a time: next, the first by number (the order they were
    // given in as the root grew) that goes on where the walk stands (begins
    // with the entries a set cut there still expects, then a new set), so
    // a set cut by one cluster's end goes on in the next; a cluster that
    // has become the first of a folder found on the way is passed over. The
    // walk ends at the end mark, or where no candidate goes on. The root's
    // end counts as found only when every candidate was read that way, the
    // last up to the end mark, and no set's checksum failed: a cluster of
    // the root lost between two found (or a folder whose entry was lost)
    // leaves it open, and what was not read stays unread.
    //
    // Nothing is taken when the clusters could be another folder's: when a
    // folder walked, or one named by the candidates, lost its chain and is
    // longer than a cluster (its further clusters begin with entries and are
    // named by nobody either); when the bitmap is unusable (it must give the
    // root's first cluster and its own to somebody); or when the candidates
    // are more than a folder can hold. The root then stays open, and the
    // end of the scan says so (report().rootEndFound).
    void WalkRootRest()
    {
        if (!rootOpen_) {
            FinishRoot();
            return;
        }
        const std::vector<std::uint32_t> candidates = RootCandidates();
        // The candidates by how they begin: bucket k (< 16) holds those
        // that begin with k secondary entries and then a file entry or the
        // end mark, bucket 16 those whose first sector holds secondaries
        // only; each bucket in the order of the cluster numbers.
        constexpr int kWhole = static_cast<int>(512 / kExfatEntrySize);
        std::vector<std::set<std::size_t>> buckets(kWhole + 1);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            std::uint8_t sector[512];
            SectorReadReport read;
            ReadBytesFrom(*volume_.device, volume_.ClusterByte(candidates[i]), sector, sizeof sector, &read);
            if (read.unreadableSectors != 0 || read.bytesRead != sizeof sector)
                continue;
            int lead = 0;
            while (lead < kWhole && (IsExfatStreamType(sector[kExfatEntrySize * static_cast<std::size_t>(lead)]) ||
                                     IsExfatNameType(sector[kExfatEntrySize * static_cast<std::size_t>(lead)])))
                ++lead;
            const std::uint8_t next = lead < kWhole ? sector[kExfatEntrySize * static_cast<std::size_t>(lead)] : 0;
            if (lead == kWhole || IsExfatFileType(next) || next == 0x00)
                buckets[static_cast<std::size_t>(lead)].insert(i);
        }
        const std::uint64_t mismatchesBefore = report_.checksumMismatches;
        std::vector<bool> taken(candidates.size(), false);
        bool endMark = false;
        while (!endMark && !Stopped()) {
            // The first cluster that goes on where the walk stands: the
            // entries the set held open still expects, then a new set.
            const int left = rootSets_.EntriesLeft();
            if (left < 0)
                break;
            std::set<std::size_t>& bucket = buckets[static_cast<std::size_t>(std::min(left, kWhole))];
            std::optional<std::size_t> pick;
            while (!bucket.empty() && !pick) {
                const std::size_t i = *bucket.begin();
                bucket.erase(bucket.begin());
                if (!IsWalked(candidates[i]) && !Has(candidates[i], kFolderQueued))
                    pick = i;
            }
            if (!pick)
                break;
            taken[*pick] = true;
            const WalkOutcome outcome = WalkClusters({candidates[*pick]}, 0, rootId_, /*clustersGuessed=*/true,
                                                     /*firstKnown=*/true, rootSets_, /*leaveOpen=*/true, /*resume=*/true);
            ++report_.rootClustersFoundApart;
            endMark = outcome.endMark;
        }
        // Every candidate read (or become a folder's on the way), the last
        // one up to the root's end mark, and no set whose checksum does not
        // match (it would join clusters that do not follow each other).
        bool all = true;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            all = all && (taken[i] || Has(candidates[i], kFolderQueued));
        report_.rootEndFound =
            endMark && all && !report_.stopped && report_.checksumMismatches == mismatchesBefore;
        FinishRoot();
    }

    const ExfatScanReport& Report() const { return report_; }

    // Walks the queued folders, including those the walks add.
    void WalkQueue()
    {
        while (!queue_.empty() && !Stopped()) {
            Between();
            QueuedDirectory d = queue_.front();
            queue_.pop_front();
            const std::uint64_t len = d.allocation.length;
            std::uint64_t maxClusters = kExfatMaxDirectoryBytes / volume_.clusterBytes;
            if (len != 0)
                maxClusters = std::min<std::uint64_t>(maxClusters, (len + volume_.clusterBytes - 1) / volume_.clusterBytes);
            auto clusters = ExfatClusterList(volume_, fat_, d.allocation, std::max<std::uint64_t>(maxClusters, 1));
            // No folder holds another folder's first cluster: read on
            // without its chain (a free FAT cell), a fragmented folder would
            // take in the folder that follows it.
            for (std::size_t ci = 1; ci < clusters.size(); ++ci)
                if (Has(clusters[ci], kFolderQueued)) {
                    clusters.resize(ci);
                    break;
                }
            const std::uint32_t first = d.allocation.firstCluster;
            const bool chainLost = !d.allocation.noFatChain && (!fat_.Cell(first) || *fat_.Cell(first) == 0);
            // Read without its chain, the clusters behind the first are a
            // guess: each must begin as a folder's entries do.
            const WalkOutcome outcome = WalkClusters(clusters, 0, first, /*clustersGuessed=*/chainLost, false, sets_);
            // A folder read without its chain, whose entries stopped short
            // of its length without an end mark (data that are no entries,
            // another folder's cluster, the end of the source): the rest of
            // its clusters are somewhere else, and the files they hold are
            // missing. Reported as unreadable folder sectors, unless the
            // sweep is to look for them.
            if (chainLost && len != 0 && !outcome.endMark && !report_.stopped) {
                const std::uint64_t lengthClusters = std::min<std::uint64_t>(maxClusters, (len + volume_.clusterBytes - 1) / volume_.clusterBytes);
                if (outcome.clustersWithEntries < lengthClusters) {
                    ++incompleteFolders_;
                    if (!sweepFollows_)
                        ReportMissingFolderSectors(first, (lengthClusters - outcome.clustersWithEntries) * volume_.SectorsPerCluster());
                }
            }
        }
    }

    // Walks a directory found by the sweep at device byte `startByte` (inside
    // `cluster`), through the following clusters while the entries go on.
    void WalkLost(std::uint32_t cluster, std::uint64_t startByte)
    {
        std::vector<std::uint32_t> clusters;
        const std::uint64_t limit = kExfatMaxDirectoryBytes / volume_.clusterBytes;
        for (std::uint64_t i = 0; i < limit; ++i) {
            const std::uint64_t c = static_cast<std::uint64_t>(cluster) + i;
            if (c > 0xFFFFFFF0u || !volume_.ValidCluster(static_cast<std::uint32_t>(c)) ||
                (i > 0 && IsWalked(static_cast<std::uint32_t>(c))))
                break;
            clusters.push_back(static_cast<std::uint32_t>(c));
        }
        if (clusters.empty())
            return;
        Mark(cluster, kFolderQueued);
        ++report_.lostDirectories;
        {
            auto lock = results_.Lock();
            results_.AddPendingDirectory("", startByte / 512, cluster, kMiscFolderId, 0, 0);
        }
        ++results_.FoundFolderCount;
        SetPlace(cluster, 0, std::string("/") + kMiscFolderName + "/DIR_" + std::to_string(cluster), true);
        WalkClusters(clusters, startByte - volume_.ClusterByte(cluster), cluster, /*clustersGuessed=*/true, false, sets_);
    }

private:
    // How a walk of a folder's clusters ended: at its end mark, or else
    // after how many of the clusters (the one that held data that are no
    // entries not counted).
    struct WalkOutcome {
        bool endMark = false;
        std::size_t clustersWithEntries = 0;
    };

    // Reads the entries of `clusters` (the first from `firstOffset` bytes in),
    // handing every finished set to Take with `parentId`. With
    // `clustersGuessed` (a lost directory, a folder without its chain) the
    // clusters behind the first are not known to be the folder's: the walk
    // ends at an end mark, and at a cluster that does not begin with entries.
    // With `firstKnown` as well (the root without its chain), the first
    // cluster is the folder's and is read as a known one; the guessed ones
    // behind it end at an end mark met before them, at the first cluster of
    // a folder known by then, and at the bitmap's or up-case table's clusters.
    // The sets go through `sets`. With `leaveOpen`, a set still open where
    // the walk stopped without an end mark stays open (the walk may go on
    // elsewhere: the caller flushes it); with `resume`, a set left open so
    // goes on in `clusters`.
    WalkOutcome WalkClusters(const std::vector<std::uint32_t>& clusters, std::uint64_t firstOffset, std::uint64_t parentId,
                             bool clustersGuessed, bool firstKnown, ExfatEntrySetAssembler& sets,
                             bool leaveOpen = false, bool resume = false)
    {
        WalkOutcome outcome;
        ++report_.directoriesWalked;
        std::uint64_t unreadable = 0;
        currentParent_ = parentId;
        if (!resume)
            sets.Drop();
        const std::uint64_t mismatchesBefore = sets.checksumMismatches;
        buffer_.resize(std::min<std::size_t>(kReadChunk, volume_.clusterBytes));
        std::vector<std::uint8_t>& buffer = buffer_;
        bool ended = false;
        // The last block fed ended in a 0x00 entry with only unused entries
        // behind it. That is the folder's end unless the folder's next
        // block goes on with entries: then the zeros were wiped entries
        // (damage) that reached the end of the block, and the walk goes on.
        // Guessed clusters (clustersGuessed) end there.
        bool endMet = false;
        std::size_t ci = 0;
        // The cluster where the walk met data that are no entries or the end
        // of the source (clusters.size(): none).
        std::size_t stoppedIn = clusters.size();
        auto feed = [&](const std::uint8_t* data, std::size_t n, std::uint64_t at) {
            if (endMet && !BeginsWithEntries(data, n)) {
                ended = true;
                return;
            }
            endMet = false;
            const ExfatEntrySetAssembler::Step step = sets.FeedBlock(data, n, at);
            if (step == ExfatEntrySetAssembler::Step::EndOfDirectory && (!clustersGuessed || (firstKnown && ci == 0))) {
                endMet = true;
            } else if (step != ExfatEntrySetAssembler::Step::Continue) {
                ended = true;
                outcome.endMark = step == ExfatEntrySetAssembler::Step::EndOfDirectory;
                if (step == ExfatEntrySetAssembler::Step::NotDirectory)
                    stoppedIn = ci;
            }
        };
        for (; ci < clusters.size() && !ended; ++ci) {
            if (Stopped())
                break;
            const std::uint32_t cluster = clusters[ci];
            // Guessed clusters end where a cluster does not go on with entries.
            if (clustersGuessed && ci > 0) {
                if (firstKnown && (endMet || Has(cluster, kFolderQueued) || IsVolumeTableCluster(cluster)))
                    break;
                std::uint8_t first[512];
                ReadBytesFrom(*volume_.device, volume_.ClusterByte(cluster), first, sizeof first);
                if (!IsExfatDirectoryStart(first))
                    break;
            }
            const std::uint64_t base = volume_.ClusterByte(cluster);
            const std::uint64_t from = ci == 0 ? firstOffset - firstOffset % 32 : 0;
            // After an end mark, the first sector of the next block decides
            // whether it is read at all (and the cluster counts as walked).
            if (endMet && !NextBlockGoesOn(clusters, ci, base + from)) {
                ended = true;
                break;
            }
            Mark(cluster, kClusterRead);
            for (std::uint64_t off = from; off < volume_.clusterBytes && !ended; off += buffer.size()) {
                const std::size_t n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(buffer.size(), volume_.clusterBytes - off));
                if (base + off >= volume_.endByte) {
                    ended = true;
                    stoppedIn = ci;
                    break;
                }
                if (off != from && endMet && !NextBlockGoesOn(clusters, ci, base + off)) {
                    ended = true;
                    break;
                }
                SectorReadReport read;
                const std::uint8_t* data = ReadDirectoryBytes(clusters, ci, base + off, n, buffer.data(), read);
                results_.CurrentScanSector = (base + off) / 512;
                if (control_.progress)
                    control_.progress((base + off) / 512);
                if (read.unreadableSectors == 0) {
                    feed(data, n, base + off);
                    continue;
                }
                // Some sector could not be read: its zeros would end the
                // folder there. Sector by sector, the unreadable ones are
                // counted and passed over (a set they cut is lost with them),
                // and the walk goes on behind them.
                for (std::size_t at = 0; at < n && !ended; at += 512) {
                    const std::size_t len = std::min<std::size_t>(512, n - at);
                    SectorReadReport one;
                    ReadBytesFrom(*volume_.device, base + off + at, buffer.data() + at, len, &one);
                    if (one.unreadableSectors != 0) {
                        ++unreadable;
                        sets.Drop();
                        continue;
                    }
                    feed(buffer.data() + at, len, base + off + at);
                }
            }
        }
        outcome.endMark = outcome.endMark || endMet;
        if (!leaveOpen || outcome.endMark || report_.stopped)
            sets.Flush();
        results_.FoundFileCount += uncounted_;
        uncounted_ = 0;
        report_.checksumMismatches += sets.checksumMismatches - mismatchesBefore;
        if (unreadable != 0) {
            report_.unreadableFolderSectors += unreadable;
            if (control_.unreadableFolder)
                control_.unreadableFolder(UnreadableFolderSectors{PathOf(parentId), unreadable});
        }
        outcome.clustersWithEntries = std::min(stoppedIn, ci);
        return outcome;
    }

    // Whether `cluster` holds a part of the allocation bitmap or the up-case
    // table, as the root's entries read so far place them.
    bool IsVolumeTableCluster(std::uint32_t cluster) const
    {
        auto within = [&](std::uint32_t first, std::uint64_t length) {
            const std::uint64_t clusters = std::max<std::uint64_t>(
                length / volume_.clusterBytes + (length % volume_.clusterBytes != 0 ? 1 : 0), 1);
            return first >= 2 && cluster >= first && cluster - first < clusters;
        };
        return (rootSets_.sawBitmap && within(rootSets_.bitmapFirstCluster, rootSets_.bitmapLength)) ||
               (rootSets_.sawUpcase && within(rootSets_.upcaseFirstCluster, rootSets_.upcaseLength));
    }

    // Hands over a set of the root still held open.
    void FinishRoot()
    {
        currentParent_ = rootId_;
        rootSets_.Flush();
        results_.FoundFileCount += uncounted_;
        uncounted_ = 0;
        rootOpen_ = false;
        collectExtents_ = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(fileExtents_);
    }

    // The clusters WalkRootRest reads as the root's rest, in the order of
    // their numbers; none when they could be another folder's.
    std::vector<std::uint32_t> RootCandidates()
    {
        std::vector<std::uint32_t> none;
        if (incompleteFolders_ != 0 || volume_.clusterCount == 0)
            return none;
        const ExfatAllocationBitmap bitmap = FindExfatAllocationBitmap(volume_);
        if (bitmap.Empty())
            return none;
        ExfatBitmapReader bits(volume_, bitmap);
        if (bits.InUse(volume_.rootCluster) != true || bits.InUse(bitmap.clusters.front()) != true)
            return none;
        const std::uint64_t cb = volume_.clusterBytes;
        const std::size_t most = static_cast<std::size_t>(std::max<std::uint64_t>(kExfatMaxDirectoryBytes / cb, 1));
        // The clusters of the files found, as sorted runs that do not overlap.
        auto merge = [](std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
            std::sort(runs.begin(), runs.end());
            std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;   // [first, end)
            for (const auto& [f, n] : runs) {
                const std::uint64_t end = std::uint64_t{f} + n;
                if (!merged.empty() && f <= merged.back().second)
                    merged.back().second = std::max(merged.back().second, end);
                else
                    merged.emplace_back(f, end);
            }
            return merged;
        };
        auto within = [](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs, std::uint32_t c) {
            auto it = std::upper_bound(runs.begin(), runs.end(), std::uint64_t{c},
                                       [](std::uint64_t v, const auto& r) { return v < r.first; });
            return it != runs.begin() && c < std::prev(it)->second;
        };
        const auto files = merge(fileExtents_);
        std::vector<std::uint32_t> candidates;
        std::uint8_t sector[512];
        const std::uint64_t last = std::uint64_t{volume_.clusterCount} + 1;
        for (std::uint64_t n = 2; n <= last; ++n) {
            const std::uint32_t c = static_cast<std::uint32_t>(n);
            if ((n & 0xFFFF) == 0 && Stopped())
                return none;
            if (!volume_.ValidCluster(c))
                break;
            const std::optional<bool> used = bits.InUse(c);
            if (!used)
                break;
            if (!*used || Has(c, kFolderQueued | kClusterRead) || IsVolumeTableCluster(c) || within(files, c))
                continue;
            SectorReadReport read;
            ReadBytesFrom(*volume_.device, volume_.ClusterByte(c), sector, sizeof sector, &read);
            if (read.unreadableSectors != 0 || read.bytesRead != sizeof sector || !IsExfatDirectoryStart(sector))
                continue;
            if (candidates.size() == most)
                return none;
            candidates.push_back(c);
        }
        // What the candidates' own entries name is not the root's: the
        // first clusters of their folders and files (all the clusters of
        // one without a FAT chain). A folder among them that lost its
        // chain and is longer than a cluster makes the candidates unsure.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> namedRuns;
        std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(cb, kReadChunk)));
        for (std::uint32_t c : candidates) {
            for (std::uint64_t off = 0; off < cb; off += block.size()) {
                SectorReadReport read;
                ReadBytesFrom(*volume_.device, volume_.ClusterByte(c) + off, block.data(), block.size(), &read);
                if (read.unreadableSectors != 0)
                    continue;
                const ByteView b(block.data(), block.size());
                for (std::size_t e = 0; e + 2 * kExfatEntrySize <= block.size(); e += kExfatEntrySize) {
                    if (b.U8(e) != 0x85 || b.U8(e + 32) != 0xC0)
                        continue;
                    const std::uint32_t first = b.U32(e + 32 + 20);
                    const std::uint64_t length = b.U64(e + 32 + 24);
                    const bool noChain = (b.U8(e + 33) & 0x02) != 0;
                    if (!volume_.ValidCluster(first))
                        continue;
                    const std::uint64_t count = noChain ? std::clamp<std::uint64_t>((length + cb - 1) / cb, 1, volume_.clusterCount) : 1;
                    namedRuns.emplace_back(first, static_cast<std::uint32_t>(count));
                    if ((b.U16(e + 4) & kExfatDirectoryAttribute) && !noChain && length > cb) {
                        std::uint32_t next = 0;
                        if (!fat_.Next(first, next))
                            return none;
                    }
                }
            }
        }
        const auto named = merge(namedRuns);
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](std::uint32_t c) { return within(named, c); }),
                         candidates.end());
        return candidates;
    }

    // Sectors of folder `folderId` that the walk could not find.
    void ReportMissingFolderSectors(std::uint64_t folderId, std::uint64_t sectors)
    {
        report_.unreadableFolderSectors += sectors;
        if (control_.unreadableFolder)
            control_.unreadableFolder(UnreadableFolderSectors{PathOf(folderId), sectors});
    }

    // The `n` bytes at device byte `at` (a part of clusters[ci]): from the
    // clusters read ahead when they hold them, else read into `buffer`. A
    // whole cluster is read together with the directory clusters that follow
    // it on the device and are walked next (the rest of this folder, then the
    // first clusters of the folders queued), as one read of up to
    // kReadAheadBytes: folders a formatter or the system wrote one after the
    // other cost one read for many, not one each. The bytes are those the
    // single reads would give; a read ahead that meets an unreadable sector
    // is dropped and the cluster read alone.
    const std::uint8_t* ReadDirectoryBytes(const std::vector<std::uint32_t>& clusters, std::size_t ci,
                                           std::uint64_t at, std::size_t n, std::uint8_t* buffer,
                                           SectorReadReport& read)
    {
        read = SectorReadReport{};
        if (at >= aheadFirst_ && at - aheadFirst_ + n <= aheadBytes_) {
            read.bytesRead = n;
            return ahead_.data() + (at - aheadFirst_);
        }
        aheadBytes_ = 0;
        const std::uint64_t cb = volume_.clusterBytes;
        if (n == cb && cb * 2 <= kReadAheadBytes && at >= noReadAheadBefore_ &&
            at == volume_.ClusterByte(clusters[ci])) {
            std::uint64_t last = clusters[ci];
            std::uint64_t count = 1;
            auto follows = [&](std::uint32_t c) {
                if (c != last + 1 || (count + 1) * cb > kReadAheadBytes || at + (count + 1) * cb > volume_.endByte)
                    return false;
                last = c;
                ++count;
                return true;
            };
            bool going = true;
            for (std::size_t k = ci + 1; k < clusters.size() && going; ++k)
                going = follows(clusters[k]);
            for (auto q = queue_.begin(); going && q != queue_.end(); ++q)
                going = follows(q->allocation.firstCluster);
            if (count > 1) {
                const std::size_t bytes = static_cast<std::size_t>(count * cb);
                if (ahead_.size() < kReadAheadBytes)
                    ahead_.resize(kReadAheadBytes);
                SectorReadReport whole;
                ReadBytesFrom(*volume_.device, at, ahead_.data(), bytes, &whole);
                if (whole.unreadableSectors == 0) {
                    aheadFirst_ = at;
                    aheadBytes_ = bytes;
                    read.bytesRead = n;
                    return ahead_.data();
                }
                // Damaged ground: the clusters of this range are read one
                // by one, as without the read ahead, and no unreadable
                // sector of it is asked for by a read ahead again.
                noReadAheadBefore_ = at + bytes;
            }
        }
        ReadBytesFrom(*volume_.device, at, buffer, n, &read);
        return buffer;
    }

    static constexpr std::size_t kReadAheadBytes = 256 * 1024;

    // Whether the entries of the first sector of `n` bytes (or of all, when
    // fewer) hold an entry of a kind directories hold: after an end mark,
    // the folder goes on there.
    static bool BeginsWithEntries(const std::uint8_t* data, std::size_t n)
    {
        for (std::size_t e = 0; e + kExfatEntrySize <= std::min<std::size_t>(n, 512); e += kExfatEntrySize)
            if (IsExfatDirectoryEntryType(data[e]))
                return true;
        return false;
    }

    // Whether the folder's block at device byte `at` (in clusters[ci])
    // begins with entries: its first sector, from the clusters read ahead
    // when they hold it. An unreadable sector does not go on.
    bool NextBlockGoesOn(const std::vector<std::uint32_t>& clusters, std::size_t ci, std::uint64_t at)
    {
        std::uint8_t sector[512];
        SectorReadReport read;
        const std::uint8_t* data = ReadDirectoryBytes(clusters, ci, at, sizeof sector, sector, read);
        return read.unreadableSectors == 0 && read.bytesRead == sizeof sector && BeginsWithEntries(data, sizeof sector);
    }

    // The path of a folder as the walk met it ("/" for the root), made from
    // the places of its folder and their parents when asked for (only the
    // reports of unreadable folders ask).
    std::string PathOf(std::uint64_t folderId) const
    {
        // The places met since the last question join the look-up (a
        // folder placed again, as a lost one, takes its latest place).
        for (; placesIndexed_ < places_.size(); ++placesIndexed_) {
            const std::uint64_t id = places_[placesIndexed_].id;
            if (std::uint32_t* i = placeOf_.Find(id))
                *i = static_cast<std::uint32_t>(placesIndexed_);
            else
                placeOf_.Emplace(id, static_cast<std::uint32_t>(placesIndexed_));
        }
        std::vector<const std::string*> parts;
        std::string path;
        std::uint64_t at = folderId;
        while (true) {
            const std::uint32_t* i = placeOf_.Find(at);
            if (i == nullptr) {
                path = "/DIR_" + std::to_string(at);
                break;
            }
            const FolderPlace& place = places_[*i];
            // Every place names a parent placed before it, so the way up
            // ends; the bound only guards that.
            if (place.whole || parts.size() > places_.size()) {
                path = place.part;
                break;
            }
            parts.push_back(&place.part);
            at = place.parent;
        }
        for (std::size_t k = parts.size(); k-- > 0;) {
            if (path != "/")
                path += '/';
            path += *parts[k];
        }
        return path;
    }

    // Folder `set` of folder `parentId` lies past the end of the source:
    // its sectors are reported as unreadable (one cluster at least, at most
    // a folder's most).
    void ReportFolderPastTheEnd(const ExfatEntrySet& set, std::uint64_t parentId)
    {
        const std::uint64_t bytes = std::clamp<std::uint64_t>(set.dataLength, volume_.clusterBytes,
                                                              std::max<std::uint64_t>(kExfatMaxDirectoryBytes, volume_.clusterBytes));
        const std::uint64_t sectors = (bytes + 511) / 512;
        report_.unreadableFolderSectors += sectors;
        if (!control_.unreadableFolder)
            return;
        std::string path = PathOf(parentId);
        if (path != "/")
            path += '/';
        path += set.name.empty() ? "DIR_" + std::to_string(set.firstCluster) : set.name;
        control_.unreadableFolder(UnreadableFolderSectors{std::move(path), sectors});
    }

    // Whether an orphan set (no file entry, so no attributes) is a folder:
    // its data are whole clusters, all written, within a folder's most, and
    // its first cluster begins as a folder's entries do.
    bool IsOrphanFolder(const ExfatEntrySet& set)
    {
        const std::uint64_t length = set.dataLength;
        if (length == 0 || length % volume_.clusterBytes != 0 || set.validLength != length ||
            length > kExfatMaxDirectoryBytes || !volume_.ValidCluster(set.firstCluster))
            return false;
        std::uint8_t first[512];
        SectorReadReport read;
        ReadBytesFrom(*volume_.device, volume_.ClusterByte(set.firstCluster), first, sizeof first, &read);
        return read.unreadableSectors == 0 && read.bytesRead == sizeof first && IsExfatDirectoryStart(first);
    }

    // Folder `id` lies in folder `parent` under the name `part` (with
    // `whole`: `part` is its whole path).
    void SetPlace(std::uint64_t id, std::uint64_t parent, std::string part, bool whole)
    {
        places_.push_back(FolderPlace{id, parent, std::move(part), whole});
    }

    void Take(const ExfatEntrySet& set, std::uint64_t parentId)
    {
        std::uint32_t date = 0, time = 0;
        SplitExfatTimestamp(set.createTimestamp, date, time);
        const std::uint32_t f = set.firstCluster;
        const bool located = volume_.ValidCluster(f);
        const std::uint64_t location = located ? volume_.ClusterSector(f) : 0;
        bool directory = set.directory;
        if (set.orphan) {
            // A set without its file entry: its data must lie in the
            // volume's clusters, or it is no file.
            if (set.dataLength != 0 &&
                (!located || set.dataLength > std::uint64_t{volume_.clusterCount} * volume_.clusterBytes))
                return;
            directory = IsOrphanFolder(set);
        }
        if (directory) {
            if (!located) {
                // No clusters: nothing to place or to walk. A folder whose
                // clusters are the volume's but lie past the end of a source
                // cut short is reported: its files are missing.
                if (f >= 2 && f - 2u < volume_.clusterCount && volume_.ClusterByte(f) >= volume_.endByte)
                    ReportFolderPastTheEnd(set, parentId);
                return;
            }
            {
                auto lock = results_.Lock();
                std::size_t row = results_.AddPendingDirectory(set.name, location, f, parentId, date, time);
                if (row < results_.PendingDirectories().Count())
                    results_.PendingDirectories().Row(row).deleted = set.deleted;
            }
            ++results_.FoundFolderCount;
            if (!Has(f, kFolderQueued)) {
                Mark(f, kFolderQueued);
                SetPlace(f, parentId, set.name.empty() ? "DIR_" + std::to_string(f) : set.name, false);
                queue_.push_back(QueuedDirectory{ExfatAllocation{f, set.dataLength, set.noFatChain}});
            }
            return;
        }
        if (collectExtents_ && located && !set.deleted) {
            const std::uint64_t cb = volume_.clusterBytes;
            const std::uint64_t count =
                set.noFatChain ? std::clamp<std::uint64_t>((set.dataLength + cb - 1) / cb, 1, volume_.clusterCount) : 1;
            fileExtents_.emplace_back(f, static_cast<std::uint32_t>(count));
        }
        // Every file is listed: one without a name gets one from the place of
        // its entry (stable, and no two entries share it); one whose first
        // cluster lies outside the volume (or an empty file, which has none)
        // keeps own id 0, and a save says what became of it.
        StagedFile& file = NextStagedFile();
        file.parent = static_cast<std::uint32_t>(parentId);
        if (parentId > 0xFFFFFFFFu)   // never a folder id of the walk (clusters); kept exact all the same
            stagedWideParents_.push_back(parentId);
        if (set.name.empty()) {
            const std::string unnamed = ExfatUnnamedFileName(set.entryByte);
            StageName(unnamed);
            file.nameLength = static_cast<std::uint16_t>(unnamed.size());
        } else {
            StageName(set.name);
            file.nameLength = static_cast<std::uint16_t>(set.name.size());
        }
        file.size = set.dataLength;
        file.stamp = (date << 16) | time;
        file.firstCluster = f;
        if (set.validLength != set.dataLength)
            stagedValidLengths_.push_back(set.validLength);
        file.flags = static_cast<std::uint8_t>((parentId > 0xFFFFFFFFu ? kStagedWideParent : 0) |
                                               (located ? kStagedLocated : 0) | (index_ && located ? kStagedIndexed : 0) |
                                               (set.noFatChain ? kStagedNoFatChain : 0) |
                                               (set.deleted ? kStagedDeleted : 0) |
                                               (set.validLength != set.dataLength ? kStagedValidAside : 0));
        if (index_ && located)
            ++stagedIndexedLeft_;
        if (++uncounted_ >= kCountEvery) {
            results_.FoundFileCount += uncounted_;
            uncounted_ = 0;
        }
        if (control_.liveFile && !set.name.empty())
            control_.liveFile(set.name);
    }

public:
    // Hands the files staged so far to the index and the results: the
    // store and the index grow once, by exactly what was found, rather than
    // doubling (and moving every entry) while the files come. The names are
    // staged in the form the store keeps them in, and their blocks become
    // the store's: no name is copied twice. One pass over the staged files,
    // a batch at a time: the batch goes to the index, then to the store. A
    // block of staged files goes back as soon as the pass has left it: the
    // peak of a large scan is lower.
    void FlushBatch()
    {
        results_.FoundFileCount += uncounted_;
        uncounted_ = 0;
        if (staged_ == 0)
            return;
        // Resumable: after an allocation failure a second call hands over
        // what the first did not, and nothing twice.
        if (index_ && indexedUpTo_ < staged_) {
            try {
                index_->Reserve(index_->Size() + stagedIndexedLeft_);
            } catch (const std::bad_alloc&) {
                // Short of memory: the records go in as they can.
            }
        }
        auto lock = results_.Lock();
        FoundEntryStore& store = results_.FoundEntries();
        try {
            store.reserve(store.size() + (staged_ - storedUpTo_));
        } catch (const std::bad_alloc&) {
            // Short of memory: the entries go in one by one, as far as they can.
        }
        try {
            for (StageBlock& block : nameBlocks_)
                if (!block.HandedOver()) {
                    store.Names().Adopt(block.As<unsigned char>(), block.Size());
                    block.HandOver();
                }
        } catch (const std::bad_alloc&) {
            // Short of memory: the names of the blocks not taken are copied.
        }
        batch_.reserve(kKeyedBatch);
        if (index_)
            keyed_.reserve(kKeyedBatch);
        while (cursor_.file < staged_) {
            ReleaseStagedBefore(cursor_);
            const std::size_t first = cursor_.file;
            const std::size_t end = std::min(staged_, first + kKeyedBatch);
            StageCursor c = cursor_;
            batch_.clear();
            while (c.file < end)
                batch_.push_back(ReadStaged(c));
            if (index_ && indexedUpTo_ < end) {
                keyed_.clear();
                for (std::size_t k = indexedUpTo_ > first ? indexedUpTo_ - first : 0; k < batch_.size(); ++k) {
                    const FileView& f = batch_[k];
                    if (f.flags & kStagedIndexed)
                        keyed_.push_back(ExfatFileIndex::Keyed{
                            f.ownId, f.parentId, std::string_view(f.name, f.nameLength),
                            ExfatFileRecord{f.firstCluster, f.validLength, f.size, (f.flags & kStagedNoFatChain) != 0,
                                            (f.flags & kStagedDeleted) != 0}});
                }
                index_->AddMany(keyed_.data(), keyed_.size());
                stagedIndexedLeft_ -= std::min(stagedIndexedLeft_, keyed_.size());
                indexedUpTo_ = end;
            }
            for (std::size_t k = storedUpTo_ > first ? storedUpTo_ - first : 0; k < batch_.size(); ++k) {
                const FileView& f = batch_[k];
                FoundEntry entry;
                entry.parentId = f.parentId;
                entry.ownId = f.ownId;
                entry.size = f.size;
                entry.stamp = f.stamp;
                entry.SetDeleted((f.flags & kStagedDeleted) != 0);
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
        stagedChunks_.clear();
        stagedInChunk_ = 0;
        stagedChunkCapacity_ = 0;
        stagedWideParents_.clear();
        stagedValidLengths_.clear();
        nameBlocks_.clear();
        nameAt_ = nullptr;
        nameLeft_ = 0;
        staged_ = 0;
        stagedIndexedLeft_ = 0;
        indexedUpTo_ = 0;
        storedUpTo_ = 0;
        cursor_ = StageCursor{};
        std::vector<FileView>().swap(batch_);
        std::vector<ExfatFileIndex::Keyed>().swap(keyed_);
    }

private:
    // A found file as the walk stages it, 24 bytes: its name the next
    // nameLength bytes of the name blocks, its own id the sector of its
    // first cluster (when that is one of the volume's), its valid length its
    // size unless it is the next of stagedValidLengths_, its folder `parent`
    // unless it is the next of stagedWideParents_.
    struct StagedFile {
        std::uint64_t size;
        std::uint32_t firstCluster;
        std::uint32_t stamp;       // FAT date word << 16 | time word
        std::uint32_t parent;
        std::uint16_t nameLength;
        std::uint8_t flags;
    };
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
        std::uint32_t nameLength;
        std::uint32_t firstCluster;
        std::uint8_t flags;
    };
    static constexpr std::uint8_t kStagedIndexed = 1, kStagedNoFatChain = 2, kStagedDeleted = 4, kStagedLocated = 8,
                                  kStagedValidAside = 16, kStagedWideParent = 32;
    // A small first block (a small volume stages little), then 2 MiB ones.
    static constexpr std::size_t kFirstStageBytes = 64u << 10;
    static constexpr std::size_t kLastStageBytes = 2u << 20;
    static constexpr std::uint64_t kCountEvery = 256;
    static constexpr std::size_t kKeyedBatch = 1024;

    static std::size_t NextBlockBytes(const std::vector<StageBlock>& blocks)
    {
        return blocks.empty() ? kFirstStageBytes : kLastStageBytes;
    }

    StagedFile& NextStagedFile()
    {
        if (stagedInChunk_ == stagedChunkCapacity_) {
            stagedChunks_.emplace_back(NextBlockBytes(stagedChunks_));
            stagedChunkCapacity_ = stagedChunks_.back().Size() / sizeof(StagedFile);
            stagedInChunk_ = 0;
        }
        ++staged_;
        return stagedChunks_.back().As<StagedFile>()[stagedInChunk_++];
    }

    // A record of `name` (FoundNames::WriteRecord) in the name blocks (a
    // record never straddles two: one that does not fit begins the next block).
    void StageName(std::string_view name)
    {
        const std::size_t n = FoundNames::RecordBytes(name.size());
        if (n > nameLeft_) {
            nameBlocks_.emplace_back(std::max(NextBlockBytes(nameBlocks_), n));
            nameAt_ = nameBlocks_.back().As<unsigned char>();
            nameLeft_ = nameBlocks_.back().Size();
        }
        FoundNames::WriteRecord(nameAt_, name);
        nameAt_ += n;
        nameLeft_ -= n;
    }

    // Where a pass over the staged files stands: the next file, its place
    // in the chunks, the name block its name lies in (the `blocks`-th
    // entered) and the next name, the wide parents and valid lengths taken.
    struct StageCursor {
        std::size_t file = 0;
        std::size_t chunk = 0, inChunk = 0;
        std::size_t blocks = 0;
        const unsigned char* name = nullptr;
        std::size_t left = 0;
        std::size_t wide = 0, valid = 0;
    };

    // The staged file at `c`; `c` moves on to the next (as StageName placed
    // the names: one that does not fit the rest of a block begins the next).
    FileView ReadStaged(StageCursor& c) const
    {
        if (c.inChunk == stagedChunks_[c.chunk].Size() / sizeof(StagedFile)) {
            ++c.chunk;
            c.inChunk = 0;
        }
        const StagedFile& f = stagedChunks_[c.chunk].As<StagedFile>()[c.inChunk++];
        const std::size_t record = FoundNames::RecordBytes(f.nameLength);
        if (record > c.left) {
            c.name = nameBlocks_[c.blocks].As<unsigned char>();
            c.left = nameBlocks_[c.blocks].Size();
            ++c.blocks;
        }
        FileView v;
        v.nameRecord = c.name;
        v.nameBlock = c.blocks - 1;
        v.name = reinterpret_cast<const char*>(c.name) + (f.nameLength >= 0xFFFF ? 10 : 2);
        c.name += record;
        c.left -= record;
        v.validLength = (f.flags & kStagedValidAside) ? stagedValidLengths_[c.valid++] : f.size;
        v.parentId = (f.flags & kStagedWideParent) ? stagedWideParents_[c.wide++] : f.parent;
        v.ownId = (f.flags & kStagedLocated) ? volume_.ClusterSector(f.firstCluster) : 0;
        v.size = f.size;
        v.stamp = f.stamp;
        v.nameLength = f.nameLength;
        v.firstCluster = f.firstCluster;
        v.flags = f.flags;
        ++c.file;
        return v;
    }

    // Gives back the staging blocks that lie wholly before `c` (name blocks
    // the store took stay the store's).
    void ReleaseStagedBefore(const StageCursor& c)
    {
        for (std::size_t k = 0; k < c.chunk; ++k)
            stagedChunks_[k].Release();
        for (std::size_t k = 0; k + 1 < c.blocks; ++k)
            nameBlocks_[k].Release();
    }

private:

    ScanResults& results_;
    const ExfatVolume& volume_;
    ExfatFatReader fat_;
    ExfatFileIndex* index_;
    const ExfatScanControl& control_;
    ExfatScanReport& report_;
    std::deque<QueuedDirectory> queue_;
    // Per cluster: kFolderQueued (the first cluster of a folder queued or
    // walked), kClusterRead (a directory cluster read). A byte per cluster in
    // pages of 32,768 clusters, each made when one of its clusters is first
    // marked (a directory tree lies in few of them); clusters past the
    // volume's count, or all when the count is unknown, in a map.
    static constexpr std::uint8_t kFolderQueued = 1, kClusterRead = 2;
    static constexpr unsigned kMarkPageShift = 15;
    std::vector<std::unique_ptr<std::uint8_t[]>> markPages_;
    FlatIdMap<std::uint8_t> farMarks_;
    bool Has(std::uint32_t cluster, std::uint8_t mark) const
    {
        const std::size_t page = cluster >> kMarkPageShift;
        if (page < markPages_.size())
            return markPages_[page] && (markPages_[page][cluster & ((1u << kMarkPageShift) - 1)] & mark) != 0;
        const std::uint8_t* m = farMarks_.Find(cluster);
        return m != nullptr && (*m & mark) != 0;
    }
    void Mark(std::uint32_t cluster, std::uint8_t mark)
    {
        const std::size_t page = cluster >> kMarkPageShift;
        if (page < markPages_.size()) {
            if (!markPages_[page])
                markPages_[page] = std::make_unique<std::uint8_t[]>(std::size_t{1} << kMarkPageShift);
            markPages_[page][cluster & ((1u << kMarkPageShift) - 1)] |= mark;
        } else if (std::uint8_t* m = farMarks_.Find(cluster)) {
            *m = static_cast<std::uint8_t>(*m | mark);
        } else {
            farMarks_.Emplace(cluster, mark);
        }
    }

    // The files found and not yet handed over (FlushBatch).
    std::vector<StageBlock> stagedChunks_;
    std::size_t staged_ = 0;
    std::size_t stagedInChunk_ = 0, stagedChunkCapacity_ = 0;   // of the last chunk
    std::vector<std::uint64_t> stagedWideParents_;
    std::vector<std::uint64_t> stagedValidLengths_;
    std::vector<StageBlock> nameBlocks_;
    unsigned char* nameAt_ = nullptr;
    std::size_t nameLeft_ = 0;
    std::uint64_t uncounted_ = 0;   // files staged and not yet in FoundFileCount
    std::size_t stagedIndexedLeft_ = 0;   // staged files for the index not handed to it yet
    std::size_t indexedUpTo_ = 0;   // staged files handed to the index so far
    std::size_t storedUpTo_ = 0;    // staged files handed to the results so far
    StageCursor cursor_;            // FlushBatch: the files before it are in the index and the results
    std::vector<FileView> batch_;
    std::vector<ExfatFileIndex::Keyed> keyed_;
    std::uint64_t currentParent_ = 0;
    bool sweepFollows_ = false;
    ExfatEntrySetAssembler sets_{[this](const ExfatEntrySet& set) { Take(set, currentParent_); }};
    // The root's sets (the root's volume entries with them): a set of a
    // root read without its chain may be held open while other folders are
    // walked (WalkRootRest).
    ExfatEntrySetAssembler rootSets_{[this](const ExfatEntrySet& set) { Take(set, currentParent_); }};
    std::uint64_t rootId_ = 0;
    bool rootOpen_ = false;           // the root lost its chain and its walk stopped before its end mark
    bool collectExtents_ = false;     // fileExtents_ is kept
    std::uint64_t incompleteFolders_ = 0;   // folders without their chain whose walk stopped short of their length
    // The clusters of the live files found ([first, first + count)), while collectExtents_.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fileExtents_;
    std::vector<std::uint8_t> buffer_;
    // Directory clusters read ahead: [aheadFirst_, aheadFirst_ + aheadBytes_) of the device.
    std::vector<std::uint8_t> ahead_;
    std::uint64_t aheadFirst_ = 0;
    std::size_t aheadBytes_ = 0;
    std::uint64_t noReadAheadBefore_ = 0;   // the end of the last read ahead that met an unreadable sector
    // Where each folder met lies, for the paths of the reports (PathOf).
    struct FolderPlace {
        std::uint64_t id;
        std::uint64_t parent;
        std::string part;
        bool whole;
    };
    std::vector<FolderPlace> places_;
    mutable FlatIdMap<std::uint32_t> placeOf_;   // folder id -> its latest place, for places_[0, placesIndexed_)
    mutable std::size_t placesIndexed_ = 0;
};

// After an allocation failure (or any failure of the walk): the files staged
// go to the results when they can.
void KeepFound(std::optional<ExfatWalker>& walker)
{
    if (!walker)
        return;
    try {
        walker->FlushBatch();
    } catch (const std::bad_alloc&) {
    }
}

std::uint64_t DeviceEnd(const CurrentPartition& p, Device& device)
{
    std::uint64_t end = device.SizeBytes();
    if (p.Descriptor.EndByte != 0)
        end = std::min(end, p.Descriptor.EndByte);
    if (p.Descriptor.EndSector != 0)
        end = std::min(end, p.Descriptor.EndSector * 512);
    return end;
}

// The volume from the boot sector at `sector`, when it is a sound one.
bool VolumeFromBootSector(Device& device, std::uint64_t sector, std::uint64_t volumeByte, std::uint64_t end,
                          ExfatVolume& out, ExfatBootRecord* params = nullptr)
{
    std::uint8_t boot[512];
    if (ReadBytesFrom(device, sector * 512, boot, sizeof boot) == 0)
        return false;
    const auto p = ReadExfatBootRecord(ByteView(boot, sizeof boot));
    if (!p)
        return false;
    out = MakeExfatVolume(device, volumeByte, *p, end);
    if (params)
        *params = *p;
    return out.Usable() && out.heapByte < end;
}

void AddMiscFolder(ScanResults& results)
{
    auto lock = results.Lock();
    results.AddPendingDirectory(kMiscFolderName, 0, kMiscFolderId, 0, 0, CurrentFatTimeWord());
}


// The up-case table's checksum (TableChecksum of its directory entry) over
// `length` bytes at device byte `byte`.
bool UpcaseChecksumMatches(Device& device, std::uint64_t byte, std::uint64_t length, std::uint32_t expected)
{
    if (length == 0 || length > (1u << 20))
        return false;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(length));
    if (ReadBytesFrom(device, byte, table.data(), table.size()) == 0)
        return false;
    std::uint32_t sum = 0;
    for (std::uint8_t b : table)
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b;
    return sum == expected;
}

std::uint32_t RoundDownPowerOfTwo(std::uint64_t n)
{
    std::uint32_t p = 1;
    while (static_cast<std::uint64_t>(p) * 2 <= n && p < 65536)
        p *= 2;
    return p;
}

// Derives the volume from a root directory found at device byte `rootByte`
// whose first sector holds the allocation-bitmap and up-case entries.
// The cluster size: the volume's sectors over the clusters the bitmap can
// describe, rounded down to a power of two (the metadata in front of the
// heap makes the quotient a little too large; rounding it up would double
// the cluster size), confirmed by the up-case table's checksum where it can
// be. The root is taken to follow the up-case table directly, as every
// formatter places it.
bool DeriveVolumeFromRoot(Device& device, std::uint64_t volumeByte, std::uint64_t end, std::uint64_t rootByte,
                          const std::uint8_t* rootSector, ExfatVolume& out)
{
    std::uint64_t bitmapLength = 0, upcaseLength = 0;
    std::uint32_t upcaseFirst = 0, upcaseSum = 0;
    bool bitmap = false, upcase = false;
    const ByteView root(rootSector, 512);
    for (std::size_t e = 0; e < 512; e += 32) {
        const ByteView x = root.Sub(e, kExfatEntrySize);
        if (x.U8(0) == kExfatBitmapEntry && !bitmap) {
            bitmap = true;
            bitmapLength = x.U64(24);
        } else if (x.U8(0) == kExfatUpcaseEntry && !upcase) {
            upcase = true;
            upcaseSum = x.U32(4);
            upcaseFirst = x.U32(20);
            upcaseLength = x.U64(24);
        }
    }
    // A bitmap describes at most 2^32 clusters (2^29 bytes); an up-case
    // table is at most 128 KiB (1 MiB is accepted). Larger lengths are
    // damage and would overflow the arithmetic below.
    constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t{1} << 29;
    constexpr std::uint64_t kMaxUpcaseBytes = std::uint64_t{1} << 20;
    if (!bitmap || !upcase || bitmapLength == 0 || bitmapLength > kMaxBitmapBytes || upcaseFirst < 2 ||
        upcaseLength == 0 || upcaseLength > kMaxUpcaseBytes || end <= volumeByte)
        return false;
    const std::uint64_t clusters = bitmapLength * 8;
    const std::uint64_t volumeSectors = (end - volumeByte) / 512;
    const std::uint32_t guess = RoundDownPowerOfTwo(std::max<std::uint64_t>(volumeSectors / clusters, 1));
    std::uint32_t chosen = 0;
    std::uint64_t chosenHeap = 0;
    // The guess first, then its neighbours.
    const std::uint32_t candidates[] = {guess, guess / 2, guess * 2};
    for (std::uint32_t spc : candidates) {
        if (spc == 0 || spc > 65536)
            continue;
        const std::uint64_t cb = static_cast<std::uint64_t>(spc) * 512;
        const std::uint64_t upcaseClusters = (upcaseLength + cb - 1) / cb;
        const std::uint64_t root = upcaseFirst + upcaseClusters;
        if (rootByte < (root - 2) * cb + volumeByte)
            continue;
        const std::uint64_t heap = rootByte - (root - 2) * cb;
        const std::uint64_t upcaseByte = heap + (upcaseFirst - 2) * cb;
        if (UpcaseChecksumMatches(device, upcaseByte, upcaseLength, upcaseSum)) {
            chosen = spc;
            chosenHeap = heap;
            break;
        }
        if (chosen == 0 && spc == guess) {
            chosen = spc;   // unconfirmed, kept unless a neighbour is confirmed
            chosenHeap = heap;
        }
    }
    if (chosen == 0)
        return false;
    ExfatVolume v;
    v.device = &device;
    v.volumeByte = volumeByte;
    v.clusterBytes = chosen * 512;
    v.heapByte = chosenHeap;
    v.endByte = end;
    v.clusterCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({clusters, (end - chosenHeap) / v.clusterBytes, 0xFFFFFFF5u}));
    v.rootCluster = static_cast<std::uint32_t>((rootByte - chosenHeap) / v.clusterBytes + 2);
    // The FAT: the first sector between the volume start and the heap that
    // begins with the media cell F8 FF FF FF and the end cell FF FF FF FF.
    std::uint8_t s[512];
    for (std::uint64_t b = volumeByte + 512; b + 512 <= chosenHeap && b < volumeByte + (64ull << 20); b += 512) {
        if (ReadBytesFrom(device, b, s, sizeof s) == 0)
            continue;
        const ByteView fat(s, sizeof s);
        if (fat.U32(0) == 0xFFFFFFF8u && fat.U32(4) == 0xFFFFFFFFu) {
            v.fatByte = b;
            v.fatCells = static_cast<std::uint32_t>(std::min<std::uint64_t>((chosenHeap - b) / 4, 0xFFFFFFFFu));
            break;
        }
    }
    out = v;
    return true;
}

// Derives the volume from the directories alone, when no root with its
// bitmap and up-case entries is left: a folder's entry set names the first
// cluster F of that folder, and the folder's first sector begins with
// directory entries. Every pair (F, sector S) of one volume satisfies
// S = K + F * spc for one cluster-0 sector K and one power-of-two spc; the
// (spc, K) that places the most folder clusters on directory sectors wins
// (at least two).
bool DeriveVolumeFromFolders(Device& device, std::uint64_t volumeByte, std::uint64_t end,
                             const std::vector<std::uint64_t>& startSectors, const std::vector<std::uint32_t>& folders,
                             ExfatVolume& out)
{
    if (startSectors.empty() || folders.size() < 2)
        return false;
    const std::unordered_set<std::uint64_t> starts(startSectors.begin(), startSectors.end());
    std::uint32_t bestSpc = 0;
    std::uint64_t bestK = 0;
    std::size_t bestHits = 1;
    for (std::uint32_t spc = 1; spc <= 256; spc *= 2) {
        std::unordered_map<std::uint64_t, std::size_t> hits;
        for (std::uint32_t f : folders) {
            const std::uint64_t offset = static_cast<std::uint64_t>(f) * spc;
            for (std::uint64_t sector : startSectors)
                if (sector >= offset)
                    ++hits[sector - offset];
        }
        for (const auto& [k, n] : hits) {
            if (n > bestHits || (n == bestHits && bestSpc == spc && k < bestK)) {
                bestHits = n;
                bestSpc = spc;
                bestK = k;
            }
        }
    }
    if (bestSpc == 0)
        return false;
    ExfatVolume v;
    v.device = &device;
    v.volumeByte = volumeByte;
    v.clusterBytes = bestSpc * 512;
    v.heapByte = (bestK + 2ull * bestSpc) * 512;
    if (v.heapByte < volumeByte || v.heapByte >= end)
        return false;
    v.endByte = end;
    v.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>((end - v.heapByte) / v.clusterBytes, 0xFFFFFFF5u));
    std::uint8_t s[512];
    for (std::uint64_t b = volumeByte; b + 512 <= v.heapByte && b < volumeByte + (64ull << 20); b += 512) {
        if (ReadBytesFrom(device, b, s, sizeof s) == 0)
            continue;
        const ByteView fat(s, sizeof s);
        if (fat.U32(0) == 0xFFFFFFF8u && fat.U32(4) == 0xFFFFFFFFu) {
            v.fatByte = b;
            v.fatCells = static_cast<std::uint32_t>(std::min<std::uint64_t>((v.heapByte - b) / 4, 0xFFFFFFFFu));
            break;
        }
    }
    out = v;
    return true;
}

void StoreGeometry(CurrentPartition& p, const ExfatVolume& v)
{
    const std::uint32_t spc = v.SectorsPerCluster();
    p.Geometry.SectorsPerCluster = spc;
    p.Geometry.RootStart = v.rootCluster;
    p.Geometry.Cluster0Start = v.heapByte / 512 - 2ull * spc;
    p.Descriptor.SectorsPerCluster = spc;
    p.Descriptor.RootStart = v.rootCluster;
    p.Descriptor.Cluster0Start = p.Geometry.Cluster0Start;
    p.ExfatFallbackGeometry = true;
    p.Exfat.Cluster0Sector = p.Geometry.Cluster0Start;
    p.Exfat.VolumeByteBase = v.volumeByte;
    p.Exfat.SectorsPerCluster = spc;
    p.Exfat.HeapOffsetClusters = spc ? static_cast<std::uint32_t>((v.heapByte - v.volumeByte) / 512 / spc) : 0;
    if (v.fatByte > v.volumeByte && v.fatByte - v.volumeByte <= 0xFFFFFFFFu) {
        p.Exfat.FatByteOffset = static_cast<std::uint32_t>(v.fatByte - v.volumeByte);
        p.Geometry.SectorsPerFat = v.fatCells / 128;
        p.Descriptor.SectorsPerFat = p.Geometry.SectorsPerFat;
    }
}

}  // namespace

std::string ExfatUnnamedFileName(std::uint64_t entryByte)
{
    return "FILE_" + std::to_string(entryByte / kExfatEntrySize);
}

// ---- the directory-start test ----------------------------------------------------

bool IsExfatDirectoryStart(const std::uint8_t* sector, std::string* tag)
{
    const ByteView b(sector, 512);
    auto E = [&b](int k) { return b.U8(32 * static_cast<unsigned>(k)); };
    if (tag)
        tag->clear();
    const std::uint8_t e0 = E(0);
    const bool e0Label = e0 == 0x83 || e0 == 0x03;
    if (!IsExfatFileType(e0) && !IsExfatStreamType(e0) && !IsExfatNameType(e0) && !e0Label)
        return false;
    if (E(1) == 0 || E(2) == 0)
        return false;
    if (e0Label)
        return (IsExfatFileType(E(1)) || E(1) == 0x81 || E(1) == 0x82) && b.U64(24) == 0;
    if (IsExfatFileType(e0)) {
        return b.U8(1) >= 2 && b.U8(1) <= 18 && b.U16(4) <= 0x50 && b.U8(6) == 0 && b.U8(7) == 0 &&
               IsExfatStreamType(E(1));
    }
    if (IsExfatStreamType(e0)) {
        if (b.U8(2) != 0 || b.U16(6) != 0 || b.U32(16) != 0 || !IsExfatNameType(E(1)))
            return false;
        if (tag)
            *tag = "C0_40";
        return true;
    }
    // A name entry.
    if (b.U8(1) != 0)
        return false;
    bool pass = false;
    if (IsExfatFileType(E(1))) {
        pass = E(2) == 0xC0 || (E(2) == 0x40 && E(3) == 0xC1);
    } else if (IsExfatNameType(E(1))) {
        bool decided = false;
        for (int k = 2; k <= 4 && !decided; ++k) {
            if (IsExfatFileType(E(k))) {
                pass = true;
                decided = true;
            } else if (!IsExfatNameType(E(k))) {
                decided = true;   // rejected
            }
        }
        if (!decided) {
            pass = IsExfatNameType(E(5)) || IsExfatFileType(E(5));
            if (pass && (b.U8(80) == 0xC1 || (b.U8(80) == 0x41 && b.U8(112) == 0xC1) ||
                         (b.U8(112) == 0x41 && b.U8(144) == 0xC1) || b.U8(144) == 0x41))
                pass = false;
        }
    }
    if (pass && tag)
        *tag = "C1_41";
    return pass;
}

// ---- Basic: the volume walk ----------------------------------------------------------

ExfatScanReport ReadExfatVolumeAt(ScanResults& results, const ExfatVolume& volume, ExfatFileIndex* index,
                                  const ExfatScanControl& control)
{
    ExfatScanReport report;
    AddMiscFolder(results);
    if (!volume.Usable())
        return report;
    std::optional<ExfatWalker> walker;
    try {
        walker.emplace(results, volume, index, control, report);
        walker->WalkRoot(volume.rootCluster);
        walker->WalkQueue();
        walker->WalkRootRest();
        walker->WalkQueue();
        walker->FlushBatch();
        if (index)
            index->Compact();
    } catch (const std::bad_alloc&) {
        // Out of memory: what was found stays.
        KeepFound(walker);
    } catch (...) {
        KeepFound(walker);
        throw;
    }
    return report;
}

ExfatScanReport ReadExfatVolume(ScanResults& results, const CurrentPartition& partition, Device& device,
                                ExfatFileIndex* index, const ExfatScanControl& control)
{
    bool boot = false;
    const ExfatVolume volume = LoadExfatVolume(partition, device, &boot);
    ExfatScanReport report = ReadExfatVolumeAt(results, volume, index, control);
    report.bootSectorUsed = boot;
    return report;
}

bool DeriveExfatGeometryFromRoot(CurrentPartition& partition, Device& device)
{
    const std::uint64_t end = DeviceEnd(partition, device);
    const std::uint64_t start = partition.Descriptor.StartSector;
    if (start > std::numeric_limits<std::uint64_t>::max() / 512 - 12)
        return false;
    const std::uint64_t volumeByte = start * 512;
    if (end <= volumeByte)
        return false;
    ExfatVolume volume;
    if (VolumeFromBootSector(device, start, volumeByte, end, volume) ||
        VolumeFromBootSector(device, start + 12, volumeByte, end, volume))
        return false;
    // The root follows the FAT, the bitmap and the up-case table.
    constexpr std::uint64_t kRootWithin = 512ull << 20;
    const std::uint64_t last = std::min(end, volumeByte + kRootWithin);
    std::vector<std::uint8_t> chunk(SweepChunkBytes(volumeByte, last));
    for (std::uint64_t b = volumeByte; b < last; b += chunk.size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), last - b));
        if (ReadBytesFrom(device, b, chunk.data(), n) == 0)
            continue;
        for (std::size_t s = 0; s + 512 <= n; s += 512) {
            const std::uint8_t* sec = chunk.data() + s;
            if ((sec[0] == 0x83 || sec[0] == 0x03 || sec[0] == 0x81) &&
                DeriveVolumeFromRoot(device, volumeByte, end, b + s, sec, volume) && volume.Usable()) {
                StoreGeometry(partition, volume);
                return true;
            }
        }
    }
    return false;
}

// ---- Deep: the lost-directory search --------------------------------------------------

ExfatScanReport SearchExfatDirectories(ScanResults& results, CurrentPartition& partition, Device& device,
                                       ExfatFileIndex* index, const ExfatScanControl& control)
{
    ExfatScanReport report;
    const std::uint64_t end = DeviceEnd(partition, device);
    const std::uint64_t start = partition.Descriptor.StartSector;
    const std::uint64_t volumeByte = start * 512;
    if (end <= volumeByte)
        return report;
    AddMiscFolder(results);
    std::optional<ExfatWalker> walker;
    try {
        // The geometry: the boot sector, its backup (sector 12 of the boot
        // region), or the directory contents.
        ExfatVolume volume;
        bool known = VolumeFromBootSector(device, start, volumeByte, end, volume) ||
                     VolumeFromBootSector(device, start + 12, volumeByte, end, volume);
        report.bootSectorUsed = known;
        std::uint64_t sweepFrom = volumeByte;
        if (!known) {
            // The first sector that begins like a root directory (volume
            // label or bitmap entries) and derives a volume; on the way, the
            // directory sectors and the first clusters their folder sets name.
            std::vector<std::uint64_t> startSectors;
            std::vector<std::uint32_t> folders;
            std::unordered_set<std::uint32_t> folderSet;
            constexpr std::size_t kMaxStarts = 20000, kMaxFolders = 64;
            std::vector<std::uint8_t> chunk(SweepChunkBytes(volumeByte, end));
            for (std::uint64_t b = volumeByte; b < end && !known; b += chunk.size()) {
                if (control.stop && control.stop()) {
                    report.stopped = true;
                    return report;
                }
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - b));
                if (ReadBytesFrom(device, b, chunk.data(), n) == 0)
                    continue;
                for (std::size_t s = 0; s + 512 <= n; s += 512) {
                    const std::uint8_t* sec = chunk.data() + s;
                    const std::uint8_t e0 = sec[0];
                    if ((e0 == 0x83 || e0 == 0x03 || e0 == 0x81) &&
                        DeriveVolumeFromRoot(device, volumeByte, end, b + s, sec, volume)) {
                        known = true;
                        report.geometryDerived = true;
                        break;
                    }
                    if (!IsExfatDirectoryStart(sec))
                        continue;
                    if (startSectors.size() < kMaxStarts)
                        startSectors.push_back((b + s) / 512);
                    const ByteView entries(sec, 512);
                    for (std::size_t e = 0; e + 64 <= 512 && folders.size() < kMaxFolders; e += 32) {
                        const ByteView x = entries.Sub(e, 2 * kExfatEntrySize);
                        if (IsExfatFileType(x.U8(0)) && (x.U16(4) & kExfatDirectoryAttribute) &&
                            IsExfatStreamType(x.U8(32))) {
                            const std::uint32_t f = x.U32(32 + 20);
                            if (f >= 2 && folderSet.insert(f).second)
                                folders.push_back(f);
                        }
                    }
                }
            }
            if (!known && DeriveVolumeFromFolders(device, volumeByte, end, startSectors, folders, volume)) {
                known = true;
                report.geometryDerived = true;
            }
        }
        if (!known || !volume.Usable())
            return report;
        if (report.geometryDerived)
            StoreGeometry(partition, volume);
        sweepFrom = volume.heapByte;

        walker.emplace(results, volume, index, control, report);
        walker->SweepFollows();
        walker->WalkRoot(volume.rootCluster);
        walker->WalkQueue();
        walker->WalkRootRest();
        walker->WalkQueue();

        // The sweep: every sector of the heap; clusters walked already are passed.
        std::vector<std::uint8_t> chunk(SweepChunkBytes(sweepFrom, end));
        for (std::uint64_t b = sweepFrom; b < end; b += chunk.size()) {
            if (walker->Stopped())
                break;
            walker->Between();
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - b));
            results.CurrentScanSector = b / 512;
            report.sectorsSwept += n / 512;
            if (ReadBytesFrom(device, b, chunk.data(), n) == 0)
                continue;
            for (std::size_t s = 0; s + 512 <= n; s += 512) {
                auto cluster = volume.ClusterOfByte(b + s);
                if (!cluster || walker->IsWalked(*cluster))
                    continue;
                if (!IsExfatDirectoryStart(chunk.data() + s))
                    continue;
                walker->WalkLost(*cluster, b + s);
                walker->WalkQueue();
            }
        }
        walker->FlushBatch();
        if (index)
            index->Compact();
    } catch (const std::bad_alloc&) {
        // Out of memory: what was found stays.
        KeepFound(walker);
    } catch (...) {
        KeepFound(walker);
        throw;
    }
    return report;
}

}  // namespace torvane
