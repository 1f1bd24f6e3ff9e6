#include "fsrecovery/fat/fat_module_record.h"

#include "base/text_routines.h"
#include "disk/read_cache.h"
#include "fsrecovery/deep/deep_tables.h"
#include "fsrecovery/fat/deep_fat_steps.h"
#include "fsrecovery/fat/deep_fat_sweep.h"
#include "fsrecovery/fat/fat_family_steps.h"
#include "fsrecovery/fat/fat_folder_walk.h"
#include "fsrecovery/fat/fat_module.h"
#include "fsrecovery/fat/fat_sweep.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/module/deep_sweeper.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace torvane {
namespace {

// What a Basic scan of a FAT volume keeps of the folders and the FAT it
// reads more than once.
constexpr std::size_t kBasicFatScanCacheBytes = std::size_t{64} << 20;

// While the FAT sweep runs: the files of each folder it adds are counted
// (a FAT folder's files are not stored, so its entries are read for this) and
// go to the live list of latest finds; everything else goes on to whoever
// listened before.
//
// A folder is added under the results' and the tree's locks, which the
// window takes to show what was found: its entries are not read there (a
// read of a slow disk would stop the window for as long), the folder is only
// queued. WalkQueued reads the queued folders where the scan holds no lock:
// after each interim tree and after the steps.
class FatLiveFiles final : public ResultsEvents {
public:
    FatLiveFiles(ScanResults& results, Device& device, FatVolume volume, ScanSink* sink, std::function<bool()> stop)
        : results_(results),
          inner_(results.Events()),
          device_(device),
          volume_(std::move(volume)),
          sink_(sink),
          stop_(std::move(stop))
    {
        results_.SetEvents(this);
        // The root's files: the root is in the tree before any folder.
        Walk(0);
    }
    ~FatLiveFiles() override { results_.SetEvents(inner_); }
    FatLiveFiles(const FatLiveFiles&) = delete;
    FatLiveFiles& operator=(const FatLiveFiles&) = delete;

    void OnLiveFolder(const std::string& name) override
    {
        if (inner_)
            inner_->OnLiveFolder(name);
    }

    void OnNewFatFolder(std::uint32_t selfId) override
    {
        if (inner_)
            inner_->OnNewFatFolder(selfId);
        if (selfId != 0 && selfId != kMiscFolderId) {
            std::lock_guard<std::mutex> lock(queueMutex_);
            queued_.push_back(selfId);
        }
    }

    // Reads the folders queued since the last call. Never with a view lock held.
    void WalkQueued()
    {
        for (;;) {
            std::vector<std::uint32_t> folders;
            {
                std::lock_guard<std::mutex> lock(queueMutex_);
                folders.swap(queued_);
            }
            if (folders.empty())
                return;
            for (std::uint32_t selfId : folders) {
                if (stop_ && stop_())
                    break;  // a stopped scan shows what it counted
                Walk(selfId);
            }
        }
    }

private:
    void Walk(std::uint32_t selfId)
    {
        if (!walked_.insert(selfId).second)
            return;
        // The list shows the latest few: a folder's first files, for a few
        // folders a second, are enough (the arrangement adds thousands).
        const auto now = std::chrono::steady_clock::now();
        const bool show = sink_ != nullptr && (!shown_ || now - lastShown_ >= std::chrono::milliseconds(100));
        if (show) {
            shown_ = true;
            lastShown_ = now;
        }
        constexpr int kMostFiles = 50;
        int listed = 0;
        std::uint64_t files = 0;
        FatFolderWalkOptions options;
        options.followContinuation = false;
        options.countFiles = false;
        options.stop = [this] { return stop_ && stop_(); };
        options.onFile = [&](const FatFileEntry& f) {
            if ((f.attribute & 0x08) != 0)
                return;  // the volume label is no file
            ++files;
            if (show && listed < kMostFiles) {
                ++listed;
                sink_->LiveItem(f.name);
            }
        };
        WalkFatFolderEntries(device_, volume_, selfId, options);
        results_.FoundFileCount += files;
    }

    ScanResults& results_;
    ResultsEvents* inner_;
    Device& device_;
    FatVolume volume_;
    ScanSink* sink_;
    std::function<bool()> stop_;
    std::unordered_set<std::uint32_t> walked_;
    std::mutex queueMutex_;
    std::vector<std::uint32_t> queued_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastShown_;
};

// The Basic scan of a FAT volume: the data area swept for folders, while the
// files of each folder found are counted for the live list.
void ScanBasicFat(BasicScanRun& run)
{
    // The root is in the tree before the sweep (its files are counted first).
    run.results.EnsureRootItem();
    CurrentPartition& partition = run.partition;
    ScanControl& control = run.control;
    run.volume = MakeFatFileSystemVolume(partition);
    const FatVolume fat = FatVolumeFromDescriptor(partition.Descriptor);
    // The sweep passes every folder once; the count of each folder's files,
    // its chain, and the steps after the sweep read the folder and the FAT
    // again, a sector or a few at a time. The scan keeps what it reads of
    // them (and the folders' clusters the sweep hands over), so the device is
    // asked for each sector once; past kBasicFatScanCacheBytes they are read
    // from the device again.
    const DevicePtr device = partition.Device;
    auto cache = std::make_shared<DeviceReadCache>(*device, kBasicFatScanCacheBytes);
    const ReadCacheScope cached(*cache);
    auto live = std::make_shared<FatLiveFiles>(run.results, *device, fat, control.Sink(),
                                               [&control] { return control.StopRequested(); });
    // The files of the folders the lost-directory steps add are counted after them.
    run.afterSteps = [live, cache, device] {
        const ReadCacheScope cachedToo(*cache);
        live->WalkQueued();
    };
    FatSweepControl sweep;
    sweep.stop = [&control] { return control.StopRequested(); };
    sweep.sink = control.Sink();
    sweep.interimInterval = control.InterimInterval();
    sweep.afterInterim = [live] { live->WalkQueued(); };
    SweepFatVolume(run.results, fat, *partition.Device, sweep);
}

// The layout of a FAT volume whose boot sector gives none, worked out from
// the folders and FATs found on it.
bool DeriveFatGeometry(ScanControl& control, CurrentPartition& partition)
{
    FatSweepControl sweep;
    sweep.stop = [&control] { return control.StopRequested(); };
    sweep.sink = control.Sink();
    sweep.interimInterval = control.InterimInterval();
    return RecalculateFatParameters(partition, *partition.Device, sweep);
}

std::shared_ptr<FileSystemVolume> LoadedFatVolume(const CurrentPartition& partition)
{
    return MakeFatFileSystemVolume(partition);
}

std::vector<std::shared_ptr<FileSystemVolume>> LoadedDeepFatVolumes(const CurrentPartition& partition,
                                                                    ScanResults& /*results*/, DeepTables& tables,
                                                                    const std::function<bool()>& /*stop*/)
{
    // No file system found: nothing to read files from, as after the scan.
    if (tables.fileSystems.empty())
        return {};
    CurrentPartition p = partition;
    // The first volume is the current one, as the scan left it.
    LoadFatVolumeRow(tables.fileSystems.front(), p.Descriptor);
    return MakeDeepFatVolumesOf(tables.fileSystems, p);
}

// The layout a partition search learnt of a FAT volume, when its FATs were
// found (not when a pair of folders merely suggests one): the second FAT
// after the first where the search saw one only.
bool CompleteFatSearchGeometry(VolumeGeometry& g, const PartitionDescriptor& d)
{
    if (g.NumberOfFats == 0 || g.SectorsPerFat == 0 || g.FirstFatStart == 0 || g.FirstFatStart < d.StartSector ||
        g.Cluster0Start + 2ull * g.SectorsPerCluster <= g.FirstFatStart)
        return false;
    if (g.SecondFatStart == 0)
        g.SecondFatStart = g.FirstFatStart + g.SectorsPerFat;
    return true;
}

// FAT16: the root folder's sectors too.
bool CompleteFat16SearchGeometry(VolumeGeometry& g, const PartitionDescriptor& d)
{
    if (g.RootStart == 0 || g.RootSectors == 0)
        return false;
    return CompleteFatSearchGeometry(g, d);
}

// FAT32: the root at cluster 2 where the search found no other.
bool CompleteFat32SearchGeometry(VolumeGeometry& g, const PartitionDescriptor& d)
{
    if (!CompleteFatSearchGeometry(g, d))
        return false;
    if (g.RootStart < 2)
        g.RootStart = 2;
    return true;
}

std::uint64_t FatRootFolderId(const VolumeGeometry& /*geometry*/) { return 0; }

void FatFolderDateCells(const RecoveredFolder& folder, std::time_t now, std::string& date, std::string& time)
{
    date = FormatFatDate(static_cast<std::uint32_t>(folder.date), now);
    time = FormatFatTime(static_cast<std::uint32_t>(folder.time), now);
}

FsModule FatRecord(FsKind kind)
{
    FsModule m;
    m.kind = kind;
    m.basicScan = ScanBasicFat;
    m.deriveGeometry = DeriveFatGeometry;
    // The FAT32 boot sector's copy six sectors on.
    m.bootSectorCopyOffset = kind == FsKind::Fat32 ? 6 : 0;
    m.completeSearchGeometry = kind == FsKind::Fat16 ? CompleteFat16SearchGeometry : CompleteFat32SearchGeometry;
    m.searchGeometryText = ": its FATs, root folder and clusters";
    FillFatFamilyEntries(m);
    m.makeDeepSweeper = MakeDeepFatSweeper;
    m.loadedVolume = LoadedFatVolume;
    m.loadedDeepVolumes = LoadedDeepFatVolumes;
    m.basicCountsMiscFolder = true;
    m.folderFiling.clusterIds = true;
    m.folderFiling.clusterSteps = true;
    m.rootFolderId = FatRootFolderId;
    m.namesLostFolders = true;
    m.folderDateCells = FatFolderDateCells;
    m.rowsNameTheirVolume = true;
    m.writerListsClustersFirst = true;
    return m;
}

}  // namespace

const FsModule& Fat16FsModule()
{
    static const FsModule record = FatRecord(FsKind::Fat16);
    return record;
}

const FsModule& Fat32FsModule()
{
    static const FsModule record = FatRecord(FsKind::Fat32);
    return record;
}

}  // namespace torvane
