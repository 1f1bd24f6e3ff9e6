// The road-equivalence suite (e2e_road_suite.h): for every fixture volume and disk
// partition, torvane_e2e takes every road from a scan to saved files, and the
// files of each road are compared with the road it should agree with and with
// the fixture's manifest. What differs must be exactly what the table of
// rightful differences lists for the case.
//
// Each case is one test; its runs of torvane_e2e go side by side (the scans
// first, then the loads of the logs the scans wrote). The size of the suite
// (cases x roads) is printed by RoadSuite.Size.
#include "e2e_road_suite.h"
#include "e2e_tree_numbers.h"
#include "sha256.h"
#include "support/e2e_run.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;
using namespace road_suite;

// ---- running torvane_e2e ---------------------------------------------------------------------------

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string RangeText(const SectorRange& r) { return std::to_string(r.first) + ":" + std::to_string(r.last); }

struct E2eRun {
    Road road{};
    std::string args;
    fs::path out;          // the destination (empty: the run saves nothing)
    std::string name;      // names its error file (default: the road's name)
    e2e_test::RunResult result{};
};

E2eRun MakeRun(Road road, std::string args, fs::path out = {}, std::string name = {})
{
    return E2eRun{road, std::move(args), std::move(out), std::move(name)};
}

// Runs every command at once, each on its own thread, and waits for all.
void RunSideBySide(std::vector<E2eRun>& runs, const fs::path& errDir)
{
    std::vector<std::thread> threads;
    for (E2eRun& r : runs)
        threads.emplace_back([&r, &errDir] {
            const std::string name = r.name.empty() ? RoadName(r.road) : r.name;
            r.result = e2e_test::RunE2e(r.args, errDir / (name + ".err"));
        });
    for (std::thread& t : threads)
        t.join();
}

// Every file below `root` by its path ("/a/b.txt"), leaving out the folder
// `skip` below it (empty: none).
FileSet HashTree(const fs::path& root, const std::string& skip = {})
{
    FileSet files;
    if (!fs::is_directory(root))
        return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The path below the root as text: fs::relative would look up every
        // folder of a deep chain again for each file.
        const std::string rel = it->path().string().substr(root.string().size() + 1);
        if (!skip.empty() && it->is_directory() && rel == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files["/" + rel] =
                SavedFile{test::Sha256OfFile(it->path().string()), static_cast<std::uint64_t>(it->file_size())};
    }
    return files;
}

// The folder below a destination that the Open road copies into.
constexpr char kOpenedFolder[] = ".open";

// A path that torvane_e2e printed, made relative to `root` ("/a/b.txt").
std::string Below(const fs::path& root, std::string path)
{
    const std::string prefix = root.string();
    if (path.rfind(prefix, 0) == 0)
        path = path.substr(prefix.size());
    return path;
}

// The save's own report on standard error: "outcome<TAB>path<TAB>detail" for
// every file not written whole, and "open-failed<TAB>path<TAB>why" for every
// file Open could not copy.
void ReadReport(const std::string& err, const fs::path& out, RoadResult& r)
{
    static const std::set<std::string> outcomes = {"unreadable-sectors", "incomplete", "skipped",
                                                   "given-up",           "failed",     "not-saved"};
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string kind = line.substr(0, tab);
        const std::string path = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
        if (outcomes.count(kind))
            r.problems[Below(out, path)] = kind;
        else if (kind == "unreadable-folder")
            r.unreadableFolders.push_back(Below(out, path));
        else if (kind == "open-failed")
            r.openFailures.push_back(Below(out / kOpenedFolder, path));
    }
}

RoadResult ResultOf(const E2eRun& run)
{
    RoadResult r;
    r.road = run.road;
    r.ran = run.result.exitCode == 0;
    if (!r.ran)
        r.failure = "exit code " + std::to_string(run.result.exitCode) + ": " + run.result.err.substr(0, 2000);
    r.files = HashTree(run.out, kOpenedFolder);
    r.opened = HashTree(run.out / kOpenedFolder);
    ReadReport(run.result.err, run.out, r);
    unsigned long long files = 0, folders = 0, bytes = 0;
    if (std::sscanf(run.result.out.c_str(), "files %llu folders %llu bytes %llu", &files, &folders, &bytes) == 3)
        r.filesCounted = files;
    r.end = ParseEndText(run.result.out);
    return r;
}

// ---- preparing a case's image ----------------------------------------------------------------------

bool Zero(const fs::path& image, const std::vector<Zeroing>& zeros)
{
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    for (const Zeroing& z : zeros) {
        const std::string bytes(z.length, '\0');
        f.seekp(static_cast<std::streamoff>(z.sector * 512 + z.offset));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return static_cast<bool>(f);
}

// The image the roads read: the fixture itself, or a damaged copy, or the
// head put on a sparse file of the device's size. Empty with `why` set when
// it cannot be made.
fs::path ImageFor(const RoadCase& c, const fs::path& dir, std::string& why)
{
    const fs::path fixture = test::FixtureImage(c.image);
    if (c.fatsZeroed) {
        fs::path copy = test::FatsZeroedCopy(dir, c.image);
        if (copy.empty())
            why = "cannot zero the FATs of a copy of " + c.image;
        return copy;
    }
    if (c.damage.empty() && c.sparseSectors == 0)
        return fixture;
    const fs::path copy = dir / c.image;
    std::error_code error;
    fs::copy_file(fixture, copy, error);
    if (!error && c.sparseSectors != 0)
        fs::resize_file(copy, c.sparseSectors * 512, error);
    if (error || !Zero(copy, c.damage)) {
        why = "cannot make the copy " + copy.string() + ": " + error.message();
        return {};
    }
    return copy;
}

std::vector<ManifestFile> ManifestOf(const RoadCase& c)
{
    std::vector<ManifestFile> files;
    if (c.manifest.empty())
        return files;
    for (const test::ManifestEntry& e : test::ManifestOfPartition(test::LoadManifest(c.manifest), c.manifestPartition))
        files.push_back({e.path, e.state, e.sha256, e.size});
    return files;
}

// ---- the roads of one case ---------------------------------------------------------------------------

std::string ScanArgs(const RoadCase& c, const fs::path& image, bool deep)
{
    std::string args = std::string(deep ? "deep" : "basic") + " --image " + Quoted(image);
    if (c.partition != 0)
        args += " --partition " + std::to_string(e2e_test::TreePartitionNumber(c.image, c.partition));
    if (deep) {
        args += " --fs " + c.fs;
        if (c.deepRange)
            args += " --range " + RangeText(*c.deepRange);
    } else if (c.volume) {
        args += " --range " + RangeText(*c.volume);
    }
    return args;
}

std::string RoadArgs(Road road)
{
    const bool list = road == Road::BasicList || road == Road::DeepList || road == Road::BasicListLog ||
                      road == Road::DeepListLog;
    return std::string(list ? " --road list" : " --road tree") + " --open " + std::to_string(kOpenedPerRoad);
}

constexpr std::size_t kDestinationLength = 128;

struct CaseRun {
    std::vector<RoadResult> results;
    std::vector<Difference> differences;
    std::string setupFailure;
};

const RoadResult* Find(const std::vector<RoadResult>& results, Road road)
{
    for (const RoadResult& r : results)
        if (r.road == road)
            return &r;
    return nullptr;
}

// Compares every road of a case with the road it is compared with, with the
// manifest, and its counts and opened files with its own saved files.
std::vector<Difference> DifferencesOf(const std::vector<RoadResult>& results, bool hasBasic,
                                      const std::vector<ManifestFile>& manifest)
{
    std::vector<Difference> diffs;
    // The whole disk's road saves the other volumes' files too, at their
    // own paths: it is held to the volume's Deep tree alone, which is held
    // to the manifest.
    std::vector<RoadResult> ofVolume;
    for (const RoadResult& r : results) {
        const bool disk = r.road == Road::DeepDisk;
        if (!disk)
            ofVolume.push_back(r);
        if (!r.ran) {
            diffs.push_back({r.road, DiffKind::RoadFailed, "/", r.failure});
            continue;
        }
        if (const auto with = ComparedWith(r.road, hasBasic)) {
            if (const RoadResult* other = Find(results, *with); other && other->ran)
                for (Difference& d : disk ? CompareWholeDisk(r, *other) : CompareRoads(r, *other))
                    diffs.push_back(std::move(d));
        }
        if (!manifest.empty() && !disk)
            for (Difference& d : CompareWithManifest(r, manifest))
                diffs.push_back(std::move(d));
        if (!disk)
            for (Difference& d : CheckSavedOrNamed(r, manifest))
                diffs.push_back(std::move(d));
        for (Difference& d : CheckEndAndOpened(r))
            diffs.push_back(std::move(d));
    }
    for (Difference& d : CheckCalledWritten(ofVolume, manifest))
        diffs.push_back(std::move(d));
    return diffs;
}

CaseRun RunCase(const RoadCase& c, const test::TempDir& temp)
{
    CaseRun out;
    const fs::path image = ImageFor(c, temp.path(), out.setupFailure);
    if (image.empty())
        return out;
    const std::vector<Road> roads = RoadsOf(c);
    const fs::path basicLog = temp.path() / "basic.VQL", deepLog = temp.path() / "deep.VQL";
    // Destinations of one length, 128 bytes wherever the temporary folder
    // lies (unless its own path is longer): which files a save must move
    // for the path limit depends on it, and the roads are to be compared.
    auto outOf = [&](Road road) {
        char number[8];
        std::snprintf(number, sizeof number, "r%02d", static_cast<int>(road));
        std::string name = number;
        const std::size_t length = temp.path().string().size() + 1 + name.size();
        if (length < kDestinationLength)
            name.append(kDestinationLength - length, '_');
        return temp.path() / name;
    };

    // The sectors of a failing disk fail on every road, each read that
    // touches one failing whole.
    const auto unreadable = UnreadableSectorsOf(c, image.string());
    if (!unreadable) {
        out.setupFailure = "the entry " + c.unreadableAfterExfatEntry + " is not on " + c.image;
        return out;
    }
    std::string failing;
    for (const SectorRange& r : *unreadable)
        failing += (failing.empty() ? " --fail-whole-requests --unreadable " : ",") + std::to_string(r.first) + "-" +
                   std::to_string(r.last);

    std::vector<E2eRun> scans, loads;
    for (Road road : roads) {
        const fs::path dir = outOf(road);
        const std::string tail = RoadArgs(road) + failing + " --out " + Quoted(dir);
        switch (road) {
        case Road::BasicTree:
            scans.push_back(MakeRun(road, ScanArgs(c, image, false) + " --log " + Quoted(basicLog) + tail, dir));
            break;
        case Road::BasicList: scans.push_back(MakeRun(road, ScanArgs(c, image, false) + tail, dir)); break;
        case Road::DeepTree:
            scans.push_back(MakeRun(road, ScanArgs(c, image, true) + " --log " + Quoted(deepLog) + tail, dir));
            break;
        case Road::DeepList: scans.push_back(MakeRun(road, ScanArgs(c, image, true) + tail, dir)); break;
        case Road::DeepDisk:
            // As a user sweeps a disk whose table is gone: from its first
            // sector to its end, the type left to the program.
            scans.push_back(MakeRun(road, "deep --image " + Quoted(image) + tail, dir));
            break;
        case Road::BasicTreeLog:
        case Road::BasicListLog:
        case Road::DeepTreeLog:
        case Road::DeepListLog: {
            const bool basic = road == Road::BasicTreeLog || road == Road::BasicListLog;
            loads.push_back(MakeRun(road, "load --log " + Quoted(basic ? basicLog : deepLog) + " --image " + Quoted(image) + tail, dir));
            break;
        }
        default: break;
        }
    }
    RunSideBySide(scans, temp.path());
    RunSideBySide(loads, temp.path());
    for (const std::vector<E2eRun>* phase : {&scans, &loads})
        for (const E2eRun& run : *phase)
            out.results.push_back(ResultOf(run));
    out.differences = DifferencesOf(out.results, c.noBasicSearch.empty(), ManifestOf(c));
    return out;
}

// Prints what a case's roads gave and judges it against the table.
void Report(const std::string& name, const std::vector<Road>& roads, const CaseRun& run)
{
    std::cout << "[ roads ] " << name << ": " << roads.size() << " roads:";
    for (const RoadResult& r : run.results)
        std::cout << " " << RoadName(r.road) << "=" << r.files.size();
    std::cout << " files\n";
    const Verdict verdict = Judge(name, roads, run.differences, ExpectedDifferences());
    for (const std::string& line : verdict.explainedBy)
        std::cout << "[ roads ]   " << line << "\n";
    std::ostringstream unexplained;
    for (const Difference& d : verdict.unexplained)
        unexplained << "\n  " << Describe(d);
    EXPECT_TRUE(verdict.unexplained.empty())
        << name << ": " << verdict.unexplained.size() << " differences no row of the table explains:" << unexplained.str();
    std::ostringstream notSeen;
    for (const std::string& line : verdict.notSeen)
        notSeen << "\n  " << line;
    EXPECT_TRUE(verdict.notSeen.empty())
        << name << ": differences the table expects did not show:" << notSeen.str();
}

class RoadEquivalence : public ::testing::TestWithParam<RoadCase> {};

TEST_P(RoadEquivalence, EveryRoadGivesTheSameFiles)
{
    const RoadCase& c = GetParam();
    if (!fs::exists(test::FixtureImage(c.image)))
        GTEST_SKIP() << c.image << " is not unpacked";
    test::TempDir temp;
    const CaseRun run = RunCase(c, temp);
    ASSERT_TRUE(run.setupFailure.empty()) << run.setupFailure;
    // Roads that save nothing agree on nothing: a volume with files in its
    // manifest must give files on every road that ran.
    if (!ManifestOf(c).empty()) {
        for (const RoadResult& r : run.results) {
            if (r.ran) {
                EXPECT_FALSE(r.files.empty()) << c.name << ": " << RoadName(r.road) << " saved no file";
            }
        }
    }
    Report(c.name, RoadsOf(c), run);
}

std::string CaseName(const ::testing::TestParamInfo<RoadCase>& info)
{
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoadEquivalence, ::testing::ValuesIn(RoadCases()), CaseName);

// ---- partitions found by Search More Partitions ---------------------------------------------------

struct FoundPartition {
    std::string fs;
    std::uint64_t start = 0, sectors = 0;
};

// The lines of `torvane_e2e partitions`: "TYPE START SECTORS<TAB>how".
std::vector<FoundPartition> FoundPartitions(const std::string& out)
{
    std::vector<FoundPartition> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        char type[32] = {};
        unsigned long long start = 0, sectors = 0;
        if (std::sscanf(line.c_str(), "%31s %llu %llu", type, &start, &sectors) == 3)
            found.push_back({type, start, sectors});
    }
    return found;
}

std::string DepthArgs(Road road)
{
    switch (road) {
    case Road::FoundStandard: return "standard";
    case Road::FoundAdvanced: return "advanced";
    case Road::FoundStandardThenAdvanced: return "standard,advanced";
    case Road::FoundAdvancedThenStandard: return "advanced,standard";
    default: return {};
    }
}

std::string PartitionText(const FoundPartition& f) { return f.fs + "@" + std::to_string(f.start); }

class FoundPartitionRoads : public ::testing::TestWithParam<LostTableDisk> {};

// The disk's table wiped (and, on some disks, boot sectors), each depth of
// the partition search (and each depth after the other in one session) finds
// the partitions again, each once and none that the table did not list; each
// found partition, selected in the tree and Basic-scanned with Scan Now as
// the window scans it, gives the files the same partition gives when the
// table lists it (or, on a disk without a table, its intact volume).
TEST_P(FoundPartitionRoads, AFoundPartitionGivesWhatTheTableGives)
{
    const LostTableDisk& disk = GetParam();
    const fs::path fixture = test::FixtureImage(disk.image);
    if (!fs::exists(fixture))
        GTEST_SKIP() << disk.image << " is not unpacked";
    test::TempDir temp;
    const fs::path wiped = temp.path() / disk.image;
    fs::copy_file(fixture, wiped);
    ASSERT_TRUE(Zero(wiped, disk.wipe));
    const test::Geometry geometry = test::LoadGeometry(disk.image);
    std::map<std::uint64_t, int> tableStarts;   // start -> partition number, of every file system the table listed
    for (const auto& [key, value] : geometry)
        if (key.size() > 4 && key[0] == 'p' && key.substr(key.find('.')) == ".fs") {
            const int n = std::atoi(key.c_str() + 1);
            tableStarts[test::GeometryNumber(geometry, "p" + std::to_string(n) + ".start").value_or(0)] = n;
        }

    // The searches, and the partitions as the table gives them, side by side.
    std::vector<E2eRun> first;
    for (Road road : FoundRoads())
        first.push_back(MakeRun(road, "partitions --image " + Quoted(wiped) + " --depth " + DepthArgs(road), {},
                                std::string("search-") + RoadName(road)));
    // The partitions as the table lists them; on a disk whose table is lost
    // already, the volumes where the fixture's geometry puts them.
    const bool hasTable = geometry.count("disk.scheme") && geometry.at("disk.scheme") != "none";
    for (int n : disk.partitions) {
        const std::string name = "table-p" + std::to_string(n);
        const std::string p = "p" + std::to_string(n);
        const std::uint64_t start = test::GeometryNumber(geometry, p + ".start").value_or(0);
        const std::uint64_t size = test::GeometryNumber(geometry, p + ".size").value_or(0);
        const std::string where = hasTable
                                      ? " --partition " + std::to_string(e2e_test::TreePartitionNumber(disk.image, n))
                                      : " --range " + std::to_string(start) + ":" + std::to_string(start + size - 1);
        first.push_back(MakeRun(Road::BasicTree,
                                "basic --image " + Quoted(fixture) + where + " --out " + Quoted(temp.path() / name),
                                temp.path() / name, name));
    }
    RunSideBySide(first, temp.path());

    std::map<int, CaseRun> runs;   // by partition number
    std::size_t k = FoundRoads().size();
    for (int n : disk.partitions)
        runs[n].results.push_back(ResultOf(first[k++]));

    // What each search recorded; the found partitions, scanned.
    CaseRun searches;
    struct Scan {
        Road road;
        int partition;
    };
    std::vector<E2eRun> scans;
    std::vector<Scan> what;
    for (std::size_t r = 0; r < FoundRoads().size(); ++r) {
        const Road road = FoundRoads()[r];
        ASSERT_EQ(first[r].result.exitCode, 0) << DepthArgs(road) << ": " << first[r].result.err;
        const std::vector<FoundPartition> found = FoundPartitions(first[r].result.out);
        std::set<std::uint64_t> seen;
        for (const FoundPartition& f : found) {
            if (!seen.insert(f.start).second)
                searches.differences.push_back({road, DiffKind::FoundTwice, PartitionText(f), first[r].result.out});
            if (!tableStarts.count(f.start))
                searches.differences.push_back({road, DiffKind::FoundUnknown, PartitionText(f), first[r].result.out});
        }
        for (int n : disk.partitions) {
            const std::uint64_t start = test::GeometryNumber(geometry, "p" + std::to_string(n) + ".start").value_or(0);
            const auto it = std::find_if(found.begin(), found.end(),
                                         [&](const FoundPartition& f) { return f.start == start && f.sectors > 0; });
            if (it == found.end()) {
                runs[n].differences.push_back({road, DiffKind::RoadFailed, "/",
                                               "no partition found at sector " + std::to_string(start) + ":\n" +
                                                   first[r].result.out});
                continue;
            }
            // Scan Now on the item the search added, as the window scans it.
            const std::string name = std::string(RoadName(road)) + "-p" + std::to_string(n);
            scans.push_back(MakeRun(road,
                                    "partitions --image " + Quoted(wiped) + " --depth " + DepthArgs(road) + " --scan " +
                                        std::to_string(it - found.begin() + 1) + " --road tree --open " +
                                        std::to_string(kOpenedPerRoad) + " --out " + Quoted(temp.path() / name),
                                    temp.path() / name, name));
            what.push_back({road, n});
        }
    }
    RunSideBySide(scans, temp.path());

    for (std::size_t i = 0; i < scans.size(); ++i) {
        CaseRun& run = runs[what[i].partition];
        const RoadResult found = ResultOf(scans[i]);
        const RoadResult reference = run.results.front();
        run.results.push_back(found);
        if (!found.ran) {
            run.differences.push_back({found.road, DiffKind::RoadFailed, "/", found.failure});
            continue;
        }
        for (std::vector<Difference> diffs : {CompareRoads(found, reference), CheckEndAndOpened(found)})
            for (Difference& d : diffs)
                run.differences.push_back(std::move(d));
    }
    for (int n : disk.partitions) {
        const RoadResult& reference = runs[n].results.front();
        ASSERT_TRUE(reference.ran) << disk.image << " p" << n << ": " << reference.failure;
        const std::string name = disk.name + "-p" + std::to_string(n);
        ASSERT_NE(CaseNamed(name), nullptr) << name << " is no case of the suite";
        for (Difference& d : CheckCalledWritten(runs[n].results, ManifestOf(*CaseNamed(name))))
            runs[n].differences.push_back(std::move(d));
        Report(name, FoundRoads(), runs[n]);
    }
    Report(disk.name, FoundRoads(), searches);
}

std::string DiskName(const ::testing::TestParamInfo<LostTableDisk>& info)
{
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Disks, FoundPartitionRoads, ::testing::ValuesIn(LostTableDisks()), DiskName);

// ---- the suite itself ------------------------------------------------------------------------------------

// Every fixture image is a case of the suite (each partition of a disk, each
// file system of a manifest), or left out for a reason the suite names.
TEST(RoadSuite, EveryFixtureVolumeAndPartitionIsACase)
{
    const fs::path dir = test::FixtureImage("");
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "the fixtures are not unpacked";
    std::set<std::pair<std::string, int>> covered;   // (image, partition), by image and by manifest
    for (const RoadCase& c : RoadCases()) {
        covered.insert({c.image, c.partition});
        if (!c.manifest.empty())
            covered.insert({c.manifest, c.manifestPartition});
    }
    int images = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (ext != ".img" && ext != ".head")
            continue;
        ++images;
        if (LeftOutFixtures().count(name))
            continue;
        std::set<int> partitions;
        if (fs::exists(dir / (name + ".manifest")))
            for (const test::ManifestEntry& e : test::LoadManifest(name))
                partitions.insert(e.partition);
        if (fs::exists(dir / (name + ".geometry"))) {
            const test::Geometry g = test::LoadGeometry(name);
            if (g.count("disk.scheme"))
                for (const auto& [key, value] : g)
                    if (key.size() > 4 && key[0] == 'p' && key.substr(key.find('.')) == ".fs")
                        partitions.insert(std::atoi(key.c_str() + 1));
        }
        if (partitions.empty())
            partitions.insert(0);
        for (int p : partitions)
            EXPECT_TRUE(covered.count({name, p}))
                << name << (p ? " partition " + std::to_string(p) : std::string()) << " is no case of the suite";
    }
    EXPECT_GT(images, 20);
}

// The table of rightful differences names real cases and roads, gives a
// reason for each row, and lists what differs.
TEST(RoadSuite, TheTableNamesRealCasesAndRoads)
{
    for (const ExpectedDifference& row : ExpectedDifferences()) {
        EXPECT_FALSE(row.reason.empty());
        EXPECT_FALSE(row.items.empty()) << row.reason;
        EXPECT_FALSE(row.roads.empty()) << row.reason;
        for (const std::string& name : row.cases)
            EXPECT_TRUE(CaseNamed(name) != nullptr || LostTableDiskNamed(name) != nullptr)
                << name << " in the row: " << row.reason;
    }
}

// The suite's size: the cases, the roads each runs, and the comparisons.
TEST(RoadSuite, Size)
{
    std::size_t roads = 0, cases = 0, most = 0;
    for (const RoadCase& c : RoadCases()) {
        ++cases;
        roads += RoadsOf(c).size();
        most = std::max(most, RoadsOf(c).size());
    }
    std::size_t found = 0, partitions = 0;
    for (const LostTableDisk& d : LostTableDisks()) {
        partitions += d.partitions.size();
        found += d.partitions.size() * FoundRoads().size();
    }
    std::cout << "[ roads ] suite size: " << cases << " cases x up to " << most
              << " roads (Basic and Deep; tree and list; after the scan and after the log; the whole disk) = " << roads
              << " road runs, each opening " << kOpenedPerRoad << " files; and " << partitions << " partitions of "
              << LostTableDisks().size() << " disks x " << FoundRoads().size() << " partition searches = " << found
              << " found-partition runs; " << roads + found << " road runs in all\n";
    EXPECT_GT(roads, 0u);
}

// ---- the judge on differences made by hand ------------------------------------------------------------

Difference Diff(Road road, DiffKind kind, std::string path) { return {road, kind, std::move(path), {}}; }

TEST(RoadJudge, ADifferenceNoRowNamesIsUnexplained)
{
    const std::vector<ExpectedDifference> table = {
        {{"fat32"}, {Road::DeepTree}, {{DiffKind::OnlyInRoad, "/$*"}}, "system files", {}}};
    const std::vector<Difference> found = {Diff(Road::DeepTree, DiffKind::OnlyInRoad, "/$MFT"),
                                           Diff(Road::DeepTree, DiffKind::OtherBytes, "/a.txt"),
                                           Diff(Road::BasicTreeLog, DiffKind::OnlyInRoad, "/$Boot")};
    const Verdict v = Judge("fat32", {Road::BasicTree, Road::DeepTree, Road::BasicTreeLog}, found, table);
    ASSERT_EQ(v.unexplained.size(), 2u);
    EXPECT_EQ(v.unexplained[0].path, "/a.txt");      // another kind
    EXPECT_EQ(v.unexplained[1].road, Road::BasicTreeLog);   // another road
    EXPECT_TRUE(v.notSeen.empty());
    // Another case: the row does not apply.
    EXPECT_EQ(Judge("fat16", {Road::DeepTree}, found, table).unexplained.size(), 3u);
}

TEST(RoadJudge, ARowWhoseDifferenceDoesNotShowFails)
{
    const std::vector<ExpectedDifference> table = {
        {{"ntfs"}, {Road::DeepTree, Road::DeepTreeLog}, {{DiffKind::OnlyInRoad, "/$MFTMirr"}, {DiffKind::OnlyInRoad, "/$Volume"}},
         "copies", {}}};
    // Shown on the Deep tree, not after the log load, and one item not at all.
    const std::vector<Difference> found = {Diff(Road::DeepTree, DiffKind::OnlyInRoad, "/$MFTMirr")};
    const Verdict v = Judge("ntfs", {Road::DeepTree, Road::DeepTreeLog}, found, table);
    EXPECT_TRUE(v.unexplained.empty());
    EXPECT_EQ(v.notSeen.size(), 3u);
    // A road the build does not run is not asked for.
    EXPECT_EQ(Judge("ntfs", {Road::DeepTree}, found, table).notSeen.size(), 1u);
}

TEST(RoadJudge, ComparesRoadsAndManifest)
{
    RoadResult tree;
    tree.road = Road::BasicTree;
    tree.ran = true;
    tree.files = {{"/a", {"aa", 1}}, {"/b", {"bb", 1}}, {"/_eleted.txt", {"dd", 3}}};
    RoadResult deep;
    deep.road = Road::DeepTree;
    deep.ran = true;
    deep.files = {{"/a", {"aa", 1}}, {"/b", {"xx", 1}}, {"/c", {"cx", 1}}};
    deep.problems = {{"/b", "incomplete"}};
    deep.filesCounted = 2;
    deep.opened = {{"/c", {"c2", 1}}};
    const auto roads = CompareRoads(deep, tree);
    ASSERT_EQ(roads.size(), 4u);
    EXPECT_EQ(roads[0].kind, DiffKind::OtherBytes);
    EXPECT_EQ(roads[1].kind, DiffKind::OnlyInRoad);
    EXPECT_EQ(roads[2].kind, DiffKind::MissingFromRoad);
    EXPECT_EQ(roads[2].path, "/_eleted.txt");
    EXPECT_EQ(roads[3].kind, DiffKind::OtherOutcome);   // /b incomplete here, written on the tree road
    EXPECT_EQ(roads[3].path, "/b");
    // A file listed on both roads and saved on neither, failed on one.
    tree.problems["/gone"] = "failed";
    const auto failed = CompareRoads(deep, tree);
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(failed[4].kind, DiffKind::OtherOutcome);
    EXPECT_EQ(failed[4].path, "/gone");
    tree.problems.erase("/gone");

    const std::vector<ManifestFile> manifest = {{"/a", "live", "aa", 1},
                                                {"/b", "live", "bb", 1},
                                                {"/old/deleted.txt", "deleted", "dd", 3},
                                                {"/gone.txt", "overwritten", "", 3},
                                                {"/c", "fragmented", "cc", 1}};
    // The Basic tree: /c missing; the deleted file found under its deleted form.
    const auto t = CompareWithManifest(tree, manifest);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, DiffKind::ManifestMissing);
    EXPECT_EQ(t[0].path, "/c");
    // The Deep tree: /b wrong and reported incomplete, the deleted file
    // missing, /c wrong and counted as written.
    const auto m = CompareWithManifest(deep, manifest);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].kind, DiffKind::ManifestWrong);
    EXPECT_EQ(m[0].path, "/b");
    EXPECT_EQ(m[1].kind, DiffKind::ManifestMissing);
    EXPECT_EQ(m[1].path, "/old/deleted.txt");
    EXPECT_EQ(m[2].kind, DiffKind::ManifestWrong);
    EXPECT_EQ(m[3].kind, DiffKind::CalledWritten);
    EXPECT_EQ(m[3].path, "/c");
    // A deleted file saved under its name with wrong bytes, counted as written.
    tree.files["/c"] = {"cc", 1};
    tree.files["/_eleted.txt"] = {"d2", 3};
    const auto w = CompareWithManifest(tree, manifest);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].kind, DiffKind::ManifestWrong);
    EXPECT_EQ(w[1].kind, DiffKind::CalledWritten);
    EXPECT_EQ(w[1].path, "/old/deleted.txt");

    // The Deep tree's summary counts 2 of 3 files, it has no end text, and
    // Open gave other bytes.
    const auto checks = CheckEndAndOpened(deep);
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].kind, DiffKind::CountMismatch);
    EXPECT_EQ(checks[1].kind, DiffKind::EndTextWrong);
    EXPECT_EQ(checks[2].kind, DiffKind::OpenedWrong);
}

// A file called written away from the manifest's paths must be vouched for
// by a manifest file of its name or by another road's file at its path.
TEST(RoadJudge, AFileCalledWrittenOutsideTheManifestNeedsAnotherAccount)
{
    const std::vector<ManifestFile> manifest = {{"/Akten/a.txt", "live", "aa", 1},
                                                {"/old/deleted.txt", "deleted", "dd", 3},
                                                {"/old/gone.txt", "overwritten", "gg", 3}};
    RoadResult tree;
    tree.road = Road::DeepTree;
    tree.ran = true;
    tree.files = {{"/Akten/a.txt", {"a2", 1}},      // at its manifest path: CompareWithManifest's
                  {"/DIR1/a.txt", {"aa", 1}},       // in a lost folder, the manifest's bytes
                  {"/DIR2/a.txt", {"a3", 1}},       // in a lost folder, other bytes
                  {"/old/_eleted.txt", {"dd", 3}},  // deleted, the manifest's bytes
                  {"/old/_one.txt", {"g2", 3}},     // overwritten: only another road can vouch
                  {"/$MFT", {"mm", 9}},             // no manifest file: the list road vouches
                  {"/$Boot", {"b1", 9}},            // other bytes on the list road
                  {"/$Bad", {"x1", 9}},             // reported incomplete: not called written
                  {"/lonely.bin", {"l1", 9}}};      // no account at all
    tree.problems = {{"/$Bad", "incomplete"}};
    RoadResult list = tree;
    list.road = Road::DeepList;
    list.files = {{"/$MFT", {"mm", 9}}, {"/$Boot", {"b2", 9}}, {"/old/_one.txt", {"g2", 3}}, {"/$Bad", {"x2", 9}}};
    list.problems.clear();
    RoadResult failed;
    failed.road = Road::DeepTreeLog;
    failed.files = {{"/lonely.bin", {"l1", 9}}};   // a road that did not run vouches for nothing

    const auto d = CheckCalledWritten({tree, list, failed}, manifest);
    std::vector<std::string> got;
    for (const Difference& x : d) {
        EXPECT_EQ(x.kind, DiffKind::CalledWritten);
        got.push_back(std::string(RoadName(x.road)) + " " + x.path);
    }
    // The list road's /$Bad is called written there and incomplete on the tree road.
    EXPECT_EQ(got, (std::vector<std::string>{"deep-tree /$Boot", "deep-tree /DIR2/a.txt", "deep-tree /lonely.bin",
                                             "deep-list /$Bad", "deep-list /$Boot"}));
}

// The whole disk's Deep Search against one volume's: each of the volume's
// files at its path (a suffix that keeps two volumes' names apart and the
// number of a lost folder aside), with its bytes and outcome; the other
// volumes' files are no difference.
TEST(RoadJudge, TheWholeDiskGivesEveryFileOfTheVolumeAtItsPath)
{
    EXPECT_EQ(WholeDiskPathKey("/Briefe_zq_0/Alt/Rechnung.txt"), "/Briefe/Alt/Rechnung.txt");
    EXPECT_EQ(WholeDiskPathKey("/oben_zq_12.bin"), "/oben.bin");
    EXPECT_EQ(WholeDiskPathKey("/Dots._zq_0/d.txt"), "/Dots./d.txt");
    EXPECT_EQ(WholeDiskPathKey("/DIR17/a.txt"), "/DIR*/a.txt");
    EXPECT_EQ(WholeDiskPathKey("/DIRECTORY/a_zq_x.txt"), "/DIRECTORY/a_zq_x.txt");
    EXPECT_EQ(WholeDiskPathKey("/.hidden_zq_1"), "/.hidden");

    RoadResult volume;
    volume.road = Road::DeepTree;
    volume.ran = true;
    volume.files = {{"/Briefe/a.txt", {"aa", 1}}, {"/oben.bin", {"oo", 1}}, {"/DIR3/x.txt", {"xx", 1}},
                    {"/Viele/b.txt", {"bb", 1}},  {"/c.txt", {"cc", 1}},    {"/d.txt", {"dd", 1}}};
    volume.problems = {{"/d.txt", "incomplete"}};
    RoadResult disk;
    disk.road = Road::DeepDisk;
    disk.ran = true;
    disk.files = {{"/Briefe/a.txt", {"a0", 1}},  {"/Briefe_zq_0/a.txt", {"aa", 1}},  // the other volume's first
                  {"/oben_zq_0.bin", {"oo", 1}}, {"/DIR9/x.txt", {"xx", 1}},        {"/c.txt", {"c2", 1}},
                  {"/d.txt", {"dd", 1}},         {"/other.txt", {"ee", 1}}};
    const auto d = CompareWholeDisk(disk, volume);
    std::vector<std::string> got;
    for (const Difference& x : d)
        got.push_back(std::string(DiffKindName(x.kind)) + " " + x.path);
    EXPECT_EQ(got, (std::vector<std::string>{"missing-from-road /Viele/b.txt", "other-bytes /c.txt",
                                             "other-outcome /d.txt"}));
    for (const Difference& x : d)
        EXPECT_EQ(x.road, Road::DeepDisk);
}

// Every manifest file is saved or named in the save's report; a damaged FAT
// name is looked for under its repaired form.
TEST(RoadJudge, AManifestFileNeitherSavedNorNamedIsUnmentioned)
{
    EXPECT_EQ(RepairedNamePath("/DA<EN/N>ME4.BIN"), "/DA_EN/N_ME4.BIN");
    EXPECT_EQ(RepairedNamePath("/a\x01\"*:?|\\b.txt"), "/a_______b.txt");
    const std::vector<ManifestFile> manifest = {{"/N>ME4.BIN", "live", "nn", 5},    // saved repaired
                                                {"/Akten/a.txt", "live", "aa", 1},  // saved elsewhere (a lost folder)
                                                {"/Akten/b.txt", "live", "bb", 1},  // reported failed
                                                {"/Akten/c.txt", "live", "cc", 1},  // dropped without a word
                                                {"/old/deleted.txt", "deleted", "dd", 3},  // under its deleted form
                                                {"/old/gone.txt", "deleted", "gg", 3},     // dropped
                                                {"/old/over.txt", "overwritten", "", 3},   // no content to ask for
                                                {"/Akten", "dir", "", 0}};
    RoadResult r;
    r.road = Road::BasicTree;
    r.ran = true;
    r.files = {{"/N_ME4.BIN", {"nn", 5}}, {"/DIR1/a.txt", {"aa", 1}}, {"/old/_eleted.txt", {"dd", 3}}};
    r.problems = {{"/Akten/b.txt", "failed"}};
    const auto d = CheckSavedOrNamed(r, manifest);
    std::vector<std::string> got;
    for (const Difference& x : d) {
        EXPECT_EQ(x.kind, DiffKind::Unmentioned);
        got.push_back(x.path);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"/Akten/c.txt", "/old/gone.txt"}));
    // CompareWithManifest takes the repaired name for the damaged one.
    for (const Difference& x : CompareWithManifest(r, manifest))
        EXPECT_NE(x.path, "/N>ME4.BIN") << Describe(x);
    // A road that did not run is judged by its failure alone.
    r.ran = false;
    EXPECT_TRUE(CheckSavedOrNamed(r, manifest).empty());
}

TEST(RoadJudge, TheEndTextMustTellWhatTheReportTells)
{
    RoadResult r;
    r.road = Road::BasicTree;
    r.ran = true;
    r.files = {{"/a", {"aa", 1}}, {"/b", {"bb", 1}}};
    r.filesCounted = 2;
    r.end = ParseEndText("files 2 folders 0 bytes 2\nend: Recovered data has been saved successfully.\n");
    EXPECT_TRUE(r.end.success);
    EXPECT_TRUE(CheckEndAndOpened(r).empty());
    // The report lists a file as incomplete that the end text calls saved.
    r.problems["/b"] = "incomplete";
    ASSERT_EQ(CheckEndAndOpened(r).size(), 1u);
    EXPECT_EQ(CheckEndAndOpened(r)[0].kind, DiffKind::EndTextWrong);
    // Told right.
    r.end = ParseEndText("files 2 folders 0 bytes 2\nend: Saving has finished with problems.\nend: \n"
                         "end: Files written: 1\nend: Files incomplete: 1\n");
    EXPECT_EQ(r.end.counts.at("Files written"), 1u);
    EXPECT_TRUE(CheckEndAndOpened(r).empty());
    // Both counted as written.
    r.end = ParseEndText("end: Saving has finished with problems.\nend: Files written: 2\nend: Files incomplete: 1\n");
    const auto wrong = CheckEndAndOpened(r);
    ASSERT_EQ(wrong.size(), 1u);
    EXPECT_EQ(wrong[0].kind, DiffKind::EndTextWrong);
}

}  // namespace

namespace road_suite {
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const LostTableDisk& d, std::ostream* os) { *os << d.name; }
}  // namespace road_suite
}  // namespace torvane
