// MXF: a run of KLV triplets (a 16-byte key of the SMPTE registry, a BER
// length, the value). The random index pack, when there is one, is the
// file's last triplet; else the file ends where the bytes stop being
// triplets, or where the header partition of another file begins.
#include "carving/formats/format_ends.h"

#include "carving/formats/record_run_end.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

// Every key starts with the registry's designator.
constexpr std::uint8_t kDesignator[] = {0x06, 0x0E, 0x2B, 0x34};
// The keys of the file's own structure: 0D 01 02 01 01, then 02 (a header
// partition pack), 03 (body), 04 (footer), 05 (the primer pack) or 11 (the
// random index pack).
constexpr std::uint8_t kStructure[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
constexpr std::uint8_t kHeaderPartition = 0x02;
constexpr std::uint8_t kRandomIndexPack = 0x11;

class MxfEnd final : public RecordRunEnd {
public:
    explicit MxfEnd(std::uint64_t maxSize) : RecordRunEnd(maxSize, kKeyBytes + 1) { NextRecord(); }

protected:
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        if (lengthBytes_ > 0) {
            // The long form of the length: its bytes, most significant first.
            std::uint64_t size = 0;
            for (std::size_t i = 0; i < length; ++i)
                size = size << 8 | r[i];
            lengthBytes_ = 0;
            return Value(size);
        }
        const bool first = Boundary() == 0;
        const bool structure = std::memcmp(r, kStructure, sizeof kStructure) == 0;
        const std::uint8_t ber = r[kKeyBytes];
        // 0x80 would be a length "to be known later", which MXF never uses.
        const bool triplet = std::memcmp(r, kDesignator, sizeof kDesignator) == 0 && ber != 0x80 && ber <= 0x88;
        if (!triplet || (!first && structure && r[sizeof kStructure] == kHeaderPartition)) {
            // Not a triplet of this file: it ended with the last one.
            if (first)
                return Lose();
            return End(Boundary());
        }
        last_ = structure && r[sizeof kStructure] == kRandomIndexPack;
        if (ber < 0x80)
            return Value(ber);
        lengthBytes_ = ber & 0x7F;
        Want(lengthBytes_);
    }

private:
    static constexpr std::size_t kKeyBytes = 16;

    void Value(std::uint64_t size)
    {
        if (last_)
            return Skip(size, true);
        Skip(size);
        NextRecord();
    }

    std::size_t lengthBytes_ = 0;  // of a length in its long form, still to read
    bool last_ = false;            // the triplet read is the random index pack
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeMxfEnd(std::uint64_t maxSize) { return std::make_unique<MxfEnd>(maxSize); }

}  // namespace torvane
