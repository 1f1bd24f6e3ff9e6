// Memory of a carving search that writes a file for every sector: an image
// whose every sector begins with a JPEG header (SOI, a JFIF segment, then
// random bytes that fit no JPEG), carved by the Photo Search's General pass.
// Each sector starts a file that ends where the next begins (512 bytes), so
// the search writes one file per sector: 65,536 files for 32 MiB, 262,144
// for 128 MiB, into the 50,000-file folders JPG, JPG_001, ...
//
// The search runs in a child process per image size, and the child's peak
// resident set (getrusage of the child) is the figure: it must stay the same
// whatever the size, since nothing the engine keeps grows with the files it
// writes. Counters:
//   image_MiB, files    the image and the carved files
//   peak_rss_KiB        the child's peak resident set
//   files_per_s         carved files per second (the file system's speed, mostly)
// The images and the carved files go to the temporary folder and are removed.
#include "carving/carving_search_job.h"
#include "carving/signature_selection.h"
#include "platform/device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TORVANE_RES_DIR
#define TORVANE_RES_DIR "res"
#endif

namespace {

namespace fs = std::filesystem;

std::string MakeDenseImage(std::uint64_t mib)
{
    std::string tmpl = (fs::temp_directory_path() / "torvane-carving-dense-XXXXXX.img").string();
    const int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0)
        throw std::runtime_error("cannot create the bench image");
    static const unsigned char kHeader[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                            0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    std::vector<unsigned char> chunk(1 << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t m = 0; m < mib; ++m) {
        for (std::size_t i = 0; i < chunk.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(&chunk[i], &state, 8);
        }
        for (std::size_t s = 0; s < chunk.size(); s += 512)
            std::memcpy(&chunk[s], kHeader, sizeof kHeader);
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            ::close(fd);
            ::unlink(tmpl.c_str());
            throw std::runtime_error("cannot write the bench image");
        }
    }
    ::close(fd);
    return tmpl;
}

// Runs the Photo Search's General pass over `image` into `out`; the carved
// file count.
std::uint64_t CarveDense(const std::string& image, const fs::path& out)
{
    std::string error;
    torvane::DevicePtr device = torvane::OpenFileDevice(image, &error);
    if (!device)
        return 0;
    auto file = torvane::SignatureDataFile::Load(torvane::SignatureFilePath(TORVANE_RES_DIR, "QOVExt2.dll"));
    if (!file)
        return 0;
    torvane::PhotoSearchRequest request;
    request.device = device;
    request.startSector = 0;
    request.endSector = device->SizeBytes() / torvane::kSectorSize;
    request.destination = out.string();
    torvane::AppendSignatureFile(*file, request.general);
    torvane::PhotoSearchJob job(request);
    job.RunHere();
    return job.Counters().filesFound.load();
}

// state.range(0): the image size in MiB.
void DenseJpegMarkersMemory(benchmark::State& state)
{
    const auto mib = static_cast<std::uint64_t>(state.range(0));
    const std::string image = MakeDenseImage(mib);
    const fs::path out = fs::temp_directory_path() / ("torvane-carving-dense-out-" + std::to_string(::getpid()));
    long peakKiB = 0;
    std::uint64_t files = 0;
    double seconds = 0;
    for (auto _ : state) {
        fs::create_directories(out);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            const std::uint64_t carved = CarveDense(image, out);
            const ssize_t n = ::write(pipeFds[1], &carved, sizeof carved);
            ::_exit(n == static_cast<ssize_t>(sizeof carved) ? 0 : 1);
        }
        ::close(pipeFds[1]);
        std::uint64_t carved = 0;
        if (::read(pipeFds[0], &carved, sizeof carved) != static_cast<ssize_t>(sizeof carved))
            carved = 0;
        ::close(pipeFds[0]);
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        peakKiB = usage.ru_maxrss;
        files = carved;
        std::error_code ec;
        fs::remove_all(out, ec);
    }
    ::unlink(image.c_str());
    state.counters["image_MiB"] = static_cast<double>(mib);
    state.counters["files"] = static_cast<double>(files);
    state.counters["peak_rss_KiB"] = static_cast<double>(peakKiB);
    state.counters["files_per_s"] = seconds > 0 ? static_cast<double>(files) / seconds : 0.0;
}
BENCHMARK(DenseJpegMarkersMemory)->Arg(32)->Arg(128)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
