/*
 * Turns numbers into the fixed display texts of the program (byte sizes, elapsed times, FAT date
 * and time words) and reads decimal and hexadecimal text back into numbers, always by C-locale
 * rules. The three decimal parsers share one scanner, ReadDecimal, whose saturated magnitude, sign
 * and overflow flag each parser then maps onto the range of its own type. The diagnostic routines
 * test one flag, read once from the environment, and only when it is set build their text and
 * write it to standard error.
 */
#include "base/text_routines.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/program_state.h"
#include "platform/tick_count.h"

namespace torvane {

// Matches exactly the six characters C's isspace accepts in the C locale, so the answer depends
// neither on the process locale nor on whether char is signed.
bool IsCBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
namespace {

// Indexed by the 4-bit month field, so every one of its 16 values has an entry: 1..12 are the
// months, and 0 and 13..15 print "ERR".
constexpr const char* kMonthNames[16] = {"ERR", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL",
                                         "AUG", "SEP", "OCT", "NOV", "DEC", "ERR", "ERR", "ERR"};

// At least two digits; a value of 100 or more prints in full ("123"), and the buffer is large
// enough for any unsigned value.
std::string TwoDigits(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u", value);
    return buf;
}

// Reads [blanks][sign]digits. Returns the magnitude saturated at UINT64_MAX,
// whether it overflowed, and whether a minus sign was present.
struct DecimalReading {
    std::uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
};

// The test in the loop checks magnitude * 10 + digit > UINT64_MAX without computing it: with
// magnitude 1844674407370955161, digit 6 gives (max - 6) / 10 = 1844674407370955160, which is
// smaller, so overflow is set, while digit 5 still fits exactly. After overflow the remaining
// digits are consumed but leave the magnitude at the maximum. Text with no digits after the sign
// gives magnitude 0.
DecimalReading ReadDecimal(std::string_view text) {
    DecimalReading r;
    std::size_t i = 0;
    while (i < text.size() && IsCBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        r.negative = text[i] == '-';
        ++i;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (r.overflow) continue;
        if (r.magnitude > (kMax - digit) / 10) {
            r.overflow = true;
            r.magnitude = kMax;
        } else {
            r.magnitude = r.magnitude * 10 + digit;
        }
    }
    return r;
}

bool TraceEnabled() {
    // The static local is initialised once, on the first call, and C++ makes that initialisation
    // thread-safe; later changes to TORVANE_TRACE have no effect. An unset value, an empty one or
    // one starting with '0' leaves tracing off.
    static const bool enabled = [] {
        const char* v = std::getenv("TORVANE_TRACE");
        return v != nullptr && v[0] != '\0' && v[0] != '0';
    }();
    return enabled;
}

void TraceToStderr(std::string_view what) {
    // %.*s prints exactly what.size() bytes, so the view does not need a terminating null.
    std::fprintf(stderr, "[torvane] %.*s\n", static_cast<int>(what.size()), what.data());
}

// localtime_r fills the caller's tm rather than a shared static one, so formatting on several
// threads at once does not interfere.
bool LocalTime(std::time_t now, std::tm& out) { return localtime_r(&now, &out) != nullptr; }

}  // namespace

std::string FormatByteSize(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " Byte";
    static constexpr char kUnits[] = "KMGTPEZY";
    std::uint64_t v = bytes;
    std::size_t unit = 0;
    // Each step divides by 1024, rounding to nearest, until v is below 1048576, so the final
    // division by 1024.0 leaves a value under 1024; 1536 bytes skips the loop and prints 1.50 in
    // unit index 0 ("K"), while 1048575 bytes prints as "1024.00 KB" after rounding.
    while (v >= 1048576) {
        // (v + 512) / 1024 without the overflow of v + 512 near 2^64.
        v = v / 1024 + ((v % 1024) >= 512 ? 1 : 0);
        ++unit;
    }
    if (unit >= sizeof kUnits - 1) return "Unknown Size";  // cannot happen for 64-bit values
    // "%6.2f" through to_chars: the same correctly rounded digits as printf,
    // but always with a decimal point whatever LC_NUMERIC says.
    char num[32];
    const auto res = std::to_chars(num, num + sizeof num, static_cast<double>(v) / 1024.0,
                                   std::chars_format::fixed, 2);
    std::string digits(num, res.ptr);
    std::string out;
    // Right-aligns to six characters as "%6.2f" would: "1.50" gets two spaces, "1024.00" is
    // already seven characters and gets none.
    if (digits.size() < 6) out.assign(6 - digits.size(), ' ');
    out += digits;
    out += ' ';
    out += kUnits[unit];
    out += 'B';
    return out;
}

std::string FormatElapsedMilliseconds(std::string_view prefix, std::uint32_t elapsedMs, bool blankLines) {
    // Example: 3725000 ms gives 1 hour; 3725 s modulo 3600 is 125, so 2 minutes; 3725 modulo 60 is
    // 5, giving " 1 hours 2 minutes 5 seconds ".
    const std::uint32_t hours = elapsedMs / 3600000u;
    const std::uint32_t minutes = (elapsedMs / 1000u % 3600u) / 60u;
    const std::uint32_t seconds = elapsedMs / 1000u % 60u;
    std::string out(prefix);
    if (blankLines) out += "\n\n";
    if (hours != 0) out += " " + std::to_string(hours) + " hours ";
    if (minutes != 0) out += std::to_string(minutes) + " minutes ";
    out += std::to_string(seconds) + " seconds ";
    return out;
}

std::string FormatElapsedTime(std::string_view prefix, std::uint32_t startTick, bool blankLines) {
    // The unsigned subtraction wraps: a start tick of 0xFFFFFF00 and a current tick of 0x100 give
    // 0x200, i.e. 512 ms.
    return FormatElapsedMilliseconds(prefix, MonotonicMilliseconds32() - startTick, blankLines);
}

std::string FormatFatDate(std::uint32_t fatDate) { return FormatFatDate(fatDate, std::time(nullptr)); }

std::string FormatFatDate(std::uint32_t fatDate, std::time_t now) {
    // Bits 0-4 hold the day, bits 5-8 the month and bits 9-15 the years since 1980; only an
    // all-zero word falls back to the clock.
    const std::uint32_t w = fatDate & 0xFFFFu;
    if (w != 0) {
        const unsigned day = w & 31u;
        const unsigned month = (w >> 5) & 15u;
        const unsigned year = (w >> 9) + 1980u;
        return TwoDigits(day) + "-" + kMonthNames[month] + "-" + std::to_string(year);
    }
    std::tm tm{};
    // If the time cannot be converted, the result still has the "DD-MON-YYYY" shape.
    if (!LocalTime(now, tm)) return "00-ERR-1980";
    // tm_mon is 0-based while the table is indexed by the FAT month 1..12; anything outside 0..11
    // selects the "ERR" entry.
    const int mon = (tm.tm_mon >= 0 && tm.tm_mon < 12) ? tm.tm_mon + 1 : 0;
    return TwoDigits(static_cast<unsigned>(tm.tm_mday)) + "-" + kMonthNames[mon] + "-" +
           std::to_string(tm.tm_year + 1900);
}

std::string FormatFatTime(std::uint32_t fatTime) { return FormatFatTime(fatTime, std::time(nullptr)); }

std::string FormatFatTime(std::uint32_t fatTime, std::time_t now) {
    const std::uint32_t w = fatTime & 0xFFFFu;
    if (w != 0) {
        // Example: word 0x6A2F gives hours 0x6A2F >> 11 = 13, minutes (>> 5) & 63 = 17 and seconds
        // 15 * 2 = 30, so "13:17:30".
        return TwoDigits((w >> 11) & 31u) + ":" + TwoDigits((w >> 5) & 63u) + ":" + TwoDigits((w & 31u) * 2u);
    }
    std::tm tm{};
    if (!LocalTime(now, tm)) return "00:00:00";
    return TwoDigits(static_cast<unsigned>(tm.tm_hour)) + ":" + TwoDigits(static_cast<unsigned>(tm.tm_min)) + ":" +
           TwoDigits(static_cast<unsigned>(tm.tm_sec));
}

// The weight is multiplied by 16 for every character, hex digit or not, so a non-digit still takes
// up a digit place: "1-2" gives 2 + 0 * 16 + 1 * 256 = 258.
int HexTextToInt(std::string_view hexText) {
    // Walk the characters from the last to the first; a multi-byte UTF-8
    // character is one (non-digit) character.
    std::uint32_t sum = 0;
    std::uint32_t weight = 1;  // 16^position modulo 2^32
    std::size_t i = hexText.size();
    while (i > 0) {
        std::size_t start = i - 1;
        while (start > 0 && (static_cast<unsigned char>(hexText[start]) & 0xC0) == 0x80) --start;
        const char c = hexText[start];
        unsigned digit = 0;
        if (c >= '1' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        // sum and weight are unsigned 32-bit, so wrap-around is well defined; the final conversion
        // to int is modular in C++20, so "FFFFFFFF" returns -1.
        sum += digit * weight;
        weight *= 16u;
        i = start;
    }
    return static_cast<int>(sum);
}

std::size_t Utf8CharCount(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx are not counted, so "aé" (three bytes) counts 2.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string PadWithLeadingZeros(std::string_view text, int width) {
    const std::size_t have = Utf8CharCount(text);
    std::string out;
    // Example: "7" with width 3 gives "007"; a width of 0 or less, or text that already has enough
    // characters, is returned unchanged.
    if (width > 0 && have < static_cast<std::size_t>(width)) out.assign(static_cast<std::size_t>(width) - have, '0');
    out += text;
    return out;
}

std::string GetModeLabel(RecoveryMode recoveryMode)
{
    // Video and Signature share one label.
    switch (recoveryMode) {
    case RecoveryMode::Basic: return "MB";
    case RecoveryMode::Deep: return "MD";
    case RecoveryMode::Photo: return "MP";
    case RecoveryMode::Video:
    case RecoveryMode::Signature: return "MS";
    default: return "M";
    }
}

// The mode is read from the atomic at the moment of the call.
std::string GetModeLabel() { return GetModeLabel(ProgramState::Instance().RecoveryMode.load()); }

std::uint64_t ParseDecimalU64(std::string_view text) {
    const DecimalReading r = ReadDecimal(text);
    // Overflow takes precedence over the sign: "-99999999999999999999" returns UINT64_MAX, not its
    // negation.
    if (r.overflow) return std::numeric_limits<std::uint64_t>::max();
    // Negation is modulo 2^64: "-1" gives 0 - 1 = UINT64_MAX.
    return r.negative ? (0 - r.magnitude) : r.magnitude;
}

std::int64_t ParseDecimalI64(std::string_view text) {
    const DecimalReading r = ReadDecimal(text);
    constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (r.negative) {
        // A magnitude of exactly 2^63 also ends up here, and INT64_MIN is its true value.
        if (r.magnitude > kMaxPos) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(r.magnitude);
    }
    if (r.magnitude > kMaxPos) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(r.magnitude);
}

std::int32_t ParseDecimalI32(std::string_view text) {
    // The value is already clamped to 64 bits, so clamping again to the 32-bit limits covers every
    // out-of-range input.
    const std::int64_t v = ParseDecimalI64(text);
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

void DebugTrace(std::string_view text) {
    if (TraceEnabled()) TraceToStderr(text);
}

void WriteTraceLine(std::string_view text) { DebugTrace(text); }

void LogTraceNote(std::string_view text, std::string_view code) {
    // The combined text is built only when tracing is on, so with tracing off a call costs just
    // the flag test.
    if (TraceEnabled()) TraceToStderr(std::string(text) + " [" + std::string(code) + "]");
}

void LogCaughtError(std::string_view modeLabel, std::string_view stepText, std::string_view errorText)
{
    if (TraceEnabled()) {
        TraceToStderr("caught error " + std::string(modeLabel) + " " + std::string(stepText) + " [" +
                      std::string(errorText) + "]");
    }
}

}  // namespace torvane
