/*
 * Reads the planted-file list the fixture image ships with, hashes a file's leading bytes, and
 * groups carved output files by their extension folder, so a test can match each planted file with
 * a carved one by type and hash.
 */
#include "support/planted_files.h"

#include "e2e/sha256.h"
#include "support/fixtures.h"

#include <fstream>
#include <sstream>

namespace torvane::test {

namespace fs = std::filesystem;

std::vector<PlantedFile> LoadPlantedFiles()
{
    std::vector<PlantedFile> out;
    std::ifstream in(FixtureImage("sample.img.planted"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        PlantedFile p;
        std::string pass, source;
        // Each line holds seven whitespace-separated columns; the pass and source columns are read
        // and dropped.
        fields >> p.sector >> p.size >> p.sha >> p.search >> pass >> p.extension >> source;
        out.push_back(p);
    }
    return out;
}

std::string PrefixSha256(const fs::path& path, std::uint64_t size)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file shorter than `size` is hashed over what it holds: size 4096 on a 1000-byte file
    // hashes 1000 bytes.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return Sha256Hex(bytes);
}

std::map<std::string, std::vector<fs::path>> CarvedFilesByType(const fs::path& root)
{
    std::map<std::string, std::vector<fs::path>> out;
    if (!fs::exists(root))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string folder = entry.path().parent_path().filename().string();
        // The part before the first underscore names the type: JPG_001 gives JPG, and a folder
        // with no underscore counts under its whole name.
        out[folder.substr(0, folder.find('_'))].push_back(entry.path());
    }
    return out;
}

}  // namespace torvane::test
