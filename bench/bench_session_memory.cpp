// The heap a search session holds for what it found, per found file: after a
// Deep NTFS scan, while it writes its scan log, and after that log is loaded
// into a fresh session. The aim is at most 150 bytes per found file for what
// a session holds.
//
// The source: a disk image (sparse, listed as a disk as `--image` lists one)
// holding 200,000 NTFS FILE records (every 10th a directory; files named
// "rec-NNNNNNN.txt" under the directory of their ten) and 2,000 INDX blocks,
// no boot sector: the Deep Search derives the volume. The whole session runs
// as the dialog runs it: RunDeepScanHere, RunSaveLogHere, RunLoadLogHere.
//
// Counters (heap in use, as malloc counts it: the large blocks it maps of
// their own included):
//   deep_scan_bytes_per_file    held by the scanned session (results, the
//                               scan job and what it keeps, the volumes);
//   save_log_peak_bytes_per_file  the most the heap grew above that while
//                               the log was written (sampled every 200 us);
//   loaded_log_bytes_per_file   held by the session the log was loaded into;
//   files, log_bytes.
#include "ntfs_bench_records.h"

#include "fsrecovery/scan_log_source.h"
#include "fsrecovery/search_session.h"
#include "platform/device.h"
#include "platform/device_registry.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace torvane;
using namespace torvane::bench;

constexpr std::uint64_t kRecords = 200000;
constexpr std::uint64_t kIndexBlocks = 2000;
constexpr std::uint64_t kRecordsAt = 16ull << 20;   // the $MFT's place on the disk
constexpr std::uint64_t kImageBytes = 256ull << 20;

// Heap bytes in use, the large blocks malloc maps of their own included.
std::size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct Image {
    std::filesystem::path folder;
    std::filesystem::path path;
    int disk = -1;

    Image()
    {
        folder = std::filesystem::temp_directory_path() / ("torvane-bench-session-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = folder / "disk.img";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::vector<std::uint8_t> chunk(1 << 20);
        out.seekp(static_cast<std::streamoff>(kRecordsAt));
        for (std::uint64_t record = 0; record < kRecords;) {
            std::size_t n = 0;
            for (; n < chunk.size() / 1024 && record < kRecords; ++n, ++record) {
                const bool dir = record % 10 == 0;
                MakeRecord(chunk.data() + n * 1024, record, dir, ParentOf(record, dir));
            }
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n * 1024));
        }
        for (std::uint64_t block = 0; block < kIndexBlocks;) {
            std::size_t n = 0;
            for (; n < chunk.size() / 4096 && block < kIndexBlocks; ++n, ++block)
                MakeIndexBlock(chunk.data() + n * 4096, 100 + block * 10);
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n * 4096));
        }
        out.close();
        std::filesystem::resize_file(path, kImageBytes);
        disk = DeviceRegistry::Instance().AddImage(path.string(), false);
    }
    ~Image()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    CurrentPartition Partition() const
    {
        CurrentPartition p;
        p.DevicePath = PhysicalDrivePath(disk);
        p.Device = DeviceRegistry::Instance().Open(p.DevicePath);
        p.Descriptor.FsType = "NTFS";
        p.Descriptor.ModeText = "Deep Search";
        p.Descriptor.DiskNumber = static_cast<std::uint16_t>(disk);
        p.Descriptor.StartSector = 0;
        p.Descriptor.EndSector = kImageBytes / 512;
        p.Descriptor.ItemEnd = p.Descriptor.EndSector;
        p.Descriptor.EndByte = kImageBytes;
        p.SelectedSourceKind = "Hard Disk";
        p.RecoveryMode = RecoveryMode::Deep;
        return p;
    }
};

// The most the heap grows above where it stood while `work` runs.
template <class Work>
std::size_t PeakGrowth(Work&& work)
{
    const std::size_t before = HeapInUse();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{before};
    std::thread sampler([&] {
        while (!done.load()) {
            peak = std::max(peak.load(), HeapInUse());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    work();
    done = true;
    sampler.join();
    peak = std::max(peak.load(), HeapInUse());
    return peak.load() > before ? peak.load() - before : 0;
}

void BM_SessionHeapPerFoundFile(benchmark::State& state)
{
    static Image image;
    if (image.disk < 0) {
        state.SkipWithError("the image could not be listed as a disk");
        return;
    }
    double scanned = 0, saving = 0, loaded = 0, files = 0, logBytes = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const std::filesystem::path log = image.folder / "deep.VQL";
        std::size_t base = HeapInUse();
        auto session = std::make_unique<SearchSession>(RecoveryMode::Deep);
        session->SetDeepPassInterval(std::chrono::milliseconds(0));
        if (!session->RunDeepScanHere(image.Partition())) {
            state.SkipWithError("the Deep scan did not run");
            return;
        }
        const double found = static_cast<double>(session->Results().FoundEntries().size());
        if (found == 0) {
            state.SkipWithError("the Deep scan found no file");
            return;
        }
        scanned = static_cast<double>(HeapInUse() - base) / found;

        ScanLogSaveRequest save;
        save.path = log;
        save.source = ScanLogSourceFactsOf(session->Partition(),
                                           ListScanLogDevices(DeviceRegistry::Instance()).diskIdentities, "bench");
        bool written = false;
        saving = static_cast<double>(PeakGrowth([&] { written = session->RunSaveLogHere(save); })) / found;
        if (!written) {
            state.SkipWithError("the scan log was not written");
            return;
        }
        logBytes = static_cast<double>(std::filesystem::file_size(log));
        session.reset();
        malloc_trim(0);

        base = HeapInUse();
        auto again = std::make_unique<SearchSession>(RecoveryMode::Deep);
        ScanLogLoadRequest load;
        load.path = log;
        if (!again->RunLoadLogHere(load)) {
            state.SkipWithError("the scan log was not loaded");
            return;
        }
        loaded = static_cast<double>(HeapInUse() - base) / found;
        files = found;
        again.reset();
        malloc_trim(0);
    }
    state.counters["deep_scan_bytes_per_file"] = scanned;
    state.counters["save_log_peak_bytes_per_file"] = saving;
    state.counters["loaded_log_bytes_per_file"] = loaded;
    state.counters["files"] = files;
    state.counters["log_bytes"] = logBytes;
}
BENCHMARK(BM_SessionHeapPerFoundFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
