// The carving searches as jobs: passes, read failures and their questions,
// stops, a destination that refuses files, and the end of a search.
#include "carving/carving_search_job.h"

#include "base/program_state.h"
#include "carving_test_support.h"
#include "support/fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace torvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ListOf;
using test::Sig;

// kJpgHeader matches only the General list and kThoroughHeader only the thorough (advance) list,
// so the file at sector 1800 is carved in the Thorough pass alone.
const std::string kJpgHeader = "AA55C33C";
const std::string kThoroughHeader = "C3C3A5A5";

// Every test starts from the same layout: General files from sector 100 (to 1500, 1,400 sectors)
// and from 1500 (to the range end at 2048), and a Thorough file from 1800. Searches read through
// `scripted`, which forwards to `pattern` but can fail a byte range, report each read to a hook
// and count reads.
class CarvingSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pattern = test::PatternDevice(2048);
        pattern->WriteSector(100, Bytes(kJpgHeader));
        pattern->WriteSector(1500, Bytes(kJpgHeader));
        pattern->WriteSector(1800, Bytes(kThoroughHeader));
        scripted = std::make_shared<test::ScriptedDevice>(pattern);
    }

    // The full range with both passes and one JPG record in each list; tests copy it and change
    // only what they examine.
    PhotoSearchRequest Request()
    {
        PhotoSearchRequest request;
        request.device = scripted;
        request.startSector = 0;
        request.endSector = 2048;
        request.destination = dir.path().string();
        request.thoroughPass = true;
        request.general = ListOf({Sig(".jpg", 1 << 30, kJpgHeader)});
        request.advance = ListOf({Sig(".jpg", 1 << 30, kThoroughHeader)});
        return request;
    }

    // Every file the events list is on disk with the size the event gives,
    // and every file on disk was listed.
    void ExpectEveryFileListed()
    {
        // Checks both directions: a listed file missing from disk or of another size, and a file
        // left on disk that no event reported, such as a partial file that should have been
        // removed.
        std::set<std::string> listed;
        for (const CarvedFile& f : events.files) {
            listed.insert(f.path);
            ASSERT_TRUE(fs::is_regular_file(f.path)) << f.path;
            EXPECT_EQ(fs::file_size(f.path), f.size) << f.path;
        }
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            if (entry.is_regular_file()) {
                EXPECT_TRUE(listed.count(entry.path().string())) << entry.path() << " was not listed";
            }
        }
    }

    // Present only when the Thorough pass wrote its tree, so tests use it to tell whether that
    // pass ran.
    fs::path Omitted() const { return dir.path() / "torvane" / "Photo Search" / "Omitted"; }

    test::TempDir dir;
    test::RecordingEvents events;
    std::shared_ptr<test::SparseDevice> pattern;
    std::shared_ptr<test::ScriptedDevice> scripted;
};

TEST_F(CarvingSearchTest, ReadFailureAnswers)
{
    // Sectors 600-601 (in the second block) cannot be read while the device is
    // broken; the file from sector 100 runs across them.
    struct Case {
        const char* what;
        std::vector<int> answers;      // given in turn; the last one repeats
        bool heals;                    // the device works again once asked
        std::size_t questions;
        bool zeros;                    // the carved file holds zeros for 600-601
        int finished;
        bool thorough;                 // the Thorough pass ran
    };
    // Retry with a device that heals inside the answer asks once, and the Thorough pass then reads
    // cleanly. Skip leaves the device broken, so each pass asks once, two in all; Retry then Skip
    // asks twice in General and once in Thorough, three. Cancel asks once and skips the Thorough
    // pass.
    const std::vector<Case> cases = {
        // (The Thorough pass reads the range again and asks again.)
        {"Retry after the device came back", {kReadFailureRetry}, true, 1, false, 0, true},
        {"Skip: zeros in place of what cannot be read", {kReadFailureSkip}, false, 2, true, 0, true},
        {"no dialog attached (-1) is a Skip", {-1}, false, 2, true, 0, true},
        {"Retry that fails again asks again, then Skip", {kReadFailureRetry, kReadFailureSkip}, false, 3, true, 0,
         true},
        {"Cancel Searching ends the search", {kReadFailureCancel}, false, 1, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "torvane");
        events.Clear();
        // Reset for each case, since a healing case clears broken; the failing bytes are those of
        // sectors 600 and 601.
        scripted->failFirst = 600 * kSectorSize;
        scripted->failEnd = 602 * kSectorSize;
        scripted->broken = true;
        std::size_t asked = 0;
        // Only read-failure questions get the scripted answers; any other kind gets 0.
        events.answer = [&](const JobQuestion& q) {
            if (q.kind != kReadFailureQuestion)
                return 0;
            EXPECT_EQ(q.text, "The selected storage device is no longer available.");
            EXPECT_THAT(q.choices, ::testing::ElementsAre("Retry and Continue...", "Skip", "Cancel Searching"));
            if (c.heals)
                scripted->broken = false;
            // Answers are given in turn and the last repeats: with {Retry, Skip} the first
            // question gets Retry and every later one Skip.
            return c.answers[std::min(asked++, c.answers.size() - 1)];
        };
        PhotoSearchJob job(Request(), &events);
        ASSERT_TRUE(job.RunHere());
        EXPECT_EQ(events.QuestionsOf(kReadFailureQuestion), c.questions);
        ASSERT_FALSE(events.files.empty());
        const CarvedFile& first = events.files.front();
        EXPECT_EQ(first.firstSector, 100u);
        const std::string carved = test::ReadFile(first.path);
        // A cancelled search keeps the file from sector 100 only up to the first block end at
        // sector 512, 412 sectors, and lists no other file.
        if (c.finished == 1) {
            // Closed, flushed and listed with what it held at the last block end.
            EXPECT_EQ(carved.size(), (512u - 100) * 512);
            EXPECT_EQ(events.files.size(), 1u);
        } else {
            // Otherwise the file runs to the next header at 1500; sectors 600 and 601 lie 500
            // sectors into it, which is where Skip leaves zeros.
            EXPECT_EQ(carved.size(), (1500u - 100) * 512);
            std::string expected = test::DeviceBytes(*pattern, 100 * kSectorSize, carved.size());
            if (c.zeros)
                std::fill(expected.begin() + 500 * 512, expected.begin() + 502 * 512, '\0');
            EXPECT_TRUE(carved == expected);
        }
        EXPECT_EQ(fs::exists(Omitted()), c.thorough);
        EXPECT_THAT(events.ended, ::testing::ElementsAre(c.finished));
        EXPECT_EQ(job.Finished(), c.finished);
        ExpectEveryFileListed();
    }
}

TEST_F(CarvingSearchTest, ApplyToAllHoldsForTheRestOfThePassOnly)
{
    // Two failing blocks in each pass. With "apply" ticked the second failure
    // of a pass is not asked about; the next pass asks again.
    scripted->failFirst = 10 * kSectorSize;
    scripted->failEnd = 1100 * kSectorSize;
    scripted->broken = true;
    for (int choice : {kReadFailureRetry, kReadFailureSkip}) {
        SCOPED_TRACE(choice);
        fs::remove_all(dir.path() / "torvane");
        events.Clear();
        events.answer = [&](const JobQuestion&) { return choice | kReadFailureApplyToAll; };
        // The read counter lives on `scripted` across both choices' runs, so only the difference
        // belongs to this run.
        const int readsBefore = scripted->reads.load();
        PhotoSearchJob job(Request(), &events);
        ASSERT_TRUE(job.RunHere());
        EXPECT_EQ(events.QuestionsOf(kReadFailureQuestion), 2u);  // one per pass
        EXPECT_EQ(job.Finished(), 0);
        if (choice == kReadFailureRetry) {
            EXPECT_GT(scripted->reads.load() - readsBefore, 6);  // the failing blocks were read again
        }
    }
}

TEST_F(CarvingSearchTest, StopMidPassLeavesEveryFileFlushedAndListed)
{
    // The dialog's Stop Search, pressed while the reader is at block 3.
    PhotoSearchJob* running = nullptr;
    // Called on each read with its byte offset; 3 * 512 * kSectorSize is the first byte of block
    // 3. `running` stays null until the job exists and is cleared before the job is destroyed,
    // because `scripted`, and with it this hook, outlives the job.
    scripted->onRead = [&](std::uint64_t offset) {
        if (offset >= 3 * 512 * kSectorSize && running)
            running->Stop();
    };
    // Blocks read on the carving thread itself, so that the reader at block 3
    // means blocks 0 to 2 were carved (a read-ahead thread may be blocks ahead).
    PhotoSearchRequest request = Request();
    request.readAheadBlocks = 0;
    PhotoSearchJob job(request, &events);
    running = &job;
    ASSERT_TRUE(job.RunHere());
    running = nullptr;
    // A Finished() of 1 and an ended event of 1 mark the stopped search, as in the Cancel case
    // above.
    EXPECT_EQ(job.Finished(), 1);
    EXPECT_THAT(events.ended, ::testing::ElementsAre(1));
    ASSERT_GE(events.files.size(), 1u);
    EXPECT_EQ(events.files.front().firstSector, 100u);
    EXPECT_FALSE(fs::exists(Omitted())) << "a stopped General pass skips the Thorough pass";
    ExpectEveryFileListed();
    // Files end at a block end: what the file held when the stop came.
    EXPECT_EQ(events.files.front().size % 512, 0u);
}

TEST_F(CarvingSearchTest, AStopRightAfterAHeaderLeavesNoEmptyFile)
{
    // The stop comes as the first file is made, before the block it starts
    // in has ended: that file holds no byte, and no empty file is left or
    // listed as found.
    struct StopAtFirstFile : test::RecordingEvents {
        // Set once the job is built, and cleared after the first Stop so later rows are only
        // recorded.
        PhotoSearchJob* job = nullptr;
        void OnExtensionRow(const ExtensionFolderRow& row) override
        {
            test::RecordingEvents::OnExtensionRow(row);
            // The first row with a count above 0 comes as the first file is made; stopping there
            // leaves that file with no bytes, which the job must delete and take back out of the
            // count.
            if (job && row.count > 0) {
                job->Stop();
                job = nullptr;
            }
        }
    } stopping;
    PhotoSearchRequest request = Request();
    request.readAheadBlocks = 0;
    PhotoSearchJob job(request, &stopping);
    stopping.job = &job;
    ASSERT_TRUE(job.RunHere());
    EXPECT_EQ(job.Finished(), 1);
    EXPECT_TRUE(stopping.files.empty());
    EXPECT_EQ(job.Counters().filesFound.load(), 0u);
    ASSERT_FALSE(stopping.rows.empty());
    EXPECT_EQ(stopping.rows.back().count, 0u) << "the folder's count gives the removed file back";
    // Not one regular file anywhere under the destination; folders may remain.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " was left behind";
}

TEST_F(CarvingSearchTest, StopFromAnotherThreadWhileRunning)
{
    // A larger device with a header every 4 MiB; Stop from the test thread.
    auto big = std::make_shared<test::SparseDevice>(std::uint64_t{1} << 30, test::SectorPattern, "big");
    // 2^21 sectors of 512 bytes fill the 1 GiB device; a header every 8,192 sectors is one every 4
    // MiB.
    for (std::uint64_t s = 0; s < (std::uint64_t{1} << 21); s += 8192)
        big->WriteSector(s, Bytes(kJpgHeader));
    PhotoSearchRequest request = Request();
    request.device = big;
    request.endSector = std::uint64_t{1} << 21;
    PhotoSearchJob job(request, &events);
    // Start runs the job off this thread; the loop polls until three files exist, so the stop
    // lands in the middle of the search.
    ASSERT_TRUE(job.Start());
    while (job.Counters().filesFound.load() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job.StopAndWait();
    EXPECT_EQ(job.Finished(), 1);
    // The stop took effect before the end of the range.
    EXPECT_LT(job.Counters().currentSector.load(), std::uint64_t{1} << 21);
    ExpectEveryFileListed();
}

TEST_F(CarvingSearchTest, StopWhileTheQuestionIsUpEndsTheSearch)
{
    scripted->failFirst = 600 * kSectorSize;
    scripted->failEnd = 602 * kSectorSize;
    scripted->broken = true;
    // A dialog that never answers: the Stop gives the question up.
    class SilentEvents : public test::RecordingEvents {
    public:
        // Keeps the read-failure reply without calling it, so the job waits on the question; any
        // other question is answered with 0 at once.
        void OnQuestion(const JobQuestion& q, std::function<void(int)> reply) override
        {
            if (q.kind == kReadFailureQuestion) {
                held = std::move(reply);
                asked = true;
                return;
            }
            reply(0);
        }
        std::function<void(int)> held;
        // Atomic because the job's thread writes it while the test thread polls it.
        std::atomic<bool> asked{false};
    } silent;
    PhotoSearchJob job(Request(), &silent);
    ASSERT_TRUE(job.Start());
    while (!silent.asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job.StopAndWait();
    EXPECT_EQ(job.Finished(), 1);
    ASSERT_EQ(silent.files.size(), 1u);
    // Only the file from sector 100 was listed, holding what it had at the first block end, before
    // the failing sectors 600 and 601 in the second block.
    EXPECT_EQ(silent.files[0].size, (512u - 100) * 512);
    silent.held(kReadFailureRetry);  // a late answer is harmless
}

TEST_F(CarvingSearchTest, AMissingDeviceFailsEveryBlock)
{
    // A null device makes the first read fail and raise the read-failure question; answering
    // Cancel means one question is asked and nothing is carved.
    PhotoSearchRequest request = Request();
    request.device = nullptr;
    events.answer = [](const JobQuestion& q) { return q.kind == kReadFailureQuestion ? kReadFailureCancel : 0; };
    PhotoSearchJob job(request, &events);
    ASSERT_TRUE(job.RunHere());
    EXPECT_EQ(events.QuestionsOf(kReadFailureQuestion), 1u);
    EXPECT_TRUE(events.files.empty());
    EXPECT_EQ(job.Finished(), 1);
}

TEST_F(CarvingSearchTest, DestinationRefusals)
{
    // The message the job must show when the destination ends the search, checked against the last
    // question's text.
    const std::string failedText = ProgramState::Instance().Messages.SaveDestinationFailedText;
    struct Case {
        const char* what;
        // Given each path the search tries to create; returns an errno to refuse it, or 0 to allow
        // it.
        std::function<int(const std::string&)> createError;
        std::uint64_t writeLimit;
        std::vector<std::string> names;  // carved, in order
        bool message;                    // the destination-failure message was shown
    };
    // Counted only by the refuse-every-name case and checked after the loop against
    // kCarvedNameAttempts, the number of tries after which that case expects the search to give
    // up.
    int refusals = 0;
    // The permission case refuses only GNDR00001: the search moves on to GNDR00002, and later
    // files keep counting from there. The write-limit case stops writes at 300,000 bytes, inside
    // the first file of 716,800 bytes (sectors 100 to 1500), so that file is removed and none is
    // listed.
    const std::vector<Case> cases = {
        {"a full destination stops the search",
         [](const std::string&) { return ENOSPC; }, 0, {}, true},
        {"a name refused for lack of permission is passed over",
         [&](const std::string& p) { return p.find("GNDR00001") != std::string::npos ? EACCES : 0; }, 0,
         {"GNDR00002.jpg", "GNDR00003.jpg", "THDR00001.jpg"}, false},
        {"a destination that refuses every name gives up after its bound",
         [&](const std::string&) { ++refusals; return EACCES; }, 0, {}, true},
        {"a write that fails stops the search; the file it could not write whole is removed", nullptr, 300000,
         {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "torvane");
        events.Clear();
        test::InjectingFileSystem target;
        target.createError = c.createError;
        // A writeLimit of 0 leaves writes unlimited; the permission case writes its files with it.
        target.writeLimit = c.writeLimit;
        PhotoSearchRequest request = Request();
        request.fileSystem = &target;
        PhotoSearchJob job(request, &events);
        ASSERT_TRUE(job.RunHere());
        std::vector<std::string> names;
        for (const CarvedFile& f : events.files)
            names.push_back(f.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(events.QuestionsOf(kMessageQuestion), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(events.questions.back().text, failedText);
            // Nobody stopped it: the destination ended it.
            EXPECT_EQ(job.Finished(), kCarvingDestinationFailed);
            EXPECT_THAT(events.ended, ::testing::ElementsAre(kCarvingDestinationFailed));
            EXPECT_FALSE(job.StopRequested());
        }
        ExpectEveryFileListed();
    }
    EXPECT_EQ(refusals, kCarvedNameAttempts);
}

TEST_F(CarvingSearchTest, AFullDestinationKeepsNoPartialFileAndCountsOnlyWhatWasWritten)
{
    // The first file runs from sector 100 to the next header at 1500.
    const std::uint64_t first = (1500 - 100) * 512;
    struct Case {
        const char* what;
        bool writesFail;          // not one byte can be written
        std::uint64_t writeLimit; // or: writes fail once this many went through
        std::vector<std::string> names;  // listed, and the only files on disk
    };
    // With a limit of first + 1,000, the second file, from sector 1500, fails after 1,000 bytes
    // and is removed; with a limit of exactly first, it fails on its first write. Either way only
    // the first file is kept and counted.
    const Case cases[] = {
        // Before, the file was made, nothing written, and it was counted.
        {"no byte can be written", true, 0, {}},
        {"full in the middle of the second file", false, first + 1000, {"GNDR00001.jpg"}},
        {"full right after the first file", false, first, {"GNDR00001.jpg"}},
    };
    for (const Case& c : cases) {
        for (bool signature : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (signature ? ", signature search" : ", Photo Search"));
            fs::remove_all(dir.path() / "torvane");
            events.Clear();
            test::InjectingFileSystem target;
            target.failWrites = c.writesFail;
            target.writeLimit = c.writeLimit;
            std::unique_ptr<CarvingSearchJob> job;
            if (signature) {
                SignatureSearchRequest request;
                // Copies the Photo request's shared fields into the signature request's base part,
                // then replaces its General list with an upper-case JPG record.
                static_cast<CarvingSearchRequest&>(request) = Request();
                request.fileSystem = &target;
                request.general = ListOf({Sig(".JPG", 1 << 30, kJpgHeader)});
                job = std::make_unique<SignatureSearchJob>(request, &events);
            } else {
                PhotoSearchRequest request = Request();
                request.fileSystem = &target;
                job = std::make_unique<PhotoSearchJob>(request, &events);
            }
            ASSERT_TRUE(job->RunHere());
            std::vector<std::string> names;
            for (const CarvedFile& f : events.files)
                names.push_back(f.name);
            std::vector<std::string> want = c.names;
            // The signature search gives the same file the name JPG00001.JPG.
            if (signature && !want.empty())
                want = {"JPG00001.JPG"};
            EXPECT_EQ(names, want);
            ExpectEveryFileListed();
            // Only written files count: filesFound, bytesKept (716,800 or 0) and the extension
            // row's filesFound all match the listed names.
            EXPECT_EQ(job->Counters().filesFound.load(), want.size());
            EXPECT_EQ(job->Counters().bytesKept.load(), want.empty() ? 0u : first);
            // Every case ends with exactly one destination-failure message.
            EXPECT_EQ(events.QuestionsOf(kMessageQuestion), 1u);
            EXPECT_EQ(job->Finished(), kCarvingDestinationFailed);
            const auto rows = job->ExtensionRows();
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].filesFound, want.size());
        }
    }
}

// The end-of-search box's text: completed and stopped as the program words
// them; a search that the destination ended says so, and whether it wrote
// anything (the reasons were shown when it happened).
TEST(CarvingEndTextTest, SaysHowTheSearchEnded)
{
    const std::string completed = "Searching of files in specified disk sectors is completed.";
    const std::string stopped = "Searching of files in specified disk sectors is stopped.";
    const std::string nothing =
        "No file was written to the destination.\nClick on 'Back' button to select another disk or destination.";
    const std::string cannotGoOn = "Unable to continue saving recovered data.";
    // rfind with position 0 tests for a prefix: the failure message must begin with the line the
    // end text shows when files were written.
    ASSERT_EQ(ProgramState::Instance().Messages.SaveDestinationFailedText.rfind(cannotGoOn + "\n", 0), 0u);
    struct Case {
        int finished;
        std::uint64_t files;
        // Refers to the strings above, which outlive the array.
        const std::string& text;
    };
    // The completed and stopped texts do not depend on the file count; a destination failure gives
    // the no-file text at 0 files and the failure message's first line from 1 file on.
    const Case cases[] = {
        {kCarvingCompleted, 0, completed},
        {kCarvingCompleted, 7, completed},
        {kCarvingStopped, 0, stopped},
        {kCarvingStopped, 7, stopped},
        {kCarvingDestinationFailed, 0, nothing},
        {kCarvingDestinationFailed, 1, cannotGoOn},
        {kCarvingDestinationFailed, 7, cannotGoOn},
    };
    // The same text is expected in all three modes.
    for (RecoveryMode mode : {RecoveryMode::Photo, RecoveryMode::Video, RecoveryMode::Signature}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "mode " << int(mode) << ", finished " << c.finished << ", files " << c.files);
            EXPECT_EQ(CarvingEndText(c.finished, mode, c.files), c.text);
        }
    }
}

TEST_F(CarvingSearchTest, ALinkInTheOutputTreeIsNotFollowed)
{
    test::TempDir elsewhere;
    fs::create_directories(dir.path() / "torvane" / "Photo Search" / "General");
    // General/JPG is a link to another folder; the search must not write through it, so it carves
    // nothing and shows one message.
    fs::create_directory_symlink(elsewhere.path(), dir.path() / "torvane" / "Photo Search" / "General" / "JPG");
    PhotoSearchJob job(Request(), &events);
    ASSERT_TRUE(job.RunHere());
    EXPECT_TRUE(events.files.empty());
    EXPECT_EQ(events.QuestionsOf(kMessageQuestion), 1u);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    // A link in place of the program's own folder is refused just the same.
    fs::remove_all(dir.path() / "torvane");
    // The remove_all above deletes the links themselves, not their target, so `elsewhere` is still
    // there and still empty.
    fs::create_directory_symlink(elsewhere.path(), dir.path() / "torvane");
    events.Clear();
    PhotoSearchJob again(Request(), &events);
    ASSERT_TRUE(again.RunHere());
    EXPECT_TRUE(events.files.empty());
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(CarvingSearchTest, AnEarlierSearchsFilesAreNeverReplaced)
{
    // Files an earlier search left in the folders: the numbering continues
    // after the highest of each folder, and no file is deleted or replaced.
    // Before, the Photo Search removed GNDR00001.jpg and wrote its own file
    // in its place, and the signature search wrote over JPG00001.JPG.
    struct Case {
        const char* what;
        bool signature;
        std::vector<std::string> existing;  // below the search folder
        std::vector<std::string> carved;    // below the search folder, in order
    };
    // Photo Search numbers after the highest of its own names in each folder and ignores other
    // names, such as notes.txt and GNDR123.png: with 7 the highest, 8 and 9 follow, and THDR
    // carries on the same way in Omitted. The signature search keeps one count per extension
    // across both passes and still passes the thorough folder's highest: with JPG00009 in Omitted,
    // General starts at 1 and the thorough file is 10.
    const Case cases[] = {
        {"Photo Search, its first name taken", false, {"General/JPG/GNDR00001.jpg"},
         {"General/JPG/GNDR00002.jpg", "General/JPG/GNDR00003.jpg", "Omitted/JPG/THDR00001.jpg"}},
        {"Photo Search, numbers with gaps and of other names", false,
         {"General/JPG/GNDR00007.jpg", "General/JPG/GNDR00003.jpg", "General/JPG/notes.txt",
          "General/JPG/GNDR123.png", "Omitted/JPG/THDR00002.jpg"},
         {"General/JPG/GNDR00008.jpg", "General/JPG/GNDR00009.jpg", "Omitted/JPG/THDR00003.jpg"}},
        {"Photo Search, a number of more than five digits", false, {"General/JPG/GNDR123456.jpg"},
         {"General/JPG/GNDR123457.jpg", "General/JPG/GNDR123458.jpg", "Omitted/JPG/THDR00001.jpg"}},
        {"signature search, its first name taken", true, {"General/JPG/JPG00001.JPG"},
         {"General/JPG/JPG00002.JPG", "General/JPG/JPG00003.JPG", "Omitted/JPG/JPG00004.JPG"}},
        {"signature search, a later number taken in the Thorough pass's folder", true,
         {"Omitted/JPG/JPG00009.JPG"},
         {"General/JPG/JPG00001.JPG", "General/JPG/JPG00002.JPG", "Omitted/JPG/JPG00010.JPG"}},
    };
    const std::string older = "an older search's file, much longer than nothing at all";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "torvane");
        events.Clear();
        const fs::path search = dir.path() / "torvane" / (c.signature ? "Signature Search" : "Photo Search");
        for (const std::string& name : c.existing) {
            fs::create_directories((search / name).parent_path());
            // Each existing file gets distinct, non-empty contents, so a replaced or truncated
            // file is caught.
            std::ofstream(search / name) << older << name;
        }
        std::unique_ptr<CarvingSearchJob> job;
        if (c.signature) {
            SignatureSearchRequest request;
            static_cast<CarvingSearchRequest&>(request) = Request();
            request.general = ListOf({Sig(".JPG", 1 << 30, kJpgHeader)});
            request.thorough = ListOf({Sig(".JPG", 1 << 30, kThoroughHeader)});
            job = std::make_unique<SignatureSearchJob>(request, &events);
        } else {
            job = std::make_unique<PhotoSearchJob>(Request(), &events);
        }
        ASSERT_TRUE(job->RunHere());
        std::vector<std::string> carved;
        for (const CarvedFile& f : events.files)
            carved.push_back(fs::relative(f.path, search).string());
        EXPECT_EQ(carved, c.carved);
        for (const std::string& name : c.existing)
            EXPECT_EQ(test::ReadFile(search / name), older + name) << name;
        // The existing and carved files must be all there is: none removed and none extra.
        std::size_t onDisk = 0;
        for (const auto& entry : fs::recursive_directory_iterator(search))
            onDisk += entry.is_regular_file();
        EXPECT_EQ(onDisk, c.existing.size() + c.carved.size());
    }
}

TEST_F(CarvingSearchTest, ASecondSearchRollsItsFoldersOverAndKeepsTheFirstOnes)
{
    // Two files per folder: the first search fills JPG and starts JPG_001;
    // the second counts its own files from JPG again, and numbers each
    // folder's files after that folder's highest.
    pattern->WriteSector(1200, Bytes(kJpgHeader));
    std::map<std::string, std::string> first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first search" : "second search");
        events.Clear();
        // One pass and two files per folder; the header added at sector 1200 gives three General
        // files, from 100, 1200 and 1500.
        PhotoSearchRequest request = Request();
        request.thoroughPass = false;
        request.filesPerFolder = 2;
        PhotoSearchJob job(request, &events);
        ASSERT_TRUE(job.RunHere());
        const fs::path general = dir.path() / "torvane" / "Photo Search" / "General";
        std::vector<std::string> carved;
        for (const CarvedFile& f : events.files)
            carved.push_back(fs::relative(f.path, general).string());
        if (run == 0) {
            EXPECT_THAT(carved, ::testing::ElementsAre("JPG/GNDR00001.jpg", "JPG/GNDR00002.jpg",
                                                       "JPG_001/GNDR00003_001.jpg"));
            for (const CarvedFile& f : events.files)
                first[f.path] = test::ReadFile(f.path);
        } else {
            // The second search numbers JPG after its highest, 2, and puts two files of its own
            // there, so the per-folder limit counts only this search's files; its running number
            // then goes from 4 to 5 in JPG_001.
            EXPECT_THAT(carved, ::testing::ElementsAre("JPG/GNDR00003.jpg", "JPG/GNDR00004.jpg",
                                                       "JPG_001/GNDR00005_001.jpg"));
        }
    }
    // Every file from the first search is unchanged.
    for (const auto& [path, bytes] : first)
        EXPECT_TRUE(test::ReadFile(path) == bytes) << path;
}

TEST_F(CarvingSearchTest, WhatRunsAndWhatEnds)
{
    struct Case {
        const char* what;
        std::uint64_t start, end;
        bool thoroughPass;
        bool thoroughList;
        bool signature;
        std::size_t passes;
        bool messageAsked;
    };
    // A start equal to the end raises the End Sector message and runs no pass, yet the search
    // still ends with 0. A signature search without a thorough list runs only General, even with
    // thoroughPass set.
    const std::vector<Case> cases = {
        {"start not below end: the End Sector message, no pass", 500, 500, true, true, false, 0, true},
        {"without the Thorough pass only General is written", 0, 2048, false, true, false, 1, false},
        {"with it, both", 0, 2048, true, true, false, 2, false},
        {"a signature search whose Thorough file gave nothing runs one pass", 0, 2048, true, false, true, 1, false},
        {"a signature search with both", 0, 2048, true, true, true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "torvane");
        events.Clear();
        std::unique_ptr<CarvingSearchJob> job;
        if (c.signature) {
            SignatureSearchRequest request;
            static_cast<CarvingSearchRequest&>(request) = Request();
            request.startSector = c.start;
            request.endSector = c.end;
            request.thoroughPass = c.thoroughPass;
            request.general = ListOf({Sig(".JPG", 1 << 30, kJpgHeader)});
            if (c.thoroughList)
                request.thorough = ListOf({Sig(".JPG", 1 << 30, kThoroughHeader)});
            job = std::make_unique<SignatureSearchJob>(request, &events);
        } else {
            PhotoSearchRequest request = Request();
            request.startSector = c.start;
            request.endSector = c.end;
            request.thoroughPass = c.thoroughPass;
            job = std::make_unique<PhotoSearchJob>(request, &events);
        }
        ASSERT_TRUE(job->RunHere());
        EXPECT_EQ(events.passes.size(), c.passes);
        const fs::path search = job->SearchFolder();
        // Each pass's folder exists only if that pass ran.
        EXPECT_EQ(fs::exists(search / "General"), c.passes >= 1);
        EXPECT_EQ(fs::exists(search / "Omitted"), c.passes == 2);
        EXPECT_EQ(events.QuestionsOf(kMessageQuestion), c.messageAsked ? 1u : 0u);
        if (c.messageAsked) {
            EXPECT_EQ(events.questions[0].text,
                      "The value of 'End Sector' should be greater than 'Start Sector' of the Drive.");
        }
        // In every case, the message case included, the search ends with 0 and leaves the
        // view-recovered-data status last.
        EXPECT_THAT(events.ended, ::testing::ElementsAre(0));
        ASSERT_FALSE(events.status.empty());
        EXPECT_EQ(events.status.back(), ProgramState::Instance().Messages.ViewRecoveredDataText);
    }
}

TEST_F(CarvingSearchTest, ProgressCountersFollowTheSearch)
{
    PhotoSearchJob job(Request(), &events);
    ASSERT_TRUE(job.RunHere());
    const CarvingCounters& counters = job.Counters();
    // With no failures the counters match the events: each file is counted once and split between
    // the passes, and bytesWritten is the sum of their sizes.
    EXPECT_EQ(counters.filesFound.load(), events.files.size());
    EXPECT_EQ(counters.generalFiles.load() + counters.omittedFiles.load(), events.files.size());
    std::uint64_t bytes = 0;
    for (const CarvedFile& f : events.files)
        bytes += f.size;
    EXPECT_EQ(counters.bytesWritten.load(), bytes);
    // After the search, currentSector rests on the range's last sector, 2047.
    EXPECT_EQ(counters.currentSector.load(), 2047u);
    EXPECT_EQ(counters.pass.load(), 0);
    const auto rows = job.ExtensionRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].filesFound, events.files.size());
}

}  // namespace
}  // namespace torvane
