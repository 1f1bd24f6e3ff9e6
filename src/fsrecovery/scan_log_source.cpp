/*
 * Matches a scan log's recorded source against the devices attached now, and picks the partition
 * to reopen. ListScanLogDevices copies the disk identity list and the volume size list out of a
 * freshly built drive inventory. ScanLogSourceCandidates turns the log's source into an ordered
 * candidate list: the exact text match first, then entries that match without the disk number, or
 * by sector count alone. FindLoggedPartition opens each candidate in that order and uses
 * CheckLoggedVolume to compare the boot sector read now with the logged geometry.
 */
#include "fsrecovery/scan_log_source.h"

#include "base/program_state.h"
#include "base/text_routines.h"
#include "fsrecovery/store/name_rules.h"
#include "disk/drive_inventory.h"
#include "disk/drive_refresh.h"

#include <utility>

namespace torvane {
namespace {

// An identity text without its disk number, and the number: the number is
// the text after the last "|" (every "|" removed, trimmed), the rest the text
// before the "|" that precedes the last one.
struct IdentityParts {
    std::string rest;
    std::string number;
};

// Example: "Model||500||976773168||3" gives number "3", the text after the last bar. It gives rest
// "Model||500||976773168", cut at the bar before the last, so the doubled separator drops out
// whole. With no bar at all, the whole trimmed text is the rest and the number stays empty.
IdentityParts SplitIdentity(const std::string& identity)
{
    IdentityParts parts;
    const std::size_t last = identity.rfind('|');
    if (last == std::string::npos) {
        parts.rest = TrimWhite(identity);
        return parts;
    }
    std::string tail = identity.substr(last + 1);
    std::erase(tail, '|');
    parts.number = TrimWhite(tail);
    // When the last bar is the first character there is nothing before it to search, so rest
    // becomes empty.
    const std::size_t before = last == 0 ? std::string::npos : identity.rfind('|', last - 1);
    parts.rest = TrimWhite(identity.substr(0, before == std::string::npos ? last : before));
    return parts;
}

// Only one to three digits are accepted, so stoi cannot throw. An empty text, any other character,
// or a value not below kMaxDisks gives -1.
int NumberOf(const std::string& text)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int n = std::stoi(text);
    return n < kMaxDisks ? n : -1;
}

// Yields at most one exact candidate, always placed first. After it come every other entry whose
// identity without its number equals the log's. Entries whose number does not parse are never
// offered.
std::vector<ScanLogCandidate> DiskCandidates(const std::string& identity, const ScanLogDevices& devices, bool trim)
{
    std::vector<ScanLogCandidate> out;
    const std::string wanted = trim ? TrimWhite(identity) : identity;
    // Starting one past the list means the second pass skips nothing when no entry matched
    // exactly.
    std::size_t exact = devices.diskIdentities.size();
    for (std::size_t i = 0; i < devices.diskIdentities.size(); ++i) {
        const std::string& entry = devices.diskIdentities[i];
        if ((trim ? TrimWhite(entry) : entry) == wanted) {
            const int n = NumberOf(SplitIdentity(entry).number);
            if (n >= 0) {
                out.push_back({PhysicalDrivePath(n), n, true});
                // Remembered so the second pass does not list this disk twice. An exact text whose
                // number does not parse is passed over, and the search goes on.
                exact = i;
                break;
            }
        }
    }
    // Both sides of this comparison are trimmed by SplitIdentity, whatever `trim` says.
    const std::string rest = SplitIdentity(identity).rest;
    for (std::size_t i = 0; i < devices.diskIdentities.size(); ++i) {
        if (i == exact)
            continue;
        const IdentityParts parts = SplitIdentity(devices.diskIdentities[i]);
        const int n = NumberOf(parts.number);
        if (n >= 0 && parts.rest == rest)
            out.push_back({PhysicalDrivePath(n), n, false});
    }
    return out;
}

std::vector<ScanLogCandidate> VolumeCandidates(const ScanLogSource& source, const ScanLogDevices& devices)
{
    std::vector<ScanLogCandidate> out;
    // Example: path "\\.\E:" with 123456 sectors is sought as "\\.\E:|123456". The exact
    // comparison is untrimmed; the size comparison below trims the entry's sector text.
    const std::string sectors = std::to_string(source.volumeSectors);
    const std::string wanted = source.volumePath + "|" + sectors;
    std::size_t exact = devices.volumeSizes.size();
    for (std::size_t i = 0; i < devices.volumeSizes.size(); ++i) {
        if (devices.volumeSizes[i] == wanted) {
            out.push_back({source.volumePath, -1, true});
            exact = i;
            break;
        }
    }
    for (std::size_t i = 0; i < devices.volumeSizes.size(); ++i) {
        const std::string& entry = devices.volumeSizes[i];
        const std::size_t bar = entry.rfind('|');
        if (i == exact || bar == std::string::npos)
            continue;
        // The candidate path is the entry's text before its last bar, so a volume now under
        // another letter but of the same size is offered.
        if (TrimWhite(entry.substr(bar + 1)) == sectors)
            out.push_back({entry.substr(0, bar), -1, false});
    }
    return out;
}

}  // namespace

ScanLogDevices ListScanLogDevices(DeviceRegistry& registry)
{
    DriveInventory inv;
    inv.RecoveryMode = RecoveryMode::None;
    inv.ListAllDriveTypes = true;
    DriveRefreshOptions options;
    options.WithLogicalDrives = true;
    BuildDriveInventory(inv, registry, options);
    // Both lists are copied while the inventory's lock is held.
    auto lock = inv.Lock();
    return ScanLogDevices{inv.DiskIdentityList, inv.VolumeSizeList};
}

std::vector<ScanLogCandidate> ScanLogSourceCandidates(const ScanLogDocument& doc, const ScanLogDevices& devices,
                                                      ScanLogReaderKind reader)
{
    switch (doc.source.form) {
    case ScanLogSourceForm::Physical:
        // Only a Basic reader compares identities trimmed; otherwise the exact match needs the
        // log's text to equal the entry character for character.
        return DiskCandidates(doc.source.diskIdentity, devices, reader == ScanLogReaderKind::Basic);
    case ScanLogSourceForm::Logical:
        return VolumeCandidates(doc.source, devices);
    case ScanLogSourceForm::TagOnly:
        break;
    }
    // A tag alone names no device.
    return {};
}

LoggedVolumeCheck CheckLoggedVolume(const CurrentPartition& logged, Device& device, CurrentPartition* fresh)
{
    // Works on a copy with its device and geometry cleared, so the geometry compared below is the
    // one read from `device` now.
    CurrentPartition read = logged;
    read.Device = nullptr;
    read.Geometry = VolumeGeometry{};
    if (!ReadVolumeParameters(read, device))
        return LoggedVolumeCheck::Unreadable;
    const VolumeGeometry& a = read.Geometry;
    const VolumeGeometry& b = logged.Geometry;
    // Every listed geometry field and the partition's start sector must agree. Any single
    // difference counts as another volume.
    const bool same = a.SectorsPerFat == b.SectorsPerFat && a.SectorsPerCluster == b.SectorsPerCluster &&
                      a.RootSectors == b.RootSectors && a.RootStart == b.RootStart &&
                      a.ReservedSectors == b.ReservedSectors && a.Cluster0Start == b.Cluster0Start &&
                      a.FirstFatStart == b.FirstFatStart && a.SecondFatStart == b.SecondFatStart &&
                      a.MftStart == b.MftStart && a.MftMirrStart == b.MftMirrStart &&
                      a.FileRecordSectors == b.FileRecordSectors && a.IndexRecordSectors == b.IndexRecordSectors &&
                      read.Descriptor.StartSector == logged.Descriptor.StartSector;
    if (!same)
        return LoggedVolumeCheck::Other;
    // fresh keeps everything from the log except the geometry and the exFAT facts, which come from
    // the new read.
    if (fresh) {
        *fresh = logged;
        fresh->Geometry = read.Geometry;
        fresh->Exfat = read.Exfat;
        fresh->ExfatFallbackGeometry = read.ExfatFallbackGeometry;
    }
    return LoggedVolumeCheck::Same;
}

std::optional<CurrentPartition> FindLoggedPartition(const CurrentPartition& logged,
                                                    const std::vector<ScanLogCandidate>& candidates,
                                                    DeviceRegistry& registry)
{
    // Holds the first candidate whose boot sector was unreadable. Later unreadable ones are
    // skipped, and a confirmed candidate anywhere in the list still wins over it.
    std::optional<CurrentPartition> undecided;
    const bool deep = logged.RecoveryMode == RecoveryMode::Deep;
    for (const ScanLogCandidate& c : candidates) {
        DevicePtr device = registry.Open(c.devicePath);
        if (!device)
            continue;
        CurrentPartition found;
        LoggedVolumeCheck check = CheckLoggedVolume(logged, *device, &found);
        // A Deep Search reads a range, not a volume: its first sector may
        // hold anything (a partition table, another volume's boot sector),
        // and the scan keeps the layout it found, not the one a boot sector
        // gives. Such a log is confirmed by the disk alone.
        if (check == LoggedVolumeCheck::Other && deep)
            check = LoggedVolumeCheck::Unreadable;
        if (check == LoggedVolumeCheck::Other)
            continue;
        if (check == LoggedVolumeCheck::Unreadable) {
            if (undecided)
                continue;
            // CheckLoggedVolume fills `found` only on Same, so an unreadable candidate takes the
            // logged partition as it is.
            found = logged;
        }
        found.DevicePath = c.devicePath;
        found.Device = std::move(device);
        // A volume candidate (-1) keeps the logged disk number. A disk candidate writes its
        // current number, which NumberOf limits to three digits, so it fits both fields.
        if (c.diskNumber >= 0) {
            found.Descriptor.DiskNumber = static_cast<std::uint16_t>(c.diskNumber);
            found.VolumeExtent.DiskNumber = static_cast<std::uint32_t>(c.diskNumber);
        }
        if (check == LoggedVolumeCheck::Same)
            return found;
        undecided = std::move(found);
    }
    return undecided;
}

}  // namespace torvane
