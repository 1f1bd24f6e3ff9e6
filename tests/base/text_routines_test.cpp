/*
 * Checks the text formatters and parsers: byte sizes, elapsed times, FAT date and time words, hex
 * and decimal readings, zero padding and recovery-mode labels, plus the trace sinks that write to
 * stderr. A CommaLocale object switches the process to a decimal-comma locale for one test, to
 * show that the formatters keep a decimal point and English month words under it. It puts back the
 * C locale, the C++ global locale and LOCPATH when it goes out of scope.
 */
#include "base/text_routines.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <locale>
#include <string>

#include "base/program_state.h"
#include "platform/tick_count.h"
#include "support/fixtures.h"

namespace torvane {
namespace {

TEST(FormatByteSize, EdgeValues) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Below 1024 the count is printed in bytes; from 1024 on it is divided down to the largest
    // fitting unit with two decimals, so 5000000000 / 1024^3 = 4.656 shows as 4.66 GB, and 1048575
    // stays in KB because 1048575 / 1024 = 1023.999 rounds to 1024.00.
    const Case cases[] = {
        {0, "0 Byte"},
        {512, "512 Byte"},
        {1023, "1023 Byte"},
        {1024, "  1.00 KB"},
        {1536, "  1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "  1.00 MB"},
        {5000000000ull, "  4.66 GB"},
        {1099511627776ull, "  1.00 TB"},
        {UINT64_MAX - 100, " 16.00 EB"},
        {UINT64_MAX, " 16.00 EB"},  // no wrap in the rounding step
    };
    for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

// Switches the process to a locale with a decimal comma for one test: an
// installed German or French locale, else one built with localedef into a
// temporary folder (LOCPATH); the C++ global locale gets a comma numpunct too.
class CommaLocale {
public:
    // The C locale name is copied into a string because the pointer setlocale returns may be
    // overwritten by the next setlocale call.
    CommaLocale() {
        saved_ = std::setlocale(LC_ALL, nullptr);
        // LOCPATH is saved before TryBuilt may set it, and hadLocPath_ tells the destructor
        // whether to restore it or unset it.
        if (const char* lp = std::getenv("LOCPATH")) savedLocPath_ = lp, hadLocPath_ = true;
        // TryBuilt runs only if no installed comma locale could be selected.
        cLocaleChanged_ = TryInstalled() || TryBuilt();
        // The facet is allocated with new and owned by the locale from then on; global returns the
        // previous C++ global locale for the destructor.
        savedCpp_ = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    }
    // Restores in reverse order: first the C++ global locale, then the C locale, then LOCPATH.
    ~CommaLocale() {
        std::locale::global(savedCpp_);
        std::setlocale(LC_ALL, saved_.c_str());
        if (hadLocPath_) setenv("LOCPATH", savedLocPath_.c_str(), 1);
        else unsetenv("LOCPATH");
    }
    bool cLocaleChanged() const { return cLocaleChanged_; }

private:
    // Returns at the first name setlocale accepts and leaves that locale active.
    static bool TryInstalled() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) return true;
        }
        return false;
    }
    // Compiles a German UTF-8 locale into the temporary folder; a non-zero exit status means
    // nothing was built.
    bool TryBuilt() {
        const std::string out = (dir_.path() / "de_DE.UTF-8").string();
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + out + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return false;
        // LOCPATH makes the C library search the temporary folder, where the locale was just
        // built.
        setenv("LOCPATH", dir_.path().c_str(), 1);
        return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // Sets a comma decimal point, a dot thousands separator and groups of three digits on the C++
    // global locale, whichever C locale was found.
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    test::TempDir dir_;
    std::string saved_;
    std::string savedLocPath_;
    bool hadLocPath_ = false;
    std::locale savedCpp_;
    bool cLocaleChanged_ = false;
};

TEST(FormatByteSize, DecimalPointUnderAnyLocale) {
    CommaLocale comma;
    if (comma.cLocaleChanged()) {
        // The environment is really hostile: printf itself now writes a comma.
        char buf[16];
        // Confirms that the C library's own formatting now writes a comma before the formatters
        // are checked.
        std::snprintf(buf, sizeof buf, "%.2f", 1.5);
        EXPECT_STREQ(buf, "1,50");
    } else {
        std::printf("note: no comma C locale available; only the C++ global locale was changed\n");
    }
    // Byte sizes keep a decimal point whatever locale is active.
    EXPECT_EQ(FormatByteSize(1536), "  1.50 KB");
    EXPECT_EQ(FormatByteSize(5000000000ull), "  4.66 GB");
    EXPECT_EQ(FormatFatDate(0x3C21), "01-JAN-2010");
    EXPECT_EQ(FormatElapsedMilliseconds("", 3725000, false), " 1 hours 2 minutes 5 seconds ");
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;  // March: "MRZ" in German, "MARS" in French
    tm.tm_mday = 9;
    tm.tm_hour = 12;
    // A tm_isdst of -1 lets mktime work out whether daylight saving applies.
    tm.tm_isdst = -1;
    // The month word stays English under the comma locale.
    EXPECT_EQ(FormatFatDate(0, std::mktime(&tm)), "09-MAR-2026");
}

TEST(FormatElapsedTime, Parts) {
    const std::string prefix = " [ Basic Recovery ] :: ";
    // 3725000 ms is 3725 s, that is 1 hour, 2 minutes and 5 seconds.
    EXPECT_EQ(FormatElapsedMilliseconds(prefix, 3725000, false), prefix + " 1 hours 2 minutes 5 seconds ");
    // 59999 ms is truncated to 59 seconds, not rounded to 60.
    EXPECT_EQ(FormatElapsedMilliseconds(prefix, 59999, false), prefix + "59 seconds ");
    // With hours present, zero minutes are left out, while zero seconds are still written.
    EXPECT_EQ(FormatElapsedMilliseconds(prefix, 3600000, false), prefix + " 1 hours 0 seconds ");
    // The true flag puts two line breaks between the prefix and the time.
    EXPECT_EQ(FormatElapsedMilliseconds(prefix, 0, true), prefix + "\n\n0 seconds ");
    EXPECT_EQ(FormatElapsedMilliseconds("", 60000, false), "1 minutes 0 seconds ");
    // UINT32_MAX ms is 4294967 s; 1193 * 3600 = 4294800 leaves 167 s, that is 2 minutes 47
    // seconds.
    EXPECT_EQ(FormatElapsedMilliseconds("", UINT32_MAX, false), " 1193 hours 2 minutes 47 seconds ");
}

TEST(FormatElapsedTime, FromStartTickAcrossWrap) {
    // A start tick "in the future" of the 32-bit counter means it wrapped:
    // the unsigned difference is still the elapsed time.
    const std::uint32_t now = MonotonicMilliseconds32();
    // If the counter is below 5000, the subtraction wraps, and the unsigned difference still comes
    // to 5000 ms.
    const std::string text = FormatElapsedTime("p", now - 5000u, false);
    // Between 5 and a few seconds, whatever time the call takes.
    EXPECT_EQ(text.rfind("p", 0), 0u);
    EXPECT_NE(text.find(" seconds "), std::string::npos);
    EXPECT_EQ(text.find("hours"), std::string::npos);
}

TEST(FatDateTime, Words) {
    // FAT dates hold the year since 1980 in bits 9-15, the month in bits 5-8 and the day in bits
    // 0-4, so 0x3C21 gives year 30, month 1, day 1.
    EXPECT_EQ(FormatFatDate(0x3C21), "01-JAN-2010");
    EXPECT_EQ(FormatFatDate((30u << 9) | (1u << 5) | 5u), "05-JAN-2010");
    // Months 0 and 13 fall outside 1-12 and print as ERR.
    EXPECT_EQ(FormatFatDate((30u << 9) | (0u << 5) | 5u), "05-ERR-2010");
    EXPECT_EQ(FormatFatDate((30u << 9) | (13u << 5) | 5u), "05-ERR-2010");
    EXPECT_EQ(FormatFatDate((30u << 9) | (12u << 5) | 0u), "00-DEC-2010");  // day not validated
    // All ones give day 31, month 15 (ERR) and year 127 + 1980 = 2107.
    EXPECT_EQ(FormatFatDate(0xFFFFu), "31-ERR-2107");
    EXPECT_EQ(FormatFatDate(0x12340000u | 0x3C21u), "01-JAN-2010");  // only the low 16 bits count

    // FAT times hold hours in bits 11-15, minutes in bits 5-10 and halved seconds in bits 0-4, so
    // 21 means 42 seconds.
    EXPECT_EQ(FormatFatTime((13u << 11) | (5u << 5) | 21u), "13:05:42");
    EXPECT_EQ(FormatFatTime(0xFFFFu), "31:63:62");  // not validated
    EXPECT_EQ(FormatFatTime(1u), "00:00:02");
}

TEST(FatDateTime, ZeroWordGivesNow) {
    // 2026-12-09 14:03:07 local time.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 9;
    tm.tm_hour = 14;
    tm.tm_min = 3;
    tm.tm_sec = 7;
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    // A zero word formats the given moment instead.
    EXPECT_EQ(FormatFatDate(0, when), "09-DEC-2026");
    EXPECT_EQ(FormatFatTime(0, when), "14:03:07");
    // Without a moment, a zero word uses the current time, so only the form is checked:
    // DD-MMM-YYYY has 11 characters.
    EXPECT_NE(FormatFatTime(0), "");
    EXPECT_EQ(FormatFatDate(0).size(), 11u);
}

TEST(HexTextToInt, Digits) {
    EXPECT_EQ(HexTextToInt("FF"), 255);
    EXPECT_EQ(HexTextToInt("ff"), 255);
    // Any character other than 0-9, a-f or A-F counts as digit 0, so "0x1A" reads as the digits 0,
    // 0, 1, A, which is 26.
    EXPECT_EQ(HexTextToInt("0x1A"), 26);  // x and 0 count 0
    EXPECT_EQ(HexTextToInt(""), 0);
    EXPECT_EQ(HexTextToInt("FFD8"), 0xFFD8);
    EXPECT_EQ(HexTextToInt("G1"), 1);
    EXPECT_EQ(HexTextToInt("1 "), 16);  // a blank is a zero digit
    EXPECT_EQ(HexTextToInt("7FFFFFFF"), 0x7FFFFFFF);
    // The result is a 32-bit int: eight F digits give the bit pattern of -1, and a ninth digit's
    // bits are shifted out.
    EXPECT_EQ(HexTextToInt("FFFFFFFF"), -1);          // wraps instead of overflowing
    EXPECT_EQ(HexTextToInt("1FFFFFFFF"), -1);         // digits beyond 8 fall off
    EXPECT_EQ(HexTextToInt("\xC3\xA9" "1"), 1);       // a non-ASCII character is one zero digit
    EXPECT_EQ(HexTextToInt("1\xC3\xA9"), 16);
}

TEST(PadWithLeadingZeros, Widths) {
    // Only zeros are added; a longer text, a zero width or a negative width leaves the text
    // unchanged.
    EXPECT_EQ(PadWithLeadingZeros("7", 3), "007");
    EXPECT_EQ(PadWithLeadingZeros("1234", 3), "1234");
    EXPECT_EQ(PadWithLeadingZeros("", 2), "00");
    EXPECT_EQ(PadWithLeadingZeros("5", 0), "5");
    EXPECT_EQ(PadWithLeadingZeros("5", -2), "5");
    EXPECT_EQ(PadWithLeadingZeros("\xC3\xA9", 3), "00\xC3\xA9");  // counts characters
}

TEST(GetModeLabel, Modes) {
    // Video and Signature share the label MS.
    EXPECT_EQ(GetModeLabel(RecoveryMode::None), "M");
    EXPECT_EQ(GetModeLabel(RecoveryMode::Basic), "MB");
    EXPECT_EQ(GetModeLabel(RecoveryMode::Deep), "MD");
    EXPECT_EQ(GetModeLabel(RecoveryMode::Photo), "MP");
    EXPECT_EQ(GetModeLabel(RecoveryMode::Video), "MS");
    EXPECT_EQ(GetModeLabel(RecoveryMode::Signature), "MS");
    // Numbers outside the known modes give the bare M.
    EXPECT_EQ(GetModeLabel(RecoveryModeOfNumber(6)), "M");
    EXPECT_EQ(GetModeLabel(RecoveryModeOfNumber(-1)), "M");
    ProgramState& state = ProgramState::Instance();
    // ProgramState is process-wide, so the mode is saved and restored to keep other tests
    // unaffected.
    const RecoveryMode saved = state.RecoveryMode.load();
    state.RecoveryMode = RecoveryMode::Deep;
    // Without an argument, the label comes from the shared ProgramState mode.
    EXPECT_EQ(GetModeLabel(), "MD");
    state.RecoveryMode = saved;
}

TEST(DecimalReadings, Rules) {
    EXPECT_EQ(ParseDecimalU64("A"), 0u);
    EXPECT_EQ(ParseDecimalU64(""), 0u);
    // Leading blanks and tabs are skipped, and reading stops at the first non-digit.
    EXPECT_EQ(ParseDecimalU64("  \t42x"), 42u);
    EXPECT_EQ(ParseDecimalU64("18446744073709551615"), UINT64_MAX);
    // Values past the type's range clamp to its limit instead of wrapping.
    EXPECT_EQ(ParseDecimalU64("18446744073709551616"), UINT64_MAX);
    EXPECT_EQ(ParseDecimalU64("-1"), UINT64_MAX);
    EXPECT_EQ(ParseDecimalI32("2147483647"), INT32_MAX);
    EXPECT_EQ(ParseDecimalI32("2147483648"), INT32_MAX);
    EXPECT_EQ(ParseDecimalI32("-2147483649"), INT32_MIN);
    // 4294967295 fits 32 unsigned bits but is still clamped to INT32_MAX.
    EXPECT_EQ(ParseDecimalI32("4294967295"), INT32_MAX);
    EXPECT_EQ(ParseDecimalI32("-12"), -12);
    EXPECT_EQ(ParseDecimalI64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(ParseDecimalI64("9223372036854775808"), INT64_MAX);
}

// The diagnostic sinks print nothing unless TORVANE_TRACE asks for it, and
// then each text on a line of its own, as given (a "%s" is no format).
TEST(TraceSinks, PrintOnlyWhenTracingIsAskedFor) {
    const char* trace = std::getenv("TORVANE_TRACE");
    // Tracing counts as on only for a set, non-empty value that does not start with 0.
    const bool tracing = trace != nullptr && trace[0] != '\0' && trace[0] != '0';
    testing::internal::CaptureStderr();
    DebugTrace("x %s %n");
    WriteTraceLine("y");
    LogTraceNote("z", "c");
    LogCaughtError("MB", "Loading drives...", kUnknownCaughtError);
    const std::string printed = testing::internal::GetCapturedStderr();
    if (!tracing) {
        EXPECT_EQ(printed, "");
        return;
    }
    // Each sink prefixes [torvane]; LogTraceNote brackets its second text, and LogCaughtError
    // writes the label, the context and [unknown error].
    EXPECT_EQ(printed, std::string("[torvane] x %s %n\n[torvane] y\n[torvane] z [c]\n") +
                           "[torvane] caught error MB Loading drives... [unknown error]\n");
}

}  // namespace
}  // namespace torvane
