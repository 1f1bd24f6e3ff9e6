// The block devices the kernel lists, as far as the program needs them to
// tell which disk a device, a mount or a file lies on.
//
// sysfs says it: /sys/class/block/<name>/dev holds "major:minor"; a
// partition has a "partition" file and its whole disk is the directory it
// lies in; a loop device names the file behind it in loop/backing_file; a
// device-mapper or md device lists the devices it is made of in slaves/.
#pragma once

#include <string>
#include <vector>

namespace torvane {

struct BlockDeviceFacts {
    // The kernel's name: "sdc1", "loop3", "loop3p1", "dm-0".
    std::string name;
    unsigned major = 0;
    unsigned minor = 0;
    // A partition's whole disk ("sdc" of "sdc1"); empty for a whole disk.
    std::string parentDisk;
    // The file behind a loop device; empty when none.
    std::string loopBackingFile;
    // The devices a mapped device (dm, md) is made of.
    std::vector<std::string> slaves;
};

// Every block device under <sysfsRoot>/class/block. What cannot be read
// stays empty; a missing tree gives an empty list.
std::vector<BlockDeviceFacts> ReadBlockDevices(const std::string& sysfsRoot = "/sys");

// `path` with its symbolic links, "." and ".." resolved. A path that does not
// exist (yet) is resolved up to its nearest existing folder, the rest put
// back behind it; a relative path is taken from the working folder.
std::string ResolvePathAsFarAsItExists(const std::string& path);

// What lies at `path`: a block device (its numbers), a regular file, or
// neither (nothing there, a folder, a name that is no path).
struct PathKind {
    bool blockDevice = false;
    bool regularFile = false;
    unsigned major = 0;
    unsigned minor = 0;
};
PathKind KindOfPath(const std::string& path);

}  // namespace torvane
