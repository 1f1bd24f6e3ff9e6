// The working tables of a Deep Search, typed.
//
// A Deep scan reads every sector of a range and writes what it meets into
// these tables; the steps after the sweep read them to decide which FAT
// volumes exist, which volume each directory belongs to, and where each
// directory goes in the results tree:
//  - BootSecTable: every FAT16/FAT32 boot sector met, with the geometry it names;
//  - folders (once DirTable): every directory first cluster (a sector that
//    begins with the "." and ".." entries), later with its file system and
//    that file system's cluster-0 sector;
//  - continuationRuns (once NewListTable): the first sector of every other
//    run of sectors that look like directory entries (continuation clusters
//    of directories whose first cluster is gone);
//  - FileSystemTable: one row per FAT volume found, keyed by its cluster-0
//    sector (the key every folder of that volume carries: RecoveredFolder::fsKey);
//  - PartitionExtentTable: the extents of the partitions of the disk scanned.
//
// Numbers stay numbers. Where the steps sort a cluster number "as text read
// as a number", they use SortKey32 (a 32-bit signed saturating parse of the
// decimal text: every value above 2147483647 sorts as 2147483647, so
// 4294967295, "no file system", sorts last), and every sort is stable.
//
// Threads: the tables are written by the Deep scan job's own thread only
// (its incremental passes run there too, between chunks); other threads read
// the found file systems through FileSystemsSnapshot(), which the sweep
// refreshes with Publish(). After the job has ended, the session's thread
// may read them directly.
#pragma once

#include "disk/volume_geometry.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvane {

// The sort key of a number the steps sort as text: its decimal text read
// as a 32-bit signed value, saturating at 2147483647.
inline std::int32_t SortKey32(std::uint64_t value)
{
    return value > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<std::int32_t>(value);
}

// FatFolderRow::fileSystem of a folder that belongs to no file system.
inline constexpr std::uint32_t kNoFileSystem = 0xFFFFFFFFu;

// One BootSecTable row (and the geometry part of a FileSystemTable row).
struct FatBootRow {
    std::uint64_t sector = 0;  // the boot sector (0 for a volume derived from its folders)
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t rootSectors = 0;  // the FAT16 root area's length
    std::uint64_t rootStart = 0;    // FAT32 root cluster, FAT16 first root sector
    std::uint32_t reservedSectors = 0;
    std::uint64_t cluster0Start = 0;  // where cluster 0 would lie: the volume's key
    std::uint64_t firstFat = 0;       // first sector of the first FAT (0: unknown)
    std::uint64_t secondFat = 0;      // first sector of the second FAT
    std::uint64_t totalSectors = 0;   // the sector after the volume
    std::string partType;             // "FAT16" or "FAT32"
};

// One FileSystemTable row: a FAT volume found in the range.
struct FatFileSystemRow : FatBootRow {
    std::uint64_t endSector = 0;  // not written by the sweep
    bool fatSearched = false;     // the FAT position was searched for
};

// One folder row: a directory's first cluster (or, merged in, a
// continuation run's cluster).
struct FatFolderRow {
    std::uint64_t sector = 0;      // the sector of its "." entry
    std::uint32_t self = 0;        // its own cluster
    std::uint32_t parent = 0;      // its parent's cluster (".." entry)
    std::uint32_t fileSystem = 0;  // 0 unassigned, n = FileSystemTable row n-1, or kNoFileSystem
    std::uint16_t date = 0;        // of its "." entry
    std::uint16_t time = 0;
    std::uint64_t cluster0Start = 0;  // its file system's cluster-0 sector (the key)
    std::string name;
    bool placed = false;  // placed in the results tree
    // With a name from the root directory: whether that entry was deleted.
    // A root folder with no entry left for it is a lost one.
    bool deleted = true;
    // A continuation run merged in: a directory cluster that does not begin
    // with "." and "..", a lost folder unless a folder reads on into it.
    bool continuation = false;
};

// One continuation run: the first sector of a run of directory-looking
// sectors that does not begin a folder.
struct FatContinuationRun {
    std::uint64_t sector = 0;
    std::uint64_t self = 0;            // the computed cluster + 1, or an entry's cluster
    bool selfIsClusterPlusOne = false; // the sweep computed the cluster from the geometry
    std::uint16_t date = 0;            // of its first entry after the long-name slots
    std::uint16_t time = 0;
    // The directory-looking sectors from `sector` on, one after the other,
    // that the row stands for: the sweep writes no row of their own for
    // them (it notes one row per cluster of the range's layout, or one per
    // run where that layout is unknown). A volume laid out otherwise may
    // hold several of its clusters there; the merge gives each its own row.
    std::uint32_t sectors = 1;
};

// One PartitionExtentTable row.
struct PartitionExtentRow {
    std::string drive;       // disk number, or a recognised file system's key text
    std::uint32_t part = 0;  // 1-based position
    std::uint64_t startSector = 0;
    std::uint64_t endSector = 0;       // at most the disk's sector count
    std::uint64_t cluster0 = 0;        // the start again
    std::uint64_t driveEndSector = 0;  // the disk's sector count
};

// A found file system as a dialog lists it (the "Found File System" list):
// the FAT volumes of FileSystemTable, or the one NTFS or exFAT file system
// the sweep of that kind read.
struct DeepFoundFileSystem {
    std::string kind;                  // "FAT16", "FAT32", "exFAT", "NTFS"
    std::uint64_t key = 0;             // the fsKey of its folders
    std::uint64_t bootSector = 0;      // its first sector, where its boot sector lies (NTFS: or lay); 0 when
                                       // not known (a FAT or exFAT volume derived from its folders)
    std::uint64_t endSector = 0;       // one past its last sector; 0 when unknown
    std::uint32_t sectorsPerCluster = 0;
};

inline constexpr std::size_t kMaxFatStartRows = 4096;

class DeepTables {
public:
    std::vector<FatBootRow> bootSectors;         // BootSecTable
    std::vector<FatFolderRow> folders;
    std::vector<FatContinuationRun> continuationRuns;
    std::vector<FatFileSystemRow> fileSystems;   // FileSystemTable
    std::vector<PartitionExtentRow> extents;     // PartitionExtentTable
    // Sectors that begin like a FAT16 FAT (media byte F8, then FF FF FF):
    // the FATs of a volume whose boot sector is gone (at most
    // kMaxFatStartRows, in the order the sweep met them).
    std::vector<std::uint64_t> fatStarts;
    // The first sectors of the clusters that begin like a folder's later
    // cluster while the FAT gives them out (the FAT known from the range's
    // first sector; the clusters in the range's layout, or in that of the
    // volume whose boot sector the sweep met last; the merge adds those of
    // another volume's layout that its own FAT gives out): the later
    // clusters of folders, among them those of a folder whose first cluster
    // damage zeroed. Each volume takes those it holds
    // (LiveContinuationsOfVolume).
    std::vector<std::uint64_t> liveContinuationSectors;
    // The runs of directory-looking sectors (first sector, count) that the
    // range's FAT gives out: a volume laid out otherwise whose folders the
    // sweep did not know of yet (one known from its folders, held as a file
    // of the range's volume) may begin clusters anywhere in them. The last
    // merge gives each such cluster to that volume (as a later cluster of
    // its folders, or as a folder row where its own FAT does not give it
    // out). At most kMaxFatContinuationRows runs.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> liveRuns;
    // The directory-looking sectors the merge left out: no volume found
    // holds them, or they lie in front of the data area of the volume that
    // does (MergeContinuationRunsIntoFolders). The end of the scan tells how many
    // folders they would have been.
    std::vector<std::uint64_t> sectorsOfNoVolume;

    // The flags the steps keep between their runs.
    bool firstPairChecked = false;     // FirstPairChecked
    bool finalAnalysis = false;        // FinalAnalysisFlag
    // The file systems (by cluster-0 sector) whose root folder names were
    // read. A pass during the sweep reads the first file system's; the
    // finishing steps read those of every other, found before or after it.
    std::vector<std::uint64_t> rootNamesRead;
    int rootWalkResult = 0;            // RootWalkResult (0 or 2)
    std::uint64_t dirSerial = 1;       // DeepDirSerial: the number of the next "DIR" name
    bool miscFolderCreated = false;    // MiscFolderCreated
    bool workersStopped = false;       // DeepWorkersStoppedFlag

    // Empties every table and resets the flags (a new scan).
    void Clear();

    // The file systems found so far, as the sweep last published them
    // (any thread).
    std::vector<DeepFoundFileSystem> FoundFileSystems() const;
    // Publishes `found` (the sweep's thread).
    void Publish(std::vector<DeepFoundFileSystem> found);
    // Publishes the one file system found, or none.
    void PublishOne(std::optional<DeepFoundFileSystem> found);

private:
    mutable std::mutex publishMutex_;
    std::vector<DeepFoundFileSystem> published_;
};

// The FAT16/FAT32 volume rows as the results of a Deep scan are listed,
// opened and saved from: each copies a FileSystemTable row into the
// descriptor of the partition the volume is read through.

// LoadFatVolumeRow: row `row` into `d`; `fallback` stands in for cells the
// row left empty (the Deep scan never leaves one empty, so it is only read
// for a row of zeros: the FAT16 root-sector rule then applies to its value).
void LoadFatVolumeRow(const FatFileSystemRow& row, PartitionDescriptor& d);

// The FAT file systems of FileSystemTable rows, as a dialog lists them.
std::vector<DeepFoundFileSystem> FoundFatFileSystems(const std::vector<FatFileSystemRow>& rows);

}  // namespace torvane
