/*
 * Maps a volume to the disk that holds it and to its sector extent by reading sysfs. A block
 * device name is looked up under class/block, or else block. A partition gives its start and size,
 * and the name of its parent directory is taken as the disk. A dm- or md device is marked mapped
 * and takes the disk of its first slave. Any other device counts as a whole disk. Disk names
 * become disk numbers through the registered disks of the DeviceRegistry, and drive texts ending
 * in "X:" become block devices through its registered volumes.
 */
#include "disk/volume_mapping.h"

#include "disk/drive_text.h"
#include "disk/partition_table.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace torvane {

namespace fs = std::filesystem;

namespace {

// Accepts only a trimmed line of at most 19 decimal digits, so std::stoull cannot overflow 64
// bits. An unreadable file, an empty line or any other character clears ok and gives 0; ok is
// never set back to true here.
std::uint64_t ReadSectorCount(const fs::path& file, bool& ok) {
    std::ifstream in(file);
    std::string text;
    if (!in || !std::getline(in, text)) {
        ok = false;
        return 0;
    }
    text = TrimText(text);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) {
        ok = false;
        return 0;
    }
    return std::stoull(text);
}

std::string LastPathPart(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The canonical path of a partition's directory has the disk's directory as its parent, so the
// parent's name is the disk name. A failed canonical lookup gives an empty name.
std::string DiskNameOfPartition(const fs::path& dir) {
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    if (ec) return {};
    return real.parent_path().filename().string();
}

// Names holding a slash are refused, and a depth above 8 ends the slave recursion, so a cycle of
// slaves ends in an unknown location.
BlockDeviceLocation Locate(const std::string& sysfsRoot, const std::string& name, int depth) {
    BlockDeviceLocation loc;
    if (name.empty() || name.find('/') != std::string::npos || depth > 8) return loc;
    std::error_code ec;
    fs::path dir = fs::path(sysfsRoot) / "class" / "block" / name;
    if (!fs::exists(dir, ec)) dir = fs::path(sysfsRoot) / "block" / name;
    if (!fs::exists(dir, ec)) return loc;

    if (name.rfind("dm-", 0) == 0 || name.rfind("md", 0) == 0) {
        loc.Mapped = true;
        // The disk of its first slave, for the disk number.
        fs::directory_iterator it(dir / "slaves", ec);
        // Only the first entry the iterator yields is followed. Known stays false whatever the
        // slave gives.
        if (!ec && it != fs::directory_iterator()) {
            BlockDeviceLocation slave = Locate(sysfsRoot, it->path().filename().string(), depth + 1);
            loc.DiskName = slave.DiskName;
        }
        return loc;
    }
    bool ok = true;
    std::uint64_t size = ReadSectorCount(dir / "size", ok);
    if (!ok) return loc;
    if (fs::exists(dir / "partition", ec)) {
        std::uint64_t start = ReadSectorCount(dir / "start", ok);
        std::string disk = DiskNameOfPartition(dir);
        // The size check keeps start + size from wrapping. For example, start 2048 and size 204800
        // give EndSector 206848, one past the last sector.
        if (!ok || disk.empty() || size > UINT64_MAX - start) return loc;
        loc.DiskName = disk;
        loc.StartSector = start;
        loc.EndSector = start + size;
        loc.Known = true;
        return loc;
    }
    // A file system on the whole disk.
    loc.DiskName = name;
    loc.StartSector = 0;
    loc.EndSector = size;
    loc.Known = true;
    return loc;
}

// Gives -1 when the name is empty or when no registered disk has that sysfs name.
int DiskNumberByName(DeviceRegistry& registry, const std::string& name) {
    if (name.empty()) return -1;
    for (const RegisteredDisk& d : registry.Disks())
        if (d.sysfsName == name) return d.number;
    return -1;
}

// Backslashes are dropped, so "\\.\X:" and "X:" both end in "X:". The letter before the colon is
// upper-cased and then matched against the registered volumes.
std::string VolumeBlockDevice(DeviceRegistry& registry, const std::string& driveText) {
    std::string t;
    for (char c : driveText)
        if (c != '\\') t.push_back(c);
    t = TrimText(t);
    if (t.size() >= 2 && t[t.size() - 1] == ':') {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(t[t.size() - 2])));
        for (const RegisteredVolume& v : registry.Volumes())
            if (v.letter == letter) return v.blockDevice;
    }
    return {};
}

}  // namespace

BlockDeviceLocation LocateBlockDevice(const std::string& sysfsRoot, const std::string& blockName) {
    return Locate(sysfsRoot, blockName, 0);
}

bool QueryVolumeDiskExtent(DeviceRegistry& registry, const std::string& blockDevice, VolumeDiskExtent& out) {
    out = VolumeDiskExtent{};
    BlockDeviceLocation loc = LocateBlockDevice(registry.SysfsRoot(), LastPathPart(blockDevice));
    // A mapped device reports success while out stays unknown.
    if (loc.Mapped) return true;
    if (!loc.Known) return false;
    int disk = DiskNumberByName(registry, loc.DiskName);
    if (disk < 0) return false;
    out.Known = true;
    out.DiskNumber = static_cast<std::uint32_t>(disk);
    out.StartSector = loc.StartSector;
    out.EndSector = loc.EndSector;
    auto registered = registry.Disk(disk);
    DevicePtr device = registry.Open(PhysicalDrivePath(disk));
    if (!device || !registered) return true;  // the layout could not be read
    // Here the result is IsDynamicDisk's answer for the disk, with its size in sectors taken as
    // sizeBytes / kSectorSize.
    return IsDynamicDisk(*device, registered->sizeBytes / kSectorSize);
}

int GetVolumeDiskNumber(DeviceRegistry& registry, const std::string& driveText) {
    std::string block = VolumeBlockDevice(registry, driveText);
    if (block.empty()) return -1;
    BlockDeviceLocation loc = LocateBlockDevice(registry.SysfsRoot(), LastPathPart(block));
    return DiskNumberByName(registry, loc.DiskName);
}

bool IsExternalDiskNumber(const DriveInventory& inv, DeviceRegistry& registry, const std::string& driveText) {
    // With ListAllDriveTypes set, no drive counts as external.
    if (inv.ListAllDriveTypes) return false;
    int disk = GetVolumeDiskNumber(registry, driveText);
    if (disk < 0) return false;
    const std::string number = std::to_string(disk);
    // DiskMediaList is read as pairs of disk-number text and media text, and a trailing odd entry
    // is skipped.
    for (std::size_t i = 0; i + 1 < inv.DiskMediaList.size(); i += 2)
        if (inv.DiskMediaList[i] == number && inv.DiskMediaList[i + 1].find("External") != std::string::npos)
            return true;
    return false;
}

}  // namespace torvane
