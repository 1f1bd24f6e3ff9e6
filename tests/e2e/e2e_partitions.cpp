// `torvane_e2e partitions --image IMG --depth DEPTH[,DEPTH...] [--listed]`:
// runs Search More Partitions on a disk image whose partition table is
// taken as it is (the records the listing finds count as known), once per
// depth given, in that order, and prints each partition the searches record.
// Each search starts from the disk's records as the one before left them, as
// the dialog's next Search More Partitions does. With --listed, the
// partitions the listing shows come first, as "listed TYPE START SIZE".
#include "e2e_partitions.h"

#include "disk/partition_table.h"
#include "partsearch/partition_search.h"

#include <cstdio>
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

}  // namespace

int RunPartitionsMode(int argc, char** argv)
{
    using namespace torvane;
    std::string image, depth = "standard";
    bool listed = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--image") {
            image = value;
            ++i;
        } else if (arg == "--listed") {
            listed = true;
        } else if (arg == "--depth") {
            depth = value;
            ++i;
        } else {
            image.clear();
            break;
        }
    }
    const std::vector<SmpMode> depths = DepthsOf(depth);
    if (image.empty() || depths.empty()) {
        std::cerr << "usage: torvane_e2e partitions --image IMG --depth standard|advanced|cylinder[,...] [--listed]\n";
        return 2;
    }
    std::string error;
    DevicePtr device = OpenFileDevice(image, &error);
    if (!device) {
        std::cerr << "cannot open " << image << ": " << error << "\n";
        return 1;
    }
    PartitionSearchParams params;
    params.device = device;
    params.diskSectors = device->SizeBytes() / kSectorSize;
    params.readAheadThreads = SuggestedReadAheadThreads(image);
    // What the partition listing shows of the disk is known already.
    const PartitionWalk walk = WalkPartitionTable(*device, params.diskSectors);
    for (const FoundPartition& p : walk.Partitions) {
        if (listed)
            std::printf("listed %s %llu %llu\n", p.FsName.c_str(), static_cast<unsigned long long>(p.StartSector),
                        static_cast<unsigned long long>(p.EndSector - p.StartSector));
        const int pos = params.table.Append(p.FsName, p.StartSector, p.EndSector, kNoTreeItem);
        VolumeGeometry g;
        if (pos >= 0 && p.FsName.rfind("FAT", 0) == 0 && ReadPartitionGeometry(*device, p, g))
            params.table.Records[static_cast<std::size_t>(pos)].Geometry = g;
    }
    PartitionSearchControl control;
    control.onFound = [](const FoundPartitionEvent& f) {
        std::printf("%s %llu %llu\t%s\n", f.fsName.c_str(), static_cast<unsigned long long>(f.start),
                    static_cast<unsigned long long>(f.end - f.start), FoundByText(f.by));
        std::fflush(stdout);
    };
    for (SmpMode d : depths) {
        params.depth = d;
        // Every record is an item under the disk: the listed partitions and
        // those the searches before found (with the geometry they recorded).
        params.shownPartitions = static_cast<int>(params.table.RecordCount);
        params.table = RunPartitionSearch(params, control).table;
    }
    return 0;
}
