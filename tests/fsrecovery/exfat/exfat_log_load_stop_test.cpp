// Loading the log of an exFAT volume the Deep scan derived from its folders
// gathers the folders' chains again (to confirm the FAT the log names): a
// volume with few folders is read to its end for them, and Stop ends that.
#include "fsrecovery/deep/deep_tables.h"
#include "fsrecovery/deep_scan_log.h"
#include "fsrecovery/store/scan_results.h"
#include "platform/device.h"
#include "support/device_doubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace torvane {
namespace {

// Notes the furthest byte read.
class FurthestRead final : public Device {
public:
    explicit FurthestRead(DevicePtr inner) : inner_(std::move(inner)) {}
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        std::uint64_t seen = furthest_.load();
        while (offset + length > seen && !furthest_.compare_exchange_weak(seen, offset + length)) {}
        return inner_->ReadAt(offset, buffer, length);
    }
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }
    std::uint64_t Furthest() const { return furthest_.load(); }

private:
    DevicePtr inner_;
    std::atomic<std::uint64_t> furthest_{0};
};

TEST(ExfatLogLoadStop, StopEndsTheGatheringOfTheFoldersChains)
{
    // A 32 MiB volume without a folder: the gathering would read all of it.
    constexpr std::uint64_t kSize = 32ull << 20;
    auto furthest = std::make_shared<FurthestRead>(MakeMemoryDevice("derived", std::string(kSize, '\0')));
    auto gate = std::make_shared<test::GatedDevice>(furthest);
    // As a loaded log leaves the volume: its layout (cluster-0 sector,
    // cluster size, the FAT's span to the heap) without its root.
    CurrentPartition p;
    p.Device = gate;
    p.DevicePath = "derived";
    p.Descriptor.FsType = "exFAT";
    p.Descriptor.StartSector = 0;
    p.Descriptor.EndSector = kSize / 512;
    p.Geometry.SectorsPerCluster = 8;
    p.Geometry.Cluster0Start = 2048;
    p.Geometry.RootStart = 0;
    p.Geometry.SectorsPerFat = 8;

    DeepTables tables;
    DeepScanLogTables log(tables);
    ScanResults results;
    std::atomic<bool> stop{false}, done{false};
    gate->HoldEachRead();
    std::thread load([&] {
        log.RebuildVolumes(p, results, [&stop] { return stop.load(); });
        done = true;
    });
    // The gathering's first reads go through; then Stop.
    for (int i = 0; i < 4 && gate->WaitForReaderOr([&done] { return done.load(); }); ++i)
        gate->PassOne();
    ASSERT_FALSE(done.load());
    stop = true;
    int after = 0;
    while (gate->WaitForReaderOr([&done] { return done.load(); })) {
        gate->PassOne();
        ++after;
    }
    load.join();
    // The read in flight when Stop came, and those of the volume's first
    // sectors; never the rest of the volume.
    EXPECT_LE(after, 4);
    EXPECT_LT(furthest->Furthest(), kSize / 8);
}

}  // namespace
}  // namespace torvane
