// What reaches a terminal: text from outside the program escaped, progress bars that fit the
// terminal's width, a failed monitor's bar marked as failed.

#include "base/terminalcells.h"
#include "base/textescape.h"
#include "cli/progressprinter.h"
#include "history/historyentry.h"
#include "update/updatepackage.h"
#include "update/updatereport.h"

#include <QtTest>

namespace {

// The lines a terminal shows last: the stream with its cursor movements and erasures applied.
QStringList screenLines(const QString &stream)
{
    QStringList lines{QString()};
    for (int i = 0; i < stream.size(); ++i) {
        const QChar c = stream.at(i);
        if (c == QLatin1Char('\x1b')) {
            // A sequence runs from the escape character to the first letter after it. One that is
            // neither cursor up nor erase line, such as a colour, is left out of the result.
            const int end = stream.indexOf(QRegularExpression(QStringLiteral("[A-Za-z]")), i);
            const QString sequence = stream.mid(i, end - i + 1);
            // For "old", a newline, cursor up, erase line and "new", the list goes from "old" and
            // an empty line to "old", to one empty line, to "new", so a redrawn bar counts once.
            if (sequence == QLatin1String("\x1b[1A") && lines.size() > 1)
                lines.removeLast();
            else if (sequence == QLatin1String("\x1b[2K"))
                lines.last().clear();
            i = end;
        } else if (c == QLatin1Char('\r')) {
            // A carriage return is taken as the start of a redraw, so what stood on the line
            // before it is dropped.
            lines.last().clear();
        } else if (c == QLatin1Char('\n')) {
            lines.append(QString());
        } else {
            lines.last() += c;
        }
    }
    // A newline at the end opens a line with nothing on it, which isn't counted. An empty stream
    // gives an empty list, so a caller must check before using last().
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestTerminalText : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data();
    void escapes();
    void cells_data();
    void cells();
    void barsFitTheTerminal_data();
    void barsFitTheTerminal();
};

void TestTerminalText::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain serial") << "VM2612160001"
                                  << "VM2612160001";
    QTest::newRow("window title (OSC, BEL)") << "\x1b]2;PWNED\x07"
                                             << "\\x1b]2;PWNED\\x07";
    QTest::newRow("newline and tab") << "a\nb\tc"
                                     << "a\\x0ab\\x09c";
    QTest::newRow("DEL") << "a\x7f"
                         << "a\\x7f";
    // The literal is split after \x9b because the 2 that follows would otherwise be read as
    // another hex digit.
    QTest::newRow("C1 CSI and NEL") << QString::fromUtf8("\xc2\x9b"
                                                         "2J\xc2\x85")
                                    << "\\x9b2J\\x85";
    // U+0080 and U+009F are the ends of the escaped range. U+00A0, right after it, is kept.
    QTest::newRow("C1 edges, Latin-1 kept") << QString::fromUtf8("\xc2\x80\xc2\x9f\xc2\xa0\xc3\xa9")
                                            << QString::fromUtf8("\\x80\\x9f\xc2\xa0\xc3\xa9");
    QTest::newRow("Japanese kept") << QString::fromUtf8("更新") << QString::fromUtf8("更新");
    // Left as it is, U+202E would make a terminal show "evil.exe" as "exe.live".
    QTest::newRow("right-to-left override")
        << QStringLiteral("x\u202eevil.exe") << QStringLiteral("x\\u202eevil.exe");
    QTest::newRow("isolates and marks") << QStringLiteral("\u2066a\u2069\u200f\u061c")
                                        << QStringLiteral("\\u2066a\\u2069\\u200f\\u061c");
    QTest::newRow("zero-width space, joiner, BOM")
        << QStringLiteral("a\u200bb\u200dc\ufeff") << QStringLiteral("a\\u200bb\\u200dc\\ufeff");
    QTest::newRow("Arabic letters kept")
        << QStringLiteral("\u0627\u0644") << QStringLiteral("\u0627\u0644");
}

void TestTerminalText::cells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fit");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("fitted");
    QTest::newRow("ASCII that fits") << "bench-a" << 10 << 7 << "bench-a";
    // Sixteen cells cut to eight: seven characters and the ellipsis, which takes one cell.
    QTest::newRow("ASCII cut") << "line-2-station-1" << 8 << 16 << QStringLiteral("line-2-\u2026");
    QTest::newRow("full-width letters")
        << QStringLiteral("\uff21\uff22") << 4 << 4 << QStringLiteral("\uff21\uff22");
    // A wide character that would straddle the edge is left out whole.
    QTest::newRow("kanji cut") << QStringLiteral("\u5168\u89d2\u5168\u89d2") << 6 << 8
                               << QStringLiteral("\u5168\u89d2\u2026");
    QTest::newRow("combining mark takes none")
        << QStringLiteral("e\u0301") << 1 << 1 << QStringLiteral("e\u0301");
    // U+20000 is two QChars but one character of two cells, so with the x the width is 3.
    QTest::newRow("outside the basic plane")
        << QStringLiteral("\U00020000x") << 3 << 3 << QStringLiteral("\U00020000x");
}

void TestTerminalText::cells()
{
    QFETCH(QString, text);
    QFETCH(int, fit);
    QFETCH(int, width);
    QFETCH(QString, fitted);
    QCOMPARE(TerminalCells::width(text), width);
    QCOMPARE(TerminalCells::fitted(text, fit), fitted);
    // The result may be narrower than asked for: two of the kanji and the ellipsis take 5 cells of
    // 6, as a third kanji would need 7. padded() has to fill the rest to exactly 6.
    QVERIFY(TerminalCells::width(TerminalCells::fitted(text, fit)) <= fit);
    QCOMPARE(TerminalCells::width(TerminalCells::padded(text, fit)), fit);
    // With true the spaces go in front, so "bench-a" in 10 cells has three before it.
    QVERIFY(TerminalCells::padded(text, fit, true).endsWith(fitted));
}

void TestTerminalText::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(TextEscape::printable(text), shown);
}

void TestTerminalText::barsFitTheTerminal_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fails");
    QTest::newRow("80 columns") << 80 << "VM2612160001" << false;
    QTest::newRow("40 columns") << 40 << "VM2612160001" << false;
    QTest::newRow("20 columns") << 20 << "VM2612160001" << false;
    QTest::newRow("a path as the name") << 60 << "/dev/hidraw12-with-a-long-name" << false;
    QTest::newRow("wide characters") << 40 << QString::fromUtf8("更新更新更新更新") << false;
    QTest::newRow("failed, 80 columns") << 80 << "VM2612160001" << true;
    QTest::newRow("failed, 30 columns") << 30 << "VM2612160001" << true;
}

void TestTerminalText::barsFitTheTerminal()
{
    QFETCH(int, columns);
    QFETCH(QString, name);
    QFETCH(bool, fails);
    QString stream;
    QString errors;
    QTextStream out(&stream);
    QTextStream err(&errors);
    ProgressPrinter printer(ProgressPrinter::Mode::Terminal, out, err);
    printer.setColumns(columns);
    const ProgressPrinter::Monitor monitor{name, QString(), QStringLiteral("vmon:1")};
    const qint64 total = 913920;
    printer.progress(monitor, kAppBinType, ProgressErasing, 0, total);
    // Seven bars, from 1024 to 394240 bytes; the next step, 459776, would be past half of the
    // total, 456960.
    for (qint64 bytes = 1024; bytes < total / 2; bytes += 64 * 1024) {
        printer.progress(monitor, kAppBinType, ProgressWriting, bytes, total);
        // Every bar drawn so far fits: none wraps into a second line.
        for (const QString &line : screenLines(stream))
            QVERIFY2(ProgressPrinter::displayWidth(line) < columns, qPrintable(line));
    }
    printer.progress(monitor, kAppBinType, ProgressWriting, total / 2, total);
    if (fails) {
        UpdateReport report;
        report.code = ResultDeviceRefused;
        HistoryEntry row;
        row.path = monitor.path;
        row.serial = monitor.serial;
        row.setReport(report, QDateTime::currentDateTimeUtc());
        printer.result(monitor, row);
    }
    out.flush();
    const QStringList screen = screenLines(stream);
    QVERIFY(!screen.isEmpty());
    // The bar stays at the bottom, below the result line when there is one.
    const QString bar = screen.last();
    // Strictly less than the width, so the last column stays free.
    QVERIFY2(ProgressPrinter::displayWidth(bar) < columns, qPrintable(bar));
    // A narrow terminal may cut the name, so four characters of its fitted form are compared.
    QVERIFY2(bar.startsWith(ProgressPrinter::fitted(name, columns - 1).left(4)), qPrintable(bar));
    if (fails) {
        // Below 40 columns there may be no room for the word, so the 30-column row doesn't ask for
        // it. Speed and time left must be gone at either width.
        QVERIFY2(bar.contains(QLatin1String("failed")) || columns < 40, qPrintable(bar));
        QVERIFY2(!bar.contains(QLatin1String("KiB/s")) && !bar.contains(QLatin1String("left")),
                 qPrintable(bar));
        // The result line stands directly above the bar, with the report's code in brackets.
        QVERIFY2(screen.at(screen.size() - 2).contains(QLatin1String("failed (6)")),
                 qPrintable(screen.join(QLatin1Char('\n'))));
    }
}

QTEST_GUILESS_MAIN(TestTerminalText)
#include "tst_terminaltext.moc"
