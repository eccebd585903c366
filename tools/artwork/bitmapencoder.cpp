/*
 * Serialises a QImage into the bytes of a .bmp or .ico file, held in memory. Both formats share
 * the 40-byte info header and the rule that rows are padded to four bytes and stored from the
 * bottom up. The bitmap path takes its colour table and pixel indices from one ColourQuantizer,
 * while the icon path writes true colour followed by a one-bit mask. The two length functions
 * repeat the layout as arithmetic, so a change to what is written has to be made in them as well.
 */
#include "bitmapencoder.h"

#include "colourquantizer.h"

#include <QtEndian>

namespace {

constexpr int kFileHeaderBytes = 14;
constexpr int kInfoHeaderBytes = 40;
constexpr int kColourTableEntries = 256;
constexpr int kColourEntryBytes = 4;
constexpr int kIconDirBytes = 6;
constexpr int kIconEntryBytes = 16;
constexpr int kPixelsPerMetre = 2835; // 72 dots per inch
// Alpha 127 counts as transparent and 128 as opaque. The colour rows and the mask rows of an icon
// must use the same limit, or they would disagree about a pixel.
constexpr int kOpaqueAlpha = 128;

// Callers name T explicitly because it sets the field's width: a bare literal such as 1 would be
// deduced as int and take four bytes where the header wants two.
template <typename T>
void append(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, int(sizeof(T)));
}

} // namespace

int BitmapEncoder::rowStride(int bytesPerRow)
{
    // Integer division rounds up to the next multiple of four: 150 bytes become 152, while 100
    // stay 100.
    return (bytesPerRow + 3) / 4 * 4;
}

QByteArray BitmapEncoder::infoHeader(int width, int height, int bitsPerPixel, int imageBytes,
                                     int coloursUsed, int pixelsPerMetre)
{
    QByteArray out;
    append<quint32>(out, kInfoHeaderBytes);
    append<qint32>(out, width);
    append<qint32>(out, height); // positive: rows run bottom-up
    append<quint16>(out, 1);     // planes
    append<quint16>(out, quint16(bitsPerPixel));
    append<quint32>(out, 0); // BI_RGB, uncompressed
    append<quint32>(out, quint32(imageBytes));
    append<qint32>(out, pixelsPerMetre);
    append<qint32>(out, pixelsPerMetre);
    append<quint32>(out, quint32(coloursUsed));
    append<quint32>(out, 0); // all colours important
    return out;
}

// A 150 x 30 picture gives 14 + 40 + 1024 + 152 * 30 = 5638 bytes. bmp8 writes this value into the
// file header before any pixel exists, so it must match what follows exactly.
int BitmapEncoder::bmp8Bytes(int width, int height)
{
    return kFileHeaderBytes + kInfoHeaderBytes + kColourTableEntries * kColourEntryBytes +
           rowStride(width) * height;
}

QByteArray BitmapEncoder::bmp8(const QImage &image, int maxColours)
{
    const int width = image.width(), height = image.height();
    const int stride = rowStride(width);
    const int pixelOffset =
        kFileHeaderBytes + kInfoHeaderBytes + kColourTableEntries * kColourEntryBytes;

    QByteArray out;
    out.append("BM", 2);
    append<quint32>(out, quint32(bmp8Bytes(width, height)));
    append<quint16>(out, 0);
    append<quint16>(out, 0);
    append<quint32>(out, quint32(pixelOffset));
    out += infoHeader(width, height, 8, stride * height, kColourTableEntries, kPixelsPerMetre);

    // An index is one byte, so more than 256 colours could not be addressed, whatever the caller
    // asks for.
    const ColourQuantizer quantizer(image, qMin(maxColours, kColourTableEntries));
    for (int i = 0; i < kColourTableEntries; ++i) {
        // Entries beyond the palette are filled with black, so the pixel data begins at the same
        // offset however few colours there are.
        const QRgb colour = i < quantizer.palette().size() ? quantizer.palette().at(i) : 0;
        // The table stores blue first and ends with a reserved zero byte, the reverse of the order
        // in which colours are usually named.
        out += char(qBlue(colour));
        out += char(qGreen(colour));
        out += char(qRed(colour));
        out += char(0);
    }

    const QVector<quint8> indices = quantizer.indices(image);
    for (int y = height - 1; y >= 0; --y) {
        // The indices are packed without padding, so row y starts at y * width and not at y *
        // stride. The padding is added separately afterwards.
        out.append(reinterpret_cast<const char *>(indices.constData() + y * width), width);
        out.append(QByteArray(stride - width, '\0'));
    }
    return out;
}

// For 128 x 128 this is 6 + 16 + 40 + 384 * 128 + 16 * 128 = 51262 bytes: headers, colour rows,
// then mask rows of one bit per pixel.
int BitmapEncoder::ico24Bytes(int width, int height)
{
    return kIconDirBytes + kIconEntryBytes + kInfoHeaderBytes + rowStride(width * 3) * height +
           rowStride((width + 7) / 8) * height;
}

QByteArray BitmapEncoder::ico24(const QImage &image)
{
    const int width = image.width(), height = image.height();
    const int colourStride = rowStride(width * 3);
    const int maskStride = rowStride((width + 7) / 8);
    const int imageBytes = (colourStride + maskStride) * height;
    // A premultiplied picture has its colours darkened by their alpha. Converting to plain ARGB32
    // restores the full colour, which matters for edge pixels that are kept as opaque.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);

    QByteArray out;
    append<quint16>(out, 0); // reserved
    append<quint16>(out, 1); // icon, not cursor
    append<quint16>(out, 1); // one image
    // A dimension of 256 is written as 0 in this one-byte field.
    out += char(width & 0xFF);
    out += char(height & 0xFF);
    out += char(0);           // no colour table
    out += char(0);           // reserved
    append<quint16>(out, 1);  // planes
    append<quint16>(out, 24); // bits per pixel
    append<quint32>(out, quint32(kInfoHeaderBytes + imageBytes));
    // The image data starts right behind the directory and its single entry, at byte 22.
    append<quint32>(out, quint32(kIconDirBytes + kIconEntryBytes));

    // The height counts the colour rows and the mask rows together.
    out += infoHeader(width, 2 * height, 24, imageBytes, 0, 0);

    for (int y = height - 1; y >= 0; --y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        QByteArray line(colourStride, '\0');
        for (int x = 0; x < width; ++x) {
            // Transparent pixels stay black, so drawing through the mask leaves the screen alone.
            if (qAlpha(row[x]) < kOpaqueAlpha)
                continue;
            line[3 * x] = char(qBlue(row[x]));
            line[3 * x + 1] = char(qGreen(row[x]));
            line[3 * x + 2] = char(qRed(row[x]));
        }
        out += line;
    }
    // In the mask a set bit means transparent, and the leftmost pixel is the highest bit of its
    // byte: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
    for (int y = height - 1; y >= 0; --y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        QByteArray line(maskStride, '\0');
        for (int x = 0; x < width; ++x) {
            if (qAlpha(row[x]) < kOpaqueAlpha)
                line[x / 8] = char(line[x / 8] | (0x80 >> (x % 8)));
        }
        out += line;
    }
    return out;
}
