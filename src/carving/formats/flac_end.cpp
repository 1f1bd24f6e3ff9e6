// FLAC: the metadata blocks, then frames. A frame has no length of its
// own: its header (sync code, block size, channels, the frame or sample
// number, a CRC-8) is followed by one subframe per channel, read here
// element by element (warm-up samples, predictor coefficients, Rice-coded
// residuals) without decoding the audio, then by padding and the frame's
// CRC-16, which must match. The file ends with the frame that completes the
// total number of samples given in its STREAMINFO block; where that total
// is unknown (0), with the last frame before bytes that make no frame.
#include "carving/formats/format_ends.h"

#include "base/big_endian_view.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace torvane {
namespace {

// The CRC-8 and CRC-16 of FLAC frame headers and frames (the CRC-32 of XZ,
// RAR and 7-Zip is base/crc32.h's).
struct CrcTables {
    // Entry i is the CRC-8 of the single byte i from a zero start, so one byte is added as crc =
    // crc8[crc ^ byte], as HeaderState does.
    std::uint8_t crc8[256];
    // Entry i is the register after feeding byte i into its high byte; Need adds a byte by
    // shifting the running CRC left 8 and xoring the entry at ((crc >> 8) ^ byte).
    std::uint16_t crc16[256];
};

// Both tables are MSB-first and unreflected: each byte is shifted eight times, xoring in the
// generator whenever the top bit falls out, and masked back to 8 or 16 bits.
constexpr CrcTables MakeCrcTables()
{
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c8 = i;
        for (int k = 0; k < 8; ++k)
            c8 = (c8 & 0x80) ? ((c8 << 1) ^ 0x07) & 0xFF : (c8 << 1) & 0xFF;
        t.crc8[i] = static_cast<std::uint8_t>(c8);
        std::uint32_t c16 = i << 8;
        for (int k = 0; k < 8; ++k)
            c16 = (c16 & 0x8000) ? ((c16 << 1) ^ 0x8005) & 0xFFFF : (c16 << 1) & 0xFFFF;
        t.crc16[i] = static_cast<std::uint16_t>(c16);
    }
    return t;
}

// Computed by the compiler, so the tables need no run-time setup.
constexpr CrcTables kCrc = MakeCrcTables();

// Two phases: OnRecord takes the magic and metadata blocks as fixed-size records (Want/Skip);
// after the last block StartScanning hands raw bytes to Scan, whose bit reader Run keeps all its
// progress in members so it resumes where any earlier call ran out of bytes.
class FlacEnd final : public FileEndFinder {
public:
    explicit FlacEnd(std::uint64_t maxSize) : FileEndFinder(maxSize) { Want(4); }

protected:
    // meta_ says what r holds: the 4-byte magic, a 4-byte block header, or the 34-byte STREAMINFO
    // body.
    void OnRecord(const std::uint8_t* r, std::size_t length) override
    {
        const BigEndianView be(r, length);
        if (meta_ == Meta::Magic) {
            if (std::memcmp(r, "fLaC", 4) != 0)
                return Lose();
            meta_ = Meta::Block;
            return Want(4);
        }
        if (meta_ == Meta::StreamInfo) {
            (void)length;
            const std::uint32_t minBlock = be.U16(0), maxBlock = be.U16(2);
            // A 20-bit rate, then 3 bits of channels - 1 and 5 of bits per sample - 1. Example:
            // r[10..13] = 0A C4 42 F0 gives rate 40960 + 3136 + 4 = 44100, channels 1 + 1 = 2,
            // bits 15 + 1 = 16.
            rate_ = (std::uint32_t{r[10]} << 12) | (std::uint32_t{r[11]} << 4) | (r[12] >> 4);
            channels_ = ((r[12] >> 1) & 7) + 1;
            bits_ = (((r[12] & 1) << 4) | (r[13] >> 4)) + 1;
            // 36 bits of total samples: the low 4 bits of byte 13, then bytes 14 to 17; 0 means
            // the total is unknown.
            total_ = (std::uint64_t{r[13] & 0x0Fu} << 32) | be.U32(14);
            maxBlock_ = maxBlock;
            if (minBlock < 16 || maxBlock < minBlock || rate_ == 0 || bits_ < 4)
                return Lose();
            return AfterBlock();
        }
        // A metadata block header: last-block flag, type, 24-bit length.
        const unsigned type = r[0] & 0x7F;
        const std::uint32_t size = be.U24(1);
        last_ = (r[0] & 0x80) != 0;
        // blocks_++ makes `first` true only for the first block header read.
        const bool first = blocks_++ == 0;
        if (first != (type == 0) || type == 127)
            return Lose();  // STREAMINFO comes first, and only once
        if (type == 0) {
            if (size != 34)
                return Lose();
            meta_ = Meta::StreamInfo;
            return Want(34);
        }
        // Any other block's body is passed over unread.
        Skip(size);
        AfterBlock();
    }

    // Ended leaves in_ just past the final CRC-16, so Position() + used is the file's end;
    // LastFrameBefore ends at frameStart_, where the bytes that made no header began, which is the
    // end of the last frame whose CRC matched.
    std::size_t Scan(const std::uint8_t* data, std::size_t length) override
    {
        in_ = data;
        inEnd_ = data + length;
        const Progress p = Run();
        const auto used = static_cast<std::size_t>(in_ - data);
        switch (p) {
        case Progress::More:
            // tooLong_ means Need stopped because the frame passed frameLimit_, not because the
            // bytes ran out.
            if (tooLong_)
                Lose();  // longer than the frame stored uncompressed
            break;
        case Progress::Lost: Lose(); break;
        case Progress::Ended: End(Position() + used); break;
        case Progress::LastFrameBefore: End(frameStart_); break;
        }
        return used;
    }

private:
    enum class Meta { Magic, Block, StreamInfo };
    enum class Progress { More, Ended, LastFrameBefore, Lost };
    // Each step that runs out of bytes returns More and is re-entered on the next Scan; bits
    // already read stay in acc_, so nothing is read twice.
    enum class Step {
        Header, Subframe, Wasted, SkipBits, LpcHead, Residual, Param, Escape, Rice, PartitionDone, SubframeDone, Crc
    };

    // The frames start at Ahead(), the first byte after the last metadata block.
    void AfterBlock()
    {
        meta_ = Meta::Block;
        if (!last_)
            return Want(4);
        StartNextFrame(Ahead());
        StartScanning();
    }

    // frameLimit_ 0 lifts the size check until the header sets it; crc16_ starts at zero so it
    // covers the frame from its first byte.
    void StartNextFrame(std::uint64_t at)
    {
        frameStart_ = at;
        frameBytes_ = 0;
        frameLimit_ = 0;
        tooLong_ = false;
        header_ = 0;
        crc16_ = 0;
        step_ = Step::Header;
    }

    // Holds at least n bits, reading on in the bytes at hand; false when
    // they ran out (or the frame grew too long).
    bool Need(unsigned n)
    {
        // Bytes are added whole, so bitsHeld_ can end up to 7 above n; with n at most 30 the
        // accumulator keeps every held bit.
        while (bitsHeld_ < n) {
            if (in_ == inEnd_ || tooLong_)
                return false;
            const std::uint8_t byte = *in_++;
            acc_ = (acc_ << 8) | byte;
            bitsHeld_ += 8;
            // Every byte read, header and CRC-16 included, goes into crc16_ at once, which is why
            // a matching frame leaves it at zero.
            crc16_ = static_cast<std::uint16_t>((crc16_ << 8) ^ kCrc.crc16[((crc16_ >> 8) ^ byte) & 0xFF]);
            // frameBytes_ counts every byte of the frame; the check takes effect before the next
            // byte is read.
            tooLong_ = ++frameBytes_ > frameLimit_ && frameLimit_ != 0;
        }
        return true;
    }

    std::uint64_t Take(unsigned n)
    {
        bitsHeld_ -= n;
        // Returns the oldest n held bits, MSB first; callers must have had Need(n) succeed. Bits
        // of acc_ above the held ones are stale and masked off.
        return n == 0 ? 0 : (acc_ >> bitsHeld_) & ((std::uint64_t{1} << n) - 1);
    }

    // Zero bits up to a one bit, counted in `zeros`; false when the bytes
    // at hand ran out first.
    bool Unary(std::uint64_t& zeros)
    {
        for (;;) {
            // Only the low bitsHeld_ bits of acc_ are still unread.
            const std::uint64_t held = bitsHeld_ == 0 ? 0 : acc_ & ((std::uint64_t{1} << bitsHeld_) - 1);
            if (held != 0) {
                // Example: 8 bits held as 00010110: top is 4, so 8 - 1 - 4 = 3 zeros are added and
                // the 4 bits below the one stay held; the one bit itself is consumed.
                const unsigned top = 63u - static_cast<unsigned>(__builtin_clzll(held));
                zeros += bitsHeld_ - 1 - top;
                bitsHeld_ = top;
                return true;
            }
            // None held is a one: all count as zeros, and zeros keeps its sum across calls, so
            // callers reset it before each new code.
            zeros += bitsHeld_;
            bitsHeld_ = 0;
            if (!Need(8))
                return false;
        }
    }

    // Runs the frame reader on the bytes at hand; More: it needs more.
    Progress Run()
    {
        for (;;) {
            switch (step_) {
            case Step::Header: {
                if (!Need(8))
                    return Progress::More;
                const std::uint8_t byte = static_cast<std::uint8_t>(Take(8));
                // headerBytes_ holds 16 bytes, the longest header: 4 + 7 number bytes + 2 + 2 +
                // CRC-8.
                if (header_ >= sizeof headerBytes_)
                    return Progress::Lost;
                headerBytes_[header_++] = byte;
                const int state = HeaderState();
                if (state < 0)
                    return total_ == 0 && frames_ > 0 ? Progress::LastFrameBefore : Progress::Lost;
                if (state > 0) {
                    channel_ = 0;
                    step_ = Step::Subframe;
                }
                break;
            }
            case Step::Subframe: {
                if (!Need(8))
                    return Progress::More;
                const unsigned head = static_cast<unsigned>(Take(8));
                // The head byte: a zero pad bit, a 6-bit type, then the wasted-bits flag.
                type_ = (head >> 1) & 0x3F;
                if (head & 0x80)
                    return Progress::Lost;
                // The side channel of a stereo decorrelation has one more bit per sample.
                sampleBits_ = frameBits_ + (Side(channel_) ? 1 : 0);
                zeros_ = 0;
                if (head & 1) {
                    step_ = Step::Wasted;
                    break;
                }
                if (!StartSubframe())
                    return Progress::Lost;
                break;
            }
            case Step::Wasted:
                if (!Unary(zeros_))
                    return Progress::More;
                // k wasted bits, written as k - 1 zeros and a one.
                if (zeros_ + 1 >= sampleBits_)
                    return Progress::Lost;
                sampleBits_ -= static_cast<unsigned>(zeros_ + 1);
                if (!StartSubframe())
                    return Progress::Lost;
                break;
            case Step::SkipBits:
                for (;;) {
                    // Held bits are dropped first; the rest is read one byte at a time so that
                    // every skipped byte still enters the CRC and the frame size.
                    const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(skipBits_, bitsHeld_));
                    bitsHeld_ -= n;
                    skipBits_ -= n;
                    if (skipBits_ == 0)
                        break;
                    if (!Need(8))
                        return Progress::More;
                }
                step_ = afterSkip_;
                break;
            case Step::LpcHead: {
                if (!Need(9))
                    return Progress::More;
                // 4 bits of coefficient precision - 1 and a 5-bit shift; the shift is dropped, and
                // code 15 (precision 16) is invalid.
                const unsigned precision = static_cast<unsigned>(Take(9) >> 5) + 1;
                if (precision == 16)
                    return Progress::Lost;
                SkipThen(std::uint64_t{order_} * precision, Step::Residual);
                break;
            }
            case Step::Residual: {
                if (!Need(6))
                    return Progress::More;
                const unsigned head = static_cast<unsigned>(Take(6));
                // A 2-bit coding method and a 4-bit partition order; method 0 has 4-bit Rice
                // parameters, method 1 5-bit ones.
                const unsigned method = head >> 4, partitionOrder = head & 15;
                if (method > 1)
                    return Progress::Lost;
                paramBits_ = method == 0 ? 4 : 5;
                partitions_ = 1u << partitionOrder;
                // Example: block 4096, order 4: 16 partitions of 256, enough for up to 256 warm-up
                // samples.
                if (blockSize_ % partitions_ != 0 || (blockSize_ >> partitionOrder) < order_)
                    return Progress::Lost;
                partition_ = 0;
                step_ = Step::Param;
                break;
            }
            case Step::Param: {
                if (!Need(paramBits_))
                    return Progress::More;
                param_ = static_cast<unsigned>(Take(paramBits_));
                // The first partition holds order_ fewer residuals, since the warm-up samples
                // stand for them: 4096 / 16 - 8 = 248 for order 8.
                samplesLeft_ = (blockSize_ / partitions_) - (partition_ == 0 ? order_ : 0);
                // An all-ones parameter is the escape: raw residuals of a 5-bit width follow.
                if (param_ == (1u << paramBits_) - 1) {
                    step_ = Step::Escape;
                    break;
                }
                inQuotient_ = true;
                zeros_ = 0;
                step_ = Step::Rice;
                break;
            }
            case Step::Escape: {
                if (!Need(5))
                    return Progress::More;
                const unsigned bits = static_cast<unsigned>(Take(5));
                // A width of 0 skips nothing and ends the partition.
                SkipThen(std::uint64_t{samplesLeft_} * bits, Step::PartitionDone);
                break;
            }
            case Step::Rice:
                while (samplesLeft_ > 0) {
                    // inQuotient_ remembers that a residual's unary part was already read when the
                    // bytes ran out before its low bits, so a resumed call does not read it again.
                    if (inQuotient_) {
                        if (!Unary(zeros_))
                            return Progress::More;
                        inQuotient_ = false;
                    }
                    if (!Need(param_))
                        return Progress::More;
                    // Only the length of each residual matters; its value is discarded.
                    Take(param_);
                    inQuotient_ = true;
                    zeros_ = 0;
                    --samplesLeft_;
                }
                step_ = Step::PartitionDone;
                break;
            case Step::PartitionDone:
                step_ = ++partition_ < partitions_ ? Step::Param : Step::SubframeDone;
                break;
            case Step::SubframeDone:
                if (++channel_ < channels_) {
                    step_ = Step::Subframe;
                    break;
                }
                padding_ = true;
                step_ = Step::Crc;
                break;
            case Step::Crc: {
                // The padding to a whole byte (the bits held: fewer than 8),
                // then the CRC-16: the CRC of the frame with its CRC is zero.
                if (padding_) {
                    // Cleared before Need, so a call resumed for the CRC bytes does not take their
                    // bits as padding.
                    padding_ = false;
                    if (Take(bitsHeld_) != 0)
                        return Progress::Lost;
                }
                if (!Need(16))
                    return Progress::More;
                Take(16);
                if (crc16_ != 0)
                    return Progress::Lost;
                ++frames_;
                // A total is met exactly or the stream is lost: a frame running past it means this
                // is not the stream STREAMINFO describes.
                samples_ += blockSize_;
                if (total_ != 0 && samples_ >= total_)
                    return samples_ == total_ ? Progress::Ended : Progress::Lost;
                // The next frame begins right after this one's CRC-16: frameBytes_ counted every
                // byte from header to CRC.
                StartNextFrame(frameStart_ + frameBytes_);
                break;
            }
            }
        }
    }

    bool Side(unsigned channel) const
    {
        // Assignments 8 and 10 carry the extra bit in the second channel, 9 in the first;
        // independent channels never do.
        return (assignment_ == 8 && channel == 1) || (assignment_ == 9 && channel == 0) ||
               (assignment_ == 10 && channel == 1);
    }

    // The subframe's type is known: its first elements are skipped.
    bool StartSubframe()
    {
        // Constant: one sample.
        if (type_ == 0) {  // constant
            SkipThen(sampleBits_, Step::SubframeDone);
            return true;
        }
        // Verbatim: blockSize_ samples stored as they are.
        if (type_ == 1) {  // verbatim
            SkipThen(std::uint64_t{blockSize_} * sampleBits_, Step::SubframeDone);
            return true;
        }
        if (type_ >= 8 && type_ <= 12) {  // fixed predictor of order 0 to 4
            order_ = type_ - 8;
        } else if (type_ >= 32) {  // linear predictor of order 1 to 32
            order_ = type_ - 31;
        } else {
            // Any other type is reserved, and Run loses the stream.
            return false;
        }
        if (order_ > blockSize_)
            return false;
        // The warm-up samples, one per predictor order, are skipped; a linear predictor then has
        // its precision and coefficients before the residual.
        SkipThen(std::uint64_t{order_} * sampleBits_, type_ >= 32 ? Step::LpcHead : Step::Residual);
        return true;
    }

    // A skip of 0 bits passes straight on to `next` on the following turn of Run.
    void SkipThen(std::uint64_t bits, Step next)
    {
        skipBits_ = bits;
        afterSkip_ = next;
        step_ = Step::SkipBits;
    }

    // -1: no frame header (or not of this stream); 0: more header bytes
    // wanted; 1: a whole, valid header.
    int HeaderState()
    {
        // Laid out as: FF, F8 or F9 (bit 0: variable block sizes), size and rate codes, channel
        // and bit-depth codes, the number, optional size and rate bytes, CRC-8.
        const std::uint8_t* h = headerBytes_;
        if (header_ == 1)
            return h[0] == 0xFF ? 0 : -1;
        if (header_ == 2) {
            if ((h[1] & 0xFE) != 0xF8)
                return -1;
            const bool variable = h[1] & 1;
            // Fixed or variable blocking must stay the same for every frame of the stream.
            if (frames_ > 0 && variable != variable_)
                return -1;
            variable_ = variable;
            return 0;
        }
        if (header_ < 5)
            return 0;
        // Byte 4 starts the frame or sample number, coded as in UTF-8.
        unsigned numberBytes = 1;
        if (h[4] >= 0x80) {
            if (h[4] < 0xC0 || h[4] == 0xFF)
                return -1;
            // The count of leading ones gives the length: 0xE2 has three, so the number takes 3
            // bytes; a continuation byte (80 to BF) or FF cannot start it.
            while (numberBytes < 7 && (h[4] & (0x80u >> numberBytes)))
                ++numberBytes;
        }
        const unsigned sizeCode = h[2] >> 4, rateCode = h[2] & 15;
        // Size code 6 or 7 adds an 8- or 16-bit size; rate code 12 adds one byte, 13 and 14 two.
        const unsigned extra = (sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
        // 4 fixed bytes, the number, the optional bytes, and the CRC-8.
        const unsigned whole = 4 + numberBytes + extra + 1;
        if (header_ < whole)
            return 0;
        // The whole header is at hand.
        std::uint8_t crc = 0;
        // The CRC-8 covers every byte but the last, which must equal it.
        for (unsigned i = 0; i + 1 < whole; ++i)
            crc = kCrc.crc8[crc ^ h[i]];
        // Size code 0, rate code 15 and a set reserved bit are not allowed.
        if (crc != h[whole - 1] || sizeCode == 0 || rateCode == 15 || (h[3] & 1) != 0)
            return -1;
        // The first byte's length bits are masked off; each continuation byte adds 6 bits.
        std::uint64_t number = numberBytes == 1 ? h[4] : (h[4] & (0x7Fu >> numberBytes));
        for (unsigned i = 1; i < numberBytes; ++i) {
            if ((h[4 + i] & 0xC0) != 0x80)
                return -1;
            number = (number << 6) | (h[4 + i] & 0x3F);
        }
        // Frames must follow each other: the number is the sample count so far with variable
        // blocking, else the frame index.
        if (number != (variable_ ? samples_ : frames_))
            return -1;
        BigEndianView more = BigEndianView(h, header_).From(4 + numberBytes);
        // Code 1 is 192, codes 2 to 5 are 576 doubled from 2 (code 3: 1152), 6 and 7 stored value
        // + 1, 8 to 15 are 256 doubled from 8 (code 12: 4096).
        if (sizeCode == 1)
            blockSize_ = 192;
        else if (sizeCode <= 5)
            blockSize_ = 576u << (sizeCode - 2);
        else if (sizeCode == 6)
            blockSize_ = std::uint32_t{more.U8(0)} + 1;
        else if (sizeCode == 7)
            blockSize_ = more.U16(0) + 1u;
        else
            blockSize_ = 256u << (sizeCode - 8);
        // Past the optional size bytes to the optional rate bytes.
        more = more.From(sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0);
        static constexpr std::uint32_t kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                                     22050, 24000, 32000,  44100,  48000, 96000};
        // Code 0 keeps the STREAMINFO rate; 12 stores kHz, 13 Hz and 14 tens of Hz.
        std::uint32_t rate = rate_;
        if (rateCode >= 1 && rateCode <= 11)
            rate = kRates[rateCode];
        else if (rateCode == 12)
            rate = more.U8(0) * 1000u;
        else if (rateCode == 13)
            rate = more.U16(0);
        else if (rateCode == 14)
            rate = more.U16(0) * 10u;
        if (rate != rate_ || blockSize_ > maxBlock_)
            return -1;
        assignment_ = h[3] >> 4;
        // Codes 0 to 7 are that many channels plus one, 8 to 10 two channels; others give 0, which
        // never matches channels_.
        const unsigned channels = assignment_ < 8 ? assignment_ + 1 : assignment_ <= 10 ? 2 : 0;
        static constexpr unsigned kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
        const unsigned sizeBits = (h[3] >> 1) & 7;
        // Code 0 takes the STREAMINFO depth; the 0 entries for other codes never match bits_,
        // which is at least 4.
        frameBits_ = sizeBits == 0 ? bits_ : kBits[sizeBits];
        if (channels != channels_ || frameBits_ != bits_)
            return -1;
        // No encoder stores a frame larger than its samples left uncompressed.
        frameLimit_ = whole + 2 + (std::uint64_t{channels_} * (16 + 33 + std::uint64_t{blockSize_} * (bits_ + 1))) / 8 + 64;
        return 1;
    }

    Meta meta_ = Meta::Magic;
    bool last_ = false;
    // Metadata blocks read so far.
    std::uint32_t blocks_ = 0;
    std::uint32_t rate_ = 0, channels_ = 0, bits_ = 0, maxBlock_ = 0;
    // 0 when STREAMINFO gives no total.
    std::uint64_t total_ = 0;

    // Frames.
    Step step_ = Step::Header;
    Step afterSkip_ = Step::Header;
    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* inEnd_ = nullptr;
    bool tooLong_ = false;
    // Bits read ahead; only the low bitsHeld_ are unread.
    std::uint64_t acc_ = 0;
    unsigned bitsHeld_ = 0;
    std::uint16_t crc16_ = 0;
    // frameStart_ is the stream offset of the frame being read; frameBytes_ counts its bytes so
    // far; frameLimit_ is its largest allowed size, 0 until its header is read.
    std::uint64_t frameStart_ = 0, frameBytes_ = 0, frameLimit_ = 0;
    std::uint8_t headerBytes_[16] = {};
    // Header bytes read into headerBytes_.
    unsigned header_ = 0;
    bool variable_ = false;
    // Frames and samples already complete with a matching CRC-16.
    std::uint64_t frames_ = 0, samples_ = 0;
    std::uint32_t blockSize_ = 0;
    unsigned assignment_ = 0, frameBits_ = 0;
    unsigned channel_ = 0, type_ = 0, order_ = 0, sampleBits_ = 0;
    std::uint64_t skipBits_ = 0;
    // Shared by the wasted-bits count and the Rice quotients.
    std::uint64_t zeros_ = 0;
    unsigned paramBits_ = 4, param_ = 0, partitions_ = 1, partition_ = 0;
    std::uint32_t samplesLeft_ = 0;
    bool inQuotient_ = true;
    bool padding_ = false;
};

}  // namespace

std::unique_ptr<FileEndFinder> MakeFlacEnd(std::uint64_t maxSize) { return std::make_unique<FlacEnd>(maxSize); }

}  // namespace torvane
