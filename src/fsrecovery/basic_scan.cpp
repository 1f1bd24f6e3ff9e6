#include "fsrecovery/basic_scan.h"

#include "disk/boot_record.h"
#include "disk/sector_bytes.h"
#include "fsrecovery/fs_module_table.h"
#include "results/save_walkers.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace torvane {

void ClampToDevice(PartitionDescriptor& d, std::uint64_t deviceBytes)
{
    if (deviceBytes == 0)
        return;   // a size nobody could tell: nothing to clamp to
    const std::uint64_t sectors = deviceBytes / kSectorSize;
    if (d.EndSector > sectors)
        d.EndSector = std::max(d.StartSector, sectors);
    if (d.EndByte > deviceBytes)
        d.EndByte = deviceBytes;
}

std::string BootSectorUnreadableText(std::uint64_t sector, bool nothingElseFound)
{
    const std::string where = "The boot sector (sector " + std::to_string(sector) + ") could not be read";
    if (nothingElseFound)
        return where +
               ", and neither a copy of it nor another volume was found on the disk: the file system and its layout "
               "are not known.\n\nThe Deep Search finds the files without the boot sector: choose the file "
               "system there and scan this disk.";
    return where + ", and the volume's layout could not be worked out without it.\n\nThe Deep Search finds the files "
                   "without the boot sector: choose the file system there and scan this volume.";
}

namespace {

// The end of the texts of a layout worked out without the boot sector.
std::string LayoutGuessedText(const std::string& fs)
{
    return " The volume's layout (where its FATs, root folder and clusters lie) was worked out from its folders and "
           "its type (" +
           fs +
           ") instead: where that guess is wrong, files are missing or saved with wrong contents.\n\nThe Deep "
           "Search finds the files without the boot sector: choose the file system there and scan this volume.";
}

}  // namespace

std::string BootSectorUnreadableLayoutGuessedText(std::uint64_t sector, const std::string& fs)
{
    return "The boot sector (sector " + std::to_string(sector) + ") could not be read." + LayoutGuessedText(fs);
}

std::string SearchLayoutText(std::uint64_t sector, const std::string& fs, const std::string& whatItGave)
{
    return "The boot sector (sector " + std::to_string(sector) +
           ") holds no valid layout. The volume was read with the layout the partition search found for it (" + fs +
           whatItGave + "): where that is wrong, files are missing or saved with wrong contents.";
}

std::string BootSectorInvalidLayoutGuessedText(std::uint64_t sector, const std::string& fs)
{
    const std::string where = "(sector " + std::to_string(sector) + ")";
    const FsModule* module = FindFsModule(FsKindFromText(fs));
    if (module && module->bootSectorCopyOffset != 0)
        return "Neither the boot sector " + where + " nor its copy (sector " +
               std::to_string(sector + module->bootSectorCopyOffset) +
               ") holds a valid FAT layout: they are blank, overwritten, or their values do not fit the volume." +
               LayoutGuessedText(fs);
    return "The boot sector " + where +
           " holds no valid FAT layout: it is blank, overwritten, or its values do not fit the volume." +
           LayoutGuessedText(fs);
}

namespace {

// Whether the sector at `sector` fails to read (a wiped sector reads).
bool SectorUnreadable(const CurrentPartition& p, std::uint64_t sector)
{
    SectorBytes s;
    return p.Device && !ReadOneSector(*p.Device, sector, s);
}

// The geometry the partition search learnt of a volume whose boot sector is
// gone, when it is whole enough for `module` to read the volume with (the
// record completes it). Written into p.Geometry; false otherwise.
bool TakeSearchGeometry(CurrentPartition& p, const FsModule& module)
{
    if (!p.SearchGeometry || !module.completeSearchGeometry)
        return false;
    VolumeGeometry g = *p.SearchGeometry;
    if (!IsClusterSizeValid(g.SectorsPerCluster) || !module.completeSearchGeometry(g, p.Descriptor))
        return false;
    if (g.TotalSectors == 0 && p.Descriptor.EndSector > p.Descriptor.StartSector)
        g.TotalSectors = p.Descriptor.EndSector - p.Descriptor.StartSector;
    p.Geometry = g;
    return true;
}

}  // namespace

BasicScanJob::BasicScanJob(ScanResults& results, CurrentPartition partition, ScanSink* sink, JobEvents* events)
    : Job(events), results_(results), partition_(std::move(partition)), sink_(sink)
{
}

BasicScanJob::~BasicScanJob()
{
    StopAndWait();
}

void BasicScanJob::ReportUnusableVolume()
{
    ReportGeometryFailure(kUnableToCalculateText);
}

void BasicScanJob::ReportBootSectorOrUnusableVolume()
{
    const std::uint64_t boot = partition_.Descriptor.StartSector;
    if (SectorUnreadable(partition_, boot))
        ReportGeometryFailure(BootSectorUnreadableText(boot, false));
    else
        ReportUnusableVolume();
}

void BasicScanJob::ReportEndedByError(const std::string& text)
{
    endedByError_ = true;
    if (Events())
        Events()->OnError(text);
}

void BasicScanJob::ReportGeometryFailure(const std::string& text)
{
    geometryFailed_ = true;
    geometryFailureText_ = text;
    // Once: a session hears both its sink and its job's events.
    if (sink_)
        sink_->Message(text);
    else if (Events())
        Events()->OnError(text);
}

void BasicScanJob::Run()
{
    geometryFailed_ = false;
    geometryFailureText_.clear();
    endedEmpty_ = false;
    endedByError_ = false;
    volume_.reset();
    results_.ForgetResults();
    results_.SetRecoveryMode(RecoveryMode::Basic);
    if (sink_)
        sink_->StepText("");

    // Nothing past the device exists: an extent that a damaged table (or a
    // log, or a guess) carries beyond it is swept only as far as it goes.
    if (partition_.Device || OpenCurrentDevice(partition_))
        ClampToDevice(partition_.Descriptor, partition_.Device->SizeBytes());
    // A disk that lists no partition: what it holds decides what is read.
    diskOutcome_ = DiskWithoutPartitionsOutcome::NotApplicable;
    if (partition_.DiskListsNoPartition && OpenCurrentDevice(partition_)) {
        const DevicePtr device = partition_.Device;
        diskOutcome_ = PrepareDiskWithoutPartitions(partition_, *device, search_, [this] { return StopRequested(); },
                                                    &results_.CurrentScanSector, sink_);
    }

    // Geometry from the boot sector.
    VolumeParameterReport parameters;
    bool geometryOk = partition_.Device ? ReadVolumeParameters(partition_, *partition_.Device, &parameters)
                                        : ReadVolumeParameters(partition_, &parameters);
    // A volume of a kind the program does not read (other sectors than 512
    // bytes, a FAT volume beyond 2^32 sectors) is said to be so; deriving a
    // geometry from its data would only invent one.
    std::string refusal = VolumeRefusalText(parameters);
    const std::string fs = partition_.Descriptor.FsType;
    const FsKind kind = FsKindFromText(fs);
    const FsModule* module = module_ ? module_ : FindFsModule(kind);
    if (module && module->bootSectorLetsScanStart)
        geometryOk = module->bootSectorLetsScanStart(geometryOk);
    // A partition the search found without its boot sector: what the search
    // learnt of it (its $MFTMirr record, its FATs) places its structures.
    bool searchLayout = false;
    if (!geometryOk && refusal.empty() && module && TakeSearchGeometry(partition_, *module)) {
        geometryOk = true;
        searchLayout = true;
    }
    // A disk that lists no partition, whose first sector cannot be read, and
    // on which nothing else was found: the file system the disk's size
    // suggests is no more than a guess (a FAT16 volume, which keeps no copy
    // of its boot sector, read as FAT32 shows invented folders). Nothing is
    // read; the user is told why, and where to go on.
    if (diskOutcome_ == DiskWithoutPartitionsOutcome::NothingFound && !StopRequested() &&
        SectorUnreadable(partition_, 0)) {
        refusal = BootSectorUnreadableText(0, true);
        geometryOk = false;
    }
    if (!module) {
        FinishRun();
        return;
    }

    // What the scan leaves for after the steps lives until the job ends.
    BasicScanRun run{*this, partition_, results_, nullptr, {}};
    if (!geometryOk && !refusal.empty())
        ReportGeometryFailure(refusal);
    else if (!geometryOk && !DeriveGeometry(*module, fs))
        ReportBootSectorOrUnusableVolume();
    if (searchLayout && sink_)
        sink_->Notice(SearchLayoutText(partition_.Descriptor.StartSector, fs, module->searchGeometryText));
    module->copyGeometry(partition_.Descriptor, partition_.Geometry);
    partition_.Descriptor.Kind = kind;
    results_.SetFsKind(kind);
    results_.SetFolderFiling(module->folderFiling);
    if (module->prepareScan)
        module->prepareScan(run);
    // Without a layout there is nothing the scan can read.
    if (!geometryFailed_ && partition_.Device) {
        // What the scan queued is placed by the steps below, also after a failure.
        RunScanStep(*this, kSweepStoppedText, [&] { module->basicScan(run); });
        volume_ = run.volume;
    }
    if (module->afterScanSteps) {
        // The steps run on whatever was found, after a stop too.
        try {
            module->afterScanSteps(run);
        } catch (const std::bad_alloc&) {
            ReportEndedByError(kScanOutOfMemoryText);
        }
    }
    // A stopped scan whose count is not the store's counted the files of the
    // folders it had read; the folders it found hold more, which their
    // listing, a save of everything and a log of the result show. They are
    // counted as the Deep Search counts them, as long as that takes no more
    // than a moment (a count cut short is not shown).
    if (StopRequested() && volume_ && module->foundFileCount != FoundFileCountSource::Store) {
        const auto until = std::chrono::steady_clock::now() + kCountAfterStop;
        if (const std::optional<std::uint64_t> files =
                CountEveryFoundFile(results_, {volume_}, [until] { return std::chrono::steady_clock::now() >= until; }))
            results_.FoundFileCount = *files;
    }
    FinishRun();
}

bool BasicScanJob::DeriveGeometry(const FsModule& module, const std::string& fs)
{
    if (!module.deriveGeometry)
        return false;
    // The layout counter takes the place of the status line and the sector
    // counter while the layout is worked out from the data.
    ParamsCounter counter;
    counter.shown = true;
    if (sink_)
        sink_->ParamsCounterChanged(counter);
    const bool derived = partition_.Device && module.deriveGeometry(*this, partition_);
    if (sink_)
        sink_->ParamsCounterChanged(ParamsCounter{});
    // The layout is a guess: the end of the scan says so, and why.
    const std::uint64_t boot = partition_.Descriptor.StartSector;
    if (derived && sink_) {
        if (SectorUnreadable(partition_, boot))
            sink_->Notice(BootSectorUnreadableLayoutGuessedText(boot, fs));
        else
            sink_->Notice(BootSectorInvalidLayoutGuessedText(boot, fs));
    }
    return derived;
}

void BasicScanJob::FinishRun()
{
    // Result state.
    Progress().done = results_.CurrentScanSector.load();
    Progress().folders = results_.FoundFolderCount.load();
    if (results_.Tree().NodeCount() == 0) {
        results_.EnsureRootItem();
        endedEmpty_ = true;
    }
}

}  // namespace torvane
