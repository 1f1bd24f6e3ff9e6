// Lost-directory arrangement: turns the pending-directory rows into
// folders of the results tree. Every folder goes under its parent when the
// parent is in the tree; what is left goes under "KZU_Miscellaneous".
//
// Cost: the placement pass over a parent-sorted table (step 3, where nearly
// every folder is placed) ranks the rows' ids once by a radix sort and keeps
// where each id's folder is in a dense table read in parent order; its
// folders go into the folder index in one batch at the end, slot by slot, so
// no large hash table is probed per folder. Children of a folder are then
// found through the parent-sorted table's run index, behind a bit filter of
// the pending rows' parents; placed rows are only marked and dropped by the
// next purge. The whole arrangement is linear in rows and folders.
#pragma once

#include "fsrecovery/store/scan_results.h"

#include <cstdint>
#include <functional>

namespace torvane {

// Tested between rows in interim mode (the dialog's stop or the helper stop).
using StopTest = std::function<bool()>;

// Basic FAT and exFAT arrangement, steps 3 to 5 ("of 5" texts). In interim
// mode only the step-3 placement pass runs (rows whose parent is known),
// ending early when `stop` holds. `rootFolderId` is the id the root's own
// folders name as their parent besides 0: on exFAT the root's cluster the
// scan walked (ExfatRootFolderId); FAT16 and FAT32 have none (0). Returns 1.
int ArrangeBasicFatDirectories(ScanResults& results, std::uint64_t rootFolderId, ScanSink* sink, bool interim,
                               const StopTest& stop = {});

// NTFS arrangement shared by Basic and Deep Search ("of 5" / "of 6" texts by
// the results' recovery mode). `withWindow` false (the interim worker's call)
// ends after the placement pass. `addMissingParents` is Deep's step-5 hook.
// Returns 1.
int ArrangeLostDirectories(ScanResults& results, bool withWindow, ScanSink* sink, bool interim,
                           const StopTest& stop = {}, const std::function<void()>& addMissingParents = {});

// Moves every pending row whose parent is `key` under `parentItem`. Returns 1.
int MoveChildRowsIntoTree(ScanResults& results, std::uint64_t key, TreeNodeId parentItem);

// Places what is left: under its parent when the parent is indexed, else
// under the miscellaneous folder (created when missing). Then the rows of
// the root-directory name table go under the miscellaneous folder (Deep). `deepFsKey` is
// the current Cluster0Start in Deep mode. `rootFolderId` as for
// ArrangeBasicFatDirectories (read on exFAT only).
void BuildMiscellaneousFolder(ScanResults& results, std::uint64_t rootFolderId, bool interim, ScanSink* sink,
                              const StopTest& stop = {}, std::uint64_t deepFsKey = 0);

// The step texts.
inline constexpr char kStep4Of6Text[] = "[ Step 4 of 6 ] Arranging Sub Directory Information. Please wait...";
inline constexpr char kStep5Of6Text[] = "[ Step 5 of 6 ] Manage Lost Directory Information. Please wait...";
inline constexpr char kStep6Of6Text[] = "[ Step 6 of 6 ] List All Lost Directory Information. Please wait...";

}  // namespace torvane
