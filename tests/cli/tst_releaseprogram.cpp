// Release files through the real program: a release of packages that differ from the build's
// reaches the virtual monitor byte for byte, and every bad input is refused with nothing sent to
// the monitor, its own exit code, the check named on stderr and a row in the record.

#include "fixtures.h"
#include "programenvironment.h"
#include "programrun.h"
#include "release/releasefile.h"
#include "release/releasekey.h"
#include "release/releasemanifest.h"
#include "release/releaserevocation.h"
#include "update/exitcode.h"

#include <QtEndian>
#include <QtTest>

namespace {

constexpr int kRunTimeoutMs = 60000;
// Differ from the build's packages in size and bytes.
constexpr int kAppPayloadBytes = 9000;
constexpr int kLangPayloadBytes = 4000;

using Environment = QMap<QString, QString>;

// A file that cannot be opened and an empty file both give empty bytes. The tests of refused
// releases rely on this: a payload the monitor never wrote reads as empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// toHex gives lower-case digits, so the comparisons with the program's output and record expect
// lower case too.
QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(ReleaseKey::sha256(bytes).toHex());
}

// A file with the sections' length prefixes as given, signed: what no writer would make.
QByteArray signedRaw(const ReleaseKey &key, const QList<QPair<quint32, QByteArray>> &sections)
{
    // The size is given because the literal holds NUL bytes: without it the array would end after
    // the fifth byte, and all that follows would sit three bytes too early.
    QByteArray file("VREL\x01\x00\x00\x00", 8);
    file += key.id();
    for (const auto &section : sections) {
        QByteArray length(4, '\0');
        // Written from the stated length, not from the section's size, and little-endian on every
        // host: 0x7FFFFFFF becomes FF FF FF 7F.
        qToLittleEndian<quint32>(section.first, reinterpret_cast<uchar *>(length.data()));
        file += length + section.second;
    }
    // The signature covers all bytes before it, so it matches even when a length is wrong, and a
    // refusal has to come from the lengths.
    return file + key.sign(file);
}

} // namespace

// Qt Test runs the private slots: initTestCase once, init before each test function and each data
// row, and a _data slot to fill the table of the test it is named after. Keys, packages and
// written files are shared by all tests; the dump folder, which holds the monitor's output, the
// record and the locks, is new for each one.
class TestReleaseProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void updateSendsTheReleaseByteForByte();
    void madeAndRevokedWithTheTool();
    void refusedBeforeAByteIsSent_data();
    void refusedBeforeAByteIsSent();
    void belowMinFrom();
    void infoAndList_data();
    void infoAndList();
    void keyFolderWritableByOthers();

private:
    ReleaseManifest manifestFor(const QByteArray &app, const QByteArray &lang) const;
    // Assembled and signed anew at each call, from the same packages and manifest values.
    QByteArray goodFile() const
    {
        return ReleaseFile::assemble(manifestFor(m_app, m_lang).toText(), m_app, m_lang, m_key);
    }
    // Returns an empty path when the file cannot be opened or not all bytes were taken.
    QString write(const QString &name, const QByteArray &bytes) const;
    // Starts the updater unless another program is named. Entries in extra win over the defaults
    // set here.
    ProgramRun run(const QStringList &arguments, const Environment &extra = {},
                   const QString &program = QStringLiteral(UPDATER_EXECUTABLE));
    // What the monitor wrote down in the current dump folder. It is empty when there is no such
    // file, so a check that text is absent passes then as well.
    QString summary() const
    {
        return QString::fromLatin1(fileBytes(m_dump->path() + QStringLiteral("/1/summary.txt")));
    }
    // Starts the updater once more, with its history command, on the same dump folder; call it
    // before init replaces that folder.
    QJsonArray historyRows();

    // Signs the test releases. m_other is trusted as well, but here it only signs the revocation
    // of m_key.
    ReleaseKey m_key;
    ReleaseKey m_other;
    QByteArray m_app;
    QByteArray m_lang;
    // The trusted public keys for every run that does not name its own folder. No revocation may
    // be put here, or the later tests would find their good release refused.
    QTemporaryDir m_keys;
    QTemporaryDir m_files;
    // Held by pointer so that init can replace it; the old folder is deleted from disk with its
    // object.
    std::unique_ptr<QTemporaryDir> m_dump;
};

// Sizes and hashes come from the packages passed in, so a damaged package still gets a manifest
// that agrees with it.
ReleaseManifest TestReleaseProgram::manifestFor(const QByteArray &app, const QByteArray &lang) const
{
    ReleaseManifest manifest;
    manifest.version = QStringLiteral("V2.4.0");
    // The rows of bad manifests search the text for exact pieces such as "hwtype=0x1200",
    // "language=JP" and "notes_en=Menu". If a value changes here, change the search there too: a
    // replace that finds nothing leaves the manifest good.
    manifest.hwType = 0x1200;
    manifest.language = QStringLiteral("JP");
    // Must stay above the 1.9.0 that belowMinFrom gives the monitor.
    manifest.minFrom = QStringLiteral("V2.0.0");
    // A fixed time, so each call with the same packages fills in the same manifest.
    manifest.made = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 0), Qt::UTC);
    manifest.notesEn = QStringLiteral("Menu fixed.");
    manifest.notesJa = QStringLiteral("メニューを修正しました。");
    // The size and the hash are of the whole package with its header, while the monitor's dumps
    // are compared without the header.
    manifest.appSize = app.size();
    manifest.appSha256 = hexOf(app);
    manifest.langSize = lang.size();
    manifest.langSha256 = hexOf(lang);
    return manifest;
}

void TestReleaseProgram::initTestCase()
{
    m_key = ReleaseKey::generate();
    m_other = ReleaseKey::generate();
    QVERIFY(m_key.isValid() && m_other.isValid());
    m_app = fixtures::package(kAppPayloadBytes, 7, fixtures::kAppMarker);
    m_lang = fixtures::package(kLangPayloadBytes, 9, fixtures::kLangMarker);
    // If these were equal to the build's packages, the byte-for-byte test could not tell whether
    // the release or the built-in package was sent.
    QVERIFY(m_app != fileBytes(QStringLiteral(UPDATER_APP_PACKAGE)));
    QVERIFY(m_lang != fileBytes(QStringLiteral(UPDATER_LANG_PACKAGE)));
    QVERIFY(m_keys.isValid() && m_files.isValid());
    QFile key(m_keys.filePath(QStringLiteral("vendor.pub")));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(m_key.publicText());
    // Closing writes out what QFile still buffers; the programs started later read this file from
    // disk.
    key.close();
    QFile other(m_keys.filePath(QStringLiteral("vendor-2.pub")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(m_other.publicText());
    other.close();
}

void TestReleaseProgram::init()
{
    // The record lies below this folder too, so each test starts with no history and can expect
    // exactly one row after one update.
    m_dump = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dump->isValid());
}

QString TestReleaseProgram::write(const QString &name, const QByteArray &bytes) const
{
    const QString path = m_files.filePath(name);
    // Opening for writing empties an existing file, so tests may reuse a name such as good.vrel.
    // The file is closed on return, before a program is started on it.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

ProgramRun TestReleaseProgram::run(const QStringList &arguments, const Environment &extra,
                                   const QString &program)
{
    QProcessEnvironment env = programEnvironment(QStringLiteral(VMON_PRELOAD));
    env.insert(QStringLiteral("VMON_DUMP_DIR"), m_dump->path());
    // One monitor: its files are in the folder "1", and the record names it vmon:1.
    env.insert(QStringLiteral("VMON_COUNT"), QStringLiteral("1"));
    // The updater's record goes into the dump folder instead of the user's own data folder.
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dump->path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("VANTOR_RELEASE_KEYS"), m_keys.path());
    // The monitors' locks of this test alone: other updaters on the machine use the same paths.
    env.insert(QStringLiteral("VANTOR_LOCK_DIR"), m_dump->path());
    // Last on purpose: insert replaces an earlier value, and this is how a test swaps in its own
    // key folder.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    return ProgramRun::of(program, arguments, env, kRunTimeoutMs);
}

QJsonArray TestReleaseProgram::historyRows()
{
    const ProgramRun history = run({QStringLiteral("history"), QStringLiteral("--json")});
    // Output that is not a JSON array gives an empty array, so the callers' row counts fail
    // instead of reading rubbish.
    return QJsonDocument::fromJson(history.outBytes).array();
}

void TestReleaseProgram::updateSendsTheReleaseByteForByte()
{
    const QString path = write(QStringLiteral("good.vrel"), goodFile());
    const ProgramRun result = run({QStringLiteral("update"), QStringLiteral("--release"), path});
    QVERIFY2(result.code == ExitCode::kOk, result.errBytes.constData());
    const QString dir = m_dump->path() + QStringLiteral("/1/");
    // Payload 0 is the application and payload 1 the language package. The header is cut off
    // because the dumps hold only what follows it.
    QCOMPARE(fileBytes(dir + QStringLiteral("payload-0.bin")), m_app.mid(protocol::kHeaderSize));
    QCOMPARE(fileBytes(dir + QStringLiteral("payload-1.bin")), m_lang.mid(protocol::kHeaderSize));
    QVERIFY2(summary().contains(QStringLiteral("violations=0")), qPrintable(summary()));
    const QJsonArray rows = historyRows();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.value("outcome").toString(), QStringLiteral("ok"));
    // For a release, this column holds the version from its manifest.
    QCOMPARE(row.value("build_version").toString(), QStringLiteral("V2.4.0"));
    QCOMPARE(row.value("app_sha256").toString(), hexOf(m_app));
    QCOMPARE(row.value("lang_sha256").toString(), hexOf(m_lang));
    // The hash is over the whole file as written, signature included.
    QCOMPARE(row.value("release_sha256").toString(),
             hexOf(goodFile().isEmpty() ? QByteArray() : fileBytes(path)));
    QCOMPARE(row.value("release_key").toString(), m_key.idHex());
    // The CSV has the same columns.
    const ProgramRun csv = run({QStringLiteral("history"), QStringLiteral("--csv")});
    QVERIFY2(csv.outBytes.contains("release_sha256") &&
                 csv.outBytes.contains(m_key.idHex().toLatin1()),
             csv.outBytes.constData());
    // The report's firmware table tells the release the unit runs.
    const ProgramRun report =
        run({QStringLiteral("history"), QStringLiteral("report"), QStringLiteral("--json")});
    QCOMPARE(report.code, 0);
    const QJsonArray firmware =
        QJsonDocument::fromJson(report.outBytes).object().value("firmware").toArray();
    QCOMPARE(firmware.size(), 1);
    QCOMPARE(firmware.first().toObject().value("firmware").toString(), QStringLiteral("V2.4.0"));
    // The JSON carries all 64 digits of the hash; the text and the page checked below show only
    // the first 16.
    QCOMPARE(firmware.first().toObject().value("release").toString(), hexOf(fileBytes(path)));
    // In the text and on the page: the first digits of the file's SHA-256.
    const QByteArray shown = "V2.4.0 (release " + hexOf(fileBytes(path)).left(16).toLatin1() + ")";
    const QString page = m_dump->filePath(QStringLiteral("report.html"));
    const ProgramRun text =
        run({QStringLiteral("history"), QStringLiteral("report"), QStringLiteral("--html"), page});
    // With --html the report is still printed, so one run serves both checks.
    QVERIFY2(text.outBytes.contains(shown), text.outBytes.constData());
    QVERIFY(fileBytes(page).contains(shown));
}

// The key, the release and the revocation made by vantor-release itself, as a manufacturer would.
void TestReleaseProgram::madeAndRevokedWithTheTool()
{
    const QString tool = QStringLiteral(RELEASE_TOOL);
    // Private keys and the release stay in one folder and the trusted public keys in another, as
    // the second is what the updater is given to read.
    QTemporaryDir made;
    QTemporaryDir trusted;
    QVERIFY(made.isValid() && trusted.isValid());
    const QString vendor = made.filePath(QStringLiteral("vendor"));
    const QString next = made.filePath(QStringLiteral("vendor-next"));
    // From one name, keygen makes two files: the private key with .key and the public key with
    // .pub.
    for (const QString &name : {vendor, next})
        QCOMPARE(run({QStringLiteral("keygen"), QStringLiteral("--out"), name}, {}, tool).code, 0);
    // The private key is its owner's alone.
    QCOMPARE(int(QFileInfo(vendor + QStringLiteral(".key")).permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)),
             0);
    QVERIFY(QFile::copy(vendor + QStringLiteral(".pub"),
                        trusted.filePath(QStringLiteral("vendor.pub"))));
    // The second key must be trusted before the update too, since it signs the revocation later
    // on.
    QVERIFY(
        QFile::copy(next + QStringLiteral(".pub"), trusted.filePath(QStringLiteral("next.pub"))));

    const QString app = write(QStringLiteral("tool-app.bin"), m_app);
    const QString lang = write(QStringLiteral("tool-lang.bin"), m_lang);
    const QString release = made.filePath(QStringLiteral("v2.4.0.vrel"));
    const ProgramRun make =
        run({QStringLiteral("make"), QStringLiteral("--app"), app, QStringLiteral("--lang"), lang,
             QStringLiteral("--version"), QStringLiteral("V2.4.0"), QStringLiteral("--hwtype"),
             QStringLiteral("0x1200"), QStringLiteral("--hwlimit"), QStringLiteral("0"),
             QStringLiteral("--language"), QStringLiteral("JP"), QStringLiteral("--notes-ja"),
             QStringLiteral("メニューを修正しました。"), QStringLiteral("--key"),
             vendor + QStringLiteral(".key"), QStringLiteral("-o"), release},
            {}, tool);
    QVERIFY2(make.code == 0, make.errBytes.constData());
    // The shared key folder does not know the key just made, so each run that has to accept this
    // release needs this setting.
    const Environment keys{{QStringLiteral("VANTOR_RELEASE_KEYS"), trusted.path()}};
    const ProgramRun inspect =
        run({QStringLiteral("inspect"), release, QStringLiteral("--json")}, keys, tool);
    QVERIFY2(inspect.code == 0, inspect.errBytes.constData());
    const QJsonObject seen = QJsonDocument::fromJson(inspect.outBytes).object();
    QVERIFY2(seen.value("valid").toBool(), inspect.outBytes.constData());
    // Taken from the tool's own output and passed back to revoke below, so the id must be printed
    // in the form that revoke reads.
    const QString keyId = seen.value("key").toString();
    QCOMPARE(seen.value("manifest").toObject().value("notes_ja").toString(),
             QStringLiteral("メニューを修正しました。"));

    const ProgramRun update =
        run({QStringLiteral("update"), QStringLiteral("--release"), release}, keys);
    QVERIFY2(update.code == ExitCode::kOk, (update.outBytes + update.errBytes).constData());
    const QString dir = m_dump->path() + QStringLiteral("/1/");
    QCOMPARE(fileBytes(dir + QStringLiteral("payload-0.bin")), m_app.mid(protocol::kHeaderSize));
    QCOMPARE(fileBytes(dir + QStringLiteral("payload-1.bin")), m_lang.mid(protocol::kHeaderSize));

    // Revoked by the other trusted key: the same file is refused from then on.
    const ProgramRun revoke = run({QStringLiteral("revoke"), keyId, QStringLiteral("--key"),
                                   next + QStringLiteral(".key"), QStringLiteral("-o"),
                                   trusted.filePath(QStringLiteral("vendor.revoked"))},
                                  {}, tool);
    QVERIFY2(revoke.code == 0, revoke.errBytes.constData());
    // A fresh dump folder, because the first update left its requests in the summary and the last
    // check would find them. The release and the keys are in local folders and stay.
    init();
    const ProgramRun refused =
        run({QStringLiteral("update"), QStringLiteral("--release"), release}, keys);
    QCOMPARE(refused.code, int(ExitCode::kUntrustedRelease));
    QVERIFY2(refused.outBytes.contains(("key: " + keyId + " was revoked").toUtf8()),
             refused.outBytes.constData());
    QVERIFY(!summary().contains(QStringLiteral("request=")));
}

// Each row spoils one thing and keeps the rest right, so the text in "says" can come only from the
// check meant. Where the manifest or a length is bad, the file is signed with the trusted key.
void TestReleaseProgram::refusedBeforeAByteIsSent_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("revokedBy"); // a revocation of m_key in the folder for the run
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");

    const QByteArray good = goodFile();
    const QByteArray text = manifestFor(m_app, m_lang).toText();
    // Signs the changed text, so the signature matches and the manifest itself has to be refused.
    auto withManifest = [&](const QByteArray &changed) {
        return ReleaseFile::assemble(changed, m_app, m_lang, m_key);
    };
    // Flips one bit in a copy without signing again; good itself stays as it was for the other
    // rows.
    auto flipped = [&](int at) {
        QByteArray file = good;
        file[at] = char(file.at(at) ^ 0x40);
        return file;
    };
    const int bad = ExitCode::kBadRelease;
    const int untrusted = ExitCode::kUntrustedRelease;
    const QString key = m_key.idHex();

    // The cut damages a section as well, but the signature has to be named: it is judged before
    // the section lengths.
    QTest::newRow("truncated") << good.left(good.size() / 2) << "" << bad
                               << "signature: does not match key " + key;
    // Byte 6 is among the four after "VREL". The change breaks the signature too, so this row
    // holds the order: version first, then signature.
    QTest::newRow("changed byte in the header") << flipped(6) << "" << bad << "format: version";
    // Twenty bytes on is past the section's four length bytes and inside the manifest text.
    QTest::newRow("changed byte in the manifest")
        << flipped(ReleaseFile::kFirstSectionOffset + 20) << "" << bad
        << "signature: does not match key " + key;
    // The signature is the end of the file, so ten bytes before it is still the language package.
    QTest::newRow("changed byte in the language package")
        << flipped(good.size() - ReleaseFile::kSignatureBytes - 10) << "" << bad
        << "signature: does not match key " + key;
    // The signature is right for its own key, but that key is not in the folder. Hence the code
    // for an untrusted release, not for a bad one.
    const ReleaseKey stranger = ReleaseKey::generate();
    QTest::newRow("signed by an unknown key")
        << ReleaseFile::assemble(text, m_app, m_lang, stranger) << "" << untrusted
        << "key: " + stranger.idHex() + " is not a trusted key";
    // The file is the good one; the revocation alone makes the difference. The test only looks at
    // whether "other" is empty.
    QTest::newRow("signed by a revoked key")
        << good << "other" << untrusted << "key: " + key + " was revoked";
    QByteArray missing = text;
    missing.replace("language=JP\n", "");
    QTest::newRow("missing field")
        << withManifest(missing) << "" << bad << "manifest field \"language\": missing";
    QTest::newRow("unknown field")
        << withManifest(text + "force=yes\n") << "" << bad << "manifest field \"force\": unknown";
    // The manifest already holds min_from=V2.0.0, so the added line is the second one.
    QTest::newRow("duplicated field") << withManifest(text + "min_from=none\n") << "" << bad
                                      << "manifest field \"min_from\": given twice";
    QByteArray mistyped = text;
    mistyped.replace("hwtype=0x1200", "hwtype=0x12zz");
    QTest::newRow("mistyped field")
        << withManifest(mistyped) << "" << bad << "manifest field \"hwtype\": not a valid value";
    QByteArray notUtf8 = text;
    // The byte FF occurs nowhere in valid UTF-8.
    notUtf8.replace("notes_en=Menu", "notes_en=Men\xFF");
    QTest::newRow("non-UTF-8 text")
        << withManifest(notUtf8) << "" << bad << "manifest: not valid UTF-8";
    // 0x7FFFFFFF is 2147483647, the largest signed 32-bit number: adding any offset to it in 32
    // bits would overflow, so the length must be refused without that.
    QTest::newRow("size field far beyond the file")
        << signedRaw(m_key, {{quint32(text.size()), text}, {0x7FFFFFFFu, m_app}, {0, {}}}) << ""
        << bad << "format: the application package's length 2147483647 reaches past the end";
    // Both count bytes are FF, which reads as 65535 in either byte order, far more than this
    // package of some 9000 bytes holds. The manifest is made anew for the broken package;
    // otherwise its hash would not match and the loader's check would not be the one named.
    QByteArray brokenApp = m_app;
    brokenApp[4] = char(0xFF); // a count that puts the marker past the end of the file
    brokenApp[5] = char(0xFF);
    QTest::newRow("package its own loader refuses")
        << ReleaseFile::assemble(manifestFor(brokenApp, m_lang).toText(), brokenApp, m_lang, m_key)
        << "" << bad << "package: the application package is refused by its loader: count 65535";
}

void TestReleaseProgram::refusedBeforeAByteIsSent()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, revokedBy);
    QFETCH(int, code);
    QFETCH(QString, says);

    const QString path = write(QStringLiteral("bad.vrel"), file);
    QVERIFY(!path.isEmpty());
    Environment extra;
    QTemporaryDir folder;
    // A folder of its own keeps the revocation away from the other rows. Both public keys are
    // copied, since the revocation is signed by m_other and has to come from a trusted key.
    if (!revokedBy.isEmpty()) {
        for (const QString &name : {QStringLiteral("vendor.pub"), QStringLiteral("vendor-2.pub")})
            QVERIFY(QFile::copy(m_keys.filePath(name), folder.filePath(name)));
        QFile revocation(folder.filePath(QStringLiteral("vendor.revoked")));
        QVERIFY(revocation.open(QIODevice::WriteOnly));
        revocation.write(ReleaseRevocation::make(m_key.id(), m_other));
        revocation.close();
        // The folder is deleted when this function ends, so it outlasts the run below.
        extra.insert(QStringLiteral("VANTOR_RELEASE_KEYS"), folder.path());
    }
    const ProgramRun result =
        run({QStringLiteral("update"), QStringLiteral("--release"), path}, extra);
    QCOMPARE(result.code, code);
    QVERIFY2(result.errBytes.contains(says.toUtf8()), result.errBytes.constData());
    // The reason has to be on both streams, in the same words.
    QVERIFY2(result.outBytes.contains(says.toUtf8()), result.outBytes.constData());
    // The monitor was never opened: not even its identity was asked for.
    QVERIFY2(!summary().contains(QStringLiteral("request=")), qPrintable(summary()));
    QVERIFY(fileBytes(m_dump->path() + QStringLiteral("/1/payload-0.bin")).isEmpty());
    QVERIFY(fileBytes(m_dump->path() + QStringLiteral("/1/payload-1.bin")).isEmpty());

    const QJsonArray rows = historyRows();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.value("code").toInt(), code);
    QCOMPARE(row.value("outcome").toString(), QStringLiteral("failed"));
    QVERIFY2(row.value("reason").toString().contains(says),
             qPrintable(row.value("reason").toString()));
    // The record names the monitor the update was meant for, although it was never opened.
    QCOMPARE(row.value("path").toString(), QStringLiteral("vmon:1"));
    // The hash is of the bytes as they were handed in, so even a truncated file can be told from
    // the record.
    QCOMPARE(row.value("release_sha256").toString(), hexOf(file));
}

void TestReleaseProgram::belowMinFrom()
{
    // The release is good and its key trusted; only the monitor's version stands in the way. The
    // two options are given to show that neither lifts the minimum.
    const QString path = write(QStringLiteral("good.vrel"), goodFile());
    const ProgramRun result = run({QStringLiteral("update"), QStringLiteral("--release"), path,
                                   QStringLiteral("--allow-older"), QStringLiteral("--reinstall")},
                                  {{QStringLiteral("VMON_FW"), QStringLiteral("1.9.0")}});
    QCOMPARE(result.code, ExitCode::kBelowMinFrom);
    QVERIFY2(
        result.outBytes.contains("min_from: the monitor runs V1.9.0, the release needs V2.0.0"),
        result.outBytes.constData());
    // Its identity was read; no package frame followed.
    QVERIFY(!summary().contains(QStringLiteral("request=start")));
    // Only package frames are ruled out here, because the version can be compared only after the
    // monitor has been asked for it.
    QVERIFY(!summary().contains(QStringLiteral("request=data")));
    const QJsonArray rows = historyRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().toObject().value("code").toInt(), ExitCode::kBelowMinFrom);
}

// The column "good" decides whether the test spoils the file; the arguments get --release and the
// path added to their end.
void TestReleaseProgram::infoAndList_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("good");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::newRow("info") << QStringList{"info"} << true << 0 << "Verdict:        accepted";
    QTest::newRow("info --json") << QStringList{"info", "--json"} << true << 0
                                 << "\"notes_ja\":\"メニューを修正しました。\"";
    QTest::newRow("info of a refused release")
        << QStringList{"info"} << false << int(ExitCode::kBadRelease)
        << "Verdict:        refused: signature:";
    QTest::newRow("list against the release")
        << QStringList{"list", "--json"} << true << 0 << "\"verdict\":\"ok\"";
    QTest::newRow("list against a refused release")
        << QStringList{"list"} << false << int(ExitCode::kBadRelease) << "is refused: signature";
}

void TestReleaseProgram::infoAndList()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, good);
    QFETCH(int, code);
    QFETCH(QString, says);
    QByteArray file = goodFile();
    // The last byte belongs to the signature, so the manifest and both packages are intact and
    // only the signature check can fail.
    if (!good)
        file[file.size() - 1] = char(file.at(file.size() - 1) ^ 1);
    const QString path = write(QStringLiteral("info.vrel"), file);
    const ProgramRun result = run(arguments + QStringList{QStringLiteral("--release"), path});
    QCOMPARE(result.code, code);
    // Both streams are searched together, so a row does not say on which one its text appears.
    QVERIFY2((result.outBytes + result.errBytes).contains(says.toUtf8()),
             (result.outBytes + result.errBytes).constData());
    QVERIFY(!summary().contains(QStringLiteral("request=start")));
}

void TestReleaseProgram::keyFolderWritableByOthers()
{
    QTemporaryDir folder;
    QVERIFY(QFile::copy(m_keys.filePath(QStringLiteral("vendor.pub")),
                        folder.filePath(QStringLiteral("vendor.pub"))));
    // This is mode 0703: the owner can still read and enter the folder, and others can write to
    // it. It is set after the copy, and it is the only thing wrong in this run, as the key and the
    // release are good.
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::WriteOther |
                                                     QFile::ExeOther));
    const QString path = write(QStringLiteral("good.vrel"), goodFile());
    const ProgramRun result = run({QStringLiteral("update"), QStringLiteral("--release"), path},
                                  {{QStringLiteral("VANTOR_RELEASE_KEYS"), folder.path()}});
    QCOMPARE(result.code, ExitCode::kUntrustedRelease);
    QVERIFY2(result.errBytes.contains("can be written by group or others"),
             result.errBytes.constData());
    // The folder is judged before the monitor is asked for anything.
    QVERIFY(!summary().contains(QStringLiteral("request=")));
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestReleaseProgram)
#include "tst_releaseprogram.moc"
