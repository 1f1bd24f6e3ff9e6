// The carving dialogs' session without a window: the thumbnail placement and
// the arrival order of the result views, the checks of the wizard's steps on
// the sample disk (range texts, root items, devices, a logical drive read
// through its disk, the summary), the signature search's check-list and the
// destination checks, then both searches run on the sample disk, whose
// planted pictures and PDF must come out and whose per-type counts must match
// the files written.
#include "carving/carving_session.h"

#include "../e2e/sha256.h"
#include "base/program_state.h"
#include "base/text_encoding.h"
#include "carving/carved_names.h"
#include "carving/thumbnail_layout.h"
#include "disk/drive_refresh.h"
#include "disk/logical_drives.h"
#include "platform/device_registry.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/planted_files.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#ifndef TORVANE_RES_DIR
#define TORVANE_RES_DIR "res"
#endif

namespace torvane {
namespace {

namespace fs = std::filesystem;

// ---- rules of the result views ---------------------------------------------------------

TEST(ThumbnailPlacement, ScalesToFitAndCentres)
{
    // Each case gives a picture size, whether PlaceThumbnail must fall back to the placeholder,
    // and the rectangle expected inside the thumbnail. The rows imply a 110 by 80 box: 220x80 is
    // halved to 110x40 and placed (80 - 40) / 2 = 20 pixels down, while 40x40 is doubled to 80x80
    // and placed (110 - 80) / 2 = 15 pixels across.
    const struct {
        std::int64_t w, h;
        bool placeholder;
        int x, y, width, height;
    } cases[] = {
        {220, 80, false, 0, 20, 110, 40},   // fills the width, centred vertically
        {80, 80, false, 15, 0, 80, 80},     // fills the height, centred horizontally
        {40, 40, false, 15, 0, 80, 80},     // a small picture is enlarged
        {110, 80, false, 0, 0, 110, 80},    // exactly the thumbnail
        {4000, 3000, false, 1, 0, 106, 80}, // a camera picture
        {100000, 1, false, 0, 39, 110, 1},  // a sliver stays one pixel high
        {0, 0, true, 0, 0, 0, 0},           // no size: the placeholder
        {0, 50, true, 0, 0, 0, 0},
        {50, -1, true, 0, 0, 0, 0},
    };
    // The rectangle fields are compared only when no placeholder is expected; for a zero or
    // negative side, only the placeholder flag is checked.
    for (const auto& c : cases) {
        const ThumbnailPlacement p = PlaceThumbnail(c.w, c.h);
        EXPECT_EQ(p.placeholder, c.placeholder) << c.w << "x" << c.h;
        if (c.placeholder)
            continue;
        EXPECT_EQ(p.x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.y) << c.w << "x" << c.h;
        EXPECT_EQ(p.width, c.width) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.height) << c.w << "x" << c.h;
    }
}

// Items 2 and 1 wait in the buffer because 0 is due; once 0 arrives, all three are handed on in
// number order and the due number moves to 3.
TEST(ArrivalOrder, HandsItemsOnInTheirOrder)
{
    ArrivalOrderBuffer<std::string> order;
    EXPECT_TRUE(order.Put(2, "c").empty());
    EXPECT_TRUE(order.Put(1, "b").empty());
    EXPECT_EQ(order.Waiting(), 2u);
    EXPECT_EQ(order.Put(0, "a"), (std::vector<std::string>{"a", "b", "c"}));
    // A number that never comes is skipped; one already handed on is dropped.
    EXPECT_TRUE(order.Put(4, "e").empty());
    // Skip(3) moves the due number past 3, which releases the waiting 4 and leaves 5 due, so the
    // late 1 is older than the due number and is discarded.
    EXPECT_EQ(order.Skip(3), (std::vector<std::string>{"e"}));
    EXPECT_TRUE(order.Put(1, "again").empty());
    EXPECT_EQ(order.NextDue(), 5u);
    // Reset(0) empties the waiting items and makes 0 due again, so "x" at 0 comes out at once.
    order.Reset(0);
    EXPECT_EQ(order.Waiting(), 0u);
    EXPECT_EQ(order.Put(0, "x"), (std::vector<std::string>{"x"}));
}

// Only an unsigned decimal within 64 bits, with blanks allowed around it, yields a value:
// UINT64_MAX parses, one more overflows to nullopt, and a sign, a letter, an inner space or empty
// text gives nothing.
TEST(SectorText, ParsesWhatTheEditsHold)
{
    const struct {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {" 2048 ", 2048},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"-5", std::nullopt},
        {"1 000", std::nullopt},
    };
    // The text is streamed into the failure message so that a failing row names its input.
    for (const auto& c : cases)
        EXPECT_EQ(ParseSectorText(c.text), c.value) << c.text;
}

// ---- the wizard on the sample disk ---------------------------------------------------------------

class CarvingSessionTest : public ::testing::Test {
protected:
    // Registers the sample image, builds the drive tree in photo mode without refreshing the
    // registry, and points mount info at a path that does not exist. The result is a tree whose
    // physical-drives root holds the sample disk.
    void SetUp() override
    {
        ASSERT_EQ(DeviceRegistry::Instance().AddImage(test::FixtureImage("sample.img").string(), false), 0);
        inv.RecoveryMode = RecoveryMode::Photo;
        DriveRefreshOptions o;
        o.RefreshRegistry = false;
        o.Logical.MountInfoPath = "/nonexistent/mountinfo";
        BuildDriveInventory(inv, DeviceRegistry::Instance(), o);
        // The first child of the physical-drives root is the sample disk, and every test below
        // starts from this node.
        disk = inv.Tree.FirstChild(inv.PhysicalDrivesItem);
        ASSERT_NE(disk, kNoTreeNode);
        std::string reason;
        // Both signature data files must load or SetUp stops, printing the reason text the loads
        // shared. Their entries become the general and advance lists handed to every photo
        // session.
        auto general = SignatureDataFile::Load(SignatureFilePath(TORVANE_RES_DIR, "QOVExt2.dll"), &reason);
        auto advance = SignatureDataFile::Load(SignatureFilePath(TORVANE_RES_DIR, "QOVExt2Adv.dll"), &reason);
        ASSERT_TRUE(general && advance) << reason;
        AppendSignatureFile(*general, photo.general);
        AppendSignatureFile(*advance, photo.advance);
    }

    // Page 0 as the dialog fills it for `node`: the range the selection set.
    CarvingDriveInput Input(TreeNodeId node, RecoveryMode mode = RecoveryMode::Photo)
    {
        // Builds the page-0 input the way the dialog does: the range texts and the Min/Max bounds
        // come from PrepareDriveSelection for the node. canOpen accepts only PhysicalDrive0, so
        // any other device path counts as unopenable unless a test replaces it.
        DriveSelectionContext ctx;
        ctx.RecoveryMode = mode;
        CarvingDriveInput in;
        in.selectedItem = node;
        in.selection = PrepareDriveSelection(inv, node, ctx);
        in.startText = std::to_string(in.selection.RangeStart);
        in.endText = std::to_string(in.selection.RangeEnd);
        in.minSector = in.selection.RangeMin;
        in.maxSector = in.selection.RangeMax;
        in.canOpen = [](const std::string& path) { return path == "\\\\.\\PhysicalDrive0"; };
        return in;
    }

    std::unique_ptr<CarvingSession> Photo()
    {
        // A photo session gets the signature lists preloaded in SetUp as well as the resource
        // folder.
        auto s = std::make_unique<CarvingSession>(RecoveryMode::Photo, "Photo");
        s->SetPhotoSignatures(photo);
        s->SetSignatureFolder(TORVANE_RES_DIR);
        return s;
    }

    std::unique_ptr<CarvingSession> Signature()
    {
        // A signature session gets only the folder, so its data files are read from there when
        // Next is pressed, as MissingDataFileIsAMessageNotAnExit relies on.
        auto s = std::make_unique<CarvingSession>(RecoveryMode::Signature, "Signature");
        s->SetSignatureFolder(TORVANE_RES_DIR);
        return s;
    }

    // Lists a mounted volume E: whose extent on disk 0 is [start, end).
    TreeNodeId ListVolume(std::uint64_t start, std::uint64_t end, bool dynamic)
    {
        // Describes a FAT32 volume labelled CARD on disk 0. SectorCount is end minus start in
        // unsigned arithmetic, so callers must pass end at or above start.
        LogicalVolumeInfo v;
        v.FsName = "FAT32";
        v.Label = "CARD";
        v.SectorCount = end - start;
        v.Extent = VolumeDiskExtent{true, 0, start, end};
        v.Dynamic = dynamic;
        return test::ListMountedVolume(inv, v);
    }

    // Reads a number from the sample image's geometry, giving 0 when the key is absent.
    std::uint64_t Num(const std::string& key) { return test::GeometryNumber(geometry, key).value_or(0); }

    // Members are built in this order and destroyed in reverse, so the scoped registry is set up
    // before, and outlives, the inventory, the temporary folder and the geometry.
    test::ScopedTestRegistry scoped;
    DriveInventory inv;
    TreeNodeId disk = kNoTreeNode;
    PhotoSignatureLists photo;
    test::TempDir dir;
    const test::Geometry geometry = test::LoadGeometry("sample.img");
};

TEST_F(CarvingSessionTest, PageZeroChecksInOrder)
{
    // The rows follow the order in which the session checks. A blank Start is reported first, and
    // an empty End counts as an order failure rather than a bad number. An End that is not above
    // Start fails even when both are numbers. A non-numeric text gets the positive-integer
    // message, and blanks around valid numbers are accepted.
    const std::string endOrder = ProgramState::Instance().Messages.EndSectorOrderText;
    const struct {
        const char* start;
        const char* end;
        CarvingStepOutcome outcome;
        std::string message;
    } cases[] = {
        {"", "", CarvingStepOutcome::Message, kStartSectorMissingText},   // Start before End is looked at
        {"  ", "100", CarvingStepOutcome::Message, kStartSectorMissingText},
        {"0", "", CarvingStepOutcome::Message, endOrder},
        {"0", "0", CarvingStepOutcome::Message, endOrder},                // an End of 0, even with Start 0
        {"10", "10", CarvingStepOutcome::Message, endOrder},
        {"11", "10", CarvingStepOutcome::Message, endOrder},
        {"1x", "10", CarvingStepOutcome::Message, kPositiveIntegerText},
        {"1", "ten", CarvingStepOutcome::Message, kPositiveIntegerText},
        {"10", "11", CarvingStepOutcome::Advanced, ""},
        {" 2048 ", " 216064", CarvingStepOutcome::Advanced, ""},
    };
    for (const auto& c : cases) {
        auto session = Photo();
        CarvingDriveInput in = Input(disk);
        in.startText = c.start;
        in.endText = c.end;
        const CarvingStepResult r = session->NextFromDrive(inv, in);
        EXPECT_EQ(r.outcome, c.outcome) << "'" << c.start << "' '" << c.end << "'";
        EXPECT_EQ(r.message, c.message) << "'" << c.start << "' '" << c.end << "'";
        // A refused step must leave the wizard on page 0; only Advanced moves it to page 1.
        EXPECT_EQ(session->WizardStep(), c.outcome == CarvingStepOutcome::Advanced ? 1 : 0);
    }
}

TEST_F(CarvingSessionTest, RootItemsAndUnreadableDrivesAreRefused)
{
    // Both tree roots are rejected with the select-drive text, even though the rest of the input
    // was prepared for the disk.
    for (TreeNodeId root : {inv.MyComputerItem, inv.PhysicalDrivesItem}) {
        auto session = Photo();
        CarvingDriveInput in = Input(disk);
        in.selectedItem = root;
        const CarvingStepResult r = session->NextFromDrive(inv, in);
        EXPECT_EQ(r.outcome, CarvingStepOutcome::Message);
        EXPECT_EQ(r.message, ProgramState::Instance().Messages.SelectDriveText);
    }
    auto session = Photo();
    CarvingDriveInput in = Input(disk);
    // When no device can be opened, Next reports the unavailable text and the wizard stays on page
    // 0.
    in.canOpen = [](const std::string&) { return false; };
    const CarvingStepResult r = session->NextFromDrive(inv, in);
    EXPECT_EQ(r.message, ProgramState::Instance().Messages.DriveUnavailableText);
    EXPECT_EQ(session->WizardStep(), 0);
}

TEST_F(CarvingSessionTest, DiskAndPartitionSummaries)
{
    auto session = Photo();
    // For the whole disk, the range runs from the first partition's start to the disk's sector
    // count, and the summary has exactly four rows.
    ASSERT_EQ(session->NextFromDrive(inv, Input(disk)).outcome, CarvingStepOutcome::Advanced);
    EXPECT_EQ(session->SearchStart(), Num("p1.start"));
    EXPECT_EQ(session->SearchEnd(), Num("disk.sectors"));
    EXPECT_EQ(session->DevicePath(), "\\\\.\\PhysicalDrive0");
    const std::string start = std::to_string(Num("p1.start")), end = std::to_string(Num("disk.sectors"));
    const std::vector<std::pair<std::string, std::string>> diskRows = {
        {"1. Search Type : ", "Photo Search"}, {"2. Start Sector : ", start}, {"3. End Sector : ", end},
        {"4. Drive : ", "Disk - 0"}};
    ASSERT_EQ(session->SummaryRows().size(), diskRows.size());
    for (std::size_t i = 0; i < diskRows.size(); ++i) {
        EXPECT_EQ(session->SummaryRows()[i].name, diskRows[i].first);
        EXPECT_EQ(session->SummaryRows()[i].value, diskRows[i].second);
    }

    // A signature session with its mode text set to Video is given the second partition; its range
    // is that partition's start and end.
    auto second = Signature();
    second->SetModeText("Video");
    const TreeNodeId p2 = inv.Tree.Child(disk, 1);
    CarvingDriveInput in = Input(p2, RecoveryMode::Video);
    ASSERT_EQ(second->NextFromDrive(inv, in).outcome, CarvingStepOutcome::Advanced);
    EXPECT_EQ(second->SearchStart(), Num("p2.start"));
    EXPECT_EQ(second->SearchEnd(), Num("p2.end"));
    const auto& rows = second->SummaryRows();
    // A partition summary has five rows; the partition-type row must equal row 2, column 1 of the
    // selection table that page 0 showed.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].value, "Video Search");
    EXPECT_EQ(rows[1].name, "2. Partition Type : ");
    EXPECT_EQ(rows[1].value, in.selection.Table.Rows[2][1]);
    EXPECT_EQ(rows[4].name, "5. Drive : ");
    EXPECT_EQ(rows[4].value, "Disk - 0");
    // The saved-folder text of the mode is the status line of the next page.
    EXPECT_EQ(ProgramState::Instance().Messages.CarvingCompletionText, SavedFolderText(ProgramBaseName(), "Video"));
}

TEST_F(CarvingSessionTest, LogicalDriveReadThroughItsDisk)
{
    // Min 0, Max 1000, Start 100, End 900 of a volume at [2048, 3048) on the
    // disk: sectors [2148, 2948) of the disk.
    const TreeNodeId volume = ListVolume(2048, 3048, false);
    auto session = Photo();
    CarvingDriveInput in = Input(volume);
    in.minSector = 0;
    in.maxSector = 1000;
    in.startText = "100";
    in.endText = "900";
    int asked = 0;
    // The lambda counts each call and answers 0, so an unexpected question would show both in
    // asked and as a Cancel.
    in.askLogicalScan = [&] { return ++asked, 0; };
    const CarvingStepResult r = session->NextFromDrive(inv, in);
    ASSERT_EQ(r.outcome, CarvingStepOutcome::Advanced) << r.message;
    EXPECT_EQ(asked, 0);  // not a dynamic disk: no question
    // The page's 100 and 900 are offsets into the volume, so adding its disk start of 2048 gives
    // 2148 and 2948.
    EXPECT_EQ(session->SearchStart(), 2148u);
    EXPECT_EQ(session->SearchEnd(), 2948u);
    EXPECT_EQ(session->DevicePath(), "\\\\.\\PhysicalDrive0");
    // The session records that the volume is read through its disk, and the summary's last row
    // names the volume letter.
    EXPECT_TRUE(session->ScanVolumeThroughDisk());
    EXPECT_EQ(session->SummaryRows().back().value, "E:");
}

TEST_F(CarvingSessionTest, LogicalDriveEndIsCutAtTheDisk)
{
    const std::uint64_t sectors = Num("disk.sectors");
    // The listed volume reaches 400 sectors past the disk's end, so the search end is cut to the
    // disk's sector count while the start stays 100 sectors before it.
    const TreeNodeId volume = ListVolume(sectors - 100, sectors + 400, false);
    auto session = Photo();
    CarvingDriveInput in = Input(volume);
    ASSERT_EQ(session->NextFromDrive(inv, in).outcome, CarvingStepOutcome::Advanced);
    EXPECT_EQ(session->SearchStart(), sectors - 100);
    EXPECT_EQ(session->SearchEnd(), sectors);
}

TEST_F(CarvingSessionTest, DynamicDiskAsksHowToRead)
{
    const TreeNodeId volume = ListVolume(2048, 3048, true);
    // Answer 0 refuses with no message; 1 opens the volume device and keeps the page's own range;
    // 2 opens the disk and shifts the range by the volume start, 2048.
    const struct {
        int answer;
        CarvingStepOutcome outcome;
        std::string device;
        std::uint64_t start, end;
    } cases[] = {
        {0, CarvingStepOutcome::Refused, "", 0, 0},                              // Cancel: no message
        {1, CarvingStepOutcome::Advanced, "\\\\.\\E:", 100, 900},                // the volume itself
        {2, CarvingStepOutcome::Advanced, "\\\\.\\PhysicalDrive0", 2148, 2948},  // through its disk
    };
    for (const auto& c : cases) {
        auto session = Photo();
        CarvingDriveInput in = Input(volume);
        in.minSector = 0;
        in.maxSector = 1000;
        in.startText = "100";
        in.endText = "900";
        in.askLogicalScan = [&] { return c.answer; };
        // Every path is accepted here, so the volume device E: is not refused as unopenable when
        // answer 1 chooses it.
        in.canOpen = [](const std::string&) { return true; };
        const CarvingStepResult r = session->NextFromDrive(inv, in);
        EXPECT_EQ(r.outcome, c.outcome) << c.answer;
        EXPECT_TRUE(r.message.empty()) << r.message;
        if (c.outcome != CarvingStepOutcome::Advanced)
            continue;
        EXPECT_EQ(session->DevicePath(), c.device);
        EXPECT_EQ(session->SearchStart(), c.start);
        EXPECT_EQ(session->SearchEnd(), c.end);
    }
}

// After Next in signature mode, the check-list must be non-empty, with every type ticked, listed
// once and in sorted order, and the thorough pass switched on.
TEST_F(CarvingSessionTest, SignatureCheckListAndDestinationChecks)
{
    auto session = Signature();
    ASSERT_EQ(session->NextFromDrive(inv, Input(disk, RecoveryMode::Signature)).outcome, CarvingStepOutcome::Advanced);
    const auto& items = session->ExtensionItems();
    ASSERT_FALSE(items.empty());
    std::set<std::string> texts;
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_TRUE(items[i].checked) << items[i].text;
        texts.insert(items[i].text);
        if (i > 0) {
            EXPECT_LE(items[i - 1].text, items[i].text);   // sorted by extension
        }
    }
    EXPECT_EQ(texts.size(), items.size());                 // each type once
    EXPECT_TRUE(texts.count("PDF"));
    EXPECT_TRUE(texts.count("MP4"));
    EXPECT_TRUE(session->ThoroughPass());

    // A destination that does not exist: the Browse message, still on page 1.
    CarvingStepResult r = session->StartSearch((dir.path() / "missing").string());
    EXPECT_EQ(r.message, kDestinationMissingText);
    EXPECT_TRUE(r.focusBrowse);
    EXPECT_EQ(session->WizardStep(), 1);

    // No type ticked: the extension message; the output folders are made.
    session->SetAllExtensionsChecked(false);
    // The destination is given with a trailing separator; the Signature Search folder under the
    // program's base name must exist even though this step is refused.
    r = session->StartSearch(dir.path().string() + "/");
    EXPECT_EQ(r.message, kSelectExtensionText);
    EXPECT_EQ(session->WizardStep(), 1);
    EXPECT_TRUE(fs::is_directory(dir.path() / ProgramBaseName() / "Signature Search"));

    // Back to page 0 and Next again: every type ticked again.
    EXPECT_EQ(session->Back(), CarvingSession::BackStep::ToDrive);
    ASSERT_EQ(session->NextFromDrive(inv, Input(disk, RecoveryMode::Signature)).outcome, CarvingStepOutcome::Advanced);
    for (const CarvingExtensionItem& item : session->ExtensionItems())
        EXPECT_TRUE(item.checked) << item.text;
}

TEST_F(CarvingSessionTest, MissingDataFileIsAMessageNotAnExit)
{
    auto session = Signature();
    // Pointing the folder at a path that does not exist makes Next return the open-failure text as
    // a message, and the wizard stays on page 0.
    session->SetSignatureFolder((dir.path() / "nowhere").string());
    const CarvingStepResult r = session->NextFromDrive(inv, Input(disk, RecoveryMode::Signature));
    EXPECT_EQ(r.outcome, CarvingStepOutcome::Message);
    EXPECT_EQ(r.message.rfind("Couldn't open source file: ", 0), 0u) << r.message;
    EXPECT_EQ(session->WizardStep(), 0);
}

// ---- the searches on the sample disk ---------------------------------------------------------------

TEST_F(CarvingSessionTest, PhotoSearchOfTheSampleDisk)
{
    auto session = Photo();
    ASSERT_EQ(session->NextFromDrive(inv, Input(disk)).outcome, CarvingStepOutcome::Advanced);
    // The whole photo search runs into the temporary folder. It must advance, report 0 from
    // Finished and leave no error text.
    ASSERT_EQ(session->RunSearchHere(dir.path().string()).outcome, CarvingStepOutcome::Advanced);
    EXPECT_EQ(session->Finished(), 0);
    EXPECT_TRUE(session->ErrorText().empty());

    const fs::path search = fs::path(session->SearchFolder());
    EXPECT_EQ(search, dir.path() / ProgramBaseName() / "Photo Search");
    const auto files = test::CarvedFilesByType(search);
    std::uint64_t total = 0;
    // Each extension row's count must equal the number of files carved into that type's folder,
    // with a type that has no folder counting zero. The rows must add up to the shared filesFound
    // counter.
    for (const ExtensionFolderRow& row : session->ExtensionRows()) {
        const auto it = files.find(row.extension);
        EXPECT_EQ(row.filesFound, it == files.end() ? 0u : it->second.size()) << row.extension;
        total += row.filesFound;
    }
    EXPECT_EQ(total, session->Counters()->filesFound.load());
    EXPECT_GE(files.count("JPG") ? files.at("JPG").size() : 0u, 20u);  // the volumes' photos and the planted ones

    // Every planted picture comes out from its first byte on.
    std::set<std::string> prefixes;
    // A carved file matches a planted one when the planted extension, upper-cased, equals its type
    // folder and the SHA-256 of its first planted.size bytes equals planted.sha. Bytes carved past
    // the planted end do not affect the match.
    for (const auto& [type, paths] : files)
        for (const fs::path& p : paths)
            for (const test::PlantedFile& planted : test::LoadPlantedFiles()) {
                if (planted.search == "photo" && AsciiUpper(planted.extension) == type &&
                    test::PrefixSha256(p, planted.size) == planted.sha)
                    prefixes.insert(planted.sha);
            }
    // Each planted file meant for the photo search must be matched at least once; a failure names
    // its extension and sector.
    for (const test::PlantedFile& planted : test::LoadPlantedFiles()) {
        if (planted.search == "photo") {
            EXPECT_TRUE(prefixes.count(planted.sha)) << planted.extension << " at " << planted.sector;
        }
    }

    // Back: the search page goes, then the destination page, then the dialog.
    EXPECT_EQ(session->Back(), CarvingSession::BackStep::ToDestination);
    // Leaving the search page releases the counters, so Counters() is null after the first Back.
    EXPECT_EQ(session->Counters(), nullptr);
    EXPECT_EQ(session->Back(), CarvingSession::BackStep::ToDrive);
    EXPECT_EQ(session->Back(), CarvingSession::BackStep::ToMainWindow);
}

TEST_F(CarvingSessionTest, SignatureSearchOfTheTickedType)
{
    auto session = Signature();
    ASSERT_EQ(session->NextFromDrive(inv, Input(disk, RecoveryMode::Signature)).outcome, CarvingStepOutcome::Advanced);
    for (std::size_t i = 0; i < session->ExtensionItems().size(); ++i)
        session->SetExtensionChecked(i, session->ExtensionItems()[i].text == "PDF");
    ASSERT_EQ(session->RunSearchHere(dir.path().string()).outcome, CarvingStepOutcome::Advanced);
    EXPECT_EQ(session->Finished(), 0);

    // Only the ticked type gets a row, and exactly one type folder is written under the search
    // folder.
    const auto rows = session->TypeRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].extension, "PDF");
    const auto files = test::CarvedFilesByType(fs::path(session->SearchFolder()));
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(files.count("PDF"));
    EXPECT_EQ(rows[0].filesFound, files.at("PDF").size());
    EXPECT_EQ(rows[0].filesFound, 7u);   // two on each volume, and the planted one
    // The row's last path must name an existing carved file whose file name equals the row's last
    // name.
    EXPECT_TRUE(fs::is_regular_file(rows[0].lastPath));
    EXPECT_EQ(fs::path(rows[0].lastPath).filename().string(), rows[0].lastName);
    bool planted = false;
    // At least one carved PDF must match a planted signature-search file by its prefix hash; once
    // set, the flag stays true across the loop.
    for (const test::PlantedFile& p : test::LoadPlantedFiles()) {
        if (p.search != "signature")
            continue;
        for (const fs::path& f : files.at("PDF"))
            planted = planted || test::PrefixSha256(f, p.size) == p.sha;
    }
    EXPECT_TRUE(planted);
}

}  // namespace
}  // namespace torvane
