/*
 * Maps 64-bit positions onto int progress-bar values. SetRange must come first: it picks percent
 * mode or a direct 0..span range and resets the value, and Update then computes each new value in
 * the mode picked. The remaining functions build status and end-of-search texts and map
 * file-system names to combo entries.
 */
#include "base/status_routines.h"

#include "base/text_routines.h"

#include <algorithm>

namespace torvane {

int ProgressMapper::SetRange(std::uint64_t low, std::uint64_t high, int step)
{
    low_ = low;
    high_ = high;
    // When high is not above low the span is 0, for example low 100 and high 50.
    span_ = high > low ? high - low : 0;
    lastPercent_ = 0;
    value_ = 0;
    // A span of 0x7FFFFFFF or more gives the range 0..100. A span of 1000 gives the range 0..1000.
    if (span_ >= kPercentThreshold) {
        percent_ = true;
        maximum_ = 100;
        step_ = 1;
        return value_;
    }
    percent_ = false;
    maximum_ = static_cast<int>(span_);
    step_ = step;
    // With low 0, high 10 and step 20, the bar starts full at 10.
    if (step > 0 && (static_cast<std::uint64_t>(step) > high || static_cast<std::uint64_t>(step) > span_))
        value_ = maximum_;
    return value_;
}

int ProgressMapper::Update(std::uint64_t position, int increment, bool byValue, bool forwardOnly)
{
    if (percent_) {
        // A position below low reads as 0, one past high as 100.
        const std::uint64_t done = position > low_ ? position - low_ : 0;
        std::uint64_t p = 0;
        if (span_ != 0) {
            // The 128-bit product cannot overflow. With span 5,000,000,000 and done 2,500,000,000
            // the value is 50.
            const unsigned __int128 scaled = static_cast<unsigned __int128>(done) * 100u / span_;
            p = scaled > 100 ? 100 : static_cast<std::uint64_t>(scaled);
        }
        // lastPercent_ only grows, so a position that moves back leaves the bar still.
        if (static_cast<int>(p) > lastPercent_) {
            value_ = static_cast<int>(p);
            lastPercent_ = value_;
        }
        return value_;
    }
    if (byValue) {
        // The position is capped at maximum_: with a maximum of 1000, position 5000 gives 1000.
        const int target = static_cast<int>(std::min<std::uint64_t>(position, static_cast<std::uint64_t>(maximum_)));
        if (!forwardOnly || target >= value_) value_ = target;
        return value_;
    }
    // A negative increment counts as 0. next < position catches a 64-bit sum that wrapped past its
    // limit.
    const std::uint64_t next = position + static_cast<std::uint64_t>(std::max(increment, 0));
    if (next > high_ || next < position) {
        value_ = maximum_;
    } else {
        // The sum is taken in 64 bits, so value plus step cannot overflow an int before the cap.
        value_ = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(value_) + step_, maximum_));
    }
    return value_;
}

std::string FormatFoundCountStatus(std::uint64_t files, std::uint64_t folders,
                                   std::optional<std::string_view> selectedName, std::uint64_t unreadableSectors)
{
    std::string text = std::to_string(files) + " Files, " + std::to_string(folders) + " Folders";
    if (unreadableSectors != 0)
        text += "  (" + std::to_string(unreadableSectors) + (unreadableSectors == 1 ? " sector" : " sectors") +
                " of this folder could not be read)";
    if (!selectedName) return text;
    std::string name(*selectedName);
    if (Utf8CharCount(name) >= 50) {
        // Cut after 50 characters (code points, not bytes).
        std::size_t bytes = 0;
        // Each step takes one lead byte and then its 10xxxxxx continuation bytes, so a two-byte
        // "é" counts as one character.
        for (int chars = 0; bytes < name.size() && chars < 50; ++chars) {
            ++bytes;
            while (bytes < name.size() && (static_cast<unsigned char>(name[bytes]) & 0xC0) == 0x80) ++bytes;
        }
        name = name.substr(0, bytes) + "...";
    }
    // Gives, for example, "( report.doc )    12 Files, 3 Folders".
    return "( " + name + " )    " + text;
}

int FileSystemComboIndex(std::string_view name)
{
    // Order matters: "FAT" must match exactly, so "exFAT" falls through to 3, and a name such as
    // "FAT12" gives 4.
    if (name.find("FAT16") != std::string_view::npos || name == "FAT") return 0;
    if (name.find("FAT32") != std::string_view::npos) return 1;
    if (name.find("NTFS") != std::string_view::npos) return 2;
    if (name.find("exFAT") != std::string_view::npos) return 3;
    return 4;
}

}  // namespace torvane

namespace torvane {

std::string EndOfSearchText(int finished, RecoveryMode recoveryMode, bool stoppedByUser)
{
    // With finished 0, other modes get the completed text.
    if (finished == 0) {
        if (recoveryMode == RecoveryMode::Basic)
            return "Recovery is not possible in Basic Search Mode, use other search modes to recover your data.";
        if (recoveryMode == RecoveryMode::Deep)
            return "Recovery is not possible in Deep Search Mode, use other search modes to recover your data.";
        return "Searching of files in specified disk sectors is completed.";
    }
    // Any finished value other than 0 counts as over.
    if (recoveryMode == RecoveryMode::Basic || recoveryMode == RecoveryMode::Deep) {
        const std::string mode = recoveryMode == RecoveryMode::Basic ? "Basic" : "Deep";
        return std::string("Recovery is ") + (stoppedByUser ? "stopped" : "completed") + " in " + mode +
               " Search Mode, If your data is not recovered, use other search modes to recover your data.";
    }
    // Other modes get "stopped" here whatever stoppedByUser says.
    return "Searching of files in specified disk sectors is stopped.";
}

}  // namespace torvane
