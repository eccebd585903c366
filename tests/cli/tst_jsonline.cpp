// The history's JSON lines are written by hand for speed; a reader must get exactly the bytes
// QJsonDocument writes for the same fields, whatever a monitor or a file put in the text.

#include "cli/jsonline.h"

#include <QtTest>

#include <limits>

using Fields = ResultFields::Fields;
// Lets a QVariant hold Fields, which addColumn<Fields> and QFETCH need to carry a row from the
// data function to the test.
Q_DECLARE_METATYPE(Fields)

class TestJsonLine : public QObject
{
    Q_OBJECT

private slots:
    void writesWhatQJsonDocumentWrites_data();
    void writesWhatQJsonDocumentWrites();
    void linesFollowTheLayoutsOrder();
};

void TestJsonLine::writesWhatQJsonDocumentWrites_data()
{
    QTest::addColumn<Fields>("fields");
    // Puts the value under one fixed key, so the string rows differ only in the text to be
    // escaped.
    const auto text = [](const QString &value) {
        return Fields{{QStringLiteral("serial"), value}};
    };
    QTest::newRow("plain") << text(QStringLiteral("VT24-104999"));
    QTest::newRow("empty") << text(QLatin1String(""));
    QTest::newRow("null string") << text(QString());
    QTest::newRow("quote and backslash") << text(QStringLiteral("a\"b\\c\"\\"));
    QTest::newRow("named escapes") << text(QStringLiteral("\b\f\n\r\t"));
    // Built in a loop because the range starts at U+0000; a QString carries its length, so the NUL
    // does not end it. The row holds 32 characters, 0x00 to 0x1f.
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    QTest::newRow("every C0 control") << text(controls);
    // The literal is split before "2J" because a hex escape takes in every hex digit that follows:
    // unsplit, \x9b would swallow the 2.
    QTest::newRow("DEL and C1") << text(QString::fromUtf8("\x7f\xc2\x80\xc2\x9b"
                                                          "2J"));
    QTest::newRow("slash") << text(QStringLiteral("/dev/hidraw0 </script>"));
    QTest::newRow("non-ASCII") << text(QString::fromUtf8("日本語 façade ÿ"));
    QTest::newRow("outside the BMP") << text(QString::fromUtf8("tick \xf0\x9f\x98\x80 tock"));
    QTest::newRow("line and paragraph separators")
        << text(QString::fromUtf8("\xe2\x80\xa8\xe2\x80\xa9"));
    // A surrogate without its partner has no valid UTF-8 form, so the writer has to match whatever
    // QJsonDocument puts in its place.
    QTest::newRow("lone high surrogate") << text(QString(QChar(0xd800)) + QStringLiteral("x"));
    QTest::newRow("lone low surrogate at the end") << text(QStringLiteral("x") + QChar(0xdc00));
    // The emoji is itself a high and a low surrogate, so the text holds two high ones in a row.
    // The first must not be paired with the second, or the real pair is lost.
    QTest::newRow("pair after a lone high surrogate")
        << text(QString(QChar(0xd800)) + QString::fromUtf8("\xf0\x9f\x98\x80"));
    QTest::newRow("mixed runs") << text(QString::fromUtf8("a\xc3\xa9\"\xc3\xa9\n\xe2\x82\xac"
                                                          "b"));
    QTest::newRow("numbers, bool, null") << Fields{{"int", 42},
                                                   {"negative", -7},
                                                   {"long", qint64(1290000)},
                                                   {"large", qint64(1) << 60},
                                                   {"double", 2.5},
                                                   {"integral double", 3.0},
                                                   {"tiny", 1e-300},
                                                   {"true", true},
                                                   {"false", false},
                                                   {"null", QVariant()}};
    // The int minimum, -2147483648, has no positive counterpart in int, so a writer that negates
    // first would overflow. The exact limits are 9007199254740991 and its negative, where a double
    // still tells neighbouring integers apart.
    QTest::newRow("integer extremes") << Fields{{"int min", std::numeric_limits<int>::min()},
                                                {"int max", std::numeric_limits<int>::max()},
                                                {"zero", 0},
                                                {"long zero", qint64(0)},
                                                {"largest exact", (qint64(1) << 53) - 1},
                                                {"smallest exact", -((qint64(1) << 53) - 1)},
                                                {"negative long", qint64(-1290000)}};
    // QJsonObject sorts its keys, so the expected order is Zulu, _under, app_bytes_sent, outcome,
    // started: capitals come before the underscore, and that before small letters.
    QTest::newRow("keys out of order")
        << Fields{{"started", QStringLiteral("2026-12-17T01:55:57.517Z")},
                  {"app_bytes_sent", 1},
                  {"Zulu", 2},
                  {"_under", 3},
                  {"outcome", QStringLiteral("ok")}};
    QTest::newRow("key that needs escaping") << Fields{{QStringLiteral("a\"b\n"), 1}};
    QTest::newRow("no fields") << Fields{};
}

void TestJsonLine::writesWhatQJsonDocumentWrites()
{
    QFETCH(Fields, fields);
    QByteArray written;
    // The same fields serve as layout and as line. The expected bytes come from Qt at run time, so
    // no row states its own output.
    JsonLine(fields).append(fields, &written);
    QCOMPARE(written, QJsonDocument(ResultFields::object(fields)).toJson(QJsonDocument::Compact));
}

// Lines after the first are written in the first's key order, with their own values.
void TestJsonLine::linesFollowTheLayoutsOrder()
{
    // The values here are placeholders of other types than the lines carry: code is null in the
    // layout but 0 in the first line. The fields of each line are given in the layout's order, not
    // in the sorted order of the output.
    const Fields layout{{"serial", QString()}, {"code", QVariant()}, {"app", QVariant()}};
    const JsonLine line(layout);
    QByteArray written;
    line.append(Fields{{"serial", QStringLiteral("S1")}, {"code", 0}, {"app", true}}, &written);
    // append() adds to what the array already holds and writes no line end itself, so the
    // separator comes from here.
    written += '\n';
    line.append(Fields{{"serial", QStringLiteral("S2")}, {"code", QVariant()}, {"app", 5}},
                &written);
    QCOMPARE(written, QByteArray("{\"app\":true,\"code\":0,\"serial\":\"S1\"}\n"
                                 "{\"app\":5,\"code\":null,\"serial\":\"S2\"}"));
}

QTEST_GUILESS_MAIN(TestJsonLine)
#include "tst_jsonline.moc"
