// Device options of the command line.
//
//   --image PATH              list a disk image as a further physical disk
//   --removable-image PATH    the same, listed as removable media (a dump of a
//                             memory card, so the removable-media partition
//                             discovery runs on it)
//   --logical-image PATH      an image of one volume (a file system, not a
//                             disk), listed as a mounted logical drive, so the
//                             searches that start from a logical drive run on it
//   --image=PATH, --removable-image=PATH, --logical-image=PATH are accepted too;
//   "--" ends the options.
//   -h, --help                print the usage and exit
//   --version                 print the version and exit
//
// Images named in TORVANE_DISK_IMAGES (colon-separated) are listed first, then
// those of the command line, in the order given; all come after the real disks.
#pragma once

#include "platform/device_registry.h"

#include <functional>
#include <string>
#include <vector>

namespace torvane {

struct DeviceOptionsResult {
    // argv without the device options (argv[0] stays first), for the rest of
    // the start-up, e.g. the scan-log path.
    std::vector<std::string> remainingArgs;
    // One line per problem, for the user: an option without its path, an
    // image that cannot be opened.
    std::vector<std::string> errors;
};

// Applies the device options of argc/argv (and TORVANE_DISK_IMAGES when
// `readEnvironment` is set) to `registry`.
DeviceOptionsResult ApplyDeviceOptions(int argc, const char* const* argv,
                                       DeviceRegistry& registry = DeviceRegistry::Instance(),
                                       bool readEnvironment = true);

// What the command line asks for before any window opens, read in order up
// to "--": the first --help (-h) or --version decides, unless an unknown
// option comes first. Known are the device options above (their path the
// next argument or after "="), --help, -h, --version, and the toolkit's own
// options (-platform NAME, -style NAME, -reverse, ... with one dash or two),
// which the toolkit takes out itself. Anything else beginning with "-" is
// unknown; other arguments are the scan log to open.
enum class CommandLineRequest {
    Run,       // start the program
    Usage,     // print UsageText to standard output, exit 0
    Version,   // print VersionText to standard output, exit 0
    BadUsage,  // print the problem and UsageText to standard error, exit 2
};
struct CommandLineCheck {
    CommandLineRequest request = CommandLineRequest::Run;
    std::string problem;   // BadUsage: "unknown option '--bogus'"
};
CommandLineCheck CheckCommandLine(int argc, const char* const* argv);

// Whether the toolkit finds somewhere to open its windows. The platform is
// the one "-platform NAME" names on the command line, else QT_QPA_PLATFORM;
// its alternatives are separated by ";" and its options follow a ":". An X
// display ("xcb") needs DISPLAY or "-display NAME", a Wayland one
// WAYLAND_DISPLAY; the platforms that draw without a display server
// (offscreen, minimal, linuxfb, eglfs, vnc, ...) need neither. With no
// platform named, DISPLAY or WAYLAND_DISPLAY. `getEnv` reads the environment.
bool DisplayAvailable(int argc, const char* const* argv, const std::function<const char*(const char*)>& getEnv);
// What the program prints (after its name and ": ") when there is none, and
// then ends with exit code 1.
inline constexpr char kNoDisplayText[] =
    "no display to open a window on: run it on a graphical desktop (DISPLAY or WAYLAND_DISPLAY unset)";

// What `torvane --help` prints: the program's command line and its options.
std::string UsageText(const std::string& programName);
// What `torvane --version` prints: "torvane 0.1.0" and a line break.
std::string VersionText(const std::string& programName);
// The program's name as it was started (argv[0] without its folder).
std::string ProgramNameOf(const char* argv0);

}  // namespace torvane
