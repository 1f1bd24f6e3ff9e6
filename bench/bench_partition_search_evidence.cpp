// What following the traces of lost file systems costs the sweeps that read
// every sector.
//
// BM_AdvancedSweepFat32Volume: the Advanced partition search over a disk whose
// table is lost, holding one FAT32 volume of 4.3 GB (mkfs.fat -F 32 -s 8 at
// sector 2048) with 200,000 files in 5,000 folders of 40 (TORVANE_BENCH_FILES
// changes the count): every folder's first sector is a trace the sweep
// follows. Against a plain read of the same 256 KB blocks in the same run
// (best of the iterations, the image in the page cache). Counter
// sweep_to_plain_ratio: the sweep's share of the plain read's speed.
//
// BM_AdvancedSweepTwoLostPartitions: the same over an 8 GiB disk whose table
// is lost, with a FAT32 volume of 4 GiB (20,000 files in 500 folders) and an
// NTFS volume (mkntfs) behind it.
//
// BM_LogicalSweepFolderTraces/N: the Deep Search's sweep of a logical drive
// holding N sectors that begin like FAT folders ("." and ".." entries), one
// every 16 sectors, whose cluster numbers pair up into ever other volumes
// (every pair adds up, each to its own cluster 0): the drive grows with N, so
// a sweep whose cost per trace is bounded grows about 10x per 10x. Counters:
// seconds per run (best of ten, the drive in the page cache), rows_added;
// growth_per_10x (on the larger N) compares it with the run of N / 10.
// plain_seconds and plain_growth_per_10x are the same for a plain read of the
// drive in the sweep's chunks, and sweep_to_plain_ratio the plain read's time
// over the sweep's: on a machine busy with other work, with little memory to
// spare, most of either time is the kernel copying page-cache pages it has to
// find room for, and the plain read shows how much.
// BM_LogicalSweepFolderTracesGenerated/N: the same drive made as it is read
// (zeros but for the folder-like sectors, nothing written, no page cache): the
// figures of the sweep's own work.
//
// The images are sparse files in the temporary folder (TMPDIR), made once per
// program run with mkfs.fat and mkntfs (the benchmarks are skipped without
// them) and removed at its end (kept with TORVANE_BENCH_KEEP_IMAGES set).
#include "partsearch/logical_drive_sweep.h"
#include "partsearch/partition_search.h"
#include "platform/device.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace torvane;
namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }


fs::path TempPath(const std::string& name)
{
    return fs::temp_directory_path() / ("torvane-bench-evidence-" + std::to_string(::getpid()) + "-" + name);
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void Put16(std::uint8_t* p, std::uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A FAT directory entry: 8.3 name, attributes, first cluster, size.
void Entry(std::uint8_t* e, const char* name11, std::uint8_t attr, std::uint32_t cluster, std::uint32_t size)
{
    std::memcpy(e, name11, 11);
    e[11] = attr;
    Put16(e + 20, static_cast<std::uint16_t>(cluster >> 16));
    Put16(e + 26, static_cast<std::uint16_t>(cluster & 0xFFFF));
    Put32(e + 28, size);
}

// A FAT32 volume at sector `start` of the image at `path` (made with
// mkfs.fat), and `folders` folders of `perFolder` one-cluster files each
// written straight into it: the root lists the folders, each folder's first
// cluster begins with its "." and ".." entries. The files' data stay zeros.
bool MakeFat32WithFolders(const fs::path& path, std::uint64_t start, std::uint64_t sectors, unsigned folders,
                          unsigned perFolder)
{
    if (!Run("mkfs.fat -F 32 -s 8 -i 0x32BE0001 --invariant --offset " + std::to_string(start) + " -h " +
             std::to_string(start) + " '" + path.string() + "' " + std::to_string(sectors / 2)))
        return false;
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    auto at = [&](std::uint64_t sector) { return static_cast<off_t>(sector * 512); };
    std::array<std::uint8_t, 512> boot{};
    if (::pread(fd, boot.data(), boot.size(), at(start)) != 512) {
        ::close(fd);
        return false;
    }
    const std::uint32_t spc = boot[13];
    const std::uint32_t reserved = boot[14] | (boot[15] << 8);
    const std::uint32_t spf = boot[36] | (boot[37] << 8) | (boot[38] << 16) | (static_cast<std::uint32_t>(boot[39]) << 24);
    const std::uint64_t fat1 = start + reserved, fat2 = fat1 + spf, cluster2 = fat2 + spf;
    const std::uint32_t clusterBytes = spc * 512;
    auto clusterSector = [&](std::uint32_t c) { return cluster2 + static_cast<std::uint64_t>(c - 2) * spc; };

    // The root (cluster 2 on) lists the folders; folders and files follow it.
    const std::uint32_t rootClusters = (folders + 1) * 32 / clusterBytes + 1;
    std::map<std::uint32_t, std::uint32_t> cells;   // cluster -> next (or end of chain)
    for (std::uint32_t c = 2; c < 2 + rootClusters; ++c)
        cells[c] = c + 1 < 2 + rootClusters ? c + 1 : 0x0FFFFFFF;
    std::vector<std::uint8_t> root(static_cast<std::size_t>(rootClusters) * clusterBytes);
    std::uint32_t next = 2 + rootClusters;
    std::vector<std::uint8_t> folder(clusterBytes);
    char name[16];
    for (unsigned f = 0; f < folders; ++f) {
        const std::uint32_t own = next++;
        cells[own] = 0x0FFFFFFF;
        std::snprintf(name, sizeof name, "D%07u   ", f);
        Entry(root.data() + 32 * f, name, 0x10, own, 0);
        std::fill(folder.begin(), folder.end(), 0);
        Entry(folder.data(), ".          ", 0x10, own, 0);
        Entry(folder.data() + 32, "..         ", 0x10, 0, 0);
        for (unsigned k = 0; k < perFolder && 32 * (k + 3) <= clusterBytes; ++k) {
            const std::uint32_t file = next++;
            cells[file] = 0x0FFFFFFF;
            std::snprintf(name, sizeof name, "F%07uTXT", f * perFolder + k);
            Entry(folder.data() + 32 * (k + 2), name, 0x20, file, 1000);
        }
        if (::pwrite(fd, folder.data(), folder.size(), at(clusterSector(own))) != static_cast<ssize_t>(folder.size())) {
            ::close(fd);
            return false;
        }
    }
    bool ok = ::pwrite(fd, root.data(), root.size(), at(clusterSector(2))) == static_cast<ssize_t>(root.size());
    // Both FATs: the media and end cells mkfs.fat wrote, then the chains.
    std::vector<std::uint8_t> fat(static_cast<std::size_t>(spf) * 512);
    ok = ok && ::pread(fd, fat.data(), 512, at(fat1)) == 512;
    for (const auto& [c, n] : cells)
        if (4ull * c + 4 <= fat.size())
            Put32(fat.data() + 4 * c, n);
    for (std::uint64_t f : {fat1, fat2})
        ok = ok && ::pwrite(fd, fat.data(), fat.size(), at(f)) == static_cast<ssize_t>(fat.size());
    ::close(fd);
    return ok;
}

// An NTFS volume made by mkntfs, copied into the image at sector `start`.
bool MakeNtfsAt(const fs::path& path, std::uint64_t start, std::uint64_t sectors)
{
    const fs::path vol = TempPath("ntfs.vol");
    const bool ok = Run("truncate -s " + std::to_string(sectors * 512) + " '" + vol.string() + "'") &&
                    Run("mkntfs -f -F -q -s 512 -c 4096 -p " + std::to_string(start) + " -H 255 -S 63 '" +
                        vol.string() + "'") &&
                    Run("dd if='" + vol.string() + "' of='" + path.string() + "' bs=1M seek=" +
                        std::to_string(start * 512) + " oflag=seek_bytes conv=notrunc,sparse status=none");
    std::error_code ec;
    fs::remove(vol, ec);
    return ok;
}

struct Disk {
    fs::path path;
    DevicePtr device;
    bool ok = false;
    ~Disk()
    {
        device.reset();
        std::error_code ec;
        if (!path.empty() && !std::getenv("TORVANE_BENCH_KEEP_IMAGES"))
            fs::remove(path, ec);
    }

    // The same 256 KB blocks the sweep reads, read and touched.
    double PlainRead() const
    {
        constexpr std::size_t kBlock = kAdvancedBlockSectors * kSectorSize;
        std::vector<std::uint8_t> block(kBlock);
        std::uint64_t sum = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (std::uint64_t off = 0; off < device->SizeBytes(); off += kBlock) {
            device->ReadAt(off, block.data(), block.size());
            sum += block[0];
        }
        benchmark::DoNotOptimize(sum);
        return Seconds(std::chrono::steady_clock::now() - t0);
    }
};

std::unique_ptr<Disk> NewDisk(const std::string& name, std::uint64_t bytes)
{
    auto d = std::make_unique<Disk>();
    d->path = TempPath(name);
    d->ok = Run("truncate -s " + std::to_string(bytes) + " '" + d->path.string() + "'");
    return d;
}

void SweepAgainstPlainRead(benchmark::State& state, Disk& disk)
{
    if (!disk.ok || !disk.device) {
        state.SkipWithError("the image could not be made (mkfs.fat, mkntfs)");
        return;
    }
    disk.PlainRead();   // into the page cache
    double sweep = 1e30, plain = 1e30;
    std::size_t found = 0;
    for (auto _ : state) {
        plain = std::min(plain, disk.PlainRead());
        PartitionSearchParams params;
        params.device = disk.device;
        params.depth = SmpMode::Advanced;
        const auto t0 = std::chrono::steady_clock::now();
        const PartitionSearchOutcome out = RunPartitionSearch(params, {});
        sweep = std::min(sweep, Seconds(std::chrono::steady_clock::now() - t0));
        found = out.found.size();
    }
    const double bytes = static_cast<double>(disk.device->SizeBytes());
    state.counters["sweep_bytes_per_second"] = bytes / sweep;
    state.counters["plain_read_bytes_per_second"] = bytes / plain;
    state.counters["sweep_to_plain_ratio"] = plain / sweep;
    state.counters["partitions_found"] = static_cast<double>(found);
}

void BM_AdvancedSweepFat32Volume(benchmark::State& state)
{
    static std::unique_ptr<Disk> disk = [] {
        const char* env = std::getenv("TORVANE_BENCH_FILES");
        const unsigned files = env ? static_cast<unsigned>(std::atoi(env)) : 200000;
        constexpr std::uint64_t kVolumeSectors = 8'400'000;   // 4.3 GB
        auto d = NewDisk("fat32.img", (2048 + kVolumeSectors) * 512);
        d->ok = d->ok && MakeFat32WithFolders(d->path, 2048, kVolumeSectors, std::max(1u, files / 40), 40);
        d->device = d->ok ? OpenFileDevice(d->path.string()) : nullptr;
        return d;
    }();
    SweepAgainstPlainRead(state, *disk);
}
BENCHMARK(BM_AdvancedSweepFat32Volume)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AdvancedSweepTwoLostPartitions(benchmark::State& state)
{
    static std::unique_ptr<Disk> disk = [] {
        constexpr std::uint64_t kDiskSectors = 16ull << 20;   // 8 GiB
        constexpr std::uint64_t kFatSectors = 8ull << 20;     // 4 GiB
        auto d = NewDisk("two.img", kDiskSectors * 512);
        d->ok = d->ok && MakeFat32WithFolders(d->path, 2048, kFatSectors, 500, 40) &&
                MakeNtfsAt(d->path, 2048 + kFatSectors, kDiskSectors - 2048 - kFatSectors - 2048);
        d->device = d->ok ? OpenFileDevice(d->path.string()) : nullptr;
        return d;
    }();
    SweepAgainstPlainRead(state, *disk);
}
BENCHMARK(BM_AdvancedSweepTwoLostPartitions)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A drive image (a sparse file) of `traces` folder-like sectors, one every 16
// sectors from sector 4096, whose "." clusters pair up with a cluster size
// that goes round 1, 2, 4, 8, 16: every pair adds up, to a cluster 0 of its own.
struct TraceDrive {
    fs::path path;
    DevicePtr device;
    explicit TraceDrive(std::uint64_t traces) : path(TempPath("traces-" + std::to_string(traces) + ".img"))
    {
        // Written whole (not sparse), so that the file reads alike at every size.
        const std::uint64_t sectors = 4096 + 16 * traces + 4096;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return;
        constexpr std::uint64_t kChunk = 2048;
        std::vector<std::uint8_t> chunk(kChunk * 512);
        std::uint32_t u = 100;
        std::uint64_t k = 0;
        bool ok = true;
        for (std::uint64_t at = 0; at < sectors && ok; at += kChunk) {
            const std::uint64_t n = std::min(kChunk, sectors - at);
            std::fill(chunk.begin(), chunk.end(), 0);
            for (; k < traces && 4096 + 16 * k < at + n; ++k) {
                std::uint8_t* sector = chunk.data() + (4096 + 16 * k - at) * 512;
                Entry(sector, ".          ", 0x10, u, 0);
                Entry(sector + 32, "..         ", 0x10, 0, 0);
                u += 16u >> (k % 5);
            }
            ok = ::pwrite(fd, chunk.data(), n * 512, static_cast<off_t>(at * 512)) == static_cast<ssize_t>(n * 512);
        }
        ::close(fd);
        if (ok)
            device = OpenFileDevice(path.string());
    }
    ~TraceDrive()
    {
        device.reset();
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// The same drive made as it is read, never written anywhere: its sectors are
// zeros but for the folder-like ones. Reading it costs a memset, not the
// kernel's copying of page-cache pages, so that the sweep's own work is what
// its time measures.
class GeneratedTraceDrive final : public Device {
public:
    explicit GeneratedTraceDrive(std::uint64_t traces) : sectors_(4096 + 16 * traces + 4096)
    {
        std::uint32_t u = 100;
        dot_.reserve(traces);
        for (std::uint64_t k = 0; k < traces; ++k) {
            dot_.push_back(u);
            u += 16u >> (k % 5);
        }
    }
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        if (offset >= sectors_ * 512)
            return 0;
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, sectors_ * 512 - offset));
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::memset(out, 0, length);
        const std::uint64_t first = offset / 512, last = (offset + length - 1) / 512;
        // The traces among the sectors read: the first at or after `first`.
        std::uint64_t k = first <= 4096 ? 0 : (first - 4096 + 15) / 16;
        std::array<std::uint8_t, 512> sector{};
        for (; k < dot_.size() && 4096 + 16 * k <= last; ++k) {
            const std::uint64_t at = (4096 + 16 * k) * 512;
            Entry(sector.data(), ".          ", 0x10, dot_[k], 0);
            Entry(sector.data() + 32, "..         ", 0x10, 0, 0);
            const std::uint64_t from = std::max(at, offset), to = std::min(at + 512, offset + length);
            std::memcpy(out + (from - offset), sector.data() + (from - at), static_cast<std::size_t>(to - from));
        }
        return static_cast<std::int64_t>(length);
    }
    std::uint64_t SizeBytes() const override { return sectors_ * 512; }
    const std::string& Path() const override { return path_; }

private:
    std::uint64_t sectors_;
    std::vector<std::uint32_t> dot_;   // the "." cluster of each trace
    std::string path_ = "generated traces";
};

// Seconds of the sweep of the drive and of a plain read of it in the sweep's
// chunks (each the best of `runs`), and the rows the sweep added.
struct SweepTimes {
    double sweep = 1e30, plain = 1e30;
};
SweepTimes LogicalSweepSeconds(const DevicePtr& device, int runs, std::size_t& rows)
{
    SweepTimes best;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kLogicalSweepChunkSectors) * kSectorSize);
    for (int i = 0; i < runs; ++i) {
        std::uint64_t sum = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (std::uint64_t off = 0; off < device->SizeBytes(); off += chunk.size()) {
            device->ReadAt(off, chunk.data(), chunk.size());
            sum += chunk[0];
        }
        benchmark::DoNotOptimize(sum);
        best.plain = std::min(best.plain, Seconds(std::chrono::steady_clock::now() - t0));

        LogicalSweepParams params;
        params.device = device;
        params.volumePath = "\\\\.\\E:";
        params.driveText = "E:";
        t0 = std::chrono::steady_clock::now();
        const LogicalSweepOutcome out = RunLogicalDriveSweep(params);
        best.sweep = std::min(best.sweep, Seconds(std::chrono::steady_clock::now() - t0));
        rows = out.added.size();
    }
    return best;
}

// Best of ten: the sweeps take milliseconds, and one run in three may well
// wait for a core on a busy machine.
constexpr int kLogicalSweepRuns = 10;

// The figures of the sweep of a drive of state.range(0) traces, against the
// drive of a tenth as many; `make` gives the drive of so many traces.
void LogicalSweepFigures(benchmark::State& state, const std::function<DevicePtr(std::uint64_t)>& make)
{
    const auto traces = static_cast<std::uint64_t>(state.range(0));
    const DevicePtr drive = make(traces);
    if (!drive) {
        state.SkipWithError("the drive image could not be made");
        return;
    }
    std::size_t rows = 0;
    LogicalSweepSeconds(drive, 1, rows);   // into the page cache
    SweepTimes best;
    for (auto _ : state) {
        const SweepTimes t = LogicalSweepSeconds(drive, 1, rows);
        best.sweep = std::min(best.sweep, t.sweep);
        best.plain = std::min(best.plain, t.plain);
    }
    state.counters["traces"] = static_cast<double>(traces);
    state.counters["rows_added"] = static_cast<double>(rows);
    state.counters["seconds"] = best.sweep;
    state.counters["plain_seconds"] = best.plain;
    state.counters["sweep_to_plain_ratio"] = best.plain / best.sweep;
    if (traces >= 10000) {
        const DevicePtr smaller = make(traces / 10);
        std::size_t smallerRows = 0;
        LogicalSweepSeconds(smaller, 1, smallerRows);
        const SweepTimes small = LogicalSweepSeconds(smaller, kLogicalSweepRuns, smallerRows);
        state.counters["growth_per_10x"] = best.sweep / small.sweep;
        state.counters["plain_growth_per_10x"] = best.plain / small.plain;
    }
}

void BM_LogicalSweepFolderTraces(benchmark::State& state)
{
    std::vector<std::unique_ptr<TraceDrive>> drives;   // removed when the figures are made
    LogicalSweepFigures(state, [&](std::uint64_t traces) {
        drives.push_back(std::make_unique<TraceDrive>(traces));
        return drives.back()->device;
    });
}
BENCHMARK(BM_LogicalSweepFolderTraces)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->Iterations(kLogicalSweepRuns)->UseRealTime();

void BM_LogicalSweepFolderTracesGenerated(benchmark::State& state)
{
    LogicalSweepFigures(state, [](std::uint64_t traces) { return std::make_shared<GeneratedTraceDrive>(traces); });
}
BENCHMARK(BM_LogicalSweepFolderTracesGenerated)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->Iterations(kLogicalSweepRuns)->UseRealTime();

}  // namespace
