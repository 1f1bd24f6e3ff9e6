/*
 * Drives a carving search through three steps held in step_. At step 0, NextFromDrive checks the
 * selected drive and the typed range, maps a logical drive onto its physical disk, builds the
 * summary and, for signature modes, loads two signature files into a checked list. At step 1,
 * PrepareSearch checks the destination, makes the base folders and builds a Photo or Signature
 * job; StartSearch then runs it on a worker, and RunSearchHere runs it in the calling thread.
 * Reports relays the job's events to an observer and counts each carved file into typeRows_.
 * FinishSearch records the outcome, and Back returns one step and clears what that step built.
 */
#include "carving/carving_session.h"

#include "base/program_state.h"
#include "base/text_encoding.h"
#include "base/text_routines.h"
#include "carving/carved_names.h"
#include "carving/carved_output.h"
#include "carving/extension_table.h"
#include "disk/drive_tree_rules.h"
#include "disk/volume_geometry.h"
#include "platform/device_registry.h"
#include "results/destination_on_source.h"
#include "savekit/save_target.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace torvane {

namespace {

// Strips IsCBlank characters from both ends; text made only of blanks gives an empty string.
std::string Trim(std::string_view text)
{
    std::size_t a = 0, b = text.size();
    while (a < b && IsCBlank(text[a]))
        ++a;
    while (b > a && IsCBlank(text[b - 1]))
        --b;
    return std::string(text.substr(a, b - a));
}

const SharedMessageTexts& Texts()
{
    return ProgramState::Instance().Messages;
}

// focusBrowse asks the page to put focus on the destination browse control after showing the text.
CarvingStepResult Message(std::string text, bool focusBrowse = false)
{
    CarvingStepResult r;
    r.outcome = CarvingStepOutcome::Message;
    r.message = std::move(text);
    r.focusBrowse = focusBrowse;
    return r;
}

CarvingStepResult Advanced()
{
    CarvingStepResult r;
    r.outcome = CarvingStepOutcome::Advanced;
    return r;
}

// "E:" of "\\.\E:" (the drive's own letter as the summary names it).
std::string DriveLetterOf(const std::string& volumePath)
{
    // "\\.\E:" gives "E:"; a path without that prefix gives its first two characters.
    static constexpr std::string_view kPrefix = "\\\\.\\";
    if (volumePath.compare(0, kPrefix.size(), kPrefix) == 0)
        return volumePath.substr(kPrefix.size(), 2);
    return volumePath.substr(0, 2);
}

}  // namespace

std::optional<std::uint64_t> ParseSectorText(std::string_view text)
{
    // Only ASCII digits are accepted after trimming, so signs, spaces inside the text and "1e3"
    // are rejected; more than 20 digits cannot fit in 64 bits.
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : t) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Overflow check before multiplying: "18446744073709551615" is accepted as UINT64_MAX,
        // while "18446744073709551616" fails, because before the last digit 6 the value
        // 1844674407370955161 exceeds (MAX-6)/10 = 1844674407370955160.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::pair<std::string, std::string> SignatureFilesOfMode(const std::string& modeText)
{
    // "Signature" and "Raw" share one pair of files; any other mode gives an empty pair, which
    // FillExtensionItems treats as having no list.
    if (modeText == "Video")
        return {"QOVVideo.dll", "QOVVideoAdv.dll"};
    if (modeText == "Signature" || modeText == "Raw")
        return {"QOVSig.dll", "QOVSigAdv.dll"};
    return {};
}

// ---- what the job reports ----------------------------------------------------------

class CarvingSession::Reports : public CarvingEvents {
public:
    explicit Reports(CarvingSession& session) : session_(session) {}

    void SetObserver(CarvingSessionObserver* observer)
    {
        // The observer pointer is locked because job events can arrive while the page replaces it;
        // the lock covers only reading the pointer, not calling it.
        std::lock_guard lock(mutex_);
        observer_ = observer;
    }

    void OnStatusText(const std::string& text) override
    {
        if (CarvingSessionObserver* o = Observer())
            o->OnStatusText(text);
    }
    void OnPassStarted(const CarvingPassInfo& info) override
    {
        if (CarvingSessionObserver* o = Observer())
            o->OnPassStarted(info);
    }
    void OnCarvedFile(const CarvedFile& file) override
    {
        // Files are counted even when no observer is set.
        session_.CountCarvedFile(file);
        if (CarvingSessionObserver* o = Observer())
            o->OnCarvedFile(file);
    }
    void OnQuestion(const JobQuestion& question, std::function<void(int)> reply) override
    {
        if (CarvingSessionObserver* o = Observer())
            o->OnQuestion(question, std::move(reply));
        else
            reply(-1);
    }
    void OnFinished(bool /*stopped*/) override
    {
        // The stopped flag is not passed on; the outcome is read later through FinishSearch.
        if (CarvingSessionObserver* o = Observer())
            o->OnSearchEnded();
    }

private:
    CarvingSessionObserver* Observer()
    {
        std::lock_guard lock(mutex_);
        return observer_;
    }

    CarvingSession& session_;
    std::mutex mutex_;
    CarvingSessionObserver* observer_ = nullptr;
};

// ---- the session -----------------------------------------------------------------------

CarvingSession::CarvingSession(torvane::RecoveryMode recoveryMode, std::string modeText)
    : recoveryMode_(recoveryMode), modeText_(std::move(modeText)), reports_(std::make_unique<Reports>(*this))
{
}

CarvingSession::~CarvingSession()
{
    StopAll();
}

void CarvingSession::SetModeText(std::string modeText)
{
    // The mode can change only before the first step and while there is no job.
    if (step_ == 0 && !job_)
        modeText_ = std::move(modeText);
}

void CarvingSession::SetObserver(CarvingSessionObserver* observer)
{
    reports_->SetObserver(observer);
}

const std::string& CarvingSession::ProgramBase() const
{
    return baseName_.empty() ? ProgramBaseName() : baseName_;
}

std::string CarvingSession::SearchFolder() const
{
    return CarvingSearchFolder(destination_, ProgramBase(), modeText_);
}

// ---- page 0 ---------------------------------------------------------------------------------

CarvingStepResult CarvingSession::NextFromDrive(const DriveInventory& inv, const CarvingDriveInput& in)
{
    // A call at the wrong step, or while a search runs, gives an empty result and changes nothing.
    if (step_ != 0 || SearchRunning())
        return {};
    const ScanSource& src = in.selection.Source;
    std::string itemText, parentText;
    {
        // Both texts are copied out while the inventory is locked, and the tree is not used after
        // the lock is released.
        auto lock = inv.Lock();
        itemText = inv.Tree.Text(in.selectedItem);
        const TreeNodeId parent = in.selectedItem == kNoTreeNode ? kNoTreeNode : inv.Tree.Parent(in.selectedItem);
        parentText = inv.Tree.Text(parent);
    }
    if (in.selectedItem == kNoTreeNode || IsFixedDriveNodeText(itemText))
        return Message(Texts().SelectDriveText);

    // A logical drive: on a dynamic disk the prompt decides how it is read;
    // otherwise it is read through its physical disk.
    int logicalChoice = 0;
    if (parentText == "Logical Drives") {
        if (src.Volume.Extent.Dynamic != 0) {
            // On a dynamic disk only answers 1 or 2 go on; anything else, including 0 when no
            // prompt is supplied, gives an empty result. A plain logical drive always uses 2,
            // which reads it through its disk.
            logicalChoice = in.askLogicalScan ? in.askLogicalScan() : 0;
            if (logicalChoice != 1 && logicalChoice != 2)
                return {};
        } else {
            logicalChoice = 2;
        }
    }

    // The range, as typed.
    const std::string startText = Trim(in.startText);
    if (startText.empty())
        return Message(kStartSectorMissingText);
    const std::optional<std::uint64_t> start = ParseSectorText(startText);
    if (!start)
        return Message(kPositiveIntegerText);
    const std::string endText = Trim(in.endText);
    if (endText.empty())
        return Message(Texts().EndSectorOrderText);
    const std::optional<std::uint64_t> end = ParseSectorText(endText);
    if (!end)
        return Message(kPositiveIntegerText);
    // For example, start "100" with end "50" shows the End Sector message.
    if (*end == 0 || *end <= *start)
        return Message(Texts().EndSectorOrderText);

    // The disk and the device.
    const std::string kind = in.selection.NodeKindText;
    // in.canOpen replaces the real device probe when it is supplied.
    auto canOpen = [&](const std::string& path) {
        if (in.canOpen)
            return in.canOpen(path);
        CurrentPartition probe;
        probe.DevicePath = path;
        return CanOpenCurrentDevice(probe);
    };
    int disk = src.DiskNumber;
    std::string device;
    // Only a drive under "Logical Drives" of kind "Logical", with choice 2, is read through its
    // disk.
    const bool throughDisk = parentText == "Logical Drives" && kind == "Logical" && logicalChoice == 2;
    if (kind == "Logical") {
        device = src.Volume.Path;
    } else {
        if (disk < 0)
            return Message(Texts().DriveUnavailableText);
        device = PhysicalDrivePath(disk);
    }
    // A drive read through its disk needs the disk, not the volume (below).
    if (!throughDisk && (device.empty() || !canOpen(device)))
        return Message(Texts().DriveUnavailableText);

    std::uint64_t searchStart = *start, searchEnd = *end;
    bool viaDisk = false;
    if (throughDisk) {
        // The same sectors of the volume, counted on its physical disk.
        const SelectedVolumeExtent& ext = src.Volume.Extent;
        const std::uint64_t min = std::min(in.minSector, *start);
        const std::uint64_t max = std::max(in.maxSector, *end);
        const std::uint64_t fromStart = *start - min;
        const std::uint64_t beforeMax = max - *end;
        searchStart = ext.StartSector + fromStart;
        // The typed range keeps its offsets from the volume's bounds. With minSector 0, maxSector
        // 1000, an extent of 2048..3048 and typed 100..900, the search runs 2148..2948. An end
        // that would fall below zero becomes 0, which PrepareSearch later refuses.
        searchEnd = ext.EndSector > beforeMax ? ext.EndSector - beforeMax : 0;
        const DiskContext diskOfVolume = DescribeDisk(inv, static_cast<int>(ext.DiskNumber));
        // The end is clipped to the disk's size only when the disk is found and reports a nonzero
        // sector count.
        if (diskOfVolume.Found() && diskOfVolume.SectorCount != 0 && searchEnd > diskOfVolume.SectorCount)
            searchEnd = diskOfVolume.SectorCount;
        disk = static_cast<int>(ext.DiskNumber);
        device = PhysicalDrivePath(disk);
        if (!canOpen(device))
            return Message(Texts().DriveUnavailableText);
        viaDisk = true;
    }

    // Session state is written only after every check has passed.
    searchStart_ = searchStart;
    searchEnd_ = searchEnd;
    devicePath_ = device;
    currentDisk_ = disk;
    viaDisk_ = viaDisk;
    BuildSummary(in, kind);

    if (!IsPhotoSearch()) {
        // A signature mode whose files fail to load stays at step 0, shows the reason and does not
        // advance.
        CarvingStepResult filled = FillExtensionItems();
        if (filled.outcome != CarvingStepOutcome::Advanced)
            return filled;
        // Signature modes always ask for the Thorough pass; a photo search keeps whatever
        // thorough_ already held.
        thorough_ = true;
    }
    MakeSavedFolderText(modeText_);
    step_ = 1;
    return Advanced();
}

void CarvingSession::BuildSummary(const CarvingDriveInput& in, const std::string& kind)
{
    summary_.clear();
    const std::string startText = std::to_string(searchStart_);
    const std::string endText = std::to_string(searchEnd_);
    const std::string diskText = "Disk - " + std::to_string(currentDisk_);
    const PropertyTable& table = in.selection.Table;
    // The partition type is the second cell of the third property row when present, otherwise
    // empty.
    const std::string partitionType =
        table.Rows.size() > 2 && table.Rows[2].size() > 1 ? table.Rows[2][1] : std::string();
    // Kinds other than these three leave the summary empty.
    if (kind == "Logical" || kind == "part") {
        summary_.push_back({"1. Search Type : ", ModeFolder()});
        summary_.push_back({"2. Partition Type : ", partitionType});
        summary_.push_back({"3. Start Sector : ", startText});
        summary_.push_back({"4. End Sector : ", endText});
        summary_.push_back(
            {"5. Drive : ", kind == "Logical" ? DriveLetterOf(in.selection.Source.Volume.Path) : diskText});
    } else if (kind == "Hard Disk") {
        summary_.push_back({"1. Search Type : ", ModeFolder()});
        summary_.push_back({"2. Start Sector : ", startText});
        summary_.push_back({"3. End Sector : ", endText});
        summary_.push_back({"4. Drive : ", diskText});
    }
}

CarvingStepResult CarvingSession::FillExtensionItems()
{
    items_.clear();
    generalFile_.reset();
    thoroughFile_.reset();
    // The lists are cleared before loading, so a failed or unknown mode never keeps a previous
    // mode's list.
    const auto [generalName, thoroughName] = SignatureFilesOfMode(modeText_);
    if (generalName.empty())
        return Advanced();
    std::string reason;
    generalFile_ = SignatureDataFile::Load(SignatureFilePath(signatureFolder_, generalName), &reason);
    // The Thorough file is loaded only after the General one; reason then holds whichever load
    // failed.
    if (generalFile_)
        thoroughFile_ = SignatureDataFile::Load(SignatureFilePath(signatureFolder_, thoroughName), &reason);
    if (!generalFile_ || !thoroughFile_) {
        // The program goes on without this search instead of ending.
        generalFile_.reset();
        thoroughFile_.reset();
        return Message("Couldn't open source file: " + reason);
    }
    // Every type starts checked, and a stable sort on the uppercased text keeps the original order
    // among equal names.
    for (const SignatureListItem& item : SignatureExtensionItems(*generalFile_, *thoroughFile_))
        items_.push_back({item.text, item.description, true});
    std::stable_sort(items_.begin(), items_.end(), [](const CarvingExtensionItem& a, const CarvingExtensionItem& b) {
        return AsciiUpper(a.text) < AsciiUpper(b.text);
    });
    return Advanced();
}

void CarvingSession::SetExtensionChecked(std::size_t index, bool checked)
{
    // An index outside the list is ignored.
    if (index < items_.size())
        items_[index].checked = checked;
}

void CarvingSession::SetAllExtensionsChecked(bool checked)
{
    for (CarvingExtensionItem& item : items_)
        item.checked = checked;
}

// ---- page 1 -------------------------------------------------------------------------------------

CarvingStepResult CarvingSession::PrepareSearch(const std::string& destinationText)
{
    if (step_ != 1 || SearchRunning())
        return {};
    // Checked again here because mapping a range through its disk can give an end not above its
    // start.
    if (searchEnd_ <= searchStart_)
        return Message(Texts().EndSectorOrderText);

    // The destination must exist; the search's own folders are made in it.
    std::string destination = Trim(destinationText);
    std::error_code ec;
    // The error_code overload does not throw; an error counts as a missing folder.
    if (destination.empty() || !std::filesystem::is_directory(destination, ec))
        return Message(kDestinationMissingText, true);
    // Trailing slashes are dropped except for a lone "/": "/media/out//" becomes "/media/out".
    while (destination.size() > 1 && destination.back() == '/')
        destination.pop_back();
    // The search would write over the very sectors it reads, and find its
    // own output ahead of it: the disk searched is never the destination.
    if (const std::string refusal = RefuseDestination(destination); !refusal.empty())
        return Message(refusal, true);
    destination_ = destination;
    TargetFileSystem& fs = defaults_.fileSystem ? *defaults_.fileSystem : PosixTargetFileSystem();
    // Avoids "//" when the destination is the root.
    const std::string baseFolder = destination + (destination == "/" ? "" : "/") + ProgramBase();
    // A folder that cannot be made shows when the first carved file cannot be created.
    if (MakeCarvedFolder(fs, baseFolder) == 0)
        MakeCarvedFolder(fs, baseFolder + "/" + ModeFolder());

    // Starting from defaults_ carries over options set on the session, such as the file system and
    // block sizes; device is nulled so the job opens devicePath.
    CarvingSearchRequest base = defaults_;
    base.device = nullptr;
    base.devicePath = devicePath_;
    base.startSector = searchStart_;
    base.endSector = searchEnd_;
    base.destination = destination;
    base.programBaseName = ProgramBase();
    base.thoroughPass = thorough_;

    {
        // Rows are cleared for both kinds, so a photo search keeps no type rows.
        std::lock_guard lock(rowsMutex_);
        typeRows_.clear();
    }
    if (IsPhotoSearch()) {
        PhotoSearchRequest request;
        static_cast<CarvingSearchRequest&>(request) = base;
        // photoLists_, when set, replaces the shared photo lists.
        const PhotoSignatureLists& lists = photoLists_ ? *photoLists_ : SharedPhotoSignatures();
        request.general = lists.general;
        request.advance = lists.advance;
        // The old job is destroyed first, and its destructor stops and waits for its worker,
        // before the new one is built.
        job_.reset();
        job_ = std::make_unique<PhotoSearchJob>(std::move(request), reports_.get());
    } else {
        std::map<std::string, bool> checkStates;
        std::vector<CarvingTypeRow> rows;
        for (const CarvingExtensionItem& item : items_) {
            checkStates[item.text] = item.checked;
            if (item.checked)
                rows.push_back({item.text, 0, {}, {}});
        }
        // With nothing checked, the session stays at step 1 and the old job_ is kept.
        if (rows.empty())
            return Message(kSelectExtensionText);
        SignatureSearchRequest request;
        static_cast<CarvingSearchRequest&>(request) = base;
        request.modeText = modeText_;
        if (generalFile_)
            AppendCheckedSignatures(*generalFile_, checkStates, request.general);
        if (thoroughFile_)
            AppendCheckedSignatures(*thoroughFile_, checkStates, request.thorough);
        {
            std::lock_guard lock(rowsMutex_);
            typeRows_ = std::move(rows);
        }
        job_.reset();
        job_ = std::make_unique<SignatureSearchJob>(std::move(request), reports_.get());
    }
    // Results from an earlier run are cleared. step_ becomes 2 before the job starts, and
    // StartSearch undoes that if starting fails.
    ended_ = false;
    finished_ = 0;
    error_.clear();
    step_ = 2;
    return Advanced();
}

std::string CarvingSession::RefuseDestination(const std::string& folder) const
{
    // The device behind devicePath_ is what the destination is checked against.
    return RefuseDestinationOnSources({DevicePathBehind(devicePath_, DeviceRegistry::Instance())}, folder);
}

CarvingStepResult CarvingSession::StartSearch(const std::string& destinationText)
{
    CarvingStepResult r = PrepareSearch(destinationText);
    // A job that cannot start is dropped and the session goes back to step 1.
    if (r.outcome == CarvingStepOutcome::Advanced && !job_->Start()) {
        job_.reset();
        step_ = 1;
        return Message("The search could not be started.");
    }
    return r;
}

CarvingStepResult CarvingSession::RunSearchHere(const std::string& destinationText)
{
    CarvingStepResult r = PrepareSearch(destinationText);
    if (r.outcome == CarvingStepOutcome::Advanced) {
        // RunHere blocks until the search ends, so the outcome is recorded at once.
        job_->RunHere();
        FinishSearch();
    }
    return r;
}

void CarvingSession::CountCarvedFile(const CarvedFile& file)
{
    // Photo searches keep no per-type rows.
    if (IsPhotoSearch())
        return;
    const std::string key = ExtensionRowKey(file.extension);
    std::lock_guard lock(rowsMutex_);
    auto row = std::find_if(typeRows_.begin(), typeRows_.end(),
                            [&](const CarvingTypeRow& r) { return ExtensionRowKey(r.extension) == key; });
    // Each carved file increases one row: the row whose ExtensionRowKey matches, or a new
    // uppercased row appended for an extension the list did not name.
    if (row == typeRows_.end()) {
        // A type the check-list does not name (its record is always searched).
        typeRows_.push_back({AsciiUpper(file.extension), 0, {}, {}});
        row = typeRows_.end() - 1;
    }
    ++row->filesFound;
    row->lastName = file.name;
    row->lastPath = file.path;
}

// ---- the search ---------------------------------------------------------------------------------

bool CarvingSession::SearchRunning() const
{
    return job_ && job_->Running();
}

void CarvingSession::StopSearch()
{
    if (job_)
        job_->Stop();
}

bool CarvingSession::StopRequested() const
{
    return job_ && job_->StopRequested();
}

bool CarvingSession::FinishSearch()
{
    // With no job there is nothing to finish.
    if (!job_)
        return false;
    // The worker's last report came before it left: this wait is short.
    job_->Wait();
    // Only the first call after a run records the outcome and returns true; later calls return
    // false.
    if (ended_)
        return false;
    ended_ = true;
    if (job_->Failed()) {
        // A failed job is recorded as 1, with its error text kept.
        finished_ = 1;
        error_ = job_->ErrorText();
    } else {
        finished_ = job_->Finished();
    }
    return true;
}

const CarvingCounters* CarvingSession::Counters() const
{
    // The pointer is into job_ and is valid only until job_ is reset by Back or by the next
    // PrepareSearch.
    return job_ ? &job_->Counters() : nullptr;
}

std::vector<CarvingTypeRow> CarvingSession::TypeRows() const
{
    std::lock_guard lock(rowsMutex_);
    return typeRows_;
}

std::vector<ExtensionFolderRow> CarvingSession::ExtensionRows() const
{
    return job_ ? job_->ExtensionRows() : std::vector<ExtensionFolderRow>{};
}

// ---- Back ------------------------------------------------------------------------------------------

CarvingSession::BackStep CarvingSession::Back()
{
    // Back is refused while a search runs, so a running job is never destroyed here.
    if (SearchRunning())
        return BackStep::Refused;
    switch (step_) {
    case 2:
        // From step 2 the job and its results are discarded; the range and the extension list are
        // kept for another run.
        job_.reset();
        {
            std::lock_guard lock(rowsMutex_);
            typeRows_.clear();
        }
        ended_ = false;
        finished_ = 0;
        error_.clear();
        step_ = 1;
        MakeSavedFolderText(modeText_);
        return BackStep::ToDestination;
    case 1:
        // From step 1 everything page 0 built is cleared, but the typed range values stay until
        // the next NextFromDrive.
        summary_.clear();
        items_.clear();
        generalFile_.reset();
        thoroughFile_.reset();
        viaDisk_ = false;
        step_ = 0;
        return BackStep::ToDrive;
    default:
        // At step 0, or any other step, nothing is cleared.
        return BackStep::ToMainWindow;
    }
}

void CarvingSession::StopAll()
{
    // Called by the destructor so no worker outlives the session whose Reports it reports to.
    if (job_)
        job_->StopAndWait();
}

}  // namespace torvane
