#pragma once

#include <QHash>
#include <QPainterPath>
#include <QPointF>
#include <QString>

class QPainter;

// A small single-stroke font whose glyphs are defined here, so that the words on the pictures come
// out the same on every machine, with or without system fonts. Only the letters the pictures use
// are defined; any other character is drawn as a blank.
class StrokeFont
{
public:
    // capHeightPx: height of a capital letter in pixels; the stroke width follows from it.
    explicit StrokeFont(qreal capHeightPx);

    qreal capHeight() const { return m_scale * kCapHeightUnits; }
    qreal strokeWidth() const { return m_scale * kStrokeUnits; }
    qreal width(const QString &text) const;

    // The outline of the text with its baseline starting at `origin`, ready to be stroked.
    QPainterPath path(const QString &text, QPointF origin) const;

    // Strokes the text in `colour`, centred on `centre` (vertically on the cap height).
    void drawCentred(QPainter &painter, QPointF centre, const QString &text,
                     const QColor &colour) const;

private:
    struct Glyph
    {
        QPainterPath path; // in font units, baseline at y 0, y growing downwards
        qreal width = 0;   // ink width in font units, without the letter gap
    };

    static constexpr qreal kCapHeightUnits = 7.0;
    static constexpr qreal kStrokeUnits = 0.95;
    static constexpr qreal kLetterGapUnits = 1.5;
    static constexpr qreal kSpaceUnits = 2.5;

    static const QHash<QChar, Glyph> &glyphs();
    static Glyph parse(const char *program, qreal width);

    qreal m_scale;
};
