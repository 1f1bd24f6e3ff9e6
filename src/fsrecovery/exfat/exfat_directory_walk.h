// The walk of an exFAT volume's directories, shared by the Basic scan and
// the Deep Search's lost-directory search.
//
// The walk goes breadth-first from the root, deleted entry sets included:
// every folder becomes a pending directory (its own id is its first
// cluster, the root's children have the root's cluster as their parent:
// ExfatRootFolderId) and every file a FoundEntry (own id: the device sector
// of its first cluster; size: its DataLength). On damaged media: a 0x00
// entry whose zeros reach the end of a read block ends a folder only when
// the folder's next block does not begin with entries; a set whose file
// entry was wiped is a file (a folder, when its first cluster begins with
// entries); a folder read without its FAT chain takes a guessed cluster
// only when it begins with entries. The files found are staged in large
// blocks and handed to the results and the file index in batches.
//
// Safety: every directory is walked once (a folder that names itself or an
// ancestor does not loop), chains end at a cluster met before, and
// directory lengths are bounded by the format's 256 MiB.
#pragma once

#include "disk/sector_reader.h"
#include "fsrecovery/exfat/exfat_cut_sets.h"
#include "fsrecovery/exfat/exfat_entry_set.h"
#include "fsrecovery/exfat/exfat_file_index.h"
#include "fsrecovery/exfat/exfat_file_staging.h"
#include "fsrecovery/exfat/exfat_scan.h"
#include "fsrecovery/exfat/exfat_volume.h"
#include "fsrecovery/store/flat_id_map.h"
#include "fsrecovery/store/scan_results.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvane {

// The walk of directories of one volume: the queue, the clusters walked, and
// what the walk hands to the results. The helpers declared inline are
// defined in exfat_directory_walk.cpp, the one file that calls them, so that
// the walk's inner loops keep them inlined.
class ExfatWalker {
public:
    ExfatWalker(ScanResults& results, const ExfatVolume& volume, ExfatFileIndex* index,
                const ExfatScanControl& control, ExfatScanReport& report);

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
    // as missing. A file's set cut by the end of the clusters a walk reads,
    // and every cluster whose entries begin with the rest of a set, are
    // kept (ExfatCutSets) until FinishCutSets.
    void SweepFollows() { sweepFollows_ = keepCuts_ = true; }

    // Joins the sets kept with the cluster heads that go on with them and
    // hands them over (with what they have where none does), and the sets
    // without file entry held with the heads that joined none. The walks
    // after it finish their cut sets where they end.
    void FinishCutSets();

    // Walks the root directory (its children get the root's folder id).
    void WalkRoot(std::uint32_t rootCluster);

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
    void WalkRootRest();

    const ExfatScanReport& Report() const { return report_; }

    // Walks the queued folders, including those the walks add.
    void WalkQueue();

    // Walks a directory found by the sweep at device byte `startByte` (inside
    // `cluster`), through the following clusters while the entries go on.
    void WalkLost(std::uint32_t cluster, std::uint64_t startByte);

private:
    // A folder waiting for its walk.
    struct QueuedDirectory {
        ExfatAllocation allocation;
    };

    // How a walk of a folder's clusters ended: at its end mark, or else
    // after how many of the clusters (the one that held data that are no
    // entries not counted).
    struct WalkOutcome {
        bool endMark = false;
        std::size_t clustersWithEntries = 0;
        // The walk read its last cluster to the end: a set open there is
        // cut by the cluster's end and may go on at the start of another.
        bool cutAtClusterEnd = false;
    };

    // Finishes the set `sets` holds open where a walk of folder `parentId`
    // stopped (with `cutAtClusterEnd`: at the end of a cluster), or keeps it in cutSets_ when it may go on in a
    // cluster met elsewhere.
    inline void FinishOrKeepCut(ExfatEntrySetAssembler& sets, std::uint64_t parentId, bool cutAtClusterEnd);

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
    inline WalkOutcome WalkClusters(const std::vector<std::uint32_t>& clusters, std::uint64_t firstOffset,
                                    std::uint64_t parentId, bool clustersGuessed, bool firstKnown,
                                    ExfatEntrySetAssembler& sets, bool leaveOpen = false, bool resume = false);

    // Whether `cluster` holds a part of the allocation bitmap or the up-case
    // table, as the root's entries read so far place them.
    inline bool IsVolumeTableCluster(std::uint32_t cluster) const;

    // The clusters behind a folder's last one (`last`) that still hold its
    // entries, at most `most`: those that follow it one after the other
    // while the allocation bitmap gives them to nobody (or cannot be read)
    // and their first sector holds deleted entries only. Some drivers shrink a folder to its
    // last entry in use as its files are deleted: the clusters it gave up
    // hold the entries of the files deleted, and a folder emptied claims
    // one cluster. Read when the folder's own clusters are full of entries
    // to their end (no end mark). A first sector there that cannot be read
    // ends the tail and is reported among the unreadable sectors of folder
    // `folderId`.
    inline std::vector<std::uint32_t> FolderTail(std::uint64_t folderId, std::uint32_t last, std::uint64_t most);

    // Hands over a set of the root still held open.
    inline void FinishRoot();

    // The clusters WalkRootRest reads as the root's rest, in the order of
    // their numbers; none when they could be another folder's.
    inline std::vector<std::uint32_t> RootCandidates();

    // Sectors of folder `folderId` that the walk could not find.
    inline void ReportMissingFolderSectors(std::uint64_t folderId, std::uint64_t sectors);

    // The `n` bytes at device byte `at` (a part of clusters[ci]): from the
    // clusters read ahead when they hold them, else read into `buffer`. A
    // whole cluster is read together with the directory clusters that follow
    // it on the device and are walked next (the rest of this folder, then the
    // first clusters of the folders queued), as one read of up to
    // kReadAheadBytes: folders a formatter or the system wrote one after the
    // other cost one read for many, not one each. The bytes are those the
    // single reads would give; a read ahead that meets an unreadable sector
    // is dropped and the cluster read alone.
    inline const std::uint8_t* ReadDirectoryBytes(const std::vector<std::uint32_t>& clusters, std::size_t ci,
                                                  std::uint64_t at, std::size_t n, std::uint8_t* buffer,
                                                  SectorReadReport& read);

    static constexpr std::size_t kReadAheadBytes = 256 * 1024;

    // Whether the entries of the first sector of `n` bytes (or of all, when
    // fewer) hold an entry of a kind directories hold: after an end mark,
    // the folder goes on there.
    static inline bool BeginsWithEntries(const std::uint8_t* data, std::size_t n);

    // Whether the folder's block at device byte `at` (in clusters[ci])
    // begins with entries: its first sector, from the clusters read ahead
    // when they hold it. An unreadable sector does not go on.
    inline bool NextBlockGoesOn(const std::vector<std::uint32_t>& clusters, std::size_t ci, std::uint64_t at);

    // The path of a folder as the walk met it ("/" for the root), made from
    // the places of its folder and their parents when asked for (only the
    // reports of unreadable folders ask).
    inline std::string PathOf(std::uint64_t folderId) const;

    // Folder `set` of folder `parentId` lies past the end of the source:
    // its sectors are reported as unreadable (one cluster at least, at most
    // a folder's most).
    inline void ReportFolderPastTheEnd(const ExfatEntrySet& set, std::uint64_t parentId);

    // Whether an orphan set (no file entry, so no attributes) is a folder:
    // its data are whole clusters, all written, within a folder's most, and
    // its first cluster begins as a folder's entries do.
    inline bool IsOrphanFolder(const ExfatEntrySet& set);

    // Folder `id` lies in folder `parent` under the name `part` (with
    // `whole`: `part` is its whole path).
    inline void SetPlace(std::uint64_t id, std::uint64_t parent, std::string part, bool whole);

    inline void Take(const ExfatEntrySet& set, std::uint64_t parentId);

public:
    // Hands the files staged so far to the index and the results
    // (ExfatFileStaging::HandOver), and counts them.
    void FlushBatch();

private:
    ScanResults& results_;
    const ExfatVolume& volume_;
    ExfatFatReader fat_;
    ExfatFileIndex* index_;
    const ExfatScanControl& control_;
    ExfatScanReport& report_;
    std::deque<QueuedDirectory> queue_;
    // The allocation bitmap, found when a folder is first read past its
    // length (FolderTail).
    std::optional<ExfatAllocationBitmap> tailBitmap_;
    std::optional<ExfatBitmapReader> tailBits_;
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

    static constexpr std::uint64_t kCountEvery = 256;   // files staged between two counts
    ExfatFileStaging staging_;       // the files found and not yet handed over (FlushBatch)
    std::uint64_t uncounted_ = 0;   // files staged and not yet in FoundFileCount
    std::uint64_t currentParent_ = 0;
    bool sweepFollows_ = false;
    // The sets cut by the end of a walk and the heads of clusters that may
    // go on with them (Deep Search); keepCuts_ while they are kept.
    ExfatCutSets cutSets_;
    bool keepCuts_ = false;
    // The device byte of the head being fed whose stream begins a set
    // without file entry (held in cutSets_ when it is finished), else ~0.
    std::uint64_t holdOrphanAt_ = ~std::uint64_t{0};
    bool rootCut_ = false;  // the root's last walk read its last cluster to the end
    // Both hand every finished set to Take (set up by the constructor).
    ExfatEntrySetAssembler sets_;
    // The root's sets (the root's volume entries with them): a set of a
    // root read without its chain may be held open while other folders are
    // walked (WalkRootRest).
    ExfatEntrySetAssembler rootSets_;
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
void KeepExfatFound(std::optional<ExfatWalker>& walker);

// Adds the folder that collects what has no folder of its own
// ("KZU_Miscellaneous") to `results`.
void AddExfatMiscFolder(ScanResults& results);

}  // namespace torvane
