// The window's road of the road-equivalence suite: the Deep Search window,
// driven offscreen as a user drives it (test::WindowRoad), on a large sparse
// disk holding two FAT volumes (the sample disk as the head of 8 GiB), must
// save the files that torvane_e2e saves for the same range and file system,
// at the same paths (every folder by its own name) and with the same bytes;
// the Basic Search window likewise on one of its partitions.
// The window's passes run throughout the sweep (their period shortened, as
// on a disk whose sweep lasts minutes); torvane_e2e runs none.
//
// With TORVANE_SCREENSHOT_DIR set, the window is saved there as pictures:
// the tree during the sweep and the results.
#include "e2e_road_suite.h"
#include "sha256.h"
#include "support/e2e_run.h"

#include "base/program_state.h"
#include "disk/gui/drive_tree_view.h"
#include "disk/partition_table.h"
#include "fsrecovery/gui/fs_search_dialog.h"
#include "fsrecovery/gui/fs_search_view.h"
#include "fsrecovery/search_session.h"
#include "platform/device_registry.h"
#include "savekit/save_session.h"
#include "support/fixtures.h"
#include "support/gui_support.h"
#include "support/window_road.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace torvane;
using namespace torvane::road_suite;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDiskBytes = 8ull << 30;

// Every file below `root` by its path ("/a/b.txt").
FileSet SavedFiles(const fs::path& root)
{
    FileSet files;
    if (!fs::is_directory(root))
        return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            files["/" + it->path().string().substr(root.string().size() + 1)] =
                SavedFile{test::Sha256OfFile(it->path().string()), static_cast<std::uint64_t>(it->file_size())};
    return files;
}

// The SearchSession's road: torvane_e2e with `args` (the scan), the whole
// tree saved to `out`.
RoadResult SessionRoad(Road road, const std::string& args, const fs::path& out)
{
    RoadResult r;
    r.road = road;
    const e2e_test::RunResult run =
        e2e_test::RunE2e(args + " --road tree --out '" + out.string() + "'", out.string() + ".err");
    r.ran = run.exitCode == 0;
    if (!r.ran)
        r.failure = "exit code " + std::to_string(run.exitCode) + ": " + run.err.substr(0, 2000);
    r.files = SavedFiles(out);
    r.end = ParseEndText(run.out);
    return r;
}

// The window's road as a RoadResult: its saved files and its end text.
RoadResult WindowResult(Road road, const test::WindowRoadOutcome& outcome, const fs::path& out)
{
    RoadResult r;
    r.road = road;
    r.ran = outcome.ok;
    r.failure = outcome.failure;
    r.files = SavedFiles(out);
    std::string lines;
    for (const QString& line : outcome.saveEndText.split(QLatin1Char('\n')))
        lines += "end: " + line.trimmed().toStdString() + "\n";
    r.end = ParseEndText(lines);
    return r;
}

}  // namespace

class WindowRoadTest : public QObject {
    Q_OBJECT

private:
    test::TempDir temp_;
    fs::path big_;
    int disk_ = -1;

    // The differences of the window's road against the session's, judged
    // by the suite's table: none is rightful.
    static QString Unexplained(const std::string& caseName, const std::vector<Road>& roads, const RoadResult& window,
                               const RoadResult& session)
    {
        std::vector<Difference> diffs;
        if (!window.ran)
            diffs.push_back({window.road, DiffKind::RoadFailed, "/", window.failure});
        if (!session.ran)
            diffs.push_back({session.road, DiffKind::RoadFailed, "/", session.failure});
        for (Difference& d : CompareRoads(window, session))
            diffs.push_back(std::move(d));
        const Verdict verdict = Judge(caseName, roads, diffs, ExpectedDifferences());
        QString text;
        for (const Difference& d : verdict.unexplained)
            text += QStringLiteral("\n  ") + QString::fromStdString(Describe(d));
        return text;
    }

private slots:
    void initTestCase()
    {
        ProgramState::Instance().RecoveryMode = RecoveryMode::Deep;
        DeviceRegistry::Instance().SetSysfsRoot("");
        const fs::path sample = test::FixtureImage("sample.img");
        if (!fs::exists(sample))
            QSKIP("the fixture sample.img is not unpacked");
        // The sample disk as the head of a large disk: the rest is a hole.
        big_ = temp_.path() / "big.img";
        fs::copy_file(sample, big_);
        fs::resize_file(big_, kDiskBytes);
        std::string error;
        DevicePtr device = OpenFileDevice(big_.string(), &error);
        QVERIFY2(device != nullptr, error.c_str());
        disk_ = DeviceRegistry::Instance().RegisterMemoryDisk(device);
        QVERIFY(disk_ >= 0);
    }

    // The whole disk as the window shows it when the disk is selected, FAT32
    // chosen: the FAT32 partition's and the FAT16 logical drive's folders
    // by their names, in the window as through the session.
    void deepWindowOnALargeDiskOfTwoVolumes()
    {
        test::WindowRoad road(RecoveryMode::Deep);
        test::WindowRoadSteps steps;
        steps.disk = disk_;
        steps.fileSystem = QStringLiteral("FAT32");
        steps.passPeriod = std::chrono::milliseconds(40);
        steps.destination = temp_.path() / "window";
        // The picture of the tree while the sweep runs, once it shows folders.
        bool shot = false;
        QTimer shooter;
        QObject::connect(&shooter, &QTimer::timeout, [&] {
            if (!shot && road.View().ScanRunning() && road.View().Results().FolderCount() > 3) {
                test::SaveScreenGrab(road.Dialog(), "window-road-sweeping.png");
                shot = true;
            }
        });
        shooter.start(100);
        const test::WindowRoadOutcome outcome = road.Run(steps);
        shooter.stop();
        test::SaveScreenGrab(road.Dialog(), "window-road-results.png");
        QVERIFY2(outcome.ok, outcome.failure.c_str());

        // The range the window swept, the range torvane_e2e is given.
        const PartitionDescriptor& range = road.View().Partition().Descriptor;
        QCOMPARE(range.EndSector, kDiskBytes / 512);
        const RoadResult window = WindowResult(Road::DeepWindow, outcome, steps.destination);
        const RoadResult session =
            SessionRoad(Road::DeepTree,
                        "deep --image '" + big_.string() + "' --fs FAT32 --range " + std::to_string(range.StartSector) +
                            ":" + std::to_string(range.EndSector - 1),
                        temp_.path() / "session");
        QVERIFY2(window.files.size() > 60, qPrintable(QString::number(window.files.size())));
        const QString unexplained = Unexplained("sample-8g", {Road::DeepTree, Road::DeepWindow}, window, session);
        QVERIFY2(unexplained.isEmpty(), qPrintable(QStringLiteral("the window's road differs:") + unexplained));
        QVERIFY(window.end.success);
        QCOMPARE(window.end.success, session.end.success);

        // The second volume's top folders by their names in the tree.
        const std::vector<std::string> tree = road.TreePaths();
        const auto has = [&tree](const std::string& path) {
            return std::find(tree.begin(), tree.end(), path) != tree.end();
        };
        QVERIFY2(has("/Root/Fotos Sommer 2024 [FAT16 at sector 110592]/Strand"),
                 qPrintable(QString::fromStdString(tree.size() > 1 ? tree[1] : std::string())));
        QVERIFY(has("/Root/Documents [FAT32 at sector 2048]/Projekte"));
    }

    // The Basic Search window on the disk's FAT16 logical drive (its item
    // below the extended partition): the files torvane_e2e saves from the
    // same partition, at the same paths, with the same bytes.
    void basicWindowOnALogicalDriveOfTheLargeDisk()
    {
        ProgramState::Instance().RecoveryMode = RecoveryMode::Basic;
        test::WindowRoad road(RecoveryMode::Basic);
        test::WindowRoadSteps steps;
        steps.disk = disk_;
        steps.partitionStart = 110592;
        steps.destination = temp_.path() / "basic-window";
        const test::WindowRoadOutcome outcome = road.Run(steps);
        ProgramState::Instance().RecoveryMode = RecoveryMode::Deep;
        QVERIFY2(outcome.ok, outcome.failure.c_str());
        const RoadResult window = WindowResult(Road::BasicWindow, outcome, steps.destination);
        // torvane_e2e numbers partitions as the drive tree does.
        int treeNumber = 0;
        if (const DevicePtr big = OpenFileDevice(big_.string())) {
            const PartitionWalk walk = WalkPartitionTable(*big, big->SizeBytes() / kSectorSize);
            for (std::size_t i = 0; i < walk.Partitions.size(); ++i)
                if (walk.Partitions[i].StartSector == steps.partitionStart)
                    treeNumber = static_cast<int>(i) + 1;
        }
        QVERIFY(treeNumber > 0);
        const RoadResult session = SessionRoad(
            Road::BasicTree, "basic --image '" + big_.string() + "' --partition " + std::to_string(treeNumber),
            temp_.path() / "basic-session");
        QVERIFY2(window.files.size() > 20, qPrintable(QString::number(window.files.size())));
        const QString unexplained = Unexplained("sample-8g-p5", {Road::BasicTree, Road::BasicWindow}, window, session);
        QVERIFY2(unexplained.isEmpty(), qPrintable(QStringLiteral("the window's road differs:") + unexplained));
        QVERIFY(window.end.success);
    }

    void cleanupTestCase()
    {
        if (disk_ >= 0)
            DeviceRegistry::Instance().Reset();
    }
};

QTEST_MAIN(WindowRoadTest)
#include "e2e_window_road_test.moc"
