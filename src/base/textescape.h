#pragma once

#include <QString>

// Text that reaches a terminal from outside the program (a monitor's serial or firmware text, a
// history file) must not be able to move the cursor, retitle the window or clear the screen.
class TextEscape
{
public:
    // Every C0 control (U+0000..U+001F), DEL and every C1 control (U+0080..U+009F) as a visible
    // \xNN; every character that reorders or hides text (bidirectional marks, embeddings,
    // overrides and isolates; zero-width spaces and joiners, the byte order mark) as \uNNNN;
    // everything else unchanged.
    static QString printable(const QString &text);
    static bool isControl(QChar c);
    // A bidirectional or zero-width formatting character: "x\u202eevil.exe" reads "xexe.live".
    static bool isHidden(QChar c);
};
