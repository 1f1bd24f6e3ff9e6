// Saving onto the file systems users save to (a FAT32 or exFAT stick, an
// NTFS disk), through doubles that behave as their drivers do: names with
// characters FAT refuses, names that differ only in case, a destination that
// fills up or turns read-only while folders are made, a file larger than a
// FAT file can be.
#include "fsrecovery/scan_log_test_support.h"
#include "results/save_walkers.h"
#include "save_test_support.h"
#include "savekit/found_entry_saver.h"
#include "savekit/recovered_target.h"
#include "savekit/save_destination.h"
#include "support/session_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace torvane {
namespace {

namespace fs = std::filesystem;

// A recovered file: its name on the scanned volume and its bytes.
struct NamedFile {
    std::string name;
    std::string bytes;
};

// A volume whose folders hold the files given for their ids, each written
// through the steps every file writer takes (name conflict, open, write,
// finish).
class NamedFilesVolume final : public FileSystemVolume {
public:
    explicit NamedFilesVolume(std::map<std::uint64_t, std::vector<NamedFile>> files)
        : FileSystemVolume(FsKind::Ntfs, CurrentPartition{}), files_(std::move(files))
    {
    }
    std::uint64_t RootFolderId() const override { return 5; }
    std::uint64_t ListFolderFiles(ScanResults&, std::uint64_t, const FolderListing&) override { return 0; }
    std::unique_ptr<FileSystemSaver> MakeSaver(ScanResults&, bool) override
    {
        class Saver final : public FileSystemSaver {
        public:
            explicit Saver(const std::map<std::uint64_t, std::vector<NamedFile>>& files) : files_(files) {}
            void SaveFolderFiles(SaveSession& session, const std::string& path, const RecoveredFolder& f) override
            {
                Save(session, path, f.selfId);
            }
            void SaveRootFiles(SaveSession& session, const std::string& path) override { Save(session, path, 5); }
            void SaveFileRow(SaveSession&, const std::string&, const SaveRow&) override {}
            std::uint64_t CountFolderFiles(const RecoveredFolder& f, const std::function<bool()>&) override
            {
                return Files(f.selfId).size();
            }
            std::uint64_t CountRootFiles(const std::function<bool()>&) override { return Files(5).size(); }

        private:
            std::vector<NamedFile> Files(std::uint64_t id) const
            {
                auto it = files_.find(id);
                return it == files_.end() ? std::vector<NamedFile>{} : it->second;
            }
            void Save(SaveSession& session, const std::string& path, std::uint64_t id)
            {
                for (const NamedFile& f : Files(id)) {
                    if (session.StopRequested())
                        return;
                    std::string target = FileTarget(session, path, f.name, "");
                    std::string name = LastComponent(target);
                    if (!SettleTarget(session, target, name, f.bytes.size(), true))
                        continue;
                    FileOutcome failure = FileOutcome::Failed;
                    std::unique_ptr<TargetFile> out = OpenRecoveredTarget(session, target, name, failure);
                    if (!out)
                        continue;
                    CopyResult copy;
                    copy.writeError = out->Write(f.bytes.data(), f.bytes.size());
                    copy.bytesWritten = copy.writeError ? 0 : f.bytes.size();
                    FinishTarget(session, std::move(out), target, copy, f.bytes.size(), "");
                }
            }
            const std::map<std::uint64_t, std::vector<NamedFile>>& files_;
        };
        return std::make_unique<Saver>(files_);
    }

private:
    std::map<std::uint64_t, std::vector<NamedFile>> files_;
};

// A scanned volume: folders (name, id, deleted, parent id; 5 is the root)
// and the files of each, all checked.
struct Recovered {
    ScanResults results;
    std::shared_ptr<VolumeSet> volumes = std::make_shared<VolumeSet>();

    struct Folder {
        std::string name;
        std::uint64_t id;
        bool deleted;
        std::uint64_t parent;
    };
    Recovered(const std::vector<Folder>& folders, std::map<std::uint64_t, std::vector<NamedFile>> files)
    {
        const TreeNodeId root = results.EnsureRootItem();
        std::map<std::uint64_t, TreeNodeId> items{{5, root}};
        for (const Folder& f : folders)
            items[f.id] = results.InsertRecoveredFolder(items.at(f.parent), f.name, f.id, 0, 0, f.parent,
                                                        f.deleted ? 1 : 0, 0, files[f.id].size());
        volumes->Add(std::make_shared<NamedFilesVolume>(std::move(files)));
        results.Tree().SetSubtreeCheck(root, CheckState::Checked);
    }
};

// Saves everything checked to `dest` through `fsys`; the session stays for
// its report.
std::unique_ptr<SaveSession> SaveAll(Recovered& r, TargetFileSystem& fsys, const fs::path& dest,
                                     test::ScriptedQuestions& questions)
{
    auto session = std::make_unique<SaveSession>(fsys, &questions);
    session->SetDestination(dest.string());
    session->ResetForSave();
    SaverSet savers(r.results, *r.volumes, false);
    if (PrepareDestinationRoot(*session))
        WalkAndSaveTree(*session, r.results, savers);
    return session;
}

// Every regular file below `root` with its bytes, by path from `root`.
std::map<std::string, std::string> SavedFiles(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            out["/" + fs::relative(it->path(), root).string()] = test::ReadWholeFile(it->path());
    return out;
}

std::string Problems(SaveSession& session)
{
    std::string text;
    for (const SaveProblem& p : session.Report().Problems())
        text += p.path + ": " + p.detail + "\n";
    return text;
}

TEST(DestinationNames, ThePortableNameReplacesWhatFatOrWindowsRefuses)
{
    const std::pair<std::string, std::string> cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"a:b.jpg", "a_b.jpg"},
        {"q?*.txt", "q__.txt"},
        {"<x>|\"y\"\\z", "_x___y__z"},
        {"trail.", "trail"},
        {"space ", "space"},
        {"dots . .", "dots"},
        {"...", "_"},
        {"Résumé:1.txt", "Résumé_1.txt"},
        // Device names, which an NTFS volume mounted with windows_names refuses.
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"com1.tar.gz", "_com1.tar.gz"},
        {"LPT9.", "_LPT9"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM0.txt", "COM0.txt"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(PortableNameComponent(in), out) << in;
}

// The set that remembers the files of a save: every hash put in is found,
// none other, across the table's growth.
TEST(DestinationNames, TheWrittenFileSetFindsWhatWasPutIn)
{
    HashSet64 set;
    EXPECT_FALSE(set.Contains(7));
    constexpr std::uint64_t kStep = 0x100000001B3ull;
    for (std::uint64_t i = 0; i < 100000; ++i)
        EXPECT_TRUE(set.Insert(i * kStep)) << i;
    EXPECT_FALSE(set.Insert(5 * kStep));
    std::uint64_t found = 0, strays = 0;
    for (std::uint64_t i = 0; i < 100000; ++i) {
        found += set.Contains(i * kStep);
        strays += set.Contains(i * kStep + 2);
    }
    EXPECT_EQ(found, 100000u);
    EXPECT_EQ(strays, 0u);
    set.Clear();
    EXPECT_TRUE(set.Empty());
    EXPECT_FALSE(set.Contains(kStep));
}

// Names a FAT or exFAT destination refuses (an NTFS volume written from
// Linux holds them; a Deep Search finds damaged names): each file and folder
// is written under its portable name, the folder's files inside it, and the
// report calls every file written. The kernel's drivers refuse with EINVAL,
// the FUSE exFAT driver with ENOENT (which must not be taken for a missing
// folder).
TEST(DestinationNames, NamesTheDestinationRefusesAreWrittenUnderTheirPortableNames)
{
    for (int refusal : {EINVAL, ENOENT}) {
        SCOPED_TRACE(refusal);
        Recovered r({{"Bad:Folder", 40, false, 5}, {"Sub?", 41, false, 40}, {"Fine", 42, false, 5}},
                    {{40, {{"a:b.jpg", "ab"}, {"space ", "sp"}, {"in.txt", "in"}}},
                     {41, {{"deep|er.txt", "deep"}}},
                     {42, {{"q?.txt", "q"}, {"q_.txt", "taken"}}},
                     {5, {{"root*.txt", "root"}}}});
        test::TempDir dir;
        test::FatLikeFileSystem fat(refusal);
        test::ScriptedQuestions questions;
        questions.replaceReplies.push_back({ReplaceAnswer::RenameAll, ""});
        auto session = SaveAll(r, fat, dir.path(), questions);
        const std::map<std::string, std::string> expected = {
            {"/Bad_Folder/a_b.jpg", "ab"}, {"/Bad_Folder/space", "sp"},
            {"/Bad_Folder/in.txt", "in"},  {"/Bad_Folder/Sub_/deep_er.txt", "deep"},
            {"/Fine/q_.txt", "q"},         {"/Fine/q__zq_0.txt", "taken"},
            {"/root_.txt", "root"},
        };
        EXPECT_EQ(SavedFiles(dir.path()), expected);
        EXPECT_TRUE(session->Report().AllWritten()) << Problems(*session);
        EXPECT_EQ(session->Report().Count(FileOutcome::Written), 7u);
        EXPECT_TRUE(questions.messages.empty());
    }
}

// A FAT volume mounted without a Unicode character set refuses every name
// beyond ASCII: such names are written with "_" for each of those
// characters, kept apart by the conflict rule where two become one.
TEST(DestinationNames, AVolumeWithoutUnicodeNamesTakesThemWithTheirOtherCharactersReplaced)
{
    for (int refusal : {EINVAL, EPERM}) {
        SCOPED_TRACE(refusal);
        Recovered r({{"Fotos Übersicht", 40, false, 5}},
                    {{40, {{"Résumé.txt", "r"}, {"日本語.txt", "j"}, {"中文字.txt", "c"}, {"a:é?.txt", "a"}}}});
        test::TempDir dir;
        test::FatLikeFileSystem fat(refusal, true);
        test::ScriptedQuestions questions;
        questions.replaceReplies.push_back({ReplaceAnswer::RenameAll, ""});
        auto session = SaveAll(r, fat, dir.path(), questions);
        const std::map<std::string, std::string> expected = {
            {"/Fotos _bersicht/R_sum_.txt", "r"},
            {"/Fotos _bersicht/___.txt", "j"},
            {"/Fotos _bersicht/____zq_0.txt", "c"},
            {"/Fotos _bersicht/a___.txt", "a"},
        };
        EXPECT_EQ(SavedFiles(dir.path()), expected);
        EXPECT_TRUE(session->Report().AllWritten()) << Problems(*session);
    }
}

// Folders whose names a FAT or exFAT destination takes as one ("Photos" and
// "PHOTOS", "Dots." and "Dots") stay apart, as folders of one name do: the
// live one keeps the name, the other gets the conflict rule's suffix.
TEST(DestinationNames, FoldersOfOneNameToTheDestinationAreNeverMerged)
{
    Recovered r({{"PHOTOS", 40, true, 5}, {"Photos", 41, false, 5}, {"Dots.", 42, false, 5}, {"Dots", 43, false, 5}},
                {{40, {{"x.txt", "deleted"}}},
                 {41, {{"x.txt", "live"}}},
                 {42, {{"d.txt", "dotted"}}},
                 {43, {{"d.txt", "plain"}}}});
    test::TempDir dir;
    test::FatLikeFileSystem fat;
    test::ScriptedQuestions questions;  // a name conflict would be skipped
    auto session = SaveAll(r, fat, dir.path(), questions);
    const std::map<std::string, std::string> expected = {
        {"/Photos/x.txt", "live"},
        {"/PHOTOS_zq_0/x.txt", "deleted"},
        {"/Dots/d.txt", "dotted"},
        {"/Dots_zq_0/d.txt", "plain"},
    };
    EXPECT_EQ(SavedFiles(dir.path()), expected);
    EXPECT_TRUE(questions.replaceAsked.empty());
    EXPECT_TRUE(session->Report().AllWritten()) << Problems(*session);
}

// Two recovered files whose names the destination takes as one (a deleted
// "img_1.jpg" beside a live "IMG_1.JPG" on a FAT stick, or two files of one
// name after a Deep Search): "Overwrite", for all files or for each as asked,
// replaces a file that was there before the save, never one this save
// wrote; the later file gets the first free rename.
TEST(DestinationNames, OverwriteNeverReplacesAFileOfTheSameSave)
{
    struct Case {
        const char* label;
        bool fatLike;
        std::vector<NamedFile> files;
        std::map<std::string, std::string> expected;
        std::size_t conflicts;  // questions asked when each is answered alone
    } cases[] = {
        {"case folded",
         true,
         {{"old.txt", "new"}, {"IMG_1.JPG", "live"}, {"img_1.jpg", "deleted"}, {"trail.", "dot"}, {"trail", "plain"}},
         {{"/F/old.txt", "new"},
          {"/F/IMG_1.JPG", "live"},
          {"/F/img_1_zq_0.jpg", "deleted"},
          {"/F/trail", "dot"},
          {"/F/trail_zq_0", "plain"}},
         3},
        {"one name",
         false,
         {{"old.txt", "new"}, {"Thumbs.db", "first"}, {"Thumbs.db", "second"}},
         {{"/F/old.txt", "new"}, {"/F/Thumbs.db", "first"}, {"/F/Thumbs_zq_0.db", "second"}},
         2},
    };
    for (const Case& c : cases)
        for (ReplaceAnswer answer : {ReplaceAnswer::OverwriteAll, ReplaceAnswer::Overwrite}) {
            SCOPED_TRACE(c.label);
            SCOPED_TRACE(static_cast<int>(answer));
            Recovered r({{"F", 40, false, 5}}, {{40, c.files}});
            test::TempDir dir;
            fs::create_directories(dir.path() / "F");
            test::WriteWholeFile(dir.path() / "F" / "old.txt", "old");
            test::FatLikeFileSystem fat;
            test::ScriptedQuestions questions;
            for (int i = 0; i < 5; ++i)
                questions.replaceReplies.push_back({answer, ""});
            auto session = SaveAll(r, c.fatLike ? static_cast<TargetFileSystem&>(fat) : PosixTargetFileSystem(),
                                   dir.path(), questions);
            // On the FAT-like destination "trail." is written as "trail".
            EXPECT_EQ(SavedFiles(dir.path()), c.expected);
            EXPECT_EQ(questions.replaceAsked.size(), answer == ReplaceAnswer::OverwriteAll ? 1u : c.conflicts);
            EXPECT_TRUE(session->Report().AllWritten()) << Problems(*session);
        }
}

// An NTFS folder's index entries (names its index still holds) are the same
// file again only where a file of exactly their name was met in the folder,
// as the file list has it: an index entry "img_1.jpg" beside a saved
// "IMG_1.JPG" is another file, which a destination that folds case must not
// drop as saved already; the index twin of "IMG_1.JPG" is not saved twice.
TEST(DestinationNames, AnIndexEntryIsTheSameFileOnlyUnderItsOwnName)
{
    for (bool fatLike : {true, false}) {
        SCOPED_TRACE(fatLike);
        ScanResults results;
        {
            auto lock = results.Lock();
            auto add = [&results](std::uint64_t ownId, const std::string& name, bool fromIndex) {
                FoundEntry e;
                e.parentId = 40;
                e.ownId = ownId;
                e.size = 4;
                e.SetFromIndex(fromIndex);
                results.FoundEntries().push_back(e, name);
            };
            add(1000, "IMG_1.JPG", false);
            add(2000, "img_1.jpg", true);
            add(1000, "IMG_1.JPG", true);  // the index's word for the first file
        }
        const FoundEntryWriter writer = [](SaveSession& session, Device&, const FoundEntry& e, const std::string& to,
                                           const std::string& shown) {
            std::string target = to, name = shown;
            const std::string bytes = std::to_string(e.ownId);
            if (!SettleTarget(session, target, name, bytes.size(), true))
                return FileOutcome::Skipped;
            FileOutcome failure = FileOutcome::Failed;
            std::unique_ptr<TargetFile> out = OpenRecoveredTarget(session, target, name, failure);
            if (!out)
                return failure;
            CopyResult copy;
            copy.writeError = out->Write(bytes.data(), bytes.size());
            copy.bytesWritten = bytes.size();
            return FinishTarget(session, std::move(out), target, copy, bytes.size(), "");
        };
        auto saver = MakeFoundEntrySaver(results, MakeMemoryDevice("none", ""), 5, writer);
        test::TempDir dir;
        test::FatLikeFileSystem fat;
        test::ScriptedQuestions questions;
        questions.replaceReplies.push_back({ReplaceAnswer::RenameAll, ""});
        SaveSession session(fatLike ? static_cast<TargetFileSystem&>(fat) : PosixTargetFileSystem(), &questions);
        session.SetDestination(dir.path().string());
        session.ResetForSave();
        RecoveredFolder folder;
        folder.selfId = 40;
        saver->SaveFolderFiles(session, dir.path().string(), folder);
        const std::map<std::string, std::string> expected =
            fatLike ? std::map<std::string, std::string>{{"/IMG_1.JPG", "1000"}, {"/img_1_zq_0.jpg", "2000"}}
                    : std::map<std::string, std::string>{{"/IMG_1.JPG", "1000"}, {"/img_1.jpg", "2000"}};
        EXPECT_EQ(SavedFiles(dir.path()), expected);
        EXPECT_EQ(session.Report().Count(FileOutcome::Written), 2u);
        EXPECT_EQ(session.Report().Count(FileOutcome::NotSaved), 1u);
        EXPECT_EQ(session.Counters().invalidEntries.load(), 1u);
    }
}

// An NTFS volume written from Linux (fixture ntfs-foreign-names.img) holds
// names a FAT or exFAT stick refuses or takes as one: folders and files with
// ":" or "?", names differing only in case (a deleted file and a deleted
// folder among them), a trailing dot, device names. Scanned and saved whole
// onto such a stick (refusing as the kernel's drivers do, or as the FUSE
// exFAT driver does), or onto NTFS mounted with windows_names, every file of
// the volume is there once, byte for byte, and the report calls every file
// written.
TEST(DestinationNames, AVolumeWrittenFromLinuxIsSavedWholeOntoAFatStick)
{
    constexpr char kImage[] = "ntfs-foreign-names.img";
    if (!fs::exists(test::FixtureImage(kImage)))
        GTEST_SKIP() << kImage << " is not unpacked";
    test::ScopedTestRegistry registry;
    const int disk = test::AddFixtureDisk(kImage);
    ASSERT_GE(disk, 0);
    std::optional<CurrentPartition> p = test::FixtureDiskPartition({kImage, 0, "NTFS"}, disk);
    ASSERT_TRUE(p);
    SearchSession scanned(RecoveryMode::Basic);
    ASSERT_TRUE(scanned.RunScanHere(*p));
    ScanResults& results = scanned.Results();
    results.Tree().SetSubtreeCheck(results.Tree().RootItem(), CheckState::Checked);
    struct Case {
        const char* label;
        std::unique_ptr<TargetFileSystem> fs;
        std::vector<std::string> names;  // where some files must be
    };
    Case cases[3];
    cases[0] = {"FAT, EINVAL",
                std::make_unique<test::FatLikeFileSystem>(EINVAL),
                {"/Bad_Folder/in.txt", "/Photos/x.txt", "/PHOTOS_zq_0/x.txt", "/Fotos/IMG_1.JPG",
                 "/Fotos/img_1_zq_0.jpg", "/Fotos/trail_zq_0"}};
    cases[1] = {"exFAT through FUSE, ENOENT", std::make_unique<test::FatLikeFileSystem>(ENOENT), cases[0].names};
    cases[2] = {"NTFS, windows_names",
                test::FatLikeFileSystem::WindowsNames(),
                {"/Bad_Folder/in.txt", "/_AUX/_nul", "/_con.txt", "/_COM1.jpg", "/Fotos/IMG_1.JPG", "/Fotos/img_1.jpg",
                 "/Fotos/trail", "/Fotos/trail_zq_0"}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        test::ScriptedQuestions questions;
        questions.replaceReplies.push_back({ReplaceAnswer::RenameAll, ""});
        SaveSession session(*c.fs, &questions);
        session.SetDestination(dir.path().string());
        session.ResetForSave();
        SaverSet savers(results, *scanned.Volumes(), true);
        ASSERT_TRUE(PrepareDestinationRoot(session));
        WalkAndSaveTree(session, results, savers);
        EXPECT_TRUE(session.Report().AllWritten()) << Problems(session);

        std::map<std::string, std::vector<std::string>> savedByDigest;
        for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file())
                savedByDigest[test::Sha256OfFileForTest(it->path())].push_back(
                    "/" + fs::relative(it->path(), dir.path()).string());
        std::size_t files = 0;
        for (const test::ManifestEntry& e : test::LoadManifest(kImage)) {
            if (e.IsDir())
                continue;
            ++files;
            EXPECT_EQ(savedByDigest[e.sha256].size(), 1u) << e.state << " " << e.path;
        }
        EXPECT_EQ(files, 16u);
        for (const std::string& path : c.names)
            EXPECT_TRUE(fs::is_regular_file(dir.path().string() + path)) << path;
    }
}

// A destination that fills up, or turns read-only, while the save makes its
// folders: the save stops with the destination message, as it does when a
// file cannot be created there, the report names the folder and the cause,
// and the files it did not reach are counted as not saved.
TEST(DestinationFull, AFolderTheDestinationCannotTakeStopsTheSave)
{
    for (int error : {ENOSPC, EROFS, ENOTCONN}) {
        SCOPED_TRACE(error);
        Recovered r({{"A", 40, false, 5}, {"B", 41, false, 5}, {"C", 42, false, 41}, {"D", 43, false, 5}},
                    {{40, {{"a.txt", "a"}}}, {41, {{"b.txt", "b"}}}, {42, {{"c.txt", "c"}}}, {43, {{"d.txt", "d"}}}});
        test::TempDir dir;
        test::LimitedFileSystem limited(~0ull);
        limited.FailFoldersAfter(2, error);  // the destination and "A"
        test::ScriptedQuestions questions;
        auto session = SaveAll(r, limited, (dir.path() / "out").string(), questions);
        EXPECT_EQ(SavedFiles(dir.path()), (std::map<std::string, std::string>{{"/out/A/a.txt", "a"}}));
        ASSERT_EQ(questions.messages.size(), 1u);
        EXPECT_EQ(questions.messages[0], kDestinationFullText);
        EXPECT_TRUE(session->StopRequested());
        EXPECT_FALSE(session->StoppedByUser());
        const std::vector<SaveProblem> problems = session->Report().Problems();
        ASSERT_EQ(problems.size(), 1u) << Problems(*session);
        EXPECT_EQ(problems[0].path, (dir.path() / "out" / "B").string());
        EXPECT_NE(problems[0].detail.find(ErrnoText(error)), std::string::npos) << problems[0].detail;
        // Four files counted: one written, the folder's line, two not reached.
        session->Counters().totalFiles = 4;
        const std::string text = session->CompletionText(false);
        EXPECT_NE(text.find("Files not saved: 2"), std::string::npos) << text;
    }
}

// A destination that goes away in the middle of a file (a FUSE driver whose
// stick was pulled answers ECONNABORTED, then ENOTCONN): the save stops with
// the destination message instead of failing every file that follows on its
// own, and the report names the file and the cause.
TEST(DestinationFull, ADestinationThatGoesAwayStopsTheSave)
{
    for (int error : {ECONNABORTED, ENOTCONN}) {
        SCOPED_TRACE(error);
        Recovered r({{"A", 40, false, 5}, {"B", 41, false, 5}, {"C", 42, false, 5}},
                    {{40, {{"a.txt", "aaaaaaaaaa"}}}, {41, {{"b.txt", "bbbbbbbbbb"}}}, {42, {{"c.txt", "c"}}}});
        test::TempDir dir;
        test::LimitedFileSystem gone(15, error);  // b.txt is cut after 5 bytes
        test::ScriptedQuestions questions;
        auto session = SaveAll(r, gone, dir.path(), questions);
        ASSERT_EQ(questions.messages.size(), 1u);
        EXPECT_EQ(questions.messages[0], kDestinationFullText);
        EXPECT_TRUE(session->StopRequested());
        EXPECT_FALSE(session->StoppedByUser());
        const std::vector<SaveProblem> problems = session->Report().Problems();
        ASSERT_EQ(problems.size(), 1u) << Problems(*session);
        EXPECT_EQ(problems[0].path, (dir.path() / "B" / "b.txt").string());
        EXPECT_EQ(problems[0].detail, "the destination is no longer there (partial file removed)");
        EXPECT_EQ(SavedFiles(dir.path()), (std::map<std::string, std::string>{{"/A/a.txt", "aaaaaaaaaa"}}));
        EXPECT_FALSE(fs::exists(dir.path() / "C"));
    }
}

// The destination's file system goes away under its mount point in the
// middle of a save (umount -l): what the save keeps open still leads to it,
// but its path now leads to the empty folder beneath, on another disk. Once
// the save has to open the destination by its path again (another folder
// was trusted, as the too-long question's Browse does), nothing is written
// there: the real file system answers ENODEV, which stops the save.
TEST(DestinationGone, ADestinationPathThatNowLeadsElsewhereIsRefused)
{
    test::TempDir dir;
    const fs::path dest = dir.path() / "stick";
    fs::create_directories(dest / "Fotos");
    auto real = MakePosixTargetFileSystem();
    real->TrustFolder(dest.string());
    int error = 0;
    auto a = real->Create((dest / "Fotos" / "a.jpg").string(), error);
    ASSERT_TRUE(a) << error;
    a->Close();
    // The stick's file system is detached; the mount point stays, empty.
    fs::rename(dest, dir.path() / "detached");
    fs::create_directories(dest);
    auto b = real->Create((dest / "Fotos" / "b.jpg").string(), error);
    ASSERT_TRUE(b) << "what is kept open still leads to the detached folder";
    b->Close();
    EXPECT_TRUE(fs::exists(dir.path() / "detached" / "Fotos" / "b.jpg"));
    fs::create_directories(dir.path() / "browsed");
    real->TrustFolder((dir.path() / "browsed").string());
    EXPECT_EQ(real->MakeDirectory((dest / "Fotos").string()), ENODEV);
    EXPECT_FALSE(real->Create((dest / "c.jpg").string(), error));
    EXPECT_EQ(error, ENODEV);
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(IsDestinationUnusable(ENODEV));
    // The next walk takes the folder at the path as the destination.
    real->ReleaseOpenFolders();
    EXPECT_EQ(real->MakeDirectory((dest / "Fotos").string()), 0);
}

}  // namespace
}  // namespace torvane
