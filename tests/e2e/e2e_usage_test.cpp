// torvane_e2e without arguments lists every mode with every option, and the
// usage line each mode prints on a bad command line is one of those lines.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// code stays -1 unless the child exited normally, and err holds only the child's standard error.
struct Output {
    int code = -1;
    std::string err;
};

// Runs torvane_e2e with `args` (shell words), keeping its standard error.
Output RunE2e(const std::string& args)
{
    Output out;
    // The redirections apply left to right: 2>&1 first points standard error at the pipe, then
    // >/dev/null sends standard output away, so the pipe carries standard error alone.
    const std::string command = std::string(TORVANE_E2E_PROGRAM) + " " + args + " 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    // If popen fails, the result keeps code -1 and an empty err, so every expectation on it fails.
    if (pipe == nullptr)
        return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        out.err.append(buffer.data(), n);
    const int status = pclose(pipe);
    // A child ended by a signal reports -1, as a failed start does.
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(E2eUsage, WithoutArgumentsEveryModeAndOptionIsListed)
{
    // With no arguments main returns Usage(), which prints the full list and exits 2.
    const Output usage = RunE2e("");
    EXPECT_EQ(usage.code, 2);
    for (const char* mode : {"torvane_e2e basic ", "torvane_e2e deep ", "torvane_e2e load ",
                             "torvane_e2e photo|signature ", "torvane_e2e partitions ", "torvane_e2e logical "})
        EXPECT_NE(usage.err.find(mode), std::string::npos) << mode;
    for (const char* option :
         {"--image IMG", "--partition N", "--range FIRST:LAST", "--fs FAT16|FAT32|exFAT|NTFS", "--out DIR",
          "--on-conflict rename|overwrite|skip", "--log FILE", "--road tree|list", "--open N", "--thorough",
          "--types jpg,png,...", "--signatures DIR", "--depth standard|advanced|cylinder[,...]", "--listed",
          "--logical-image IMG", "--sweeps N", "--scan K", "--unreadable FIRST-LAST[,FIRST-LAST...]"})
        EXPECT_NE(usage.err.find(option), std::string::npos) << option;
}

TEST(E2eUsage, EachModesOwnUsageLineIsInTheList)
{
    const std::string all = RunE2e("").err;
    for (const char* mode : {"basic", "deep", "load", "photo", "signature", "partitions", "logical", "nosuchmode"}) {
        // Each mode alone, without --image or --out, and the unknown mode are expected to exit 2
        // with a usage line.
        const Output bad = RunE2e(mode);
        EXPECT_EQ(bad.code, 2) << mode;
        const auto at = bad.err.find("usage: ");
        ASSERT_NE(at, std::string::npos) << mode << ": " << bad.err;
        // Each line it prints, without its "usage: " or its indent.
        std::size_t from = at + 7;
        while (from < bad.err.size()) {
            std::size_t end = bad.err.find('\n', from);
            if (end == std::string::npos)
                end = bad.err.size();
            std::string line = bad.err.substr(from, end - from);
            line.erase(0, line.find_first_not_of(' '));
            if (!line.empty()) {
                // Each line must appear verbatim somewhere in the full list, so a mode's own line
                // cannot drift from it.
                EXPECT_NE(all.find(line), std::string::npos) << mode << ": " << line;
            }
            // When no newline is left, end is the text's size and from moves past it, ending the
            // loop.
            from = end + 1;
        }
    }
}

}  // namespace
