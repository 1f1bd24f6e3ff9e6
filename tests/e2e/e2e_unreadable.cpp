#include "e2e_unreadable.h"

#include "platform/device_registry.h"
#include "support/device_doubles.h"

#include <cerrno>
#include <charconv>
#include <iostream>
#include <limits>

namespace torvane::e2e {
namespace {

std::vector<SectorRange>& Unreadable()
{
    static std::vector<SectorRange> ranges;
    return ranges;
}

bool ParseSector(std::string_view text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseUnreadableRanges(const std::string& text, std::vector<SectorRange>& ranges)
{
    std::vector<SectorRange> parsed;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const std::size_t dash = item.find('-');
        SectorRange r;
        if (dash == std::string_view::npos || !ParseSector(item.substr(0, dash), r.first) ||
            !ParseSector(item.substr(dash + 1), r.last) || r.last < r.first ||
            r.last >= std::numeric_limits<std::uint64_t>::max() / kSectorSize)
            return false;
        parsed.push_back(r);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    ranges.insert(ranges.end(), parsed.begin(), parsed.end());
    return true;
}

bool TakeUnreadableOption(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--unreadable") {
            argv[kept++] = argv[i];
            continue;
        }
        if (i + 1 >= argc || !ParseUnreadableRanges(argv[i + 1], Unreadable())) {
            std::cerr << "bad --unreadable " << (i + 1 < argc ? argv[i + 1] : "")
                      << " (FIRST-LAST[,FIRST-LAST...], sectors of the image)\n";
            return false;
        }
        ++i;
    }
    argc = kept;
    argv[argc] = nullptr;
    if (!Unreadable().empty())
        DeviceRegistry::Instance().SetOpener([](const std::string& path, std::string* error, int* errnoOut) {
            return OpenImage(path, error, errnoOut);
        });
    return true;
}

DevicePtr OpenImage(const std::string& path, std::string* error, int* errnoOut)
{
    DevicePtr device = OpenFileDevice(path, error, errnoOut);
    if (!device || Unreadable().empty())
        return device;
    auto faulty = std::make_shared<test::FaultyDevice>(std::move(device));
    for (const SectorRange& r : Unreadable())
        faulty->FailSectors(r.first, r.last - r.first + 1);
    return faulty;
}

}  // namespace torvane::e2e
