// torvane_e2e: runs a search of a disk image through the same core the
// program uses and saves everything it finds under a destination folder.
// Without arguments it lists every mode and option (Usage below):
//
//   torvane_e2e basic --image IMG [--partition N] --out DIR [--on-conflict rename|overwrite|skip]
//               [--log FILE] [--road tree|list] [--open N]
//   torvane_e2e deep --image IMG [--partition N] [--range FIRST:LAST] [--fs FAT16|FAT32|exFAT|NTFS] --out DIR
//               [--on-conflict rename|overwrite|skip] [--log FILE] [--road tree|list] [--open N]
//   torvane_e2e load --log FILE [--image IMG] --out DIR [--road tree|list] [--open N]
//   torvane_e2e photo|signature --image IMG [--range FIRST:LAST] [--thorough] [--types jpg,png,...] --out DIR
//               [--signatures DIR]
//   torvane_e2e partitions --image IMG --depth standard|advanced|cylinder[,...] [--listed]
//   torvane_e2e logical --logical-image IMG [--sweeps N] [--scan K [--fs TYPE] --out DIR]
//
// Every mode also takes --unreadable FIRST-LAST[,FIRST-LAST...] (repeatable):
// those sectors of the image fail to read, as a failing disk's do
// (e2e_unreadable.h).
//
// basic, deep and load also take [--road tree|list] [--open N]: the tree's
// Save of everything (the default) or the list's Save of every folder's
// file rows, and N files copied through Open (e2e_roads.h).
//
// "photo" and "signature" carve the image (e2e_carving.cpp); "partitions"
// runs the partition search at the depths given, in order (e2e_partitions.cpp).
//
// "logical" sweeps a volume image listed as a logical drive for the file
// systems inside it and Deep-scans one of them (e2e_logical.cpp).
//
// --log FILE also writes the scan log of the scan; "load" saves everything a
// scan log holds (e2e_scan_log.h).
//
// "deep" sweeps sectors FIRST..LAST (both included; default the partition
// given, or the whole image) for the type given; without --fs, for the type
// the boot record at the range's first sector names (or the partition table,
// for a partition that begins there), else FAT (which finds FAT16 and FAT32
// volumes).
//
// --partition N numbers partitions as the search dialogs' drive tree does
// ("Partition - N", from 1: MBR primaries, then the logical drives in chain
// order; GPT entries), and reads a partition the table puts past the image's
// end up to the end, as the tree does. Without it the image is one volume.
//
// Prints one line "files N folders N bytes N" (files created, folders
// created or passed, bytes written) on standard output, then the saving
// dialog's end text with each line prefixed "end: ", and every file that
// could not be saved exactly, with the reason, on standard error.
// Exit code: 0 when the scan and the save ran, 1 on an error, 2 on bad usage.
#include "e2e_modes.h"
#include "e2e_scan_log.h"
#include "e2e_unreadable.h"

#include "disk/boot_sector_copy.h"
#include "disk/partition_table.h"
#include "disk/sector_bytes.h"
#include "e2e_partitions.h"
#include "fsrecovery/fs_module_table.h"
#include "fsrecovery/search_session.h"
#include "results/save_job.h"
#include "savekit/save_destination.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace torvane {
namespace {

struct Options {
    std::string mode;
    std::string image;
    int partition = 0;
    std::string out;
    std::string range;
    ReplaceAnswer onConflict = ReplaceAnswer::RenameAll;
    std::string log;
    std::string fs;
    e2e::SaveRoads roads;
};

// Every mode and its options (each mode's own usage line is one of these).
constexpr char kUsageText[] =
    "usage: torvane_e2e basic --image IMG [--partition N | --range FIRST:LAST] --out DIR [--on-conflict "
    "rename|overwrite|skip] "
    "[--log FILE] [--road tree|list] [--open N]\n"
    "       torvane_e2e deep --image IMG [--partition N] [--range FIRST:LAST] [--fs FAT16|FAT32|exFAT|NTFS] "
    "--out DIR [--on-conflict rename|overwrite|skip] [--log FILE] [--road tree|list] [--open N]\n"
    "       torvane_e2e load --log FILE [--image IMG] --out DIR [--road tree|list] [--open N]\n"
    "       torvane_e2e photo|signature --image IMG [--range FIRST:LAST] [--thorough] [--types jpg,png,...] "
    "--out DIR [--signatures DIR] [--written]\n"
    "       torvane_e2e partitions --image IMG --depth standard|advanced|cylinder[,...] [--listed] [--scan K --out "
    "DIR [--road tree|list] [--open N]]\n"
    "       torvane_e2e logical --logical-image IMG [--sweeps N] [--scan K [--fs TYPE] --out DIR]\n"
    "every mode also takes [--unreadable FIRST-LAST[,FIRST-LAST...]]: those sectors of the image fail to read\n"
    "  (politely; --fail-whole-requests: every read touching one fails; --fail-window BYTES: a buffered read\n"
    "  fails the whole aligned window; --read-counts: print what was asked of the image at exit)\n";

int Usage()
{
    std::cerr << kUsageText;
    return 2;
}

struct Extent {
    std::uint64_t start = 0, end = 0;
};

// The extent of partition `n` as the search dialogs' drive tree lists it
// ("Partition - n"): the table's entries in the tree's order (MBR primaries,
// then the logical drives along their chain; GPT entries), each brought back
// to the disk's end when the table puts it past it.
std::optional<Extent> FindPartition(Device& disk, int n)
{
    const PartitionWalk walk = WalkPartitionTable(disk, disk.SizeBytes() / kSectorSize);
    if (n < 1 || static_cast<std::size_t>(n) > walk.Partitions.size())
        return std::nullopt;
    const FoundPartition& p = walk.Partitions[static_cast<std::size_t>(n - 1)];
    if (p.EndSector <= p.StartSector)
        return std::nullopt;
    if (p.TableEndSector != 0)
        std::cerr << "partition " << n << " ends at sector " << p.TableEndSector << " in the table, past the disk: "
                  << "read up to sector " << p.EndSector << "\n";
    return Extent{p.StartSector, p.EndSector};
}

int RunBasic(const Options& options)
{
    std::string error;
    DevicePtr device = e2e::OpenImage(options.image, &error);
    if (!device) {
        std::cerr << "cannot open " << options.image << ": " << error << "\n";
        return 1;
    }
    const std::uint64_t diskSectors = device->SizeBytes() / kSectorSize;
    Extent extent{0, diskSectors};
    if (options.partition != 0) {
        auto found = FindPartition(*device, options.partition);
        if (!found) {
            std::cerr << "no partition " << options.partition << " on " << options.image << "\n";
            return 1;
        }
        extent = *found;
    }
    if (!options.range.empty()) {
        // A volume no table lists (a card whose entry is gone, as the
        // removable-media discovery shows it): its sectors FIRST..LAST.
        unsigned long long a = 0, b = 0;
        char tail = 0;
        if (std::sscanf(options.range.c_str(), "%llu:%llu%c", &a, &b, &tail) != 2 || b < a || b >= diskSectors) {
            std::cerr << "bad range " << options.range << " (FIRST:LAST within the image)\n";
            return 2;
        }
        extent = Extent{a, b + 1};
    }
    SectorBytes boot;
    ReadOneSector(*device, extent.start, boot);
    std::string fsName = RecognizeBootSector(boot, false);
    if (fsName.empty())
        fsName = RecognizeBootSectorCopy(*device, extent.start, extent.end);
    if (fsName.empty()) {
        PartitionWalk walk = WalkPartitionTable(*device, diskSectors);
        for (const auto& p : walk.Partitions)
            if (p.StartSector == extent.start)
                fsName = p.FsName;
    }
    if (fsName.empty()) {
        std::cerr << "no file system recognised at sector " << extent.start << "\n";
        return 1;
    }

    CurrentPartition partition;
    if (!options.log.empty() && !e2e::UseImageAsOnlyDisk(options.image, partition))
        return 1;
    if (partition.Device)
        device = partition.Device;
    partition.Descriptor.FsType = fsName;
    partition.Descriptor.StartSector = extent.start;
    partition.Descriptor.EndSector = extent.end;
    partition.Descriptor.EndByte = extent.end * kSectorSize;
    if (partition.DevicePath.empty())
        partition.DevicePath = options.image;
    partition.Descriptor.ItemStart = extent.start;
    partition.Descriptor.ItemEnd = extent.end;
    partition.Descriptor.ModeText = "Basic Search";
    partition.Descriptor.PartitionNumber = static_cast<std::uint32_t>(options.partition > 0 ? options.partition - 1 : 0);
    partition.SelectedSourceKind = options.partition != 0 ? "part" : "Hard Disk";
    partition.RecoveryMode = RecoveryMode::Basic;
    partition.Device = device;

    SearchSession search(RecoveryMode::Basic);
    if (!search.RunScanHere(partition) || !search.ScanJob() || search.ScanJob()->Failed()) {
        std::cerr << "the scan failed: " << (search.ScanJob() ? search.ScanJob()->ErrorText() : "") << "\n";
        return 1;
    }
    if (search.ScanJob()->GeometryFailed()) {
        std::cerr << "the volume's geometry could not be found: " << search.ScanJob()->GeometryFailureText() << "\n";
        return 1;
    }
    if (const std::string unreadable = search.EndOfScanText(); !unreadable.empty())
        std::cerr << unreadable << "\n";
    if (!options.log.empty() && !e2e::WriteScanLogOf(search, options.log, options.image))
        return 1;
    return e2e::SaveEverythingAndReport(search, options.out, options.onConflict, options.roads);
}

int RunDeep(const Options& options)
{
    std::string error;
    DevicePtr device = e2e::OpenImage(options.image, &error);
    if (!device) {
        std::cerr << "cannot open " << options.image << ": " << error << "\n";
        return 1;
    }
    const std::uint64_t diskSectors = device->SizeBytes() / kSectorSize;
    Extent extent{0, diskSectors};
    if (options.partition != 0) {
        auto found = FindPartition(*device, options.partition);
        if (!found) {
            std::cerr << "no partition " << options.partition << " on " << options.image << "\n";
            return 1;
        }
        extent = *found;
    }
    std::uint64_t first = extent.start, last = extent.end ? extent.end - 1 : 0;
    if (!options.range.empty()) {
        unsigned long long a = 0, b = 0;
        char tail = 0;
        if (std::sscanf(options.range.c_str(), "%llu:%llu%c", &a, &b, &tail) != 2 || b < a) {
            std::cerr << "bad range " << options.range << " (FIRST:LAST)\n";
            return 2;
        }
        first = a;
        last = b;
    }
    // The kinds of the module table, each of which has a Deep sweep.
    auto sweepable = [](const std::string& type) {
        const FsModule* module = FindFsModule(FsKindFromText(type));
        return module && module->makeDeepSweeper;
    };
    std::string fs = options.fs;
    if (!fs.empty() && !sweepable(fs)) {
        std::cerr << "unknown file-system type " << fs << "\n";
        return 2;
    }
    if (fs.empty()) {
        // The type the Deep window shows for the range chosen: what the boot
        // record at its first sector says, else the partition table's type
        // of a partition that begins there; without either, FAT.
        SectorBytes boot;
        if (ReadOneSector(*device, first, boot))
            fs = RecognizeBootSector(boot, false);
        if (fs.empty())
            for (const auto& p : WalkPartitionTable(*device, diskSectors).Partitions)
                if (p.StartSector == first && sweepable(p.FsName))
                    fs = p.FsName;
        std::cerr << "sweeping for " << (fs.empty() ? std::string("FAT") : fs) << " (--fs chooses the type)\n";
    }
    CurrentPartition partition;
    // A logged scan reads the image as the registry's only disk (the log names it).
    if (!options.log.empty() && !e2e::UseImageAsOnlyDisk(options.image, partition))
        return 1;
    if (partition.Device)
        device = partition.Device;
    partition.Descriptor.FsType = fs;
    partition.Descriptor.StartSector = first;
    partition.Descriptor.EndSector = last + 1;
    partition.Descriptor.EndByte = (last + 1) * kSectorSize;
    partition.Descriptor.ItemStart = first;
    partition.Descriptor.ItemEnd = last + 1;
    partition.Descriptor.ModeText = "Deep Search";
    if (partition.DevicePath.empty())
        partition.DevicePath = options.image;
    partition.Descriptor.PartitionNumber = static_cast<std::uint32_t>(options.partition > 0 ? options.partition - 1 : 0);
    partition.SelectedSourceKind = options.partition != 0 ? "part" : "Hard Disk";
    partition.RecoveryMode = RecoveryMode::Deep;
    partition.CurrentDiskSectorCount = diskSectors;
    partition.Device = device;

    SearchSession search(RecoveryMode::Deep);
    if (!search.RunDeepScanHere(partition) || !search.DeepJob() || search.DeepJob()->Failed()) {
        std::cerr << "the scan failed: " << (search.DeepJob() ? search.DeepJob()->ErrorText() : "") << "\n";
        return 1;
    }
    for (const DeepFoundFileSystem& f : search.FoundFileSystems())
        std::cerr << "found: " << f.kind << " key " << f.key << " boot sector " << f.bootSector << " end "
                  << f.endSector << "\n";
    if (search.DeepJob()->UnreadableSectors() != 0)
        std::cerr << "unreadable sectors: " << search.DeepJob()->UnreadableSectors() << "\n";
    if (const std::string unreadable = search.EndOfScanText(); !unreadable.empty())
        std::cerr << unreadable << "\n";
    if (!options.log.empty() && !e2e::WriteScanLogOf(search, options.log, options.image))
        return 1;
    return e2e::SaveEverythingAndReport(search, options.out, options.onConflict, options.roads);
}

}  // namespace

}  // namespace torvane

int main(int argc, char** argv)
{
    if (!torvane::e2e::TakeUnreadableOption(argc, argv))
        return 2;
    if (argc > 1 && (std::string(argv[1]) == "photo" || std::string(argv[1]) == "signature"))
        return torvane::RunCarvingMode(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "partitions")
        return RunPartitionsMode(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "logical")
        return torvane::RunLogicalMode(argc, argv);
    using namespace torvane;
    if (argc >= 2 && std::string(argv[1]) == "load")
        return e2e::RunLoad(argc, argv);
    Options options;
    if (argc < 2)
        return Usage();
    if (std::string(argv[1]) == "--help") {
        std::cout << kUsageText;
        return 0;
    }
    options.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        bool badRoad = false;
        if (e2e::TakeRoadOption(arg, value, options.roads, badRoad)) {
            if (badRoad)
                return Usage();
        } else if (arg == "--image")
            options.image = value();
        else if (arg == "--partition")
            options.partition = std::atoi(value().c_str());
        else if (arg == "--out")
            options.out = value();
        else if (arg == "--log")
            options.log = value();
        else if (arg == "--range")
            options.range = value();   // the sector range of the sweeping modes; for a Basic scan, the volume
        else if (arg == "--fs")
            options.fs = value();
        else if (arg == "--on-conflict") {
            std::string v = value();
            if (v == "rename")
                options.onConflict = ReplaceAnswer::RenameAll;
            else if (v == "overwrite")
                options.onConflict = ReplaceAnswer::OverwriteAll;
            else if (v == "skip")
                options.onConflict = ReplaceAnswer::SkipAll;
            else
                return Usage();
        } else
            return Usage();
    }
    if (options.image.empty() || options.out.empty())
        return Usage();
    if (options.mode == "basic")
        return RunBasic(options);
    if (options.mode == "deep")
        return RunDeep(options);
    std::cerr << "unknown mode " << options.mode << "\n";
    return Usage();
}
