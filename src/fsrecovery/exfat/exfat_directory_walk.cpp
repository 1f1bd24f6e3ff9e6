#include "fsrecovery/exfat/exfat_directory_walk.h"

#include "base/byte_view.h"
#include "fsrecovery/exfat/exfat_directory_start.h"
#include "fsrecovery/store/name_rules.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace torvane {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Room reserved for the folders a walk finds (a folder takes a cluster at
// least): the rows' pages are mapped only as folders fill them, so a large
// guess costs address room, not memory; a walk that finds more grows the
// table.
constexpr std::uint64_t kReservedFolderRows = std::uint64_t{1} << 19;

}  // namespace

ExfatWalker::ExfatWalker(ScanResults& results, const ExfatVolume& volume, ExfatFileIndex* index,
                         const ExfatScanControl& control, ExfatScanReport& report)
    : results_(results), volume_(volume), fat_(volume), index_(index), control_(control), report_(report),
      staging_(volume),
      sets_{[this](const ExfatEntrySet& set) { Take(set, currentParent_); }},
      rootSets_{[this](const ExfatEntrySet& set) { Take(set, currentParent_); }}
{
    if (volume.clusterCount != 0)
        markPages_.resize(static_cast<std::size_t>(((std::uint64_t{volume.clusterCount} + 2) >> kMarkPageShift) + 1));
    {
        auto lk = results_.Lock();
        PendingDirectoryTable& pending = results_.PendingDirectories();
        pending.Reserve(pending.Count() +
                        static_cast<std::size_t>(std::min<std::uint64_t>(volume.clusterCount, kReservedFolderRows)));
    }
}

void ExfatWalker::WalkRoot(std::uint32_t rootCluster)
{
    if (!volume_.ValidCluster(rootCluster))
        return;
    report_.rootCluster = rootCluster;
    if (control_.rootFound)
        control_.rootFound(rootCluster);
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
    rootCut_ = outcome.cutAtClusterEnd;
    rootOpen_ = chainLost && !outcome.endMark && !report_.stopped;
    report_.rootEndFound = !rootOpen_;
}

void ExfatWalker::WalkRootRest()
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
        rootCut_ = outcome.cutAtClusterEnd;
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

void ExfatWalker::WalkQueue()
{
    while (!queue_.empty() && !Stopped()) {
        Between();
        QueuedDirectory d = queue_.front();
        queue_.pop_front();
        const std::uint64_t len = d.allocation.length;
        const std::uint64_t most = kExfatMaxDirectoryBytes / volume_.clusterBytes;
        std::uint64_t maxClusters = most;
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
        // guess: each must begin as a folder's entries do. A set the last
        // cluster cuts stays open for the clusters behind it (FolderTail).
        const WalkOutcome outcome =
            WalkClusters(clusters, 0, first, /*clustersGuessed=*/chainLost, false, sets_, /*leaveOpen=*/true);
        std::vector<std::uint32_t> tail;
        if (len != 0 && !outcome.endMark && !report_.stopped && !clusters.empty() && clusters.size() == maxClusters &&
            outcome.clustersWithEntries == clusters.size())
            tail = FolderTail(first, clusters.back(), most - clusters.size());
        if (!tail.empty()) {
            const WalkOutcome rest = WalkClusters(tail, 0, first, /*clustersGuessed=*/true, false, sets_,
                                                  /*leaveOpen=*/true, /*resume=*/true);
            --report_.directoriesWalked;  // one folder, read in two parts
            FinishOrKeepCut(sets_, first, rest.cutAtClusterEnd);
        } else {
            FinishOrKeepCut(sets_, first, outcome.cutAtClusterEnd);
        }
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

void ExfatWalker::WalkLost(std::uint32_t cluster, std::uint64_t startByte)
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
    const WalkOutcome outcome = WalkClusters(clusters, startByte - volume_.ClusterByte(cluster), cluster,
                                             /*clustersGuessed=*/true, false, sets_, /*leaveOpen=*/true);
    FinishOrKeepCut(sets_, cluster, outcome.cutAtClusterEnd);
}

void ExfatWalker::FinishOrKeepCut(ExfatEntrySetAssembler& sets, std::uint64_t parentId, bool cutAtClusterEnd)
{
    if (keepCuts_ && cutAtClusterEnd && !report_.stopped && cutSets_.KeepSet(sets, parentId))
        return;
    currentParent_ = parentId;
    sets.Flush();
    results_.FoundFileCount += uncounted_;
    uncounted_ = 0;
}

void ExfatWalker::FinishCutSets()
{
    keepCuts_ = false;
    const std::uint64_t mismatchesBefore = cutSets_.checksumMismatches;
    const std::uint64_t joinedBefore = cutSets_.joined;
    cutSets_.Finish([this](const ExfatEntrySet& set, std::uint64_t parentId) { Take(set, parentId); });
    report_.checksumMismatches += cutSets_.checksumMismatches - mismatchesBefore;
    report_.setsJoinedApart += cutSets_.joined - joinedBefore;
    results_.FoundFileCount += uncounted_;
    uncounted_ = 0;
}

ExfatWalker::WalkOutcome ExfatWalker::WalkClusters(const std::vector<std::uint32_t>& clusters,
                                                   std::uint64_t firstOffset, std::uint64_t parentId,
                                                   bool clustersGuessed, bool firstKnown,
                                                   ExfatEntrySetAssembler& sets, bool leaveOpen, bool resume)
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
    bool lastWhole = false;  // the last cluster marked read was fed to its end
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
        lastWhole = false;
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
                // A cluster that begins with secondary entries while no
                // set is open: the rest of a set cut elsewhere, perhaps.
                if (off == 0 && keepCuts_ && sets.EntriesLeft() == 0) {
                    const std::size_t head = ExfatCutSets::HeadEntries(data, n);
                    if (head != 0 && cutSets_.KeepHead(data, head, base) && IsExfatStreamType(data[0]))
                        holdOrphanAt_ = base;
                }
                feed(data, n, base + off);
                holdOrphanAt_ = ~std::uint64_t{0};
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
        lastWhole = !ended;
    }
    outcome.endMark = outcome.endMark || endMet;
    outcome.cutAtClusterEnd = lastWhole && !outcome.endMark && !report_.stopped;
    if (!leaveOpen || outcome.endMark || report_.stopped)
        sets.Flush();
    results_.FoundFileCount += uncounted_;
    uncounted_ = 0;
    report_.checksumMismatches += sets.checksumMismatches - mismatchesBefore;
    if (unreadable != 0) {
        report_.unreadableFolderSectors += unreadable;
        results_.AddUnreadableFolderSectors(parentId, unreadable);
        if (control_.unreadableFolder)
            control_.unreadableFolder(UnreadableFolderSectors{PathOf(parentId), unreadable});
    }
    outcome.clustersWithEntries = std::min(stoppedIn, ci);
    return outcome;
}

bool ExfatWalker::IsVolumeTableCluster(std::uint32_t cluster) const
{
    auto within = [&](std::uint32_t first, std::uint64_t length) {
        const std::uint64_t clusters = std::max<std::uint64_t>(
            length / volume_.clusterBytes + (length % volume_.clusterBytes != 0 ? 1 : 0), 1);
        return first >= 2 && cluster >= first && cluster - first < clusters;
    };
    return (rootSets_.sawBitmap && within(rootSets_.bitmapFirstCluster, rootSets_.bitmapLength)) ||
           (rootSets_.sawUpcase && within(rootSets_.upcaseFirstCluster, rootSets_.upcaseLength));
}

void ExfatWalker::FinishRoot()
{
    FinishOrKeepCut(rootSets_, rootId_, rootOpen_ && rootCut_);
    rootOpen_ = false;
    collectExtents_ = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(fileExtents_);
}

std::vector<std::uint32_t> ExfatWalker::FolderTail(std::uint64_t folderId, std::uint32_t last, std::uint64_t most)
{
    std::vector<std::uint32_t> tail;
    if (!tailBitmap_) {
        tailBitmap_.emplace(FindExfatAllocationBitmap(volume_));
        tailBits_.emplace(volume_, *tailBitmap_);
    }
    for (std::uint64_t c = std::uint64_t{last} + 1; tail.size() < most; ++c) {
        if (c > 0xFFFFFFF0u || !volume_.ValidCluster(static_cast<std::uint32_t>(c)))
            break;
        const std::uint32_t cluster = static_cast<std::uint32_t>(c);
        // A bit that cannot be read (or no bitmap found) leaves it to the
        // entries.
        const std::optional<bool> inUse = tailBitmap_->Empty() ? std::nullopt : tailBits_->InUse(cluster);
        if (Has(cluster, kFolderQueued) || IsWalked(cluster) || IsVolumeTableCluster(cluster) || inUse == true)
            break;
        std::uint8_t sector[512];
        SectorReadReport read;
        ReadBytesFrom(*volume_.device, volume_.ClusterByte(cluster), sector, sizeof sector, &read);
        // A sector that cannot be read may have held the folder's entries:
        // it is counted as the walk counts the folder's own, and the tail
        // ends there (what lies behind it cannot be told to be the folder's).
        if (read.unreadableSectors != 0) {
            ReportMissingFolderSectors(folderId, read.unreadableSectors);
            break;
        }
        if (read.bytesRead != sizeof sector)
            break;
        // Entries of deleted sets only (file, stream and name entries), up
        // to the first unused one, beginning as a folder's cluster does.
        bool deletedOnly = IsExfatDirectoryStart(sector);
        for (std::size_t e = 0; e < sizeof sector && sector[e] != 0 && deletedOnly; e += kExfatEntrySize) {
            const std::uint8_t t = sector[e];
            deletedOnly = (t & 0x80) == 0 && (IsExfatFileType(t) || IsExfatStreamType(t) || IsExfatNameType(t));
        }
        if (!deletedOnly)
            break;
        tail.push_back(cluster);
    }
    return tail;
}

std::vector<std::uint32_t> ExfatWalker::RootCandidates()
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

void ExfatWalker::ReportMissingFolderSectors(std::uint64_t folderId, std::uint64_t sectors)
{
    report_.unreadableFolderSectors += sectors;
    results_.AddUnreadableFolderSectors(folderId, sectors);
    if (control_.unreadableFolder)
        control_.unreadableFolder(UnreadableFolderSectors{PathOf(folderId), sectors});
}

const std::uint8_t* ExfatWalker::ReadDirectoryBytes(const std::vector<std::uint32_t>& clusters, std::size_t ci,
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

bool ExfatWalker::BeginsWithEntries(const std::uint8_t* data, std::size_t n)
{
    for (std::size_t e = 0; e + kExfatEntrySize <= std::min<std::size_t>(n, 512); e += kExfatEntrySize)
        if (IsExfatDirectoryEntryType(data[e]))
            return true;
    return false;
}

bool ExfatWalker::NextBlockGoesOn(const std::vector<std::uint32_t>& clusters, std::size_t ci, std::uint64_t at)
{
    std::uint8_t sector[512];
    SectorReadReport read;
    const std::uint8_t* data = ReadDirectoryBytes(clusters, ci, at, sizeof sector, sector, read);
    return read.unreadableSectors == 0 && read.bytesRead == sizeof sector && BeginsWithEntries(data, sizeof sector);
}

std::string ExfatWalker::PathOf(std::uint64_t folderId) const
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

void ExfatWalker::ReportFolderPastTheEnd(const ExfatEntrySet& set, std::uint64_t parentId)
{
    const std::uint64_t bytes = std::clamp<std::uint64_t>(set.dataLength, volume_.clusterBytes,
                                                          std::max<std::uint64_t>(kExfatMaxDirectoryBytes, volume_.clusterBytes));
    const std::uint64_t sectors = (bytes + 511) / 512;
    report_.unreadableFolderSectors += sectors;
    // The folder is not placed: a save of its parent is the one that misses its files.
    results_.AddUnreadableFolderSectors(parentId, sectors);
    if (!control_.unreadableFolder)
        return;
    std::string path = PathOf(parentId);
    if (path != "/")
        path += '/';
    path += set.name.empty() ? "DIR_" + std::to_string(set.firstCluster) : set.name;
    control_.unreadableFolder(UnreadableFolderSectors{std::move(path), sectors});
}

bool ExfatWalker::IsOrphanFolder(const ExfatEntrySet& set)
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

void ExfatWalker::SetPlace(std::uint64_t id, std::uint64_t parent, std::string part, bool whole)
{
    places_.push_back(FolderPlace{id, parent, std::move(part), whole});
}

void ExfatWalker::Take(const ExfatEntrySet& set, std::uint64_t parentId)
{
    // A file without file entry that a head kept begins: it waits to see
    // whether the head is the rest of a set cut elsewhere.
    if (set.orphan && set.entryByte == holdOrphanAt_ && !IsOrphanFolder(set) &&
        cutSets_.HoldOrphan(holdOrphanAt_, set, parentId))
        return;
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
    staging_.Stage(set, parentId, (date << 16) | time, located, index_ && located);
    if (++uncounted_ >= kCountEvery) {
        results_.FoundFileCount += uncounted_;
        uncounted_ = 0;
    }
    if (control_.liveFile && !set.name.empty())
        control_.liveFile(set.name);
}

void ExfatWalker::FlushBatch()
{
    results_.FoundFileCount += uncounted_;
    uncounted_ = 0;
    staging_.HandOver(results_, index_);
}

void KeepExfatFound(std::optional<ExfatWalker>& walker)
{
    if (!walker)
        return;
    try {
        walker->FinishCutSets();
        walker->FlushBatch();
    } catch (const std::bad_alloc&) {
    }
}

void AddExfatMiscFolder(ScanResults& results)
{
    auto lock = results.Lock();
    results.AddPendingDirectory(kMiscFolderName, 0, kMiscFolderId, 0, 0, CurrentFatTimeWord());
}

}  // namespace torvane
