#include "fsrecovery/exfat/exfat_entry_set.h"

#include "base/text_encoding.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace torvane {
namespace {

bool IsOtherSecondary(std::uint8_t t)
{
    // Secondary entries (bit 6 set) that carry nothing the readers need:
    // vendor extensions and vendor allocations, in use or deleted.
    return (t & 0x40) != 0 && !IsExfatStreamType(t) && !IsExfatNameType(t);
}

// The fifteen UTF-16LE units of the name entry `e` into `to`: one copy
// where the host reads little-endian, as the entry stores them.
void CopyNameUnits(std::uint16_t* to, const std::uint8_t* e)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, e + 2, 15 * sizeof(std::uint16_t));
    } else {
        for (std::size_t i = 0; i < 15; ++i)
            to[i] = static_cast<std::uint16_t>(e[2 + 2 * i] | (e[3 + 2 * i] << 8));
    }
}

bool IsBenignPrimary(std::uint8_t t)
{
    switch (t) {
    case 0x01: case 0x02: case 0x03:
    case 0x81: case 0x82: case 0x83:
    case 0xA0: case 0xA1: case 0xA2:
    case 0x20: case 0x21: case 0x22:
        return true;
    default:
        return false;
    }
}

// One set (or the in-use form of a deleted one) to be summed side by side
// with others: `entries` entries from `first`, `typeOr` or-ed into the type
// byte of each.
struct SumJob {
    const std::uint8_t* first;
    std::uint32_t entries;
    std::uint8_t typeOr;
};

constexpr std::size_t kSumLanes = 16;

std::uint16_t SumStep(std::uint16_t s, std::uint8_t b)
{
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>((s >> 1) | (s << 15)) + b);
}

// The set checksum of one job, byte after byte.
[[maybe_unused]] std::uint16_t SumOne(const SumJob& job)
{
    std::uint16_t s = 0;
    for (std::uint32_t k = 0; k < job.entries; ++k) {
        const std::uint8_t* e = job.first + kExfatEntrySize * k;
        s = SumStep(s, static_cast<std::uint8_t>(e[0] | job.typeOr));
        for (std::size_t i = 1; i < kExfatEntrySize; ++i)
            if (k != 0 || (i != 2 && i != 3))
                s = SumStep(s, e[i]);
    }
    return s;
}

#if defined(__SSE2__)
// Rows x[0..8) of eight 16-bit values become columns: x[i] gets element i
// of every row, row r in element r.
inline void Transpose8x8(__m128i* x)
{
    const __m128i t0 = _mm_unpacklo_epi16(x[0], x[1]), t1 = _mm_unpackhi_epi16(x[0], x[1]);
    const __m128i t2 = _mm_unpacklo_epi16(x[2], x[3]), t3 = _mm_unpackhi_epi16(x[2], x[3]);
    const __m128i t4 = _mm_unpacklo_epi16(x[4], x[5]), t5 = _mm_unpackhi_epi16(x[4], x[5]);
    const __m128i t6 = _mm_unpacklo_epi16(x[6], x[7]), t7 = _mm_unpackhi_epi16(x[6], x[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    x[0] = _mm_unpacklo_epi64(u0, u4);
    x[1] = _mm_unpackhi_epi64(u0, u4);
    x[2] = _mm_unpacklo_epi64(u1, u5);
    x[3] = _mm_unpackhi_epi64(u1, u5);
    x[4] = _mm_unpacklo_epi64(u2, u6);
    x[5] = _mm_unpackhi_epi64(u2, u6);
    x[6] = _mm_unpacklo_epi64(u3, u7);
    x[7] = _mm_unpackhi_epi64(u3, u7);
}

inline __m128i SumStep8(__m128i s, __m128i b)
{
    return _mm_add_epi16(_mm_or_si128(_mm_srli_epi16(s, 1), _mm_slli_epi16(s, 15)), b);
}
#endif

#if defined(__SSE2__)
// Sixteen lanes in two registers of eight (the second left out when eight
// lanes are enough).
void SumSideBySideSse2(const SumJob* jobs, std::size_t n, std::uint32_t most, std::uint16_t* sums)
{
    const std::size_t halves = n > 8 ? 2 : 1;
    const __m128i zero = _mm_setzero_si128();
    __m128i s[2] = {zero, zero};
    for (std::uint32_t k = 0; k < most; ++k) {
        // rows[h][q][r]: 16-bit bytes 8q..8q+7 of the entry of lane 8h + r.
        __m128i rows[2][4][8];
        for (std::size_t j = 0; j < 8 * halves; ++j) {
            __m128i lo = zero, hi = zero;
            if (j < n && k < jobs[j].entries) {
                const std::uint8_t* e = jobs[j].first + kExfatEntrySize * k;
                lo = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e)),
                                  _mm_cvtsi32_si128(jobs[j].typeOr));
                hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 16));
            }
            rows[j / 8][0][j % 8] = _mm_unpacklo_epi8(lo, zero);
            rows[j / 8][1][j % 8] = _mm_unpackhi_epi8(lo, zero);
            rows[j / 8][2][j % 8] = _mm_unpacklo_epi8(hi, zero);
            rows[j / 8][3][j % 8] = _mm_unpackhi_epi8(hi, zero);
        }
        for (std::size_t q = 0; q < 4; ++q) {
            for (std::size_t h = 0; h < halves; ++h)
                Transpose8x8(rows[h][q]);
            for (std::size_t i = 0; i < 8; ++i) {
                if (k == 0 && q == 0 && (i == 2 || i == 3))
                    continue;   // the checksum field itself
                for (std::size_t h = 0; h < halves; ++h)
                    s[h] = SumStep8(s[h], rows[h][q][i]);
            }
        }
        alignas(16) std::uint16_t lanes[kSumLanes];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), s[0]);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), s[1]);
        for (std::size_t j = 0; j < n; ++j)
            if (jobs[j].entries == k + 1)
                sums[j] = lanes[j];
    }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define TORVANE_EXFAT_AVX2_SUMS 1
// Sixteen lanes in one AVX2 register: lane r of the low half and lane r + 8
// of the high half go through the same unpacks (which work on each half).
__attribute__((target("avx2"))) void SumSideBySideAvx2(const SumJob* jobs, std::size_t n, std::uint32_t most,
                                                       std::uint16_t* sums)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i s = zero;
    auto entryHalves = [&](std::size_t j, std::uint32_t k, __m128i& lo, __m128i& hi) {
        lo = _mm_setzero_si128();
        hi = _mm_setzero_si128();
        if (j < n && k < jobs[j].entries) {
            const std::uint8_t* e = jobs[j].first + kExfatEntrySize * k;
            lo = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e)), _mm_cvtsi32_si128(jobs[j].typeOr));
            hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 16));
        }
    };
    for (std::uint32_t k = 0; k < most; ++k) {
        __m256i rows[4][8];
        for (std::size_t r = 0; r < 8; ++r) {
            __m128i lo0, hi0, lo1, hi1;
            entryHalves(r, k, lo0, hi0);
            entryHalves(r + 8, k, lo1, hi1);
            const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(lo0), lo1, 1);
            const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(hi0), hi1, 1);
            rows[0][r] = _mm256_unpacklo_epi8(lo, zero);
            rows[1][r] = _mm256_unpackhi_epi8(lo, zero);
            rows[2][r] = _mm256_unpacklo_epi8(hi, zero);
            rows[3][r] = _mm256_unpackhi_epi8(hi, zero);
        }
        for (std::size_t q = 0; q < 4; ++q) {
            __m256i* x = rows[q];
            const __m256i t0 = _mm256_unpacklo_epi16(x[0], x[1]), t1 = _mm256_unpackhi_epi16(x[0], x[1]);
            const __m256i t2 = _mm256_unpacklo_epi16(x[2], x[3]), t3 = _mm256_unpackhi_epi16(x[2], x[3]);
            const __m256i t4 = _mm256_unpacklo_epi16(x[4], x[5]), t5 = _mm256_unpackhi_epi16(x[4], x[5]);
            const __m256i t6 = _mm256_unpacklo_epi16(x[6], x[7]), t7 = _mm256_unpackhi_epi16(x[6], x[7]);
            const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
            const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
            const __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
            const __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
            const __m256i c[8] = {_mm256_unpacklo_epi64(u0, u4), _mm256_unpackhi_epi64(u0, u4),
                                  _mm256_unpacklo_epi64(u1, u5), _mm256_unpackhi_epi64(u1, u5),
                                  _mm256_unpacklo_epi64(u2, u6), _mm256_unpackhi_epi64(u2, u6),
                                  _mm256_unpacklo_epi64(u3, u7), _mm256_unpackhi_epi64(u3, u7)};
            for (std::size_t i = 0; i < 8; ++i) {
                if (k == 0 && q == 0 && (i == 2 || i == 3))
                    continue;   // the checksum field itself
                s = _mm256_add_epi16(_mm256_or_si256(_mm256_srli_epi16(s, 1), _mm256_slli_epi16(s, 15)), c[i]);
            }
        }
        alignas(32) std::uint16_t lanes[kSumLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), s);
        for (std::size_t j = 0; j < n; ++j)
            if (jobs[j].entries == k + 1)
                sums[j] = lanes[j];
    }
}
#endif

std::atomic<bool> g_wideSums{true};

// The set checksums of jobs[0..n) (n <= kSumLanes) into sums[0..n). Each
// lane runs the serial sum of one set: the lanes are independent, so the
// steps of sixteen sets cost about what the steps of one did. At step k
// every lane takes its entry k (zeros once its set has ended), turned so
// that byte i of every lane lies in one register; a lane's sum is taken
// after its last entry.
void SumSideBySide(const SumJob* jobs, std::size_t n, std::uint16_t* sums)
{
    std::uint32_t most = 0;
    for (std::size_t j = 0; j < n; ++j)
        most = std::max(most, jobs[j].entries);
#if defined(TORVANE_EXFAT_AVX2_SUMS)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && n > 8 && g_wideSums.load(std::memory_order_relaxed)) {
        SumSideBySideAvx2(jobs, n, most, sums);
        return;
    }
#endif
#if defined(__SSE2__)
    SumSideBySideSse2(jobs, n, most, sums);
#else
    (void)most;
    for (std::size_t j = 0; j < n; ++j)
        sums[j] = SumOne(jobs[j]);
#endif
}

}  // namespace

bool ExfatUseWideChecksums(bool allowed)
{
    return g_wideSums.exchange(allowed);
}

void ExfatEntrySetAssembler::CheckWaitingSets()
{
    SumJob jobs[kSumLanes];
    std::uint16_t sums[kSumLanes];
    std::size_t setOfJob[kSumLanes];
    std::size_t n = 0;
    // Per set: the sum as read matched, or (deleted) the in-use form's may yet.
    auto check = [&] {
        SumSideBySide(jobs, n, sums);
        for (std::size_t j = 0; j < n; ++j) {
            WaitingSet& w = waitingSets_[setOfJob[j]];
            if (sums[j] == w.stored)
                w.deleted = false, w.entries = 0;   // matched
        }
        n = 0;
    };
    for (std::size_t i = 0; i < waitingSets_.size(); ++i) {
        const WaitingSet& w = waitingSets_[i];
        jobs[n] = SumJob{w.first, w.entries, 0};
        setOfJob[n++] = i;
        if (n == kSumLanes)
            check();
        if (w.deleted) {
            jobs[n] = SumJob{w.first, w.entries, 0x80};
            setOfJob[n++] = i;
            if (n == kSumLanes)
                check();
        }
    }
    if (n != 0)
        check();
    for (const WaitingSet& w : waitingSets_)
        if (w.entries != 0)
            ++checksumMismatches;
    waitingSets_.clear();
}

ExfatEntrySetAssembler::Step ExfatEntrySetAssembler::Feed(const std::uint8_t* e, std::uint64_t entryByte)
{
    return Take(e, entryByte);
}

namespace {

// Whether every entry of the block from byte `from` on is unused (type 0).
bool OnlyZerosFollow(const std::uint8_t* data, std::size_t n, std::size_t from)
{
    for (std::size_t e = from; e + kExfatEntrySize <= n; e += kExfatEntrySize)
        if (data[e] != 0)
            return false;
    return true;
}

}  // namespace

ExfatEntrySetAssembler::Step ExfatEntrySetAssembler::FeedBlock(const std::uint8_t* data, std::size_t n,
                                                               std::uint64_t at)
{
    Step step = Step::Continue;
    inBlock_ = true;
    waitingFrom_ = nullptr;
    waitingEntries_ = 0;
    for (std::size_t e = 0; e + kExfatEntrySize <= n; e += kExfatEntrySize) {
        step = Take(data + e, at + e);
        if (step == Step::EndOfDirectory && !OnlyZerosFollow(data, n, e + kExfatEntrySize)) {
            // A zeroed entry with entries behind it in the same block is a
            // hole (an entry wiped on damaged media), not the directory's
            // end: a system never writes an entry behind the end mark.
            step = Step::Continue;
            continue;
        }
        if (step != Step::Continue)
            break;
    }
    // A set still open goes on in the next block: what it has here is summed
    // now, while the bytes are there.
    if (open_)
        SumWaiting();
    inBlock_ = false;
    CheckWaitingSets();
    return step;
}

void ExfatEntrySetAssembler::SumWaiting()
{
    for (std::uint32_t k = 0; k < waitingEntries_; ++k)
        Sum(waitingFrom_ + kExfatEntrySize * k, summed_ == 0);
    waitingFrom_ = nullptr;
    waitingEntries_ = 0;
}

ExfatEntrySetAssembler::Step ExfatEntrySetAssembler::Take(const std::uint8_t* e, std::uint64_t entryByte)
{
    const ByteView v = ExfatEntryBytes(e);
    const std::uint8_t t = v.U8(0);
    if (t == 0x00) {
        Flush();
        return Step::EndOfDirectory;
    }
    if (IsExfatFileType(t)) {
        Flush();
        open_ = true;
        haveStream_ = false;
        expected_ = v.U8(1);
        seen_ = 0;
        names_ = 0;
        nameLength_ = 0;
        unitCount_ = 0;
        // Fields one by one: the name keeps its buffer from set to set.
        set_.name.clear();
        set_.deleted = (t & 0x80) == 0;
        set_.attributes = v.U16(4);
        set_.directory = (set_.attributes & kExfatDirectoryAttribute) != 0;
        set_.createTimestamp = v.U32(8);
        set_.firstCluster = 0;
        set_.validLength = 0;
        set_.dataLength = 0;
        set_.noFatChain = false;
        set_.entryByte = entryByte;
        set_.checksumOk = false;
        set_.orphan = false;
        summed_ = 0;
        sumRead_ = 0;
        sumInUse_ = 0;
        storedSum_ = v.U16(2);
        if (inBlock_) {
            waitingFrom_ = e;
            waitingEntries_ = 1;
        } else {
            Sum(e, true);
        }
        return Step::Continue;
    }
    if (IsExfatStreamType(t) || IsExfatNameType(t) || IsOtherSecondary(t)) {
        if (!open_) {
            // A secondary without its file entry: a stream entry may begin
            // a set whose file entry was wiped.
            if (IsExfatStreamType(t))
                TakeOrphan(e, entryByte);
            return Step::Continue;
        }
        if (orphan_) {
            // Only name entries of the stream's own kind carry an orphan set on.
            if (!IsExfatNameType(t) || (t & 0x80) != orphanKind_ || v.U8(1) != 0) {
                Drop();
                if (IsExfatStreamType(t))
                    TakeOrphan(e, entryByte);
                return Step::Continue;
            }
            if (unitCount_ + 15 > units_.size()) {
                Drop();   // never: a name of at most 255 units ends within 17 name entries
                return Step::Continue;
            }
            ++names_;
            CopyNameUnits(units_.data() + unitCount_, e);
            unitCount_ += 15;
            if (names_ * 15 >= nameLength_)
                FinishOrphan();
            return Step::Continue;
        }
        ++seen_;
        if (inBlock_) {
            if (waitingFrom_ == nullptr)
                waitingFrom_ = e;   // the set began in an earlier block
            if (summed_ + waitingEntries_ < 256)
                ++waitingEntries_;
        } else if (summed_ < 256) {
            Sum(e, false);
        }
        if (IsExfatStreamType(t)) {
            if (!haveStream_) {
                haveStream_ = true;
                set_.noFatChain = (v.U8(1) & kExfatNoFatChainFlag) != 0;
                nameLength_ = v.U8(3);
                nameHash_ = v.U16(4);
                set_.validLength = v.U64(8);
                set_.firstCluster = v.U32(20);
                set_.dataLength = v.U64(24);
            }
        } else if (IsExfatNameType(t)) {
            if (haveStream_) {
                ++names_;
                if (unitCount_ + 15 <= units_.size()) {
                    CopyNameUnits(units_.data() + unitCount_, e);
                    unitCount_ += 15;
                }
            }
        }
        // The end of the set: by the name's length when the stream gives a
        // usable one, otherwise by the secondary count.
        bool complete = false;
        if (haveStream_ && nameLength_ != 0)
            complete = names_ * 15 >= nameLength_;
        else
            complete = expected_ != 0 && seen_ >= expected_;
        if (complete)
            Finish();
        return Step::Continue;
    }
    Flush();
    if (t == 0x81 || t == 0x01) {
        sawBitmap = true;
        bitmapFirstCluster = v.U32(20);
        bitmapLength = v.U64(24);
    } else if (t == 0x82 || t == 0x02) {
        sawUpcase = true;
        upcaseFirstCluster = v.U32(20);
        upcaseLength = v.U64(24);
        upcaseEntryByte = entryByte;
    }
    if (IsBenignPrimary(t))
        return Step::Continue;
    return Step::NotDirectory;
}

int ExfatEntrySetAssembler::EntriesLeft() const
{
    if (!open_)
        return 0;
    const int byName = haveStream_ && nameLength_ != 0 ? static_cast<int>((nameLength_ + 14) / 15) - static_cast<int>(names_) : -1;
    if (orphan_)
        return byName;
    const int byCount = expected_ != 0 ? static_cast<int>(expected_) - static_cast<int>(seen_) : -1;
    if (!haveStream_)
        return byCount;
    return byName >= 0 && byName == byCount ? byName : -1;
}

std::optional<ExfatOpenSet> ExfatEntrySetAssembler::TakeOpenSet()
{
    const int left = EntriesLeft();
    // Summed whole: no entry of it waits in a block, none past the 256
    // summed, and the sums run from its file entry.
    if (!open_ || orphan_ || left <= 0 || waitingEntries_ != 0 || summed_ != seen_ + 1)
        return std::nullopt;
    ExfatOpenSet open;
    open.set = set_;
    open.entriesLeft = static_cast<std::uint32_t>(left);
    open.expected = expected_;
    open.seen = seen_;
    open.names = names_;
    open.nameLength = nameLength_;
    open.nameHash = nameHash_;
    open.haveStream = haveStream_;
    open.units.assign(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(unitCount_));
    open.summed = summed_;
    open.sumRead = sumRead_;
    open.sumInUse = sumInUse_;
    open.storedSum = storedSum_;
    Drop();
    return open;
}

void ExfatEntrySetAssembler::Resume(const ExfatOpenSet& open)
{
    Drop();
    open_ = true;
    set_ = open.set;
    expected_ = open.expected;
    seen_ = open.seen;
    names_ = open.names;
    nameLength_ = open.nameLength;
    nameHash_ = open.nameHash;
    haveStream_ = open.haveStream;
    unitCount_ = std::min(open.units.size(), units_.size());
    std::copy_n(open.units.begin(), unitCount_, units_.begin());
    summed_ = open.summed;
    sumRead_ = open.sumRead;
    sumInUse_ = open.sumInUse;
    storedSum_ = open.storedSum;
}

void ExfatEntrySetAssembler::Flush()
{
    // A set cut short is finished when it has its stream entry (its data
    // are known; a name it lacks is made from the place of its entry). An
    // orphan set is finished by its last name entry or not at all.
    if (open_ && haveStream_ && !orphan_)
        Finish();
    Drop();
}

void ExfatEntrySetAssembler::Drop()
{
    open_ = false;
    haveStream_ = false;
    orphan_ = false;
    unitCount_ = 0;
    summed_ = 0;
    waitingFrom_ = nullptr;
    waitingEntries_ = 0;
}

void ExfatEntrySetAssembler::Sum(const std::uint8_t* e, bool fileEntry)
{
    // sum = (sum rotated right by one) + byte, over every byte but the
    // checksum field itself (bytes 2 and 3 of the file entry). The in-use
    // form differs only in bit 7 of each entry's type byte; it is summed only
    // for deleted sets, as a second chain beside the first.
    auto step = [](std::uint16_t s, std::uint8_t b) {
        return static_cast<std::uint16_t>(static_cast<std::uint16_t>((s >> 1) | (s << 15)) + b);
    };
    const std::size_t from = fileEntry ? 4 : 2;
    std::uint16_t a = step(sumRead_, e[0]);
    if (set_.deleted) {
        std::uint16_t b = step(sumInUse_, static_cast<std::uint8_t>(e[0] | 0x80));
        a = step(a, e[1]);
        b = step(b, e[1]);
        for (std::size_t i = from; i < kExfatEntrySize; ++i) {
            a = step(a, e[i]);
            b = step(b, e[i]);
        }
        sumInUse_ = b;
    } else {
        a = step(a, e[1]);
        for (std::size_t i = from; i < kExfatEntrySize; ++i)
            a = step(a, e[i]);
    }
    sumRead_ = a;
    ++summed_;
}

std::optional<std::uint16_t> ExfatLatinNameHash(const std::uint16_t* units, std::size_t n)
{
    std::uint16_t hash = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t u = units[i];
        if (u >= 0x100 || u == 0xB5 || u == 0xFF)
            return std::nullopt;   // up-cased outside Latin-1, or by the volume's own table
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
            u = static_cast<std::uint16_t>(u - 0x20);
        for (const std::uint8_t b : {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)})
            hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
    }
    return hash;
}

namespace {

// Whether a file name may hold the unit: no control character, none of " * / : < > ? \ |.
bool NameUnitAllowed(std::uint16_t u)
{
    if (u < 0x20)
        return false;
    switch (u) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return false;
    default:
        return true;
    }
}

}  // namespace

void ExfatEntrySetAssembler::TakeOrphan(const std::uint8_t* e, std::uint64_t entryByte)
{
    // A sound stream entry: no flags but AllocationPossible and NoFatChain,
    // its reserved fields zero, a name, no more valid bytes than data, and
    // no clusters without AllocationPossible. Anything else is not taken
    // without the file entry to vouch for it.
    const ByteView v = ExfatEntryBytes(e);
    const std::uint8_t flags = v.U8(1);
    const std::uint8_t nameLength = v.U8(3);
    const std::uint64_t valid = v.U64(8);
    const std::uint32_t first = v.U32(20);
    const std::uint64_t length = v.U64(24);
    if ((flags & 0xFC) != 0 || v.U8(2) != 0 || v.U16(6) != 0 || v.U32(16) != 0 || nameLength == 0 || valid > length)
        return;
    if ((flags & 0x01) == 0 ? (first != 0 || length != 0) : (length != 0 && first < 2))
        return;
    open_ = true;
    orphan_ = true;
    orphanKind_ = static_cast<std::uint8_t>(e[0] & 0x80);
    haveStream_ = true;
    expected_ = 0;
    seen_ = 0;
    names_ = 0;
    nameLength_ = nameLength;
    unitCount_ = 0;
    summed_ = 0;
    waitingFrom_ = nullptr;
    waitingEntries_ = 0;
    orphanHash_ = v.U16(4);
    set_.name.clear();
    set_.deleted = orphanKind_ == 0;
    set_.attributes = 0;
    set_.directory = false;
    set_.createTimestamp = 0;
    set_.firstCluster = first;
    set_.validLength = valid;
    set_.dataLength = length;
    set_.noFatChain = (flags & kExfatNoFatChainFlag) != 0;
    set_.entryByte = entryByte;
    set_.checksumOk = false;
    set_.orphan = true;
}

void ExfatEntrySetAssembler::FinishOrphan()
{
    // The name: exactly NameLength units, each one a name may hold, whose
    // hash is the stream's where it can be told.
    const std::size_t n = nameLength_;
    bool sound = n <= unitCount_;
    for (std::size_t i = 0; sound && i < n; ++i)
        sound = NameUnitAllowed(units_[i]);
    if (sound) {
        const std::optional<std::uint16_t> hash = ExfatLatinNameHash(units_.data(), n);
        sound = !hash || *hash == orphanHash_;
    }
    if (sound)
        Utf16UnitsToUtf8(units_.data(), n, set_.name);
    Drop();
    if (sound && sink_)
        sink_(set_);
}

void ExfatEntrySetAssembler::Finish()
{
    if (!open_)
        return;
    open_ = false;
    if (!haveStream_) {
        Drop();
        return;
    }
    // The name: NameLength units when usable, cut at the first 0 unit.
    std::size_t n = unitCount_;
    if (nameLength_ != 0 && nameLength_ < n)
        n = nameLength_;
    for (std::size_t i = 0; i < n; ++i)
        if (units_[i] == 0) {
            n = i;
            break;
        }
    Utf16UnitsToUtf8(units_.data(), n, set_.name);
    if (nameLength_ == 0) {
        // Without a length, trailing blanks are padding.
        while (!set_.name.empty() && (set_.name.back() == ' ' || set_.name.back() == '\t'))
            set_.name.pop_back();
    }
    // The checksum covers the file entry and all its secondaries. A deleted
    // set may carry the checksum of its in-use form (type bytes with bit 7
    // set) or one written after the deletion; either counts.
    if (summed_ == 0 && waitingEntries_ != 0) {
        // The whole set lies in the block being fed: summed at its end,
        // beside the other sets of the block.
        if (expected_ != 0 && waitingEntries_ == expected_ + 1)
            waitingSets_.push_back(WaitingSet{waitingFrom_, waitingEntries_, storedSum_, set_.deleted});
        else
            ++checksumMismatches;
    } else {
        SumWaiting();
        if (expected_ != 0 && summed_ == expected_ + 1)
            set_.checksumOk = sumRead_ == storedSum_ || (set_.deleted && sumInUse_ == storedSum_);
        if (!set_.checksumOk)
            ++checksumMismatches;
    }
    Drop();
    if (sink_)
        sink_(set_);
}

}  // namespace torvane
