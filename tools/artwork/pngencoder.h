#pragma once

#include <QByteArray>
#include <QImage>

// Writes 8-bit RGBA PNG files whose length in bytes is fixed in advance: the pixels are compressed
// as tightly as zlib allows and the rest is filled with a text comment before the end chunk.
class PngEncoder
{
public:
    // Smallest possible file for `image`, without padding.
    static QByteArray encode(const QImage &image);

    // `image` as a PNG of exactly `totalBytes`; empty when the pixels alone do not fit.
    static QByteArray encodePadded(const QImage &image, int totalBytes, const QByteArray &note);

    static quint32 crc32(const QByteArray &data);

private:
    static QByteArray chunk(const char *type, const QByteArray &data);
    static QByteArray filteredRows(const QImage &rgba, int strategy);
    static QByteArray deflate(const QByteArray &raw);
    static QByteArray assemble(const QImage &image, const QByteArray &beforeEnd);
};
