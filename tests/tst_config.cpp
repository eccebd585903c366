/*
 * Writes small INI files into a temporary directory, reads each back through Config and compares
 * the getters with the values expected. Each _data function fills a table, and Qt Test runs the
 * test of the same name once for each row. The tests share only the directory and a file counter,
 * so none depends on another having run. The last table skips the files and hands codes straight
 * to DevFilter::modelName().
 */
#include "config/config.h"
#include "config/devfilter.h"

#include <QTemporaryDir>
#include <QtTest>

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void shippedFile();
    void missingFileGivesDefaults();
    void hwType_data();
    void hwType();
    void boolTexts_data();
    void boolTexts();
    void hwLimit_data();
    void hwLimit();
    void keysInOtherSectionsAreIgnored();
    void packageSelection_data();
    void packageSelection();
    void titleAndModel_data();
    void titleAndModel();
    void modelNameTable_data();
    void modelNameTable();

private:
    // Writes an INI file and reads it back through Config.
    QString writeIni(const QByteArray &text);
    QTemporaryDir m_dir;
    int m_files = 0;
};

QString TestConfig::writeIni(const QByteArray &text)
{
    // The counter goes up before it is used, so the files are config-1.ini, config-2.ini and so
    // on, and no case reads text left by another.
    const QString path = m_dir.filePath(QStringLiteral("config-%1.ini").arg(++m_files));
    QFile file(path);
    // A short write counts as a failure too: a cut-off file would make the later comparisons
    // misleading.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    // The file is still open here; its destructor flushes and closes it on return, before the
    // caller's Config reads the path.
    return path;
}

void TestConfig::shippedFile()
{
    // SOURCE_DIR is joined to the path as adjacent literals, so the build must define it as a
    // quoted string.
    const QString path = QStringLiteral(SOURCE_DIR "/resources/config.ini");
    // The size pins the file byte for byte in length: even a change of line endings fails here,
    // before a value is looked at.
    QCOMPARE(QFileInfo(path).size(), 151);

    const Config config(path, nullptr);
    QCOMPARE(config.updateApp(), true);
    QCOMPARE(config.updateLang(), true);
    QCOMPARE(config.version(), QStringLiteral("V2.3.6"));
    QCOMPARE(config.language(), QStringLiteral("JP"));
    QCOMPARE(config.hwType(), 0x1200);
    QCOMPARE(config.guideImage(), QStringLiteral("banner-1.png"));
    QCOMPARE(config.hwLimit(), 0);
    QCOMPARE(config.appTitle(), QStringLiteral("Vantor Updater"));
    QCOMPARE(config.modelName(), QStringLiteral("Vantor Brevo"));
}

void TestConfig::missingFileGivesDefaults()
{
    // Nothing creates this file. The hardware type falls back to 0, which is itself a code in the
    // name table, so the model is "Vantor Orvel" and not "Unknown".
    const Config config(m_dir.filePath(QStringLiteral("absent.ini")), nullptr);
    QCOMPARE(config.updateApp(), false);
    QCOMPARE(config.updateLang(), false);
    QCOMPARE(config.version(), QString());
    QCOMPARE(config.language(), QString());
    QCOMPARE(config.hwType(), 0);
    QCOMPARE(config.guideImage(), QString());
    QCOMPARE(config.hwLimit(), 0);
    QCOMPARE(config.appTitle(), QStringLiteral("Vantor Updater"));
    QCOMPARE(config.modelName(), QStringLiteral("Vantor Orvel"));
}

// The text is read as hexadecimal with or without a prefix: "1200" gives 0x1200, which is 4608.
// Text that cannot be read, or does not fit an int, gives 0, the same as a missing key.
void TestConfig::hwType_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("prefixed") << QByteArray("0x1200") << 0x1200;
    QTest::newRow("upper-case prefix") << QByteArray("0X0400") << 0x0400;
    QTest::newRow("no prefix is still hex") << QByteArray("1200") << 0x1200;
    QTest::newRow("not a hex digit") << QByteArray("0x12G0") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("largest int") << QByteArray("7FFFFFFF") << 0x7FFFFFFF;
    // 0x80000000 is one more than the largest int; it must give 0 and not wrap round to a negative
    // number.
    QTest::newRow("beyond 32-bit signed") << QByteArray("80000000") << 0;
    QTest::newRow("far beyond") << QByteArray("0x123456789") << 0;
    QTest::newRow("negative") << QByteArray("-100") << -0x100;
    QTest::newRow("trailing tabs") << QByteArray("0x1200\t\t\t\t") << 0x1200;
}

void TestConfig::hwType()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    // The value is spliced in raw, so the trailing tabs and the empty text reach the parser just
    // as a user's file would hold them.
    const Config config(writeIni("[General]\r\nhwtype=" + value + "\r\n"), nullptr);
    QCOMPARE(config.hwType(), expected);
}

// Only an empty text, "0", "false" in whatever case and a missing key are false, the rule
// QVariant::toBool() has for strings. Words such as "no" and "off" therefore switch the update on.
void TestConfig::boolTexts_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << QByteArray("updateapp=true") << true;
    QTest::newRow("no counts as true") << QByteArray("updateapp=no") << true;
    QTest::newRow("off counts as true") << QByteArray("updateapp=off") << true;
    QTest::newRow("FALSE") << QByteArray("updateapp=FALSE") << false;
    QTest::newRow("0") << QByteArray("updateapp=0") << false;
    QTest::newRow("empty") << QByteArray("updateapp=") << false;
    // The section holds only the other flag, so the result is the default and not the neighbour's
    // true.
    QTest::newRow("missing") << QByteArray("updatelang=true") << false;
}

void TestConfig::boolTexts()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, expected);
    const Config config(writeIni("[General]\r\n" + line + "\r\n"), nullptr);
    QCOMPARE(config.updateApp(), expected);
}

// Unlike the hardware type this number is decimal, so "0x2" gives 0 instead of 2. A negative limit
// passes through unchanged.
void TestConfig::hwLimit_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("two") << QByteArray("2") << 2;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    QTest::newRow("hex is not decimal") << QByteArray("0x2") << 0;
    QTest::newRow("words") << QByteArray("two") << 0;
    // 2147483648 is the largest int plus one.
    QTest::newRow("beyond 32-bit") << QByteArray("2147483648") << 0;
}

void TestConfig::hwLimit()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    const Config config(writeIni("[General]\r\nhwlimit=" + value + "\r\n"), nullptr);
    QCOMPARE(config.hwLimit(), expected);
}

void TestConfig::keysInOtherSectionsAreIgnored()
{
    // The language under [General] shows that the file was read; without it the defaults below
    // could also come from a file that failed to open.
    const Config config(writeIni("[Build]\r\nupdateapp=true\r\nhwtype=0x1200\r\nversion=V9\r\n"
                                 "[General]\r\nlanguage=EN\r\n"),
                        nullptr);
    QCOMPARE(config.updateApp(), false);
    QCOMPARE(config.hwType(), 0);
    QCOMPARE(config.version(), QString());
    QCOMPARE(config.language(), QStringLiteral("EN"));
}

// A language package alone makes both getters false, exactly as no flags do, so two false answers
// do not prove that updatelang is off.
void TestConfig::packageSelection_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<bool>("appOnly");
    QTest::addColumn<bool>("appAndLang");
    QTest::newRow("both") << QByteArray("updateapp=true\r\nupdatelang=true") << false << true;
    QTest::newRow("application only")
        << QByteArray("updateapp=true\r\nupdatelang=false") << true << false;
    QTest::newRow("language only")
        << QByteArray("updateapp=false\r\nupdatelang=true") << false << false;
    QTest::newRow("neither") << QByteArray() << false << false;
}

void TestConfig::packageSelection()
{
    QFETCH(QByteArray, flags);
    QFETCH(bool, appOnly);
    QFETCH(bool, appAndLang);
    const Config config(writeIni("[General]\r\n" + flags + "\r\n"), nullptr);
    QCOMPARE(config.updateAppOnly(), appOnly);
    QCOMPARE(config.updateAppAndLang(), appAndLang);
}

void TestConfig::titleAndModel_data()
{
    QTest::addColumn<QByteArray>("hwtype");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("model");
    QTest::newRow("Celvane build") << QByteArray("0x0400") << "Celvane Updater"
                                   << "Celvane";
    // The title follows the whole code, not its high byte: 0x0401 differs from the row above only
    // in its low byte and loses both the Celvane title and the model name.
    QTest::newRow("low byte set") << QByteArray("0x0401") << "Vantor Updater"
                                  << "Unknown";
    QTest::newRow("shipped build") << QByteArray("0x1200") << "Vantor Updater"
                                   << "Vantor Brevo";
}

void TestConfig::titleAndModel()
{
    QFETCH(QByteArray, hwtype);
    QFETCH(QString, title);
    QFETCH(QString, model);
    const Config config(writeIni("[General]\r\nhwtype=" + hwtype + "\r\n"), nullptr);
    QCOMPARE(config.appTitle(), title);
    QCOMPARE(config.modelName(), model);
}

void TestConfig::modelNameTable_data()
{
    QTest::addColumn<int>("hwType");
    QTest::addColumn<QString>("name");
    // The table rows are named by code and not by model, because 0x0000 and 0x0700 share one name.
    const struct
    {
        int code;
        const char *name;
    } known[] = {{0x0000, "Vantor Orvel"}, {0x0100, "Vantor Pelka"}, {0x0200, "Vantor Lorsk"},
                 {0x0300, "Vantor Rendo"}, {0x0400, "Celvane"},      {0x0500, "Vantor Tissa"},
                 {0x0600, "Quorvix"},      {0x0700, "Vantor Orvel"}, {0x0800, "Vantor Mirel"},
                 {0x0900, "Talmaro"},      {0x1000, "0X10"},         {0x1100, "FDA(0X11)"},
                 {0x1200, "Vantor Brevo"}, {0x1300, "Vantor Wexa"},  {0x3100, "Vantor Zeph"}};
    for (const auto &entry : known)
        QTest::addRow("0x%04x", entry.code) << entry.code << QString::fromLatin1(entry.name);

    const QString unknown = QStringLiteral("Unknown");
    // Codes inside the table's range that have no name: six here, 0x0A00 to 0x0F00, and 29 in the
    // next loop, 0x1400 to 0x3000.
    for (int code = 0x0A00; code <= 0x0F00; code += 0x100)
        QTest::addRow("gap 0x%04x", code) << code << unknown;
    for (int code = 0x1400; code <= 0x3000; code += 0x100)
        QTest::addRow("gap 0x%04x", code) << code << unknown;
    QTest::newRow("above the table") << 0x3200 << unknown;
    // The low byte is zero here, as it is in the negative row, so these two must be refused for
    // their range and not for their low byte.
    QTest::newRow("far above") << 0x7FFFFF00 << unknown;
    QTest::newRow("non-zero low byte") << 0x1201 << unknown;
    QTest::newRow("negative") << -0x100 << unknown;
}

void TestConfig::modelNameTable()
{
    QFETCH(int, hwType);
    QFETCH(QString, name);
    QCOMPARE(DevFilter::modelName(hwType), name);
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
