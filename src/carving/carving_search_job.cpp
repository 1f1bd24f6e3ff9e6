/*
 * Runs the carving searches as jobs that share one search state. Each Run() calls BeginSearch,
 * then one or two passes, then EndSearch. BeginSearch resets the counters, fills the extension
 * table from every list and makes the output folders. Each RunPass builds a CarvingPass over that
 * same state, so counts add up across passes. EndSearch is called even when BeginSearch refused
 * the range, and it decides how the search ended. Photo passes use FirstHit with a name prefix;
 * signature passes use EveryHit with default naming and skip an empty Thorough list.
 */
#include "carving/carving_search_job.h"

#include "base/program_state.h"
#include "base/status_routines.h"
#include "carving/carved_output.h"

namespace torvane {

std::string PhotoPassStatusText(CarvingPassKind pass)
{
    return pass == CarvingPassKind::General
               ? "(Currently performing Search based on:  General Recovery Procedure)"
               : "(Currently performing Search based on:  Thorough Scanning Algorithm)";
}

std::string SignaturePassStatusText(CarvingPassKind pass, const std::string& modeText)
{
    return pass == CarvingPassKind::General
               ? "(Searching files based on:  General " + modeText + " Recovery Procedure)"
               : "(Searching files based on:  Thorough " + modeText + " Scanning Algorithm)";
}

std::string CarvingEndText(int finished, RecoveryMode recoveryMode, std::uint64_t filesWritten)
{
    // Any ending other than a destination failure gets the shared end-of-search text.
    if (finished != kCarvingDestinationFailed)
        return EndOfSearchText(finished, recoveryMode, false);
    // A destination that failed before any file was written has nothing to view.
    if (filesWritten == 0)
        return kNothingWrittenText;
    // The destination-failure message's first line: the reasons were shown
    // when it happened.
    const std::string& failed = ProgramState::Instance().Messages.SaveDestinationFailedText;
    // When the text has no '\n', find gives npos and substr keeps the whole string.
    return failed.substr(0, failed.find('\n'));
}

// ------------------------------------------------------------ shared steps

CarvingSearchJob::CarvingSearchJob(const CarvingSearchRequest& request, std::string modeText, CarvingEvents* events)
    : Job(events),
      events_(events),
      startSector_(request.startSector),
      endSector_(request.endSector),
      thorough_(request.thoroughPass)
{
    // The same base feeds both searchLevels and searchFolder_, so the folders made agree with
    // SearchFolder().
    const std::string base = request.programBaseName.empty() ? ProgramBaseName() : request.programBaseName;
    state_.device = request.device;
    state_.devicePath = request.devicePath;
    state_.fileSystem = request.fileSystem;
    state_.destination = request.destination;
    // Two levels below the destination, for example "<base>" and then "Photo Search".
    state_.searchLevels = {base, modeText + " Search"};
    state_.filesPerFolder = request.filesPerFolder;
    state_.readAheadBlocks = request.readAheadBlocks;
    state_.blockSectors = request.blockSectors;
    searchFolder_ = CarvingSearchFolder(request.destination, base, modeText);
}

CarvingSearchJob::~CarvingSearchJob() = default;

bool CarvingSearchJob::BeginSearch(const std::vector<const SignatureList*>& lists)
{
    // Everything is reset first, so a second Run() starts from zero counts and no recorded
    // failure.
    state_.counters.Reset();
    state_.foldersUsed.clear();
    destinationFailed_ = false;
    finished_ = kCarvingCompleted;
    // The table gets the extensions of every list given, including the Thorough pass's, before any
    // pass runs.
    state_.table.Clear();
    for (const SignatureList* list : lists)
        state_.table.AddExtensionsOf(*list);
    // This check comes after the reset, so a refused range still reports zeroed counters; the
    // caller still runs EndSearch.
    if (startSector_ >= endSector_) {
        Ask(JobQuestion{kMessageQuestion, ProgramState::Instance().Messages.EndSectorOrderText, {"OK"}});
        return false;
    }
    // Only a valid range records a start time.
    startTime_ = std::chrono::steady_clock::now();
    // The search's own folders; one that cannot be made shows when the first
    // carved file cannot be created.
    TargetFileSystem& fs = state_.fileSystem ? *state_.fileSystem : PosixTargetFileSystem();
    std::string path = state_.destination;
    // With destination "/media/out" this makes "/media/out/<base>" and then
    // "/media/out/<base>/<Mode> Search"; a slash is added only when the path does not already end
    // in one.
    for (const std::string& level : state_.searchLevels) {
        if (!path.empty() && path.back() != '/')
            path.push_back('/');
        path += level;
        // After the first folder that fails, deeper levels are not tried, and only folders
        // actually made go into foldersUsed.
        if (MakeCarvedFolder(fs, path) != 0)
            break;
        state_.foldersUsed.insert(path);
    }
    return true;
}

void CarvingSearchJob::EndSearch()
{
    // A destination that failed ended the search, whatever came after.
    finished_ = destinationFailed_ ? kCarvingDestinationFailed : StopRequested() ? kCarvingStopped : kCarvingCompleted;
    Status(ProgramState::Instance().Messages.ViewRecoveredDataText);
    state_.counters.pass = 0;
    // Events are optional; with none, the result is only readable through Finished().
    if (events_)
        events_->OnSearchEnded(finished_.load());
}

CarvingPassEnd CarvingSearchJob::RunPass(CarvingHitPolicy policy, CarvingPassKind pass,
                                         const SignatureList& signatures, std::uint64_t start, std::uint64_t end,
                                         std::string statusText, CarvedNaming naming)
{
    CarvingPassSetup setup;
    setup.policy = policy;
    setup.pass = pass;
    setup.signatures = &signatures;
    setup.startSector = start;
    setup.endSector = end;
    setup.statusText = std::move(statusText);
    setup.naming = std::move(naming);
    // The pass runs synchronously over the job's own state_, so its counters and table carry into
    // the next pass.
    CarvingPass carving(*this, events_, state_, std::move(setup));
    const CarvingPassEnd ended = carving.Run();
    // The flag is sticky: only BeginSearch clears it, and Run() checks it before starting the
    // Thorough pass.
    if (ended == CarvingPassEnd::DestinationFailed)
        destinationFailed_ = true;
    return ended;
}

// ------------------------------------------------------------ Photo Search

PhotoSearchJob::PhotoSearchJob(PhotoSearchRequest request, CarvingEvents* events)
    : CarvingSearchJob(request, "Photo", events), request_(std::move(request))
{
}

PhotoSearchJob::~PhotoSearchJob()
{
    // Stopping here, before request_ is destroyed, keeps the worker from reading the lists after
    // they are gone.
    StopAndWait();
}

void PhotoSearchJob::Run()
{
    // Both lists are passed so the extension table covers both passes from the start.
    if (BeginSearch({&request_.general, &request_.advance})) {
        CarvePhotoRange(EndSector(), CarvingPassKind::General);
        // The Thorough pass is skipped after a stop or after the destination failed.
        if (ThoroughWanted() && !StopRequested() && !DestinationFailed())
            CarvePhotoRange(EndSector(), CarvingPassKind::Thorough);
    }
    EndSearch();
}

CarvingPassEnd PhotoSearchJob::CarvePhotoRange(std::uint64_t endSector, CarvingPassKind pass)
{
    const bool general = pass == CarvingPassKind::General;
    CarvedNaming naming;
    naming.prefix = std::string(general ? kPhotoGeneralPrefix : kPhotoThoroughPrefix);
    // Photo passes always start at StartSector(); only the end is a parameter.
    return RunPass(CarvingHitPolicy::FirstHit, pass, general ? request_.general : request_.advance, StartSector(),
                   endSector, PhotoPassStatusText(pass), std::move(naming));
}

// ------------------------------------------------------------ signature search

SignatureSearchJob::SignatureSearchJob(SignatureSearchRequest request, CarvingEvents* events)
    : CarvingSearchJob(request, request.modeText, events), request_(std::move(request))
{
}

SignatureSearchJob::~SignatureSearchJob()
{
    // Stops the worker before request_, which Run() reads, is destroyed.
    StopAndWait();
}

void SignatureSearchJob::Run()
{
    if (BeginSearch({&request_.general, &request_.thorough})) {
        CarveSignatureRange(StartSector(), EndSector(), CarvingPassKind::General, request_.modeText);
        // Unlike the photo search, an empty Thorough list also skips the second pass.
        if (ThoroughWanted() && !StopRequested() && !DestinationFailed() && !request_.thorough.Empty())
            CarveSignatureRange(StartSector(), EndSector(), CarvingPassKind::Thorough, request_.modeText);
    }
    EndSearch();
}

CarvingPassEnd SignatureSearchJob::CarveSignatureRange(std::uint64_t startSector, std::uint64_t endSector,
                                                       CarvingPassKind pass, const std::string& modeText)
{
    const bool general = pass == CarvingPassKind::General;
    // Default naming is used, with no prefix, unlike the photo passes.
    return RunPass(CarvingHitPolicy::EveryHit, pass, general ? request_.general : request_.thorough, startSector,
                   endSector, SignaturePassStatusText(pass, modeText), CarvedNaming{});
}

}  // namespace torvane
