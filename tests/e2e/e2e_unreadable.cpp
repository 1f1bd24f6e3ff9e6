#include "e2e_unreadable.h"

#include "platform/device_registry.h"
#include "support/device_doubles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>

namespace torvane::e2e {
namespace {

std::vector<SectorRange>& Unreadable()
{
    static std::vector<SectorRange> ranges;
    return ranges;
}

test::FailureShape gShape = test::FailureShape::kShortRead;
std::size_t gWindow = 4096;

// The failing devices handed out, one per image: every open of an image
// gives the same device while one is held, as the program's own opens do.
struct Handed {
    std::string path;
    std::weak_ptr<test::FaultyDevice> device;
    std::shared_ptr<test::FaultyDevice> kept;  // for the counts at exit
    DevicePtr plain;                           // no sector made to fail: the image itself
};
bool gCounts = false;
std::mutex gHandedMutex;
std::vector<Handed>& HandedOut()
{
    static auto* handed = new std::vector<Handed>;
    return *handed;
}

void PrintPhaseLocked(const char* phase, bool again);

void PrintReadCounts()
{
    std::lock_guard lock(gHandedMutex);
    PrintPhaseLocked("the rest", false);
    for (const Handed& h : HandedOut()) {
        if (h.plain) {
            const DeviceReadCounts c = h.plain->Ledger().Counts();
            std::cerr << "device reads: " << c.requests << " requests (" << c.directRequests << " direct, "
                      << c.failedRequests << " failed), " << c.sectorsAsked << " sectors asked; recorded "
                      << h.plain->Ledger().UnreadableCount() << " unreadable\n";
            continue;
        }
        if (!h.kept)
            continue;
        const test::FaultyDevice& d = *h.kept;
        const DeviceReadCounts c = d.Ledger().Counts();
        std::cerr << "device reads: " << c.requests << " requests (" << c.directRequests << " direct, "
                  << c.failedRequests << " failed), " << c.sectorsAsked << " sectors asked; bad sectors touched "
                  << d.BadSectorsTouched() << ", most touches of one before recorded " << d.MostBadSectorTouches()
                  << " (largest failed request " << d.LargestFailedRequestSectors()
                  << " sectors), asked after recorded " << d.TouchesAfterRecorded() << ", recorded "
                  << d.Ledger().UnreadableCount() << ", recorded readable " << d.RecordedReadable() << "\n";
    }
}

Device* CountedDevice(const Handed& h)
{
    if (h.plain)
        return h.plain.get();
    return h.kept.get();
}

bool ParseSector(std::string_view text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// What the tally of each device counted since the last phase; the tally
// then starts again from zero when `again`.
void PrintPhaseLocked(const char* phase, bool again)
{
    for (const Handed& h : HandedOut()) {
        Device* device = CountedDevice(h);
        if (!device || !device->Ledger().Tallying())
            continue;
        const ReadTallySummary t = device->Ledger().TallySummary();
        if (t.sectorsRead != 0 || again)
            std::cerr << "sectors read in " << phase << ": " << t.sectorsRead << ", read more than once "
                      << t.sectorsReadAgain << " (most reads of one sector " << t.mostReads << ")\n";
        device->Ledger().StopTally();
        if (again)
            device->Ledger().StartTally();
    }
}

}  // namespace

void PrintReadCountPhase(const char* phase)
{
    if (!gCounts)
        return;
    std::lock_guard lock(gHandedMutex);
    PrintPhaseLocked(phase, true);
}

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
    bool counts = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fail-whole-requests") {
            gShape = test::FailureShape::kWholeRequest;
            continue;
        }
        if (arg == "--read-counts") {
            counts = true;
            continue;
        }
        if (arg == "--fail-window") {
            std::uint64_t bytes = 0;
            if (i + 1 >= argc || !ParseSector(argv[i + 1], bytes) || bytes < kSectorSize || bytes % kSectorSize != 0 ||
                bytes > (std::uint64_t{64} << 20)) {
                std::cerr << "bad --fail-window " << (i + 1 < argc ? argv[i + 1] : "")
                          << " (bytes of the read-ahead window, a multiple of 512)\n";
                return false;
            }
            gShape = test::FailureShape::kReadAhead;
            gWindow = static_cast<std::size_t>(bytes);
            ++i;
            continue;
        }
        if (arg != "--unreadable") {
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
    if (counts) {
        gCounts = true;
        std::atexit(PrintReadCounts);
    }
    if (!Unreadable().empty() || gCounts)
        DeviceRegistry::Instance().SetOpener([](const std::string& path, std::string* error, int* errnoOut) {
            return OpenImage(path, error, errnoOut);
        });
    return true;
}

DevicePtr OpenImage(const std::string& path, std::string* error, int* errnoOut)
{
    DevicePtr device = OpenFileDevice(path, error, errnoOut);
    if (device && Unreadable().empty() && gCounts) {
        std::lock_guard lock(gHandedMutex);
        if (std::none_of(HandedOut().begin(), HandedOut().end(), [&](const Handed& h) { return h.plain == device; })) {
            HandedOut().push_back(Handed{path, {}, nullptr, device});
            device->Ledger().StartTally();
        }
    }
    if (!device || Unreadable().empty())
        return device;
    std::lock_guard lock(gHandedMutex);
    for (Handed& h : HandedOut())
        if (h.path == path)
            if (auto held = h.device.lock())
                return held;
    auto faulty = std::make_shared<test::FaultyDevice>(std::move(device), gShape, gWindow);
    for (const SectorRange& r : Unreadable())
        faulty->FailSectors(r.first, r.last - r.first + 1);
    HandedOut().push_back(Handed{path, faulty, faulty, nullptr});
    if (gCounts)
        faulty->Ledger().StartTally();
    return faulty;
}

}  // namespace torvane::e2e
