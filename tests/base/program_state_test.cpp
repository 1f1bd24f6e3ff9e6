/*
 * Checks the shared program state of one build: the edition profile and its signature file names,
 * the text for each recovery mode, the fixed message texts built around the display name, the
 * escaped support mail link, the contact points the build sets, the shared counters and pending
 * scan log path, and the temporary folder taken from TMPDIR. Most tests build a fresh ProgramState
 * and compare its members with what the free builder functions return for the same input. The
 * environment test changes TMPDIR for the whole process and puts it back at the end.
 */
#include "base/program_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace torvane {
namespace {

TEST(ProgramState, EditionProfile) {
    ProgramState s;
    EXPECT_EQ(s.Profile.EnablePhotoSearch, 1);
    EXPECT_EQ(s.Profile.EnableVideoSearch, 0);
    EXPECT_EQ(s.Profile.EnableSignatureSearch, 1);
    EXPECT_EQ(s.Profile.ListAllDriveTypes, 1);
    EXPECT_EQ(s.Profile.ReviewPromptFlag, 1);
    EXPECT_EQ(s.Profile.ScanLogExtension, "VQL");
    // The expected filter holds a description and a pattern, each ending in '|', and both carry
    // the profile's extension.
    EXPECT_EQ(s.ScanLogFileFilter, "Scanning Log File (*.VQL)|*.VQL|");
    EXPECT_EQ(s.Profile.SignatureFileNames[kPhotoGeneralFile], "QOVExt2.dll");
    EXPECT_EQ(s.Profile.SignatureFileNames[kPhotoAdvanceFile], "QOVExt2Adv.dll");
    EXPECT_EQ(s.Profile.SignatureFileNames[kVideoGeneralFile], "QOVVideo.dll");
    EXPECT_EQ(s.Profile.SignatureFileNames[kVideoAdvanceFile], "QOVVideoAdv.dll");
    EXPECT_EQ(s.Profile.SignatureFileNames[kSigGeneralFile], "QOVSig.dll");
    EXPECT_EQ(s.Profile.SignatureFileNames[kSigAdvanceFile], "QOVSigAdv.dll");
    // "Torvane", a blank, an edition word in parentheses.
    const std::string name = s.ProgramDisplayName;
    // rfind with start position 0 can only match at the front, so a result of 0 is a starts-with
    // test.
    EXPECT_EQ(name.rfind("Torvane (", 0), 0u);
    EXPECT_EQ(name.back(), ')');
    EXPECT_EQ(s.SignatureModeText, "Signature");
    EXPECT_FALSE(ProgramState::DebugMode);
}

TEST(ProgramState, ModeTexts) {
    EXPECT_EQ(RecoveryModeText(RecoveryMode::None), "");
    EXPECT_EQ(RecoveryModeText(RecoveryMode::Basic), "Basic Search");
    EXPECT_EQ(RecoveryModeText(RecoveryMode::Deep), "Deep Search");
    EXPECT_EQ(RecoveryModeText(RecoveryMode::Photo), "Photo Search");
    EXPECT_EQ(RecoveryModeText(RecoveryMode::Video), "Video Search");
    EXPECT_EQ(RecoveryModeText(RecoveryMode::Signature), "Signature Search");
    // With a second argument, the Signature mode's text uses that word in place of "Signature":
    // "Raw" gives "Raw Search".
    EXPECT_EQ(RecoveryModeText(RecoveryMode::Signature, "Raw"), "Raw Search");
    ProgramState s;
    EXPECT_EQ(s.RecoveryMode.load(), RecoveryMode::None);
    // RecoveryMode is read with load(), so this assignment is an atomic store; CurrentModeText
    // then turns the stored mode into its text.
    s.RecoveryMode = RecoveryMode::Photo;
    EXPECT_EQ(s.CurrentModeText(), "Photo Search");
}

TEST(ProgramState, MessageTexts) {
    const SharedMessageTexts t = BuildSharedMessageTexts("Torvane (Test)");
    EXPECT_EQ(t.ExitQuestionText, "Do you want to exit from Torvane (Test)?");
    EXPECT_EQ(t.StopSearchQuestionText, "Do you want to stop searching?");
    EXPECT_EQ(t.SelectDriveText, "Please select the Drive from which you want to recover data.");
    EXPECT_EQ(t.SaveDestinationFailedText,
              "Unable to continue saving recovered data.\n\nEither Destination Drive is inaccessible.\n\nOR\n\nThere "
              "is no free space available in drive to save recovered data.");
    // This text starts with a line break rather than a letter.
    EXPECT_EQ(t.SelectFilesToSaveText.front(), '\n');
    // The carving completion text is empty here, so it is left out of the non-empty loop below.
    EXPECT_TRUE(t.CarvingCompletionText.empty());
    // Every fixed text is present.
    for (const std::string* text :
         {&t.ScanRunningStopHintText, &t.ScanRunningSaveDataText, &t.ScanRunningSaveLogText, &t.SaveLogBeforeScanText,
          &t.InvalidScanLogText, &t.SectorRangeHelpText, &t.SelectPhysicalDriveText, &t.DriveUnavailableText,
          &t.StopPartitionSearchQuestionText, &t.EndSectorOrderText, &t.RefreshDuringScanText,
          &t.OriginalMediaMovedText, &t.SaveLogQuestionText, &t.SelectDriveScanNowText, &t.SelectDriveNextText,
          &t.ViewRecoveredDataText, &t.StopRecoveryHintText, &t.StopSearchAdviceText, &t.StopSavingAdviceText}) {
        EXPECT_FALSE(text->empty());
    }
    ProgramState s;
    // The state's exit question is built from its own display name, so the two cannot drift apart.
    EXPECT_EQ(s.Messages.ExitQuestionText, "Do you want to exit from " + s.ProgramDisplayName + "?");
}

TEST(ProgramState, SupportMailLinkIsEscaped) {
    const std::string link = BuildSupportMailLink("help@x.example", "Torvane (Pro)");
    // Blanks become %20 and line breaks %0A, while parentheses and commas stay as they are.
    EXPECT_EQ(link.rfind("mailto:help@x.example?subject=Torvane%20(Pro)%20Question&body=Dear%20Customer%20Support,"
                         "%0A%0AI%20am%20having%20Difficulties%20in%20using%20Torvane%20(Pro).%20%0A%0AMy%20Order%20ID",
                         0),
              0u);
    EXPECT_EQ(link.find(' '), std::string::npos);
    EXPECT_EQ(link.find('"'), std::string::npos);
    // After "(Required):" come two escaped blanks and a line break, leaving room for the order ID.
    EXPECT_NE(link.find("(Required):%20%20%0A"), std::string::npos);
    const std::string tail = "More%20Details%20of%20problem%20with%20screenshot%20(if%20any):%20%0A";
    ASSERT_GT(link.size(), tail.size());
    EXPECT_EQ(link.substr(link.size() - tail.size()), tail);
    // A quote or a line break in the name is escaped as well.
    const std::string odd = BuildSupportMailLink("a@b", "T \"Q\"\r\n");
    // "\r\n" yields a single %0A, so the carriage return is dropped, and each quote becomes %22:
    // the name "T "Q"" plus a break becomes T%20%22Q%22%0A before %20Question.
    EXPECT_NE(odd.find("subject=T%20%22Q%22%0A%20Question"), std::string::npos);

}

// The contact points are what the build set, and nothing where it set
// nothing: no placeholder address is ever shown or opened.
TEST(ProgramState, ContactPointsAreTheBuildsOnly) {
    // The email is given with blanks around it and comes out trimmed, and the mail link is built
    // from the trimmed form.
    const ContactTexts set = BuildContactTexts("Torvane", {" help@x.example ", "https://x.example/", "https://x.example/r"});
    EXPECT_EQ(set.SupportEmailText, "help@x.example");
    EXPECT_EQ(set.SupportMailLink, BuildSupportMailLink("help@x.example", "Torvane"));
    EXPECT_EQ(set.WebsiteLink, "https://x.example/");
    EXPECT_EQ(set.ReviewLink, "https://x.example/r");
    EXPECT_TRUE(set.HasSupportEmail() && set.HasWebsite() && set.HasReviewPage());

    // A value of blanks only counts as unset, and with no email the mail link stays empty instead
    // of being built.
    const ContactTexts unset = BuildContactTexts("Torvane", {"", " ", ""});
    EXPECT_FALSE(unset.HasSupportEmail() || unset.HasWebsite() || unset.HasReviewPage());
    EXPECT_TRUE(unset.SupportMailLink.empty());

    // Only the website set: the others stay empty.
    const ContactTexts webOnly = BuildContactTexts("Torvane", {"", "https://x.example/", ""});
    EXPECT_FALSE(webOnly.HasSupportEmail());
    EXPECT_TRUE(webOnly.HasWebsite());
    EXPECT_FALSE(webOnly.HasReviewPage());

    // The program state holds the build's addresses (empty by default).
    ProgramState s;
    const ContactAddresses built = BuiltContactAddresses();
    EXPECT_EQ(s.Contacts.SupportEmailText, std::string(built.supportEmail));
    EXPECT_EQ(s.Contacts.WebsiteLink, std::string(built.website));
    EXPECT_EQ(s.Contacts.ReviewLink, std::string(built.reviewPage));
    // No contact text may contain the placeholder domain, including the derived mail link.
    for (const std::string* text : {&s.Contacts.SupportEmailText, &s.Contacts.SupportMailLink, &s.Contacts.WebsiteLink,
                                    &s.Contacts.ReviewLink})
        EXPECT_EQ(text->find("torvane.example"), std::string::npos) << *text;
}


TEST(ProgramState, SharedValues) {
    ProgramState s;
    EXPECT_EQ(s.StatusFileCount.load(), 0u);
    EXPECT_EQ(s.StatusFolderCount.load(), 0u);
    // Both end notices start out in the kEndNoticeNone state.
    EXPECT_EQ(s.BasicEndNoticeState.load(), kEndNoticeNone);
    EXPECT_EQ(s.DeepEndNoticeState.load(), kEndNoticeNone);
    EXPECT_TRUE(s.PendingScanLogPath.Empty());
    // A path with a blank is returned exactly as it was set.
    s.PendingScanLogPath.Set("/home/u/my log.VQL");
    EXPECT_EQ(s.PendingScanLogPath.Get(), "/home/u/my log.VQL");
    s.PendingScanLogPath.Clear();
    EXPECT_TRUE(s.PendingScanLogPath.Empty());
    EXPECT_FALSE(s.TempFolderPath.empty());
    // The temp folder ends with a slash, the same as the /tmp/ fallback below.
    EXPECT_EQ(s.TempFolderPath.back(), '/');
    // Instance hands back the same object on each call.
    EXPECT_EQ(&ProgramState::Instance(), &ProgramState::Instance());
}

TEST(ProgramState, TempFolderFromEnvironment) {
    const char* old = std::getenv("TMPDIR");
    // getenv's pointer may be invalidated by a later setenv, so the old value is copied before
    // TMPDIR is changed.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", "/var/tmp/x", 1);
    // An absolute TMPDIR is used with one slash added at the end.
    EXPECT_EQ(DefaultTempFolderPath(), "/var/tmp/x/");
    setenv("TMPDIR", "relative", 1);
    // A relative TMPDIR is ignored in favour of /tmp/, just as when it is unset.
    EXPECT_EQ(DefaultTempFolderPath(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(DefaultTempFolderPath(), "/tmp/");
    // TMPDIR is restored only if it existed; otherwise the unsetenv above already left it unset.
    if (old) setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace torvane
