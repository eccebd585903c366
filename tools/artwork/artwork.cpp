#include "artwork.h"

#include "artcolours.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

constexpr qreal kPressedGreyShare = 0.45; // how far the pressed face moves towards grey
constexpr qreal kPressedDarkening = 0.78; // brightness kept by the pressed face
constexpr int kGrainAlpha = 30;           // strength of the cardboard's grain, 0 to 255

} // namespace

QImage Artwork::canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage Artwork::onWindowColour(const QImage &picture)
{
    QImage result(picture.size(), QImage::Format_RGB32);
    result.fill(ArtColours::kWindow);
    QPainter painter(&result);
    painter.drawImage(0, 0, picture);
    return result;
}

// Speckles and fibres of corrugated board: light and dark flecks over a faint streak along each
// row. A fixed hash rather than a random source keeps the output the same from run to run.
QImage Artwork::cardboardGrain(int side)
{
    QImage grain(side, side, QImage::Format_ARGB32_Premultiplied);
    auto hash = [](quint32 x, quint32 y) {
        quint32 h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return qreal(h & 0xFFFF) / 0xFFFF * 2 - 1; // -1 ... 1
    };
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(grain.scanLine(y));
        const qreal streak = hash(0, quint32(y)) * 0.5;
        for (int x = 0; x < side; ++x) {
            const qreal v = qBound<qreal>(-1, hash(quint32(x), quint32(y)) * 0.6 + streak, 1);
            const int alpha = qRound(qAbs(v) * kGrainAlpha);
            const int level = v > 0 ? alpha : 0; // premultiplied white or black
            row[x] = qRgba(level, level, level, alpha);
        }
    }
    return grain;
}

QImage Artwork::arrow()
{
    QImage image = canvas(kArrowWidth, kArrowHeight);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(4, 22);
    path.lineTo(42, 22);
    path.lineTo(42, 6);
    path.lineTo(76, 31);
    path.lineTo(42, 56);
    path.lineTo(42, 40);
    path.lineTo(4, 40);
    path.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(ArtColours::kBlue);
    painter.drawPath(path);
    painter.end();

    // One colour throughout, the edges only in the alpha: un-premultiplying the edge pixels would
    // otherwise scatter rounding noise over the colour channels, which costs more than the file's
    // fixed length allows.
    QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < straight.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(straight.scanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            row[x] = alpha == 0 ? 0 : (ArtColours::kBlue.rgb() & 0x00FFFFFFu) | (uint(alpha) << 24);
        }
    }
    return straight;
}

QImage Artwork::versionBar()
{
    QImage image = canvas(kBarWidth, kBarHeight);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(0.5, 0.5, kBarWidth - 1, kBarHeight - 1);
    const qreal radius = bar.height() / 2;

    // Lit from above: light at the top edge, deep blue at the bottom.
    QLinearGradient body(0, bar.top(), 0, bar.bottom());
    body.setColorAt(0.0, QColor(0x6c, 0xa6, 0xea));
    body.setColorAt(0.45, ArtColours::kBlue);
    body.setColorAt(1.0, QColor(0x12, 0x4a, 0x9a));
    painter.setPen(QPen(QColor(0x10, 0x40, 0x88), 1));
    painter.setBrush(body);
    painter.drawRoundedRect(bar, radius, radius);

    // The rounded ends fall away into shadow.
    QLinearGradient ends(bar.left(), 0, bar.right(), 0);
    const QColor shade(0, 0, 0, 80);
    const qreal endShare = radius * 1.3 / bar.width();
    ends.setColorAt(0.0, shade);
    ends.setColorAt(endShare, Qt::transparent);
    ends.setColorAt(1.0 - endShare, Qt::transparent);
    ends.setColorAt(1.0, shade);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ends);
    painter.drawRoundedRect(bar, radius, radius);

    // A soft highlight along the top.
    QLinearGradient gloss(0, bar.top(), 0, bar.center().y());
    gloss.setColorAt(0.0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setBrush(gloss);
    painter.drawRoundedRect(bar.adjusted(radius * 0.6, 1.5, -radius * 0.6, -bar.height() / 2),
                            radius * 0.4, radius * 0.4);
    painter.end();
    return onWindowColour(image);
}

QImage Artwork::button(bool pressed)
{
    QImage image = canvas(kButtonSide, kButtonSide);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face(3.5, 3.5, kButtonSide - 7, kButtonSide - 7);

    QLinearGradient body(0, face.top(), 0, face.bottom());
    body.setColorAt(0.0, QColor(0x9c, 0xcf, 0xf8));
    body.setColorAt(1.0, QColor(0x4a, 0x9a, 0xe6));
    painter.setPen(QPen(QColor(0x35, 0x7f, 0xcc), 1.5));
    painter.setBrush(body);
    painter.drawRoundedRect(face, 18, 18);

    // Two arcs chasing each other round the centre, each ending in an arrow head.
    const QPointF centre = face.center();
    const qreal radius = 25;
    const qreal thickness = 9;
    const qreal headLength = 16;
    const qreal headHalfWidth = 11;
    const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    for (const qreal start : {30.0, 210.0}) {
        const qreal sweep = 125;
        // The arc runs on a little under its head, so no seam shows where they meet.
        const qreal overlap = 8;
        QPainterPath arc;
        arc.arcMoveTo(ring, start);
        arc.arcTo(ring, start, sweep + overlap);
        painter.setPen(QPen(Qt::white, thickness, Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(arc);

        // The head points along the direction of travel (counter-clockwise on screen).
        const qreal end = qDegreesToRadians(start + sweep);
        const QPointF tip = centre + QPointF(radius * qCos(end), -radius * qSin(end));
        const QPointF tangent(-qSin(end), -qCos(end));
        const QPointF normal(qCos(end), -qSin(end));
        QPolygonF head;
        head << tip + tangent * headLength << tip + normal * headHalfWidth
             << tip - normal * headHalfWidth;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPolygon(head);
    }
    painter.end();

    if (pressed) {
        for (int y = 0; y < image.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // Premultiplied, so scaling the colour channels keeps the coverage as it is.
                const QRgb c = row[x];
                const qreal grey = 0.3 * qRed(c) + 0.59 * qGreen(c) + 0.11 * qBlue(c);
                auto mix = [&](int channel) {
                    const qreal toward = channel + (grey - channel) * kPressedGreyShare;
                    return qBound(0, qRound(toward * kPressedDarkening), qAlpha(c));
                };
                row[x] = qRgba(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)), qAlpha(c));
            }
        }
    }
    return onWindowColour(image);
}

QImage Artwork::icon()
{
    QImage image = canvas(kIconSide, kIconSide);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPen edge(QColor(0x6b, 0x45, 0x1c), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    // The box in three-quarter view: front face, right side, and the open top with its flaps.
    const QPointF fl(14, 62), fr(86, 62), br(114, 48), bl(42, 48);
    const qreal depth = 58;
    const QPointF down(0, depth);
    painter.setPen(edge);
    // Back flap, standing up behind the opening.
    painter.setBrush(QColor(0xbd, 0x86, 0x46));
    painter.drawPolygon(
        QPolygonF(QVector<QPointF>{bl, br, br + QPointF(-6, -16), bl + QPointF(-6, -16)}));
    painter.setBrush(QColor(0xa8, 0x72, 0x38));
    painter.drawPolygon(QPolygonF(QVector<QPointF>{fr, br, br + down, fr + down}));
    painter.setBrush(QColor(0xcf, 0x98, 0x56));
    painter.drawPolygon(QPolygonF(QVector<QPointF>{fl, fr, fr + down, fl + down}));
    // Grain over the two outer faces; the edges are drawn again on top of it.
    const QImage grain = cardboardGrain(kIconSide);
    QPainterPath faces;
    faces.addPolygon(QPolygonF(QVector<QPointF>{fl, fr, br, br + down, fr + down, fl + down}));
    painter.save();
    painter.setClipPath(faces);
    painter.drawImage(0, 0, grain);
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(QPolygonF(QVector<QPointF>{fr, br, br + down, fr + down}));
    painter.drawPolygon(QPolygonF(QVector<QPointF>{fl, fr, fr + down, fl + down}));
    // Inside of the box, seen through the open top.
    painter.setBrush(QColor(0x7a, 0x50, 0x22));
    painter.drawPolygon(QPolygonF(QVector<QPointF>{fl, fr, br, bl}));
    // Front and side flaps folded outwards.
    painter.setBrush(QColor(0xe2, 0xb2, 0x72));
    painter.drawPolygon(
        QPolygonF(QVector<QPointF>{fl, fr, fr + QPointF(-8, -14), fl + QPointF(-14, -14)}));
    painter.setBrush(QColor(0xc4, 0x8c, 0x4c));
    painter.drawPolygon(
        QPolygonF(QVector<QPointF>{fr, br, br + QPointF(12, 3), fr + QPointF(12, 3)}));

    // A shipping label with a barcode on the front.
    const QRectF label(26, 80, 48, 30);
    painter.setPen(QPen(QColor(0x6b, 0x45, 0x1c), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(label);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x20, 0x20, 0x20));
    // Widths of bar, gap, bar, gap, ... in pixels.
    const int bars[] = {2, 1, 1, 2, 3, 1, 1, 1, 2, 2, 1, 1, 3, 2, 1, 1, 2, 1, 1, 2, 3, 1, 1, 1, 2};
    qreal x = label.left() + 4;
    for (int i = 0; i < int(sizeof(bars) / sizeof(bars[0])) && x < label.right() - 4; ++i) {
        if (i % 2 == 0)
            painter.drawRect(QRectF(x, label.top() + 4, bars[i], label.height() - 8));
        x += bars[i];
    }

    // The green arrow coming down into the box.
    QPainterPath arrow;
    const qreal cx = 64;
    arrow.moveTo(cx - 11, 4);
    arrow.lineTo(cx + 11, 4);
    arrow.lineTo(cx + 11, 32);
    arrow.lineTo(cx + 25, 32);
    arrow.lineTo(cx, 60);
    arrow.lineTo(cx - 25, 32);
    arrow.lineTo(cx - 11, 32);
    arrow.closeSubpath();
    QLinearGradient green(cx - 25, 0, cx + 25, 0);
    green.setColorAt(0.0, QColor(0x4c, 0xc8, 0x4a));
    green.setColorAt(1.0, QColor(0x1e, 0x8e, 0x2a));
    painter.setPen(QPen(QColor(0x14, 0x5c, 0x1a), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(green);
    painter.drawPath(arrow);
    return image;
}
