// The files of one folder of an NTFS result, as the file list shows them.
//
// The scans keep every found file as a FoundEntry sorted by the id of its
// folder. Listing a folder takes the entries of that id; an entry whose name
// is empty or whose size is 0 is completed from its FILE record (name in the
// namespace order, creation time, data size), and what is learnt is written
// back into the entry, so the next listing does not read it again (a size
// that is really 0 is read again: the record is the only proof of it).
//
// The records are read without the results' lock, which the window takes to
// show what was found; what they give is written back under it.
//
// An entry taken from an index record (second text "1") holds a file
// reference, not a sector: it is completed from the record the reference
// names, through the $MFT run table, when the record still holds that
// generation (sequence number); otherwise it is left as it is. And such an
// entry is not listed when a file of the same name is listed already.
#pragma once

#include "fsrecovery/ntfs/mft_run_table.h"
#include "fsrecovery/ntfs/ntfs_volume.h"
#include "fsrecovery/store/found_entry.h"
#include "fsrecovery/store/found_entry_store.h"
#include "fsrecovery/store/scan_results.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvane {

struct NtfsListedFile {
    std::size_t entryIndex = 0;    // in the results' FoundEntries()
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t fileTime = 0;    // creation time (FILETIME); 0 when unknown
    std::uint64_t ownId = 0;
    std::string indexMark;         // "1" for an entry taken from an index record
    bool deleted = false;          // the entry is marked deleted (FoundEntry::Deleted)
};

struct NtfsListing {
    std::vector<NtfsListedFile> files;
    bool foundAny = false;         // the store holds entries at all (FilesFoundFlag)
    bool stopped = false;          // the stop test ended the listing
    // Set when a record named "$MFTMirr" was completed and its size proves
    // another cluster size (see SectorsPerClusterFromMftMirr).
    std::optional<std::uint32_t> sectorsPerCluster;
};

// Lists the files of folder `folderId` (5: the root). `volume` reads the FILE
// records (its endSector bounds them); `mft` resolves index-record entries
// (may be null). `stop` is tested before every entry.
NtfsListing ListNtfsFolderFiles(ScanResults& results, std::uint64_t folderId, const NtfsVolume& volume,
                                const MftRunTable* mft = nullptr, const std::function<bool()>& stop = {});

// What an entry's FILE record adds to it: read from the device without any
// lock (a copy of the entry is enough), written back under the results' lock.
struct NtfsEntryCompletion {
    bool read = false;             // the record was read and is the entry's
    std::string newName;           // the record's name, for an entry without one ("" keeps it)
    std::uint64_t size = 0;
    std::uint64_t fileTime = 0;    // 0 keeps the entry's time
    std::optional<std::uint32_t> sectorsPerCluster;   // the $MFTMirr finding
};
NtfsEntryCompletion ReadNtfsEntryCompletion(const FoundEntry& entry, const NtfsVolume& volume,
                                            const MftRunTable* mft);
// Writes a completion back into entry `i` (nothing when it was not read).
void ApplyNtfsEntryCompletion(FoundEntryStore& entries, std::size_t i, const NtfsEntryCompletion& completion);

// Whether the file of `entry` is deleted, as its FILE record says: the
// record is no longer in use, or (an entry taken from an index record) it
// holds another generation now. nullopt when the record cannot be read or is
// no sound FILE record. Reads the device: not with the results' lock held.
std::optional<bool> ReadNtfsEntryDeleted(const FoundEntry& entry, const NtfsVolume& volume, const MftRunTable* mft);

// Sets the deleted mark of every found file of folder `folderId` as its FILE
// record says (ReadNtfsEntryDeleted; a file whose record cannot be read
// keeps the mark it has): a result loaded from a scan log, whose rows do not
// say which files were deleted, learns it so. One record read per file; the
// records are read without the results' lock, the marks set under it.
// False when `stop` ended the reading first (the marks read are set).
bool LearnNtfsDeletedMarks(ScanResults& results, std::uint64_t folderId, const NtfsVolume& volume,
                           const MftRunTable* mft, const std::function<bool()>& stop = {});

// Completes entry `i` of `entries` from its FILE record, as the listing
// does; false when the record could not be read or is no sound FILE record
// (the entry is then unchanged). `spcOut` receives the $MFTMirr finding, if
// any. Reads the device: not with the results' lock held (see above).
bool CompleteNtfsFoundEntry(FoundEntryStore& entries, std::size_t i, const NtfsVolume& volume,
                            const MftRunTable* mft, std::optional<std::uint32_t>* spcOut = nullptr);

}  // namespace torvane
