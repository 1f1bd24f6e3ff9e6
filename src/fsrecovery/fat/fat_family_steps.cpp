/*
 * Supplies the hooks a FAT-family record plugs in: before a scan, a byte end and a progress total
 * taken from the descriptor's end sector; after it, the shared lost-directory steps, then the
 * run's own callback.
 */
#include "fsrecovery/fat/fat_family_steps.h"

#include "fsrecovery/fat/fat_sweep.h"
#include "fsrecovery/store/scan_sink.h"

namespace torvane {

void CopyFatFamilyGeometry(PartitionDescriptor& descriptor, const VolumeGeometry& geometry)
{
    descriptor.CopyGeometry(geometry, false);
}

void PrepareFatFamilyScan(BasicScanRun& run)
{
    PartitionDescriptor& d = run.partition.Descriptor;
    // Zero means no byte end was given, so it becomes the end sector times kSectorSize.
    if (d.EndByte == 0)
        d.EndByte = d.EndSector * kSectorSize;
    run.control.Counters().total = d.EndSector;
}

void RunFatFamilyAfterScanSteps(BasicScanRun& run)
{
    ScanSink* sink = run.control.Sink();
    // Without a sink the steps still run; they just go unreported.
    if (sink)
        sink->StepText(kSearchingLostDirectoriesText);
    RunBasicFatSteps(run.results, run.rootFolderId, sink);
    if (run.afterSteps)
        run.afterSteps();
}

void FillFatFamilyEntries(FsModule& record)
{
    record.copyGeometry = CopyFatFamilyGeometry;
    record.prepareScan = PrepareFatFamilyScan;
    record.afterScanSteps = RunFatFamilyAfterScanSteps;
}

}  // namespace torvane
