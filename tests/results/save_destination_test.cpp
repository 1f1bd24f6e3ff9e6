// Destination folders, name conflicts, too-long paths and hostile names, on
// a real temporary folder.
#include "results/save_walkers.h"
#include "save_test_support.h"
#include "savekit/recovered_target.h"
#include "savekit/save_destination.h"
#include "savekit/save_progress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace torvane {
namespace {

namespace fs = std::filesystem;
using test::ScriptedQuestions;

TEST(SaveTexts, ProgressLabels)
{
    bool hide = true;
    EXPECT_EQ(FormatCountProgress(3, 5, &hide), "3 / 5");
    EXPECT_FALSE(hide);
    EXPECT_EQ(FormatCountProgress(6, 5, &hide), "6 / 6");
    EXPECT_TRUE(hide);
    EXPECT_EQ(FormatFileNameLabel("a.txt", 1023), "a.txt (1023 Byte)");
    EXPECT_EQ(FormatSizeProgress(2048, 0), "0 Byte /   2.00 KB");
    EXPECT_EQ(FormatSelectionTotals(4, 2), "( Total selected recovered data to be saved : 4 Files, 2 Folders )");
    const std::string seventy = "/" + std::string(30, 'a') + "/" + std::string(38, 'b');
    ASSERT_EQ(seventy.size(), 70u);
    EXPECT_EQ(SavePathLabelText(seventy), seventy);
    EXPECT_EQ(SavePathLabelText(seventy + "c"), " /" + std::string(30, 'a') + " /" + std::string(38, 'b') + "c");
}

TEST(SaveNames, HostileNamesStayInsideTheirFolder)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"photo.jpg", "photo.jpg"},   {"..", "_.."},           {".", "_."},
        {"", "_"},                    {"a/b", "a_b"},          {"/etc/passwd", "_etc_passwd"},
        {"x\x01y\x7f", "x_y_"},       {"tab\there", "tab_here"}, {"...", "..."},
        {"Résumé.txt", "Résumé.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SanitizeNameComponent(c.in), c.out) << c.in;
}

TEST(SaveNames, ShortNames)
{
    EXPECT_EQ(MakeShortTargetName("averyverylongname.txt"), "AVERYV~(1).TXT");
    EXPECT_EQ(MakeShortTargetName("noextensionatall"), "NOEXTE~(1)");
    EXPECT_EQ(MakeShortTargetName("äöüßéèlong.jpeg"), "äöüßéè~(1).JPEG");
}

class SaveDestination : public ::testing::Test {
protected:
    SaveDestination() : session(PosixTargetFileSystem(), &questions)
    {
        session.SetDestination(dir.path().string());
    }
    std::string Dest(const std::string& rel) const { return (dir.path() / rel).string(); }
    void Touch(const std::string& rel) { test::WriteWholeFile(dir.path() / rel, "x"); }

    test::TempDir dir;
    ScriptedQuestions questions;
    SaveSession session;
};

TEST_F(SaveDestination, FoldersAreCreatedWithTheirParents)
{
    EXPECT_EQ(CreateDestinationFolder(session, Dest("a/b/c")), "");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
    EXPECT_EQ(CreateDestinationFolder(session, Dest("a/b/c")), "");   // exists: fine
    // A file holds the folder's name: the folder goes under a "_zq_" name.
    Touch("taken");
    EXPECT_EQ(CreateDestinationFolder(session, Dest("taken")), Dest("taken_zq_0"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken_zq_0"));
}

TEST_F(SaveDestination, RenameCandidates)
{
    Touch("a.txt");
    Touch("a_zq_0.txt");
    EXPECT_EQ(FirstFreeRename(session, Dest("a.txt")), Dest("a_zq_1.txt"));
    EXPECT_EQ(FirstFreeRename(session, Dest("README")), Dest("README_zq_0"));
    EXPECT_EQ(FirstFreeRename(session, Dest("archive.tar.gz")), Dest("archive.tar_zq_0.gz"));
}

// The rename of a name that fits fits as well, whatever the name: a long
// part after its last dot is no extension to keep whole (the file would not
// be created under its rename and would be given up or moved).
TEST_F(SaveDestination, RenamesOfNamesThatFitFitToo)
{
    struct Case {
        std::string name, rename;
    } cases[] = {
        {"a." + std::string(250, 'x'), "a." + std::string(221, 'x') + "_zq_0"},
        {std::string(251, 'b') + ".txt", std::string(220, 'b') + "_zq_0.txt"},
        {"." + std::string(254, 'h'), "." + std::string(222, 'h') + "_zq_0"},
        {"short." + std::string(32, 'e'), "short_zq_0." + std::string(32, 'e')},
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.name.size(), kNameMaxBytes);
        Touch(c.name);
        const std::string rename = FirstFreeRename(session, Dest(c.name));
        EXPECT_EQ(rename, Dest(c.rename));
        EXPECT_LE(LastComponent(rename).size(), kNameMaxBytes);
        int error = 0;
        auto file = session.Fs().Create(rename, error);
        ASSERT_NE(file, nullptr) << ErrnoText(error);
        EXPECT_EQ(file->Close(), 0);
    }
}

// The real file system, counting the existence tests made through it.
class CountingFileSystem final : public TargetFileSystem {
public:
    bool Exists(const std::string& p) override
    {
        ++exists;
        return real_.Exists(p);
    }
    bool IsDirectory(const std::string& p) override { return real_.IsDirectory(p); }
    int MakeDirectory(const std::string& p) override { return real_.MakeDirectory(p); }
    int RemoveFile(const std::string& p) override { return real_.RemoveFile(p); }
    int RemoveDirectory(const std::string& p) override { return real_.RemoveDirectory(p); }
    std::unique_ptr<TargetFile> Create(const std::string& path, int& error) override
    {
        return real_.Create(path, error);
    }
    std::uint64_t exists = 0;

private:
    TargetFileSystem& real_ = PosixTargetFileSystem();
};

// Many files of one name in one folder (a Deep Search gathers orphans such
// as Thumbs.db into one folder), renamed for all: each gets the first free
// "_zq_N" name, exactly as if the numbers were tried from 0 for every file,
// names already in the folder before the save included; and each costs a
// few existence tests, not one per file before it.
TEST(SaveDestinationRenames, ManyFilesOfOneNameTakeTheFirstFreeNumbersInTurn)
{
    struct Case {
        const char* label;
        std::vector<int> present;   // "_zq_N" names in the folder before the save
        bool withDot;
    } cases[] = {
        {"empty folder", {}, true},
        {"gaps left before", {0, 1, 5, 6, 7, 40}, true},
        {"no extension", {2, 3}, false},
    };
    constexpr int kFiles = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        CountingFileSystem counting;
        ScriptedQuestions questions;
        questions.replaceReplies.push_back({ReplaceAnswer::RenameAll, ""});
        SaveSession session(counting, &questions);
        session.SetDestination(dir.path().string());
        const std::string base = c.withDot ? "Thumbs" : "desktop";
        const std::string ext = c.withDot ? ".db" : "";
        auto numbered = [&](int n) { return base + "_zq_" + std::to_string(n) + ext; };
        test::WriteWholeFile(dir.path() / (base + ext), "first");
        std::set<int> taken(c.present.begin(), c.present.end());
        for (int n : c.present)
            test::WriteWholeFile(dir.path() / numbered(n), "before");
        const std::string target = (dir.path() / (base + ext)).string();
        counting.exists = 0;
        for (int i = 0; i < kFiles; ++i) {
            const std::string got = ResolveNameConflict(session, target);
            int expected = 0;
            while (taken.count(expected))
                ++expected;
            taken.insert(expected);
            ASSERT_EQ(got, (dir.path() / numbered(expected)).string()) << "file " << i;
            int error = 0;
            auto file = session.Fs().Create(got, error);
            ASSERT_TRUE(file) << error;
            file->Close();
        }
        EXPECT_EQ(questions.replaceAsked.size(), 1u);
        // The target itself, the number last given (now taken) and the next
        // one; the names present before the save are passed once in all.
        EXPECT_LE(counting.exists, 3u * kFiles + c.present.size() + 2) << "existence tests for " << kFiles << " files";
    }
}

TEST_F(SaveDestination, AProposedNameNotUsedIsProposedAgain)
{
    Touch("a.txt");
    // Skip leaves the proposed "a_zq_0.txt" unused: the next conflict of the
    // same name proposes it again.
    questions.replaceReplies.push_back({ReplaceAnswer::Skip, ""});
    questions.replaceReplies.push_back({ReplaceAnswer::Skip, ""});
    EXPECT_EQ(ResolveNameConflict(session, Dest("a.txt")), "");
    EXPECT_EQ(questions.lastProposed, Dest("a_zq_0.txt"));
    EXPECT_EQ(ResolveNameConflict(session, Dest("a.txt")), "");
    EXPECT_EQ(questions.lastProposed, Dest("a_zq_0.txt"));
    // The next save starts from 0 again: a name freed in between is used.
    Touch("a_zq_0.txt");
    Touch("a_zq_1.txt");
    EXPECT_EQ(FirstFreeRename(session, Dest("a.txt")), Dest("a_zq_2.txt"));
    fs::remove(dir.path() / "a_zq_0.txt");
    session.ResetForSave();
    EXPECT_EQ(FirstFreeRename(session, Dest("a.txt")), Dest("a_zq_0.txt"));
}

TEST_F(SaveDestination, NoConflictNoQuestion)
{
    EXPECT_EQ(ResolveNameConflict(session, Dest("new.txt")), Dest("new.txt"));
    EXPECT_TRUE(questions.replaceAsked.empty());
}

// Each answer of the Replace question, for two conflicting files in a row.
struct ConflictCase {
    const char* label;
    std::vector<ReplaceReply> replies;
    std::string first, second;   // the paths answered ("" = skipped)
    std::size_t questions;
    bool stops;
};

class ConflictAnswers : public SaveDestination, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(ConflictAnswers, AnswerAndItsAllForm)
{
    const ConflictCase& c = GetParam();
    Touch("a.txt");
    Touch("b.txt");
    for (const auto& r : c.replies)
        questions.replaceReplies.push_back(r);
    std::string first = ResolveNameConflict(session, Dest("a.txt"));
    std::string second = session.StopRequested() ? "" : ResolveNameConflict(session, Dest("b.txt"));
    auto expect = [this](const std::string& rel) { return rel.empty() ? "" : Dest(rel); };
    EXPECT_EQ(first, expect(c.first));
    EXPECT_EQ(second, expect(c.second));
    EXPECT_EQ(questions.replaceAsked.size(), c.questions);
    EXPECT_EQ(session.StopRequested(), c.stops);
}

INSTANTIATE_TEST_SUITE_P(
    Replace, ConflictAnswers,
    ::testing::Values(
        ConflictCase{"Overwrite", {{ReplaceAnswer::Overwrite, ""}, {ReplaceAnswer::Overwrite, ""}}, "a.txt", "b.txt", 2,
                     false},
        ConflictCase{"OverwriteAll", {{ReplaceAnswer::OverwriteAll, ""}}, "a.txt", "b.txt", 1, false},
        ConflictCase{"Skip", {{ReplaceAnswer::Skip, ""}, {ReplaceAnswer::Overwrite, ""}}, "", "b.txt", 2, false},
        ConflictCase{"SkipAll", {{ReplaceAnswer::SkipAll, ""}}, "", "", 1, false},
        ConflictCase{"Rename", {{ReplaceAnswer::Rename, ""}, {ReplaceAnswer::Skip, ""}}, "a_zq_0.txt", "", 2, false},
        ConflictCase{"RenameAll", {{ReplaceAnswer::RenameAll, ""}}, "a_zq_0.txt", "b_zq_0.txt", 1, false},
        ConflictCase{"Cancel", {{ReplaceAnswer::Cancel, ""}}, "", "", 1, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SaveDestination, AnEditedRenamePathThatExistsIsAskedAgain)
{
    Touch("a.txt");
    Touch("mine.txt");
    questions.replaceReplies.push_back({ReplaceAnswer::Rename, Dest("mine.txt")});
    questions.replaceReplies.push_back({ReplaceAnswer::Rename, Dest("other.txt")});
    EXPECT_EQ(ResolveNameConflict(session, Dest("a.txt")), Dest("other.txt"));
    EXPECT_EQ(questions.replaceAsked.size(), 2u);
}

TEST_F(SaveDestination, OverwriteNeverReplacesAFolderWithAFile)
{
    fs::create_directory(dir.path() / "Docs");
    questions.replaceReplies.push_back({ReplaceAnswer::OverwriteAll, ""});
    EXPECT_EQ(ResolveNameConflict(session, Dest("Docs")), Dest("Docs_zq_0"));
}

TEST_F(SaveDestination, TooLongFolderMovedToMiscellaneousForAll)
{
    const std::string longName(300, 'n');
    questions.tooLongReplies.push_back({TooLongChoice::Move, true, ""});
    std::string got = CreateDestinationFolder(session, Dest("x/" + longName));
    ASSERT_EQ(questions.tooLongAsked.size(), 1u);
    // The redirected folder holds the leaf, cut to what the file system takes.
    EXPECT_EQ(got, Dest("KZU_Miscellaneous/" + std::string(255, 'n')));
    EXPECT_TRUE(fs::is_directory(got));
    // The second too-long folder goes the same way without a question.
    std::string second = CreateDestinationFolder(session, Dest("y/Name" + longName));
    EXPECT_EQ(questions.tooLongAsked.size(), 1u);
    EXPECT_EQ(second.rfind(Dest("KZU_Miscellaneous/Name"), 0), 0u) << second;
    EXPECT_EQ(session.Destination(), dir.path().string() + "/");
}

TEST_F(SaveDestination, TooLongIgnoreForAllGivesEverythingUp)
{
    const std::string longName(300, 'n');
    questions.tooLongReplies.push_back({TooLongChoice::Ignore, true, ""});
    EXPECT_EQ(CreateDestinationFolder(session, Dest(longName)), "");
    EXPECT_EQ(CreateDestinationFolder(session, Dest("z" + longName)), "");
    EXPECT_EQ(questions.tooLongAsked.size(), 1u);
    EXPECT_TRUE(session.longPathIgnoreAll);
}

TEST_F(SaveDestination, TooLongBrowseRedirectsIntoTheChosenFolder)
{
    fs::create_directory(dir.path() / "elsewhere");
    questions.tooLongReplies.push_back({TooLongChoice::Browse, false, Dest("elsewhere")});
    std::string got = CreateDestinationFolder(session, Dest(std::string(300, 'q')));
    EXPECT_EQ(ParentFolder(got), Dest("elsewhere"));
    EXPECT_TRUE(fs::is_directory(got));
}

TEST_F(SaveDestination, ShortenedNamesStayUniqueWithinTheSave)
{
    const std::string folder = Dest("f");
    const std::string a = std::string(300, 'a') + ".txt";
    const std::string b = std::string(290, 'a') + "bbb.txt";
    EXPECT_EQ(ShortenTargetName(session, JoinPath(folder, "short.txt"), folder, "short.txt", ""), "");
    EXPECT_EQ(ShortenTargetName(session, JoinPath(folder, a), folder, a, ""), "AAAAAA~(1).TXT");
    EXPECT_EQ(ShortenTargetName(session, JoinPath(folder, b), folder, b, ""), "AAAAAA~(2).TXT");
    // A FAT entry's 8.3 name is the preset.
    EXPECT_EQ(ShortenTargetName(session, JoinPath(folder, a), folder, a, "LONGFI~1.TXT"), "LONGFI~1.TXT");
    // A path at PATH_MAX is shortened even with a short last component.
    const std::string deep = "/" + std::string(4090, 'd');
    EXPECT_EQ(ShortenTargetName(session, deep + "/tiny.txt", deep, "tiny.txt", ""), "TINY.T~(1).TXT");
}

// A name that is not UTF-8 (a lead byte followed by hundreds of continuation
// bytes, or continuation bytes alone) is shortened like any other: six
// characters of at most four bytes each, never the whole name, so the file
// can be created.
TEST_F(SaveDestination, LongNamesThatAreNotUtf8GetAShortNameThatFits)
{
    struct Case {
        std::string name, shortName;
    } cases[] = {
        {"\xc3" + std::string(300, '\x80') + ".txt", "\xc3\x80" + std::string(5, '\x80') + "~(1).TXT"},
        {"\xf0" + std::string(400, '\x80') + ".jpg", "\xf0\x80\x80\x80" + std::string(5, '\x80') + "~(1).JPG"},
        {std::string(300, '\xbf'), std::string(6, '\xbf') + "~(1)"},
        {"ab\xe6\x97" + std::string(300, 'c'), "AB\xe6\x97" "CCC~(1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeShortTargetName(c.name), c.shortName);
        const std::string target = FileTarget(session, Dest(""), c.name, "");
        EXPECT_LE(LastComponent(target).size(), kNameMaxBytes);
        int error = 0;
        auto file = session.Fs().Create(target, error);
        ASSERT_NE(file, nullptr) << target.size() << " bytes: " << ErrnoText(error);
        EXPECT_EQ(file->Close(), 0);
    }
}

}  // namespace
}  // namespace torvane
