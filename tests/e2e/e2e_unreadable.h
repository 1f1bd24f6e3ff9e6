// torvane_e2e --unreadable FIRST-LAST[,FIRST-LAST...]: sectors of the image
// that fail to read with an I/O error, as the bad sectors of a failing disk
// do. Every mode reads the image through OpenImage() or the device registry,
// and both hand out the image wrapped in a FaultyDevice (tests/support) that
// fails those sectors; a read that starts before a bad sector returns the
// sectors before it (a short read). With --fail-whole-requests every read
// that touches a bad sector fails as a whole (a device-mapper error target,
// most USB bridges); with --fail-window BYTES a buffered read fails the whole
// aligned window (page or read-ahead) around a bad sector. --read-counts
// prints, at exit, what was asked of the device and how often the most
// asked bad sector was touched, and for each phase of the run (the scan, the
// save) how many sectors it read and how many of them more than once.
#pragma once

#include "platform/device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace torvane::e2e {

// Sectors first..last of the image, both included.
struct SectorRange {
    std::uint64_t first = 0, last = 0;
};

// Reads "FIRST-LAST[,FIRST-LAST...]" (decimal sector numbers, FIRST <= LAST)
// into `ranges` (added to what it holds). False for any other text.
bool ParseUnreadableRanges(const std::string& text, std::vector<SectorRange>& ranges);

// Takes every "--unreadable RANGES" out of argv (the option applies to every
// mode, so it is read before the mode's own options) and makes those sectors
// unreadable from then on. False, with a message, for a bad value.
bool TakeUnreadableOption(int& argc, char** argv);

// Opens the image (or any file the driver reads as a device) read-only, with
// the unreadable sectors given failing.
DevicePtr OpenImage(const std::string& path, std::string* error = nullptr, int* errnoOut = nullptr);

// With --read-counts: prints the sectors read since the last phase (or the
// start) as those of `phase`, and counts afresh.
void PrintReadCountPhase(const char* phase);

inline constexpr char kUnreadableUsage[] =
    "[--unreadable FIRST-LAST[,FIRST-LAST...]] [--fail-whole-requests | --fail-window BYTES] [--read-counts]";

}  // namespace torvane::e2e
