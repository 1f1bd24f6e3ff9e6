/*
 * Builds the program's fixed texts and puts them together into the ProgramState singleton. The
 * texts are the search-mode captions, the scan-log file filter, the shared dialog messages and the
 * contact links. The ProgramState constructor calls these builders while it initialises its const
 * members. The contact and message builders take the display name that was already stored in an
 * earlier member. Instance() creates the object the first time any thread asks for it. After that,
 * every caller reads the same texts and the same atomics.
 */
#include "base/program_state.h"

#include "base/text_routines.h"
#include "torvane_build_options.h"

#include <cstdlib>

namespace torvane {

// Signature is the only mode whose caption comes from the caller: "Sig" gives "Sig Search". None,
// and any number cast into the enum outside its five named modes, falls to the default branch and
// yields an empty string.
std::string RecoveryModeText(RecoveryMode recoveryMode, std::string_view signatureModeText)
{
    switch (recoveryMode) {
    case RecoveryMode::Basic: return "Basic Search";
    case RecoveryMode::Deep: return "Deep Search";
    case RecoveryMode::Photo: return "Photo Search";
    case RecoveryMode::Video: return "Video Search";
    case RecoveryMode::Signature: return std::string(signatureModeText) + " Search";
    default: return {};
    }
}

// The extension appears twice, once in the shown caption and once in the pattern, and the filter
// keeps a trailing '|'. For example, "VQL" gives "Scanning Log File (*.VQL)|*.VQL|".
std::string BuildScanLogFileFilter(std::string_view ext) {
    const std::string e(ext);
    return "Scanning Log File (*." + e + ")|*." + e + "|";
}

// ExitQuestionText is the only text that uses the display name. With "Torvane (Freeware)" it reads
// "Do you want to exit from Torvane (Freeware)?". CarvingCompletionText is not set here and stays
// empty.
SharedMessageTexts BuildSharedMessageTexts(std::string_view programDisplayName) {
    SharedMessageTexts t;
    t.ScanRunningStopHintText =
        "The Disk scanning process is still going on.\n\nPlease allow the scanning process to be completed or you "
        "can also stop the scanning by clicking on 'Stop Search' button.";
    t.ScanRunningSaveDataText =
        "The Disk scanning process is still going on.\n\nTo save the recovered data, please allow the scanning "
        "process to be completed.";
    t.ScanRunningSaveLogText =
        "The Disk scanning process is still going on.\n\nTo save the scanning log file of recovery, please allow the "
        "scanning process to be completed.";
    t.SaveLogBeforeScanText =
        "To save the scanning Log file of recovery, first you need to scan the drive and recover the lost data.";
    t.InvalidScanLogText =
        "The selected scanning log file is invalid. The recovery cannot continue with this log file.\n\nPlease select "
        "the drive to continue with recovery.";
    t.SaveDestinationFailedText =
        "Unable to continue saving recovered data.\n\nEither Destination Drive is inaccessible.\n\nOR\n\nThere is no "
        "free space available in drive to save recovered data.";
    t.SectorRangeHelpText =
        "'Sector Range' option provides the facility to choose the range of Start and End sectors of storage media to "
        "recover lost data.\n\nPlease drag Left and Right edges of Slider to enter sector range.\n\nYou can also enter "
        "these values manually.";
    t.SelectPhysicalDriveText = "Please select the Physical Drive to search deleted or missing Partitions.";
    t.DriveUnavailableText =
        "Selected drive may not available for recovery. Please check drive is properly connected.";
    t.StopSearchQuestionText = "Do you want to stop searching?";
    t.StopPartitionSearchQuestionText = "Do you want to stop searching partition?";
    t.ExitQuestionText = "Do you want to exit from " + std::string(programDisplayName) + "?";
    t.EndSectorOrderText = "The value of 'End Sector' should be greater than 'Start Sector' of the Drive.";
    t.SelectDriveText = "Please select the Drive from which you want to recover data.";
    t.RefreshDuringScanText =
        "Disk scanning process is in progress.\n\nYou can refresh the list of Drives only before starting the "
        "scanning process.";
    t.OriginalMediaMovedText =
        "Original Media has been moved or removed.\n\nThe drive from which selected scanning Log file was saved, "
        "seems to be moved or disconnected. Recovery for selected drive cannot continue with this log file. Please "
        "select the correct drive from tree and continue with recovery.";
    t.SaveLogQuestionText =
        "Do you want to save scanning log file?\n\nYou can use the scanning log to directly load the recovery results "
        "without scanning the drive again.";
    t.SelectDriveScanNowText =
        "Please select the Drive from which you want to recover data.\nIn case of Deleted or missing Partitions, click "
        "on 'Search More Partitions' button to find lost drives.\nSelect the Drive and click on 'Scan Now' button to "
        "continue...";
    t.SelectDriveNextText =
        "Please select the Drive from which you want to recover data.\nIn case of Deleted or missing Partitions, click "
        "on 'Search More Partitions' button to find lost drives.\nSelect the Drive and click on 'Next' button to "
        "continue...";
    t.SelectFilesToSaveText =
        "\nPlease Select the Files and Folders and Click on 'Save Data' button to recover your data.";
    t.ViewRecoveredDataText =
        "To view the recovered Data, please click on 'Open Containing Folder' button. Or\nClick on 'Back' button to "
        "select another disk for recovery.";
    t.StopRecoveryHintText =
        "\nTo Stop recovery, click on 'Stop Search' button or please wait for the process to be completed.";
    t.StopSearchAdviceText =
        "You can stop searching Files and Folders by clicking on 'Stop Search' button.\nHowever, it is strongly "
        "recommended that you should allow the software to complete the searching Process.";
    t.StopSavingAdviceText =
        "To stop saving Data press 'Stop' button or Please wait for the process to be completed. It is strongly "
        "recommended that you should allow the software to complete the saving of Data.";
    return t;
}

namespace {

// The search resumes just past the inserted text, so a replacement is never scanned again.
// Replacing " " with "%20" in "a b" leaves pos at 4, past the end, and the loop stops. The callers
// here always pass a non-empty `from`.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// Blanks, line breaks and quotes cannot stand in a mail link as they are.
std::string EscapeMailLink(std::string link) {
    // Only "\r\n" pairs, blanks and double quotes are rewritten. '%' is left alone, so the "%0A"
    // sequences already written in the body stay as they are.
    link = ReplaceAll(std::move(link), "\r\n", "%0A");
    link = ReplaceAll(std::move(link), " ", "%20");
    return ReplaceAll(std::move(link), "\"", "%22");
}

}  // namespace

// The link is assembled with plain blanks, which EscapeMailLink then turns into "%20". For
// example, the name "Torvane (Freeware)" makes the subject "Torvane%20(Freeware)%20Question". The
// line breaks in the body are written directly as "%0A".
std::string BuildSupportMailLink(std::string_view supportEmail, std::string_view programDisplayName) {
    const std::string name(programDisplayName);
    std::string link = "mailto:" + std::string(supportEmail) + "?subject=" + name +
                       " Question&body=Dear Customer Support,%0A%0AI am having Difficulties in using " + name +
                       ". %0A%0AMy Order ID is (Required):  %0A%0AMy Operating system is: %0A%0AI am using following "
                       "security/Antivirus/Firewall Software in My Machine: %0A%0AThe Hardware Configuration details "
                       "of My Machine in which I am running the software are: %0A%0A%0AThe details of my Storage "
                       "media (from which I am trying to recover data) are as follows: %0AMedia Type: %0AStorage "
                       "Capacity: %0AManufacturer: %0A%0APossible cause of Data Loss (if known): %0AError message (if "
                       "any): %0A%0AMore Details of problem with screenshot (if any): %0A";
    return EscapeMailLink(std::move(link));
}

// The three views point at the build-option constants from torvane_build_options.h.
// BuildContactTexts copies them into its own strings.
ContactAddresses BuiltContactAddresses() {
    return ContactAddresses{build::kSupportEmail, build::kWebsite, build::kReviewPage};
}

namespace {

// Blanks around a configured address are no part of it.
std::string TrimmedAddress(std::string_view text) {
    while (!text.empty() && IsCBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsCBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// An address that is empty or made only of blanks trims to an empty string. In that case
// SupportEmailText and SupportMailLink both stay empty, so HasSupportEmail() is false. The mail
// link is built from the trimmed address, so surrounding blanks never reach the "mailto:" text.
// The website and review page are just trimmed copies.
ContactTexts BuildContactTexts(std::string_view programDisplayName, const ContactAddresses& addresses) {
    ContactTexts c;
    const std::string email = TrimmedAddress(addresses.supportEmail);
    if (!email.empty()) {
        c.SupportEmailText = email;
        c.SupportMailLink = BuildSupportMailLink(email, programDisplayName);
    }
    c.WebsiteLink = TrimmedAddress(addresses.website);
    c.ReviewLink = TrimmedAddress(addresses.reviewPage);
    return c;
}

// ---- the state -----------------------------------------------------------------

std::string DefaultTempFolderPath() {
    // TMPDIR is used only when it starts with '/'. An unset, empty or relative value falls back to
    // "/tmp".
    const char* env = std::getenv("TMPDIR");
    std::string path = (env != nullptr && env[0] == '/') ? std::string(env) : std::string("/tmp");
    // Callers can append a file name directly: "/var/tmp" becomes "/var/tmp/", while "/tmp/" is
    // left unchanged.
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Members are initialised in the order they are declared in the class. ProgramDisplayName comes
// before Contacts and Messages, so it is already built when they read it. If a field is moved in
// the class, those builders could read a string that has not been constructed yet.
ProgramState::ProgramState()
    : ProgramDisplayName(kEditionProfile.ProgramDisplayName),
      ScanLogFileFilter(BuildScanLogFileFilter(kEditionProfile.ScanLogExtension)),
      SignatureModeText("Signature"),
      Contacts(BuildContactTexts(ProgramDisplayName, BuiltContactAddresses())),
      Messages(BuildSharedMessageTexts(ProgramDisplayName)),
      TempFolderPath(DefaultTempFolderPath()) {}

// A function-local static is initialised once, even when several threads make the first call at
// the same time. Every later call returns the same object.
ProgramState& ProgramState::Instance() {
    // Never destroyed: workers may still be reading it while the process ends.
    static ProgramState* const instance = new ProgramState();
    return *instance;
}

}  // namespace torvane
