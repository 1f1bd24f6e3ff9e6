#include "results/destination_on_source.h"

#include <fstream>
#include <optional>
#include <set>

namespace torvane {
namespace {

// How deep loop devices over files on loop devices are followed.
constexpr int kMostLevels = 16;

// What a write lands on, as keys of one set: "dev:<kernel name>" for a block
// device, "file:<path>" for a file a loop device or a FUSE driver reads.
using Targets = std::set<std::string>;

std::string DeviceKey(const std::string& name) { return "dev:" + name; }
std::string FileKey(const std::string& path) { return "file:" + path; }

std::string Resolved(const MountsAndDevices& system, const std::string& path)
{
    std::string out = system.resolve ? system.resolve(path) : path;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

const BlockDeviceFacts* DeviceNamed(const MountsAndDevices& system, const std::string& name)
{
    for (const BlockDeviceFacts& d : system.devices)
        if (d.name == name)
            return &d;
    return nullptr;
}

const BlockDeviceFacts* DeviceNumbered(const MountsAndDevices& system, unsigned major, unsigned minor)
{
    for (const BlockDeviceFacts& d : system.devices)
        if (d.major == major && d.minor == minor)
            return &d;
    return nullptr;
}

std::string LastPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool InFolder(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The block device of a (resolved) device node path "/dev/<name>", or null.
const BlockDeviceFacts* DeviceBehindNode(const MountsAndDevices& system, const std::string& path)
{
    return InFolder(path, "/dev") ? DeviceNamed(system, LastPart(path)) : nullptr;
}

// The mount that holds `path` (resolved): the one of the longest mount point
// that contains it; of several on one point, the last mounted (on top).
const MountInfoEntry* MountHolding(const MountsAndDevices& system, const std::string& path)
{
    const MountInfoEntry* best = nullptr;
    for (const MountInfoEntry& m : system.mounts)
        if (InFolder(path, m.MountPoint) && (!best || m.MountPoint.size() >= best->MountPoint.size()))
            best = &m;
    return best;
}

void AddFile(const MountsAndDevices& system, const std::string& file, Targets& targets, int level);

void AddDevice(const MountsAndDevices& system, const std::string& name, Targets& targets, int level)
{
    if (level > kMostLevels || name.empty() || !targets.insert(DeviceKey(name)).second)
        return;
    const BlockDeviceFacts* facts = DeviceNamed(system, name);
    if (!facts)
        return;
    AddDevice(system, facts->parentDisk, targets, level + 1);
    for (const std::string& slave : facts->slaves)
        AddDevice(system, slave, targets, level + 1);
    if (!facts->loopBackingFile.empty()) {
        // A loop device over a device (a partition given to losetup) is that device.
        const std::string backing = Resolved(system, facts->loopBackingFile);
        if (const BlockDeviceFacts* device = DeviceBehindNode(system, backing))
            AddDevice(system, device->name, targets, level + 1);
        else
            AddFile(system, backing, targets, level + 1);
    }
}

// The block device a mount reads: by its numbers, or, where they name none
// (FUSE, btrfs), by a "/dev/..." source. A source that is a file (a FUSE
// driver given an image) is that file.
void AddMount(const MountsAndDevices& system, const MountInfoEntry& mount, Targets& targets, int level)
{
    if (const BlockDeviceFacts* d = mount.Major != 0 ? DeviceNumbered(system, mount.Major, mount.Minor) : nullptr) {
        AddDevice(system, d->name, targets, level);
        return;
    }
    if (mount.Source.empty() || mount.Source[0] != '/')
        return;
    const std::string source = Resolved(system, mount.Source);
    if (const BlockDeviceFacts* d = DeviceBehindNode(system, source)) {
        AddDevice(system, d->name, targets, level);
        return;
    }
    if (!InFolder(source, "/dev") && !InFolder(source, "/proc") && !InFolder(source, "/sys"))
        AddFile(system, source, targets, level);
}

void AddFile(const MountsAndDevices& system, const std::string& file, Targets& targets, int level)
{
    if (level > kMostLevels || file.empty() || !targets.insert(FileKey(file)).second)
        return;
    if (const MountInfoEntry* mount = MountHolding(system, file))
        AddMount(system, *mount, targets, level + 1);
}

// What the source is: its own device with the disks it lies on (its whole
// disk, the devices a mapped volume is made of), and the file behind a loop
// device. Not where that file lies: a save beside an image is fine.
void AddSource(const MountsAndDevices& system, const std::string& name, Targets& keys, int level)
{
    if (level > kMostLevels || name.empty() || !keys.insert(DeviceKey(name)).second)
        return;
    const BlockDeviceFacts* facts = DeviceNamed(system, name);
    if (!facts)
        return;
    AddSource(system, facts->parentDisk, keys, level + 1);
    for (const std::string& slave : facts->slaves)
        AddSource(system, slave, keys, level + 1);
    if (!facts->loopBackingFile.empty()) {
        const std::string backing = Resolved(system, facts->loopBackingFile);
        if (const BlockDeviceFacts* device = DeviceBehindNode(system, backing))
            AddSource(system, device->name, keys, level + 1);
        else
            keys.insert(FileKey(backing));
    }
}

}  // namespace

MountsAndDevices ReadMountsAndDevices(const std::string& mountInfoPath, const std::string& sysfsRoot)
{
    MountsAndDevices system;
    std::ifstream in(mountInfoPath);
    if (in)
        system.mounts = ParseMountInfo(in);
    system.devices = ReadBlockDevices(sysfsRoot);
    system.resolve = ResolvePathAsFarAsItExists;
    return system;
}

RecoverySource RecoverySourceOf(const std::string& devicePath, const MountsAndDevices& system)
{
    RecoverySource source;
    const PathKind kind = KindOfPath(devicePath);
    if (kind.blockDevice) {
        const BlockDeviceFacts* facts = DeviceNumbered(system, kind.major, kind.minor);
        source.blockName = facts ? facts->name : LastPart(Resolved(system, devicePath));
        const BlockDeviceFacts* disk =
            facts && !facts->parentDisk.empty() ? DeviceNamed(system, facts->parentDisk) : facts;
        source.shownName = "/dev/" + (disk ? disk->name : source.blockName);
    } else if (kind.regularFile) {
        source.imageFile = Resolved(system, devicePath);
        source.shownName = source.imageFile;
    }
    return source;
}

std::string DestinationOnSourceText(const RecoverySource& source)
{
    return "The destination folder lies on the disk being recovered (" + source.shownName +
           "). Writing there would overwrite the lost files and folders that are to be recovered. "
           "Please choose a folder on another drive.";
}

std::string RefuseDestinationOnSource(const RecoverySource& source, const std::string& destination,
                                      const MountsAndDevices& system)
{
    Targets keys;
    AddSource(system, source.blockName, keys, 0);
    if (!source.imageFile.empty())
        keys.insert(FileKey(source.imageFile));
    if (keys.empty() || destination.empty())
        return {};
    Targets targets;
    if (const MountInfoEntry* mount = MountHolding(system, Resolved(system, destination)))
        AddMount(system, *mount, targets, 0);
    for (const std::string& key : keys)
        if (targets.count(key))
            return DestinationOnSourceText(source);
    return {};
}

std::string DevicePathBehind(const std::string& deviceId, const DeviceRegistry& registry)
{
    if (const int number = ParsePhysicalDriveNumber(deviceId); number >= 0) {
        const std::optional<RegisteredDisk> disk = registry.Disk(number);
        return disk ? disk->backingPath : std::string();
    }
    if (const char letter = ParseVolumeLetter(deviceId); letter != 0) {
        for (const RegisteredVolume& v : registry.Volumes())
            if (v.letter == letter)
                return v.memory ? std::string() : v.blockDevice;
        return {};
    }
    return deviceId;
}

std::string RefuseDestinationOnSources(const std::vector<std::string>& sourceDevicePaths,
                                       const std::string& destination)
{
    std::optional<MountsAndDevices> system;
    for (const std::string& path : sourceDevicePaths) {
        const PathKind kind = KindOfPath(path);
        if (!kind.blockDevice && !kind.regularFile)
            continue;
        if (!system)
            system = ReadMountsAndDevices();
        std::string refusal = RefuseDestinationOnSource(RecoverySourceOf(path, *system), destination, *system);
        if (!refusal.empty())
            return refusal;
    }
    return {};
}

}  // namespace torvane
