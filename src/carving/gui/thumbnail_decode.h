// Decoding a carved picture for the Photo Search's thumbnails: the picture
// scaled onto a white 110 x 80 canvas (thumbnail_layout.h has the rule).
// Needs QtGui only (no widgets, no display), so the thumbnail decoder's fuzz
// target runs it as the program does.
#pragma once

#include <QImage>
#include <QString>

namespace torvane {

// The picture at `path` scaled onto a 110 x 80 white canvas; a null image
// when it cannot be decoded (the caller shows the placeholder). Any thread.
QImage DecodeThumbnail(const QString& path);
// The placeholder picture (110 x 80). Any thread.
QImage PlaceholderThumbnail();

}  // namespace torvane
