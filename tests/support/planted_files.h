// The files the fixture script planted on the sample disk for the carving
// searches (sample.img.planted), and the carved files a search left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace torvane::test {

// One planted file: where it starts, how long it is, its SHA-256, the search
// that finds it ("photo", "video", "signature") and its extension.
struct PlantedFile {
    std::uint64_t sector = 0, size = 0;
    std::string sha, search, extension;
};

// The lines of sample.img.planted (comments and blank lines skipped).
std::vector<PlantedFile> LoadPlantedFiles();

// The SHA-256 of the first `size` bytes of `path` (of all it holds when it is shorter).
std::string PrefixSha256(const std::filesystem::path& path, std::uint64_t size);

// Carved files under `root` by the extension folder they lie in (JPG_001 counts as JPG).
std::map<std::string, std::vector<std::filesystem::path>> CarvedFilesByType(const std::filesystem::path& root);

}  // namespace torvane::test
