// A row's signature by each kind of key a station's certificate may have, made with the openssl
// program as an organisation would make a station's key and certificate.

#include "history/historysignature.h"
#include "history/updatehistory.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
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

// A row of this process is signed as it is sealed; a row another left without its hashes (a
// hand that edited it and took them away) joins the chain when the next run seals it, unsigned:
// the station's key never vouches for what it did not write.
void TestHistorySignature::sealSignsOnlyWhatItWrote()
{
    const QString path = m_dir.filePath(QStringLiteral("history.sqlite"));
    UpdateHistory history(path);
    history.setSignature(
        HistorySignature(m_dir.filePath(QStringLiteral("ed25519.key")), QString()));
    QVERIFY(history.signature().isValid());
    for (const char *serial : {"SN-1", "SN-2"}) {
        HistoryEntry entry;
        entry.started = QDateTime::currentDateTimeUtc().addSecs(-60);
        entry.finished = entry.started.addSecs(23);
        entry.source = QStringLiteral("command line");
        entry.updaterVersion = QStringLiteral("0.0.2");
        entry.buildTitle = QStringLiteral("Vantor Updater");
        entry.buildVersion = QStringLiteral("V2.3.6");
        entry.buildLanguage = QStringLiteral("JP");
        entry.serial = QLatin1String(serial);
        entry.outcome = HistoryEntry::Outcome::Ok;
        entry.station = QStringLiteral("desk");
        QVERIFY(history.save(entry) > 0);
    }
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hand"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral(
            "UPDATE updates SET operator = 'someone', owner_token = 'another', prev_hash = NULL, "
            "row_hash = NULL, signature = NULL WHERE serial = 'SN-2'")));
        QCOMPARE(query.numRowsAffected(), 1);
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hand"));
    QString error;
    QVERIFY2(history.seal(&error), qPrintable(error));

    QFile file(m_dir.filePath(QStringLiteral("ed25519.crt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString certificate = QString::fromLatin1(file.readAll());
    QList<HistoryEntry> rows;
    QVERIFY(history.read(&rows));
    QCOMPARE(rows.size(), 2);
    for (const HistoryEntry &row : rows) {
        QVERIFY2(!row.rowHash.isEmpty(), qPrintable(row.serial));
        if (row.serial == QLatin1String("SN-1"))
            QVERIFY(HistorySignature::verify(certificate, row.rowHash, row.signature));
        else
            QCOMPARE(row.signature, QString());
    }
}

QTEST_GUILESS_MAIN(TestHistorySignature)
#include "tst_historysignature.moc"
