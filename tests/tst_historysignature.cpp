// A row's signature by each kind of key a station's certificate may have, made with the openssl
// program as an organisation would make a station's key and certificate.

#include "history/historysignature.h"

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

QTEST_GUILESS_MAIN(TestHistorySignature)
#include "tst_historysignature.moc"
