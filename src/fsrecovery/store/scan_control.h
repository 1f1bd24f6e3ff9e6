// What a file system's scan may ask of the scan job that runs it: whether to
// stop, where to count progress and show texts, and how to say that the
// volume cannot be read. The Basic and Deep scan jobs implement it; the
// file-system modules see nothing else of them.
#pragma once

#include "base/job.h"
#include "fsrecovery/store/scan_sink.h"

#include <chrono>
#include <exception>
#include <new>
#include <string>

namespace torvane {

class ScanControl {
public:
    virtual ~ScanControl() = default;
    // Tested per block, per record, per directory cluster.
    virtual bool StopRequested() const = 0;
    virtual JobProgress& Counters() = 0;
    // Where step texts and progress go; may be null.
    virtual ScanSink* Sink() = 0;
    // The interim tree's period during a sweep (zero: none).
    virtual std::chrono::milliseconds InterimInterval() const = 0;
    // The volume's layout cannot be used (no geometry, no $MFT): reports
    // "Unable to calculate partition parameters..." rather than let an empty
    // tree pass for a scan that found nothing.
    virtual void ReportUnusableVolume() = 0;
    // The scan ended before its end because of an error (out of memory, an
    // internal fault) that was caught where what was found could be kept:
    // the user is told `text`, and the scan is not a completed one.
    virtual void ReportEndedByError(const std::string& /*text*/) {}
};

// What the user is told when memory ran out during a scan.
inline constexpr const char* kScanOutOfMemoryText =
    "Not enough memory to go on reading: the search ends with what it found.";

// The openings of what the user is told when a failure ends a step early.
inline constexpr const char* kSweepStoppedText = "Searching lost directories stopped: ";
inline constexpr const char* kArrangingStoppedText = "Arranging the found directories stopped: ";

// Runs one step of a scan (the sweep, the arrangement); a failure in it ends
// the step early and is reported to `control` (out of memory with its own
// text, anything else as `stoppedText` and what failed), the scan going on
// with what was found.
template <class Step>
void RunScanStep(ScanControl& control, const char* stoppedText, Step&& step)
{
    try {
        step();
    } catch (const std::bad_alloc&) {
        control.ReportEndedByError(kScanOutOfMemoryText);
    } catch (const std::exception& e) {
        control.ReportEndedByError(std::string(stoppedText) + e.what());
    }
}

}  // namespace torvane
