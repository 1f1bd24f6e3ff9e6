/*
 * Reads the program's command line, with each function making its own pass over the raw argv.
 * ApplyDeviceOptions adds the images named by the device options, and by the environment, to the
 * device registry, and passes every other argument on. CheckCommandLine decides between running,
 * usage, version and an error, skipping the toolkit's options by how many arguments each takes.
 * DisplayAvailable decides from the environment and the toolkit's -display and -platform options
 * whether the toolkit has somewhere to open a window. The remaining functions build the program
 * name, version and usage texts, and each falls back to "torvane" when the name is empty.
 */
#include "platform/command_line.h"

#include "torvane_build_options.h"

#include <algorithm>

namespace torvane {

DeviceOptionsResult ApplyDeviceOptions(int argc, const char* const* argv, DeviceRegistry& registry, bool readEnvironment)
{
    // Images from the environment are added before the loop below, so they come before the
    // command-line images in the registry, and their errors lead the list.
    DeviceOptionsResult result;
    if (readEnvironment)
        result.errors = registry.AddImagesFromEnvironment();

    // Shared by the spaced and "=" forms of --image and --removable-image. AddImage reports
    // failure with a negative result.
    auto add = [&](const std::string& path, bool removable) {
        std::string error;
        if (registry.AddImage(path, removable, &error) < 0)
            result.errors.push_back("cannot list disk image " + path + ": " + error);
    };

    bool optionsEnded = false;
    // argv[0] and every argument after "--" pass through unchanged, while "--" itself is dropped.
    // A null entry becomes an empty string.
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (i == 0 || optionsEnded) {
            result.remainingArgs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --logical-image PATH: an image of one volume, listed as a logical drive.
        if (arg == "--logical-image" || arg.rfind("--logical-image=", 0) == 0) {
            std::string path;
            if (arg == "--logical-image") {
                // With no following argument the path stays empty and i is not advanced, so the
                // empty-path error below covers both "--logical-image" at the end and
                // "--logical-image=".
                if (i + 1 < argc && argv[i + 1])
                    path = argv[++i];
            } else {
                path = arg.substr(std::string("--logical-image=").size());
            }
            std::string error;
            // AddVolumeImage signals failure by returning 0, unlike AddImage's negative result
            // above.
            if (path.empty())
                result.errors.push_back("--logical-image needs a path");
            else if (registry.AddVolumeImage(path, &error) == 0)
                result.errors.push_back("cannot list volume image " + path + ": " + error);
            continue;
        }
        bool matched = false;
        // Each name is tried in both forms. For "--removable-image=/tmp/card.img" the exact match
        // fails, then the first 18 characters match "--removable-image=", which gives the path
        // "/tmp/card.img" with removable set.
        for (const auto& [name, removable] : {std::pair<std::string, bool>{"--image", false},
                                              std::pair<std::string, bool>{"--removable-image", true}}) {
            if (arg == name) {
                matched = true;
                // The spaced form takes the next argument whatever it looks like, so "--image
                // --version" lists an image named "--version".
                if (i + 1 < argc && argv[i + 1]) {
                    add(argv[++i], removable);
                } else {
                    result.errors.push_back(name + " needs a path");
                }
                break;
            }
            if (arg.compare(0, name.size() + 1, name + "=") == 0) {
                matched = true;
                std::string path = arg.substr(name.size() + 1);
                if (path.empty())
                    result.errors.push_back(name + " needs a path");
                else
                    add(path, removable);
                break;
            }
        }
        // Unknown options stay among the remaining arguments too; rejecting them is left to
        // CheckCommandLine.
        if (!matched)
            result.remainingArgs.push_back(arg);
    }
    return result;
}

namespace {

// The toolkit's options that take a value (as the next argument, or after "=").
constexpr const char* kToolkitOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
};
// The toolkit's options without a value, and those given only as "-name=value".
constexpr const char* kToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb"};
constexpr const char* kToolkitOptionsWithEquals[] = {"qmljsdebugger", "dialogs", "fontengine"};
// The program's own options that take a path.
constexpr const char* kPathOptions[] = {"--image", "--removable-image", "--logical-image"};

// How many arguments, the option included, `arg` takes when it is one of the
// toolkit's options (1 or 2), else 0.
int ToolkitOptionLength(const std::string& arg)
{
    if (arg.size() < 2 || arg[0] != '-')
        return 0;
    // Either one or two leading dashes are accepted. For example, "-style" gives 2 because its
    // value is the next argument, and "--style=fusion" gives 1. "-dialogs=xp" gives 1 but a bare
    // "-dialogs" gives 0. Flags must match the whole body, so "-reverse=x" gives 0.
    const std::string body = arg.compare(0, 2, "--") == 0 ? arg.substr(2) : arg.substr(1);
    const auto eq = body.find('=');
    const std::string name = body.substr(0, eq);
    for (const char* option : kToolkitOptionsWithValue)
        if (name == option)
            return eq == std::string::npos ? 2 : 1;
    for (const char* option : kToolkitOptionsWithEquals)
        if (name == option && eq != std::string::npos)
            return 1;
    for (const char* option : kToolkitFlags)
        if (body == option)
            return 1;
    return 0;
}

}  // namespace

CommandLineCheck CheckCommandLine(int argc, const char* const* argv)
{
    CommandLineCheck check;
    // Scanning stops at "--" or at the first null entry.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h") {
            check.request = CommandLineRequest::Usage;
            return check;
        }
        if (arg == "--version") {
            check.request = CommandLineRequest::Version;
            return check;
        }
        bool known = false;
        // The spaced form skips its path, so a path that begins with "-" is not taken for an
        // unknown option.
        for (const char* option : kPathOptions) {
            if (arg == option) {
                ++i;   // its path (a missing one is said at start-up)
                known = true;
            } else if (arg.rfind(std::string(option) + "=", 0) == 0) {
                known = true;
            }
        }
        if (known)
            continue;
        if (const int length = ToolkitOptionLength(arg)) {
            // A length of 2 also steps over the value, so "-platform offscreen" never reaches the
            // dash check with "offscreen".
            i += length - 1;
            continue;
        }
        // "-" alone is a name, as everywhere; any other dash starts an option.
        if (arg.size() > 1 && arg[0] == '-') {
            check.request = CommandLineRequest::BadUsage;
            check.problem = "unknown option '" + arg + "'";
            return check;
        }
    }
    // Reached when nothing decided otherwise, including when the only arguments are plain ones
    // such as a scan log.
    return check;
}

namespace {

// The value of the toolkit option `name` ("-name V", "-name=V", with one dash
// or two) on the command line before "--"; null when it is not given.
const char* ToolkitOptionValue(int argc, const char* const* argv, const char* name)
{
    // The loop runs to the end, so a later occurrence overrides an earlier one. The pointer points
    // into argv itself: for "--display=:1" it is argv[i] + 2 + 7 + 1, which is ":1".
    const char* value = nullptr;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg.size() < 2 || arg[0] != '-')
            continue;
        const std::size_t dashes = arg.compare(0, 2, "--") == 0 ? 2 : 1;
        const std::string body = arg.substr(dashes);
        const std::string option = name;
        if (body == option && i + 1 < argc && argv[i + 1] != nullptr)
            value = argv[++i];
        else if (body.rfind(option + "=", 0) == 0)
            value = argv[i] + dashes + option.size() + 1;
    }
    return value;
}

// An empty string counts as not given, for environment variables and options alike.
bool ValueGiven(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

bool DisplayAvailable(int argc, const char* const* argv, const std::function<const char*(const char*)>& getEnv)
{
    // An X display can come from the environment or from the command line, but Wayland only from
    // WAYLAND_DISPLAY.
    const bool x = ValueGiven(getEnv("DISPLAY")) || ValueGiven(ToolkitOptionValue(argc, argv, "display"));
    const bool wayland = ValueGiven(getEnv("WAYLAND_DISPLAY"));
    const char* named = ToolkitOptionValue(argc, argv, "platform");
    // The -platform option takes precedence; an empty value falls back to QT_QPA_PLATFORM.
    if (!ValueGiven(named))
        named = getEnv("QT_QPA_PLATFORM");
    if (!ValueGiven(named))
        return x || wayland;
    // "wayland;xcb": the first that loads is taken.
    std::string platforms = named;
    std::size_t start = 0;
    // Using "<=" lets a trailing empty entry be visited and skipped. For "wayland;xcb" with only
    // DISPLAY set, "wayland" fails and then "xcb" returns true. Any other non-empty name, such as
    // "offscreen" or "vnc:size=800x600", returns true at once. If no entry succeeds the result is
    // false.
    while (start <= platforms.size()) {
        // std::min turns "no more ';'" into the string's end, so afterwards start becomes size + 1
        // and the loop ends.
        const std::size_t end = std::min(platforms.find(';', start), platforms.size());
        std::string platform = platforms.substr(start, end - start);
        platform = platform.substr(0, platform.find(':'));
        if (platform == "xcb") {
            if (x)
                return true;
        } else if (platform.rfind("wayland", 0) == 0) {
            if (wayland)
                return true;
        } else if (!platform.empty()) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string ProgramNameOf(const char* argv0)
{
    std::string name = argv0 != nullptr ? argv0 : "";
    // When there is no '/', rfind's npos plus 1 wraps to 0 and the whole name is kept.
    // "/usr/bin/torvane" gives "torvane", while a trailing slash leaves an empty name, which
    // becomes the default.
    name = name.substr(name.rfind('/') + 1);
    return name.empty() ? std::string("torvane") : name;
}

std::string VersionText(const std::string& programName)
{
    return (programName.empty() ? std::string("torvane") : programName) + " " + std::string(build::kVersion) + "\n";
}

std::string UsageText(const std::string& programName)
{
    const std::string name = programName.empty() ? std::string("torvane") : programName;
    // The adjacent literals join into one string that follows the line with the name.
    return "Usage: " + name + " [OPTION]... [SCAN_LOG]\n"
           "Finds deleted and lost files and folders on disks, partitions, memory cards\n"
           "and disk images, and copies them to a folder of your choice. Devices are only\n"
           "ever read.\n"
           "\n"
           "  SCAN_LOG                  a scan log (.VQL) saved before: opens its results\n"
           "  --image PATH              list a disk image as a further physical disk\n"
           "  --removable-image PATH    list a disk image as removable media (a dump of a\n"
           "                            memory card)\n"
           "  --logical-image PATH      list an image of one volume (a file system, not a\n"
           "                            disk) as a mounted logical drive\n"
           "  -h, --help                show this text and exit\n"
           "      --version             show the version and exit\n"
           "\n"
           "--image=PATH, --removable-image=PATH and --logical-image=PATH are accepted too;\n"
           "\"--\" ends the options. The toolkit's own options (-platform NAME, -style NAME,\n"
           "-reverse, ...) are passed on to it. Images named in the environment variable\n"
           "TORVANE_DISK_IMAGES (separated by colons) are listed as well. Reading disks\n"
           "needs root or membership of the \"disk\" group.\n";
}

}  // namespace torvane
