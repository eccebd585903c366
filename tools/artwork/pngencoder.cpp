/*
 * Turns a QImage into the bytes of a PNG in memory, either as small as the filters tried here
 * allow or padded to an exact length. Both public encoders go through assemble, which converts the
 * pixels to RGBA, filters and compresses them once per strategy, keeps the shortest stream and
 * wraps it in chunks. encodePadded runs assemble twice: first to measure the bare file, then with
 * a text chunk that takes up the difference. The sum comes out exact because the same picture
 * compresses to the same length both times.
 */
#include "pngencoder.h"

#include <QtEndian>
#include <array>
#include <cstdlib>

namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr int kSignatureBytes = 8;
constexpr int kChunkOverheadBytes = 12; // length, type and CRC
constexpr int kBytesPerPixel = 4;
constexpr int kZlibLevel = 9;
constexpr int kQCompressHeaderBytes = 4; // qCompress prefixes the zlib stream with its length
constexpr char kCommentKeyword[] = "Comment";

// Row filters of the PNG format; kAdaptive picks one per row.
enum Filter { kNone, kSub, kUp, kAverage, kPaeth, kAdaptive };

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Picks the neighbour closest to a + b - c. With a = 100, b = 50, c = 60 the estimate is 90, the
// distances are 10, 40 and 30, and a wins. Ties go to a, then b, then c; a PNG decoder breaks them
// in that order, so changing it would corrupt pixels.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Returns length + 1 bytes: the filter number, then each byte minus its prediction. Predictions
// use the unfiltered neighbours, so rows can be filtered independently. `above` is null for the
// top row, and neighbours outside the picture count as 0.
QByteArray filterRow(const uchar *row, const uchar *above, int length, int filter)
{
    QByteArray out(length + 1, '\0');
    out[0] = char(filter);
    for (int i = 0; i < length; ++i) {
        const int a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
        const int b = above ? above[i] : 0;
        const int c = above && i >= kBytesPerPixel ? above[i - kBytesPerPixel] : 0;
        int predicted = 0;
        switch (filter) {
        case kSub:
            predicted = a;
            break;
        case kUp:
            predicted = b;
            break;
        case kAverage:
            predicted = (a + b) / 2;
            break;
        case kPaeth:
            predicted = paeth(a, b, c);
            break;
        default:
            break;
        }
        // The cast keeps the difference modulo 256: 5 predicted as 250 gives -245, stored as 11,
        // and the decoder's 250 + 11 wraps back to 5.
        out[i + 1] = char(row[i] - predicted);
    }
    return out;
}

// The usual heuristic: the filter whose output bytes, read as signed, sum smallest.
int rowCost(const QByteArray &filtered)
{
    int cost = 0;
    // Starts at 1 because byte 0 is the filter number, not picture data.
    for (int i = 1; i < filtered.size(); ++i)
        cost += std::abs(int(qint8(filtered.at(i))));
    return cost;
}

} // namespace

quint32 PngEncoder::crc32(const QByteArray &data)
{
    // Built on the first call and kept: entry n is the effect of byte value n after eight
    // single-bit steps, so the loop below handles a whole byte per lookup.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray PngEncoder::chunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    // The length counts the data alone, while the CRC covers the type and the data.
    return bigEndian32(quint32(data.size())) + typed + bigEndian32(crc32(typed));
}

QByteArray PngEncoder::filteredRows(const QImage &rgba, int strategy)
{
    const int length = rgba.width() * kBytesPerPixel;
    QByteArray raw;
    raw.reserve((length + 1) * rgba.height());
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *row = rgba.constScanLine(y);
        const uchar *above = y > 0 ? rgba.constScanLine(y - 1) : nullptr;
        if (strategy != kAdaptive) {
            raw += filterRow(row, above, length, strategy);
            continue;
        }
        QByteArray best;
        for (int filter = kNone; filter <= kPaeth; ++filter) {
            const QByteArray candidate = filterRow(row, above, length, filter);
            // The strict comparison keeps the lower-numbered filter on a tie. A candidate holds at
            // least its filter byte, so an empty `best` can only mean the first try.
            if (best.isEmpty() || rowCost(candidate) < rowCost(best))
                best = candidate;
        }
        raw += best;
    }
    return raw;
}

QByteArray PngEncoder::deflate(const QByteArray &raw)
{
    return qCompress(raw, kZlibLevel).mid(kQCompressHeaderBytes);
}

QByteArray PngEncoder::assemble(const QImage &image, const QByteArray &beforeEnd)
{
    // Straight (not premultiplied) RGBA in byte order R, G, B, A, as the format stores it; fully
    // transparent pixels are all zero, which also helps the compression.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);

    QByteArray smallest;
    // The five fixed filters and the per-row choice are all compressed in full, since the row
    // heuristic only estimates and a single filter throughout can give the shorter stream.
    for (int strategy = kNone; strategy <= kAdaptive; ++strategy) {
        const QByteArray compressed = deflate(filteredRows(rgba, strategy));
        if (smallest.isEmpty() || compressed.size() < smallest.size())
            smallest = compressed;
    }

    QByteArray header = bigEndian32(quint32(image.width())) + bigEndian32(quint32(image.height()));
    header += char(8); // bit depth
    header += char(6); // colour type: RGB with alpha
    header += char(0); // deflate
    header += char(0); // adaptive filtering
    header += char(0); // not interlaced

    return QByteArray(kSignature, kSignatureBytes) + chunk("IHDR", header) +
           chunk("IDAT", smallest) + beforeEnd + chunk("IEND", QByteArray());
}

QByteArray PngEncoder::encode(const QImage &image)
{
    return assemble(image, QByteArray());
}

QByteArray PngEncoder::encodePadded(const QImage &image, int totalBytes, const QByteArray &note)
{
    const int bare = encode(image).size();
    const int keywordBytes = int(sizeof(kCommentKeyword)); // with its terminating zero
    // With a total of 9563 and a bare file of 9000 bytes, 9563 - 9000 - 12 - 8 leaves 543 for the
    // text. The comment chunk costs 20 bytes even without text, so a bare file must be at least
    // that much shorter than the total.
    const int textBytes = totalBytes - bare - kChunkOverheadBytes - keywordBytes;
    if (textBytes < 0)
        return QByteArray();
    // The note, cut or filled with blanks to the length that makes the file come out exact.
    const QByteArray text = note.left(textBytes).leftJustified(textBytes, ' ');
    const QByteArray comment = QByteArray(kCommentKeyword, keywordBytes) + text;
    return assemble(image, chunk("tEXt", comment));
}
