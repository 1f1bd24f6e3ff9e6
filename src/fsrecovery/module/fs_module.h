// What the session needs of one kind of file system, as one record per
// FsKind.
//
// Each module (fsrecovery/fat, fsrecovery/exfat, fsrecovery/ntfs) fills its
// record in its own folder; fsrecovery/fs_module_table.h lists them and finds
// the record of a kind. The session reaches a kind's scans, logs and list
// layout only through the record; the results reach it through the volume
// (FileSystemVolume::Module()). The record is plain data: function pointers
// and flags, no behaviour of its own.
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
    // Work the scan leaves for after the shared lost-directory steps (the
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
    // Runs the kind's scan on the prepared partition; the volume goes to run.volume.
    void (*basicScan)(BasicScanRun& run) = nullptr;
    // The reader checks the boot sector itself (and derives the geometry
    // from the folders when it must): a boot sector the shared reader
    // refuses does not stop the scan.
    bool readerChecksBootSector = false;
    // The FAT family's shared steps: a geometry derived from the data when
    // the boot sector gives none (unless the reader checks the boot sector
    // itself), and the lost-directory steps after the scan. Without them the
    // scan needs the boot sector's geometry.
    bool fatFamilySteps = false;
    // The partition takes the NTFS values of the geometry too.
    bool copiesNtfsGeometry = false;

    // ---- Deep scan
    std::unique_ptr<DeepSweeper> (*makeDeepSweeper)() = nullptr;
    // A range without a usable boot sector keeps the positions the boot
    // region gave (the exFAT reader finds its way from them).
    bool keepsExfatPositions = false;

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

    // ---- Folders and the file list
    // The folder id under which the root's own files are filed.
    std::uint64_t (*rootFolderId)(const VolumeGeometry& geometry) = nullptr;
    // The volume names its lost sub-folders from a folder's entries before
    // the folder's children are listed, expanded or saved.
    bool namesLostFolders = false;
    // The date and time cells of a folder row of the file list.
    void (*folderDateCells)(const RecoveredFolder& folder, std::time_t now, std::string& date,
                            std::string& time) = nullptr;
};

}  // namespace torvane
