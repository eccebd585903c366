// Each station's rows as a chain in the station's own file: sealed when a row ends, never changed
// afterwards, and every change, removal or insertion made behind the program's back shows.

#include "filetamper.h"
#include "history/historychain.h"
#include "history/historyschema.h"
#include "history/updatehistory.h"
#include "samplerow.h"
#include "update/exitcode.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Fault = HistoryChain::Fault;

HistoryEntry finishedEntry(const QString &serial, int minutesAgo,
                           const QString &station = QStringLiteral("desk"))
{
    HistoryEntry entry = sampleRow(
        serial, QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00.250Z"), Qt::ISODateWithMs)
                    .addSecs(-60 * minutesAgo));
    entry.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.station = station;
    return entry;
}

// Every row of the file in the order it was written.
QList<HistoryEntry> rowsOf(const UpdateHistory &history)
{
    QList<HistoryEntry> rows;
    UpdateHistory::Filter filter;
    // The tests address rows by position, so at(0) must be the row that was saved first.
    filter.inWrittenOrder = true;
    QString error;
    if (!history.readEach(
            filter,
            [&rows](const HistoryEntry &entry) {
                // True asks for the next row, so the whole file is read.
                rows << entry;
                return true;
            },
            &error))
        qWarning("%s", qPrintable(error));
    // A failed read has been logged above and yields the rows gathered until then; the checks on
    // the number of rows catch it.
    return rows;
}

// The breaks found in the file, each as "row fault" with the row's place in `uids`.
QStringList breaksIn(const UpdateHistory &history, const QStringList &uids)
{
    // The checker takes one row at a time, and its breaks are read only after the last row: a link
    // can be judged only when all the rows are known.
    HistoryChain::Checker checker;
    for (const HistoryEntry &entry : rowsOf(history))
        checker.add(entry);
    QStringList found;
    for (const HistoryChain::Break &each : checker.breaks()) {
        // A row whose uid is not in the list is named by the uid itself. That is how the row
        // inserted as "new" shows up, and why an empty list will do where no break is expected.
        const int row = uids.indexOf(each.uid);
        found << (row < 0 ? each.uid : QString::number(row)) + QLatin1Char(' ') +
                     HistoryChain::faultName(each.fault);
    }
    // Sorted, so that a comparison does not depend on the order in which the checker reports.
    found.sort();
    return found;
}

} // namespace

class TestHistoryChain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void canonicalFormIsTheDocumentedOne();
    void rowsJoinTheChainWhenTheyEnd();
    void eachStationHasItsOwnChain();
    void sealedRowKeepsItsPlace();
    void readBackIsAppendedOnce();
    void tamperedReadBackShows_data();
    void tamperedReadBackShows();
    void interruptedRowJoinsOnceKnown();
    void rowsFromBeforeTheChain();
    void tamperedFileShowsItsBreaks_data();
    void tamperedFileShowsItsBreaks();
    void versionSetBackIsDamage();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }
    // Three ended rows of station "desk", written in order; their uids.
    QStringList threeRows(UpdateHistory &history);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHistoryChain::init()
{
    // Replacing the pointer deletes the previous test's directory together with its database, so
    // no chain carries over.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QStringList TestHistoryChain::threeRows(UpdateHistory &history)
{
    QStringList uids;
    for (int row = 0; row < 3; ++row) {
        // The rows start 30, 29 and 28 minutes before the fixed time, so their start times rise in
        // the order they are written.
        const HistoryEntry entry = finishedEntry(QStringLiteral("SN-%1").arg(row), 30 - row);
        // save() gives the row's id, which is above zero on success. A failure returns an empty
        // list, and the caller's check for three uids stops the test.
        if (history.save(entry) <= 0)
            return {};
        uids << entry.uid;
    }
    return uids;
}

void TestHistoryChain::canonicalFormIsTheDocumentedOne()
{
    HistoryEntry entry = finishedEntry(QStringLiteral("SN-7"), 0);
    entry.uid = QStringLiteral("3f2b8c1e-0000-4000-8000-00000000abcd");
    entry.prevHash = QString(64, QLatin1Char('a'));
    entry.operatorId = QStringLiteral("Ōta");
    const QByteArray form = HistoryChain::canonical(entry);
    // prev_hash first, then the columns in the table's order, each "name length value\n"; a
    // length in bytes; NULL and an empty text alike.
    QVERIFY2(form.startsWith("prev_hash 64 " + QByteArray(64, 'a') +
                             "\nuid 36 3f2b8c1e-0000-4000-8000-00000000abcd\n"
                             "started 24 2026-03-01T10:00:00.250Z\n"
                             "finished 24 2026-03-01T10:00:23.250Z\n"
                             "duration_ms 5 23000\n"),
             form.constData());
    QVERIFY2(form.contains("\nmodel 2 18\nhw_revision 2 65\n"), form.constData());
    QVERIFY2(form.contains("\nstate 2 ok\ncode 1 0\nmessage 0 \n"), form.constData());
    QVERIFY2(form.contains("\noperator 4 \xc5\x8cta\nstation 4 desk\n"), form.constData());
    QVERIFY2(form.endsWith("\nstation 4 desk\n"), form.constData());
    // Nothing of the file's own: who wrote it, whether it was pushed.
    QVERIFY(!form.contains("owner_"));
    QVERIFY(!form.contains("pushed"));
    QCOMPARE(
        HistoryChain::hash(entry),
        QString::fromLatin1(QCryptographicHash::hash(form, QCryptographicHash::Sha256).toHex()));

    // A text a row holds without its identity is hashed as it is stored, so a change to it shows.
    HistoryEntry bare = entry;
    bare.identityRead = false;
    bare.firmwareBefore = QStringLiteral("-2+3");
    QVERIFY2(HistoryChain::canonical(bare).contains("\nmodel 0 \nhw_revision 0 \nfirmware_before 4 "
                                                    "-2+3\n"),
             HistoryChain::canonical(bare).constData());
}

void TestHistoryChain::rowsJoinTheChainWhenTheyEnd()
{
    UpdateHistory history(path());
    HistoryEntry first = finishedEntry(QStringLiteral("SN-1"), 10);
    first.outcome = HistoryEntry::Outcome::Running;
    first.finished = QDateTime();
    first.id = history.save(first);
    QVERIFY(first.id > 0);
    HistoryEntry waiting = finishedEntry(QStringLiteral("SN-2"), 5);
    waiting.verifyUntil = QDateTime::currentDateTimeUtc().addSecs(3600);
    QVERIFY(history.save(waiting) > 0);
    QList<HistoryEntry> rows = rowsOf(history);
    QCOMPARE(rows.size(), 2);
    QVERIFY2(!rows.at(0).sealed, "a running row is not sealed");
    // Ended, it is sealed at once, whatever read after the restart it still waits for.
    QVERIFY(rows.at(1).sealed);
    QCOMPARE(rows.at(1).prevHash, QString());
    QCOMPARE(rows.at(1).rowHash, HistoryChain::hash(rows.at(1)));
    QCOMPARE(rows.at(1).rowHash.size(), 64);

    first.outcome = HistoryEntry::Outcome::Ok;
    first.finished = first.started.addSecs(20);
    QCOMPARE(history.save(first), first.id);
    const HistoryEntry second = finishedEntry(QStringLiteral("SN-3"), 1);
    QVERIFY(history.save(second) > 0);

    rows = rowsOf(history);
    QCOMPARE(rows.size(), 3);
    // In the order they ended, not the order they began.
    QCOMPARE(rows.at(0).prevHash, rows.at(1).rowHash);
    QCOMPARE(rows.at(0).rowHash, HistoryChain::hash(rows.at(0)));
    QCOMPARE(rows.at(2).prevHash, rows.at(0).rowHash);
    QCOMPARE(rows.at(2).rowHash, HistoryChain::hash(rows.at(2)));
    QCOMPARE(breaksIn(history, {}), QStringList());
}

void TestHistoryChain::eachStationHasItsOwnChain()
{
    UpdateHistory history(path());
    // Written in turns, so rows 0 and 2 belong to one station, 1 and 3 to the other.
    for (const char *station : {"desk", "lab", "desk", "lab"})
        QVERIFY(history.save(finishedEntry(QStringLiteral("SN"), 1, QLatin1String(station))) > 0);
    const QList<HistoryEntry> rows = rowsOf(history);
    QCOMPARE(rows.size(), 4);
    // The first row of the second station starts afresh although a sealed row stands before it in
    // the file.
    QCOMPARE(rows.at(1).prevHash, QString());
    QCOMPARE(rows.at(2).prevHash, rows.at(0).rowHash);
    QCOMPARE(rows.at(3).prevHash, rows.at(1).rowHash);
    HistoryChain::Checker checker;
    for (const HistoryEntry &entry : rows)
        checker.add(entry);
    const QList<HistoryChain::Chain> chains = checker.chains();
    QCOMPARE(chains.size(), 2);
    QCOMPARE(chains.at(0).station, QStringLiteral("desk"));
    QCOMPARE(chains.at(0).chained, 2);
    // The end of a chain is the row no other row links to: row 2 for one station, row 3 for the
    // other.
    QCOMPARE(chains.at(0).lastUids, QStringList(rows.at(2).uid));
    QCOMPARE(chains.at(1).lastUids, QStringList(rows.at(3).uid));
}

void TestHistoryChain::sealedRowKeepsItsPlace()
{
    UpdateHistory history(path());
    HistoryEntry entry = finishedEntry(QStringLiteral("SN-1"), 1);
    entry.id = history.save(entry);
    QVERIFY(entry.id > 0);
    // value(0) gives a blank entry if the file has no rows, so the next check fails instead of the
    // program crashing.
    const HistoryEntry sealed = rowsOf(history).value(0);
    QVERIFY(!sealed.rowHash.isEmpty());

    // A late write of the same row (a verification after the row went out) leaves it as it was.
    entry.setVerified(QStringLiteral("V2.3.6"));
    // The refused change is not an error: save() still returns the id of the row.
    QCOMPARE(history.save(entry), entry.id);
    const QList<HistoryEntry> rows = rowsOf(history);
    QCOMPARE(rows.size(), 1);
    // The verification was dropped, not stored; stored beside the old hash it would show as a
    // changed row.
    QCOMPARE(rows.at(0).verification, HistoryEntry::Verification::None);
    QCOMPARE(rows.at(0).rowHash, sealed.rowHash);
    QCOMPARE(breaksIn(history, {}), QStringList());
}

// The row is sealed as it ended; the read after the restart that comes later is appended with a
// hash of its own, once, and the row's own hash and place stay as they were.
void TestHistoryChain::readBackIsAppendedOnce()
{
    UpdateHistory history(path());
    HistoryEntry entry = finishedEntry(QStringLiteral("SN-1"), 1);
    entry.verifyUntil = QDateTime::currentDateTimeUtc().addSecs(3600);
    entry.id = history.save(entry);
    QVERIFY(entry.id > 0);
    const HistoryEntry sealed = rowsOf(history).value(0);
    QVERIFY(sealed.sealed);
    QVERIFY(sealed.readBackHash.isEmpty());
    QVERIFY(!sealed.settled(QDateTime::currentDateTimeUtc()));

    // Another version than the build's: the read turns the ok's code into "not taken".
    entry.setVerified(QStringLiteral("V9.9.9"));
    QCOMPARE(history.save(entry), entry.id);
    HistoryEntry read = rowsOf(history).value(0);
    QCOMPARE(read.rowHash, sealed.rowHash);
    QCOMPARE(read.prevHash, sealed.prevHash);
    QCOMPARE(read.firmwareAfter, QStringLiteral("V9.9.9"));
    QCOMPARE(read.verification, HistoryEntry::Verification::NotTaken);
    QCOMPARE(read.code, ExitCode::kNotTaken);
    QVERIFY(!read.verifyUntil.isValid());
    QCOMPARE(read.readBackHash, HistoryChain::readBackHash(read));
    QCOMPARE(HistoryChain::hash(read), sealed.rowHash);
    QVERIFY(read.settled(QDateTime::currentDateTimeUtc()));

    // The wait is over: a second read changes nothing.
    HistoryEntry again = entry;
    again.setVerified(entry.buildVersion);
    QCOMPARE(history.save(again), entry.id);
    read = rowsOf(history).value(0);
    QCOMPARE(read.firmwareAfter, QStringLiteral("V9.9.9"));
    QCOMPARE(read.code, ExitCode::kNotTaken);

    // The next row follows the first as it was sealed.
    QVERIFY(history.save(finishedEntry(QStringLiteral("SN-2"), 0)) > 0);
    QCOMPARE(rowsOf(history).value(1).prevHash, sealed.rowHash);
    QCOMPARE(breaksIn(history, {}), QStringList());
}

void TestHistoryChain::tamperedReadBackShows_data()
{
    QTest::addColumn<QString>("tampering");
    QTest::addColumn<QString>("expected"); // the first row's break; empty for none

    QTest::newRow("untouched") << QString() << QString();
    QTest::newRow("another firmware read")
        << QStringLiteral("UPDATE updates SET firmware_after = 'V2.3.6' WHERE id = 1")
        << QStringLiteral("readback-changed");
    QTest::newRow("a read that failed made verified")
        << QStringLiteral("UPDATE updates SET verification = 'verified', code = 0 WHERE id = 1")
        << QStringLiteral("readback-changed");
    QTest::newRow("the row's own column")
        << QStringLiteral("UPDATE updates SET serial = 'SN-X' WHERE id = 1")
        << QStringLiteral("changed");
    // Without its hash the read counts as the row's own, which it was not sealed with.
    QTest::newRow("the read's hash taken away")
        << QStringLiteral("UPDATE updates SET readback_hash = NULL WHERE id = 1")
        << QStringLiteral("changed");
}

void TestHistoryChain::tamperedReadBackShows()
{
    QFETCH(QString, tampering);
    QFETCH(QString, expected);
    UpdateHistory history(path());
    HistoryEntry entry = finishedEntry(QStringLiteral("SN-1"), 1);
    entry.verifyUntil = QDateTime::currentDateTimeUtc().addSecs(3600);
    entry.id = history.save(entry);
    QCOMPARE(entry.id, 1);
    entry.setNotBack(true);
    QCOMPARE(history.save(entry), entry.id);
    QCOMPARE(rowsOf(history).value(0).code, ExitCode::kNotBack);

    if (!tampering.isEmpty())
        QVERIFY(tamperFile(path(), {tampering}));
    QCOMPARE(breaksIn(history, {}), expected.isEmpty() ? QStringList()
                                                       : QStringList(rowsOf(history).value(0).uid +
                                                                     QLatin1Char(' ') + expected));
}

void TestHistoryChain::interruptedRowJoinsOnceKnown()
{
    UpdateHistory history(path());
    HistoryEntry entry = finishedEntry(QStringLiteral("SN-1"), 1);
    entry.outcome = HistoryEntry::Outcome::Running;
    entry.finished = QDateTime();
    QVERIFY(history.save(entry) > 0);
    QVERIFY(history.seal());
    QVERIFY(!rowsOf(history).value(0).sealed);

    // Its process is gone: another start time under the same pid.
    QVERIFY(tamperFile(path(), {QStringLiteral("UPDATE updates SET owner_start = 'gone'")}));
    QVERIFY(history.seal());
    const HistoryEntry read = rowsOf(history).value(0);
    QVERIFY(read.sealed);
    QCOMPARE(read.outcome, HistoryEntry::Outcome::Interrupted);
    QCOMPARE(read.rowHash, HistoryChain::hash(read));
    // Sealed as interrupted it stays so, wherever the file is read.
    QVERIFY(
        tamperFile(path(), {QStringLiteral("UPDATE updates SET owner_start = (SELECT owner_start "
                                           "FROM updates)")}));
    QCOMPARE(rowsOf(history).value(0).outcome, HistoryEntry::Outcome::Interrupted);
    QCOMPARE(breaksIn(history, {}), QStringList());
}

void TestHistoryChain::rowsFromBeforeTheChain()
{
    // A file as the updater before the chain left it, with one row. Later versions add
    // columns of their own after the chain's.
    constexpr int kChainVersion = 5;
    QStringList statements;
    for (int version = 1; version < kChainVersion; ++version)
        statements << HistorySchema::step(version);
    statements << QStringLiteral("PRAGMA user_version = %1").arg(kChainVersion - 1)
               << QStringLiteral(
                      "INSERT INTO updates (uid, started, source, updater_version, build_title, "
                      "build_hwtype, build_hwlimit, build_version, build_language, state, station, "
                      "owner_host, owner_pid, owner_start, owner_boot, owner_token) VALUES "
                      "('6a1d0b7e-0000-4000-8000-000000000001', '2025-01-01T00:00:00.000Z', "
                      "'window', '0.0.1', 'Vantor Updater', 4608, 0, 'V2.3.5', 'JP', 'ok', 'desk', "
                      "'h', 1, 's', 'b', 't')");
    QVERIFY(tamperFile(path(), statements));

    UpdateHistory history(path());
    QCOMPARE(rowsOf(history).value(0).sealed, true); // read as it is, not yet upgraded
    const HistoryEntry entry = finishedEntry(QStringLiteral("SN-1"), 1);
    QVERIFY(history.save(entry) > 0);
    const QList<HistoryEntry> rows = rowsOf(history);
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows.at(0).sealed);
    QCOMPARE(rows.at(0).rowHash, QString());
    QCOMPARE(rows.at(1).prevHash, QString()); // the first of the chain
    HistoryChain::Checker checker;
    for (const HistoryEntry &each : rows)
        checker.add(each);
    QCOMPARE(checker.breaks().size(), 0);
    QCOMPARE(checker.chains().value(0).before, 1);
    QCOMPARE(checker.chains().value(0).chained, 1);

    // Changing an old row is no break: it never had a hash.
    QVERIFY(tamperFile(path(),
                       {QStringLiteral("UPDATE updates SET serial = 'X' WHERE row_hash = ''")}));
    QCOMPARE(breaksIn(history, {}), QStringList());
}

void TestHistoryChain::tamperedFileShowsItsBreaks_data()
{
    // %0 %1 %2: the uids of the rows in the order they were written. A break names a row by
    // its number, or "new" for a row put in.
    QTest::addColumn<QStringList>("tampering");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("untouched") << QStringList() << QStringList();
    QTest::newRow("a column changed")
        << QStringList{QStringLiteral("UPDATE updates SET serial = 'SN-X' WHERE uid = '%1'")}
        << QStringList{QStringLiteral("1 changed")};
    QTest::newRow("a NULL made a value")
        << QStringList{QStringLiteral("UPDATE updates SET reason = 'later' WHERE uid = '%0'")}
        << QStringList{QStringLiteral("0 changed")};
    QTest::newRow("changed with its hash")
        << QStringList{QStringLiteral("UPDATE updates SET serial = 'SN-X', row_hash = "
                                      "'0000000000000000000000000000000000000000000000000000000000"
                                      "000000' WHERE uid = '%1'")}
        << QStringList{QStringLiteral("1 changed"), QStringLiteral("2 missing")};
    QTest::newRow("the middle row removed")
        << QStringList{QStringLiteral("DELETE FROM updates WHERE uid = '%1'")}
        << QStringList{QStringLiteral("2 missing")};
    QTest::newRow("the first row removed")
        << QStringList{QStringLiteral("DELETE FROM updates WHERE uid = '%0'")}
        << QStringList{QStringLiteral("1 missing")};
    QTest::newRow("rows reordered")
        << QStringList{QStringLiteral(
                           "UPDATE updates SET prev_hash = (SELECT row_hash FROM updates "
                           "WHERE uid = '%0') WHERE uid = '%2'"),
                       QStringLiteral(
                           "UPDATE updates SET prev_hash = (SELECT row_hash FROM updates "
                           "WHERE uid = '%2') WHERE uid = '%1'")}
        << QStringList{QStringLiteral("1 changed"), QStringLiteral("2 changed")};
    QTest::newRow("ids swapped: the chain does not depend on them")
        << QStringList{QStringLiteral("UPDATE updates SET id = -id"),
                       QStringLiteral("UPDATE updates SET id = 1 WHERE uid = '%2'"),
                       QStringLiteral("UPDATE updates SET id = 3 WHERE uid = '%0'"),
                       QStringLiteral("UPDATE updates SET id = 2 WHERE id < 0")}
        << QStringList();
    QTest::newRow("a copy put in")
        << QStringList{QStringLiteral(
               "INSERT INTO updates (uid, started, source, updater_version, build_title, "
               "build_hwtype, build_hwlimit, build_version, build_language, state, station, "
               "owner_host, owner_pid, owner_start, owner_boot, owner_token, prev_hash, row_hash) "
               "SELECT 'new', started, source, updater_version, build_title, build_hwtype, "
               "build_hwlimit, build_version, build_language, state, station, owner_host, "
               "owner_pid, owner_start, owner_boot, owner_token, prev_hash, row_hash FROM updates "
               "WHERE uid = '%1'")}
        << QStringList{QStringLiteral("new changed"), QStringLiteral("new inserted")};
    QTest::newRow("an edited row's hashes taken away")
        << QStringList{QStringLiteral("UPDATE updates SET serial = 'SN-X', prev_hash = '', "
                                      "row_hash = '' WHERE uid = '%1'")}
        << QStringList{QStringLiteral("1 unchained"), QStringLiteral("2 missing")};
    // NULL is a row not sealed yet: a finished one never waits for its seal.
    QTest::newRow("an edited row's hashes made NULL")
        << QStringList{QStringLiteral("UPDATE updates SET serial = 'SN-X', prev_hash = NULL, "
                                      "row_hash = NULL WHERE uid = '%1'")}
        << QStringList{QStringLiteral("1 unchained"), QStringLiteral("2 missing")};
    QTest::newRow("the last row's hashes taken away")
        << QStringList{QStringLiteral("UPDATE updates SET state = 'ok', prev_hash = '', row_hash "
                                      "= '' WHERE uid = '%2'")}
        << QStringList{QStringLiteral("2 unchained")};
}

void TestHistoryChain::tamperedFileShowsItsBreaks()
{
    QFETCH(QStringList, tampering);
    QFETCH(QStringList, expected);
    UpdateHistory history(path());
    const QStringList uids = threeRows(history);
    QCOMPARE(uids.size(), 3);
    QCOMPARE(breaksIn(history, uids), QStringList());

    QStringList statements;
    for (QString statement : tampering) {
        for (int row = 0; row < uids.size(); ++row)
            statement.replace(QLatin1Char('%') + QString::number(row), uids.at(row));
        statements << statement;
    }
    QVERIFY(tamperFile(path(), statements));
    expected.sort();
    QCOMPARE(breaksIn(history, uids), expected);
}

void TestHistoryChain::versionSetBackIsDamage()
{
    {
        UpdateHistory history(path());
        QCOMPARE(threeRows(history).size(), 3);
    }
    // The version before the chain: every row would read as one from before it.
    QVERIFY(tamperFile(path(), {QStringLiteral("PRAGMA user_version = 4")}));
    UpdateHistory history(path());
    QString error;
    int rows = 0;
    UpdateHistory::Filter filter;
    filter.inWrittenOrder = true;
    QVERIFY(!history.readEach(
        filter,
        [&rows](const HistoryEntry &) {
            ++rows;
            return true;
        },
        &error));
    QCOMPARE(rows, 0);
    QVERIFY2(error.contains(QLatin1String("set back")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestHistoryChain)
#include "tst_historychain.moc"
