// The Basic Search worker: opens the partition, obtains its geometry (from the
// boot sector, or derived from the data when the boot sector is damaged),
// reads the volume's folders and files the way its file system keeps them,
// and arranges them into the results tree.
//
// It runs as a Job: Stop() ends the sweep between two blocks, and the
// lost-directory steps then still run on everything found so far, so a
// stopped scan ends with a full tree exactly like a finished one. The
// interim tree is built on the worker itself, between blocks, so it never
// races the sweep.
//
// Each file system's own module reads it (fsrecovery/fat, exfat, ntfs); the
// job hands back the volume the scan read, through which the results are
// listed and saved.
#pragma once

#include "base/job.h"
#include "disk/volume_geometry.h"
#include "fsrecovery/disk_without_partitions.h"
#include "fsrecovery/module/file_system_volume.h"
#include "fsrecovery/module/fs_module.h"
#include "fsrecovery/store/scan_control.h"
#include "fsrecovery/store/scan_results.h"

#include <chrono>
#include <memory>
#include <string>

namespace torvane {

// Ends the extent of `d` (EndSector, EndByte) at a device of `deviceBytes`
// bytes: the sectors beyond do not exist.
void ClampToDevice(PartitionDescriptor& d, std::uint64_t deviceBytes);

// What a scan says when the boot sector at `sector` could not be read (a
// read error, not a wiped sector) and the volume's layout could not be found
// without it. `nothingElseFound`: a disk that lists no partition, on which no
// copy of the boot sector and no other volume was found either, so that not
// even the file system is known. Either way the Deep Search is named: it
// finds the files without the boot sector.
std::string BootSectorUnreadableText(std::uint64_t sector, bool nothingElseFound);

// What the end of a scan says when the boot sector at `sector` could not be
// read but the layout of the volume (of type `fs`) was worked out from its
// folders: the files are placed by a guess, and the Deep Search is named.
std::string BootSectorUnreadableLayoutGuessedText(std::uint64_t sector, const std::string& fs);

// The same when the boot sector at `sector` was read but holds no valid FAT
// layout (blank, overwritten, or values that do not fit the volume; where the
// kind's record names a copy of the boot sector, that copy neither).
std::string BootSectorInvalidLayoutGuessedText(std::uint64_t sector, const std::string& fs);
// What the end of a scan tells when the volume of type `fs`, whose boot sector
// at `sector` gave no layout, was read with the layout its partition search
// found; `whatItGave` as the kind's record names it (searchGeometryText).
std::string SearchLayoutText(std::uint64_t sector, const std::string& fs, const std::string& whatItGave);

class BasicScanJob : public Job, private ScanControl {
public:
    // `partition` is copied at construction: Descriptor (FsType, StartSector,
    // EndSector, EndByte), DevicePath, and Device when the caller already
    // opened it. `results` must outlive the job; `sink` may be null.
    BasicScanJob(ScanResults& results, CurrentPartition partition, ScanSink* sink = nullptr,
                 JobEvents* events = nullptr);
    ~BasicScanJob() override;

    // The interim tree period (default 10 s; zero turns it off).
    void SetInterimInterval(std::chrono::milliseconds interval) { interim_ = interval; }
    // The partition search a scan of a disk that lists no partition waits
    // for when the disk shows no boot sector (empty: none).
    void SetAutomaticPartitionSearch(AutomaticPartitionSearch search) { search_ = std::move(search); }
    // The record the volume is read through (tests: one made for the test);
    // null, the default: the table's record of the partition's kind.
    void SetModule(const FsModule* module) { module_ = module; }
    // After the job: what the scan made of a disk that lists no partition.
    DiskWithoutPartitionsOutcome DiskOutcome() const { return diskOutcome_; }

    // After the job: the partition with its geometry as the scan used it.
    const CurrentPartition& Partition() const { return partition_; }
    // After the job: the volume read, for listing and saving (null when the
    // geometry could not be found or the file system is not one the program reads).
    std::shared_ptr<FileSystemVolume> Volume() const { return volume_; }
    // The geometry could be neither read nor derived ("Unable to calculate
    // partition parameters..." was reported).
    bool GeometryFailed() const { return geometryFailed_; }
    // What the user was told then: "Unable to calculate partition
    // parameters...", or why a volume of a kind the program does not read
    // (sectors of 4096 bytes, a FAT volume beyond 2^32 sectors) is refused.
    const std::string& GeometryFailureText() const { return geometryFailureText_; }
    // The scan ended with an empty results tree: the window shows its
    // empty-result notice (BasicEndNoticeState).
    bool EndedEmpty() const { return endedEmpty_; }
    // The sweep ended before its end because of an error (memory, an
    // internal error; the user was told): what it found was still arranged,
    // but the scan did not complete.
    bool EndedByError() const { return endedByError_; }
    bool StopRequested() const override { return Job::StopRequested(); }

protected:
    void Run() override;

private:
    // ScanControl
    JobProgress& Counters() override { return Progress(); }
    ScanSink* Sink() override { return sink_; }
    std::chrono::milliseconds InterimInterval() const override { return interim_; }
    void ReportUnusableVolume() override;
    void ReportEndedByError(const std::string& text) override;
    void ReportGeometryFailure(const std::string& text);
    // No layout was found: BootSectorUnreadableText when the boot sector
    // could not be read, else the text of a volume that cannot be used.
    void ReportBootSectorOrUnusableVolume();
    // The layout worked out from the data by `module` (of the file system
    // `fs`) with the layout counter shown meanwhile; the user is told it is a
    // guess. False when the module cannot work one out.
    bool DeriveGeometry(const FsModule& module, const std::string& fs);
    // The counters and the end notice of the scan that ended.
    void FinishRun();

    ScanResults& results_;
    CurrentPartition partition_;
    ScanSink* sink_;
    const FsModule* module_ = nullptr;
    std::chrono::milliseconds interim_{10000};
    AutomaticPartitionSearch search_;
    DiskWithoutPartitionsOutcome diskOutcome_ = DiskWithoutPartitionsOutcome::NotApplicable;
    std::shared_ptr<FileSystemVolume> volume_;
    bool geometryFailed_ = false;
    std::string geometryFailureText_;
    bool endedEmpty_ = false;
    bool endedByError_ = false;
};

}  // namespace torvane
