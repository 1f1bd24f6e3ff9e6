// Entry sets cut by the end of a cluster and joined with their rest at the
// start of a cluster elsewhere: every set of names of every kind, cut after
// each of its entries, finds its rest among all the heads (the checksum
// residues pair them whatever the order); nothing is joined without the
// proof (a head that differs, one entry too many or too few, two heads for
// one set, two sets for one head); and the Deep Search over the fixture of a
// deleted folder in four scattered clusters names every file whole, keeping
// today's cut name where the rest cannot be read or is not sure.
#include "exfat_set_builder.h"
#include "exfat_test_support.h"
#include "support/fixtures.h"

#include "fsrecovery/exfat/exfat_cut_sets.h"
#include "fsrecovery/exfat/exfat_deep_directory_search.h"
#include "fsrecovery/exfat/exfat_entry_set.h"
#include "fsrecovery/exfat/exfat_format.h"
#include "fsrecovery/exfat/exfat_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace torvane {
namespace {

// A whole set as a system writes it (file entry, stream, name entries): a
// deleted one with its type bytes' bit 7 cleared, its checksum that of its
// in-use form when `inUseSum`, else of the bytes as they are.
std::vector<std::uint8_t> MakeSet(const std::u16string& name, bool deleted, bool inUseSum, std::uint32_t stamp)
{
    return test::MakeExfatSet({name, 100 + stamp % 9000, 1000 + stamp % 5000, stamp, 0x01, deleted, inUseSum});
}

std::string Utf8(const std::u16string& name)
{
    std::string out;
    for (char16_t c : name) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// How often the set checksum carries out of bit 15 over the entries from
// `from` on, summed on from the sum of the entries before (the checksum
// the set stores: in-use form or as read).
int CarriesFrom(std::vector<std::uint8_t> set, std::size_t from, bool inUseSum)
{
    if (inUseSum)
        for (std::size_t k = 0; k < set.size(); k += 32)
            set[k] = static_cast<std::uint8_t>(set[k] | 0x80);
    std::uint32_t s = 0;
    int carries = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (i == 2 || i == 3)
            continue;
        s = ((s >> 1) | ((s & 1) << 15)) + set[i];
        if (s > 0xFFFF) {
            if (i >= from)
                ++carries;
            s &= 0xFFFF;
        }
    }
    return carries;
}

// Whether the set checksum of `set`'s first `cut` entries followed by the
// entries `rest` is the one `set` stores (in its in-use form or as read).
bool SumsTo(const std::vector<std::uint8_t>& set, std::size_t cut, const std::vector<std::uint8_t>& rest, bool inUseSum)
{
    std::vector<std::uint8_t> joined(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(32 * cut));
    joined.insert(joined.end(), rest.begin(), rest.end());
    if (inUseSum)
        for (std::size_t k = 0; k < joined.size(); k += 32)
            joined[k] = static_cast<std::uint8_t>(joined[k] | 0x80);
    return ExfatSetChecksum(joined.data(), joined.size() / 32) == (set[2] | (set[3] << 8));
}

// The names of every kind: short and long ASCII, Latin-1, and long names of
// large code points (whose sums carry most).
std::vector<std::u16string> Names()
{
    std::mt19937 rnd(0x5A33);
    auto pick = [&](char16_t lo, char16_t hi) {
        return static_cast<char16_t>(lo + rnd() % static_cast<unsigned>(hi - lo + 1));
    };
    std::vector<std::u16string> names;
    for (int i = 0; i < 48; ++i) {
        std::u16string n;
        const int kind = i % 4;
        const std::size_t length = kind == 0   ? 1 + rnd() % 15
                                   : kind == 1 ? 16 + rnd() % 70
                                   : kind == 2 ? 10 + rnd() % 50
                                               : 120 + rnd() % 136;
        for (std::size_t k = 0; k < length; ++k)
            n += kind <= 1 ? pick(0x20, 0x7E) : kind == 2 ? pick(0xC0, 0xFF) : pick(0x4E00, 0x9FFF);
        std::replace_if(
            n.begin(), n.end(), [](char16_t c) { return c == '/' || c == '\\' || c == '*'; }, u'_');
        names.push_back(n);
    }
    return names;
}

struct Taken {
    std::string name;
    bool checksumOk = false;
    bool orphan = false;
    std::uint64_t entryByte = 0;
};

// Every set of Names(), live and deleted, cut after each of its entries: all
// the cut sets and all the heads go into one table, the heads in the reverse
// order. Each set comes out once, in its own folder (one cut before its
// stream and not joined: not at all, as before); every one whose rest
// carries the checksum at most twice (the pairing's reach) is joined, with
// its whole name and its checksum right, unless its sums go with another
// rest or set too; none takes another's rest.
TEST(ExfatCutSetsTest, EverySetCutAfterAnyEntryFindsItsRestAmongAll)
{
    ExfatCutSets table;
    struct Pair {
        std::u16string name;
        std::vector<std::uint8_t> set;
        std::size_t cut;
        bool inUseSum;
        bool sure;  // the rest carries the sum twice at most
    };
    std::vector<Pair> pairs;
    std::vector<std::vector<std::uint8_t>> heads;  // each with the next set's file entry behind it
    std::uint32_t stamp = 0x5A216000u;
    int carried = 0;
    for (const std::u16string& stem : Names()) {
        for (int form = 0; form < 3; ++form) {
            const bool deleted = form != 0, inUseSum = form == 2;
            // Names that end alike would leave rests alike: a rest that
            // goes on with two sets joins neither.
            std::u16string name = stem;
            name.back() = static_cast<char16_t>(u'0' + form);
            const std::vector<std::uint8_t> set = MakeSet(name, deleted, inUseSum, ++stamp);
            const std::size_t entries = set.size() / 32;
            for (std::size_t cut = 1; cut < entries; ++cut) {
                const std::uint64_t j = pairs.size();
                ExfatEntrySetAssembler sets{[](const ExfatEntrySet&) { ADD_FAILURE() << "finished before its cut"; }};
                sets.FeedBlock(set.data(), 32 * cut, j << 12);
                ASSERT_TRUE(table.KeepSet(sets, j));
                EXPECT_EQ(sets.EntriesLeft(), 0);
                std::vector<std::uint8_t> head(set.begin() + static_cast<std::ptrdiff_t>(32 * cut), set.end());
                head.resize(head.size() + 32, 0);
                head[head.size() - 32] = deleted ? 0x05 : 0x85;  // the next set's file entry
                heads.push_back(std::move(head));
                const int carries = CarriesFrom(set, 32 * cut, inUseSum);
                carried = std::max(carried, carries);
                pairs.push_back(Pair{name, set, cut, inUseSum, carries <= 2});
            }
        }
    }
    for (std::size_t j = heads.size(); j-- > 0;) {
        const std::size_t k = ExfatCutSets::HeadEntries(heads[j].data(), heads[j].size());
        ASSERT_EQ(k, heads[j].size() / 32 - 1);
        ASSERT_TRUE(table.KeepHead(heads[j].data(), k, (std::uint64_t{1} << 40) + (j << 12)));
    }
    EXPECT_GE(carried, 2) << "the names should carry the sums, or the probes are not tried";
    std::map<std::uint64_t, std::vector<Taken>> byFolder;
    table.Finish([&](const ExfatEntrySet& s, std::uint64_t parent) {
        byFolder[parent].push_back(Taken{s.name, s.checksumOk, s.orphan, s.entryByte});
    });
    std::uint64_t joined = 0;
    for (std::uint64_t j = 0; j < pairs.size(); ++j) {
        const auto it = byFolder.find(j);
        if (it == byFolder.end()) {
            // Not joined and cut before its stream: no file, as before.
            EXPECT_EQ(pairs[j].cut, 1u) << "set " << j << " lost";
            EXPECT_FALSE(pairs[j].sure) << "set " << j << " cut after its file entry not joined";
            continue;
        }
        ASSERT_EQ(it->second.size(), 1u) << j;
        const Taken& t = it->second.front();
        EXPECT_EQ(t.entryByte, j << 12);
        const std::string whole = Utf8(pairs[j].name);
        if (t.checksumOk) {
            ++joined;
            EXPECT_EQ(t.name, whole) << "set " << j << " cut after entry " << pairs[j].cut;
        } else {
            EXPECT_NE(t.name, whole);
            if (!pairs[j].sure)
                continue;
            // Not joined, though the pairing reaches it: its checksum goes
            // with another rest too, or its rest with another set.
            const std::vector<std::uint8_t> own(heads[j].begin(), heads[j].end() - 32);
            bool twice = false;
            for (std::size_t i = 0; i < pairs.size() && !twice; ++i) {
                if (i == j || heads[i].size() != heads[j].size())
                    continue;
                const std::vector<std::uint8_t> other(heads[i].begin(), heads[i].end() - 32);
                twice = SumsTo(pairs[j].set, pairs[j].cut, other, pairs[j].inUseSum) ||
                        (pairs[i].cut == pairs[j].cut && SumsTo(pairs[i].set, pairs[i].cut, own, pairs[i].inUseSum));
            }
            EXPECT_TRUE(twice) << "set " << j << " cut after entry " << pairs[j].cut << " not joined";
        }
    }
    EXPECT_EQ(table.joined, joined);
    EXPECT_GT(joined, pairs.size() * 9 / 10);
}

// One set cut after its stream entry (two name entries to come) and the
// heads a table gets besides its own rest.
struct ProofCase {
    const char* what;
    std::function<void(std::vector<std::uint8_t>& rest)> change;  // on the set's own rest
    std::vector<std::vector<std::uint8_t>> (*more)(const std::vector<std::uint8_t>& rest);
    bool secondSet;  // the same cut set kept at a second place
    bool joins;
};

std::vector<std::vector<std::uint8_t>> NoMore(const std::vector<std::uint8_t>&) { return {}; }
std::vector<std::vector<std::uint8_t>> SameRestTwice(const std::vector<std::uint8_t>& rest) { return {rest}; }
std::vector<std::vector<std::uint8_t>> OtherRest(const std::vector<std::uint8_t>& rest)
{
    std::vector<std::uint8_t> other = rest;
    other[10] ^= 0x20;  // another name of the same length
    return {other};
}

class ExfatCutSetProofTest : public ::testing::TestWithParam<ProofCase> {};

TEST_P(ExfatCutSetProofTest, JoinsOnlyWithTheProof)
{
    const ProofCase& c = GetParam();
    const std::u16string name = u"Urlaubsfotos vom Sommer 2024.txt";  // 32 units: three name entries
    const std::vector<std::uint8_t> set = MakeSet(name, true, true, 0x5A216000u);
    ExfatCutSets table;
    auto keep = [&](std::uint64_t at, std::uint64_t parent) {
        ExfatEntrySetAssembler sets{[](const ExfatEntrySet&) {}};
        sets.FeedBlock(set.data(), 32 * 3, at);
        ASSERT_TRUE(table.KeepSet(sets, parent));
    };
    keep(0x1000, 7);
    if (c.secondSet)
        keep(0x9000, 9);
    std::vector<std::uint8_t> rest(set.begin() + 96, set.end());
    c.change(rest);
    std::vector<std::vector<std::uint8_t>> heads = {rest};
    for (auto& more : c.more(rest))
        heads.push_back(std::move(more));
    for (std::size_t h = 0; h < heads.size(); ++h) {
        heads[h].resize(heads[h].size() + 32, 0);  // the folder's end
        const std::size_t k = ExfatCutSets::HeadEntries(heads[h].data(), heads[h].size());
        ASSERT_NE(k, 0u);
        ASSERT_TRUE(table.KeepHead(heads[h].data(), k, 0x100000 + 0x1000 * h));
    }
    std::vector<std::string> names;
    table.Finish([&](const ExfatEntrySet& s, std::uint64_t) { names.push_back(s.name); });
    ASSERT_EQ(names.size(), c.secondSet ? 2u : 1u);
    for (const std::string& n : names)
        EXPECT_EQ(n, c.joins ? Utf8(name) : "Urlaubsfotos vo") << c.what;
    EXPECT_EQ(table.joined, c.joins ? 1u : 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatCutSetProofTest,
    ::testing::Values(ProofCase{"its own rest", [](auto&) {}, NoMore, false, true},
                      ProofCase{"its rest beside another name's", [](auto&) {}, OtherRest, false, true},
                      ProofCase{"a unit of the rest changed", [](auto& r) { r[40] ^= 0x01; }, NoMore, false, false},
                      ProofCase{"one entry more", [](auto& r) { r.insert(r.end(), r.end() - 32, r.end()); }, NoMore,
                                false, false},
                      ProofCase{"one entry fewer", [](auto& r) { r.resize(r.size() - 32); }, NoMore, false, false},
                      ProofCase{"the rest found twice", [](auto&) {}, SameRestTwice, false, false},
                      ProofCase{"the set cut at two places", [](auto&) {}, NoMore, true, false}),
    [](const auto& info) {
        std::string n;
        for (const char* p = info.param.what; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// A head that begins with the stream entry is also a set without file entry:
// held back, it is dropped when the head joins the set cut before it, and
// handed over in its own folder when it joins none.
TEST(ExfatCutSetsTest, AnOrphanHeldGivesWayToTheJoinedSet)
{
    const std::u16string name = u"Bericht.pdf";
    for (const bool broken : {false, true}) {
        std::vector<std::uint8_t> set = MakeSet(name, false, false, 0x5A216000u);
        ExfatCutSets table;
        ExfatEntrySetAssembler sets{[](const ExfatEntrySet&) {}};
        sets.FeedBlock(set.data(), 32, 0x1000);
        ASSERT_TRUE(table.KeepSet(sets, 7));
        if (broken)
            set[32 + 40] ^= 0x01;  // the stream's valid length
        std::vector<std::uint8_t> head(set.begin() + 32, set.end());
        head.resize(head.size() + 32, 0);
        ASSERT_TRUE(table.KeepHead(head.data(), ExfatCutSets::HeadEntries(head.data(), head.size()), 0x8000));
        ExfatEntrySet orphan;
        orphan.name = "Bericht.pdf";
        orphan.orphan = true;
        orphan.entryByte = 0x8000;
        EXPECT_TRUE(table.HoldOrphan(0x8000, orphan, 64));
        EXPECT_FALSE(table.HoldOrphan(0x8000, orphan, 64)) << "one orphan a head";
        EXPECT_FALSE(table.HoldOrphan(0x9000, orphan, 64)) << "no head there";
        std::vector<std::pair<std::uint64_t, ExfatEntrySet>> taken;
        table.Finish([&](const ExfatEntrySet& s, std::uint64_t parent) { taken.emplace_back(parent, s); });
        if (!broken) {
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_EQ(taken[0].first, 7u);
            EXPECT_EQ(taken[0].second.name, "Bericht.pdf");
            EXPECT_FALSE(taken[0].second.orphan);
            EXPECT_EQ(taken[0].second.createTimestamp, 0x5A216000u);
        } else {
            // The set without its stream is no file; the orphan is.
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_EQ(taken[0].first, 64u);
            EXPECT_TRUE(taken[0].second.orphan);
        }
    }
}

// A folder's set is not kept (its folder is read while the sweep goes on);
// nor is one that cannot go on (no file entry, an orphan's).
TEST(ExfatCutSetsTest, OnlyAFilesSetCutWithItsFileEntryIsKept)
{
    ExfatCutSets table;
    std::vector<std::uint8_t> folder = MakeSet(u"Ordner", false, false, 1);
    folder[4] = 0x10;
    ExfatEntrySetAssembler sets{[](const ExfatEntrySet&) {}};
    sets.FeedBlock(folder.data(), 64, 0x1000);
    EXPECT_FALSE(table.KeepSet(sets, 7));
    EXPECT_EQ(sets.EntriesLeft(), 1) << "the folder's set stays open where it was";
    const std::vector<std::uint8_t> file = MakeSet(u"Datei", false, false, 2);
    ExfatEntrySetAssembler orphans{[](const ExfatEntrySet&) {}};
    orphans.FeedBlock(file.data() + 32, 32, 0x2000);  // a stream without its file entry
    EXPECT_FALSE(table.KeepSet(orphans, 7));
    ExfatEntrySetAssembler none{[](const ExfatEntrySet&) {}};
    EXPECT_FALSE(table.KeepSet(none, 7));
}

// ---- the Deep Search over the deleted folder ---------------------------------------------------

// exfat-deleted-folder.img: /Sammlung's clusters 7, 37, 64 and 90 lie apart;
// the sets of files 025, 051 and 076 run from the end of one into the next.
constexpr std::uint64_t kSammlungHeapByte = 4096ull * 512;
constexpr std::uint64_t kSammlungClusterBytes = 4096;
std::uint64_t SammlungClusterByte(std::uint32_t c) { return kSammlungHeapByte + (c - 2) * kSammlungClusterBytes; }

struct SweepCase {
    const char* what;
    std::function<void(std::string& image, test::FaultyDevice* device)> damage;
    std::vector<std::pair<std::string, std::uint64_t>> files;  // found in that folder (among others)
    std::vector<std::string> absent;                           // names not found
    std::size_t notes;                                         // files of /Sammlung found
    std::uint64_t joined;
    std::uint64_t unreadable = 0;  // sectors the search says it could not read
};

class ExfatCutSetSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ExfatCutSetSweepTest, NamesWholeOnlyWhatIsSure)
{
    const SweepCase& c = GetParam();
    std::string image = test::ReadWholeFile(test::FixtureImage("exfat-deleted-folder.img"));
    if (image.empty())
        GTEST_SKIP() << "exfat-deleted-folder.img is not unpacked";
    auto faulty = std::make_shared<test::FaultyDevice>(MakeMemoryDevice("exfat", image));
    c.damage(image, faulty.get());
    DevicePtr device = faulty;
    if (image != test::ReadWholeFile(test::FixtureImage("exfat-deleted-folder.img")))
        device = MakeMemoryDevice("exfat", image);
    CurrentPartition p = test::WholeVolume(device);
    ScanResults results;
    const ExfatScanReport report = SearchExfatDirectories(results, p, *device);
    std::multimap<std::string, std::uint64_t> found;
    std::size_t notes = 0;
    for (const FoundEntry& e : results.FoundEntries()) {
        found.emplace(std::string(e.Name()), e.parentId);
        notes += std::string(e.Name()).rfind("Notiz Nummer ", 0) == 0;
    }
    for (const auto& [name, folder] : c.files) {
        const auto range = found.equal_range(name);
        EXPECT_TRUE(std::any_of(range.first, range.second, [&](const auto& f) { return f.second == folder; }))
            << c.what << ": " << name << " not found in folder " << folder;
    }
    for (const std::string& name : c.absent)
        EXPECT_EQ(found.count(name), 0u) << c.what << ": " << name;
    EXPECT_EQ(notes, c.notes) << c.what;
    EXPECT_EQ(report.setsJoinedApart, c.joined) << c.what;
    // What could not be read is told, not passed over in silence.
    EXPECT_EQ(report.sweptSectorsUnreadable, c.unreadable) << c.what;
}

const std::string k025 = "Notiz Nummer 025 mit einem langen Namen.txt";
const std::string k051 = "Notiz Nummer 051 mit einem langen Namen.txt";
const std::string k076 = "Notiz Nummer 076 mit einem langen Namen.txt";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatCutSetSweepTest,
    ::testing::Values(SweepCase{"as written",
                                [](std::string&, test::FaultyDevice*) {},
                                {{k025, 7}, {k051, 37}, {k076, 64}},
                                {"Notiz Nummer 02", "Notiz Nummer 076 mit einem lan"},
                                90,
                                3},
                      // The rest of 025 cannot be read: its cut name, as before, and the
                      // file found all the same (026 to 028, whose file entries lay in
                      // that sector, are lost with it, and the search says it could not
                      // read that sector).
                      SweepCase{"the second cluster's first sector unreadable",
                                [](std::string&, test::FaultyDevice* d) { d->FailRange(SammlungClusterByte(37), 512); },
                                {{"Notiz Nummer 02", 7}, {k051, 37}, {k076, 64}},
                                {k025},
                                87,
                                2,
                                1},
                      SweepCase{
                          "a unit of 025's rest changed",
                          [](std::string& image, test::FaultyDevice*) { image[SammlungClusterByte(37) + 4] ^= 0x01; },
                          {{"Notiz Nummer 02", 7}, {k051, 37}, {k076, 64}},
                          {k025},
                          90,
                          2},
                      // The second cluster copied to a free one: two rests for 025, two
                      // cut sets for 051 (whose own set without file entry is then taken).
                      SweepCase{"the second cluster twice",
                                [](std::string& image, test::FaultyDevice*) {
                                    image.replace(SammlungClusterByte(1500), kSammlungClusterBytes, image,
                                                  SammlungClusterByte(37), kSammlungClusterBytes);
                                },
                                {{"Notiz Nummer 02", 7}, {k051, 64}, {k076, 64}},
                                {k025},
                                90 + 25,
                                1},
                      // The first cluster copied: two cut sets of 025 for its one rest.
                      SweepCase{"the first cluster twice",
                                [](std::string& image, test::FaultyDevice*) {
                                    image.replace(SammlungClusterByte(1500), kSammlungClusterBytes, image,
                                                  SammlungClusterByte(7), kSammlungClusterBytes);
                                },
                                {{"Notiz Nummer 02", 7}, {"Notiz Nummer 02", 1500}, {k051, 37}, {k076, 64}},
                                {k025},
                                90 + 26,
                                2}),
    [](const auto& info) {
        std::string n;
        for (const char* p = info.param.what; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

}  // namespace
}  // namespace torvane
