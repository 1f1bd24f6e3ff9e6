// The device options of the command line: --image and --removable-image list
// disk images after the real disks; every other argument is left for the rest
// of the start-up.
#include "platform/command_line.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <cstdlib>
#include <fstream>

namespace torvane {
namespace {

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_.SetSysfsRoot("");
        a_ = MakeImage("a.img");
        b_ = MakeImage("b.img");
    }
    std::string MakeImage(const std::string& name)
    {
        std::string path = (dir_.path() / name).string();
        std::ofstream(path, std::ios::binary) << std::string(1024, 'x');
        return path;
    }
    DeviceOptionsResult Apply(std::vector<std::string> args, bool env = false)
    {
        std::vector<const char*> argv;
        for (const std::string& s : args)
            argv.push_back(s.c_str());
        return ApplyDeviceOptions(static_cast<int>(argv.size()), argv.data(), registry_, env);
    }

    test::TempDir dir_;
    DeviceRegistry registry_;
    std::string a_, b_;
};

TEST_F(CommandLineTest, ImagesAreListedAndTheirOptionsRemoved)
{
    auto r = Apply({"torvane", "--image", a_, "scan.VQL", "--removable-image=" + b_, "--", "--image"});
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.remainingArgs, (std::vector<std::string>{"torvane", "scan.VQL", "--image"}));
    auto disks = registry_.Disks();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].backingPath, a_);
    EXPECT_FALSE(disks[0].removable);
    EXPECT_EQ(disks[1].backingPath, b_);
    EXPECT_TRUE(disks[1].removable);
    EXPECT_EQ(disks[1].id, "\\\\.\\PhysicalDrive1");
}

TEST_F(CommandLineTest, ProblemsAreReportedOneLineEach)
{
    const std::string missing = (dir_.path() / "missing.img").string();
    auto r = Apply({"torvane", "--image", missing, "--image=", "--removable-image"});
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_NE(r.errors[0].find(missing), std::string::npos);
    EXPECT_EQ(r.errors[1], "--image needs a path");
    EXPECT_EQ(r.errors[2], "--removable-image needs a path");
    EXPECT_EQ(r.remainingArgs, (std::vector<std::string>{"torvane"}));
    EXPECT_TRUE(registry_.Disks().empty());
}

TEST_F(CommandLineTest, EnvironmentImagesComeFirst)
{
    ::setenv("TORVANE_DISK_IMAGES", b_.c_str(), 1);
    auto r = Apply({"torvane", "--image", a_}, true);
    ::unsetenv("TORVANE_DISK_IMAGES");
    EXPECT_TRUE(r.errors.empty());
    auto disks = registry_.Disks();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].backingPath, b_);
    EXPECT_EQ(disks[1].backingPath, a_);
}


// --help and -h ask for the usage (not after "--", where they would be a
// scan log's name); the usage names every option.
TEST(CommandLineUsage, HelpPrintsTheOptions)
{
    const char* help[] = {"torvane", "--image", "a.img", "--help"};
    const char* shortHelp[] = {"torvane", "-h"};
    const char* afterEnd[] = {"torvane", "--", "--help"};
    const char* plain[] = {"torvane", "log.VQL"};
    EXPECT_EQ(CheckCommandLine(4, help).request, CommandLineRequest::Usage);
    EXPECT_EQ(CheckCommandLine(2, shortHelp).request, CommandLineRequest::Usage);
    EXPECT_EQ(CheckCommandLine(3, afterEnd).request, CommandLineRequest::Run);
    EXPECT_EQ(CheckCommandLine(2, plain).request, CommandLineRequest::Run);
    const std::string usage = UsageText("torvane");
    EXPECT_EQ(usage.rfind("Usage: torvane ", 0), 0u);
    for (const char* option : {"--image PATH", "--removable-image PATH", "--logical-image PATH", "SCAN_LOG", "--help",
                               "-h,", "--version", "--image=PATH", "--removable-image=PATH", "--logical-image=PATH"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// What a command line asks for, read in order up to "--": the first of
// --help, --version or an unknown option decides; the device options and
// the toolkit's own options (with their values) are known; anything else is
// the scan log to open.
TEST(CommandLineUsage, EachCommandLineAsksForOneThing)
{
    using R = CommandLineRequest;
    struct Case {
        std::vector<const char*> args;
        R request;
        std::string problem;
    } cases[] = {
        {{"torvane"}, R::Run, ""},
        {{"torvane", "log.VQL"}, R::Run, ""},
        {{"torvane", "--version"}, R::Version, ""},
        {{"torvane", "log.VQL", "--version"}, R::Version, ""},
        {{"torvane", "--version", "--help"}, R::Version, ""},
        {{"torvane", "--help", "--version"}, R::Usage, ""},
        {{"torvane", "--bogus"}, R::BadUsage, "unknown option '--bogus'"},
        {{"torvane", "-x", "--help"}, R::BadUsage, "unknown option '-x'"},
        {{"torvane", "--help", "-x"}, R::Usage, ""},
        {{"torvane", "--imag", "a.img"}, R::BadUsage, "unknown option '--imag'"},
        {{"torvane", "--version=1"}, R::BadUsage, "unknown option '--version=1'"},
        // The device options take the next argument (whatever it looks like) or "=PATH".
        {{"torvane", "--image", "--weird.img", "--removable-image=b.img", "--logical-image", "c.img"}, R::Run, ""},
        {{"torvane", "--image"}, R::Run, ""},   // the missing path is said at start-up
        // The toolkit's options, with one dash or two, and their values.
        {{"torvane", "-platform", "offscreen", "--style", "Fusion", "-reverse", "-qwindowtitle", "-t", "log.VQL"}, R::Run, ""},
        {{"torvane", "-platform=offscreen", "-qmljsdebugger=port:1", "--widgetcount"}, R::Run, ""},
        {{"torvane", "-qmljsdebugger"}, R::BadUsage, "unknown option '-qmljsdebugger'"},
        // "--" ends the options; "-" alone is a name.
        {{"torvane", "--", "--bogus"}, R::Run, ""},
        {{"torvane", "--", "--version"}, R::Run, ""},
        {{"torvane", "-"}, R::Run, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args)
            line += std::string(a) + " ";
        const CommandLineCheck check = CheckCommandLine(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(check.request, c.request) << line;
        EXPECT_EQ(check.problem, c.problem) << line;
    }
}

TEST(CommandLineUsage, VersionAndProgramName)
{
    // The project's version, as "name major.minor.patch" on a line.
    EXPECT_TRUE(std::regex_match(VersionText("torvane"), std::regex("torvane [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << VersionText("torvane");
    EXPECT_EQ(ProgramNameOf("/usr/local/bin/torvane"), "torvane");
    EXPECT_EQ(ProgramNameOf("torvane-dev"), "torvane-dev");
    EXPECT_EQ(ProgramNameOf(nullptr), "torvane");
    EXPECT_EQ(ProgramNameOf("/opt/"), "torvane");
}

// Where the windows would open: the command line's -platform and -display,
// then the environment.
TEST(CommandLineUsage, DisplayAvailableFollowsThePlatformAndTheDisplays)
{
    struct Case {
        std::vector<const char*> args;  // after the program's name
        std::map<std::string, std::string> env;
        bool available;
    } cases[] = {
        {{}, {}, false},
        {{}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
        {{}, {{"DISPLAY", ":0"}}, true},
        {{}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{}, {{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{}, {{"QT_QPA_PLATFORM", "offscreen:configfile=/tmp/s.json"}}, true},
        {{}, {{"QT_QPA_PLATFORM", "minimal"}}, true},
        {{}, {{"QT_QPA_PLATFORM", "xcb"}}, false},
        {{}, {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
        {{}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":1"}}, false},
        {{}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, true},
        {{}, {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "w"}}, true},
        {{"-platform", "offscreen"}, {}, true},
        {{"--platform=offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}}, true},
        {{"-platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, false},
        {{"-display", ":2"}, {}, true},
        {{"-display=:2", "-platform", "xcb"}, {}, true},
        // After "--" nothing is an option: a scan log named "-platform".
        {{"--", "-platform", "offscreen"}, {}, false},
        {{"log.VQL"}, {{"DISPLAY", ":0"}}, true},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"torvane"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto getEnv = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::string what;
        for (const char* a : c.args)
            what += std::string(a) + " ";
        for (const auto& [name, value] : c.env)
            what += name + "=" + value + " ";
        EXPECT_EQ(DisplayAvailable(static_cast<int>(argv.size()), argv.data(), getEnv), c.available) << what;
    }
}

}  // namespace
}  // namespace torvane
