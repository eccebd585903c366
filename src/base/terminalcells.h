#pragma once

#include <QString>

// How much of a terminal's row a text takes: East Asian wide and full-width characters take two
// cells, combining marks none, the rest one. Tables on a terminal line up on cells, not on
// characters ("ＡＢ" is as wide as "ABCD").
class TerminalCells
{
public:
    static int width(const QString &text);
    // At most `cells` wide: a longer text ends in "…" at the last whole character that fits.
    static QString fitted(const QString &text, int cells);
    // Fitted, then filled with spaces to exactly `cells`: on the right, or on the left for
    // numbers (`alignRight`).
    static QString padded(const QString &text, int cells, bool alignRight = false);

private:
    static int widthOf(uint codePoint);
};
