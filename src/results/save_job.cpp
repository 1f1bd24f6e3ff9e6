/*
 * Runs the two worker jobs behind saving: CountSelectionJob tallies the checked tree items or
 * selected rows into SaveCounters, and SaveJob writes them through its session to the destination.
 * Both build a SaverSet from the request's results and volumes, and both branch on request_.source
 * between list rows and the tree. Before writing, SaveJob refuses a destination on any scanned
 * volume's device. Its questions go out through Ask as JobQuestion values; answers that carry text
 * (a rename path, a browsed folder) come back separately through SetReplyText, which each ask
 * helper clears before asking and takes afterwards.
 */
#include "results/save_job.h"

#include "results/destination_on_source.h"
#include "savekit/save_destination.h"

#include <cerrno>

namespace torvane {

CountSelectionJob::CountSelectionJob(SaveRequest request, SaveCounters& counters, JobEvents* events)
    : Job(events), request_(std::move(request)), counters_(counters)
{
}

// Stops and waits for the run before members such as request_ are destroyed.
CountSelectionJob::~CountSelectionJob() { StopAndWait(); }

void CountSelectionJob::Run()
{
    // finished_ ends true only when the count ran to its end: it stays false with no results, and
    // it is false when a stop was requested.
    finished_ = false;
    counters_.Reset();
    if (!request_.results)
        return;
    auto stop = [this] { return StopRequested(); };
    if (request_.volumes) {
        SaverSet savers(*request_.results, *request_.volumes, request_.basicSearch);
        if (request_.source == SaveSource::List)
            CountSelectedRows(*request_.results, savers, request_.rows, counters_, stop);
        else
            CountCheckedTreeItems(*request_.results, savers, counters_, stop);
    }
    // The totals are copied even after a stop, so Progress holds the counts reached so far.
    Progress().files = counters_.totalFiles.load();
    Progress().folders = counters_.totalFolders.load();
    finished_ = !StopRequested();
}

std::string RefuseSaveDestination(const SaveRequest& request)
{
    // Only volumes that have a device contribute a path; with no volumes the list is empty.
    std::vector<std::string> sources;
    if (request.volumes)
        for (const std::shared_ptr<FileSystemVolume>& volume : request.volumes->All())
            if (volume && volume->Device())
                sources.push_back(volume->Device()->Path());
    return RefuseDestinationOnSources(sources, request.destination);
}

SaveJob::SaveJob(SaveRequest request, JobEvents* events, TargetFileSystem& fs)
    : Job(events), request_(std::move(request)), session_(fs, this)
{
    session_.SetDestination(request_.destination);
    // The session's stop check and its stop action both go through this job's own stop state.
    session_.SetExternalStop([this] { return StopRequested(); }, [this] { Stop(); });
}

SaveJob::~SaveJob() { StopAndWait(); }

void SaveJob::Run()
{
    endedStopped_ = false;
    session_.ResetForSave();
    if (!request_.results)
        return;
    // With no volumes there is nothing to read from: the failure is recorded in the report under
    // the destination, and the run ends before the destination is prepared.
    if (!request_.volumes || request_.volumes->Empty()) {
        const std::string why = "There is no scanned volume to read the files from.";
        Status(why);
        session_.Report().Add(FileOutcome::Failed, session_.Destination(), why);
        return;
    }
    // Nothing is written onto the disk being recovered: the dialogs ask for
    // another folder before a save starts; a save started all the same
    // writes nothing and says why.
    if (std::string refusal = RefuseSaveDestination(request_); !refusal.empty()) {
        Status(refusal);
        session_.Report().Add(FileOutcome::Failed, session_.Destination(), refusal);
        refusedText_ = std::move(refusal);
        session_.ShowMessageOnce(refusedText_);
        return;
    }
    SaverSet savers(*request_.results, *request_.volumes, request_.basicSearch);
    // When the destination root cannot be prepared, the run ends and endedStopped_ stays false.
    if (!PrepareDestinationRoot(session_))
        return;
    if (request_.source == SaveSource::List) {
        std::string destination = session_.Destination();
        // A trailing slash is dropped, e.g. "/out/" becomes "/out", while "/" alone is kept by the
        // size check.
        if (destination.size() > 1 && destination.back() == '/')
            destination.pop_back();
        session_.Report().AddUnreadableFolder(destination, request_.listedFolderUnreadableSectors);
        SaveSelectedRows(session_, *request_.results, savers, request_.rows);
    } else
        WalkAndSaveTree(session_, *request_.results, savers);
    endedStopped_ = session_.StoppedByUser();
}

void SaveJob::SetReplyText(std::string text)
{
    std::lock_guard<std::mutex> lock(replyMutex_);
    replyText_ = std::move(text);
}

std::string SaveJob::TakeReplyText()
{
    std::lock_guard<std::mutex> lock(replyMutex_);
    return std::exchange(replyText_, {});
}

ReplaceReply SaveJob::AskReplace(const std::string& existing, const std::string& proposed)
{
    // Clears any text left from an earlier answer, so a rename path can only come from this
    // question.
    TakeReplyText();
    std::optional<int> answer = Ask(JobQuestion{"replace", existing, {existing, proposed}});
    ReplaceReply reply;
    // A missing or out-of-range answer becomes Skip, e.g. an index one above Cancel, the highest
    // accepted value.
    if (!answer || *answer < 0 || *answer > static_cast<int>(ReplaceAnswer::Cancel)) {
        reply.answer = ReplaceAnswer::Skip;   // stopped, or no GUI to ask
        return reply;
    }
    reply.answer = static_cast<ReplaceAnswer>(*answer);
    reply.path = TakeReplyText();
    // A rename answered with no text falls back to the proposed name.
    if ((reply.answer == ReplaceAnswer::Rename || reply.answer == ReplaceAnswer::RenameAll) && reply.path.empty())
        reply.path = proposed;
    return reply;
}

TooLongReply SaveJob::AskTooLong(const std::string& path)
{
    // A folder browsed for the long paths is a destination like the first:
    // one on the disk being recovered is refused, and the question comes again.
    for (;;) {
        // Each Browse answer is checked as if it were the request's destination; a refused folder
        // shows the refusal and the question is asked again, and a stop requested meanwhile
        // returns the default reply.
        TooLongReply reply = AskTooLongOnce(path);
        if (reply.choice != TooLongChoice::Browse)
            return reply;
        SaveRequest browsed = request_;
        browsed.destination = reply.browsedFolder;
        const std::string refusal = RefuseSaveDestination(browsed);
        if (refusal.empty())
            return reply;
        ShowMessage(refusal);
        if (StopRequested())
            return TooLongReply{};
    }
}

TooLongReply SaveJob::AskTooLongOnce(const std::string& path)
{
    TakeReplyText();
    std::optional<int> answer = Ask(JobQuestion{"too-long-path", path, {"Ignore", "Move", "Browse"}});
    TooLongReply reply;
    if (!answer || *answer < 0)
        return reply;   // Ignore
    // The answer packs the choice in its low byte and the apply-to-all flag in kApplyToAllBit,
    // e.g. Browse with the flag set reads back as choice Browse and applyAll true.
    reply.applyAll = (*answer & kApplyToAllBit) != 0;
    int choice = *answer & 0xFF;
    // A low byte that matches neither Move nor Browse leaves the default choice.
    if (choice == static_cast<int>(TooLongChoice::Move))
        reply.choice = TooLongChoice::Move;
    else if (choice == static_cast<int>(TooLongChoice::Browse))
        reply.choice = TooLongChoice::Browse;
    reply.browsedFolder = TakeReplyText();
    // Browse with no folder returned is treated as Ignore.
    if (reply.choice == TooLongChoice::Browse && reply.browsedFolder.empty())
        reply.choice = TooLongChoice::Ignore;
    return reply;
}

void SaveJob::ShowMessage(const std::string& text)
{
    // The answer is discarded; Ask only carries the text to the GUI.
    Ask(JobQuestion{"message", text, {"OK"}});
}

}  // namespace torvane
