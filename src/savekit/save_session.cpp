/*
 * Keeps the state of one save and its end report. SaveReport tallies each file's outcome and the
 * unreadable folder sectors under one mutex, keeps a capped list of problems, and turns the counts
 * into the completion text. HashSet64 is a flat open-addressing set of 64-bit hashes that the
 * session keeps for the files of a save. SaveSession holds the destination, the stop flag and its
 * cause, the current item shown to the dialog, and the answers given for all files. ResetForSave
 * clears these between saves; the external stop callbacks and the destination are kept.
 */
#include "savekit/save_session.h"

namespace torvane {

void SaveReport::Add(FileOutcome outcome, const std::string& path, const std::string& detail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The outcome's enum value indexes counts_, which has one slot for each of the seven outcomes.
    ++counts_[static_cast<int>(outcome)];
    // Written files never enter the list, and past kMaxListed entries only the counts still grow.
    if (outcome != FileOutcome::Written && problems_.size() < kMaxListed)
        problems_.push_back(SaveProblem{path, outcome, detail});
}

void SaveReport::AddUnreadableFolder(const std::string& path, std::uint64_t sectors)
{
    // A folder with zero unreadable sectors is neither summed nor listed.
    if (sectors == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    unreadableFolderSectors_ += sectors;
    if (unreadableFolders_.size() < kMaxListed)
        unreadableFolders_.push_back(UnreadableSaveFolder{path, sectors});
}

std::vector<UnreadableSaveFolder> SaveReport::UnreadableFolders() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unreadableFolders_;
}

std::uint64_t SaveReport::UnreadableFolderSectors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unreadableFolderSectors_;
}

void SaveReport::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : counts_)
        c = 0;
    problems_.clear();
    unreadableFolderSectors_ = 0;
    unreadableFolders_.clear();
}

std::uint64_t SaveReport::Count(FileOutcome outcome) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[static_cast<int>(outcome)];
}

std::uint64_t SaveReport::Files() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t n = 0;
    for (auto c : counts_)
        n += c;
    return n;
}

std::uint64_t SaveReport::FilesOnDestination() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Written, Unreadable and Incomplete are the outcomes that leave a file behind; Skipped,
    // GivenUp, Failed and NotSaved do not.
    return counts_[static_cast<int>(FileOutcome::Written)] + counts_[static_cast<int>(FileOutcome::Unreadable)] +
           counts_[static_cast<int>(FileOutcome::Incomplete)];
}

std::vector<SaveProblem> SaveReport::Problems() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
}

bool SaveReport::AllWritten() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexes 1 to 6 are every outcome except Written (0), so any one of them that is not zero
    // ends success.
    for (int i = 1; i < 7; ++i)
        if (counts_[i] != 0)
            return false;
    return unreadableFolderSectors_ == 0;
}

std::string SaveReport::CompletionText(bool stopped, std::uint64_t filesCounted) const
{
    // For example, filesCounted 5 with no Written count rules out the success text even when
    // nothing else was recorded and AllWritten() holds.
    const bool noneWritten = filesCounted != 0 && Count(FileOutcome::Written) == 0;
    // Nothing the save was given held a file (every folder empty, nothing
    // found, nothing ticked that could be written): no success to claim.
    if (!stopped && filesCounted == 0 && Files() == 0 && AllWritten())
        return kNothingSavedText;
    // With filesCounted 0 and three files recorded as Written, and nothing else, this returns the
    // success text.
    if (!stopped && AllWritten() && !noneWritten)
        return kSaveSuccessText;
    // Each Count call takes the lock on its own, so the lines are read one at a time.
    auto n = [this](FileOutcome o) { return std::to_string(Count(o)); };
    std::string text = stopped ? "Saving was stopped.\n\n" : "Saving has finished with problems.\n\n";
    text += "Files written: " + n(FileOutcome::Written) + "\n";
    auto line = [&](FileOutcome o, const char* label) {
        if (Count(o) != 0)
            text += std::string(label) + n(o) + "\n";
    };
    line(FileOutcome::Unreadable, "Files written with unreadable sectors (zeros in their place): ");
    line(FileOutcome::Incomplete, "Files incomplete: ");
    line(FileOutcome::Skipped, "Files skipped (name conflict): ");
    line(FileOutcome::GivenUp, "Files given up (path too long): ");
    line(FileOutcome::Failed, "Files failed: ");
    line(FileOutcome::NotSaved, "Invalid entries (not saved): ");
    if (const std::uint64_t sectors = UnreadableFolderSectors(); sectors != 0)
        text +=
            "Folder sectors that could not be read (the files they held are not saved): " + std::to_string(sectors) +
            "\n";
    // Files the save set out to write that never got an outcome (a
    // destination that could not be used ends the save before them).
    const std::uint64_t reached = Files();
    // For example, 10 files counted and 7 outcomes recorded add "Files not saved: 3".
    if (filesCounted > reached)
        text += "Files not saved: " + std::to_string(filesCounted - reached) + "\n";
    return text;
}

std::size_t HashSet64::Slot(std::uint64_t hash) const
{
    // Fibonacci hashing spreads hashes whose low bits alike over the table.
    const std::size_t mask = slots_.size() - 1;
    // The table size is always a power of two (64, then doubled), so the mask keeps the slot in
    // range.
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

bool HashSet64::Insert(std::uint64_t hash)
{
    // 0 marks an empty slot, so 0 is stored as 1, and 0 and 1 count as the same member.
    if (hash == 0)
        hash = 1;
    // Growing before the insert keeps the table at most half full, so every probe loop meets an
    // empty slot and ends. For example, with count 32 and 64 slots, 33*2 = 66 > 64 rehashes into
    // 128.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
        for (std::uint64_t h : old)
            if (h != 0)
                for (std::size_t i = Slot(h);; i = (i + 1) & (slots_.size() - 1))
                    if (slots_[i] == 0) {
                        slots_[i] = h;
                        break;
                    }
    }
    // Linear probing: the hash is found, or the first empty slot in its run takes it.
    for (std::size_t i = Slot(hash);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == hash)
            return false;
        if (slots_[i] == 0) {
            slots_[i] = hash;
            ++count_;
            return true;
        }
    }
}

bool HashSet64::Contains(std::uint64_t hash) const
{
    if (hash == 0)
        hash = 1;
    // Before the first Insert there is no table, and Slot would mask with a size of zero.
    if (slots_.empty())
        return false;
    for (std::size_t i = Slot(hash);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == hash)
            return true;
        if (slots_[i] == 0)
            return false;
    }
}

void HashSet64::Clear()
{
    slots_.clear();
    // Frees the table's memory; the next Insert starts again at 64 slots.
    slots_.shrink_to_fit();
    count_ = 0;
}

SaveSession::SaveSession(TargetFileSystem& fs, SaveQuestions* questions) : fs_(fs), questions_(questions) {}

void SaveSession::SetDestination(std::string folder)
{
    // An empty folder becomes "/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    destination_ = std::move(folder);
    fs_.TrustFolder(destination_);
}

void SaveSession::SetExternalStop(std::function<bool()> stopped, std::function<void()> requestStop)
{
    externalStopped_ = std::move(stopped);
    externalStop_ = std::move(requestStop);
}

bool SaveSession::StopRequested() const
{
    return stop_.load() || (externalStopped_ && externalStopped_());
}

void SaveSession::RequestStop(SaveStopCause cause)
{
    SaveStopCause none = SaveStopCause::None;
    // Only the first cause is kept; later requests still set the flag but leave the cause as it
    // was.
    cause_.compare_exchange_strong(none, cause);
    stop_ = true;
    if (externalStop_)
        externalStop_();
}

bool SaveSession::StoppedByUser() const
{
    if (!StopRequested())
        return false;
    const SaveStopCause cause = cause_.load();
    // A stop with cause None, such as one seen only through the external flag, counts as the
    // user's.
    return cause != SaveStopCause::DestinationFull && cause != SaveStopCause::SourceGone;
}

void SaveSession::ShowMessageOnce(const std::string& text)
{
    // Texts already shown in this save are dropped; the set is emptied by ResetForSave.
    if (!messagesShown_.insert(text).second)
        return;
    if (questions_)
        questions_->ShowMessage(text);
}

void SaveSession::SetCurrentItem(std::string name, std::string path)
{
    // The texts before are freed after the lock is let go.
    std::lock_guard<std::mutex> lock(currentMutex_);
    currentName_.swap(name);
    currentPath_.swap(path);
}

std::optional<std::pair<std::string, std::string>> SaveSession::TryCurrentItem() const
{
    // Returns nothing rather than waiting while the worker holds the lock.
    std::unique_lock<std::mutex> lock(currentMutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return std::nullopt;
    return std::pair<std::string, std::string>{currentName_, currentPath_};
}

std::pair<std::string, std::string> SaveSession::CurrentItem() const
{
    std::lock_guard<std::mutex> lock(currentMutex_);
    return {currentName_, currentPath_};
}

void SaveSession::ResetForSave()
{
    replaceAnswer = ReplaceAnswer::Overwrite;
    longPathRedirectFolder.clear();
    longPathApplyAll = false;
    longPathIgnoreAll = false;
    shortenedTargets.clear();
    renameFrom.clear();
    shortNameFrom.clear();
    failedFolders.clear();
    writtenFiles.Clear();
    messagesShown_.clear();
    // The stop flag and cause are reset, but the external stop callbacks stay set.
    stop_ = false;
    cause_ = SaveStopCause::None;
    skip_.skip = false;
    counters_.ResetProgress();
    report_.Clear();
}

}  // namespace torvane
