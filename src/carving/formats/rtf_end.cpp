// RTF: groups in braces, the file ends with the brace that closes the
// first (and the line end that most writers put after it). Escaped braces
// and backslashes ("\{", "\}", "\\") count for nothing, and the N bytes of a
// "\binN" control word (raw binary data, a picture) are skipped. A NUL
// byte, which no RTF text holds, loses the file.
#include "carving/formats/format_ends.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace torvane {
namespace {

class RtfEnd final : public FileEndFinder {
public:
    explicit RtfEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { StartScanning(); }

    // Cut right after its closing brace: the line end is all that is missing.
    std::uint64_t Trimmed(std::uint64_t length) const override
    {
        if (Current() == State::Reading && step_ == Step::After)
            return std::min(length, Position());
        return length;
    }

protected:
    void OnRecord(const std::uint8_t*, std::size_t) override {}

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        const std::uint64_t room = MaxSize() > Position() ? MaxSize() - Position() : 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t c = data[i];
            if (step_ == Step::After) {
                // A CR, an LF or both after the closing brace.
                const bool more = c == '\r' && !sawCr_;
                sawCr_ = true;
                if (more)
                    continue;
                StopScanning();
                End(Position() + i + (c == '\n' ? 1 : 0));
                return i + 1;
            }
            if (c == 0)
                return Fail(length);
            if (step_ == Step::Word || step_ == Step::Number) {
                if (IsLetter(c) && step_ == Step::Word) {
                    word_ = (word_ == 1 && c == 'i') || (word_ == 2 && c == 'n') ? word_ + 1 : 0;
                    continue;
                }
                if ((c == '-' && step_ == Step::Word) || (c >= '0' && c <= '9')) {
                    if (step_ == Step::Word) {
                        step_ = Step::Number;
                        negative_ = c == '-';
                        number_ = 0;
                    }
                    // A number past the largest size is only kept as such.
                    if (c != '-' && number_ <= MaxSize())
                        number_ = number_ > MaxSize() / 10 ? MaxSize() + 1 : number_ * 10 + (c - '0');
                    if (number_ > MaxSize() && word_ == 3)
                        return Fail(length);
                    continue;
                }
                // The word ends here; a space after it belongs to it.
                const bool binary = step_ == Step::Number && word_ == 3 && !negative_ && number_ > 0;
                step_ = Step::Text;
                if (binary) {
                    // The binary data starts after the space (at this byte
                    // where there is none).
                    const std::uint64_t skip = c == ' ' ? number_ : number_ - 1;
                    if (Position() + i + 1 + skip > MaxSize())
                        return Fail(length);
                    Skip(skip);
                    return i + 1;
                }
                if (c == ' ')
                    continue;
            }
            if (step_ == Step::Backslash) {
                // A control word's letters, or one sign ("\{", "\\", "\'"...).
                step_ = IsLetter(c) ? Step::Word : Step::Text;
                word_ = c == 'b' ? 1 : 0;
                continue;
            }
            if (c == '{') {
                ++depth_;
            } else if (c == '}') {
                if (depth_ == 0)
                    return Fail(length);
                if (--depth_ == 0)
                    step_ = Step::After;
            } else if (c == '\\') {
                step_ = Step::Backslash;
            } else if (depth_ == 0) {
                return Fail(length);  // text before the first group
            }
        }
        if (n < length)
            return Fail(length);
        return length;
    }

private:
    enum class Step { Text, Backslash, Word, Number, After };

    static bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    std::size_t Fail(std::size_t length)
    {
        StopScanning();
        Lose();
        return length;
    }

    Step step_ = Step::Text;
    bool sawCr_ = false;
    std::uint64_t depth_ = 0;
    int word_ = 0;  // letters of "bin" matched so far (3: the word is "bin")
    bool negative_ = false;
    std::uint64_t number_ = 0;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeRtfEnd(std::uint64_t maxSize) { return std::make_unique<RtfEnd>(maxSize); }

}  // namespace torvane
