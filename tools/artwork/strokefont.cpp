/*
 * Draws short words from glyphs written as small path programs. The first lookup parses the
 * programs into one shared table of paths in font units; width and path both walk the text through
 * that table, advancing by ink width plus letter gap, and apply m_scale only at the end.
 * drawCentred uses the measured width to place the text and then strokes the path. Both walks give
 * an undefined character the same blank, so measured and drawn text stay in step.
 */
#include "strokefont.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QStringList>

// m_scale is pixels per font unit: a capital height of 14 gives 2, and with it a stroke 1.9 pixels
// wide.
StrokeFont::StrokeFont(qreal capHeightPx) : m_scale(capHeightPx / kCapHeightUnits) {}

// Glyph programs, in units where capitals are 7 high and the x-height is 5; y grows downwards and
// the baseline is at 7 (moved to 0 when parsed). Commands:
//   M x y               start a stroke            L x y    line to
//   O cx cy rx ry a s   start a stroke on an arc  A ...    continue with an arc (angles in degrees,
//                                                          counter-clockwise, as QPainterPath)
//   E cx cy rx ry       a closed ellipse          D x y    a dot
StrokeFont::Glyph StrokeFont::parse(const char *program, qreal width)
{
    // Tokens are split at blanks, so a program spread over several string literals needs a blank
    // where they join, as in the one for B.
    const QStringList tokens = QString::fromLatin1(program).simplified().split(QLatin1Char(' '));
    QPainterPath path;
    int i = 0;
    // Takes the next token whatever it is: a program with an operand too few would read the
    // following command letter as 0 and shift everything after it.
    auto number = [&]() { return tokens.at(i++).toDouble(); };
    while (i < tokens.size()) {
        const QChar command = tokens.at(i++).at(0);
        if (command == QLatin1Char('M')) {
            // x is read in its own statement because C++ leaves the evaluation order of function
            // arguments open; two number() calls in one argument list could swap x and y.
            const qreal x = number();
            path.moveTo(x, number());
        } else if (command == QLatin1Char('L')) {
            const qreal x = number();
            path.lineTo(x, number());
        } else if (command == QLatin1Char('O') || command == QLatin1Char('A')) {
            const qreal cx = number(), cy = number(), rx = number(), ry = number();
            const qreal start = number(), sweep = number();
            const QRectF box(cx - rx, cy - ry, 2 * rx, 2 * ry);
            // arcMoveTo lifts the pen to the start of the arc. Without it, arcTo draws a straight
            // line from the current point to that start, which is how A joins on; in B the line
            // ends at (2.6, 7), exactly where the arc at 270 degrees begins.
            if (command == QLatin1Char('O'))
                path.arcMoveTo(box, start);
            path.arcTo(box, start, sweep);
        } else if (command == QLatin1Char('E')) {
            const qreal cx = number(), cy = number(), rx = number(), ry = number();
            path.addEllipse(QPointF(cx, cy), rx, ry);
        } else if (command == QLatin1Char('D')) {
            const qreal x = number(), y = number();
            // The ellipse is almost a point; the width of the pen that strokes it makes the
            // visible dot.
            path.addEllipse(QPointF(x, y), 0.05, 0.05);
        }
    }
    // Moves the baseline from 7 to 0, so descenders become positive: the stem of p ends at 9.5 - 7
    // = 2.5.
    path.translate(0, -kCapHeightUnits);
    return Glyph{path, width};
}

const QHash<QChar, StrokeFont::Glyph> &StrokeFont::glyphs()
{
    // Shared by fonts of every size, as nothing in it is scaled. The width beside each program is
    // typed in, not measured from the path, so changing a shape can mean changing its width too.
    static const QHash<QChar, Glyph> table = {
        {QLatin1Char('1'), parse("M 0.4 1.6 L 2.2 0 L 2.2 7", 2.2)},
        {QLatin1Char('2'), parse("O 2.1 2.1 2.1 2.1 160 -205 L 0 7 L 4.3 7", 4.3)},
        {QLatin1Char('B'), parse("M 0 0 L 0 7 L 2.6 7 A 2.6 5.15 1.85 1.85 270 180 L 0 3.3 "
                                 "M 0 0 L 2.3 0 A 2.3 1.65 1.65 1.65 90 -180 L 0 3.3",
                                 4.45)},
        {QLatin1Char('G'), parse("O 2.9 3.5 2.9 3.5 50 310 L 3.3 3.5", 5.8)},
        {QLatin1Char('S'), parse("O 2.2 1.75 2.2 1.75 25 245 A 2.2 5.25 2.2 1.75 90 -245", 4.4)},
        {QLatin1Char('U'), parse("M 0 0 L 0 4.6 A 2.4 4.6 2.4 2.4 180 180 L 4.8 0", 4.8)},
        {QLatin1Char('a'), parse("E 2 4.5 2 2.5 M 4 2 L 4 7", 4)},
        {QLatin1Char('d'), parse("E 2 4.5 2 2.5 M 4 0 L 4 7", 4)},
        {QLatin1Char('e'), parse("M 0 4.5 L 4 4.5 A 2 4.5 2 2.5 0 305", 4)},
        {QLatin1Char('f'),
         parse("M 1.2 7 L 1.2 1.4 A 2.6 1.4 1.4 1.4 180 -125 M 0 2 L 2.9 2", 2.9)},
        {QLatin1Char('g'), parse("E 2 4.5 2 2.5 M 4 2 L 4 8 A 2 8 2 1.5 0 -155", 4)},
        {QLatin1Char('i'), parse("D 0.5 0.3 M 0.5 2 L 0.5 7", 1)},
        {QLatin1Char('l'), parse("M 0.5 0 L 0.5 7", 1)},
        {QLatin1Char('n'), parse("M 0 2 L 0 7 M 0 4.2 A 2 4.2 2 2.2 180 -180 L 4 7", 4)},
        {QLatin1Char('o'), parse("E 2 4.5 2 2.5", 4)},
        {QLatin1Char('p'), parse("E 2 4.5 2 2.5 M 0 2 L 0 9.5", 4)},
        {QLatin1Char('r'), parse("M 0 2 L 0 7 M 0 4.6 A 2.6 4.6 2.6 2.6 180 -95", 2.8)},
        {QLatin1Char('s'), parse("O 1.9 3.25 1.9 1.25 25 245 A 1.9 5.75 1.9 1.25 90 -245", 3.8)},
        {QLatin1Char('t'),
         parse("M 1.2 0.5 L 1.2 5.8 A 2.4 5.8 1.2 1.2 180 90 M 0 2 L 2.9 2", 2.9)},
        {QLatin1Char('u'), parse("M 0 2 L 0 4.8 A 2 4.8 2 2.2 180 180 M 4 2 L 4 7", 4)},
        {QLatin1Char('w'), parse("M 0 2 L 1.25 7 L 2.5 2.8 L 3.75 7 L 5 2", 5)},
    };
    return table;
}

qreal StrokeFont::width(const QString &text) const
{
    qreal units = 0;
    for (int i = 0; i < text.size(); ++i) {
        const auto found = glyphs().constFind(text.at(i));
        units += found == glyphs().constEnd() ? kSpaceUnits : found->width;
        // No gap follows the last character, which would push centred text to the left. "12"
        // measures 2.2 + 1.5 + 4.3 = 8 units, or 16 pixels at a scale of 2.
        if (i + 1 < text.size())
            units += kLetterGapUnits;
    }
    return units * m_scale;
}

QPainterPath StrokeFont::path(const QString &text, QPointF origin) const
{
    QPainterPath result;
    qreal x = 0;
    for (const QChar c : text) {
        const auto found = glyphs().constFind(c);
        // The space character comes this way too, since it has no entry in the table.
        if (found == glyphs().constEnd()) {
            x += kSpaceUnits + kLetterGapUnits;
            continue;
        }
        result.addPath(found->path.translated(x, 0));
        x += found->width + kLetterGapUnits;
    }
    // QTransform applies the later call to the points first: they are scaled, then moved. In the
    // other order the origin, already in pixels, would be scaled as well.
    QTransform toPixels;
    toPixels.translate(origin.x(), origin.y());
    toPixels.scale(m_scale, m_scale);
    return toPixels.map(result);
}

void StrokeFont::drawCentred(QPainter &painter, QPointF centre, const QString &text,
                             const QColor &colour) const
{
    // The baseline lies half a capital below the centre: for a height of 14 and a centre at y 50
    // it is 57, and capitals span 43 to 57. Descenders hang below and do not count.
    const QPointF origin(centre.x() - width(text) / 2, centre.y() + capHeight() / 2);
    painter.save();
    painter.setPen(QPen(colour, strokeWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath also fills with the current brush, which would close up open letters such as S;
    // restore hands the caller's pen and brush back.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path(text, origin));
    painter.restore();
}
