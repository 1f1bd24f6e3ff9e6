// The kind of search the program runs: none, Basic, Deep, Photo, Video or
// signature search.
#pragma once

namespace torvane {

// The search a dialog, a session or a scan result belongs to. The numbers
// are the ones the scan log and the drive list's "Search Mode" rows use, and
// the numbers in the main window's button object names ("ModeButton2").
enum class RecoveryMode : int {
    None = 0,
    Basic = 1,      // Basic Search: one volume's own structures
    Deep = 2,       // Deep Search: sweeps a whole range for file systems and folders
    Photo = 3,      // Photo Search
    Video = 4,      // Video Search (signature dialog, mode text "Video")
    Signature = 5,  // signature search (mode text SignatureModeText)
};

// The number a mode is stored and shown as.
constexpr int RecoveryModeNumber(RecoveryMode mode) { return static_cast<int>(mode); }

// The mode a stored number stands for; None for a number no mode has.
constexpr RecoveryMode RecoveryModeOfNumber(int number)
{
    return number >= RecoveryModeNumber(RecoveryMode::None) && number <= RecoveryModeNumber(RecoveryMode::Signature)
               ? static_cast<RecoveryMode>(number)
               : RecoveryMode::None;
}

// Basic, Deep, Photo, Video and signature search: a search dialog is open.
constexpr bool IsSearchMode(RecoveryMode mode)
{
    return mode >= RecoveryMode::Basic && mode <= RecoveryMode::Signature;
}

}  // namespace torvane
