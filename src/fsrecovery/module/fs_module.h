// What the session needs of one kind of file system, as one record per
// FsKind.
//
// Each module (fsrecovery/fat, fsrecovery/exfat, fsrecovery/ntfs) fills its
// record in its own folder; fsrecovery/fs_module_table.h lists them and finds
// the record of a kind. The session reaches a kind's scans, logs and list
// layout only through the record; the results reach it through the volume
// (FileSystemVolume::Module()). The record is plain data: function pointers
// and values that describe what a kind's scans do, no behaviour of its own
// and no test of which kind it is.
#pragma once

#include "disk/fs_kind.h"
#include "disk/volume_geometry.h"
#include "fsrecovery/store/folder_ids.h"
#include "fsrecovery/store/found_entry.h"
#include "fsrecovery/store/recovered_folder.h"
#include "fsrecovery/store/scan_control.h"
#include "fsrecovery/store/scan_results.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace torvane {

class DeepSweeper;
class DeepTables;
class FileSystemVolume;

// A Basic scan of one volume: what it works on and what it hands back.
struct BasicScanRun {
    ScanControl& control;         // stop, counters, sink, interim period
    CurrentPartition& partition;  // opened, clamped, with the boot sector's geometry
    ScanResults& results;
    // The volume read, set as soon as the scan has one: a scan that fails
    // midway still lists and saves what it found.
    std::shared_ptr<FileSystemVolume> volume;
    // Work the scan leaves for after the steps that place what it found (the
    // FAT scan's file count of the folders the steps add); may stay empty.
    std::function<void()> afterSteps;
    // For the shared lost-directory steps on exFAT: the id the root's own
    // folders name as their parent besides 0 (the root's cluster the scan
    // walked, ExfatRootFolderId; kExfatUnknownRootId while none was). The
    // FAT16 and FAT32 steps do not read it.
    std::uint64_t rootFolderId = kExfatUnknownRootId;
};

// The seven cells of a file row of the scan log (the log's file table).
using ScanLogFileCells = std::array<std::string, 7>;

// What a file row of the scan log is read against: the root the log names
// and whether the log holds a folder at cluster 5.
struct ScanLogRowRules {
    std::uint32_t rootCluster = 0;
    bool folderAtCluster5 = false;
};

// When the found-file count a search shows is the number of files in the
// store (ScanResults::FoundEntries) rather than the count the scan keeps.
enum class FoundFileCountSource {
    Scan,            // the scan counts files it does not store (a FAT folder's files)
    StoreAfterScan,  // the scan hands its files to the store when it ends: its own count until then
    Store,           // every file the scan finds goes to the store at once
};

struct FsModule {
    FsKind kind = FsKind::Unknown;

    // ---- Basic scan
    // The scan job runs these in one order for every kind: whether the boot
    // sector lets the scan start, the layout worked out from the data where
    // it does not, the geometry copied into the descriptor, what the scan
    // takes before it reads, the scan, and the steps after it.
    //
    // Runs the kind's scan on the prepared partition; the volume goes to run.volume.
    void (*basicScan)(BasicScanRun& run) = nullptr;
    // Whether the scan can start, given the shared boot-sector reader's word
    // (`readerAccepted`: it read a layout it accepts into the partition's
    // geometry). Null: that word. A scan that checks the boot sector itself
    // (and works the layout out from the folders when it must) starts on a
    // boot sector the shared reader refuses.
    bool (*bootSectorLetsScanStart)(bool readerAccepted) = nullptr;
    // Works the volume's layout out from its data into partition.Geometry
    // when neither the boot sector nor the partition search gave one; true
    // when it did (the user is then told that the layout is a guess). Null:
    // without the boot sector's layout there is nothing the scan can read.
    bool (*deriveGeometry)(ScanControl& control, CurrentPartition& partition) = nullptr;
    // Where the copy of the boot sector that the shared reader tries lies,
    // in sectors past the boot sector (0: none is tried). The text of a
    // layout worked out by deriveGeometry names it.
    std::uint64_t bootSectorCopyOffset = 0;
    // Completes `geometry`, a copy of what a partition search learnt of a
    // volume whose boot sector is gone (its cluster size a valid one), with
    // the values the scan assumes where the search gave none, when it is
    // whole enough to read the volume with; false when it is not (a layout
    // that a pair of folders merely suggests). `descriptor`: the partition,
    // below whose first sector nothing of the volume lies. Null: the scan
    // never reads with the search's geometry.
    bool (*completeSearchGeometry)(VolumeGeometry& geometry, const PartitionDescriptor& descriptor) = nullptr;
    // What the search's geometry gave, as the end of a scan read with it
    // names it after the kind's name (": its FATs, root folder and clusters").
    const char* searchGeometryText = "";
    // Copies the geometry the scan reads with into the partition's
    // descriptor (the values of the kind's own structures among them).
    void (*copyGeometry)(PartitionDescriptor& descriptor, const VolumeGeometry& geometry) = nullptr;
    // What the scan takes of the partition and the counters before it reads,
    // whether or not it can (may be null).
    void (*prepareScan)(BasicScanRun& run) = nullptr;
    // Runs after the scan, after a stop or a failure too, on whatever was
    // found: the steps that place the found folders, and what the scan left
    // for after them. Null: the scan placed everything itself.
    void (*afterScanSteps)(BasicScanRun& run) = nullptr;

    // ---- Deep scan
    std::unique_ptr<DeepSweeper> (*makeDeepSweeper)() = nullptr;
    // Forgets what a range without a usable boot sector left in `partition`
    // before the sweep. Null: its geometry and its exFAT positions; a
    // reader that finds its way from the positions the boot region gave
    // keeps those.
    void (*prepareDeepRange)(CurrentPartition& partition) = nullptr;

    // ---- Scan logs
    // The volume of a loaded Basic log, read from the logged partition.
    std::shared_ptr<FileSystemVolume> (*loadedVolume)(const CurrentPartition& partition) = nullptr;
    // The volumes of a loaded Deep log: from the log's file-system table
    // (FAT), or from the partition and the loaded results. The FAT file
    // systems the table holds are published already; NTFS and exFAT publish
    // the file system they read as the found one, as their sweeps do.
    // `stop` (may be empty) ends the reads they make early: the volumes are
    // then of no use, the loading being stopped.
    std::vector<std::shared_ptr<FileSystemVolume>> (*loadedDeepVolumes)(const CurrentPartition& partition,
                                                                        ScanResults& results, DeepTables& tables,
                                                                        const std::function<bool()>& stop) = nullptr;
    // A found entry as a file row of the log, and what a row says of its
    // entry beyond the ids and the size (the deleted mark, where the root's
    // files are filed). Null: the plain row (the stamp, the index mark and
    // the NTFS deleted mark), kept in the session.
    ScanLogFileCells (*logRowOfEntry)(const FoundEntry& entry, std::time_t scanTime) = nullptr;
    void (*readLogRow)(const ScanLogFileCells& row, const ScanLogRowRules& rules, FoundEntry& entry) = nullptr;
    // The scans count the miscellaneous folder with the folders they found
    // (a loaded log counts it the same way).
    bool basicCountsMiscFolder = false;
    bool deepCountsMiscFolder = false;
    // Where the found-file count comes from (SearchSession::RefreshFoundFileCount).
    FoundFileCountSource foundFileCount = FoundFileCountSource::Scan;
    // The Basic scan's place on the volume jumps back and forth (it follows
    // folders, which lie anywhere): its progress bar only moves forward.
    bool progressOnlyForward = false;

    // ---- Folders and the file list
    // How the store files the kind's folders (ids by cluster, which steps
    // place the lost ones, a root with an id of its own): told to the
    // results with the kind (SetResultsKind).
    FolderFiling folderFiling;
    // The folder id under which the root's own files are filed.
    std::uint64_t (*rootFolderId)(const VolumeGeometry& geometry) = nullptr;
    // The volume names its lost sub-folders from a folder's entries before
    // the folder's children are listed, expanded or saved.
    bool namesLostFolders = false;
    // The date and time cells of a folder row of the file list.
    void (*folderDateCells)(const RecoveredFolder& folder, std::time_t now, std::string& date,
                            std::string& time) = nullptr;
    // A Deep file row of the kind names the volume it was listed from by
    // that volume's row (SaveRow::volumeRow): the row is read from that
    // volume, whatever key it carries.
    bool rowsNameTheirVolume = false;

    // ---- Saving
    // The writer lists a file's clusters before it copies a byte (the copy
    // an Open makes says so until the first byte comes).
    bool writerListsClustersFirst = false;
};

}  // namespace torvane
