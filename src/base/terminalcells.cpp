/*
 * Measures, cuts and pads text by terminal cells. Padding builds on cutting and cutting on
 * measuring, and all of them take the width of a single code point from one place. They walk UCS-4
 * rather than QChars, so a surrogate pair counts once.
 */
#include "terminalcells.h"

#include <QChar>
#include <QVector>

namespace {

constexpr int kEllipsisCells = 1;
const QChar kEllipsis(0x2026);

struct Range
{
    uint first;
    uint last;
};

// Unicode's East Asian Width W and F, in the blocks a terminal draws double.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

} // namespace

int TerminalCells::widthOf(uint codePoint)
{
    // Checked before the table, because some combining marks, such as U+302A, lie inside its wide
    // ranges.
    const QChar::Category category = QChar::category(char32_t(codePoint));
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
        category == QChar::Other_Format)
        return 0;
    for (const Range &range : kWide)
        if (codePoint >= range.first && codePoint <= range.last)
            return 2;
    return 1;
}

int TerminalCells::width(const QString &text)
{
    int cells = 0;
    for (const uint codePoint : text.toUcs4())
        cells += widthOf(codePoint);
    return cells;
}

QString TerminalCells::fitted(const QString &text, int cells)
{
    if (width(text) <= cells)
        return text;
    QString made;
    int used = 0;
    for (const uint codePoint : text.toUcs4()) {
        const int each = widthOf(codePoint);
        // One cell stays free for the ellipsis. "ＡＢＣ" (6 cells) fitted to 4 may use 3: "Ａ" takes
        // 2, "Ｂ" would make 4, so the result is "Ａ…", 3 cells, which padded() fills with one
        // space.
        if (used + each > cells - kEllipsisCells)
            break;
        const char32_t one = char32_t(codePoint);
        made += QString::fromUcs4(&one, 1);
        used += each;
    }
    return made + kEllipsis;
}

QString TerminalCells::padded(const QString &text, int cells, bool alignRight)
{
    const QString fit = fitted(text, cells);
    const QString fill(qMax(0, cells - width(fit)), QLatin1Char(' '));
    return alignRight ? fill + fit : fit + fill;
}
