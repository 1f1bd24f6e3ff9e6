// The disk being recovered is never a destination.
//
// Writing recovered files onto the disk they are recovered from overwrites
// the free clusters that still hold lost data, and a carving search would
// read its own output ahead of it. A save, a Photo Search and a signature
// search refuse a destination that lies on any file system of the source
// disk: the device itself, a partition of it, a device-mapper or md volume
// made of it, a loop device over it or over one of its partitions, or a loop
// device whose file lies on one of those (in any depth), FUSE mounts
// included. A source that is an image file refuses a destination on a
// mount of that file (a loop device over it, or a FUSE driver that mounted
// the file itself); the file system that holds the image file is another
// disk, and a save beside the image is fine.
//
// The rule reads nothing itself: the mount table and the block devices are
// given to it, so that it is tried with made-up tables; ReadMountsAndDevices
// reads the machine's.
#pragma once

#include "disk/logical_drives.h"
#include "platform/block_devices.h"
#include "platform/device_registry.h"

#include <functional>
#include <string>
#include <vector>

namespace torvane {

// What is being recovered.
struct RecoverySource {
    std::string blockName;  // the kernel name of a block device source ("sdc", "sdc1", "loop0"); or empty
    std::string imageFile;  // the resolved path of an image file source; or empty
    std::string shownName;  // how a message names it ("/dev/sdc", the image's path)
};

struct MountsAndDevices {
    std::vector<MountInfoEntry> mounts;
    std::vector<BlockDeviceFacts> devices;
    // Resolves a path's symbolic links (ResolvePathAsFarAsItExists); none
    // given: paths are taken as they stand.
    std::function<std::string(const std::string&)> resolve;
};

// The mount table (/proc/self/mountinfo) and the block devices (sysfs) of
// this machine, with ResolvePathAsFarAsItExists.
MountsAndDevices ReadMountsAndDevices(const std::string& mountInfoPath = "/proc/self/mountinfo",
                                      const std::string& sysfsRoot = "/sys");

// The source read from `devicePath` (a block device node, an image file):
// empty (nothing to check) for anything else, such as a device held in memory.
RecoverySource RecoverySourceOf(const std::string& devicePath, const MountsAndDevices& system);

// The message that refuses a destination on `source`.
std::string DestinationOnSourceText(const RecoverySource& source);

// The refusal message when `destination` (a folder, existing or not) lies
// on a file system of `source`; an empty text when it may be written.
std::string RefuseDestinationOnSource(const RecoverySource& source, const std::string& destination,
                                      const MountsAndDevices& system);

// The same for sources named by the paths their devices were opened on
// (Device::Path()), read against this machine's tables: the first refusal,
// or an empty text. The tables are read only when a source is a block
// device or a file.
std::string RefuseDestinationOnSources(const std::vector<std::string>& sourceDevicePaths,
                                       const std::string& destination);

// The path the device named `deviceId` ("\\.\PhysicalDrive2", "\\.\E:") is
// read from: the registered disk's block device or image file, the lettered
// volume's block device or image; any other text as it stands.
std::string DevicePathBehind(const std::string& deviceId, const DeviceRegistry& registry);

}  // namespace torvane
