/*
 * Text helpers for drive-tree labels: trimming blanks, building and reading the " (DiskN - " tag,
 * taking the part inside parentheses, and mapping a label to a known file-system name.
 */
#include "disk/drive_text.h"

#include "disk/fs_kind.h"

#include <charconv>

namespace torvane {

namespace {
// Only space, tab, CR and LF count as blanks.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string TrimText(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string FormatDiskTag(int diskNumber) { return " (Disk" + std::to_string(diskNumber) + " - "; }

// Every missing piece returns 0, so a text without a tag cannot be told apart from disk 0. For
// "ST500 (Disk3 - 500 GB)" the text after '(' loses four characters, leaving "3 " before the dash,
// which trims and parses to 3.
int ParseDiskNumber(std::string_view text) {
    std::size_t open = text.find('(');
    if (open == std::string_view::npos) return 0;
    std::string_view rest = text.substr(open + 1);
    if (rest.size() < 4) return 0;
    // The four skipped characters are not checked to be "Disk".
    rest.remove_prefix(4);  // "Disk"
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return 0;
    std::string number = TrimText(rest.substr(0, dash));
    // A decimal conversion of the leading digits, with an optional sign.
    int value = 0;
    const char* first = number.data();
    const char* last = number.data() + number.size();
    // A leading '+' is skipped because from_chars does not accept it; trailing non-digits end the
    // parse, so "3x" gives 3.
    if (first != last && *first == '+') ++first;
    auto res = std::from_chars(first, last, value);
    if (res.ec != std::errc()) return 0;
    return value;
}

std::string GetTextInParentheses(std::string_view text) {
    std::size_t open = text.find('(');
    if (open == std::string_view::npos) return {};
    std::size_t close = text.find(')', open + 1);
    if (close == std::string_view::npos) return {};
    return TrimText(text.substr(open + 1, close - open - 1));
}

// Exactly "FAT" becomes "FAT16"; any other text gets the first kind in kKnownFsKinds whose name
// occurs in it, so the order of that list decides overlapping names.
std::string NormalizeFsName(std::string_view text) {
    std::string t = TrimText(text);
    if (t == "FAT")
        return "FAT16";
    for (FsKind kind : kKnownFsKinds) {
        const std::string_view name = FsKindText(kind);
        if (t.find(name) != std::string::npos)
            return std::string(name);
    }
    return "Unknown";
}

}  // namespace torvane
