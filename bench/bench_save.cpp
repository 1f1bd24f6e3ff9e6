// Saving one 1 GiB file of a FAT32 volume from an image in the page cache,
// against the plain sequential read of the same machine; and the cost of a
// save that grows with its shape rather than its bytes:
//
//  - SameNameFiles: 1,000 / 10,000 / 100,000 files of one name saved into one
//    folder, each renamed to the first free "_zq_N" (a Deep Search gathers
//    orphans such as Thumbs.db into one folder). SameNameGrowth reports the
//    time per 10x more files (linear is 10).
//  - FolderChain: a chain of lost folders 1,000 / 10,000 / 100,000 deep, each
//    holding one file (made with mkfs.fat and tests/fixtures/
//    make_folder_chain.py in a temporary folder; never in git), found by the
//    Deep Search and saved whole, the too-long-path question answered "Move"
//    for all. Each depth runs in a child process of its own, which reports
//    the save's seconds and the process's peak memory; the growth per 10x
//    deeper is reported for both.
//
// The destinations of these two are made on /dev/shm where it exists, so the
// figures are the program's and not a busy disk's.
//
// The image: a reserved sector (where a volume has its boot sector: a FAT
// at sector 0 is no FAT to the readers), a FAT whose cells chain clusters 2,
// 3, ... into one file (one cell per data cluster, plus the two reserved
// cells 0 and 1, so a little over 1 MiB), then 1 GiB of data clusters (4 KiB
// each). "chain" saves it as a live file
// (read along its chain), "consecutive" as a deleted one (read from its first
// cluster on). "discard" drops the bytes written, to time the read and copy
// pipeline alone; "file" writes a real file in the temporary folder.
#include "bench_common.h"

#include "fsrecovery/fat/fat_file_writer.h"
#include "fsrecovery/search_session.h"
#include "results/save_walkers.h"
#include "support/fixtures.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

namespace torvane::bench {
namespace {

constexpr std::uint64_t kFileBytes = 1ull << 30;
constexpr std::uint32_t kSpc = 8;
constexpr std::uint64_t kDataClusters = kFileBytes / (kSpc * kSectorSize);   // 262,144
// Cells 0 and 1 are reserved: the FAT holds kDataClusters + 2 cells, in whole sectors.
constexpr std::uint64_t kFatStart = 1;
constexpr std::uint64_t kFatSectors = ((kDataClusters + 2) * 4 + kSectorSize - 1) / kSectorSize;
static_assert(kFatSectors * kSectorSize / 4 >= kDataClusters + 2, "every data cluster has its FAT cell");

struct SaveImage {
    std::string path;
    ~SaveImage()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

const std::string& SaveImagePath()
{
    static SaveImage image{[] {
        std::string path = detail::MakeTempImage((kFatStart + kFatSectors) * kSectorSize + kFileBytes);
        // The FAT: cluster c -> c + 1, the last one end-of-chain.
        const std::uint32_t clusters = static_cast<std::uint32_t>(kDataClusters);
        std::vector<std::uint32_t> cells(kFatSectors * kSectorSize / 4, 0);
        cells[0] = 0x0FFFFFF8;
        cells[1] = 0x0FFFFFFF;
        for (std::uint32_t i = 0; i < clusters; ++i)
            cells.at(2 + i) = (i + 1 == clusters) ? 0x0FFFFFFF : 3 + i;
        int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0 || ::pwrite(fd, cells.data(), cells.size() * 4, kFatStart * kSectorSize) !=
                          static_cast<ssize_t>(cells.size() * 4))
            throw std::runtime_error("cannot write the bench FAT");
        ::close(fd);
        return path;
    }()};
    return image.path;
}

FatVolume BenchVolume(const Device& device)
{
    FatVolume v;
    v.kind = FatKind::Fat32;
    v.fs = FsKind::Fat32;
    v.startSector = 0;
    v.endSector = device.SizeBytes() / kSectorSize;
    v.endByte = device.SizeBytes();
    v.fatStart = kFatStart;
    v.sectorsPerFat = static_cast<std::uint32_t>(kFatSectors);
    v.sectorsPerCluster = kSpc;
    v.cluster0Start = kFatStart + kFatSectors - 2 * kSpc;   // cluster 2 starts right after the FAT
    return v;
}

class DiscardFile final : public TargetFile {
public:
    int Write(const void* data, std::size_t) override
    {
        benchmark::DoNotOptimize(data);
        return 0;
    }
    int Close() override { return 0; }
};

class DiscardFileSystem final : public TargetFileSystem {
public:
    bool Exists(const std::string&) override { return false; }
    bool IsDirectory(const std::string&) override { return true; }
    int MakeDirectory(const std::string&) override { return 0; }
    std::unique_ptr<TargetFile> Create(const std::string&, int& error) override
    {
        error = 0;
        return std::make_unique<DiscardFile>();
    }
    int RemoveFile(const std::string&) override { return 0; }
    int RemoveDirectory(const std::string&) override { return 0; }
};

void SaveBigFile(benchmark::State& state, bool deleted, bool realFile)
{
    std::string error;
    DevicePtr device = OpenFileDevice(SaveImagePath(), &error);
    if (!device) {
        state.SkipWithError(error.c_str());
        return;
    }
    FatVolume volume = BenchVolume(*device);
    DiscardFileSystem discard;
    test::TempDir dir;
    std::uint64_t total = 0;
    for (auto _ : state) {
        SaveSession session(realFile ? PosixTargetFileSystem() : static_cast<TargetFileSystem&>(discard));
        session.SetDestination(dir.path().string());
        FatFileToSave file;
        file.target = (dir.path() / "big.bin").string();
        file.name = "big.bin";
        file.size = kFileBytes;
        file.firstCluster = 2;
        file.deleted = deleted;
        FileOutcome outcome = SaveFatFile(session, *device, volume, file, false);
        if (outcome != FileOutcome::Written) {
            state.SkipWithError("the save did not write the file completely");
            return;
        }
        total += kFileBytes;
        if (realFile) {
            state.PauseTiming();
            ::unlink(file.target.c_str());
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void SaveAlongChainDiscard(benchmark::State& s) { SaveBigFile(s, false, false); }
void SaveConsecutiveDiscard(benchmark::State& s) { SaveBigFile(s, true, false); }
void SaveAlongChainToFile(benchmark::State& s) { SaveBigFile(s, false, true); }

// The plain read of the same image, 512 KB at a time.
void PlainReadOfSaveImage(benchmark::State& state)
{
    DevicePtr device = OpenFileDevice(SaveImagePath());
    std::vector<unsigned char> scratch;
    std::uint64_t total = 0;
    for (auto _ : state)
        total += PlainSequentialRead(*device, kPlainReadBlock, scratch);
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

// Answers every question of the save the same way: rename all, move all.
class AnswerForAll final : public SaveQuestions {
public:
    ReplaceReply AskReplace(const std::string&, const std::string& proposed) override
    {
        return ReplaceReply{ReplaceAnswer::RenameAll, proposed};
    }
    TooLongReply AskTooLong(const std::string&) override { return TooLongReply{TooLongChoice::Move, true, ""}; }
};

const std::filesystem::path kMemoryFolder = "/dev/shm";

// `count` files named Thumbs.db saved into one folder, each 100 bytes of the
// save image; returns the seconds the saves took.
double SaveSameNameFiles(Device& device, const FatVolume& volume, std::size_t count)
{
    test::TempDir dir(kMemoryFolder);
    AnswerForAll answers;
    SaveSession session(PosixTargetFileSystem(), &answers);
    session.SetDestination(dir.path().string());
    session.ResetForSave();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        FatFileToSave file;
        file.target = (dir.path() / "Thumbs.db").string();
        file.name = "Thumbs.db";
        file.size = 100;
        file.firstCluster = 2;
        file.deleted = true;
        if (SaveFatFile(session, device, volume, file, true) != FileOutcome::Written)
            throw std::runtime_error("a file of one name was not written");
    }
    session.Fs().ReleaseOpenFolders();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!std::filesystem::exists(dir.path() / ("Thumbs_zq_" + std::to_string(count - 2) + ".db")))
        throw std::runtime_error("the renamed files are not where they should be");
    return seconds;
}

void SameNameFiles(benchmark::State& state)
{
    DevicePtr device = OpenFileDevice(SaveImagePath());
    const FatVolume volume = BenchVolume(*device);
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        try {
            state.SetIterationTime(SaveSameNameFiles(*device, volume, count));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(count) * state.iterations());
}

void SameNameGrowth(benchmark::State& state)
{
    DevicePtr device = OpenFileDevice(SaveImagePath());
    const FatVolume volume = BenchVolume(*device);
    double best[3] = {1e30, 1e30, 1e30};
    for (auto _ : state) {
        try {
            for (int k = 0; k < 3; ++k)
                best[k] = std::min(best[k], SaveSameNameFiles(*device, volume, k == 0 ? 1000 : k == 1 ? 10000 : 100000));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["seconds_1k"] = best[0];
    state.counters["seconds_10k"] = best[1];
    state.counters["seconds_100k"] = best[2];
    state.counters["growth_10k_to_1k"] = best[1] / best[0];
    state.counters["growth_100k_to_10k"] = best[2] / best[1];
}

// The chain image of `depth` levels, made once per process.
std::string ChainImage(std::size_t depth)
{
    static std::map<std::size_t, std::unique_ptr<SaveImage>> images;
    auto& image = images[depth];
    if (!image) {
        const std::filesystem::path folder =
            std::filesystem::is_directory(kMemoryFolder) ? kMemoryFolder : std::filesystem::temp_directory_path();
        const std::string path = (folder / ("torvane-bench-chain-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(depth) + ".img"))
                                     .string();
        const std::string command = "python3 '" TORVANE_FIXTURE_SCRIPTS "/make_folder_chain.py' " +
                                    std::to_string(depth) + " '" + path + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make the chain image (needs python3 and mkfs.fat)");
        image = std::make_unique<SaveImage>();
        image->path = path;   // removed with the process's images at exit
    }
    return image->path;
}

struct ChainRun {
    double seconds = -1;   // the save alone
    long peakKb = 0;       // the process's peak resident memory (scan and save)
    std::uint64_t written = 0;
};

// Deep Search of the chain image, everything checked, the save into a fresh
// folder. In this process.
ChainRun SaveChain(const std::string& image)
{
    ChainRun run;
    SearchSession session(RecoveryMode::Deep);
    CurrentPartition p;
    p.Device = OpenFileDevice(image);
    if (!p.Device)
        return run;
    p.Descriptor.FsType = "FAT32";
    p.Descriptor.StartSector = 0;
    p.Descriptor.EndSector = p.Device->SizeBytes() / kSectorSize;
    p.Descriptor.EndByte = p.Device->SizeBytes();
    p.Descriptor.ItemEnd = p.Descriptor.EndSector;
    p.Descriptor.ModeText = "Deep Search";
    p.DevicePath = image;
    p.RecoveryMode = RecoveryMode::Deep;
    p.CurrentDiskSectorCount = p.Descriptor.EndSector;
    if (!session.RunDeepScanHere(p))
        return run;
    ScanResults& results = session.Results();
    results.Tree().SetSubtreeCheck(results.Tree().RootItem(), CheckState::Checked);
    SaverSet savers(results, *session.Volumes(), false);
    test::TempDir dir(kMemoryFolder);
    AnswerForAll answers;
    SaveSession save(PosixTargetFileSystem(), &answers);
    save.SetDestination(dir.path().string());
    save.ResetForSave();
    const auto t0 = std::chrono::steady_clock::now();
    WalkAndSaveTree(save, results, savers);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.written = save.Report().Count(FileOutcome::Written);
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    run.peakKb = usage.ru_maxrss;
    return run;
}

// SaveChain in a child process of its own (a fresh heap and a peak memory of
// its own).
ChainRun SaveChainInChild(const std::string& image)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const ChainRun run = SaveChain(image);
        const ssize_t w = ::write(fds[1], &run, sizeof run);
        ::_exit(w == sizeof run ? 0 : 1);
    }
    ::close(fds[1]);
    ChainRun run;
    if (pid < 0 || ::read(fds[0], &run, sizeof run) != sizeof run)
        run = {};
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return run;
}

void FolderChain(benchmark::State& state)
{
    const auto depth = static_cast<std::size_t>(state.range(0));
    std::string image;
    try {
        image = ChainImage(depth);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    ChainRun last;
    for (auto _ : state) {
        last = SaveChainInChild(image);
        if (last.seconds < 0 || last.written != depth) {
            state.SkipWithError("the chain was not saved whole");
            return;
        }
        state.SetIterationTime(last.seconds);
    }
    state.counters["peak_MB"] = static_cast<double>(last.peakKb) / 1024.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(depth) * state.iterations());
}

void FolderChainGrowth(benchmark::State& state)
{
    const std::size_t depths[3] = {1000, 10000, 100000};
    double best[3] = {1e30, 1e30, 1e30};
    long peak[3] = {0, 0, 0};
    try {
        for (auto _ : state) {
            for (int k = 0; k < 3; ++k) {
                const ChainRun run = SaveChainInChild(ChainImage(depths[k]));
                if (run.seconds < 0 || run.written != depths[k]) {
                    state.SkipWithError("the chain was not saved whole");
                    return;
                }
                best[k] = std::min(best[k], run.seconds);
                peak[k] = std::max(peak[k], run.peakKb);
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const std::string depth = k == 0 ? "1k" : k == 1 ? "10k" : "100k";
        state.counters["seconds_" + depth] = best[k];
        state.counters["peak_MB_" + depth] = static_cast<double>(peak[k]) / 1024.0;
    }
    state.counters["growth_10k_to_1k"] = best[1] / best[0];
    state.counters["growth_100k_to_10k"] = best[2] / best[1];
    state.counters["memory_growth_100k_to_10k"] = static_cast<double>(peak[2]) / static_cast<double>(peak[1]);
}

}  // namespace

BENCHMARK(SameNameFiles)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SameNameGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FolderChain)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FolderChainGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(PlainReadOfSaveImage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlainReadBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SaveAlongChainDiscard)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SaveConsecutiveDiscard)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SaveAlongChainToFile)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace torvane::bench
