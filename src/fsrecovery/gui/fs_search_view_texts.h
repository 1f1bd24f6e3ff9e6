// The texts and small conversions the file-system search view's files share.
#pragma once

#include "base/program_state.h"

#include <QString>

#include <string>

namespace torvane::basic_view_detail {

// Returns the program-wide message texts by reference, so each view reads the same shared strings.
inline const SharedMessageTexts& Texts()
{
    return ProgramState::Instance().Messages;
}

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
inline QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// These constants are read with QString::fromLatin1, so they must keep to Latin-1 characters.
inline constexpr char kSaveBeforeScanText[] =
    "Saving function is not available at this step.\n\nTo save recovered data, first you need to scan the drive and "
    "recover the lost data.\n\nSelect the Drive from tree and click next to continue.";
inline constexpr char kLoadLogDuringScanText[] =
    "The Disk scanning process is still going on.\n\nIf you want to load the recovery results from scanning log file, "
    "you can cancel the scanning by clicking on 'Stop Search' button.";
inline constexpr char kLoadLogLaterText[] =
    "Recovery log cannot be loaded at this stage.\n\nTo load the recovery results from scanning log file, click on "
    "'Back' button and Load Log from previous screen.";
inline constexpr char kStopWaitText[] = "It may take a while, Please wait...";
inline constexpr char kNoTemporaryFolderText[] = "The temporary folder for opened files cannot be created.";
// Callers fill %1 with the copied file's path through QString::arg.
inline constexpr char kNoApplicationText[] =
    "No application could be started to open the file. A copy of it is kept as \"%1\" until the program ends.";

}  // namespace torvane::basic_view_detail
