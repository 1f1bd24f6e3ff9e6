// `torvane_e2e --partition N` takes the number the search dialogs' drive tree
// gives a partition ("Partition - N"). The fixtures' geometry files number
// their partitions as the partitioning tools do (pN: MBR logical drives from
// 5); this gives the tree's number of one of them.
#pragma once

#include "disk/partition_table.h"
#include "platform/device.h"
#include "support/fixtures.h"

#include <string>

namespace torvane::e2e_test {

// The tree's number of partition `toolNumber` of fixture `image` (the entry
// that starts where the geometry's pN.start says); `toolNumber` itself when
// the image or the entry cannot be found, 0 for 0.
inline int TreePartitionNumber(const std::string& image, int toolNumber)
{
    if (toolNumber == 0)
        return 0;
    const auto start = test::GeometryNumber(test::LoadGeometry(image), "p" + std::to_string(toolNumber) + ".start");
    const DevicePtr disk = OpenFileDevice(test::FixtureImage(image).string());
    if (!start || !disk)
        return toolNumber;
    const PartitionWalk walk = WalkPartitionTable(*disk, disk->SizeBytes() / kSectorSize);
    for (std::size_t i = 0; i < walk.Partitions.size(); ++i)
        if (walk.Partitions[i].StartSector == *start)
            return static_cast<int>(i) + 1;
    return toolNumber;
}

}  // namespace torvane::e2e_test
