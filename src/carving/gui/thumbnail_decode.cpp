/*
 * Turns a picture file into a fixed-size thumbnail. The picture's size, read from its header or
 * else from the fully decoded picture, goes to PlaceThumbnail, which gives either the rectangle to
 * draw in or a request for the placeholder. The picture is scaled to that rectangle and painted
 * onto a white kThumbnailWidth x kThumbnailHeight canvas. PlaceholderThumbnail draws the fixed
 * picture the caller shows whenever DecodeThumbnail returns a null image.
 */
#include "carving/gui/thumbnail_decode.h"

#include "carving/thumbnail_layout.h"

#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QPolygon>

namespace torvane {

QImage DecodeThumbnail(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // The decoded picture stays in its stored orientation, so its width and height are the ones
    // placement was computed from.
    reader.setAutoTransform(false);
    QImage picture;
    ThumbnailPlacement place;
    // The size comes from the header without decoding. It is invalid or empty when the format does
    // not report one, and then the else branch decodes first and measures the result.
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        place = PlaceThumbnail(size.width(), size.height());
        // A placeholder placement returns before any pixels are decoded.
        if (place.placeholder)
            return {};
        // Decoded straight at the drawn size where the format can (JPEG
        // scales while it decodes), else decoded whole and scaled.
        reader.setScaledSize(QSize(place.width, place.height));
        picture = reader.read();
    } else {
        picture = reader.read();
        if (picture.isNull())
            return {};
        place = PlaceThumbnail(picture.width(), picture.height());
        if (place.placeholder)
            return {};
        // The aspect ratio is ignored here because the placement already chose both the width and
        // the height.
        picture = picture.scaled(place.width, place.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // A read that fails after a valid header size still ends here with a null image.
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return {};
    QImage canvas(kThumbnailWidth, kThumbnailHeight, QImage::Format_RGB32);
    // The fill keeps the margins around the placed rectangle white.
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(QRect(place.x, place.y, place.width, place.height), picture);
    painter.end();
    return canvas;
}

QImage PlaceholderThumbnail()
{
    // A framed landscape sign on light grey: "a picture that could not be shown".
    QImage canvas(kThumbnailWidth, kThumbnailHeight, QImage::Format_RGB32);
    canvas.fill(QColor(236, 238, 241));
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect frame(30, 16, 50, 40);
    p.setPen(QPen(QColor(150, 156, 166), 2));
    p.setBrush(Qt::white);
    p.drawRect(frame);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 176, 186));
    p.drawEllipse(QPoint(43, 28), 5, 5);
    QPolygon hills;
    hills << QPoint(32, 54) << QPoint(48, 36) << QPoint(58, 46) << QPoint(66, 38) << QPoint(78, 54);
    p.drawPolygon(hills);
    p.setPen(QPen(QColor(190, 60, 60), 3));
    p.drawLine(QPoint(70, 50), QPoint(86, 66));
    p.drawLine(QPoint(86, 50), QPoint(70, 66));
    p.end();
    return canvas;
}

}  // namespace torvane
