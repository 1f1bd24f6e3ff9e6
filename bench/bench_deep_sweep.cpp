// The Deep sweep of a 1 GiB FAT32 image read from the page cache (the whole
// range, 1024 sectors per read, every sector classified, the volume found,
// its folders assigned and arranged), against a plain read of the same bytes
// in the same 512 KB chunks in the same run.
//
// The image: a FAT32 boot sector at sector 0 (4 KiB clusters), a directory
// first cluster every 64 clusters, a cluster of directory entries after
// each, filler elsewhere; written once to a temporary file and read once
// before timing. Counters: both speeds and their ratio (the sweep's share of
// the raw read speed).
//
// The same over a 1 GiB exFAT volume whose boot regions are gone (4 KiB
// clusters, its FAT at 1 MiB, the allocation bitmap, the up-case table and
// the root at the start of the heap, filler elsewhere): the volume is
// derived from its root and its FAT found back from the heap, then every
// sector of the heap is swept.
#include "fsrecovery/deep/deep_tables.h"
#include "fsrecovery/deep_scan.h"
#include "fsrecovery/store/scan_results.h"
#include "platform/device.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace torvane;

constexpr std::uint64_t kImageBytes = 1ull << 30;
constexpr std::uint32_t kSpc = 8;
constexpr std::uint32_t kReserved = 32;
constexpr std::uint32_t kSectorsPerFat = 2048;
// The sector where cluster 0 would sit. The data region starts after the reserved sectors and both
// FATs, at 32 + 2 × 2048 = 4128, and cluster numbering starts at 2, so this is 4128 − 2 × 8 =
// 4112. Cluster c therefore begins at sector 4112 + 8c, and the root, cluster 2, begins at 4128.
constexpr std::uint64_t kCluster0 = kReserved + 2 * kSectorsPerFat - 2 * kSpc;

// Little-endian stores, as the on-disk FAT fields need.
void Put16(char* p, std::uint16_t v) { p[0] = static_cast<char>(v & 0xFF); p[1] = static_cast<char>(v >> 8); }
void Put32(char* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF); }

struct Image {
    std::filesystem::path path;
    DevicePtr device;

    Image()
    {
        // The process id in the name keeps two runs at once from writing the same file.
        path = std::filesystem::temp_directory_path() / ("torvane-bench-deep-" + std::to_string(::getpid()) + ".img");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The filler repeats the letters 'A'..'Z' stepped by 7, so it holds no zero bytes and no
        // structure.
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>('A' + (i * 7) % 26);
        const std::uint64_t clusterBytes = kSpc * 512ull;
        for (std::uint64_t off = 0; off < kImageBytes; off += chunk.size()) {
            std::vector<char> buf = chunk;
            // Byte end of cluster 2, the root: (4112 + 24) × 512 = 2,117,632. Everything before it
            // is zeroed. That covers the first two 1 MiB chunks fully and the first 20,480 bytes
            // of the third.
            const std::uint64_t zeroEnd = (kCluster0 + 3 * kSpc) * 512;
            if (off < zeroEnd)
                std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(buf.size(), zeroEnd - off)), 0);
            // The boot sector uses the standard FAT32 field offsets: bytes per sector at 11,
            // sectors per cluster at 13, reserved sectors at 14, FAT count at 16, total sectors at
            // 32, sectors per FAT at 36, root cluster at 44 and the type label at 82, with the
            // 0x55AA signature last.
            if (off == 0) {
                char* b = buf.data();
                b[13] = kSpc;
                Put16(b + 11, 512);
                Put16(b + 14, kReserved);
                b[16] = 2;
                Put32(b + 32, static_cast<std::uint32_t>(kImageBytes / 512));
                Put32(b + 36, kSectorsPerFat);
                Put32(b + 44, 2);
                std::memcpy(b + 82, "FAT32   ", 8);
                b[510] = 0x55;
                b[511] = static_cast<char>(0xAA);
                // FAT cell 2, at byte 8 of the first FAT, marks the root as a one-cluster chain.
                Put32(b + kReserved * 512 + 8, 0x0FFFFFFF);
            }
            // The loop steps by whole clusters. Cluster 2 starts at byte 2,113,536, which is 516 ×
            // 4096, so each step lands exactly on a cluster start.
            for (std::uint64_t p = 0; p < buf.size(); p += clusterBytes) {
                const std::uint64_t sector = (off + p) / 512;
                // Skips the zeroed area through the root, so the root itself gets no "." or ".."
                // entries.
                if (sector < kCluster0 + 3 * kSpc)
                    continue;
                const std::uint64_t cluster = (sector - kCluster0) / kSpc;
                char* e = buf.data() + p;
                // Only the first sector of such a cluster gets 16 file entries of 32 bytes, with
                // attribute 0x20. The other seven sectors keep the filler.
                if (cluster % 64 == 1) {   // a cluster of entries (a continuation)
                    std::memset(e, 0, 512);
                    for (int k = 0; k < 16; ++k) {
                        std::memcpy(e + 32 * k, "FILE    TXT", 11);
                        e[32 * k + 11] = 0x20;
                        e[32 * k + 13] = 5;
                    }
                }
                // Only every 64th cluster (64, 128, …) becomes a directory start. Cluster 0 never
                // does, because the skip above excludes it.
                if (cluster % 64 != 0)
                    continue;
                std::memset(e, 0, 96);
                std::memcpy(e, ".          ", 11);
                std::memcpy(e + 32, "..         ", 11);
                // Attribute 0x10 marks "." (offset 11) and ".." (offset 43) as directories.
                e[11] = e[43] = 0x10;
                const std::uint32_t self = static_cast<std::uint32_t>(cluster);
                // Cluster 64 gets parent 0, which ".." uses for the root. Cluster 128 gets parent
                // 64, and so on, so each folder nests inside the one 64 clusters before it.
                const std::uint32_t parent = cluster >= 128 ? self - 64 : 0;
                // The first cluster is split into a low half at offset 26 and a high half at
                // offset 20, for both "." and "..".
                Put16(e + 26, static_cast<std::uint16_t>(self));
                Put16(e + 20, static_cast<std::uint16_t>(self >> 16));
                Put16(e + 32 + 26, static_cast<std::uint16_t>(parent));
                Put16(e + 32 + 20, static_cast<std::uint16_t>(parent >> 16));
            }
            // The image size is a whole number of 1 MiB chunks, so every write is a full chunk.
            out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        }
        out.close();
        device = OpenFileDevice(path.string());
        // A single untimed read pulls the whole image into the page cache before any timing.
        PlainRead();
    }
    ~Image()
    {
        // The device is released first so its handle on the file is closed before the file is
        // removed. Any error from the removal is ignored.
        device.reset();
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }

    std::uint64_t PlainRead() const
    {
        // Reads in the deep sweep's own chunk size, so the two timings compare like for like.
        std::vector<std::uint8_t> block(kDeepChunkSectors * 512);
        std::uint64_t sum = 0;
        for (std::uint64_t off = 0; off < kImageBytes; off += block.size()) {
            device->ReadAt(off, block.data(), block.size());
            // Summing the first byte of each read gives the loop a result that DoNotOptimize can
            // keep alive.
            sum += block[0];
        }
        return sum;
    }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_DeepSweepVsPlainRead(benchmark::State& state)
{
    // Static, so the 1 GiB image is built once on the first call and reused by every iteration.
    static Image image;
    // The large start values let the first iteration's times win the std::min below; each speed is
    // then the best of all iterations.
    double sweepSeconds = 1e30, plainSeconds = 1e30;
    std::uint64_t folders = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(image.PlainRead());
        auto t1 = std::chrono::steady_clock::now();
        ScanResults results;
        DeepTables tables;
        // The partition spans the whole image, from sector 0 up to 2,097,152 sectors.
        CurrentPartition p;
        p.Descriptor.FsType = "FAT32";
        p.Descriptor.EndSector = kImageBytes / 512;
        p.Descriptor.EndByte = kImageBytes;
        p.Device = image.device;
        DeepScanJob job(results, tables, p);
        job.SetTimedPassInterval(std::chrono::milliseconds(0));
        job.RunHere();
        auto t2 = std::chrono::steady_clock::now();
        // The folder count is taken from the last iteration only; the images are identical, so
        // every iteration should give the same count.
        folders = results.FolderCount();
        plainSeconds = std::min(plainSeconds, Seconds(t1 - t0));
        sweepSeconds = std::min(sweepSeconds, Seconds(t2 - t1));
    }
    const double bytes = static_cast<double>(kImageBytes);
    state.counters["sweep_bytes_per_second"] = bytes / sweepSeconds;
    state.counters["plain_read_bytes_per_second"] = bytes / plainSeconds;
    // Plain time over sweep time equals sweep speed over plain speed. For example, a 0.2 s read
    // and a 0.4 s sweep give 0.5.
    state.counters["sweep_to_plain_ratio"] = plainSeconds / sweepSeconds;
    state.counters["folders"] = static_cast<double>(folders);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * static_cast<double>(state.iterations())));
}
BENCHMARK(BM_DeepSweepVsPlainRead)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

constexpr std::uint64_t kExfatFatByte = 1ull << 20;
constexpr std::uint32_t kExfatClusterBytes = 4096;

// The exFAT volume: FAT, bitmap (clusters 2..9), up-case table (10), root (11).
struct ExfatImage {
    std::filesystem::path path;
    DevicePtr device;

    ExfatImage()
    {
        path = std::filesystem::temp_directory_path() /
               ("torvane-bench-deep-exfat-" + std::to_string(::getpid()) + ".img");
        // (1 GiB − 4 MiB) / 4096 = 261,120 clusters.
        const std::uint64_t clusters = (kImageBytes - 4 * kExfatFatByte) / kExfatClusterBytes;
        // Two reserved cells plus one per cluster: 261,122 × 4 = 1,044,488 bytes.
        const std::uint64_t fatBytes = (clusters + 2) * 4;
        // The FAT end, 1 MiB + 1,044,488 bytes, is rounded up to the next MiB, so the heap starts
        // at 2 MiB.
        const std::uint64_t heap = (kExfatFatByte + fatBytes + kExfatFatByte - 1) / kExfatFatByte * kExfatFatByte;
        const std::uint64_t bitmapBytes = (clusters + 7) / 8;
        // 32,640 bitmap bytes round up to 8 clusters. That puts the up-case table at cluster 10
        // and the root at cluster 11.
        const std::uint32_t bitmapClusters =
            static_cast<std::uint32_t>((bitmapBytes + kExfatClusterBytes - 1) / kExfatClusterBytes);
        const std::uint32_t upcase = 2 + bitmapClusters, root = upcase + 1;
        std::vector<char> upcaseTable(kExfatClusterBytes);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < upcaseTable.size(); ++i) {
            // UTF-16LE code units, a letter in each low byte and zero in each high byte. The
            // running 32-bit rotate-right-and-add sum is the checksum the up-case directory entry
            // carries.
            upcaseTable[i] = static_cast<char>(i % 2 ? 0 : 'A' + i / 2 % 26);
            sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + static_cast<std::uint8_t>(upcaseTable[i]);
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>('A' + (i * 7) % 26);
        // Byte offset of cluster c; cluster 2 is the first cluster of the heap.
        auto clusterByte = [heap](std::uint64_t c) { return heap + (c - 2) * kExfatClusterBytes; };
        for (std::uint64_t off = 0; off < kImageBytes; off += chunk.size()) {
            std::vector<char> buf = chunk;
            if (off < clusterByte(root + 1))
                std::fill(buf.begin(),
                          buf.begin() + static_cast<std::ptrdiff_t>(
                                            std::min<std::uint64_t>(buf.size(), clusterByte(root + 1) - off)),
                          0);
            // Writes only the bytes of [at, at + n) that fall inside the current chunk. A
            // structure that straddles two chunks is therefore completed across two passes.
            auto put = [&](std::uint64_t at, const char* data, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i)
                    if (at + i >= off && at + i < off + buf.size())
                        buf[at + i - off] = data[i];
            };
            auto put32 = [&](std::uint64_t at, std::uint32_t v) {
                char b[4];
                Put32(b, v);
                put(at, b, 4);
            };
            // The two reserved FAT cells.
            put32(kExfatFatByte, 0xFFFFFFF8u);
            put32(kExfatFatByte + 4, 0xFFFFFFFFu);
            for (std::uint32_t c = 2; c <= root; ++c)
                put32(kExfatFatByte + 4 * c, c + 1 == upcase || c == upcase || c == root ? 0xFFFFFFFFu : c + 1);
            // (1 << (11 − 1 − 8)) − 1 = 3. The second bitmap byte thus sets the bits for clusters
            // 10 and 11, while the 0xff byte before it covers clusters 2..9.
            const char used = static_cast<char>((1u << (root - 1 - 8)) - 1);  // clusters 2 .. root in use
            put(clusterByte(2), "\xff", 1);
            put(clusterByte(2) + 1, &used, 1);
            put(clusterByte(upcase), upcaseTable.data(), upcaseTable.size());
            char entries[64] = {};
            // An allocation-bitmap entry (0x81) with first cluster 2 and the bitmap length,
            // followed by an up-case entry (0x82) at offset 32 with its checksum, first cluster
            // and 4096-byte length.
            entries[0] = static_cast<char>(0x81);
            Put32(entries + 20, 2);
            Put32(entries + 24, static_cast<std::uint32_t>(bitmapBytes));
            entries[32] = static_cast<char>(0x82);
            Put32(entries + 36, sum);
            Put32(entries + 52, upcase);
            Put32(entries + 56, kExfatClusterBytes);
            put(clusterByte(root), entries, sizeof entries);
            out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        }
        out.close();
        device = OpenFileDevice(path.string());
        // As in the FAT32 image, one untimed read warms the page cache.
        PlainRead(device);
    }
    ~ExfatImage()
    {
        device.reset();
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }

    // Static and given the device, so the benchmark can call it without an instance.
    static std::uint64_t PlainRead(const DevicePtr& device)
    {
        std::vector<std::uint8_t> block(kDeepChunkSectors * 512);
        std::uint64_t sum = 0;
        for (std::uint64_t off = 0; off < kImageBytes; off += block.size()) {
            device->ReadAt(off, block.data(), block.size());
            sum += block[0];
        }
        return sum;
    }
};

void BM_DeepExfatSweepVsPlainRead(benchmark::State& state)
{
    static ExfatImage image;
    double sweepSeconds = 1e30, plainSeconds = 1e30;
    std::uint32_t spc = 0;
    bool fatFound = false;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ExfatImage::PlainRead(image.device));
        auto t1 = std::chrono::steady_clock::now();
        ScanResults results;
        DeepTables tables;
        CurrentPartition p;
        p.Descriptor.FsType = "exFAT";
        p.Descriptor.EndSector = kImageBytes / 512;
        p.Descriptor.EndByte = kImageBytes;
        p.Device = image.device;
        DeepScanJob job(results, tables, p);
        job.SetTimedPassInterval(std::chrono::milliseconds(0));
        job.RunHere();
        auto t2 = std::chrono::steady_clock::now();
        // The geometry is read back from the job after its run, since the partition descriptor
        // carried none.
        spc = job.Partition().Geometry.SectorsPerCluster;
        // A nonzero FAT size is reported as the FAT having been found.
        fatFound = job.Partition().Geometry.SectorsPerFat != 0;
        plainSeconds = std::min(plainSeconds, Seconds(t1 - t0));
        sweepSeconds = std::min(sweepSeconds, Seconds(t2 - t1));
    }
    const double bytes = static_cast<double>(kImageBytes);
    state.counters["sweep_bytes_per_second"] = bytes / sweepSeconds;
    state.counters["plain_read_bytes_per_second"] = bytes / plainSeconds;
    state.counters["sweep_to_plain_ratio"] = plainSeconds / sweepSeconds;
    state.counters["sectors_per_cluster"] = spc;
    state.counters["fat_found"] = fatFound ? 1 : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * static_cast<double>(state.iterations())));
}
// Nine timed iterations measured in real time, matching the FAT32 benchmark.
BENCHMARK(BM_DeepExfatSweepVsPlainRead)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

}  // namespace
