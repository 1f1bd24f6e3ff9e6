// The decoding of carved pictures for the Photo Search's thumbnails: the
// input is a carved file, written to a file as the carving writes it and
// decoded by the call the thumbnail decoders make (DecodeThumbnail), with
// whatever format its bytes announce (JPEG, PNG, GIF, BMP, TIFF, WebP, ...).
// The result is either no picture (the placeholder is shown) or a
// 110 x 80 canvas.
//
// Qt's image readers are not built for the fuzzer, so coverage guides it
// through the program's part only; crashes and hangs inside the readers
// still end the run, as they would end the program.
//
// Needs QtGui (no display, no application object): built by scripts/fuzz.sh
// beside the core targets when Qt is found.
#include "carving/gui/thumbnail_decode.h"
#include "carving/thumbnail_layout.h"

#include <QImageReader>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

int g_fd = -1;
QString g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A file of our own for every input; in memory where the system has such a folder.
    std::string path = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    path += "/torvane-fuzz-thumbnail-XXXXXX";
    g_fd = mkstemp(path.data());
    if (g_fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    unlink(path.c_str());
    // The decoder opens the file by its name: the descriptor's own name in /proc.
    g_path = QString::fromStdString("/proc/self/fd/" + std::to_string(g_fd));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    const QImage thumb = torvane::DecodeThumbnail(g_path);
    if (!thumb.isNull() && (thumb.width() != torvane::kThumbnailWidth || thumb.height() != torvane::kThumbnailHeight))
        std::abort();
    return 0;
}
