// Carving throughput: the Photo Search's and the signature search's General
// pass over a 2 GiB image in the page cache, against a plain sequential read
// of the same bytes in the same run; and the per-sector probe alone, on one
// thread.
//
// The image is generated under the temporary folder (random-looking bytes, no
// file headers) once per process and removed at the end; set
// TORVANE_CARVING_BENCH_IMAGE to carve a real image instead. Counters:
//   plain_MBps, carve_MBps  the two rates of one iteration
//   ratio                   carve rate / plain read rate (aim: 0.7 or more)
//   photorec_s              when Debian's photorec is installed: its time on
//                           the same image (its default file types), for
//                           comparison only
//
// SignatureSearchWrittenAgainstKept carves an image of random bytes holding
// real PDFs (tests/carving/samples/whole), some followed by bytes that begin
// as an incremental update would and by text holding end-of-file markers, and
// prints the bytes the signature search wrote against the bytes its carved
// files keep (written_per_kept: 1 when nothing written was cut off again).
#include "carving/carving_search_job.h"
#include "carving/signature_probe.h"
#include "carving/signature_selection.h"
#include "disk/sector_reader.h"
#include "platform/device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef TORVANE_RES_DIR
// Fallback folder for the shipped signature files when the build does not define TORVANE_RES_DIR;
// Shipped looks up its lists under it.
#define TORVANE_RES_DIR "res"
#endif
#ifndef TORVANE_SAMPLE_DIR
// Fallback folder for the sample PDFs; SamplePdf reads from its "whole" subfolder.
#define TORVANE_SAMPLE_DIR "tests/carving/samples"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 2 shifted left by 30 is 2,147,483,648 bytes, which MakeImage writes as 256 chunks of 8 MiB.
constexpr std::uint64_t kImageBytes = 2ull << 30;

// Owns a generated image file and unlinks it when destroyed. It is held in function statics, so
// the file goes away at program exit; an empty path means there is nothing to remove.
struct TempImage {
    std::string path;
    ~TempImage()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// Xorshift step with shifts 13, 7 and 17: it advances `state` in place and returns it, so the same
// seed always yields the same bytes. A zero state would stay zero, and every caller here seeds it
// with a nonzero constant.
std::uint64_t NextRandom(std::uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

std::string MakeImage()
{
    // mkstemps replaces the six X's and leaves the 4-character suffix ".img" untouched, hence the
    // 4 passed below.
    std::string tmpl = (fs::temp_directory_path() / "torvane-carving-bench-XXXXXX.img").string();
    const int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0)
        throw std::runtime_error("cannot create the bench image");
    // One 8 MiB buffer of 1,048,576 words, refilled with fresh random words on each pass so that
    // no two chunks repeat.
    std::vector<std::uint64_t> chunk((8u << 20) / sizeof(std::uint64_t));
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // Writes are whole chunks, so the file ends at the first multiple of 8 MiB at or above
    // kImageBytes; for 2 GiB that is exactly 256 writes.
    for (std::uint64_t written = 0; written < kImageBytes; written += chunk.size() * sizeof(std::uint64_t)) {
        for (auto& word : chunk)
            word = NextRandom(state);
        const std::size_t bytes = chunk.size() * sizeof(std::uint64_t);
        // A short write counts as failure; the half-written file is removed before throwing, so
        // nothing is left in the temporary folder.
        if (::write(fd, chunk.data(), bytes) != static_cast<ssize_t>(bytes)) {
            ::close(fd);
            ::unlink(tmpl.c_str());
            throw std::runtime_error("cannot write the bench image");
        }
    }
    ::close(fd);
    return tmpl;
}

// Returns the image that the carving benchmarks and the photorec comparison all share.
const std::string& ImagePath()
{
    // The environment variable wins when it is set and non-empty; it is copied into a static on
    // the first such call, so later changes to the environment are not seen.
    if (const char* env = std::getenv("TORVANE_CARVING_BENCH_IMAGE"); env && *env) {
        static const std::string given = env;
        return given;
    }
    // Otherwise the random image is generated on the first call only, and the static TempImage
    // removes it when the program ends.
    static TempImage image{MakeImage()};
    return image.path;
}

// Loads the named signature file from the resource folder into a list: `upper` picks
// AppendCheckedSignatures with an empty second argument, otherwise AppendSignatureFile is used.
// Throws when the file cannot be loaded.
torvane::SignatureList Shipped(const char* name, bool upper)
{
    auto file = torvane::SignatureDataFile::Load(torvane::SignatureFilePath(TORVANE_RES_DIR, name));
    if (!file)
        throw std::runtime_error(std::string("cannot read ") + name);
    torvane::SignatureList list;
    if (upper)
        torvane::AppendCheckedSignatures(*file, {}, list);
    else
        torvane::AppendSignatureFile(*file, list);
    return list;
}

double PlainReadSeconds(torvane::Device& device)
{
    // Reads in the carving engine's block size, so the baseline and the carve move data in the
    // same units.
    std::vector<unsigned char> block(torvane::kCarvingBlockBytes);
    const std::uint64_t sectors = device.SizeBytes() / torvane::kSectorSize;
    const auto start = Clock::now();
    // The last block is shortened to the sectors left: with a block of 8 sectors over 10 sectors,
    // it reads 8, then 2.
    for (std::uint64_t s = 0; s < sectors; s += torvane::kCarvingBlockSectors) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(torvane::kCarvingBlockSectors, sectors - s));
        torvane::ReadSectorsFrom(device, n, s, block.data());
        // Keeps the compiler from dropping reads whose buffer is never otherwise used.
        benchmark::DoNotOptimize(block.data());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// state.range(0): 0 Photo Search, 1 signature search.
void CarvingVsPlainRead(benchmark::State& state)
{
    std::string error;
    torvane::DevicePtr device = torvane::OpenFileDevice(ImagePath(), &error);
    if (!device) {
        state.SkipWithError(("cannot open the image: " + error).c_str());
        return;
    }
    // The Photo Search gets one file through the unchecked loader, and the signature search gets
    // the other through the checked one (Shipped's second argument is !photo).
    const bool photo = state.range(0) == 0;
    const torvane::SignatureList general = Shipped(photo ? "QOVExt2.dll" : "QOVSig.dll", !photo);
    // The output folder is named by process id, so separate processes do not share it; it is
    // removed after every iteration.
    const fs::path out = fs::temp_directory_path() / ("torvane-carving-bench-out-" + std::to_string(::getpid()));
    const double bytes = static_cast<double>(device->SizeBytes());
    // This untimed first read puts the image in the page cache, so both timed sides read memory
    // rather than the disk.
    PlainReadSeconds(*device);  // warm the page cache
    double plainTotal = 0, carveTotal = 0;
    std::uint64_t files = 0;
    for (auto _ : state) {
        // The plain read is timed inside the same iteration as the carve, so both rates see the
        // same machine load.
        const double plain = PlainReadSeconds(*device);
        torvane::CarvingSearchRequest base;
        base.device = device;
        base.startSector = 0;
        base.endSector = device->SizeBytes() / torvane::kSectorSize;
        base.destination = out.string();
        // range(1) is the read-ahead depth; 0 makes the carving thread read for itself.
        base.readAheadBlocks = static_cast<std::size_t>(state.range(1));
        std::unique_ptr<torvane::CarvingSearchJob> job;
        if (photo) {
            torvane::PhotoSearchRequest request;
            // Copies the shared fields into the request's base part; the request's own General
            // list is set next.
            static_cast<torvane::CarvingSearchRequest&>(request) = base;
            request.general = general;
            job = std::make_unique<torvane::PhotoSearchJob>(request);
        } else {
            torvane::SignatureSearchRequest request;
            static_cast<torvane::CarvingSearchRequest&>(request) = base;
            request.general = general;
            job = std::make_unique<torvane::SignatureSearchJob>(request);
        }
        const auto start = Clock::now();
        // The clock around this call covers the search as run on the calling thread.
        job->RunHere();
        const double carve = std::chrono::duration<double>(Clock::now() - start).count();
        // Only the carve time is reported as the iteration time (UseManualTime); the plain read
        // goes into the counters.
        state.SetIterationTime(carve);
        files += job->Counters().filesFound.load();
        plainTotal += plain;
        carveTotal += carve;
        std::error_code ec;
        // Carved files are removed between iterations, and any removal error lands in ec rather
        // than being thrown.
        fs::remove_all(out, ec);
    }
    const double n = static_cast<double>(state.iterations());
    // Rates are in MB of 10^6 bytes per second over all iterations: 2 GiB read three times in 3 s
    // gives about 2147.
    state.counters["plain_MBps"] = bytes * n / plainTotal / 1e6;
    state.counters["carve_MBps"] = bytes * n / carveTotal / 1e6;
    // Equals the carve rate over the plain rate, since both moved the same bytes: a carve of 1.25
    // s against a 1 s read gives 0.8.
    state.counters["ratio"] = plainTotal / carveTotal;
    // Average files found per iteration.
    state.counters["files"] = static_cast<double>(files) / n;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * n));
}
// state.range(1): blocks read ahead (0: read on the carving thread).
BENCHMARK(CarvingVsPlainRead)
    ->Args({0, 8})
    ->Args({1, 8})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The probe alone: sectors of random bytes, one thread. state.range(0): 0
// first hit with the Photo Search's General list, 1 every hit with the
// signature search's.
void ProbeRate(benchmark::State& state)
{
    const bool photo = state.range(0) == 0;
    // One probe, built from the chosen list, serves every sector of every iteration.
    const torvane::SignatureProbe probe(Shipped(photo ? "QOVExt2.dll" : "QOVSig.dll", !photo));
    // range(1) is the buffer size as a power of two: 18 gives 256 KiB (512 sectors), and 26 gives
    // 64 MiB.
    std::vector<std::uint8_t> sectors(std::size_t{1} << state.range(1));
    std::uint64_t seed = 12345;
    // Filled 8 bytes at a time, which needs the size to be a multiple of 8; both sizes used here
    // are.
    for (std::size_t i = 0; i < sectors.size(); i += 8) {
        const std::uint64_t word = NextRandom(seed);
        std::memcpy(&sectors[i], &word, 8);
    }
    const std::size_t count = sectors.size() / torvane::kSectorSize;
    std::vector<std::uint32_t> hits;
    std::uint64_t found = 0;
    for (auto _ : state) {
        for (std::size_t s = 0; s < count; ++s) {
            const std::uint8_t* sector = sectors.data() + s * torvane::kSectorSize;
            if (photo) {
                // Photo mode counts the sectors with at least one hit; FirstHit's result is
                // compared against zero, and a negative value counts as none.
                found += probe.FirstHit(sector) >= 0;
            } else {
                // Cleared before each sector, so the vector starts empty for every call.
                hits.clear();
                probe.AllHits(sector, hits);
                found += hits.size();
            }
        }
        // Keeps the probe loop's result live, so the loop is not optimized away.
        benchmark::DoNotOptimize(found);
    }
    // Items are sectors: iterations times the sectors in the buffer.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["sectors_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate);
}
// Both modes, each at 2^18 and 2^26 bytes.
BENCHMARK(ProbeRate)->Args({0, 18})->Args({1, 18})->Args({0, 26})->Args({1, 26})->Unit(benchmark::kMillisecond);

std::string SamplePdf(const char* name)
{
    // Reads the whole file into a string; a missing file and an empty one both end in the
    // exception below.
    std::ifstream in(std::string(TORVANE_SAMPLE_DIR) + "/whole/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        throw std::runtime_error(std::string("missing sample ") + name);
    return bytes;
}

// 64 MiB of random bytes; every MiB a PDF, every other one followed by the
// start of an update that never ends, and text with end-of-file markers
// half a MiB on.
std::string MakePdfImage()
{
    std::string tmpl = (fs::temp_directory_path() / "torvane-carving-pdfs-XXXXXX.img").string();
    const int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0)
        throw std::runtime_error("cannot create the bench image");
    // The five samples are used in turn: megabyte m holds pdfs[m % 5], so across 64 megabytes the
    // first four appear 13 times and the last 12.
    const std::string pdfs[] = {SamplePdf("plain.pdf"), SamplePdf("two-updates.pdf"), SamplePdf("linearized.pdf"),
                                SamplePdf("xref-stream-update.pdf"), SamplePdf("attachment.pdf")};
    // An object header whose declared length of 800,000 bytes runs into the random bytes that
    // follow and never meets its end.
    const std::string unfinished = "9 0 obj\n<< /Length 800000 >>\nstream\n";
    const std::string markers = "trailer\n<< /Size 6 >>\nstartxref\n421\n%%EOF\n";
    // Each megabyte is rebuilt from random words before the PDF and the texts are copied over it.
    std::vector<char> mib(1 << 20);
    std::uint64_t state = 0x243F6A8885A308D3ull;
    for (int m = 0; m < 64; ++m) {
        for (std::size_t i = 0; i < mib.size(); i += 8) {
            const std::uint64_t word = NextRandom(state);
            std::memcpy(&mib[i], &word, 8);
        }
        const std::string& pdf = pdfs[m % 5];
        // The PDF starts the megabyte, so it begins on a 512-byte sector boundary.
        std::memcpy(mib.data(), pdf.data(), pdf.size());
        // Even megabytes, 32 of the 64, get the unfinished object right after the PDF's last byte.
        if (m % 2 == 0)
            std::memcpy(mib.data() + pdf.size(), unfinished.data(), unfinished.size());
        // The end-of-file text always lands at offset 524,288, half a MiB into each megabyte.
        std::memcpy(mib.data() + (1 << 19), markers.data(), markers.size());
        if (::write(fd, mib.data(), mib.size()) != static_cast<ssize_t>(mib.size())) {
            ::close(fd);
            ::unlink(tmpl.c_str());
            throw std::runtime_error("cannot write the bench image");
        }
    }
    ::close(fd);
    return tmpl;
}

void SignatureSearchWrittenAgainstKept(benchmark::State& state)
{
    // Built on the first run only, and removed at exit by the static TempImage.
    static TempImage image{MakePdfImage()};
    std::string error;
    torvane::DevicePtr device = torvane::OpenFileDevice(image.path, &error);
    if (!device) {
        state.SkipWithError(("cannot open the image: " + error).c_str());
        return;
    }
    // The checked loader, the same one the signature search in CarvingVsPlainRead uses.
    const torvane::SignatureList general = Shipped("QOVSig.dll", true);
    const fs::path out = fs::temp_directory_path() / ("torvane-carving-bench-kept-" + std::to_string(::getpid()));
    std::uint64_t written = 0, kept = 0, files = 0;
    for (auto _ : state) {
        // Recreated on every iteration, because remove_all below deletes it.
        fs::create_directories(out);
        torvane::SignatureSearchRequest request;
        request.device = device;
        request.startSector = 0;
        request.endSector = device->SizeBytes() / torvane::kSectorSize;
        request.destination = out.string();
        request.general = general;
        torvane::SignatureSearchJob job(request);
        job.RunHere();
        // Only the last iteration's figures are kept; with Iterations(1) that is the one run.
        written = job.Counters().bytesWritten.load();
        kept = job.Counters().bytesKept.load();
        files = job.Counters().filesFound.load();
        std::error_code ec;
        fs::remove_all(out, ec);
    }
    state.counters["written_bytes"] = static_cast<double>(written);
    state.counters["kept_bytes"] = static_cast<double>(kept);
    // Guarded so that a run that kept nothing reports 0 instead of dividing by zero.
    state.counters["written_per_kept"] = kept ? static_cast<double>(written) / static_cast<double>(kept) : 0.0;
    state.counters["files"] = static_cast<double>(files);
    std::printf("signature search: %llu bytes written, %llu bytes kept in %llu files\n",
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(kept),
                static_cast<unsigned long long>(files));
}
BENCHMARK(SignatureSearchWrittenAgainstKept)->Iterations(1)->Unit(benchmark::kMillisecond);

// Debian's photorec on the same image, when installed (optional).
void PhotorecSameImage(benchmark::State& state)
{
    // command -v returns nonzero when the tool is absent, and the benchmark is then skipped with a
    // message.
    if (std::system("command -v photorec >/dev/null 2>&1") != 0) {
        state.SkipWithError("photorec is not installed (Debian package testdisk)");
        return;
    }
    const fs::path out = fs::temp_directory_path() / ("torvane-photorec-bench-" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::create_directories(out);
        // The image comes from ImagePath, the same file the carving benchmarks use; standard input
        // comes from /dev/null and all output is discarded.
        const std::string cmd = "photorec /log /d '" + (out / "recup").string() + "' /cmd '" + ImagePath() +
                                "' partition_none,options,paranoid_no,search > /dev/null 2>&1 < /dev/null";
        const auto start = Clock::now();
        const int rc = std::system(cmd.c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["photorec_s"] = seconds;
        // The exit status exactly as system returned it; it is reported but not checked, so a
        // failed run still shows a time.
        state.counters["photorec_rc"] = rc;
        std::error_code ec;
        fs::remove_all(out, ec);
    }
    // Removes photorec.log from the current folder, where the run's /log option leaves it.
    fs::remove("photorec.log");
}
// The iteration time is the measured wall time of the external run.
BENCHMARK(PhotorecSameImage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
