// The road-equivalence suite: every way the program offers to get a found
// file out (a road) must give the same files with the same bytes.
//
// A road is one way from a scan to files on disk: the Basic or the Deep
// Search, saved from the results tree or from the file list, straight after
// the scan or after its scan log was written and loaded in a new session, a
// partition found by Search More Partitions and scanned, and a file opened
// through Open. For every fixture volume and disk partition (a case), each
// road's saved files are hashed and compared with the road it should agree
// with, and with the fixture's manifest.
//
// Where two roads rightly differ, one table (ExpectedDifferences) names the
// roads, the cases and the reason, and lists what differs; a case passes
// only when what differs is exactly what the table lists, no more, no less.
//
// This file holds the model (roads, cases, differences, the table) and the
// comparisons; e2e_road_suite_test.cpp runs torvane_e2e along the roads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torvane::road_suite {

// ---- the roads ------------------------------------------------------------------------

enum class Road {
    BasicTree,     // Basic Search, every folder ticked in the tree, Save
    BasicList,     // Basic Search, every folder listed, its rows selected, Save
    DeepTree,      // Deep Search with the volume's file system chosen, tree
    DeepList,      // the same, list
    BasicTreeLog,  // Basic scan log written, loaded in a new session, tree
    BasicListLog,
    DeepTreeLog,
    DeepListLog,
    FoundStandard,              // the partition found by a Standard search, Basic-scanned, tree
    FoundAdvanced,              // the same found by an Advanced search
    FoundStandardThenAdvanced,  // Advanced after Standard in one session
    FoundAdvancedThenStandard,  // Standard after Advanced in one session
    DeepDisk,                   // Deep Search of the whole disk from its first sector, no type chosen, tree
    // The Deep Search window driven as a user drives it (the drive tree, the
    // range and type it shows, Scan Now, the whole tree ticked, Save Data):
    // e2e_window_road_test.cpp, on a large sparse disk of two volumes.
    DeepWindow,
    // The Basic Search window the same way on one partition of that disk.
    BasicWindow,
};

const char* RoadName(Road road);
std::optional<Road> RoadNamed(const std::string& name);
// The road each road is compared with (nullopt: the case's first road).
// A log road is compared with its scan's road, a list road with its tree
// road, the Deep tree with the Basic tree, a found partition with the Basic
// tree of the same partition read from the table, the whole disk's Deep
// Search with the Deep tree of the partition's own range
// (CompareWholeDisk), the window's Deep road with the Deep tree of the same
// range and type and its Basic road with the Basic tree (names and bytes
// alike).
std::optional<Road> ComparedWith(Road road, bool caseHasBasic);

// ---- the cases ---------------------------------------------------------------------------

// Bytes zeroed in a copy of the image before the roads run.
struct Zeroing {
    std::uint64_t sector = 0;
    std::uint32_t offset = 0;    // within the sector
    std::uint32_t length = 512;  // may run on into the next sectors
};

// Sectors, both ends included.
struct SectorRange {
    std::uint64_t first = 0, last = 0;
};

struct RoadCase {
    std::string name;            // also the test's name: "fat32", "mbr-p5", "fat32-fats-zeroed"
    std::string image;           // the fixture image (or head, see `sparseSectors`)
    int partition = 0;           // --partition N on a disk image; 0: a volume
    std::string fs;              // the file system, chosen for the Deep Search
    // Where the volume lies when no table says so (a card whose table is
    // gone, a file system inside a logical drive): the Basic Search reads
    // this extent (as the partition the removable-media discovery shows).
    std::optional<SectorRange> volume;
    // The Deep Search's range when it is not the partition or the image.
    std::optional<SectorRange> deepRange;
    // Whose files the case holds: a manifest and its partition. Empty: the
    // fixture has no manifest and the roads are compared among themselves.
    std::string manifest;
    int manifestPartition = 0;
    std::vector<Zeroing> damage;
    bool fatsZeroed = false;     // both FATs zeroed past their first cells
    std::uint64_t sparseSectors = 0;   // the image is the head of a sparse device of this size
    // Empty when the Basic Search can read the volume; else why it cannot.
    std::string noBasicSearch;
    // A failing disk: the sector that holds the directory entries after the
    // exFAT file entry of this name (a folder's second sector) fails every
    // read that touches it, on every road.
    std::string unreadableAfterExfatEntry;
};

// The sectors of `imagePath` that fail to read in case `c` (empty: none;
// nullopt: the entry it names is not on the image).
std::optional<std::vector<SectorRange>> UnreadableSectorsOf(const RoadCase& c, const std::string& imagePath);

// Every case, in a fixed order.
const std::vector<RoadCase>& RoadCases();
const RoadCase* CaseNamed(const std::string& name);
// The roads a case runs. A FAT volume that is one of several on a disk
// image (a partition, or a volume at a place of the image given) also takes
// the whole disk's Deep Search.
std::vector<Road> RoadsOf(const RoadCase& c);
bool HasWholeDiskRoad(const RoadCase& c);
// Files each road also copies through Open.
inline constexpr int kOpenedPerRoad = 8;

// Disks whose partitions the partition search must find again once the
// table is gone: the disk, how its table is wiped, and the partitions (by
// number) whose cases it stands for.
struct LostTableDisk {
    std::string name;            // the test's name
    std::string image;
    std::vector<Zeroing> wipe;   // the table's sectors
    std::vector<int> partitions;
};
const std::vector<LostTableDisk>& LostTableDisks();
const LostTableDisk* LostTableDiskNamed(const std::string& name);
const std::vector<Road>& FoundRoads();

// Fixture images the suite leaves out, with the reason.
const std::map<std::string, std::string>& LeftOutFixtures();

// ---- what a road gave ------------------------------------------------------------------------

struct SavedFile {
    std::string sha256;
    std::uint64_t size = 0;
};
// Path below the destination ("/Documents/a.txt") -> the file.
using FileSet = std::map<std::string, SavedFile>;

// What the end of a save told of each file that was not written whole
// (path below the destination -> its outcome: "incomplete", "failed", ...).
using SaveOutcomes = std::map<std::string, std::string>;

// The saving dialog's end text, as torvane_e2e prints it ("end: " lines).
struct EndText {
    bool present = false;
    bool success = false;        // "Recovered data has been saved successfully."
    // "Files written" -> N, "Files incomplete" -> N, ... (the label before ": ")
    std::map<std::string, std::uint64_t> counts;
};
EndText ParseEndText(const std::string& standardOutput);

struct RoadResult {
    Road road{};
    bool ran = false;            // the run ended with exit code 0
    std::string failure;         // why not
    FileSet files;
    SaveOutcomes problems;
    // Folders the save's report names as holding sectors that could not be
    // read (their files are not saved and not named one by one).
    std::vector<std::string> unreadableFolders;
    std::optional<std::uint64_t> filesCounted;   // "files N" of the summary line
    EndText end;
    FileSet opened;              // the files copied through Open, by the path they were saved at
    std::vector<std::string> openFailures;       // what Open could not copy
};

// ---- differences ----------------------------------------------------------------------------------

enum class DiffKind {
    RoadFailed,       // the road did not run to its end
    OnlyInRoad,       // the road saved a file its compared road did not
    MissingFromRoad,  // the compared road saved a file this road did not
    OtherBytes,       // both saved it, with other bytes
    OtherOutcome,     // the two saves' reports tell otherwise of it (failed here, written there;
                      // incomplete here, whole there), its bytes aside
    ManifestMissing,  // a file of the manifest whose data the file system knows was not saved
    ManifestWrong,    // saved, but not with the manifest's bytes
    CalledWritten,    // saved with wrong bytes and the save's end counted it written
    CountMismatch,    // the summary's count of files is not the number of files saved
    EndTextWrong,     // the end text's counts are not what the save did
    OpenedWrong,      // Open gave other bytes than the road saved, or nothing
    FoundTwice,       // the partition search recorded one partition twice (path: "TYPE@START")
    FoundUnknown,     // it recorded a partition that the table never listed (path: "TYPE@START")
    Unmentioned,      // a file of the manifest the road neither saved nor named in its save's report
};

const char* DiffKindName(DiffKind kind);
std::optional<DiffKind> DiffKindNamed(const std::string& name);

struct Difference {
    Road road{};
    DiffKind kind{};
    std::string path;
    std::string detail;   // hashes, sizes, outcome: for the report
};
std::string Describe(const Difference& d);

// The differences of `road` against the road it is compared with.
std::vector<Difference> CompareRoads(const RoadResult& road, const RoadResult& comparedWith);

// The differences of the whole disk's Deep Search (`disk`) against the Deep
// Search of one volume's range (`volume`): every file the volume's search
// saved must be saved by the disk's with the same bytes at the same path
// (the disk's holds the other volumes' files too, and keeps a folder or
// file apart from one of the same name in another volume's root with a
// suffix "_zq_N"; lost folders "DIR<n>" are numbered over every volume),
// and with the same outcome.
std::vector<Difference> CompareWholeDisk(const RoadResult& disk, const RoadResult& volume);
// A saved path as CompareWholeDisk matches it: without the suffixes that
// keep the names of several volumes apart, lost folders' numbers left out.
std::string WholeDiskPathKey(const std::string& path);

// A manifest line as the suite reads it (tests/support/fixtures.h's entries,
// reduced to what the comparison needs).
struct ManifestFile {
    std::string path;     // "/Documents/a.txt" on the volume
    std::string state;    // "live", "fragmented", "deleted", ...
    std::string sha256;   // empty: no content known
    std::uint64_t size = 0;
};

// The road's files against the manifest: every live file at its path with its
// bytes, every deleted file whose data is intact somewhere under its name
// (or the name with its first character lost to the deletion mark) with its
// bytes; and every file saved with wrong bytes that the end of the save
// counted as written.
std::vector<Difference> CompareWithManifest(const RoadResult& road, const std::vector<ManifestFile>& manifest);

// The path a FAT entry's damaged 8.3 name is listed and saved under: in each
// component, "_" for every character no name may hold (controls and
// " * : < > ? \ |). A manifest lists a damaged entry under the name its bytes
// hold ("/N>ME4.BIN"); CompareWithManifest takes a live file saved at this
// path ("/N_ME4.BIN") for it.
std::string RepairedNamePath(const std::string& path);

// Nothing is dropped without a word: every file of the manifest with known
// content (live, fragmented, or deleted with its data intact) that the road
// neither saved (at its path or its repaired path, or under its name or its
// deleted form anywhere) nor named in its save's report (by path or name).
std::vector<Difference> CheckSavedOrNamed(const RoadResult& road, const std::vector<ManifestFile>& manifest);

// Every file a road's save called written (saved, and not in the save's
// report of files not written whole) whose path is no file of the manifest
// (CompareWithManifest checks those): a file the Deep Search shows in a lost
// folder, a deleted file, a file of a volume without a manifest. Its bytes
// must be those of a manifest file of its name (or the name with its first
// character lost to the deletion mark), or those another road saved at its
// path; else it is a file called written whose bytes nothing vouches for.
std::vector<Difference> CheckCalledWritten(const std::vector<RoadResult>& roads,
                                           const std::vector<ManifestFile>& manifest);

// The summary's file count and the end text against the files saved and
// the save's report of each file, and the files Open gave against the ones
// the road saved.
std::vector<Difference> CheckEndAndOpened(const RoadResult& road);

// ---- the table of rightful differences ---------------------------------------------------------

struct ExpectedItem {
    DiffKind kind{};
    std::string pattern;   // fnmatch pattern over the path ('*' also crosses '/')
};

struct ExpectedDifference {
    std::vector<std::string> cases;   // case names (or a lost-table disk's, for what its searches record)
    std::vector<Road> roads;          // the roads whose comparison shows it
    std::vector<ExpectedItem> items;  // each must match at least one difference
    std::string reason;               // in plain words
    // Non-empty: not a rightful difference but a known fault being mended
    // elsewhere (named here); the row goes once the mend lands.
    std::string knownFault;
};

const std::vector<ExpectedDifference>& ExpectedDifferences();

struct Verdict {
    std::vector<Difference> unexplained;        // found, and no row of the table names it
    std::vector<std::string> notSeen;           // rows' items that matched nothing
    std::vector<std::string> explainedBy;       // one line per row that applied
};

// Matches the differences a case's roads showed against `table`: each
// difference must match an item of a row naming the case and its road, and
// every item of such a row must match a difference.
Verdict Judge(const std::string& caseName, const std::vector<Road>& roadsRun,
              const std::vector<Difference>& differences, const std::vector<ExpectedDifference>& table);

}  // namespace torvane::road_suite
