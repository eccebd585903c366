#pragma once

#include <QImage>
#include <QVector>
#include <QtGlobal>

// Reduces an opaque picture to at most 256 colours (median cut, weighted by how often each colour
// occurs), for the 8-bit bitmaps. A picture that has few enough colours keeps them exactly.
class ColourQuantizer
{
public:
    static constexpr int kMaxColours = 256;

    explicit ColourQuantizer(const QImage &image, int maxColours = kMaxColours);

    const QVector<QRgb> &palette() const { return m_palette; }
    // One palette index per pixel, row by row from the top.
    QVector<quint8> indices(const QImage &image) const;
    // `image` with every pixel replaced by its palette colour.
    QImage reduced(const QImage &image) const;

private:
    struct Entry
    {
        QRgb colour;
        int count;
    };

    int nearest(QRgb colour) const;
    void medianCut(QVector<Entry> entries, int maxColours);

    QVector<QRgb> m_palette;
};
