// The service record through the real executable: `history receipt UID --pdf FILE` over rows in
// several states, each page read back as text (pdftotext) field by field, its QR code decoded
// from a picture of the page (pdftoppm, zbarimg), the safe writer's refusals, the Japanese page,
// and the same record from a throwaway PostgreSQL server.

#include "history/historyentry.h"
#include "history/updatehistory.h"
#include "pgcluster.h"
#include "programenvironment.h"
#include "testpolicy.h"

#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// A minute, in milliseconds, for one child process, twice what QProcess allows by default. run()
// reports a program that outlasts it as code -1.
constexpr int kRunTimeoutMs = 60000;
// The times on the page are Tokyo's: 2026-03-02T01:00Z is 10:00 there.
constexpr const char *kZone = "Asia/Tokyo";
// A picture sharp enough for a QR code of a uid and a SHA-256.
constexpr int kPictureDpi = 150;
// Sixty-four characters, the length of a SHA-256 in hex, with a different letter for each hash, so
// a page that prints one of them under another's label fails the comparison.
const QString kAppSha(64, QLatin1Char('a'));
const QString kLangSha(64, QLatin1Char('b'));
const QString kReleaseSha(64, QLatin1Char('c'));

struct Finished
{
    // Stays -1 when the program did not start, ran out of time or crashed, so no exit code that a
    // test expects can match it.
    int code = -1;
    QString out;
    QString err;
    // The program's stderr goes in last, so a "%1" inside it is left as it is and not taken for a
    // place marker.
    QString why() const { return QStringLiteral("exit %1; stderr: %2").arg(code).arg(err); }
};

using O = HistoryEntry::Outcome;
using V = HistoryEntry::Verification;

// The caller's arguments make the rows differ, along with a new uid and the code and message that
// follow from the outcome. The other values are constant, and fieldByField() compares the page
// with the same values written out, so a change here has to be made there too.
HistoryEntry entry(const QString &serial, O outcome, V verification, const QString &after)
{
    HistoryEntry e;
    e.started =
        QDateTime::fromString(QStringLiteral("2026-03-02T01:00:00.000Z"), Qt::ISODateWithMs);
    // 95 seconds after the start is 10:01:35 in Tokyo and "1 min 35 s" on the page. durationMs is
    // a field of its own and has to agree with it.
    e.finished = e.started.addSecs(95);
    e.durationMs = 95000;
    e.source = QStringLiteral("bench window");
    e.updaterVersion = QStringLiteral("1.4.0");
    e.buildTitle = QStringLiteral("test build");
    e.buildVersion = QStringLiteral("V2.3.6");
    e.buildLanguage = QStringLiteral("en");
    e.serial = serial;
    e.identityRead = true;
    e.model = 0x12;
    e.hwRevision = 0x41;
    e.firmwareBefore = QStringLiteral("V2.3.5");
    e.outcome = outcome;
    e.code = outcome == O::Failed ? 5 : 0;
    e.message = outcome == O::Failed ? QStringLiteral("The monitor refused frame 12.") : QString();
    e.verification = verification;
    e.firmwareAfter = after;
    e.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.appSha256 = kAppSha;
    e.langSha256 = kLangSha;
    e.station = QStringLiteral("bench-7");
    e.operatorId = QStringLiteral("alice");
    e.workOrder = QStringLiteral("WO-2026-0042");
    return e;
}

} // namespace

// QtTest runs initTestCase() first, then the tests in the order declared, once for each row of
// their _data slot if they have one. initTestCase() saves the fixture rows in a history file below
// m_home. The tests take a row from m_rows, have run() start the program on it, and compare what
// comes out with that row. If the fixture can't be built, no test runs.
class TestServiceRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fieldByField_data();
    void fieldByField();
    void qrCodeLeadsToTheRow();
    void pageSizes_data();
    void pageSizes();
    void refused_data();
    void refused();
    void inJapanese();
    void fromTheServer();

private:
    Finished run(const QStringList &arguments, const QString &home = QString(),
                 const QString &language = QString()) const;
    // The page's text as pdftotext -layout reads it.
    static QString textOf(const QString &pdf);
    // "Label   value" lines: the value of each label (a label that wraps lives on its first line).
    static QHash<QString, QString> fieldsOf(const QString &text);
    void needTools();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_home;
    QHash<QString, HistoryEntry> m_rows; // by the data row's name, as read back (uid and hash)
};

void TestServiceRecord::needTools()
{
    for (const char *tool : {"pdftotext", "pdftoppm", "pdfinfo", "zbarimg"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            UPDATER_SKIP_UNLESS_REQUIRED(
                "pdftotext, pdftoppm, pdfinfo and zbarimg are needed (poppler-utils, zbar-tools: "
                "scripts/install-deps.sh installs them)");
}

void TestServiceRecord::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_home = m_dir->filePath(QStringLiteral("station"));
    // This has to be the path the program works out for itself: run() points XDG_DATA_HOME at the
    // "data" folder below the station. Anywhere else, the program would not find the rows.
    const QString file =
        m_home + QStringLiteral("/data/vantor-updater/") + QLatin1String(UpdateHistory::kFileName);
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    HistoryEntry released = entry(QStringLiteral("VM-REL-1"), O::Ok, V::None, QString());
    released.releaseSha256 = kReleaseSha;
    released.releaseKey = QStringLiteral("key-2026");
    const QList<QPair<QString, HistoryEntry>> rows{
        {QStringLiteral("ok, verified"),
         entry(QStringLiteral("VM-OK-1"), O::Ok, V::Verified, QStringLiteral("V2.3.6"))},
        {QStringLiteral("failed"), entry(QStringLiteral("VM-FAIL-1"), O::Failed, V::None, {})},
        {QStringLiteral("ok, not back"), entry(QStringLiteral("VM-NB-1"), O::Ok, V::NotBack, {})},
        {QStringLiteral("ok, from a release"), released},
    };
    UpdateHistory history(file);
    for (const auto &row : rows) {
        UpdateHistory::WriteResult result;
        QVERIFY2(history.save(row.second, &result) > 0, qPrintable(result.error));
    }
    // The entries above don't have their hash yet, and save() takes them from a const list, so the
    // rows are read back to learn it.
    QList<HistoryEntry> written;
    QVERIFY(history.read(&written));
    for (const auto &row : rows)
        for (const HistoryEntry &each : qAsConst(written))
            if (each.uid == row.second.uid)
                m_rows.insert(row.first, each);
    QCOMPARE(m_rows.size(), rows.size());
    // A label that isn't on the page reads as an empty value, so with an empty hash here the "Row
    // hash" check would pass on a page that shows none.
    for (const HistoryEntry &each : qAsConst(m_rows))
        QVERIFY2(!each.rowHash.isEmpty(), "every fixture row is sealed into the chain");
}

Finished TestServiceRecord::run(const QStringList &arguments, const QString &home,
                                const QString &language) const
{
    QProcessEnvironment env = programEnvironment(QString());
    env.remove(QStringLiteral("LD_PRELOAD"));
    // These come from whoever runs the tests. A server named there could turn up in a case that
    // expects none, such as "no server configured".
    for (const char *name : {"VANTOR_HISTORY_SERVER", "PGPASSWORD", "PGPASSFILE", "PGSERVICE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("TZ"), QLatin1String(kZone));
    if (!language.isEmpty())
        env.insert(QStringLiteral("LANG"), language);
    const QString station = home.isEmpty() ? m_home : home;
    env.insert(QStringLiteral("XDG_DATA_HOME"), station + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), station + QStringLiteral("/config"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(UPDATER_EXECUTABLE),
                  QStringList{QStringLiteral("history"), QStringLiteral("receipt")} + arguments);
    Finished result;
    // A program that hangs is killed and then waited for, so that the QProcess isn't destroyed
    // while its process still runs. The result goes back with code -1 and empty texts.
    if (!process.waitForStarted() || !process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode() means nothing after a crash, so a crash counts as -1 as well.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Returns an empty string when pdftotext fails or takes too long, and the callers' checks then
// miss the title or the fields. The normalizing matters for a label such as 行の uid: its first
// character may come back as the radical U+2F8F, which NFKC turns into U+884C.
QString TestServiceRecord::textOf(const QString &pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"),
                                                QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitCode() != 0)
        return QString();
    // A CJK font draws an ideograph and its Kangxi radical with one glyph, and the PDF's map
    // back to text may name the radical: NFKC makes it the ideograph again.
    return QString::fromUtf8(process.readAllStandardOutput())
        .normalized(QString::NormalizationForm_KC);
}

// For the line "Serial number   VM-OK-1" the result holds "VM-OK-1" under "Serial number": the
// single space inside the label doesn't end it, because the gap must be at least two wide. A line
// that starts with a space or has no such gap is passed over, and a repeated label keeps its last
// value.
QHash<QString, QString> TestServiceRecord::fieldsOf(const QString &text)
{
    static const QRegularExpression line(QStringLiteral("^(\\S.*?\\S)\\s{2,}(\\S.*?)\\s*$"));
    QHash<QString, QString> fields;
    for (const QString &each : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(each);
        if (match.hasMatch())
            fields.insert(match.captured(1), match.captured(2));
    }
    return fields;
}

void TestServiceRecord::fieldByField_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("firmwareAfter");
    QTest::addColumn<QString>("verification");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("ok, verified") << "ok, verified"
                                  << "V2.3.6"
                                  << "Verified: after its restart the unit runs V2.3.6"
                                  << "Updated";
    // After a failed update no version can be given as installed, so the page has an em dash,
    // U+2014, and not an empty field.
    QTest::newRow("failed") << "failed" << QString(QChar(0x2014))
                            << "Not read again after the update"
                            << "Failed: The monitor refused frame 12.";
    // The row holds no version read afterwards, yet the update went through, so the page gives the
    // version that was sent and says that it was not read back.
    QTest::newRow("ok, not back") << "ok, not back"
                                  << "V2.3.6 (installed; not read back)"
                                  << "Not read: the unit did not come back from its restart in time"
                                  << "Updated";
    // The version text is that of the case above, and the verification tells the two apart:
    // V::None means no reading took place, V::NotBack that the unit did not return in time.
    QTest::newRow("ok, from a release") << "ok, from a release"
                                        << "V2.3.6 (installed; not read back)"
                                        << "Not read again after the update"
                                        << "Updated";
}

void TestServiceRecord::fieldByField()
{
    needTools();
    QFETCH(QString, row);
    QFETCH(QString, firmwareAfter);
    QFETCH(QString, verification);
    QFETCH(QString, outcome);
    const HistoryEntry e = m_rows.value(row);
    const QString pdf = m_dir->filePath(QStringLiteral("fields-%1.pdf").arg(e.serial));
    const Finished made = run({e.uid, QStringLiteral("--pdf"), pdf});
    QVERIFY2(made.code == 0, qPrintable(made.why()));
    QVERIFY2(made.out.contains(e.uid) && made.out.contains(pdf), qPrintable(made.out));
    struct stat seen = {};
    QCOMPARE(::stat(QFile::encodeName(pdf).constData(), &seen), 0);
    // The page names an operator, a serial number and a work order, so its owner alone may read
    // it. The mask drops the file type, and the comparison is exact: 0640 would fail just as 0644
    // would.
    QCOMPARE(seen.st_mode & 0777, mode_t(0600));

    const QString text = textOf(pdf);
    QVERIFY2(text.startsWith(QLatin1String("Service record")), qPrintable(text));
    const QHash<QString, QString> fields = fieldsOf(text);
    // Without a release the expected value is an empty string, which is also what fields.value()
    // gives for a label that isn't on the page.
    const bool released = !e.releaseSha256.isEmpty();
    const QList<QPair<QString, QString>> expected{
        {QStringLiteral("Serial number"), e.serial},
        {QStringLiteral("Model"), QStringLiteral("0x12")},
        {QStringLiteral("Hardware revision"), QStringLiteral("0x41")},
        {QStringLiteral("Firmware before"), QStringLiteral("V2.3.5")},
        {QStringLiteral("Firmware after"), firmwareAfter},
        {QStringLiteral("Firmware sent"), QStringLiteral("V2.3.6")},
        {QStringLiteral("Verification"), verification},
        {QStringLiteral("Outcome"), outcome},
        {QStringLiteral("Application package SHA-256"), kAppSha},
        {QStringLiteral("Language package SHA-256"), kLangSha},
        {QStringLiteral("Release file SHA-256"), released ? kReleaseSha : QString()},
        {QStringLiteral("Release key"), released ? QStringLiteral("key-2026") : QString()},
        {QStringLiteral("Station"), QStringLiteral("bench-7")},
        {QStringLiteral("Operator"), QStringLiteral("alice")},
        {QStringLiteral("Work order"), QStringLiteral("WO-2026-0042")},
        // Tokyo's time, and which one it is.
        {QStringLiteral("Started"), QStringLiteral("2026-03-02 10:00:00 UTC+09:00 (JST)")},
        {QStringLiteral("Ended"), QStringLiteral("2026-03-02 10:01:35 UTC+09:00 (JST)")},
        {QStringLiteral("Duration"), QStringLiteral("1 min 35 s")},
        {QStringLiteral("Updater"), QStringLiteral("1.4.0 (bench window)")},
        {QStringLiteral("Row uid"), e.uid},
        {QStringLiteral("Row hash"), e.rowHash},
    };
    // One arg() call fills the four places in a single pass, so a "%" in the page's text can't
    // upset the message.
    for (const auto &field : expected)
        QVERIFY2(fields.value(field.first) == field.second,
                 qPrintable(QStringLiteral("%1: \"%2\", expected \"%3\"\n%4")
                                .arg(field.first, fields.value(field.first), field.second, text)));
}

// Takes the code from the rendered page, as a scanner would, and holds it against the uid and hash
// read back from the history file.
void TestServiceRecord::qrCodeLeadsToTheRow()
{
    needTools();
    for (const HistoryEntry &e : qAsConst(m_rows)) {
        const QString pdf = m_dir->filePath(QStringLiteral("qr-%1.pdf").arg(e.serial));
        const Finished made = run({e.uid, QStringLiteral("--pdf"), pdf});
        QVERIFY2(made.code == 0, qPrintable(made.why()));
        // The name has no extension because pdftoppm adds ".png" itself, and -singlefile keeps it
        // from adding a page number too.
        const QString picture = m_dir->filePath(QStringLiteral("qr-%1").arg(e.serial));
        QCOMPARE(
            QProcess::execute(QStringLiteral("pdftoppm"),
                              {QStringLiteral("-png"), QStringLiteral("-singlefile"),
                               QStringLiteral("-r"), QString::number(kPictureDpi), pdf, picture}),
            0);
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"),
                                               picture + QStringLiteral(".png")});
        QVERIFY(zbar.waitForFinished(kRunTimeoutMs));
        // The whole output is compared, so a second code on the page would fail as well. trimmed()
        // takes off the line end that zbarimg adds.
        QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(),
                 QStringLiteral("uid=%1;hash=%2").arg(e.uid, e.rowHash));
    }
}

void TestServiceRecord::pageSizes_data()
{
    // An empty option means that --page-size is not passed and the locale decides.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("size");

    QTest::newRow("A4 asked for") << "a4" << QString() << "(A4)";
    QTest::newRow("Letter asked for") << "Letter" << QString() << "(letter)";
    QTest::newRow("Germany's locale") << QString() << "de_DE.UTF-8"
                                      << "(A4)";
    QTest::newRow("the US locale") << QString() << "en_US.UTF-8"
                                   << "(letter)";
}

void TestServiceRecord::pageSizes()
{
    needTools();
    QFETCH(QString, option);
    QFETCH(QString, language);
    QFETCH(QString, size);
    const HistoryEntry e = m_rows.value(QStringLiteral("ok, verified"));
    // The data rows share this path, so from the second one on the program has to replace the page
    // of the run before.
    const QString pdf = m_dir->filePath(QStringLiteral("size.pdf"));
    QStringList arguments{e.uid, QStringLiteral("--pdf"), pdf};
    if (!option.isEmpty())
        arguments << QStringLiteral("--page-size") << option;
    const Finished made = run(arguments, QString(), language);
    QVERIFY2(made.code == 0, qPrintable(made.why()));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    QVERIFY(info.waitForFinished(kRunTimeoutMs));
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(text));
    // A dot does not match a line end, so the size has to stand on the "Page size" line itself.
    // Without escape() the parentheses in "(A4)" would form a group and match nothing of their
    // own.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Page size:.*") +
                                              QRegularExpression::escape(size))),
             qPrintable(text));
}

// The exit code tells the kinds of refusal apart: 73 for something at the path that must not be
// written to, 69 for a row that isn't there, 64 for arguments that can't be used. Part of the
// message is checked as well.
void TestServiceRecord::refused_data()
{
    QTest::addColumn<QString>("target"); // what is at the path before
    QTest::addColumn<QString>("uid");    // "row": a fixture row's
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");

    const QString row = QStringLiteral("row");
    QTest::newRow("a symbolic link") << "symlink" << row << QStringList() << 73 << "symbolic link";
    QTest::newRow("a FIFO") << "fifo" << row << QStringList() << 73 << "FIFO";
    QTest::newRow("a folder") << "folder" << row << QStringList() << 73 << "folder";
    QTest::newRow("a device") << "device" << row << QStringList() << 73 << "device";
    QTest::newRow("no such row") << "none" << QUuid::createUuid().toString(QUuid::WithoutBraces)
                                 << QStringList() << 69 << "has no row";
    // This isn't in the form of a uid, so the answer is 64, not the 69 given for a well-formed uid
    // that has no row.
    QTest::newRow("not a uid") << "none"
                               << "12; DROP TABLE updates" << QStringList() << 64
                               << "is not a row's uid";
    // An empty uid makes refused() leave the argument out instead of passing an empty one.
    QTest::newRow("no uid") << "none" << QString() << QStringList() << 64 << "UID is missing";
    QTest::newRow("an unknown page size")
        << "none" << row << QStringList{QStringLiteral("--page-size"), QStringLiteral("A5")} << 64
        << "A4 or Letter";
    QTest::newRow("no server configured")
        << "none" << row << QStringList{QStringLiteral("--server")} << 64 << "history server";
}

void TestServiceRecord::refused()
{
    QFETCH(QString, target);
    QFETCH(QString, uid);
    QFETCH(QStringList, more);
    QFETCH(int, code);
    QFETCH(QString, said);
    // A folder for this data row alone, so the listing at the end can't show files from another
    // row.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("record.pdf"));
    const QString aside = dir.filePath(QStringLiteral("kept.txt"));
    const QByteArray kept = "the file the link points to\n";
    if (target == QLatin1String("symlink")) {
        QFile file(aside);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kept) == kept.size());
        file.close();
        QVERIFY(QFile::link(aside, path));
    } else if (target == QLatin1String("fifo")) {
        // An ordinary open for writing would block on a FIFO that has no reader. run() would then
        // stop the program at its time limit and return -1, not 73.
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {path}), 0);
    } else if (target == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (target == QLatin1String("device")) {
        path = QStringLiteral("/dev/null");
    }
    const QString wanted =
        uid == QLatin1String("row") ? m_rows.value(QStringLiteral("failed")).uid : uid;
    QStringList arguments{QStringLiteral("--pdf"), path};
    if (!wanted.isEmpty())
        arguments.prepend(wanted);
    const Finished made = run(arguments + more);
    QVERIFY2(made.code == code, qPrintable(made.why()));
    QVERIFY2(made.err.contains(said), qPrintable(made.err));
    // Writing through the link would change the text in kept.txt, and putting a new file in its
    // place would make isSymLink() false. Neither may happen.
    if (target == QLatin1String("symlink")) {
        QFile file(aside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kept);
        QVERIFY(QFileInfo(path).isSymLink());
    } else if (target == QLatin1String("none")) {
        // A refused uid, option or server must not leave an empty or half-written page behind.
        QVERIFY(!QFileInfo::exists(path));
    }
    // Nothing was left beside the path either.
    if (target != QLatin1String("device"))
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(name == QLatin1String("kept.txt") || name == QLatin1String("record.pdf"),
                     qPrintable(name));
}

void TestServiceRecord::inJapanese()
{
    needTools();
    // The failed row has an outcome whose first word is translated, while its serial and work
    // order are not.
    const HistoryEntry e = m_rows.value(QStringLiteral("failed"));
    const QString pdf = m_dir->filePath(QStringLiteral("ja.pdf"));
    const Finished made =
        run({e.uid, QStringLiteral("--pdf"), pdf}, QString(), QStringLiteral("ja_JP.UTF-8"));
    QVERIFY2(made.code == 0, qPrintable(made.why()));
    const QString text = textOf(pdf);
    const QHash<QString, QString> fields = fieldsOf(text);
    // The labels and the words are Japanese; what the record holds is as it was.
    QVERIFY2(text.startsWith(QStringLiteral("サービス記録")), qPrintable(text));
    QCOMPARE(fields.value(QStringLiteral("シリアル番号")), e.serial);
    QCOMPARE(fields.value(QStringLiteral("作業指示")), QStringLiteral("WO-2026-0042"));
    QCOMPARE(fields.value(QStringLiteral("行の uid")), e.uid);
    QVERIFY2(fields.value(QStringLiteral("結果")).startsWith(QStringLiteral("失敗")),
             qPrintable(text));
}

// Pushes the fixture rows to a server, then asks for one of them from a station that has no
// history. The local request has to fail first, or the page made by the second request would not
// show that the row came from the server.
void TestServiceRecord::fromTheServer()
{
    needTools();
    const auto cluster = std::make_unique<PgCluster>();
    if (!cluster->isRunning()) {
        const QByteArray why = cluster->skipReason().toUtf8();
        if (testpolicy::everyTestRequired())
            QFAIL(why.constData());
        QSKIP(why.constData());
    }
    QString error;
    const QString database = QStringLiteral("records");
    QVERIFY2(cluster->createDatabase(database, &error), qPrintable(error));
    const QString owner =
        cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    // The order matters: the database is set up before rows are pushed into it. Both steps get the
    // fixture station's folders, so push finds the rows that initTestCase() saved. run() can't be
    // used, as it puts `history receipt` in front.
    for (const char *step : {"init-server", "push"}) {
        QProcessEnvironment env = programEnvironment(QString());
        QProcess process;
        env.remove(QStringLiteral("LD_PRELOAD"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(UPDATER_EXECUTABLE),
                      {QStringLiteral("history"), QLatin1String(step),
                       QStringLiteral("--history-server"), owner});
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }
    // A station with no file of its own reads the row from the server.
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    const HistoryEntry e = m_rows.value(QStringLiteral("ok, from a release"));
    const QString pdf = m_dir->filePath(QStringLiteral("server.pdf"));
    const Finished local = run({e.uid, QStringLiteral("--pdf"), pdf}, elsewhere);
    QVERIFY2(local.code == 69, qPrintable(local.why()));
    // The uid is asked for in upper case, and the "Row uid" check below wants it back on the page
    // as it was stored.
    const Finished made =
        run({e.uid.toUpper(), QStringLiteral("--pdf"), pdf, QStringLiteral("--server"),
             QStringLiteral("--history-server"), owner},
            elsewhere);
    QVERIFY2(made.code == 0, qPrintable(made.why()));
    const QHash<QString, QString> fields = fieldsOf(textOf(pdf));
    QCOMPARE(fields.value(QStringLiteral("Serial number")), e.serial);
    QCOMPARE(fields.value(QStringLiteral("Release file SHA-256")), kReleaseSha);
    QCOMPARE(fields.value(QStringLiteral("Work order")), QStringLiteral("WO-2026-0042"));
    QCOMPARE(fields.value(QStringLiteral("Row uid")), e.uid);
    // The hash sealed into the local file has to come back from PostgreSQL unchanged.
    QCOMPARE(fields.value(QStringLiteral("Row hash")), e.rowHash);
}

QTEST_GUILESS_MAIN(TestServiceRecord)
#include "tst_servicerecord.moc"
