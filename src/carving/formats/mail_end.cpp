// E-mail messages: text to its end. A message holds no NUL and, but for tab,
// the line ends, vertical tab, form feed and the escape of ISO-2022 texts,
// no control code: the first such byte follows its last one (the zeros of a
// fresh card's slack, or another file's binary bytes). Nothing in the text
// shows it goes on, so a header that starts a sector inside what it read
// still starts a file of its own.
#include "carving/formats/format_ends.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace torvane {
namespace {

class MailEnd final : public FileEndFinder {
public:
    explicit MailEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { StartScanning(); }

    bool Bounded() const override { return false; }

protected:
    void OnRecord(const std::uint8_t*, std::size_t) override {}

    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i) {
            if (!InText(data[i])) {
                StopScanning();
                End(Position() + i);
                return i + 1;
            }
        }
        return length;
    }

private:
    static bool InText(std::uint8_t c)
    {
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1B;
    }
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeMailEnd(std::uint64_t maxSize) { return std::make_unique<MailEnd>(maxSize); }

}  // namespace torvane
