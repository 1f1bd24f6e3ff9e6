// The Deep Search window's tree during a sweep: the first pass comes as soon
// as the sweep has found a folder, whatever the period of the passes, so the
// tree shows the folders (the root opened) while the counter counts them; it
// does not stay empty until the first period ends. The sweep is held at a
// sector past the first volume, so the window is looked at while it runs.
// With TORVANE_SCREENSHOT_DIR set, the window is saved there as a picture
// at that moment.
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "base/program_state.h"
#include "fsrecovery/gui/fs_search_dialog.h"
#include "fsrecovery/gui/fs_search_view.h"
#include "fsrecovery/search_session.h"
#include "platform/device_registry.h"
#include "support/fixtures.h"
#include "support/gui_support.h"
#include "support/window_road.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace torvane;
namespace fs = std::filesystem;

namespace {

// Another device whose block reads (64 KiB and more) past `holdFrom` wait
// while it is held: a sweep that has read the disk's first volume and waits
// for its next block. Single sectors (the partition table's) pass.
class HeldDevice final : public Device {
public:
    HeldDevice(DevicePtr inner, std::uint64_t holdFrom) : inner_(std::move(inner)), holdFrom_(holdFrom) {}
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        if (length >= 64 * 1024 && offset + length > holdFrom_) {
            std::unique_lock<std::mutex> lk(mutex_);
            ++waiting_;
            cv_.wait(lk, [this] { return !held_; });
            --waiting_;
        }
        return inner_->ReadAt(offset, buffer, length);
    }
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }

    void Hold()
    {
        std::lock_guard<std::mutex> lk(mutex_);
        held_ = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            held_ = false;
        }
        cv_.notify_all();
    }
    bool Waiting()
    {
        std::lock_guard<std::mutex> lk(mutex_);
        return waiting_ > 0;
    }

private:
    DevicePtr inner_;
    std::uint64_t holdFrom_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    int waiting_ = 0;
};

}  // namespace

class DeepFirstPassTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ProgramState::Instance().RecoveryMode = RecoveryMode::Deep;
        DeviceRegistry::Instance().SetSysfsRoot("");
    }

    // The sample disk, FAT32 chosen: the sweep held at the NTFS partition
    // (sector 75776), past every folder of the FAT32 partition. The passes'
    // period is an hour: only the first pass, the one a found folder
    // brings, can show them.
    void theTreeShowsTheFirstFoldersWhileTheSweepRuns()
    {
        const fs::path image = test::FixtureImage("mbr.img");
        if (!fs::exists(image))
            QSKIP("the fixture mbr.img is not unpacked");
        DevicePtr file = OpenFileDevice(image.string());
        QVERIFY(file);
        auto held = std::make_shared<HeldDevice>(file, 75776ull * 512);
        const int disk = DeviceRegistry::Instance().RegisterMemoryDisk(held);
        QVERIFY(disk >= 0);

        test::WindowRoad road(RecoveryMode::Deep);
        QVERIFY(road.Open());
        QVERIFY(road.SelectDisk(disk));
        road.SetRange(0, file->SizeBytes() / 512);
        QVERIFY(road.ChooseFileSystem(QStringLiteral("FAT32")));
        road.SetPassPeriod(std::chrono::hours(1));
        held->Hold();
        // Released however the test ends (the window waits for its sweep).
        const std::unique_ptr<HeldDevice, void (*)(HeldDevice*)> release(held.get(),
                                                                         [](HeldDevice* d) { d->Release(); });
        QVERIFY(road.ScanNow());
        QTRY_VERIFY_WITH_TIMEOUT(held->Waiting(), 60000);

        // The sweep waits at the block past the FAT32 partition: the tree
        // shows its folders, opened at the root, as the counter counts them.
        FileSystemSearchView& view = road.View();
        TriStateTree* tree = view.ResultsTree();
        auto shownTopFolders = [&] {
            tree->itemModel()->publishChanges();
            const QModelIndex root = tree->indexFromNode(view.Results().Tree().RootItem());
            return root.isValid() && tree->isExpanded(root) ? tree->itemModel()->rowCount(root) : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shownTopFolders() >= 4, 60000);
        QVERIFY(view.ScanRunning());
        QTRY_VERIFY_WITH_TIMEOUT(view.CounterLabel()->text().startsWith(QStringLiteral("Folder Entries: ")) &&
                                     !view.CounterLabel()->text().startsWith(QStringLiteral("Folder Entries: 0 ")),
                                 60000);
        test::SaveScreenGrab(road.Dialog(), "deep-first-pass.png");
        QVERIFY(view.ScanRunning());

        held->Release();
        QVERIFY(road.WaitForEnd());
        DeviceRegistry::Instance().Reset();
    }
};

QTEST_MAIN(DeepFirstPassTest)
#include "deep_first_pass_test.moc"
