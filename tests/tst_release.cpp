// Release files: what the writer makes reads back as the same configuration and packages, and each
// bad input is refused by the check it fails, naming the key or the field.

#include "config/config.h"
#include "device/deviceinfo.h"
#include "device/firmwareversion.h"
#include "fixtures.h"
#include "release/release.h"
#include "release/releasefile.h"
#include "release/releasekey.h"
#include "release/releasemanifest.h"
#include "release/releaserevocation.h"
#include "release/releasetrust.h"
#include "update/updateresult.h"
#include "update/vantordevice.h"

#include <QtEndian>
#include <QtTest>

namespace {

constexpr int kAppPayloadBytes = 5000;
constexpr int kLangPayloadBytes = 3000;

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(ReleaseKey::sha256(bytes).toHex());
}

ReleaseManifest manifestFor(const QByteArray &app, const QByteArray &lang)
{
    ReleaseManifest manifest;
    manifest.version = QStringLiteral("V2.4.0");
    manifest.hwType = 0x1200;
    manifest.hwLimit = 1;
    manifest.language = QStringLiteral("JP");
    manifest.minFrom = QStringLiteral("V2.0.0");
    manifest.made = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 0), Qt::UTC);
    // The manifest text has one key=value to a line, so the line break and the backslash in these
    // notes come back unchanged only if the writer escapes them and the reader undoes it.
    manifest.notesEn = QStringLiteral("Fixes the menu.\nSecond line \\ with a backslash.");
    manifest.notesJa = QStringLiteral("メニューを修正しました。");
    // Sizes and digests are taken from the bytes passed in, so the manifest agrees with its
    // packages whatever they are. A test that wants a disagreement edits the text of toText()
    // afterwards.
    manifest.appSize = app.size();
    manifest.appSha256 = hexOf(app);
    manifest.langSize = lang.size();
    manifest.langSha256 = hexOf(lang);
    return manifest;
}

// A file with every length prefix as given, signed by `key`: what no writer would make.
QByteArray signedRaw(const ReleaseKey &key, const QList<QPair<quint32, QByteArray>> &sections)
{
    // The length 8 has to be given: the literal holds zero bytes, and without a length QByteArray
    // would stop at the first of them and keep 5 bytes. The byte at offset 4 is the format
    // version.
    QByteArray file("VREL\x01\x00\x00\x00", 8);
    file += key.id();
    for (const auto &section : sections) {
        QByteArray length(4, '\0');
        // The prefix is four bytes, lowest first: 5000 (0x1388) is stored as 88 13 00 00. It comes
        // from section.first and is never compared with the size of section.second, which is how a
        // test states a false length.
        qToLittleEndian<quint32>(section.first, reinterpret_cast<uchar *>(length.data()));
        file += length + section.second;
    }
    // The signature covers everything before it, false lengths included. A file from here
    // therefore has a good signature, and a refusal comes from the section lengths.
    return file + key.sign(file);
}

DeviceInfo monitorRunning(int major, int minor, int patch)
{
    DeviceInfo info;
    info.model = 0x12;
    // Eight bits each for minor and patch, with major above them: 2, 10, 0 gives 0x020A00. A minor
    // or patch above 255 would spill into the field above it.
    info.fwVersion = std::uint32_t(major << 16 | minor << 8 | patch);
    return info;
}

} // namespace

// initTestCase() makes two keys and two packages once, and the tests only read them. Qt Test runs
// it before the first _data() function, so badInput_data() can build signed files for its rows.
// Each test makes its own ReleaseTrust, so a key or a revocation added in one is not seen by the
// next.
class TestRelease : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsBackWhatWasWritten();
    void badInput_data();
    void badInput();
    void twoKeysAtOnce();
    void revocation_data();
    void revocation();
    void folderWritableByOthersIsRefused_data();
    void folderWritableByOthersIsRefused();
    void keyFiles();
    void sizeBoundBeforeReading();
    void minFromHoldsUnderEveryPolicy_data();
    void minFromHoldsUnderEveryPolicy();

private:
    QByteArray goodFile() const
    {
        return ReleaseFile::assemble(manifestFor(m_app, m_lang).toText(), m_app, m_lang, m_key);
    }
    ReleaseTrust trustOf(const ReleaseKey &key) const
    {
        ReleaseTrust trust;
        trust.addKey(key);
        return trust;
    }

    ReleaseKey m_key;
    ReleaseKey m_other;
    QByteArray m_app;
    QByteArray m_lang;
};

void TestRelease::initTestCase()
{
    m_key = ReleaseKey::generate();
    m_other = ReleaseKey::generate();
    QVERIFY(m_key.isValid());
    QVERIFY(m_other.isValid());
    // Keys are looked up by id, so equal ids would make the unknown-key and revocation tests
    // meaningless. A failure here makes Qt Test skip the whole class.
    QVERIFY(m_key.id() != m_other.id());
    m_app = fixtures::package(kAppPayloadBytes, 7, fixtures::kAppMarker);
    m_lang = fixtures::package(kLangPayloadBytes, 7, fixtures::kLangMarker);
}

void TestRelease::readsBackWhatWasWritten()
{
    const QByteArray file = goodFile();
    const Release release = Release::fromBytes(file, trustOf(m_key));
    QVERIFY2(release.isValid(), qPrintable(release.problem()));
    QCOMPARE(release.keyId(), m_key.idHex());
    QCOMPARE(release.sha256(), hexOf(file));
    QCOMPARE(release.result(), int(ResultOk));
    const Config &config = release.config();
    QCOMPARE(config.version(), QStringLiteral("V2.4.0"));
    QCOMPARE(config.hwType(), 0x1200);
    QCOMPARE(config.hwLimit(), 1);
    QCOMPARE(config.language(), QStringLiteral("JP"));
    QCOMPARE(config.minFrom(), QStringLiteral("V2.0.0"));
    QVERIFY(config.updateApp());
    QVERIFY(config.updateLang());
    const PackageSet *packages = release.packages()();
    QVERIFY(packages->isValid());
    const UpdatePackage app = packages->package(kAppBinType);
    QCOMPARE(app.header + app.payload, m_app);
    const UpdatePackage lang = packages->package(kLangBinType);
    QCOMPARE(lang.header + lang.payload, m_lang);
    QCOMPARE(packages->sha256(kAppBinType), hexOf(m_app));
    QCOMPARE(release.manifest().notesEn, manifestFor(m_app, m_lang).notesEn);
    QCOMPARE(release.manifest().notesFor(QStringLiteral("ja_JP")),
             QStringLiteral("メニューを修正しました。"));
    QCOMPARE(release.manifest().notesFor(QStringLiteral("de_DE")), release.manifest().notesEn);
    QCOMPARE(release.manifest().made, manifestFor(m_app, m_lang).made);
}

void TestRelease::badInput_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("revokeTheKey");
    QTest::addColumn<int>("check");
    QTest::addColumn<QString>("says");

    const QByteArray good = goodFile();
    const ReleaseManifest manifest = manifestFor(m_app, m_lang);
    const QByteArray text = manifest.toText();
    // Signs the changed text again with m_key, so the signature is good and the refusal has to
    // come from a check on the content. If a replace() below finds nothing to change, the file
    // stays good and badInput() fails, so a change in the wording of toText() does not go
    // unnoticed.
    auto withManifest = [&](const QByteArray &changed) {
        return ReleaseFile::assemble(changed, m_app, m_lang, m_key);
    };
    // Changes one bit and does not sign again. XOR with 1 always gives a different byte, whatever
    // stood there.
    auto flipped = [&](int at) {
        QByteArray file = good;
        file[at] = char(file.at(at) ^ 0x01);
        return file;
    };
    const QString keyHex = m_key.idHex();
    using C = Release::Check;

    QTest::newRow("truncated by a byte")
        << good.left(good.size() - 1) << false << int(C::Signature) << keyHex;
    QTest::newRow("truncated below the smallest release")
        << good.left(ReleaseFile::kMinBytes - 1) << false << int(C::Size) << "size:";
    QTest::newRow("empty") << QByteArray() << false << int(C::Size) << "size:";
    QTest::newRow("changed byte in the manifest")
        << flipped(ReleaseFile::kFirstSectionOffset + 10) << false << int(C::Signature) << keyHex;
    QTest::newRow("changed byte in a package")
        << flipped(good.size() / 2) << false << int(C::Signature) << keyHex;
    QTest::newRow("changed byte in the signature")
        << flipped(good.size() - 1) << false << int(C::Signature) << keyHex;
    // This flip and the next two also spoil the signature, as header and key id are signed. The
    // expected checks show the order: format and key come before the signature.
    QTest::newRow("changed format version")
        << flipped(4) << false << int(C::Format) << "format: version";
    QTest::newRow("changed magic") << flipped(0) << false << int(C::Format) << "VREL";
    QTest::newRow("changed key id")
        << flipped(ReleaseFile::kKeyIdOffset) << false << int(C::Key) << "not a trusted key";
    // Whole and properly signed, but m_other is not in the trust store used for this row. The
    // message has to name the signer's id.
    QTest::newRow("signed by an unknown key") << ReleaseFile::assemble(text, m_app, m_lang, m_other)
                                              << false << int(C::Key) << m_other.idHex();
    QTest::newRow("signed by a revoked key") << good << true << int(C::Revoked) << keyHex;

    QByteArray missing = text;
    missing.replace("hwlimit=1\n", "");
    QTest::newRow("manifest field missing")
        << withManifest(missing) << false << int(C::Manifest) << "\"hwlimit\": missing";
    QTest::newRow("manifest field unknown") << withManifest(text + "colour=blue\n") << false
                                            << int(C::Manifest) << "\"colour\": unknown";
    QTest::newRow("manifest field twice") << withManifest(text + "hwlimit=1\n") << false
                                          << int(C::Manifest) << "\"hwlimit\": given twice";
    QByteArray mistyped = text;
    mistyped.replace("hwlimit=1\n", "hwlimit=one\n");
    QTest::newRow("manifest field mistyped")
        << withManifest(mistyped) << false << int(C::Manifest) << "\"hwlimit\": not a valid";
    QByteArray badVersion = text;
    badVersion.replace("version=V2.4.0", "version=2.4");
    QTest::newRow("version not of the form V1.2.3")
        << withManifest(badVersion) << false << int(C::Manifest) << "\"version\": not a valid";
    // 4608 is 0x1200 in decimal. The value is right and only its form is refused.
    QByteArray badHwType = text;
    badHwType.replace("hwtype=0x1200", "hwtype=4608");
    QTest::newRow("hardware type not hex")
        << withManifest(badHwType) << false << int(C::Manifest) << "\"hwtype\": not a valid";
    // C3 opens a two-byte sequence and needs a byte from 80 to BF next; 28 is an opening
    // parenthesis.
    QByteArray notUtf8 = text;
    notUtf8.replace("notes_en=Fixes", "notes_en=Fi\xC3\x28xes");
    QTest::newRow("notes not UTF-8")
        << withManifest(notUtf8) << false << int(C::Manifest) << "not valid UTF-8";
    // C0 AF would decode to a slash, which UTF-8 allows only as the single byte 2F. A lenient
    // decoder takes the long form.
    QByteArray overlong = text;
    overlong.replace("notes_en=Fixes", "notes_en=\xC0\xAFxes");
    QTest::newRow("overlong UTF-8")
        << withManifest(overlong) << false << int(C::Manifest) << "not valid UTF-8";
    QByteArray control = text;
    control.replace("notes_en=Fixes", "notes_en=\x1b[2JFixes");
    QTest::newRow("control character in the notes")
        << withManifest(control) << false << int(C::Manifest) << "\"notes_en\"";
    QTest::newRow("no newline at the end")
        << withManifest(text.left(text.size() - 1)) << false << int(C::Manifest) << "newline";
    QByteArray crlf = text;
    crlf.replace('\n', "\r\n");
    QTest::newRow("carriage returns")
        << withManifest(crlf) << false << int(C::Manifest) << "carriage return";

    // Twelve digits do not fit 32 bits (at most 4294967295), yet it is a well-formed number. The
    // manifest is accepted as text, and the size is refused when it is set against the package in
    // the file.
    QByteArray sizeBeyond = text;
    sizeBeyond.replace(QByteArray("app_size=") + QByteArray::number(m_app.size()),
                       "app_size=999999999999");
    QTest::newRow("manifest size far beyond the file")
        << withManifest(sizeBeyond) << false << int(C::Digest) << "app_size";
    // 0xFFFFFFF0 is 4294967280. Taken as a signed 32-bit number it would be -16, and added to an
    // offset in 32 bits it could wrap round to a place inside the file; the expected text holds
    // the reader to the unsigned value.
    QTest::newRow("section length far beyond the file")
        << signedRaw(m_key, {{quint32(text.size()), text}, {0xFFFFFFF0u, m_app}, {0, {}}}) << false
        << int(C::Format) << "application package's length 4294967280";
    // All three lengths are true to the packages, but one byte more follows before the signature.
    // The byte is signed, so only the count of what is left over can find it.
    QTest::newRow("bytes after the last section")
        << signedRaw(m_key, {{quint32(text.size()), text},
                             {quint32(m_app.size()), m_app},
                             {quint32(m_lang.size()), m_lang + "x"}})
        << false << int(C::Format) << "1 bytes after";
    QByteArray otherDigest = text;
    otherDigest.replace(manifest.appSha256.toLatin1(), manifest.langSha256.toLatin1());
    QTest::newRow("digest of another package")
        << withManifest(otherDigest) << false << int(C::Digest) << "app_sha256";

    QByteArray brokenApp = m_app;
    brokenApp[0] = 'X';
    // Sizes and digests are made from the broken bytes, so signature, manifest and digests all
    // agree and the loader is the one left to refuse. m_app itself is untouched, as brokenApp is a
    // copy.
    ReleaseManifest brokenManifest = manifestFor(brokenApp, m_lang);
    QTest::newRow("package its loader refuses")
        << ReleaseFile::assemble(brokenManifest.toText(), brokenApp, m_lang, m_key) << false
        << int(C::Package) << "application package is refused by its loader";
}

void TestRelease::badInput()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, revokeTheKey);
    QFETCH(int, check);
    QFETCH(QString, says);

    ReleaseTrust trust = trustOf(m_key);
    // Needed for the revoked row: a revocation of m_key counts only when another trusted key
    // signed it, so m_other has to be in the same store.
    trust.addKey(m_other);
    // Only the key of the file is trusted in the unknown-key row: m_other signs it there.
    ReleaseTrust onlyOne = trustOf(m_key);
    if (revokeTheKey)
        trust.addRevocation(ReleaseRevocation::make(m_key.id(), m_other), QStringLiteral("test"));
    // Every row but the revoked one is read with m_key alone trusted, which is what makes a file
    // signed by m_other unknown.
    const Release release = Release::fromBytes(file, revokeTheKey ? trust : onlyOne);
    QVERIFY(!release.isValid());
    QCOMPARE(int(release.failedCheck()), check);
    QVERIFY2(release.problem().contains(says), qPrintable(release.problem()));
    // The text opens with the name of the failed check, except that a revoked key is reported
    // under "key:".
    QVERIFY2(release.problem().startsWith(Release::checkName(release.failedCheck()) == "revoked"
                                              ? QStringLiteral("key:")
                                              : Release::checkName(release.failedCheck())),
             qPrintable(release.problem()));
    // Nothing of a refused release can be sent.
    QVERIFY(!release.packages()()->isValid());
    // Trouble with the signer, unknown or revoked, has a result code of its own; the other failed
    // checks, a bad signature among them, give ResultBadRelease.
    const bool keyCheck =
        check == int(Release::Check::Key) || check == int(Release::Check::Revoked);
    QCOMPARE(release.result(), int(keyCheck ? ResultUntrustedRelease : ResultBadRelease));
}

void TestRelease::twoKeysAtOnce()
{
    ReleaseTrust trust = trustOf(m_key);
    trust.addKey(m_other);
    const QByteArray byOld = goodFile();
    const QByteArray byNew =
        ReleaseFile::assemble(manifestFor(m_app, m_lang).toText(), m_app, m_lang, m_other);
    QVERIFY(Release::fromBytes(byOld, trust).isValid());
    QVERIFY(Release::fromBytes(byNew, trust).isValid());
    QCOMPARE(Release::fromBytes(byNew, trust).keyId(), m_other.idHex());
}

void TestRelease::revocation_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<bool>("tampered");
    QTest::addColumn<bool>("revoked");
    QTest::newRow("by the other trusted key") << "other" << false << true;
    QTest::newRow("by the key itself") << "self" << false << false;
    QTest::newRow("by an unknown key") << "unknown" << false << false;
    QTest::newRow("signature changed") << "other" << true << false;
}

void TestRelease::revocation()
{
    QFETCH(QString, signer);
    QFETCH(bool, tampered);
    QFETCH(bool, revoked);
    const ReleaseKey unknown = ReleaseKey::generate();
    const ReleaseKey &by = signer == "other" ? m_other : signer == "self" ? m_key : unknown;
    QByteArray text = ReleaseRevocation::make(m_key.id(), by);
    QVERIFY(!text.isEmpty());
    // size() - 2 is the character before the last one. It becomes 1 if it was 0 and 0 otherwise,
    // so the text always changes.
    if (tampered)
        text[text.size() - 2] = text.at(text.size() - 2) == '0' ? '1' : '0';
    ReleaseTrust trust;
    // The revocation is read before its signer's key: order in a folder is by name.
    trust.addRevocation(text, QStringLiteral("k.revoked"));
    trust.addKey(m_key);
    trust.addKey(m_other);
    // The revocation was added while no key was known, so its signature could not be settled at
    // that moment: it has to be held until the signer's key is there.
    QCOMPARE(trust.isRevoked(m_key.id()), revoked);
    QCOMPARE(trust.key(m_key.id()).isValid(), !revoked);
    QCOMPARE(Release::fromBytes(goodFile(), trust).isValid(), !revoked);
    // A revocation that does not count is reported: problems() is empty exactly in the row where
    // it took effect.
    QCOMPARE(trust.problems().isEmpty(), revoked);
    QVERIFY(trust.key(m_other.id()).isValid());
}

void TestRelease::folderWritableByOthersIsRefused_data()
{
    QTest::addColumn<bool>("folderOpen");
    QTest::addColumn<bool>("fileOpen");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("private") << false << false << true;
    QTest::newRow("folder writable by others") << true << false << false;
    QTest::newRow("key file writable by group") << false << true << false;
}

void TestRelease::folderWritableByOthersIsRefused()
{
    QFETCH(bool, folderOpen);
    QFETCH(bool, fileOpen);
    QFETCH(bool, trusted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("vendor.pub"));
    QFile file(keyPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m_key.publicText());
    file.close();
    QFile::Permissions filePermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    if (fileOpen)
        filePermissions |= QFile::WriteGroup;
    QVERIFY(QFile::setPermissions(keyPath, filePermissions));
    // The modes are set outright, since those of a new file depend on the umask: 0700 or 0707 for
    // the folder, 0640 or 0660 for the key file. Reading by the group is allowed even in the
    // trusted row; it is writing that costs the trust.
    QFile::Permissions folderPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (folderOpen)
        folderPermissions |= QFile::WriteOther | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), folderPermissions));

    ReleaseTrust trust;
    trust.addFolder(dir.path(), true);
    QCOMPARE(trust.key(m_key.id()).isValid(), trusted);
    QCOMPARE(trust.problems().isEmpty(), trusted);
    if (!trusted)
        QVERIFY2(trust.problems().first().contains(QStringLiteral("written by group or others")),
                 qPrintable(trust.problems().first()));
}

void TestRelease::keyFiles()
{
    QTemporaryDir dir;
    const QString pub = dir.filePath(QStringLiteral("k.pub"));
    const QString key = dir.filePath(QStringLiteral("k.key"));
    QFile pubFile(pub);
    QVERIFY(pubFile.open(QIODevice::WriteOnly));
    pubFile.write(m_key.publicText());
    pubFile.close();
    QFile keyFile(key);
    QVERIFY(keyFile.open(QIODevice::WriteOnly));
    keyFile.write(m_key.privateText());
    keyFile.close();
    QString why;
    const ReleaseKey readPublic = ReleaseKey::fromPublicFile(pub, &why);
    QVERIFY2(readPublic.isValid(), qPrintable(why));
    QCOMPARE(readPublic.id(), m_key.id());
    QVERIFY(!readPublic.hasPrivate());
    // Without the private half sign() gives an empty result, so a caller has to test for it before
    // using the signature.
    QVERIFY(readPublic.sign("x").isEmpty());
    const ReleaseKey readPrivate = ReleaseKey::fromPrivateFile(key, &why);
    QVERIFY2(readPrivate.isValid(), qPrintable(why));
    QCOMPARE(readPrivate.id(), m_key.id());
    QVERIFY(readPublic.verify("message", readPrivate.sign("message")));
    QVERIFY(!readPublic.verify("massage", readPrivate.sign("message")));
    // The key id is the SHA-256 of the raw public key.
    QCOMPARE(m_key.id(), ReleaseKey::sha256(m_key.rawPublic()));
    QVERIFY(!ReleaseKey::fromPublicFile(key + QStringLiteral(".none"), &why).isValid());
    QVERIFY(why.contains(QStringLiteral("cannot be read")));
}

void TestRelease::sizeBoundBeforeReading()
{
    // A sparse file beyond the bound: refused by its size, not read (it would take seconds).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.vrel"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One byte past the limit, the smallest size to be refused. resize() extends the file without
    // the test writing its bytes.
    QVERIFY(file.resize(ReleaseFile::kMaxBytes + 1));
    file.close();
    const Release release = Release::read(path, trustOf(m_key));
    QCOMPARE(release.failedCheck(), Release::Check::Size);
    QVERIFY2(release.problem().contains(QString::number(ReleaseFile::kMaxBytes + 1)),
             qPrintable(release.problem()));
    QVERIFY(release.sha256().isEmpty());
}

void TestRelease::minFromHoldsUnderEveryPolicy_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("expected");
    const int all =
        VantorDevice::CompareVersions | VantorDevice::ReinstallCurrent | VantorDevice::AllowOlder;
    // The monitor runs V2.9.0 and the limit is V2.10.0. The parts have to be compared as numbers:
    // as text, 2.9 would sort after 2.10 and pass.
    QTest::newRow("below, policy off")
        << int(VantorDevice::VersionPolicyOff) << 9 << int(ResultBelowMinFrom);
    QTest::newRow("below, every option") << all << 9 << int(ResultBelowMinFrom);
    // The limit itself is allowed: V2.10.0 is not below it, and the package V2.12.0 is newer.
    QTest::newRow("at min_from") << int(VantorDevice::CompareVersions) << 10 << int(ResultOk);
    // Minor 12 equals the package and 13 is above it, so without ReinstallCurrent and AllowOlder
    // both are turned down, each with its own code.
    QTest::newRow("current") << int(VantorDevice::CompareVersions) << 12 << int(ResultCurrent);
    QTest::newRow("newer") << int(VantorDevice::CompareVersions) << 13 << int(ResultOlderPackage);
}

void TestRelease::minFromHoldsUnderEveryPolicy()
{
    QFETCH(int, flags);
    QFETCH(int, minor);
    QFETCH(int, expected);
    Config::Fields fields;
    fields.version = QStringLiteral("V2.12.0");
    fields.minFrom = QStringLiteral("V2.10.0");
    fields.hwType = 0x1200;
    const Config config(fields, nullptr);
    QString reason;
    QCOMPARE(VantorDevice::checkVersion(config, monitorRunning(2, minor, 0), flags, &reason),
             expected);
    if (expected == ResultBelowMinFrom)
        QVERIFY2(reason.startsWith(QStringLiteral("min_from:")), qPrintable(reason));
}

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_release.moc"
