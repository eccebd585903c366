/*
 * Rewrites control and hidden characters as visible escapes, one UTF-16 unit at a time; surrogate
 * halves match neither test and pass through, so characters beyond U+FFFF survive. A backslash is
 * not escaped, so the result cannot be reliably turned back.
 */
#include "textescape.h"

bool TextEscape::isControl(QChar c)
{
    const ushort code = c.unicode();
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

bool TextEscape::isHidden(QChar c)
{
    const ushort code = c.unicode();
    return code == 0x061C                        // Arabic letter mark
           || (code >= 0x200B && code <= 0x200F) // zero-width space, joiners; LRM, RLM
           || (code >= 0x202A && code <= 0x202E) // embeddings and overrides
           || (code >= 0x2060 && code <= 0x2064) // word joiner, invisible operators
           || (code >= 0x2066 && code <= 0x2069) // isolates
           || code == 0xFEFF;                    // zero-width no-break space
}

QString TextEscape::printable(const QString &text)
{
    QString shown;
    // Only a lower bound: an escape turns one character into four or six.
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (isControl(c))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (isHidden(c))
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}
