// The carving end finders' throughput on files that real tools wrote
// (tests/carving/samples/whole): each file is read by a fresh finder in the
// carving pass's block size until its end. The formats read bit by bit
// (FLAC frames, bzip2 marks) and byte by byte (RTF) are the slow ones; the
// others skip by lengths. A compound file whose FAT goes on in a DIFAT is
// read sector by sector (its FAT sectors may turn out to lie behind), the
// others by their FAT only. A PDF is read token by token outside its streams,
// which it passes over up to their "endstream".
#include "carving/file_end.h"

#include "format_samples.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef TORVANE_SAMPLE_DIR
#define TORVANE_SAMPLE_DIR "tests/carving/samples"
#endif

namespace {

std::string Sample(const char* name)
{
    std::ifstream in(std::string(TORVANE_SAMPLE_DIR) + "/whole/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FindEndOf(benchmark::State& state, const std::string& file)
{
    // Zeros after it: a bzip2 stream ends only when the next bytes start no other.
    const std::string device = file + std::string(16, '\0');
    if (file.empty()) {
        state.SkipWithError("sample file missing");
        return;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(device.data());
    for (auto _ : state) {
        auto finder = torvane::MakeFileEndFinder(data, device.size(), 1ull << 30);
        constexpr std::size_t kBlock = 256 * 1024;
        for (std::size_t at = 0; at < device.size(); at += kBlock)
            finder->Feed(data + at, std::min(kBlock, device.size() - at));
        if (finder->Current() != torvane::FileEndFinder::State::Ended || finder->Length() != file.size())
            state.SkipWithError("the finder did not end at the file's end");
        benchmark::DoNotOptimize(finder->Length());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void FindEnd(benchmark::State& state, const char* name) { FindEndOf(state, Sample(name)); }

// A 7 MB compound file laid out as libgsf writes it: its DIFAT last, after
// the FAT sectors it names.
void FindEndOfLargeCompoundFile(benchmark::State& state)
{
    FindEndOf(state, torvane::test::samples::LargeCompound(14258));
}

// An 8 MB PDF as a scanner's software writes one: a page per picture, each
// picture a stream of compressed-looking bytes with its length given, the
// objects listed in a cross-reference table.
std::string LargePdf()
{
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    constexpr int kPictures = 64;
    for (int i = 0; i < kPictures; ++i) {
        offsets.push_back(pdf.size());
        std::string data(128 * 1024, '\0');
        for (char& c : data) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state >> 56);
        }
        pdf += std::to_string(i + 1) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width 1024 /Height 768 "
               "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    offsets.push_back(pdf.size());
    pdf += std::to_string(kPictures + 1) + " 0 obj\n<< /Type /Catalog >>\nendobj\n";
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root " + std::to_string(kPictures + 1) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void FindEndOfLargePdf(benchmark::State& state)
{
    static const std::string pdf = LargePdf();
    FindEndOf(state, pdf);
}

}  // namespace

BENCHMARK(FindEndOfLargePdf);
BENCHMARK_CAPTURE(FindEnd, flac_noise_24bit, "noise-24bit.flac");
BENCHMARK_CAPTURE(FindEnd, flac_stereo, "stereo-mid_side.flac");
BENCHMARK_CAPTURE(FindEnd, bzip2, "three-blocks.bz2");
BENCHMARK_CAPTURE(FindEnd, xz_blocks, "blocks.xz");
BENCHMARK_CAPTURE(FindEnd, compound_file, "three-streams.ole");
BENCHMARK(FindEndOfLargeCompoundFile);
BENCHMARK_CAPTURE(FindEnd, rtf, "listing.rtf");
BENCHMARK_CAPTURE(FindEnd, pdf, "plain.pdf");
BENCHMARK_CAPTURE(FindEnd, pdf_two_updates, "two-updates.pdf");
BENCHMARK_CAPTURE(FindEnd, pdf_linearized, "linearized.pdf");
BENCHMARK_CAPTURE(FindEnd, pdf_holding_a_pdf, "attachment.pdf");
