// Entry sets that lost entries: one whose file entry was wiped is taken from
// its stream and name entries when every field they have is sound, and
// dropped otherwise, the sets around it coming out as before; one whose name
// entries were lost keeps its data. Fed entry by
// entry and in blocks of every size, so that the wiped entry, the stream and
// the names fall on either side of a block's end.
#include "exfat_set_builder.h"
#include "fsrecovery/exfat/exfat_entry_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torvane {
namespace {

void Put(std::uint8_t* p, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A whole set as a system writes it: file entry, stream (AllocationPossible,
// NoFatChain), name entries, the checksum right.
std::vector<std::uint8_t> MakeSet(const std::u16string& name, std::uint32_t cluster, std::uint64_t length, bool deleted)
{
    return test::MakeExfatSet({name, cluster, length, 0x5A216000u, 0x03, deleted, true});
}

struct OrphanCase {
    const char* what;
    std::u16string name;
    bool deleted;
    // Changes the orphan set (file entry at 0, wiped after the change; the
    // stream at 32, the name entries from 64).
    std::function<void(std::vector<std::uint8_t>&)> change;
    bool taken;
    std::string expectedName;
};

const std::vector<OrphanCase>& Cases()
{
    static const std::vector<OrphanCase> cases = {
        {"sound, in use", u"Holiday photo 0001.jpg", false, nullptr, true, "Holiday photo 0001.jpg"},
        {"sound, deleted", u"old draft.txt", true, nullptr, true, "old draft.txt"},
        {"Latin-1 name, its hash", u"R\u00E9sum\u00E9.txt", false, nullptr, true, "R\xC3\xA9sum\xC3\xA9.txt"},
        {"a name whose up-case form the volume's table decides, any hash", u"\u65E5\u672C\u8A9E.txt", false,
         [](std::vector<std::uint8_t>& s) { Put(s.data() + 36, 0x1234, 2); }, true, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"},
        {"empty file without clusters", u"empty.bin", false,
         [](std::vector<std::uint8_t>& s) { s[33] = 0x00; Put(s.data() + 40, 0, 8); Put(s.data() + 52, 0, 4); Put(s.data() + 56, 0, 8); },
         true, "empty.bin"},
        {"valid length short of the data", u"growing.log", false, [](std::vector<std::uint8_t>& s) { Put(s.data() + 40, 100, 8); },
         true, "growing.log"},
        {"wrong name hash", u"Notes.txt", false, [](std::vector<std::uint8_t>& s) { s[36] ^= 1; }, false, ""},
        {"name length 0", u"a.txt", false, [](std::vector<std::uint8_t>& s) { s[35] = 0; }, false, ""},
        {"name longer than its name entries", u"short.txt", false, [](std::vector<std::uint8_t>& s) { s[35] = 20; }, false, ""},
        {"reserved byte set", u"a.txt", false, [](std::vector<std::uint8_t>& s) { s[34] = 1; }, false, ""},
        {"reserved word set", u"a.txt", false, [](std::vector<std::uint8_t>& s) { s[38] = 1; }, false, ""},
        {"reserved field set", u"a.txt", false, [](std::vector<std::uint8_t>& s) { s[48] = 1; }, false, ""},
        {"unknown flag", u"a.txt", false, [](std::vector<std::uint8_t>& s) { s[33] |= 0x04; }, false, ""},
        {"valid length past the data", u"a.txt", false, [](std::vector<std::uint8_t>& s) { Put(s.data() + 40, 5000, 8); }, false, ""},
        {"clusters without AllocationPossible", u"a.txt", false, [](std::vector<std::uint8_t>& s) { s[33] = 0x02; }, false, ""},
        {"data without a cluster", u"a.txt", false, [](std::vector<std::uint8_t>& s) { Put(s.data() + 52, 1, 4); }, false, ""},
        {"a name entry of the other kind", u"a.txt", false, [](std::vector<std::uint8_t>& s) { s[64] = 0x41; }, false, ""},
        {"a name entry with flags", u"a.txt", false, [](std::vector<std::uint8_t>& s) { s[65] = 1; }, false, ""},
        {"a 0 unit in the name", u"abc.txt", false, [](std::vector<std::uint8_t>& s) { s[66 + 2] = 0; }, false, ""},
        {"a character no name holds", u"a/b.txt", false, nullptr, false, ""},
        {"a control character", u"a\u0001b.txt", false, nullptr, false, ""},
        {"a vendor entry before the names", u"a.txt", false,
         [](std::vector<std::uint8_t>& s) { s.insert(s.begin() + 64, 32, 0); s[64] = 0xE0; }, false, ""},
    };
    return cases;
}

// before.txt, the case's set with its file entry wiped, after.txt.
std::vector<std::uint8_t> Directory(const OrphanCase& c)
{
    std::vector<std::uint8_t> dir = MakeSet(u"before.txt", 7, 10, false);
    std::vector<std::uint8_t> orphan = MakeSet(c.name, 12, 4096, c.deleted);
    if (c.change)
        c.change(orphan);
    std::fill_n(orphan.begin(), 32, 0);
    dir.insert(dir.end(), orphan.begin(), orphan.end());
    const std::vector<std::uint8_t> after = MakeSet(u"after.txt", 20, 30, false);
    dir.insert(dir.end(), after.begin(), after.end());
    return dir;
}

void Check(const OrphanCase& c, const std::vector<ExfatEntrySet>& sets, std::uint64_t mismatches)
{
    ASSERT_EQ(sets.size(), c.taken ? 3u : 2u);
    EXPECT_EQ(sets.front().name, "before.txt");
    EXPECT_EQ(sets.back().name, "after.txt");
    EXPECT_FALSE(sets.front().orphan);
    EXPECT_FALSE(sets.back().orphan);
    EXPECT_EQ(sets.back().firstCluster, 20u);
    EXPECT_EQ(sets.back().dataLength, 30u);
    // The sets around it are summed right (in blocks, a set's own flag is
    // left unset: the count says it), and an orphan set has no checksum to miss.
    EXPECT_EQ(mismatches, 0u);
    if (!c.taken)
        return;
    const ExfatEntrySet& o = sets[1];
    EXPECT_TRUE(o.orphan);
    EXPECT_EQ(o.name, c.expectedName);
    EXPECT_EQ(o.deleted, c.deleted);
    EXPECT_FALSE(o.directory);
    EXPECT_EQ(o.attributes, 0u);
    EXPECT_EQ(o.createTimestamp, 0u);
    EXPECT_FALSE(o.checksumOk);
    EXPECT_EQ(o.entryByte % 32, 0u);
    const std::vector<std::uint8_t> dir = Directory(c);
    // The set begins at its stream entry, the entry behind before.txt's set and the wiped one.
    EXPECT_EQ(o.entryByte, 32u * 4);
    EXPECT_EQ(o.firstCluster, static_cast<std::uint32_t>(dir[32 * 4 + 20]));
    EXPECT_EQ(o.dataLength, static_cast<std::uint64_t>(dir[32 * 4 + 24] | dir[32 * 4 + 25] << 8));
    EXPECT_EQ(o.validLength, static_cast<std::uint64_t>(dir[32 * 4 + 8] | dir[32 * 4 + 9] << 8));
    EXPECT_EQ(o.noFatChain, (dir[32 * 4 + 1] & 0x02) != 0);
}

TEST(ExfatOrphanSetTest, TakenWhenSoundDroppedOtherwise)
{
    for (const OrphanCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> dir = Directory(c);
        {
            SCOPED_TRACE("entry by entry");
            std::vector<ExfatEntrySet> sets;
            ExfatEntrySetAssembler a([&](const ExfatEntrySet& s) { sets.push_back(s); });
            for (std::size_t e = 0; e < dir.size(); e += 32)
                a.Feed(dir.data() + e, e);   // the wiped entry says "end": fed on all the same
            a.Flush();
            Check(c, sets, a.checksumMismatches);
        }
        for (const std::size_t block : {std::size_t{32}, std::size_t{64}, std::size_t{96}, std::size_t{128},
                                        std::size_t{160}, std::size_t{512}}) {
            SCOPED_TRACE(testing::Message() << "blocks of " << block);
            std::vector<ExfatEntrySet> sets;
            ExfatEntrySetAssembler a([&](const ExfatEntrySet& s) { sets.push_back(s); });
            for (std::size_t at = 0; at < dir.size(); at += block) {
                std::vector<std::uint8_t> bytes(dir.begin() + static_cast<std::ptrdiff_t>(at),
                                                dir.begin() + static_cast<std::ptrdiff_t>(std::min(dir.size(), at + block)));
                a.FeedBlock(bytes.data(), bytes.size(), at);
                bytes.assign(bytes.size(), 0xEE);   // the block's bytes are gone after the call
            }
            a.Flush();
            Check(c, sets, a.checksumMismatches);
        }
    }
}

// An orphan set cut by the end of the directory, or by the next set's file
// entry, before its name is whole, is no file; the next set is.
TEST(ExfatOrphanSetTest, ANameCutShortIsNoFile)
{
    std::vector<std::uint8_t> orphan = MakeSet(u"a name of two name entries.txt", 12, 4096, false);
    std::fill_n(orphan.begin(), 32, 0);
    orphan.resize(orphan.size() - 32);   // its last name entry lost
    const std::vector<std::uint8_t> next = MakeSet(u"next.txt", 20, 30, false);
    for (const bool atTheEnd : {true, false}) {
        SCOPED_TRACE(atTheEnd ? "the directory ends" : "the next set follows");
        std::vector<std::uint8_t> dir = orphan;
        if (!atTheEnd)
            dir.insert(dir.end(), next.begin(), next.end());
        std::vector<ExfatEntrySet> sets;
        ExfatEntrySetAssembler a([&](const ExfatEntrySet& s) { sets.push_back(s); });
        a.FeedBlock(dir.data(), dir.size(), 0);
        a.Flush();
        ASSERT_EQ(sets.size(), atTheEnd ? 0u : 1u);
        if (!atTheEnd) {
            EXPECT_EQ(sets[0].name, "next.txt");
        }
    }
}

// A set whose name entries are lost (wiped, or in a cluster the walk could
// not find) keeps its data: it is finished with an empty name, for the walk
// to make one from the place of its entry.
TEST(ExfatOrphanSetTest, ASetWithoutItsNameEntriesKeepsItsData)
{
    std::vector<std::uint8_t> cut = MakeSet(u"lost name.txt", 12, 4096, false);
    cut.resize(64);   // file entry and stream
    const std::vector<std::uint8_t> next = MakeSet(u"next.txt", 20, 30, false);
    for (const bool wiped : {true, false}) {
        SCOPED_TRACE(wiped ? "name entry wiped, the next set follows" : "the folder's clusters end");
        std::vector<std::uint8_t> dir = cut;
        if (wiped) {
            dir.resize(dir.size() + 32, 0);
            dir.insert(dir.end(), next.begin(), next.end());
        }
        std::vector<ExfatEntrySet> sets;
        ExfatEntrySetAssembler a([&](const ExfatEntrySet& s) { sets.push_back(s); });
        a.FeedBlock(dir.data(), dir.size(), 0);
        a.Flush();
        ASSERT_EQ(sets.size(), wiped ? 2u : 1u);
        EXPECT_EQ(sets[0].name, "");
        EXPECT_FALSE(sets[0].orphan);
        EXPECT_EQ(sets[0].firstCluster, 12u);
        EXPECT_EQ(sets[0].dataLength, 4096u);
        EXPECT_EQ(sets[0].entryByte, 0u);
        if (wiped) {
            EXPECT_EQ(sets[1].name, "next.txt");
        }
    }
}

}  // namespace
}  // namespace torvane
