// Every mode over a failing device: FAT32, exFAT and NTFS fixture volumes
// read through a device that fails every request touching a bad sector
// (torvane_e2e --fail-whole-requests), with (a) 64 bad sectors inside a large
// file and (b) 8 bad sectors in the FAT, a folder or the MFT. For each mode it
// prints what was asked of the device (requests, failed ones), the most
// requests that touched one bad sector before it was recorded against the
// bound 1 + log2(sectors of the largest failed request), the touches of a
// sector already recorded, the sectors recorded as unreadable against those
// really bad (and readable ones recorded, which must be 0), the saved files
// that differ from the sound volume's save, and the time against the same
// volume without bad sectors (failed reads cost nothing here).
//
//   bench_failing_device [REPEATS]   (default 1; the best time of the repeats)
#include "support/fixtures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using torvane::test::FixtureImage;
using torvane::test::GeometryNumber;
using torvane::test::LoadGeometry;

constexpr std::uint64_t kSector = 512;

struct Volume {
    std::string image;
    std::string fsName;  // for the Deep Search
    std::string metaWhat;
};

struct Damage {
    std::string what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // first, last
    std::uint64_t Sectors() const
    {
        std::uint64_t n = 0;
        for (const auto& r : ranges)
            n += r.second - r.first + 1;
        return n;
    }
    std::string Option() const
    {
        std::string out;
        for (const auto& r : ranges)
            out += (out.empty() ? "" : ",") + std::to_string(r.first) + "-" + std::to_string(r.second);
        return out;
    }
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// 64 sectors of /Large/big-pattern.bin: blocks 100-163, found by the tag
// each of its 512-byte blocks starts with.
Damage DataDamage(const Volume& v)
{
    const std::string bytes = ReadAll(FixtureImage(v.image));
    Damage d{"64 data sectors", {}};
    for (int block = 100; block < 164; ++block) {
        char tag[64];
        std::snprintf(tag, sizeof tag, "[%s:big #%07d]", v.image.c_str(), block);
        const std::size_t at = bytes.find(tag);
        if (at == std::string::npos || at % kSector != 0)
            continue;
        const std::uint64_t s = at / kSector;
        if (!d.ranges.empty() && d.ranges.back().second + 1 == s)
            d.ranges.back().second = s;
        else
            d.ranges.push_back({s, s});
    }
    return d;
}

Damage MetaDamage(const Volume& v)
{
    const auto g = LoadGeometry(v.image);
    auto num = [&](const char* key) { return GeometryNumber(g, key).value_or(0); };
    std::uint64_t first = 0;
    if (v.fsName == "FAT32") {
        first = num("first_fat_sector");  // the first FAT's first 8 sectors
    } else if (v.fsName == "exFAT") {
        first = num("cluster_heap_offset") + (num("root_cluster") - 2) * num("sectors_per_cluster");  // the root folder
    } else {
        first = num("mft_lcn") * num("sectors_per_cluster") + 64 * 2;  // MFT records 64-67 (the first user files)
    }
    return Damage{"8 sectors in " + v.metaWhat, {{first, first + 7}}};
}

struct Run {
    double seconds = 0;
    int exitCode = 0;
    std::string err;
    std::map<std::string, std::string> saved;  // relative path -> bytes
};

Run RunE2e(const std::string& args, const fs::path& work, int repeats)
{
    Run best;
    best.seconds = 1e30;
    for (int i = 0; i < repeats; ++i) {
        fs::remove_all(work / "out");
        const fs::path errFile = work / "err.txt";
        const std::string command = std::string("'") + TORVANE_E2E_PROGRAM + "' " + args + " --out '" +
                                    (work / "out").string() + "' >/dev/null 2>'" + errFile.string() + "'";
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (took < best.seconds) {
            best.seconds = took;
            best.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            best.err = ReadAll(errFile);
        }
    }
    best.saved.clear();
    if (fs::exists(work / "out"))
        for (const auto& e : fs::recursive_directory_iterator(work / "out"))
            if (e.is_regular_file())
                best.saved[fs::relative(e.path(), work / "out").string()] = ReadAll(e.path());
    return best;
}

std::uint64_t Field(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    if (std::regex_search(text, m, std::regex(pattern)))
        return std::stoull(m[1].str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const std::vector<Volume> volumes = {
        {"fat32.img", "FAT32", "the FAT"}, {"exfat.img", "exFAT", "the root folder"}, {"ntfs.img", "NTFS", "the MFT"}};
    struct Mode {
        const char* name;
        std::string args;  // %I: the image, %F: the file system
        bool saves;
    };
    const std::vector<Mode> modes = {
        {"Basic scan+save", "basic --image %I", true},
        {"Deep", "deep --fs %F --image %I", true},
        {"Partitions Advanced", "partitions --depth advanced --image %I", false},
        {"Photo", "photo --image %I", false},
        {"Signature", "signature --image %I", false},
    };
    const fs::path work = fs::temp_directory_path() / ("torvane-bench-failing-" + std::to_string(::getpid()));
    fs::create_directories(work);

    std::printf("%-6s %-26s %-20s %8s %8s %6s %8s %7s %6s %11s %6s %9s %6s %6s\n", "volume", "bad sectors", "mode",
                "sound s", "bad s", "ratio", "requests", "failed", "touch", "max(bound)", "after", "rec/bad", "wrong",
                "differ");
    bool allWithin = true;
    for (const Volume& v : volumes) {
        if (!fs::exists(FixtureImage(v.image))) {
            std::printf("%s: fixture not unpacked\n", v.image.c_str());
            continue;
        }
        for (const Damage& d : {DataDamage(v), MetaDamage(v)}) {
            for (const Mode& m : modes) {
                std::string args = m.args;
                args = std::regex_replace(args, std::regex("%I"), "'" + FixtureImage(v.image).string() + "'");
                args = std::regex_replace(args, std::regex("%F"), v.fsName);
                const Run sound = RunE2e(args, work, repeats);
                const Run bad = RunE2e(args + " --unreadable " + d.Option() + " --fail-whole-requests --read-counts",
                                       work, repeats);
                const std::string& e = bad.err;
                const std::uint64_t requests = Field(e, "device reads: (\\d+) requests");
                const std::uint64_t failed = Field(e, "direct, (\\d+) failed");
                const std::uint64_t touched = Field(e, "bad sectors touched (\\d+)");
                const std::uint64_t most = Field(e, "most touches of one before recorded (\\d+)");
                const std::uint64_t largest = Field(e, "largest failed request (\\d+) sectors");
                const std::uint64_t after = Field(e, "asked after recorded (\\d+)");
                const std::uint64_t recorded = Field(e, ", recorded (\\d+),");
                const std::uint64_t wrong = Field(e, "recorded readable (\\d+)");
                const std::uint32_t bound =
                    largest == 0 ? 1
                                 : 1 + static_cast<std::uint32_t>(std::ceil(std::log2(static_cast<double>(largest))));
                int differ = 0;
                if (m.saves)
                    for (const auto& [path, bytes] : sound.saved) {
                        auto it = bad.saved.find(path);
                        if (it == bad.saved.end() || it->second != bytes)
                            ++differ;
                    }
                const double ratio = sound.seconds > 0 ? bad.seconds / sound.seconds : 0;
                const bool ok = most <= bound && after == 0 && wrong == 0 && ratio <= 2.0;
                allWithin = allWithin && ok;
                char boundText[32];
                std::snprintf(boundText, sizeof boundText, "%llu(%u)", static_cast<unsigned long long>(most), bound);
                char recText[32];
                std::snprintf(recText, sizeof recText, "%llu/%llu", static_cast<unsigned long long>(recorded),
                              static_cast<unsigned long long>(d.Sectors()));
                char differText[16];
                std::snprintf(differText, sizeof differText, "%s", m.saves ? std::to_string(differ).c_str() : "-");
                std::printf("%-6s %-26s %-20s %8.3f %8.3f %6.2f %8llu %7llu %6llu %11s %6llu %9s %6llu %6s%s\n",
                            v.fsName.c_str(), d.what.c_str(), m.name, sound.seconds, bad.seconds, ratio,
                            static_cast<unsigned long long>(requests), static_cast<unsigned long long>(failed),
                            static_cast<unsigned long long>(touched), boundText, static_cast<unsigned long long>(after),
                            recText, static_cast<unsigned long long>(wrong), differText, ok ? "" : "  <-");
                std::fflush(stdout);
            }
        }
    }
    fs::remove_all(work);
    std::printf(
        "columns: touch = bad sectors the mode touched; max(bound) = most requests that touched one bad sector\n"
        "before it was recorded (1 + log2 of the largest failed request); after = touches of recorded sectors;\n"
        "rec/bad = sectors recorded unreadable / sectors really bad; wrong = readable sectors recorded;\n"
        "differ = saved files that differ from the sound volume's save (a file with a bad sector differs).\n");
    std::printf("%s\n", allWithin ? "every mode within the bounds and within 2x of the sound volume's time"
                                  : "some rows (<-) are outside the bounds or 2x the sound time");
    return 0;
}
