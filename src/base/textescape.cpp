/*
 * Copies a text one UTF-16 unit at a time, replacing control characters with visible escapes.
 */
#include "textescape.h"

bool TextEscape::isControl(QChar c)
{
    const ushort code = c.unicode();
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

QString TextEscape::printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // ESC (0x1B) becomes the four characters \x1b.
        if (isControl(c))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}
