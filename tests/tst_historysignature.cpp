// A row's signature by each kind of key a station's certificate may have, made with the openssl
// program as an organisation would make a station's key and certificate.

#include "filetamper.h"
#include "history/historychain.h"
#include "history/historysignature.h"
#include "history/updatehistory.h"
#include "samplerow.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kOpensslTimeoutMs = 30000;
const QString kRowHash =
    QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

} // namespace

class TestHistorySignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signsAndChecks_data();
    void signsAndChecks();
    void refusesWhatIsNoKey();
    void sealSignsOnlyWhatItWrote();
    void readBackIsSignedOnItsOwn();

private:
    // A self-signed certificate and its key of the kind openssl's -newkey names; false on failure.
    bool makeKey(const QString &name, const QStringList &newKey);

    QTemporaryDir m_dir;
};

bool TestHistorySignature::makeKey(const QString &name, const QStringList &newKey)
{
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  QStringList{QStringLiteral("req"), QStringLiteral("-x509"),
                              QStringLiteral("-nodes"), QStringLiteral("-newkey")} +
                      newKey +
                      QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                                  QStringLiteral("-days"), QStringLiteral("1"),
                                  QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                  QStringLiteral("-out"), name + QStringLiteral(".crt")});
    if (!openssl.waitForFinished(kOpensslTimeoutMs) || openssl.exitCode() != 0) {
        qWarning("openssl: %s", openssl.readAll().constData());
        return false;
    }
    return true;
}

void TestHistorySignature::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(makeKey(QStringLiteral("rsa"), {QStringLiteral("rsa:2048")}));
    QVERIFY(makeKey(QStringLiteral("ec"), {QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                           QStringLiteral("ec_paramgen_curve:P-256")}));
    QVERIFY(makeKey(QStringLiteral("ed25519"), {QStringLiteral("ed25519")}));
}

void TestHistorySignature::signsAndChecks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("other");
    QTest::newRow("RSA") << "rsa"
                         << "ec";
    QTest::newRow("EC P-256") << "ec"
                              << "ed25519";
    QTest::newRow("Ed25519") << "ed25519"
                             << "rsa";
}

void TestHistorySignature::signsAndChecks()
{
    QFETCH(QString, kind);
    QFETCH(QString, other);
    const auto certificate = [this](const QString &name) {
        QFile file(m_dir.filePath(name + QStringLiteral(".crt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    };
    const HistorySignature key(m_dir.filePath(kind + QStringLiteral(".key")), QString());
    QVERIFY2(key.isValid(), qPrintable(key.problem()));
    const QString signature = key.sign(kRowHash);
    QVERIFY(!signature.isEmpty());
    QVERIFY(HistorySignature::verify(certificate(kind), kRowHash, signature));
    // Another row's hash, another station's certificate, a signature changed: none holds.
    QString otherHash = kRowHash;
    otherHash[0] = QLatin1Char('0');
    QVERIFY(!HistorySignature::verify(certificate(kind), otherHash, signature));
    QVERIFY(!HistorySignature::verify(certificate(other), kRowHash, signature));
    QByteArray bytes = QByteArray::fromBase64(signature.toLatin1());
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
    QVERIFY(!HistorySignature::verify(certificate(kind), kRowHash,
                                      QString::fromLatin1(bytes.toBase64())));
    QVERIFY(!HistorySignature::verify(certificate(kind), kRowHash, QString()));
}

void TestHistorySignature::refusesWhatIsNoKey()
{
    // A certificate is no private key, and a missing file none either: nothing is signed.
    for (const QString &path : {m_dir.filePath(QStringLiteral("rsa.crt")),
                                m_dir.filePath(QStringLiteral("absent.key"))}) {
        const HistorySignature key(path, QString());
        QVERIFY2(!key.isValid(), qPrintable(path));
        QVERIFY(!key.problem().isEmpty());
        QCOMPARE(key.sign(kRowHash), QString());
    }
    QCOMPARE(HistorySignature().sign(kRowHash), QString());
}

// A row is sealed and signed by the write that ends it. A later run settles only a row whose
// process can no longer (here: left running by a process that is gone), signs what it found and
// the row says so; a finished row a hand edited and took the hashes from is never sealed again:
// it stays a break, and the station's key never vouches for the edit.
void TestHistorySignature::sealSignsOnlyWhatItWrote()
{
    const QString path = m_dir.filePath(QStringLiteral("history.sqlite"));
    UpdateHistory history(path);
    history.setSignature(
        HistorySignature(m_dir.filePath(QStringLiteral("ed25519.key")), QString()));
    QVERIFY(history.signature().isValid());
    for (const char *serial : {"SN-1", "SN-2", "SN-3"}) {
        HistoryEntry entry =
            sampleRow(QLatin1String(serial), QDateTime::currentDateTimeUtc().addSecs(-60),
                      qstrcmp(serial, "SN-3") == 0 ? HistoryEntry::Outcome::Running
                                                   : HistoryEntry::Outcome::Ok);
        entry.station = QStringLiteral("desk");
        QVERIFY(history.save(entry) > 0);
    }
    // SN-3's process is gone: another start time under its pid, another process's token.
    QVERIFY(tamperFile(
        path, {QStringLiteral("UPDATE updates SET operator = 'someone', owner_token = 'another', "
                              "prev_hash = NULL, row_hash = NULL, signature = NULL WHERE serial = "
                              "'SN-2'"),
               QStringLiteral("UPDATE updates SET owner_token = 'gone', owner_start = 'gone' WHERE "
                              "serial = 'SN-3'")}));
    QString error;
    QVERIFY2(history.seal(&error), qPrintable(error));

    QFile file(m_dir.filePath(QStringLiteral("ed25519.crt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString certificate = QString::fromLatin1(file.readAll());
    QList<HistoryEntry> rows;
    UpdateHistory::Filter filter;
    filter.inWrittenOrder = true;
    HistoryChain::Checker checker;
    QVERIFY(history.readEach(filter, [&](const HistoryEntry &entry) {
        rows << entry;
        checker.add(entry);
        return true;
    }));
    QCOMPARE(rows.size(), 3);
    QVERIFY(HistorySignature::verify(certificate, rows.at(0).rowHash, rows.at(0).signature));
    QVERIFY2(!rows.at(1).sealed, "an edited row is sealed again");
    QCOMPARE(rows.at(1).signature, QString());
    QCOMPARE(rows.at(2).outcome, HistoryEntry::Outcome::Interrupted);
    QCOMPARE(rows.at(2).prevHash, rows.at(0).rowHash);
    QVERIFY(HistorySignature::verify(certificate, rows.at(2).rowHash, rows.at(2).signature));

    const QList<HistoryChain::Break> breaks = checker.breaks();
    QCOMPARE(breaks.size(), 1);
    QCOMPARE(breaks.at(0).uid, rows.at(1).uid);
    QCOMPARE(breaks.at(0).fault, HistoryChain::Fault::Unchained);
    const HistoryChain::Chain chain = checker.chains().value(0);
    QCOMPARE(chain.chained, 2);
    QCOMPARE(chain.settledLater, 1);
    QCOMPARE(chain.waiting, 0);
}

// The read after the restart appended to a sealed row carries its own signature, and the row's
// stays that of the row as it ended.
void TestHistorySignature::readBackIsSignedOnItsOwn()
{
    const QString path = m_dir.filePath(QStringLiteral("read-back.sqlite"));
    UpdateHistory history(path);
    history.setSignature(HistorySignature(m_dir.filePath(QStringLiteral("ec.key")), QString()));
    QVERIFY(history.signature().isValid());
    HistoryEntry entry = sampleRow(QStringLiteral("SN-1"), QDateTime::currentDateTimeUtc());
    entry.station = QStringLiteral("desk");
    entry.verifyUntil = QDateTime::currentDateTimeUtc().addSecs(600);
    entry.id = history.save(entry);
    QVERIFY(entry.id > 0);
    entry.setVerified(entry.buildVersion);
    QCOMPARE(history.save(entry), entry.id);

    QList<HistoryEntry> rows;
    QVERIFY(history.read(&rows));
    QCOMPARE(rows.size(), 1);
    const HistoryEntry &row = rows.first();
    QCOMPARE(row.verification, HistoryEntry::Verification::Verified);
    QVERIFY(!row.readBackHash.isEmpty());
    QFile file(m_dir.filePath(QStringLiteral("ec.crt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString certificate = QString::fromLatin1(file.readAll());
    QVERIFY(HistorySignature::verify(certificate, row.rowHash, row.signature));
    QVERIFY(HistorySignature::verify(certificate, row.readBackHash, row.readBackSignature));
    QVERIFY(!HistorySignature::verify(certificate, row.readBackHash, row.signature));
}

QTEST_GUILESS_MAIN(TestHistorySignature)
#include "tst_historysignature.moc"
