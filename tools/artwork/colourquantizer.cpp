/*
 * Builds a palette from a picture's colours and maps pixels onto it. The constructor counts each
 * distinct colour and either keeps them all or hands them to medianCut, which groups similar
 * colours and averages each group. After that the palette is fixed, and both mapping methods look
 * pixels up in it through nearest. Results are meant to be identical on each run, so the sorting
 * and the handling of ties matter as much as the averaging.
 */
#include "colourquantizer.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <climits>

namespace {

// Gives the channels numbers, 0 to 2, so that the loops and the sort in medianCut can pick one at
// run time.
int channel(QRgb colour, int which)
{
    switch (which) {
    case 0:
        return qRed(colour);
    case 1:
        return qGreen(colour);
    default:
        return qBlue(colour);
    }
}

} // namespace

ColourQuantizer::ColourQuantizer(const QImage &image, int maxColours)
{
    // Alpha is dropped here. RGB32 leaves the top byte unused, so it is forced to 0xFF before
    // counting, otherwise equal colours could be counted as different ones.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[row[x] | 0xFF000000u];
    }
    QVector<Entry> entries;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        entries.append(Entry{it.key(), it.value()});
    // Hash order differs from run to run; the palette must not.
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.colour < b.colour; });

    // With few enough colours the palette is simply the sorted list, and each pixel later finds
    // its own colour at distance 0.
    if (entries.size() <= maxColours) {
        for (const Entry &entry : entries)
            m_palette.append(entry.colour);
    } else {
        medianCut(entries, maxColours);
    }
}

// Takes the entries by value because it reorders them. A box is only a range of positions in that
// array, and the boxes together always cover it without gaps or overlap.
void ColourQuantizer::medianCut(QVector<Entry> entries, int maxColours)
{
    struct Box
    {
        int begin, end; // range in `entries`
        int widestChannel;
        int spread;
    };
    auto measure = [&entries](int begin, int end) {
        std::array<int, 3> low{255, 255, 255}, high{0, 0, 0};
        for (int i = begin; i < end; ++i) {
            for (int c = 0; c < 3; ++c) {
                low[c] = std::min(low[c], channel(entries[i].colour, c));
                high[c] = std::max(high[c], channel(entries[i].colour, c));
            }
        }
        // The spread starts at -1, so even a box of a single colour, whose spread is 0, gets a
        // real value. Equal spreads keep the earlier channel, red before green before blue.
        Box box{begin, end, 0, -1};
        for (int c = 0; c < 3; ++c) {
            if (high[c] - low[c] > box.spread) {
                box.spread = high[c] - low[c];
                box.widestChannel = c;
            }
        }
        return box;
    };

    QVector<Box> boxes{measure(0, entries.size())};
    while (boxes.size() < maxColours) {
        // Split the box with the widest spread; ties go to the first, for a stable result.
        int pick = -1;
        for (int i = 0; i < boxes.size(); ++i) {
            // A box with one colour cannot be divided, however often that colour occurs.
            if (boxes[i].end - boxes[i].begin > 1 &&
                (pick < 0 || boxes[i].spread > boxes[pick].spread))
                pick = i;
        }
        if (pick < 0)
            break;
        // A copy, because boxes[pick] is overwritten with the left half before the right half is
        // measured from box.end.
        const Box box = boxes[pick];
        const int c = box.widestChannel;
        // Sorts only inside this box, so the ranges of the other boxes stay valid. The stable sort
        // keeps colours with an equal channel value in their previous order.
        std::stable_sort(entries.begin() + box.begin, entries.begin() + box.end,
                         [c](const Entry &a, const Entry &b) {
                             return channel(a.colour, c) < channel(b.colour, c);
                         });
        qint64 total = 0;
        for (int i = box.begin; i < box.end; ++i)
            total += entries[i].count;
        // Weighted median, but never an empty half.
        qint64 running = 0;
        int split = box.begin + 1;
        // Stopping before the last entry leaves at least one for the right half. Counts 5, 1, 1, 1
        // split after the first, as 2 * 5 >= 8; counts 1, 1, 1, 5 never reach half and split
        // before the last.
        for (int i = box.begin; i < box.end - 1; ++i) {
            running += entries[i].count;
            split = i + 1;
            if (2 * running >= total)
                break;
        }
        boxes[pick] = measure(box.begin, split);
        boxes.append(measure(split, box.end));
    }

    for (const Box &box : boxes) {
        qint64 sum[3] = {0, 0, 0};
        qint64 weight = 0;
        for (int i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 3; ++c)
                sum[c] += qint64(channel(entries[i].colour, c)) * entries[i].count;
            weight += entries[i].count;
        }
        // Adding half the weight rounds the mean to the nearest value: three pixels of 10 and one
        // of 20 give (50 + 2) / 4 = 13.
        m_palette.append(qRgb(int((sum[0] + weight / 2) / weight),
                              int((sum[1] + weight / 2) / weight),
                              int((sum[2] + weight / 2) / weight)));
    }
}

int ColourQuantizer::nearest(QRgb colour) const
{
    int best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < m_palette.size(); ++i) {
        const int dr = qRed(colour) - qRed(m_palette[i]);
        const int dg = qGreen(colour) - qGreen(m_palette[i]);
        const int db = qBlue(colour) - qBlue(m_palette[i]);
        // At most 3 * 255 * 255 = 195075, so the sum fits an int easily. On equal distance the
        // lower index wins.
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

QVector<quint8> ColourQuantizer::indices(const QImage &image) const
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QVector<quint8> result;
    result.reserve(rgb.width() * rgb.height());
    // Remembers the answer for each distinct colour, so the palette is searched once per colour
    // and not once per pixel. The index is kept in one byte, which requires a palette of at most
    // 256 entries.
    QHash<QRgb, quint8> cache;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb colour = row[x] | 0xFF000000u;
            auto found = cache.constFind(colour);
            if (found == cache.constEnd())
                found = cache.insert(colour, quint8(nearest(colour)));
            result.append(*found);
        }
    }
    return result;
}

QImage ColourQuantizer::reduced(const QImage &image) const
{
    const QVector<quint8> map = indices(image);
    QImage result(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(result.scanLine(y));
        // The map is packed row by row from the top with no padding, so pixel (x, y) sits at y *
        // width + x.
        for (int x = 0; x < result.width(); ++x)
            row[x] = m_palette.at(map.at(y * result.width() + x));
    }
    return result;
}
