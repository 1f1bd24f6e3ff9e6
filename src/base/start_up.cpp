/*
 * Turns the leftover command-line words into a scan-log path, shortens web addresses for display,
 * finds the help manual by trying candidate paths in order, and takes the folder from an
 * executable path. ShutdownRegistry is one process-wide object that keeps worker stop functions
 * and clean-up steps under a single mutex. StopAllAndCleanUp empties the worker list, newest
 * first, before it runs any clean-up step. TemporaryExtractFolder creates one private folder on
 * the first Path() call and keeps it until Remove(), which DeleteTempExtractedFiles calls.
 */
#include "base/start_up.h"

#include "base/program_state.h"
#include "base/text_routines.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace torvane {

std::string ParsePendingScanLogPath(const std::vector<std::string>& positional)
{
    // Joining puts one blank between words, so {"My", "Log.txt"} becomes "My Log.txt".
    std::string text;
    for (std::size_t i = 0; i < positional.size(); ++i) {
        if (i > 0) text += ' ';
        text += positional[i];
    }
    while (!text.empty() && IsCBlank(text.back())) text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && IsCBlank(text[lead])) ++lead;
    text.erase(0, lead);
    // Each end loses at most one quote, and the two checks are independent. `  "a b"  ` gives `a
    // b`, and a lone `"` gives an empty text.
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

namespace {

void RemoveEvery(std::string& text, std::string_view what)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

std::string ShortenUrlForDisplay(std::string_view url, bool keepWww)
{
    std::string text(url);
    if (keepWww) {
        RemoveEvery(text, "http://");
        RemoveEvery(text, "https://");
    } else {
        for (std::string_view prefix : {"http://www.", "https://www.", "http://", "https://", "www."})
            RemoveEvery(text, prefix);
    }
    while (!text.empty() && IsCBlank(text.back())) text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && IsCBlank(text[lead])) ++lead;
    return text.substr(lead);
}

std::vector<std::string> HelpFileCandidates(std::string_view programFolder)
{
    // An empty folder means ".". Trailing slashes are dropped, except that "/" is kept whole, so
    // the first candidate never gets a doubled slash.
    std::string folder = programFolder.empty() ? std::string(".") : std::string(programFolder);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<std::string> out{(folder == "/" ? folder : folder + "/") + kHelpManualName};
    const std::string share = std::string("share/torvane/") + kHelpManualName;
    // <prefix>/bin/torvane: <prefix>/share/torvane.
    const auto slash = folder.rfind('/');
    // "/opt/tv/bin" adds "/opt/tv/share/torvane/Software Guide.html". A folder with no '/' (such
    // as ".") adds no prefix candidate.
    if (slash != std::string::npos && folder != "/") out.push_back(folder.substr(0, slash) + "/" + share);
    for (const char* prefix : {"/usr/local/", "/usr/"}) {
        std::string path = prefix + share;
        // This skips a path already listed. For example, the folder "/usr/bin" has already added
        // the /usr/share candidate.
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
    }
    return out;
}

std::string HelpFilePath(std::string_view programFolder)
{
    const std::vector<std::string> candidates = HelpFileCandidates(programFolder);
    for (const std::string& path : candidates) {
        std::error_code ec;
        // The error_code overload makes an unreadable path count as absent instead of throwing.
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    // The list always holds at least the beside-the-program path, so front() is valid.
    return candidates.front();
}

std::string ProgramFolderOf(std::string_view executablePath)
{
    const auto slash = executablePath.rfind('/');
    // "torvane" gives ".", "/torvane" gives "/", and "/usr/bin/torvane" gives "/usr/bin".
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(executablePath.substr(0, slash));
}

ShutdownRegistry& ShutdownRegistry::Instance()
{
    static ShutdownRegistry registry;
    return registry;
}

ShutdownRegistry::Token ShutdownRegistry::AddWorker(std::string name, std::function<void()> stopAndWait)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Workers and clean-ups draw tokens from the same counter, which starts at 1, so no two
    // entries share a token.
    const Token token = next_++;
    workers_.push_back({token, std::move(name), std::move(stopAndWait)});
    return token;
}

void ShutdownRegistry::RemoveWorker(Token token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown token, or one already taken by StopAllAndCleanUp, removes nothing.
    workers_.erase(std::remove_if(workers_.begin(), workers_.end(), [&](const Entry& e) { return e.token == token; }),
                   workers_.end());
}

void ShutdownRegistry::AddCleanup(std::string name, std::function<void()> cleanup)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cleanups_.push_back({next_++, std::move(name), std::move(cleanup)});
}

std::vector<std::string> ShutdownRegistry::StopAllAndCleanUp()
{
    std::vector<std::string> done;
    // Workers: take one at a time (newest first) without holding the lock
    // while it stops, since a stopping worker may unregister itself.
    for (;;) {
        Entry entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (workers_.empty()) break;
            // The entry leaves the list before it runs. A second StopAllAndCleanUp cannot run it
            // again, and a RemoveWorker from inside it finds nothing.
            entry = std::move(workers_.back());
            workers_.pop_back();
        }
        // An empty function is skipped, but its name is still reported.
        if (entry.run) entry.run();
        done.push_back(entry.name);
    }
    std::vector<Entry> cleanups;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties cleanups_, so each step runs once. Steps added while these run wait for
        // a later call.
        cleanups.swap(cleanups_);
    }
    for (Entry& entry : cleanups) {
        if (entry.run) entry.run();
        done.push_back(entry.name);
    }
    return done;
}

std::size_t ShutdownRegistry::WorkerCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_.size();
}

void ShutdownRegistry::ResetForTests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // next_ is not reset, so tokens keep growing across resets.
    workers_.clear();
    cleanups_.clear();
}

TemporaryExtractFolder& TemporaryExtractFolder::Instance()
{
    static TemporaryExtractFolder folder;
    return folder;
}

std::string TemporaryExtractFolder::Path()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Calls after the first return the same folder until Remove().
    if (!path_.empty()) return path_;
    std::string parent = parent_;
    if (parent.empty()) parent = DefaultTempFolderPath();
    if (parent.back() != '/') parent += '/';
    // mkdtemp replaces the six X's in place, which is why it needs the writable pattern.data().
    std::string pattern = parent + "torvane-XXXXXX";
    // mkdtemp creates the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    // On failure path_ stays empty, so a later call tries again.
    path_ = pattern + "/";
    return path_;
}

bool TemporaryExtractFolder::Created() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !path_.empty();
}

void TemporaryExtractFolder::Remove()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) return;
    std::error_code ec;
    // Removal errors are ignored, but path_ is cleared either way, so the next Path() makes a
    // fresh folder.
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

void TemporaryExtractFolder::SetParentForTests(std::string parent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    parent_ = std::move(parent);
}

void DeleteTempExtractedFiles()
{
    TemporaryExtractFolder::Instance().Remove();
}

}  // namespace torvane
