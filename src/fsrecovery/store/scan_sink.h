// What a running scan shows: step texts, the status counter text, progress
// over a range, and messages for the user; plus the texts every scan shows
// in the same words, whichever file system it reads.
//
// A sink is written by the scan's worker and read by whoever shows it (the
// search session keeps the latest values for the dialog's timers); every
// member has a default that ignores the call, so a scan may run without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvane {

// Sectors of one folder that a scan could not read: the files and folders
// they held are missing from the results. `folder` is the folder's path as
// the scan knows it ("/" for the root, "/DCIM"); sectors that may have begun
// a folder the scan could not find are reported under an empty path.
struct UnreadableFolderSectors {
    std::string folder;
    std::uint64_t sectors = 0;
};

// The end-of-scan message of the unreadable folder sectors (count and
// folders), or an empty text when every folder sector could be read. With
// `deepSearch` the sectors under an empty path are those of the swept range
// that could not be read: the text says what is missing for them, where the
// folders found inside them went, and that the rest was searched.
std::string UnreadableFolderSectorsText(const std::vector<UnreadableFolderSectors>& folders, bool deepSearch = false);

// The counter a Basic scan of a FAT volume shows while it works out the
// volume's layout from its folders (the boot sector gave none): the caption
// "Calculating Partition Params: ", the first sector of the block being read,
// and the text after it ("/ 0" until the search sets it). While it is shown,
// the status line and the sector counter of the sweep are not.
struct ParamsCounter {
    bool shown = false;
    bool captionShown = true;
    std::string sector = "0";
    std::string total = "/ 0";

    bool operator==(const ParamsCounter&) const = default;
};

class ScanSink {
public:
    virtual ~ScanSink() = default;
    // The step line ("[ Step 1 of 5 ] ...").
    virtual void StepText(const std::string& /*text*/) {}
    // The status statics: "sectors  of  total %llu", the "Calculating
    // Partition Parameters" counter, ...
    virtual void StatusText(const std::string& /*text*/) {}
    virtual void ProgressRange(std::uint64_t /*lo*/, std::uint64_t /*hi*/) {}
    virtual void Progress(std::uint64_t /*pos*/) {}
    // A file or folder just found, for the dialog's live list of latest finds.
    virtual void LiveItem(const std::string& /*name*/) {}
    // A message box for the user ("Unable to calculate partition parameters...").
    virtual void Message(const std::string& /*text*/) {}
    // Sectors of a folder that could not be read (see UnreadableFolderSectors);
    // told once per folder, at the end of its walk.
    virtual void UnreadableFolder(const UnreadableFolderSectors& /*folder*/) {}
    // What the scan had to assume to go on (where a damaged volume's
    // structures lie), and what may be missing for it: told at the end.
    virtual void Notice(const std::string& /*text*/) {}
    // The layout counter of a FAT volume (see ParamsCounter), whole.
    virtual void ParamsCounterChanged(const ParamsCounter& /*counter*/) {}
    // The Deep Search's finishing steps build the results tree: "Loading
    // tree, Please wait..." shows while they run (after a stop too).
    virtual void LoadingTree(bool /*shown*/) {}
};

inline constexpr char kStep1Of5Text[] = "[ Step 1 of 5 ] Searching Lost Directories. Please wait...";
inline constexpr char kStep2Of5Text[] = "[ Step 2 of 5 ] Shorting Directory Information. Please wait...";
inline constexpr char kStep3Of5Text[] = "[ Step 3 of 5 ] Arranging Directory Information. Please wait...";
inline constexpr char kStep4Of5Text[] = "[ Step 4 of 5 ] Arranging Sub Directory Information. Please wait...";
inline constexpr char kStep5Of5Text[] = "[ Step 5 of 5 ] Manage Lost Directory Information. Please wait...";
inline constexpr char kSearchingLostDirectoriesText[] = "Searching Lost Directories. Please wait...";
inline constexpr char kCalculatingParamsText[] = "Calculating Partition Params: ";
inline constexpr char kLoadingTreeText[] = "Loading tree, Please wait...";
inline constexpr char kUnableToCalculateText[] =
    "Unable to calculate partition parameters.\n\nPlease select the partition from the list of Logical Drive or "
    "click on 'Search more Partitions' in case of deleted or missing Drives.";

}  // namespace torvane
