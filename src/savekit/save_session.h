// The state of one save: the destination, the answers the user gave for all
// files (name conflicts, too-long paths), the counters, the stop and skip
// requests, and the end report that says what became of every file.
//
// The save worker owns the session. Questions go to a SaveQuestions
// implementation: the save job turns them into blocking requests to the GUI
// thread; tests answer them directly.
#pragma once

#include "savekit/save_progress.h"
#include "savekit/save_target.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace torvane {

// The answers of the Replace dialog (ReplaceAnswer); Cancel skips the file
// and stops the save.
enum class ReplaceAnswer : int {
    Overwrite = 0,
    Skip = 1,
    OverwriteAll = 2,
    SkipAll = 3,
    Rename = 4,
    RenameAll = 5,
    Cancel = 6,
};

struct ReplaceReply {
    ReplaceAnswer answer = ReplaceAnswer::Skip;
    std::string path;   // Rename: the new path (the proposal, maybe edited by the user)
};

// The choices of the "Destination Path too long" dialog.
enum class TooLongChoice : int { Ignore = 0, Move = 1, Browse = 2 };

struct TooLongReply {
    TooLongChoice choice = TooLongChoice::Ignore;
    bool applyAll = false;
    std::string browsedFolder;   // Browse: the folder chosen
};

class SaveQuestions {
public:
    virtual ~SaveQuestions() = default;
    // A file named `existing` is in the way; `proposed` is the first free rename.
    virtual ReplaceReply AskReplace(const std::string& existing, const std::string& proposed) = 0;
    virtual TooLongReply AskTooLong(const std::string& path) = 0;
    // A message the user must see (the destination is full, the source is gone).
    virtual void ShowMessage(const std::string& /*text*/) {}
};

// What became of one file.
enum class FileOutcome {
    Written,        // complete and byte for byte as read
    Unreadable,     // complete, with unreadable sectors written as zeros
    Incomplete,     // partial: stopped, skipped, or its data run past the volume
    Skipped,        // a name conflict answered Skip (or Cancel)
    GivenUp,        // too long a path, answered Ignore
    Failed,         // could not be created or written
    NotSaved,       // an index duplicate whose target exists
};

struct SaveProblem {
    std::string path;
    FileOutcome outcome = FileOutcome::Failed;
    std::string detail;
};

// Sectors of a folder that a save could not read: the files whose entries
// they held are not saved (the save never learnt of them).
struct UnreadableSaveFolder {
    std::string path;  // where the folder's files go
    std::uint64_t sectors = 0;
};

// The end report of a save.
class SaveReport {
public:
    void Add(FileOutcome outcome, const std::string& path, const std::string& detail = {});
    // Sectors of the folder saved to `path` that could not be read.
    void AddUnreadableFolder(const std::string& path, std::uint64_t sectors);
    // The folders with unreadable sectors, in the order met (at most kMaxListed).
    std::vector<UnreadableSaveFolder> UnreadableFolders() const;
    std::uint64_t UnreadableFolderSectors() const;
    void Clear();
    std::uint64_t Count(FileOutcome outcome) const;
    std::uint64_t Files() const;   // every file with an outcome
    // Files the save left on the destination: written whole, with unreadable
    // sectors as zeros, or in part.
    std::uint64_t FilesOnDestination() const;
    // Problems in the order met (written files are not listed); at most
    // kMaxListed are kept, the counts are always complete.
    std::vector<SaveProblem> Problems() const;
    static constexpr std::size_t kMaxListed = 10000;
    // True when every file was written completely, every folder sector could
    // be read, and nothing else happened.
    bool AllWritten() const;
    // The completion text: the success text when every file was written
    // completely, otherwise the counts. `filesCounted` is the number of files
    // the save set out to write (0: not known): when files were counted and
    // not one was written, the save did not succeed whatever was recorded.
    // A save that met no file at all (and no folder it could not read) ends
    // with kNothingSavedText, never with the success text.
    std::string CompletionText(bool stopped, std::uint64_t filesCounted = 0) const;

private:
    mutable std::mutex mutex_;
    std::uint64_t counts_[7] = {};
    std::vector<SaveProblem> problems_;
    std::uint64_t unreadableFolderSectors_ = 0;
    std::vector<UnreadableSaveFolder> unreadableFolders_;
};

// Why a save stopped before its end.
enum class SaveStopCause {
    None,             // it did not stop (or only the job's own stop flag says so)
    User,             // the user's Stop, or Cancel in the Replace question
    DestinationFull,  // the destination could not take more (full, read-only, failing)
    SourceGone,       // the source device can no longer be read
};

inline constexpr char kSaveSuccessText[] = "Recovered data has been saved successfully.";
inline constexpr char kNothingSavedText[] =
    "No file was saved: the items selected hold no file that could be written.\n\nFiles written: 0\n";
inline constexpr char kDestinationFullText[] =
    "Unable to continue saving recovered data.\n\nEither Destination Drive is inaccessible.\n\nOR\n\n"
    "There is no free space available in drive to save recovered data.";
inline constexpr char kSourceGoneText[] = "The source device can no longer be read.";
inline constexpr char kMiscFolderLeaf[] = "KZU_Miscellaneous";

// A set of 64-bit hashes in one flat table (open addressing, at most half
// full): 16 bytes a member at most, where a node set takes 40, for the files
// of a save of millions.
class HashSet64 {
public:
    // True when `hash` was not in the set.
    bool Insert(std::uint64_t hash);
    bool Contains(std::uint64_t hash) const;
    bool Empty() const { return count_ == 0; }
    void Clear();

private:
    std::size_t Slot(std::uint64_t hash) const;
    std::vector<std::uint64_t> slots_;  // 0: empty (a hash of 0 is kept as 1)
    std::size_t count_ = 0;
};

// Work a save does between two files of a folder: the tree walk fetches
// ahead there what it reads when it comes to the next folder. A saver calls
// SaveSession::BetweenFiles() once for each file of a folder it meets.
class BetweenFilesWork {
public:
    virtual void Step() = 0;

protected:
    ~BetweenFilesWork() = default;
};

class SaveSession {
public:
    explicit SaveSession(TargetFileSystem& fs = PosixTargetFileSystem(), SaveQuestions* questions = nullptr);

    // The destination folder, kept ending in "/".
    void SetDestination(std::string folder);
    const std::string& Destination() const { return destination_; }

    TargetFileSystem& Fs() { return fs_; }
    SaveQuestions* Questions() { return questions_; }

    // Stop: a request from the dialog, the Replace dialog's Cancel, a full
    // destination. `external` (e.g. the job's stop request) is tested too.
    void SetExternalStop(std::function<bool()> stopped, std::function<void()> requestStop);
    bool StopRequested() const;
    void RequestStop(SaveStopCause cause = SaveStopCause::User);
    // True when the save stopped because the user asked it to; a destination
    // that filled up or a source that went away end a save with problems,
    // not a stopped one.
    bool StoppedByUser() const;
    SkipRequest& Skip() { return skip_; }

    SaveCounters& Counters() { return counters_; }
    SaveReport& Report() { return report_; }

    // Shows `text` once per save (the destination-full message is shared by
    // every writer; the user sees it one time).
    void ShowMessageOnce(const std::string& text);

    // The answers given for all files (reset for every save).
    ReplaceAnswer replaceAnswer = ReplaceAnswer::Overwrite;
    std::string longPathRedirectFolder;
    bool longPathApplyAll = false;
    bool longPathIgnoreAll = false;
    // Targets given a shortened name in this save (kept unique).
    std::set<std::string> shortenedTargets;
    // Where the search for a free name starts again, per target: the number
    // last handed out for that target ("_zq_N" renames, "~(N)" short names).
    // Names in use within one save only ever become more, so every number
    // below it is taken still, and a thousand files of one name cost a
    // thousand tests, not half a million.
    std::unordered_map<std::string, std::uint64_t> renameFrom;
    std::unordered_map<std::string, std::uint64_t> shortNameFrom;
    // Folders already reported as impossible to create in this save.
    std::set<std::string> failedFolders;
    // The files this save wrote, by the hash of their folder's path and
    // their name as a destination that folds case and refuses some
    // characters sees it: an "overwrite" answer never replaces one.
    HashSet64 writtenFiles;

    // Clears the answers, the counters of progress and the report.
    void ResetForSave();

    // The report's completion text, given the files counted for this save.
    std::string CompletionText(bool stopped) const
    {
        return report_.CompletionText(stopped, counters_.totalFiles.load());
    }

    // The work done between files (null: none); the walk that sets it
    // clears it before it returns.
    void SetBetweenFilesWork(BetweenFilesWork* work) { betweenFiles_ = work; }
    bool HasBetweenFilesWork() const { return betweenFiles_ != nullptr; }
    void BetweenFiles()
    {
        if (betweenFiles_)
            betweenFiles_->Step();
    }

    // The file or folder being written, for the dialog's name and path labels.
    void SetCurrentItem(std::string name, std::string path);
    std::pair<std::string, std::string> CurrentItem() const;
    // The same without waiting: nothing while the worker is setting it (the
    // saving window's timer shows the next one; a worker below the window's
    // priority may be held up inside even so short a hold on a busy machine).
    std::optional<std::pair<std::string, std::string>> TryCurrentItem() const;

private:
    TargetFileSystem& fs_;
    SaveQuestions* questions_;
    std::atomic<SaveStopCause> cause_{SaveStopCause::None};
    std::string destination_;
    std::atomic<bool> stop_{false};
    std::function<bool()> externalStopped_;
    std::function<void()> externalStop_;
    SkipRequest skip_;
    SaveCounters counters_;
    SaveReport report_;
    std::set<std::string> messagesShown_;
    BetweenFilesWork* betweenFiles_ = nullptr;
    mutable std::mutex currentMutex_;
    std::string currentName_, currentPath_;
};

}  // namespace torvane
