// `torvane_e2e partitions --image IMG --depth DEPTH[,DEPTH...] [--listed]
//                          [--scan K --out DIR]`:
// lists a disk image as the only disk of a search dialog's drive list (its
// partition table taken as it is: what the listing shows is known) and runs
// Search More Partitions on it once per depth given, in that order, the way
// the dialog does when the user asks again: each search starts from the
// disk's records and items as the one before left them, and each partition
// it records becomes an item under the disk. Every partition the searches
// record is printed once, in the order found:
//
//   TYPE START SECTORS<TAB>how it was found
//
// With --listed, the partitions the listing shows come first, as
// "listed TYPE START SIZE". With --scan K the K-th partition printed is then
// selected and scanned as the Basic Search's Scan Now scans a selected
// partition, and everything found is saved under DIR ("files N folders N
// bytes N", as `torvane_e2e basic` prints it; --road and --open as there).
#include "e2e_partitions.h"
#include "e2e_roads.h"
#include "e2e_scan_log.h"

#include "disk/drive_refresh.h"
#include "disk/drive_selection.h"
#include "fsrecovery/basic_scan_start.h"
#include "fsrecovery/search_session.h"
#include "partsearch/found_partition_apply.h"
#include "partsearch/partition_search.h"
#include "partsearch/partition_search_tree.h"
#include "platform/device_registry.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

torvane::SmpMode DepthOf(const std::string& name)
{
    using torvane::SmpMode;
    return name == "standard" ? SmpMode::Standard : name == "advanced" ? SmpMode::Advanced
         : name == "cylinder" ? SmpMode::Cylinder : SmpMode::None;
}

// "standard,advanced" -> its depths; empty when one of them is unknown.
std::vector<torvane::SmpMode> DepthsOf(const std::string& list)
{
    std::vector<torvane::SmpMode> depths;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = list.find(',', from);
        const torvane::SmpMode d = DepthOf(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (d == torvane::SmpMode::None)
            return {};
        depths.push_back(d);
        if (comma == std::string::npos)
            return depths;
        from = comma + 1;
    }
}

int PartitionsUsage()
{
    std::cerr << "usage: torvane_e2e partitions --image IMG --depth standard|advanced|cylinder[,...] [--listed] "
                 "[--scan K --out DIR "
              << torvane::e2e::kRoadUsage << "]\n";
    return 2;
}

}  // namespace

int RunPartitionsMode(int argc, char** argv)
{
    using namespace torvane;
    std::string image, depth = "standard", out;
    bool listed = false;
    int scan = 0;
    e2e::SaveRoads roads;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--listed") {
            listed = true;
            continue;
        }
        bool badRoad = false;
        auto roadValue = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (e2e::TakeRoadOption(arg, roadValue, roads, badRoad)) {
            if (badRoad)
                return PartitionsUsage();
            continue;
        }
        if (i + 1 >= argc)
            return PartitionsUsage();
        const std::string value = argv[++i];
        if (arg == "--image")
            image = value;
        else if (arg == "--depth")
            depth = value;
        else if (arg == "--scan")
            scan = std::atoi(value.c_str());
        else if (arg == "--out")
            out = value;
        else
            return PartitionsUsage();
    }
    const std::vector<SmpMode> depths = DepthsOf(depth);
    if (image.empty() || depths.empty() || scan < 0 || (scan > 0 && out.empty()))
        return PartitionsUsage();

    // The image is the only disk: no disks of this machine.
    DeviceRegistry& registry = DeviceRegistry::Instance();
    registry.SetSysfsRoot("");
    std::string error;
    const int disk = registry.AddImage(image, false, &error);
    if (disk < 0) {
        std::cerr << "cannot open " << image << ": " << error << "\n";
        return 1;
    }
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::Basic;
    DriveRefreshOptions options;
    options.RefreshRegistry = false;
    BuildDriveInventory(inv, registry, options);
    TreeNodeId diskItem = kNoTreeNode;
    for (TreeNodeId item : inv.Tree.Children(inv.PhysicalDrivesItem))
        if (PartitionSearchTargetOf(inv, item).disk == disk)
            diskItem = item;
    if (diskItem == kNoTreeNode) {
        std::cerr << "the image is not listed as a disk\n";
        return 1;
    }
    if (listed)
        if (const DiskPartitionEntry* entry = inv.PartitionTable.Entry(disk))
            for (std::uint32_t j = 0; j < entry->RecordCount; ++j)
                std::printf("listed %s %llu %llu\n", entry->FsNames[j].c_str(),
                            static_cast<unsigned long long>(entry->Records[j].StartSector),
                            static_cast<unsigned long long>(entry->Records[j].EndSector - entry->Records[j].StartSector));

    // The items the searches add, in the order printed.
    std::vector<TreeNodeId> found;
    for (SmpMode d : depths) {
        const PartitionSearchTarget target = PartitionSearchTargetOf(inv, diskItem);
        const PartitionSearchParams params = PreparePartitionSearch(inv, target, d);
        if (!params.device) {
            std::cerr << "cannot open " << target.devicePath << "\n";
            return 1;
        }
        PartitionSearchControl control;
        control.onFound = [&](const FoundPartitionEvent& f) {
            std::printf("%s %llu %llu\t%s\n", f.fsName.c_str(), static_cast<unsigned long long>(f.start),
                        static_cast<unsigned long long>(f.end - f.start), FoundByText(f.by));
            std::fflush(stdout);
            found.push_back(ApplyFoundPartition(inv, target.disk, target.diskItem, f));
        };
        RunPartitionSearch(params, control);
        // The end of the search shows the disk's first partition, or adds the
        // whole-disk entry when the disk shows none.
        ShowSearchResultInTree(inv, target.disk, target.diskItem, target.sectors);
    }
    if (scan == 0)
        return 0;

    if (static_cast<std::size_t>(scan) > found.size() || found[static_cast<std::size_t>(scan - 1)] == kNoTreeNode) {
        std::cerr << "no partition " << scan << " was found\n";
        return 1;
    }
    const TreeNodeId item = found[static_cast<std::size_t>(scan - 1)];
    DriveSelectionContext ctx;
    ctx.RecoveryMode = RecoveryMode::Basic;
    const DriveSelection selection = PrepareDriveSelection(inv, item, ctx);
    BasicScanStartInput in;
    in.selectedItem = item;
    in.source = selection.Source;
    in.askLogicalScan = [] { return 0; };
    const BasicScanStart start = ResolveBasicScanStart(inv, in);
    if (start.outcome != ScanStartOutcome::Start) {
        std::cerr << "the scan does not start: " << (start.message.empty() ? std::string("refused") : start.message)
                  << "\n";
        return 1;
    }
    std::printf("scan: %s\n", start.selectionDescription.c_str());
    std::fflush(stdout);
    SearchSession search(RecoveryMode::Basic);
    if (!search.RunScanHere(start.partition) || !search.ScanJob() || search.ScanJob()->Failed()) {
        std::cerr << "the scan failed: " << (search.ScanJob() ? search.ScanJob()->ErrorText() : "") << "\n";
        return 1;
    }
    if (search.ScanJob()->GeometryFailed()) {
        std::cerr << "the volume's geometry could not be found: " << search.ScanJob()->GeometryFailureText() << "\n";
        return 1;
    }
    return e2e::SaveEverythingAndReport(search, out, ReplaceAnswer::RenameAll, roads);
}
