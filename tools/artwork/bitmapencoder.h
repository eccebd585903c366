#pragma once

#include <QByteArray>
#include <QImage>

// Writes Windows bitmap (.bmp) and icon (.ico) files field by field, so every header value is the
// one chosen here and the file lengths follow from the picture size alone.
class BitmapEncoder
{
public:
    // 8 bits per pixel with a full 256-entry colour table, uncompressed, bottom-up rows.
    // Transparent parts of `image` must already be composed onto a background. `maxColours`
    // limits the colours actually used; the table is always full length.
    static QByteArray bmp8(const QImage &image, int maxColours = 256);
    static int bmp8Bytes(int width, int height);

    // An icon file holding one 24-bit image with its transparency mask (pixels less than half
    // opaque are transparent).
    static QByteArray ico24(const QImage &image);
    static int ico24Bytes(int width, int height);

private:
    static int rowStride(int bytesPerRow);
    static QByteArray infoHeader(int width, int height, int bitsPerPixel, int imageBytes,
                                 int coloursUsed, int pixelsPerMetre);
};
