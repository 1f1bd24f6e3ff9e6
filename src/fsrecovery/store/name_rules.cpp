/*
 * Implements the name, time-stamp and format tests the FAT readers share. Names are walked as
 * UTF-8 code points by NextCodePoint, so one forbidden-character test serves both the plausibility
 * checks and the 8.3 repair. The checks differ only in whether U+0080..U+00FF is refused and
 * whether, or how strictly, the extension test runs. The scan clock is one process-wide atomic:
 * zero means read the system clock, any other value is returned as it stands, and
 * CurrentFatTimeWord packs that value.
 */
#include "fsrecovery/store/name_rules.h"

#include "base/text_routines.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace torvane {
namespace {

// Zero means not pinned. Relaxed order is used because this single value is the only data it
// carries.
std::atomic<std::time_t> g_pinnedScanClock{0};

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Decodes one UTF-8 code point at text[i]; advances i. Invalid bytes give
// U+FFFD and advance by one.
char32_t NextCodePoint(std::string_view text, std::size_t& i)
{
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte gives the length: 0xF0..0xF7 four bytes, other bytes from 0xE0 three,
    // 0xC0..0xDF two; continuation bytes 0x80..0xBF give 0, the invalid case.
    int len = (b0 >= 0xF0 && b0 < 0xF8) ? 4 : (b0 >= 0xE0) ? 3 : (b0 >= 0xC0) ? 2 : 0;
    // A sequence cut off by the end of the text also gives U+FFFD and moves on by one byte.
    if (len == 0 || i + len > text.size()) {
        ++i;
        return 0xFFFD;
    }
    // 0x7F >> len keeps the lead byte's payload bits (0x1F for two bytes, 0x0F for three, 0x07 for
    // four). Example: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the bad byte is decoded again as the start of the
            // next code point.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

}  // namespace

std::string_view FindNameExtension(std::string_view name)
{
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // A separator or space cancels any earlier dot. "dir.x\file" gives an empty result; the
        // result keeps its leading '.'.
        if (c == '\\' || c == ' ')
            dot = std::string_view::npos;
        else if (c == '.')
            dot = i;
    }
    if (dot == std::string_view::npos)
        return {};
    return name.substr(dot);
}

std::string TrimWhite(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && IsWhite(text[b]))
        ++b;
    while (e > b && IsWhite(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

namespace {

// The characters no name may hold: controls U+0001..U+001F and  " \ / ? * < > | :
bool IsForbiddenCharacter(char32_t cp)
{
    // U+0000 is not in the range, so a NUL byte passes this test.
    if (cp >= 0x01 && cp <= 0x1F)
        return true;
    switch (cp) {
    case '"':
    case '\\':
    case '/':
    case '?':
    case '*':
    case '<':
    case '>':
    case '|':
    case ':': return true;
    default: return false;
    }
}

bool HoldsForbiddenCharacter(std::string_view name, bool latin1Too)
{
    for (std::size_t i = 0; i < name.size();) {
        // Invalid UTF-8 decodes to U+FFFD, which passes both tests.
        char32_t cp = NextCodePoint(name, i);
        if (IsForbiddenCharacter(cp))
            return true;
        if (latin1Too && cp >= 0x80 && cp <= 0xFF)
            return true;
    }
    return false;
}

// The extension after one leading '.', trimmed: true when it is empty or
// ASCII letters and digits only; `allDigits` tells whether it is digits alone.
bool ExtensionIsAlphanumeric(std::string_view name, bool& allDigits)
{
    allDigits = false;
    std::string_view ext = FindNameExtension(name);
    if (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    // Trimming drops trailing tabs or CR that FindNameExtension keeps: "a.txt\t" is tested as
    // "txt".
    std::string trimmed = TrimWhite(ext);
    // An empty extension leaves allDigits false, so "README" passes every caller.
    if (trimmed.empty())
        return true;
    allDigits = true;
    for (char c : trimmed) {
        bool digit = c >= '0' && c <= '9';
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!digit && !letter)
            return false;
        if (!digit)
            allDigits = false;
    }
    return true;
}

}  // namespace

bool IsPlausibleFileName(std::string_view name)
{
    if (HoldsForbiddenCharacter(name, true))
        return false;
    bool allDigits = false;
    // "a.txt" passes, while "a.001" fails here because its extension is all digits.
    return ExtensionIsAlphanumeric(name, allDigits) && !allDigits;
}

bool IsPlausibleIndexEntryName(std::string_view name)
{
    bool allDigits = false;
    return !HoldsForbiddenCharacter(name, false) && ExtensionIsAlphanumeric(name, allDigits);
}

std::string RepairedShortName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t from = i;
        // Bytes are copied from their original span, so invalid UTF-8 (decoded as U+FFFD) is kept
        // byte for byte, not replaced.
        const char32_t cp = NextCodePoint(name, i);
        if (IsForbiddenCharacter(cp))
            out += '_';
        else
            out.append(name.substr(from, i - from));
    }
    return out;
}

bool IsPlausibleShortName(std::string_view name, bool strict)
{
    if (HoldsForbiddenCharacter(name, strict))
        return false;
    bool allDigits = false;
    // When not strict, only the forbidden characters are tested and the extension is not looked
    // at.
    return !strict || ExtensionIsAlphanumeric(name, allDigits);
}

bool IsValidFatDateTime(std::uint16_t date, std::uint16_t time)
{
    if (date != 0) {
        // Day is in bits 0..4, month in bits 5..8; the year bits 9..15 are not read. Example:
        // 0x5A21 gives month 1, day 1.
        unsigned month = (date >> 5) & 15;
        unsigned day = date & 31;
        if (month < 1 || month > 12 || day < 1)
            return false;
    }
    if (time != 0) {
        // Hours are in bits 11..15, minutes in bits 5..10, and seconds are stored in two-second
        // units in bits 0..4.
        unsigned hours = time >> 11;
        unsigned minutes = (time >> 5) & 63;
        unsigned seconds = 2u * (time & 31);
        if (hours > 24 || minutes > 60 || seconds > 60)
            return false;
    }
    return true;
}

std::string FormatBinaryDigits(int value)
{
    int width = 0;
    if (value >= 1 && value <= 15)
        width = 4;
    else if (value >= 16 && value <= 255)
        width = 8;
    else
        return {};
    std::string out(static_cast<std::size_t>(width), '0');
    // Bit k goes to position width-1-k, most significant first: 5 gives "0101", 16 gives
    // "00010000".
    for (int k = 0; k < width; ++k)
        if (value & (1 << k))
            out[static_cast<std::size_t>(width - 1 - k)] = '1';
    return out;
}

std::uint32_t NextHighWordCandidate(std::uint32_t a, std::uint64_t b, std::uint64_t candidate)
{
    auto low = static_cast<std::uint32_t>(candidate);
    // b is compared as 64 bits; the addition wraps modulo 2^32.
    return a < b ? low + 0x10000u : low;
}

std::time_t CurrentScanClock()
{
    const std::time_t pinned = g_pinnedScanClock.load(std::memory_order_relaxed);
    return pinned != 0 ? pinned : std::time(nullptr);
}

void SetScanClockForTesting(std::time_t now)
{
    g_pinnedScanClock.store(now, std::memory_order_relaxed);
}

std::uint16_t CurrentFatTimeWord()
{
    std::time_t now = CurrentScanClock();
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_sec / 2 because the word stores two-second units. Example: 13:45:31 gives 13*2048 + 45*32
    // + 15 = 28079.
    return static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
}

}  // namespace torvane
