// Which FAT volumes a Deep sweep found, and which volume each directory
// belongs to.
//
// A volume is known from a boot sector whose geometry places a directory
// (its sector = self cluster x sectors per cluster + the cluster-0 sector,
// inside the volume), or, without a boot sector, from two directories whose
// sectors and clusters fit one power-of-two cluster size and one cluster-0
// sector. Each directory then carries its volume's number and cluster-0
// sector, which is the key its folders are filed under (fsKey). A boot
// sector that placed no directory and matches no volume so found still
// makes a volume when its root holds a file or folder entry (a volume whose
// files all lie in the root, as on many cards): such volumes come last.
// The folders' own layout wins over a boot sector's: a folder that a boot
// sector places alone while more folders share its layout under another
// cluster size is left to those (a volume formatted anew with another
// cluster size over its old folders), and a volume known from its folders
// takes no FAT or root position from a boot sector or range geometry whose
// cluster size or cluster-0 sector they contradict.
//
// Cost: every lookup is a hash lookup keyed by (sectors per cluster,
// sector - self x sectors per cluster), built once per pass, so a pass is
// linear in rows (there are at most eight cluster sizes).
//
// The steps lie in four files: deep_fat_assign.cpp pairs folders and boot
// sectors into volumes; deep_fat_start_search.cpp finds where a volume's
// FATs lie; deep_fat_merge.cpp merges the runs of directory-looking sectors
// into the folder rows; deep_fat_root_names.cpp reads the roots' names.
#pragma once

#include "fsrecovery/deep/deep_tables.h"
#include "fsrecovery/fat/fat_chain.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/store/scan_results.h"
#include "fsrecovery/store/scan_sink.h"
#include "platform/device.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvane {

// Phase 1 looks at this many boot sectors at most.
inline constexpr std::size_t kMaxBootRowsForPhase1 = 65535;
// The largest FAT16 root area taken for a layout's own when the boot sector
// does not give its size (8192 entries; formatters write 512).
inline constexpr std::uint64_t kMaxFat16RootSectors = 512;

struct DeepFatStepContext {
    ScanResults& results;
    DeepTables& tables;
    CurrentPartition& partition;   // its descriptor holds the volume loaded last
    Device& device;
    ScanSink* sink = nullptr;
    std::function<bool()> stop;    // only the FAT-start search tests it
};

// Shows `text` as the scan's current step (when the context has a sink).
void DeepFatStepText(DeepFatStepContext& ctx, const std::string& text);
// Drops the folder rows already placed in a file system.
void PurgePlacedFolderRows(DeepTables& t);

// MergeContinuationRunsIntoFolders: the runs of directory-looking sectors
// become folder rows (continuation rows), each of the volume that holds its
// sector: the volume that begins nearest in front of it and does not end
// before it (a volume known from its folders alone has no known end; a
// sector in front of every volume goes to the first of those). Its cluster
// is counted in that volume's layout, and a cluster that the volume's FAT
// gives out is passed over (its folder is read along its chain), as the
// sweep does for the range's own layout. In a volume laid out otherwise
// than the range (every volume, where the range's layout is unknown), each
// of its clusters among the sectors a row stands for (FatContinuationRun::sectors)
// is taken so, the first of those sectors in it giving the row's sector,
// date and time; a folder's own first cluster and a FAT32 root cluster are
// passed over. Not `final` (while volumes may
// still be found): only volumes whose extent a boot sector gave take rows,
// the others wait; `final`: a sector that no volume holds is left out.
// A sector left out (no volume holds it, or it lies in front of the data
// area of the one that does, and not in its FAT16 root area) is kept in
// sectorsOfNoVolume; after the last merge the sink's Notice tells how many
// folders they would have been (FoldersOfNoVolumeText). A cluster that its
// volume's FAT gives out is noted among the later clusters of folders
// (liveContinuationSectors, by its first sector), as the sweep notes them
// in the range's own layout. The last merge first takes back the later
// clusters the sweep noted (where the range's FAT gives them out) in a
// volume laid out otherwise whose own FAT does not: continuation runs,
// as the sweep makes them where the range's FAT does not give a cluster out;
// so it does with every cluster of such a volume in the runs of sectors the
// range's FAT gives out (liveRuns), and notes those its FAT gives out among
// the later clusters of its folders.
void MergeContinuationRunsIntoFolders(DeepFatStepContext& ctx, bool final);

// The folders that the directory-looking sectors `sectors` would have been:
// one per run of them, as the sweep notes a run once per cluster of the
// range's layout (`sectorsPerCluster`, 0 when unknown); a run goes on past
// one sector that does not look so by its first entry.
std::uint64_t FolderRunsOfSectors(std::vector<std::uint64_t> sectors, std::uint32_t sectorsPerCluster);

// What the end of a Deep scan over a range says of the `folders` it left
// out as folders of no volume it found: why, and what finds them.
std::string FoldersOfNoVolumeText(std::uint64_t folders);

// The index of the FileSystemTable row whose volume holds `sector` (as the
// merge places a continuation row); `extentsOnly`: among the volumes whose
// extent a boot sector gave.
std::optional<std::size_t> FileSystemHoldingSector(const std::vector<FatFileSystemRow>& rows, std::uint64_t sector,
                                                   bool extentsOnly);

// The later clusters of folders the sweep noted (liveContinuationSectors)
// whose sectors the volume of FileSystemTable row `index` holds (as the
// merge places a continuation row), numbered in that volume's own layout:
// the sweep numbers them in the range's layout, which another volume of the
// range does not share. A sector in front of the volume's cluster 2, or
// not the first of one of its clusters, is none.
std::vector<std::uint32_t> LiveContinuationsOfVolume(const DeepTables& tables, std::size_t index);

// The partition a FileSystemTable row's volume is listed and saved through
// (its own extent where its boot sector told it).
CurrentPartition VolumePartitionOfRow(const FatFileSystemRow& row, const CurrentPartition& partition);
// The volume a FileSystemTable row's folders are read from: the one they
// are listed and saved through.
FatVolume VolumeOfRow(const DeepFatStepContext& ctx, const FatFileSystemRow& row);
// Whether the FAT of the volume `fsKey` still gives out `cluster` (a cell
// neither free nor bad; where the first FAT's cell is free, the second
// FAT's). False when the volume or its FAT is not known. Each volume's FATs
// are opened once for all the clusters asked about: their sectors are read
// in batches the next questions reuse, not again per cluster. The
// FileSystemTable must not change while the judge is used.
class ClusterUseJudge {
public:
    explicit ClusterUseJudge(DeepFatStepContext& ctx) : ctx_(ctx) {}
    bool InUse(std::uint64_t fsKey, std::uint32_t cluster);

private:
    struct Fats {
        const FatFileSystemRow* row = nullptr;  // null: no volume of that key
        FatVolume volume;
        std::unique_ptr<FatTable> first, second;
    };
    Fats& FatsOf(std::uint64_t fsKey);

    DeepFatStepContext& ctx_;
    std::map<std::uint64_t, Fats> byKey_;
};


// Searches the FAT in front of the cluster-0 sector of `row` (firstFAT 0):
// both hits go to the row and the descriptor; with both, SPF and Root Start
// follow. `maxSectors` 0: no limit but the window.
void SearchFatStart(DeepFatStepContext& ctx, FatBootRow& row, std::uint64_t maxSectors = 0);

// The geometry from the first boot sector (no folder row after the merge):
// the FAT search when "firstFAT" is 0, then the descriptor from row 0.
void LoadGeometryFromFirstBootSector(DeepFatStepContext& ctx);

// WalkFatRootDirectory: 2 when the loaded volume's root holds two named entries, else 0.
int WalkFatRootDirectory(DeepFatStepContext& ctx);

// MatchFoundFileSystem: true when a FileSystemTable row's cluster-0 sector
// lies less than 10 sectors from `value`; `value` becomes the row's and
// `*row` its index.
bool MatchFoundFileSystem(const DeepTables& tables, std::uint64_t& value, std::size_t* row = nullptr);

// A FileSystemTable row holding boot row `boot`'s geometry.
FatFileSystemRow FileSystemRowOfBoot(const FatBootRow& boot);

// AssignDirectoriesToFileSystems (quick: phase 1 only, no texts). After
// phase 2, the volumes of boot sectors alone (see above) are added.
void AssignDirectoriesToFileSystems(DeepFatStepContext& ctx, bool quick);

// ManageMultipleFileSystems: the FAT-start search of every row without one.
void ManageMultipleFileSystems(DeepFatStepContext& ctx);

// CollectRootDirectoryNames (quick: the first file system only).
void CollectRootDirectoryNames(DeepFatStepContext& ctx, bool quick);

// Loads FileSystemTable row `index` into the context's descriptor; false when there is none.
bool LoadFileSystemRow(DeepFatStepContext& ctx, std::size_t index);

// The texts.
inline constexpr char kPhase1Text[] = "Analyzing The Data For File Systems Phase 1 \\ 2   ...";
inline constexpr char kPhase2Text[] = "Analyzing The Data For File Systems Phase 2 \\ 2   ...";

}  // namespace torvane
