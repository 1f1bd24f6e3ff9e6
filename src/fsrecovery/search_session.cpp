/*
 * SearchSession owns one search's found results, file-list rows and volume set, and runs the jobs
 * that fill or read them: the basic or deep scan, the listing of a folder, the naming of lost
 * sub-folders, the scan log's save and load, and the opening of a found file. Most operations
 * follow the same shape: Prepare resets state and builds the job, Start runs it on its worker,
 * RunXHere runs it on the calling thread with the observer silenced, and Finish joins it and
 * copies what it found (partition, volumes) into the session. Every job reports into one Reports
 * object: workers store texts, progress and live folder names under its mutex, the dialog's timer
 * takes them with TakeScanDisplay, and job ends reach the observer through its End members.
 * AnyJobRunning keeps most jobs from overlapping, and a running naming job is stopped or chained
 * before a listing or a log save begins.
 */
#include "fsrecovery/search_session.h"

#include "fsrecovery/fs_module_table.h"
#include "results/file_list_rows.h"

#include <algorithm>
#include <array>
#include <utility>

namespace torvane {

// Where the session's jobs report: keeps the scan's latest texts for the
// dialog's timers and passes the ends on to the observer.
class SearchSession::Reports final : public ScanSink, public ResultsEvents {
public:
    // ---- ScanSink (the scan's worker)
    void StepText(const std::string& text) override
    {
        // Each text setter takes the mutex and raises changed_; Take hands that flag to the dialog
        // as textsChanged and clears it, so texts are only redrawn after a worker wrote one.
        std::lock_guard<std::mutex> lk(mutex_);
        step_ = text;
        changed_ = true;
    }
    void StatusText(const std::string& text) override
    {
        std::lock_guard<std::mutex> lk(mutex_);
        status_ = text;
        changed_ = true;
    }
    void ParamsCounterChanged(const ParamsCounter& counter) override
    {
        std::lock_guard<std::mutex> lk(mutex_);
        params_ = counter;
        changed_ = true;
    }
    void LoadingTree(bool shown) override
    {
        std::lock_guard<std::mutex> lk(mutex_);
        loadingTree_ = shown;
        changed_ = true;
    }
    void ProgressRange(std::uint64_t lo, std::uint64_t hi) override
    {
        // No lock here: the three progress values are atomics that Take reads one by one, and a
        // new range moves the position back to its low end.
        low_ = lo;
        high_ = hi;
        pos_ = lo;
    }
    void Progress(std::uint64_t pos) override { pos_ = pos; }
    // Names the scan worker reports and names the results store reports go into the same ring.
    void LiveItem(const std::string& name) override { OnLiveFolder(name); }
    void Message(const std::string& text) override
    {
        // The observer is read atomically and is null while RunQuietly runs, so messages from a
        // job run on the caller's thread are dropped.
        if (SearchSessionObserver* o = observer_.load())
            o->OnMessage(text);
    }
    void UnreadableFolder(const UnreadableFolderSectors& folder) override
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // Reports for the same folder are merged by adding sectors: 8 and then 16 for one folder
        // leave a single entry of 24; a folder not yet listed is appended.
        for (UnreadableFolderSectors& f : unreadable_)
            if (f.folder == folder.folder) {
                f.sectors += folder.sectors;
                return;
            }
        unreadable_.push_back(folder);
    }
    std::vector<UnreadableFolderSectors> Unreadable()
    {
        std::lock_guard<std::mutex> lk(mutex_);
        return unreadable_;
    }
    void Notice(const std::string& text) override
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // Each notice text is kept once, in the order it was first reported.
        if (std::find(notices_.begin(), notices_.end(), text) == notices_.end())
            notices_.push_back(text);
    }
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> lk(mutex_);
        return notices_;
    }

    // ---- ResultsEvents (whoever inserts folders)
    void OnLiveFolder(const std::string& name) override
    {
        // The dialog shows the latest hundred: they are kept in a ring whose
        // strings keep their room, so a scan that names every file it finds
        // neither allocates nor moves names per file.
        std::lock_guard<std::mutex> lk(mutex_);
        // The slot is reused in place; once 100 names have come in, each new one overwrites the
        // oldest.
        live_[liveNext_].assign(name);
        liveNext_ = (liveNext_ + 1) % live_.size();
        // The count is capped at the ring's size: after 150 names with no Take, liveNext_ is 50
        // and liveCount_ is 100, and the first 50 names are lost.
        liveCount_ = std::min(liveCount_ + 1, live_.size());
    }

    ScanDisplay Take()
    {
        ScanDisplay d;
        std::lock_guard<std::mutex> lk(mutex_);
        d.liveFolders.reserve(liveCount_);
        for (std::size_t i = 0; i < liveCount_; ++i)
            d.liveFolders.push_back(live_[(liveNext_ + live_.size() - liveCount_ + i) % live_.size()]);
        // Live names are handed out once each, while the texts and progress below are returned on
        // every Take.
        liveCount_ = 0;
        d.textsChanged = changed_;
        changed_ = false;
        d.step = step_;
        d.status = status_;
        d.paramsCounter = params_;
        d.loadingTree = loadingTree_;
        d.progressLow = low_.load();
        d.progressHigh = high_.load();
        d.progressPos = pos_.load();
        return d;
    }

    void Reset()
    {
        std::lock_guard<std::mutex> lk(mutex_);
        step_.clear();
        status_.clear();
        params_ = ParamsCounter{};
        loadingTree_ = false;
        liveCount_ = 0;
        unreadable_.clear();
        notices_.clear();
        // Raised so the next Take redraws the cleared texts; the ring's strings are not cleared,
        // only made unreachable by liveCount_ 0, so they keep their room.
        changed_ = true;
        low_ = high_ = pos_ = 0;
    }

    // Job ends, passed on as they come.
    class End final : public JobEvents {
    public:
        // Each End holds the observer callback for one kind of job, called through a pointer to
        // member; a stopped job's end is passed on like any other.
        End(Reports& reports, void (SearchSessionObserver::*call)()) : reports_(reports), call_(call) {}
        void OnFinished(bool /*stopped*/) override
        {
            if (SearchSessionObserver* o = reports_.observer_.load())
                (o->*call_)();
        }
        // An error reaches the observer as OnMessage, not as the job's end callback.
        void OnError(const std::string& what) override
        {
            if (SearchSessionObserver* o = reports_.observer_.load())
                o->OnMessage(what);
        }

    private:
        Reports& reports_;
        void (SearchSessionObserver::*call_)();
    };

    // Atomic because workers read it while the GUI thread sets it and RunQuietly swaps it out and
    // back.
    std::atomic<SearchSessionObserver*> observer_{nullptr};
    End scanEnd{*this, &SearchSessionObserver::OnScanEnded};
    End listEnd{*this, &SearchSessionObserver::OnListingEnded};
    End namingEnd{*this, &SearchSessionObserver::OnFoldersNamed};
    End logSaveEnd{*this, &SearchSessionObserver::OnLogSaved};
    End logLoadEnd{*this, &SearchSessionObserver::OnLogLoaded};
    End openEnd{*this, &SearchSessionObserver::OnFileOpenEnded};

private:
    std::mutex mutex_;
    std::string step_, status_;
    ParamsCounter params_;
    bool loadingTree_ = false;
    std::array<std::string, 100> live_;  // a ring: the latest names, liveCount_ of them before liveNext_
    std::size_t liveNext_ = 0;
    std::size_t liveCount_ = 0;
    std::vector<UnreadableFolderSectors> unreadable_;
    std::vector<std::string> notices_;
    bool changed_ = false;
    std::atomic<std::uint64_t> low_{0}, high_{0}, pos_{0};
};

// Names a folder's lost sub-folders off the GUI thread: the names come from
// the folder's directory entries on the device.
class SearchSession::NamingJob final : public Job {
public:
    // results_ is held by reference, so the session must outlive the job; the destructor stops and
    // waits so the worker never outlives its members.
    NamingJob(ScanResults& results, std::shared_ptr<FileSystemVolume> volume, TreeNodeId item, JobEvents* events)
        : Job(events), results_(results), volume_(std::move(volume)), item_(item)
    {
    }
    ~NamingJob() override { StopAndWait(); }

protected:
    void Run() override
    {
        // With no volume the run does nothing; the stop predicate lets PrepareChildren leave early
        // when Stop is asked.
        if (volume_)
            volume_->PrepareChildren(results_, item_, [this] { return StopRequested(); });
    }

private:
    ScanResults& results_;
    std::shared_ptr<FileSystemVolume> volume_;
    TreeNodeId item_;
};

// Whatever observer was set before the run is stored back afterwards, so a SetObserver made during
// the run is overwritten.
bool SearchSession::RunQuietly(Job& job)
{
    // The caller waits for the job itself: the observer hears of nothing.
    SearchSessionObserver* observer = reports_->observer_.exchange(nullptr);
    const bool ran = job.RunHere();
    reports_->observer_ = observer;
    return ran;
}

// False only when the job is still running after Wait returns; a job never started counts as
// ended.
bool SearchSession::JoinEnded(Job& job)
{
    if (job.Running())
        job.Wait();
    return !job.Running();
}

// The results store reports found folders into Reports, and the columns of the file list are
// chosen by the recovery mode.
SearchSession::SearchSession(torvane::RecoveryMode recoveryMode)
    : recoveryMode_(recoveryMode), reports_(std::make_unique<Reports>()), volumes_(std::make_shared<VolumeSet>())
{
    results_.SetRecoveryMode(recoveryMode_);
    results_.SetEvents(reports_.get());
    SetupResultColumns();
}

SearchSession::~SearchSession()
{
    // Every worker is ended before any job is destroyed, and the results store loses its pointer
    // to the sink last.
    StopAll();
    // The jobs go before the stores they write.
    openJob_.reset();
    loadLogJob_.reset();
    saveLogJob_.reset();
    namingJob_.reset();
    listJob_.reset();
    deepJob_.reset();
    scanJob_.reset();
    results_.SetEvents(nullptr);
}

void SearchSession::SetObserver(SearchSessionObserver* observer)
{
    reports_->observer_ = observer;
}

// Results exist when the tree's root has children or the file list has rows.
bool SearchSession::HasResults() const
{
    const TreeModel& tree = results_.Tree();
    const TreeNodeId root = tree.RootItem();
    return (root != kNoTreeNode && tree.ChildCount(root) > 0) || fileRows_.RowCount() > 0;
}

// ---- scanning ----------------------------------------------------------------------

void SearchSession::ResetForScan(const CurrentPartition& partition)
{
    // The naming job writes into the results about to be forgotten, so it is stopped and waited
    // for first.
    if (namingJob_)
        namingJob_->StopAndWait();
    listState_.Reset();
    fileRows_.Clear();
    listedItem_ = kNoTreeNode;
    fileRows_.ClearRowColors();
    volumes_->Clear();
    results_.ForgetResults();
    results_.FoundFolderCount = 0;
    results_.FoundFileCount = 0;
    results_.CurrentScanSector = 0;
    reports_->Reset();
    // Each scan counts up from 0; PrepareSaveLog needs a count that is not 0 and PrepareLoadLog
    // needs 0, so a log is loaded only before any scan.
    ++scanCount_;
    stoppedByUser_ = false;
    scanEndedByError_ = false;
    endBoxShown_ = false;
    resultsLogged_ = false;
    partition_ = partition;
    // Both old scan jobs are dropped because FinishScan prefers a deep job when one exists; a
    // basic scan after a deep one would otherwise be finished as deep.
    deepJob_.reset();
    scanJob_.reset();
    // The file systems an earlier Deep sweep found are not this scan's.
    deepTables_.Clear();
}

void SearchSession::PrepareScan(const CurrentPartition& partition)
{
    ResetForScan(partition);
    // The job reads the copy of the partition ResetForScan stored, reports into Reports and ends
    // through scanEnd.
    scanJob_ = std::make_unique<BasicScanJob>(results_, partition_, reports_.get(), &reports_->scanEnd);
    scanJob_->SetInterimInterval(interim_);
    scanJob_->SetAutomaticPartitionSearch(automaticSearch_);
}

bool SearchSession::StartScan(const CurrentPartition& partition)
{
    if (AnyJobRunning())
        return false;
    // In the Deep mode every scan start goes to the deep sweep.
    if (recoveryMode_ == torvane::RecoveryMode::Deep)
        return StartDeepScan(partition);
    PrepareScan(partition);
    return scanJob_->Start();
}

bool SearchSession::RunScanHere(const CurrentPartition& partition)
{
    if (AnyJobRunning())
        return false;
    PrepareScan(partition);
    scanJob_->SetInterimInterval(std::chrono::milliseconds(0));
    const bool ran = RunQuietly(*scanJob_);
    return ran && FinishScan();
}

bool SearchSession::StartDeepScan(const CurrentPartition& partition)
{
    if (AnyJobRunning())
        return false;
    ResetForScan(partition);
    deepJob_ = std::make_unique<DeepScanJob>(results_, deepTables_, partition_, reports_.get(), &reports_->scanEnd);
    deepJob_->SetAutomaticPartitionSearch(automaticSearch_);
    deepJob_->SetChunkSectors(deepChunk_);
    deepJob_->SetExtentRows(deepExtents_);
    // When a wrapper is set, it receives the sweeper made for the listed file-system kind and its
    // result is the one the job uses.
    if (deepSweeperWrap_)
        deepJob_->SetSweeper(deepSweeperWrap_(MakeDeepSweeper(partition_.Descriptor.ListedKind())));
    // A negative pass interval leaves the job's own; RunDeepScanHere uses 0 in that case instead.
    if (deepPass_.count() >= 0)
        deepJob_->SetTimedPassInterval(deepPass_);
    return deepJob_->Start();
}

bool SearchSession::RunDeepScanHere(const CurrentPartition& partition)
{
    if (AnyJobRunning())
        return false;
    ResetForScan(partition);
    deepJob_ = std::make_unique<DeepScanJob>(results_, deepTables_, partition_, reports_.get(), &reports_->scanEnd);
    deepJob_->SetAutomaticPartitionSearch(automaticSearch_);
    deepJob_->SetChunkSectors(deepChunk_);
    deepJob_->SetExtentRows(deepExtents_);
    if (deepSweeperWrap_)
        deepJob_->SetSweeper(deepSweeperWrap_(MakeDeepSweeper(partition_.Descriptor.ListedKind())));
    deepJob_->SetTimedPassInterval(deepPass_.count() >= 0 ? deepPass_ : std::chrono::milliseconds(0));
    const bool ran = RunQuietly(*deepJob_);
    return ran && FinishScan();
}

// False when there is no scan job or it has not ended. The job's partition replaces the session's,
// and the volume set is rebuilt from what the job found: several volumes for a deep sweep, tied to
// their top folders, and at most one for a basic scan.
bool SearchSession::FinishScan()
{
    if (deepJob_) {
        if (!JoinEnded(*deepJob_))
            return false;
        scanEndedByError_ = deepJob_->Failed() || deepJob_->EndedByError();
        partition_ = deepJob_->Partition();
        volumes_->Clear();
        for (const std::shared_ptr<FileSystemVolume>& volume : deepJob_->Volumes())
            volumes_->Add(volume);
        NoteTopFolderVolumes(results_, *volumes_);
        RefreshFoundFileCount();
        return true;
    }
    if (!scanJob_)
        return false;
    if (!JoinEnded(*scanJob_))
        return false;
    scanEndedByError_ = scanJob_->Failed() || scanJob_->EndedByError();
    partition_ = scanJob_->Partition();
    volumes_->Clear();
    if (std::shared_ptr<FileSystemVolume> volume = scanJob_->Volume())
        volumes_->Add(std::move(volume));
    RefreshFoundFileCount();
    return true;
}

// The file system's module decides who counts found files: Scan leaves the count the scan wrote,
// StoreAfterScan counts the store only once the scan has ended, any other source counts it now; an
// unknown kind counts as Scan.
void SearchSession::RefreshFoundFileCount()
{
    const FsModule* module = FindFsModule(results_.Kind());
    const FoundFileCountSource source = module ? module->foundFileCount : FoundFileCountSource::Scan;
    if (source == FoundFileCountSource::Scan || (source == FoundFileCountSource::StoreAfterScan && ScanRunning()))
        return;
    // Only tried: when the store is locked the count keeps its old value and the caller does not
    // block.
    auto lock = results_.TryLock();
    if (lock.owns_lock())
        results_.FoundFileCount = results_.FoundEntries().size();
}

void SearchSession::StopScan()
{
    // stoppedByUser_ is set only when a scan is actually running.
    if (!ScanRunning())
        return;
    stoppedByUser_ = true;
    if (scanJob_)
        scanJob_->Stop();
    if (deepJob_)
        deepJob_->Stop();
}

bool SearchSession::ScanRunning() const
{
    return (scanJob_ && scanJob_->Running()) || (deepJob_ && deepJob_->Running());
}

std::vector<UnreadableFolderSectors> SearchSession::UnreadableFolders() const
{
    return reports_->Unreadable();
}

std::string SearchSession::UnreadableFoldersText() const
{
    return UnreadableFolderSectorsText(reports_->Unreadable(), recoveryMode_ == torvane::RecoveryMode::Deep);
}

// Notices first, then the unreadable-folder text, each separated by a blank line: two notices A
// and B and text U give "A\n\nB\n\nU"; empty when neither exists.
std::string SearchSession::EndOfScanText() const
{
    std::string text;
    for (const std::string& notice : reports_->Notices())
        text += (text.empty() ? "" : "\n\n") + notice;
    if (const std::string unreadable = UnreadableFoldersText(); !unreadable.empty())
        text += (text.empty() ? "" : "\n\n") + unreadable;
    return text;
}

ScanDisplay SearchSession::TakeScanDisplay()
{
    return reports_->Take();
}

// ---- the file list ------------------------------------------------------------------

void SearchSession::SetupResultColumns()
{
    if (recoveryMode_ == torvane::RecoveryMode::Deep)
        SetupDeepResultColumns(fileRows_);
    else
        SetupBasicResultColumns(fileRows_);
}

std::optional<SaveRow> SearchSession::SaveRowOfList(int row) const
{
    // Rows that are neither folder nor file rows give no SaveRow.
    if (!IsFolderListRow(fileRows_, row) && !IsFileListRow(fileRows_, row))
        return std::nullopt;
    SaveRow r = SaveRowOfListRow(fileRows_, row, recoveryMode_ == torvane::RecoveryMode::Deep);
    // The file rows of a folder come from that folder's volume (the root's
    // rows may come from several: those name their volume themselves).
    const TreeModel& tree = results_.Tree();
    // Only file rows that name no volume of their own, listed under a folder other than the root;
    // when no volume holds that folder the key stays as the row gave it.
    if (!r.isFolder && r.volumeRow == 0 && listedItem_ != kNoTreeNode && tree.IsValid(listedItem_) &&
        tree.Parent(listedItem_) != kNoTreeNode) {
        if (const std::shared_ptr<FileSystemVolume> volume = volumes_->OfFolder(results_.FolderOfItem(listedItem_)))
            r.fsKey = volume->Key();
    }
    return r;
}

// Rows that give no SaveRow are dropped, so the result can be shorter than the input.
std::vector<SaveRow> SearchSession::SaveRowsOfList(const std::vector<int>& rows) const
{
    std::vector<SaveRow> saved;
    saved.reserve(rows.size());
    for (int row : rows)
        if (std::optional<SaveRow> r = SaveRowOfList(row))
            saved.push_back(std::move(*r));
    return saved;
}

void SearchSession::PrepareListing(TreeNodeId item)
{
    // The naming of a folder's lost sub-folders (the folder was opened)
    // renames folders the listing shows: it is asked to stop, and the listing
    // begins at its end, on the listing's worker (StartAfterNaming).
    if (namingJob_)
        namingJob_->Stop();
    FileListRequest request;
    request.item = item;
    request.recoveryMode = recoveryMode_;
    request.loadedFromLog = scanCount_ == 10;
    request.module = FindFsModule(results_.Kind());
    // The last listing's run is over; its worker may still be leaving, and
    // this is the GUI thread: it is joined elsewhere.
    DisposeOnceLeft(std::move(listJob_));
    listedItem_ = item;
    // The new job shares the volume set and writes into fileRows_ and listState_; it is built here
    // and started by the caller.
    listJob_ = std::make_unique<FileListPopulationJob>(results_, fileRows_, listState_, volumes_, request,
                                                       &reports_->listEnd);
}

bool SearchSession::StartListing(TreeNodeId item)
{
    // Refused while a listing, a log job or an open-file job runs.
    if (ListBusy() || LogJobRunning() || OpenFileRunning())
        return false;
    PrepareListing(item);
    return StartAfterNaming(*listJob_);
}

// A naming job that exists, running or not, is always chained to; the job starts directly only
// when there has been none.
bool SearchSession::StartAfterNaming(Job& job) { return namingJob_ ? job.StartAfter(*namingJob_) : job.Start(); }

bool SearchSession::RunListingHere(TreeNodeId item)
{
    if (ListBusy() || LogJobRunning() || OpenFileRunning())
        return false;
    PrepareListing(item);
    // Run on this thread, the listing cannot be chained, so the naming job's end is waited for
    // here.
    if (namingJob_)
        namingJob_->Wait();
    const bool ran = RunQuietly(*listJob_);
    return ran && FinishListing();
}

bool SearchSession::FinishListing()
{
    // With no listing ever prepared there is nothing to join, which counts as finished.
    if (!listJob_)
        return true;
    if (!JoinEnded(*listJob_))
        return false;
    return true;
}

void SearchSession::StopListing()
{
    if (listJob_)
        listJob_->Stop();
}

bool SearchSession::ListBusy() const
{
    return listJob_ && listJob_->Running();
}

// One naming job at a time, never during a scan, listing or log job, and only for a folder whose
// volume's module names lost folders; otherwise nothing happens.
void SearchSession::PrepareChildren(TreeNodeId item)
{
    if (ScanRunning() || ListBusy() || LogJobRunning() || item == kNoTreeNode)
        return;
    if (namingJob_ && namingJob_->Running())
        return;
    std::shared_ptr<FileSystemVolume> volume = volumes_->OfFolder(results_.FolderOfItem(item));
    if (!volume || !volume->Module() || !volume->Module()->namesLostFolders)
        return;
    namingJob_ = std::make_unique<NamingJob>(results_, std::move(volume), item, &reports_->namingEnd);
    namingJob_->Start();
}

// ---- saving ---------------------------------------------------------------------------

SaveRequest SearchSession::TreeSaveRequest()
{
    // The request shares the session's volume set; basicSearch is true in every mode but Deep.
    SaveRequest request;
    request.results = &results_;
    request.volumes = volumes_;
    request.basicSearch = recoveryMode_ != torvane::RecoveryMode::Deep;
    request.source = SaveSource::Tree;
    return request;
}

SaveRequest SearchSession::ListSaveRequest(std::vector<SaveRow> rows)
{
    SaveRequest request = TreeSaveRequest();
    request.source = SaveSource::List;
    request.rows = std::move(rows);
    const TreeModel& tree = results_.Tree();
    // The listed folder's unreadable sectors are attached only when the listed item is valid and
    // its folder has a nonzero selfId.
    if (listedItem_ != kNoTreeNode && tree.IsValid(listedItem_))
        if (const RecoveredFolder* folder = results_.FolderOfItem(listedItem_); folder && folder->selfId != 0)
            request.listedFolderUnreadableSectors = results_.UnreadableFolderSectorsOf(folder->selfId);
    return request;
}

// ---- the scan log -------------------------------------------------------------------------

bool SearchSession::LogJobRunning() const
{
    return (saveLogJob_ && saveLogJob_->Running()) || (loadLogJob_ && loadLogJob_->Running());
}

bool SearchSession::AnyJobRunning() const
{
    // The naming job is not counted here; WorkRunning adds it.
    return ScanRunning() || ListBusy() || LogJobRunning() || OpenFileRunning();
}

bool SearchSession::PrepareSaveLog(ScanLogSaveRequest& request)
{
    // Refused before the first scan or log load and while any other job runs.
    if (scanCount_ == 0 || AnyJobRunning())
        return false;
    // The naming of lost sub-folders renames folders: not while they are
    // written (the log's worker begins at the naming's end).
    if (namingJob_)
        namingJob_->Stop();
    request.mode = recoveryMode_;
    // Only the Deep mode passes its log tables; the request is moved into the job.
    request.deep = recoveryMode_ == torvane::RecoveryMode::Deep ? &deepLogTables_ : nullptr;
    saveLogJob_.reset();
    saveLogJob_ = std::make_unique<ScanLogSaveJob>(results_, partition_, std::move(request), &reports_->logSaveEnd);
    return true;
}

bool SearchSession::StartSaveLog(ScanLogSaveRequest request)
{
    return PrepareSaveLog(request) && StartAfterNaming(*saveLogJob_);
}

bool SearchSession::RunSaveLogHere(ScanLogSaveRequest request)
{
    if (!PrepareSaveLog(request))
        return false;
    if (namingJob_)
        namingJob_->Wait();
    const bool ran = RunQuietly(*saveLogJob_);
    // True only when the run happened, the job was joined and its result is ok.
    return ran && FinishSaveLog() && saveLogJob_->Result().ok();
}

bool SearchSession::FinishSaveLog()
{
    if (!saveLogJob_)
        return false;
    if (!JoinEnded(*saveLogJob_))
        return false;
    // Logged only once the log is in place.
    if (saveLogJob_->Result().ok() && !saveLogJob_->Failed()) {
        resultsLogged_ = true;
        results_.SetLogLoadedFlag(true);
    }
    return true;
}

// Refused once a scan has counted; scanCount_ goes back to 0 only through Reset or a load that
// neither loaded nor broke off.
bool SearchSession::PrepareLoadLog(ScanLogLoadRequest& request)
{
    if (scanCount_ != 0 || AnyJobRunning())
        return false;
    if (namingJob_)
        namingJob_->StopAndWait();
    listState_.Reset();
    fileRows_.Clear();
    listedItem_ = kNoTreeNode;
    fileRows_.ClearRowColors();
    volumes_->Clear();
    results_.ForgetResults();
    reports_->Reset();
    partition_ = CurrentPartition{};
    // Dropped because FinishScan would otherwise take an old deep job's partition and volumes.
    deepJob_.reset();
    deepTables_.Clear();
    request.mode = recoveryMode_;
    request.deep = recoveryMode_ == torvane::RecoveryMode::Deep ? &deepLogTables_ : nullptr;
    loadLogJob_.reset();
    loadLogJob_ = std::make_unique<ScanLogLoadJob>(results_, std::move(request), &reports_->logLoadEnd);
    return true;
}

bool SearchSession::StartLoadLog(ScanLogLoadRequest request)
{
    return PrepareLoadLog(request) && loadLogJob_->Start();
}

bool SearchSession::RunLoadLogHere(ScanLogLoadRequest request)
{
    if (!PrepareLoadLog(request))
        return false;
    const bool ran = RunQuietly(*loadLogJob_);
    if (!ran || !FinishLoadLog())
        return false;
    const ScanLogLoadOutcome outcome = loadLogJob_->Outcome();
    return outcome == ScanLogLoadOutcome::Loaded || outcome == ScanLogLoadOutcome::Damaged;
}

bool SearchSession::FinishLoadLog()
{
    if (!loadLogJob_)
        return false;
    if (!JoinEnded(*loadLogJob_))
        return false;
    // A failed job counts as Stopped; the scan flags are cleared since a loaded log has no scan
    // behind it.
    const ScanLogLoadOutcome outcome = loadLogJob_->Failed() ? ScanLogLoadOutcome::Stopped : loadLogJob_->Outcome();
    stoppedByUser_ = false;
    scanEndedByError_ = false;
    if (outcome == ScanLogLoadOutcome::Loaded || outcome == ScanLogLoadOutcome::Damaged) {
        partition_ = loadLogJob_->Partition();
        volumes_->Clear();
        for (const std::shared_ptr<FileSystemVolume>& volume : loadLogJob_->Volumes())
            volumes_->Add(volume);
        NoteTopFolderVolumes(results_, *volumes_);
        scanCount_ = kLoadedFromLogState;
        // A log that broke off holds only part of the results: they are
        // shown, and Close and Back still offer to log them.
        resultsLogged_ = outcome == ScanLogLoadOutcome::Loaded;
        // The end-of-search box belongs to a scan.
        endBoxShown_ = true;
        RefreshFoundFileCount();
    } else {
        results_.ForgetResults();
        volumes_->Clear();
        deepTables_.Clear();
        partition_ = CurrentPartition{};
        // With nothing loaded the count returns to 0, so another log may be loaded.
        scanCount_ = 0;
        resultsLogged_ = false;
    }
    return true;
}

// ---- opening a found file ----------------------------------------------------------------

bool SearchSession::OpenFileRunning() const
{
    return openJob_ && openJob_->Running();
}

bool SearchSession::PrepareOpenFile(const SaveRow& row, std::string folder)
{
    // Folders cannot be opened, and there must be results from a scan or log.
    if (scanCount_ == 0 || AnyJobRunning() || row.isFolder)
        return false;
    OpenFoundFileRequest request;
    request.results = &results_;
    request.volumes = volumes_;
    request.basicSearch = recoveryMode_ != torvane::RecoveryMode::Deep;
    request.row = row;
    request.folder = std::move(folder);
    // extracted_ lives in the session and is cleared only by Reset.
    request.registry = &extracted_;
    openJob_.reset();
    openJob_ = std::make_unique<OpenFoundFileJob>(std::move(request), &reports_->openEnd);
    return true;
}

bool SearchSession::StartOpenFile(const SaveRow& row, std::string folder)
{
    return PrepareOpenFile(row, std::move(folder)) && openJob_->Start();
}

bool SearchSession::RunOpenFileHere(const SaveRow& row, std::string folder)
{
    if (!PrepareOpenFile(row, std::move(folder)))
        return false;
    const bool ran = RunQuietly(*openJob_);
    // True only when the job ran, was joined and found the file openable.
    return ran && FinishOpenFile() && openJob_->Openable();
}

bool SearchSession::FinishOpenFile()
{
    if (!openJob_)
        return false;
    if (!JoinEnded(*openJob_))
        return false;
    return true;
}

void SearchSession::StopOpenFile()
{
    // The running job is asked to stop through StopCopy, not Stop.
    if (openJob_ && openJob_->Running())
        openJob_->StopCopy();
}

// ---- the whole session ------------------------------------------------------------------

void SearchSession::Reset()
{
    // Like the destructor, every worker ends before any job goes; the session stays usable, with
    // its counts, flags and extracted files cleared.
    StopAll();
    openJob_.reset();
    loadLogJob_.reset();
    saveLogJob_.reset();
    extracted_.Clear();
    namingJob_.reset();
    listJob_.reset();
    deepJob_.reset();
    scanJob_.reset();
    deepTables_.Clear();
    results_.SetLogLoadedFlag(false);
    results_.ForgetResults();
    volumes_->Clear();
    fileRows_.Clear();
    listedItem_ = kNoTreeNode;
    fileRows_.ClearRowColors();
    listState_.Reset();
    partition_ = CurrentPartition{};
    reports_->Reset();
    scanCount_ = 0;
    stoppedByUser_ = false;
    scanEndedByError_ = false;
    endBoxShown_ = false;
    resultsLogged_ = false;
}

void SearchSession::StopAll()
{
    // Jobs are ended in turn: open, load, save, naming, listing, then the scans.
    if (openJob_)
        openJob_->StopAndWait();
    if (loadLogJob_)
        loadLogJob_->StopAndWait();
    if (saveLogJob_)
        saveLogJob_->Wait();   // a log being written is finished, not cut off
    if (namingJob_)
        namingJob_->StopAndWait();
    if (listJob_)
        listJob_->StopAndWait();
    if (scanJob_)
        scanJob_->StopAndWait();
    if (deepJob_)
        deepJob_->StopAndWait();
}

// Only asks, without waiting; the log save is not asked to stop, and the scans go through
// StopScan, which marks a running scan as stopped by the user.
void SearchSession::RequestStopAll()
{
    if (openJob_)
        openJob_->Stop();
    if (loadLogJob_)
        loadLogJob_->Stop();
    if (namingJob_)
        namingJob_->Stop();
    if (listJob_)
        listJob_->Stop();
    StopScan();
}

// Counts the naming job too, which AnyJobRunning leaves out.
bool SearchSession::WorkRunning() const { return AnyJobRunning() || (namingJob_ && namingJob_->Running()); }

void SearchSession::FinishNaming()
{
    // Waits for the naming job's end; whether it ended is not returned.
    if (namingJob_)
        JoinEnded(*namingJob_);
}

}  // namespace torvane
