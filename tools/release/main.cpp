// vantor-release: signing keys, release files, revocations, and what a release file holds.

#include "base/qtcompat.h"
#include "release/release.h"
#include "release/releasefile.h"
#include "release/releasekey.h"
#include "release/releasemanifest.h"
#include "release/releaserevocation.h"
#include "release/releasetrust.h"
#include "update/packageset.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each command handler returns one of these values and main() passes it on as the process exit
// status, so scripts can tell the outcomes apart; the usage text lists the same numbers and has to
// change with them.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1; // inspect: the release fails a check; make: a package is refused
constexpr int kExitUsage = 2;
// Also returned when a key cannot be loaded or generated and when signing yields nothing, not just
// for files that cannot be read or written.
constexpr int kExitIo = 3;
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kPublicMode = 0644;

const char kUsage[] =
    "Usage:\n"
    "  vantor-release keygen --out NAME\n"
    "  vantor-release make [--app FILE] [--lang FILE] --version V --hwtype N --hwlimit N\n"
    "                      --language L [--min-from V] [--notes-en TEXT] [--notes-ja TEXT]\n"
    "                      --key NAME.key -o FILE.vrel\n"
    "  vantor-release inspect FILE [--json]\n"
    "  vantor-release revoke KEYID --key OTHER.key -o FILE.revoked\n"
    "\n"
    "keygen writes NAME.key (its owner may read it, nobody else) and NAME.pub. make signs a\n"
    "release of one or both packages with the private key. inspect prints the manifest and the\n"
    "verdict against this station's trusted keys (exit 1 when refused). revoke signs a revocation\n"
    "of KEYID with another trusted key. Exit codes: 0 done, 1 refused, 2 usage, 3 a file cannot\n"
    "be read or written.\n";

// The stream is a function-local static, so it is built on first use and every caller shares one
// buffer; main() flushes it after the command has run.
QTextStream &out()
{
    static QTextStream stream(stdout);
    // The comma expression makes the call and then yields true, so the static's initialiser sets
    // the encoding exactly once, before the first text goes out.
    static const bool utf8 = (QtCompat::writeUtf8(stream), true);
    Q_UNUSED(utf8)
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    static const bool utf8 = (QtCompat::writeUtf8(stream), true);
    Q_UNUSED(utf8)
    return stream;
}

// Returns the exit code as well as printing, so a handler can leave with `return usage(...)` in a
// single statement.
int usage(const QString &problem)
{
    err() << problem << "\n\n" << kUsage;
    return kExitUsage;
}

// Never over an existing file, never through a symbolic link, with its mode from the start.
bool writeNew(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes creation fail when the name is already taken, so a later failure in this
    // function can only remove a file that this call created.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        err() << QStringLiteral("%1 cannot be created: %2\n")
                     .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // write() may accept fewer bytes than it was offered, so the loop resumes at the offset
    // reached: of 100 bytes, if the first call takes 60, the next offers the remaining 40 from
    // offset 60. Empty input skips the loop and leaves an empty file.
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    // The mode given to open() is narrowed by the process umask, so fchmod() sets it exactly: with
    // umask 077 a 0644 file would start as 0600. The result of close() counts too, because some
    // file systems report a failed write only there.
    const bool ok = written == bytes.size() && ::fchmod(fd, mode) == 0 && ::close(fd) == 0;
    // A partial file is removed, so no truncated key or revocation stays behind and a second
    // attempt is not stopped by O_EXCL.
    if (!ok) {
        err() << QStringLiteral("%1 cannot be written\n").arg(path);
        ::unlink(name.constData());
    }
    return ok;
}

// Fills `bytes` only on success; on failure it has already printed the reason, so callers just
// return their exit code.
bool readFile(const QString &path, qint64 bound, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err() << QStringLiteral("%1 cannot be read: %2\n").arg(path, file.errorString());
        return false;
    }
    // The size is compared before anything is read, so an oversized file is not pulled into
    // memory. A file of exactly `bound` bytes is accepted.
    if (file.size() > bound) {
        err()
            << QStringLiteral("%1: %2 bytes, more than %3\n").arg(path).arg(file.size()).arg(bound);
        return false;
    }
    *bytes = file.readAll();
    return true;
}

// Reports a load failure itself and hands back the invalid key, so callers must test isValid()
// before using it. Loose permissions give a warning only, and the key is still returned.
ReleaseKey privateKey(const QString &path)
{
    QString why;
    const ReleaseKey key = ReleaseKey::fromPrivateFile(path, &why);
    if (!key.isValid())
        err() << QStringLiteral("%1 %2\n").arg(path, why);
    else if (QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther))
        err() << QStringLiteral("warning: %1 can be read by group or others; keep it to its "
                                "owner (chmod 600)\n")
                     .arg(path);
    return key;
}

int keygen(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("out"), QStringLiteral("Base name."), QStringLiteral("NAME")});
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    // value() is empty when --out is missing, so the one test below covers both a missing and an
    // empty name.
    const QString name = parser.value(QStringLiteral("out"));
    if (name.isEmpty() || !parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("keygen needs --out NAME and nothing else."));
    const ReleaseKey key = ReleaseKey::generate();
    if (!key.isValid()) {
        err() << "OpenSSL could not make an Ed25519 key\n";
        return kExitIo;
    }
    // The private half is written first and removed again if the public half fails, for example
    // because NAME.pub already exists. The pair is therefore left complete or not at all, and the
    // removed file is the one this run has just created.
    const QString keyPath = name + QStringLiteral(".key");
    if (!writeNew(keyPath, key.privateText(), kPrivateMode))
        return kExitIo;
    if (!writeNew(name + QStringLiteral(".pub"), key.publicText(), kPublicMode)) {
        ::unlink(QFile::encodeName(keyPath).constData());
        return kExitIo;
    }
    out() << QStringLiteral("key id %1\n%2.key (private: keep it offline) and %2.pub written\n")
                 .arg(key.idHex(), name);
    return kExitOk;
}

// Works from cheap checks to the signature: options, package files, the updater's loader, the
// manifest read back, then the key. Nothing is written until all of them have passed, so a refusal
// leaves the target file as it was.
int make(const QStringList &arguments)
{
    QCommandLineParser parser;
    for (const char *name : {"app", "lang", "version", "hwtype", "hwlimit", "language", "min-from",
                             "notes-en", "notes-ja", "key"})
        parser.addOption({QLatin1String(name), QString(), QStringLiteral("VALUE")});
    parser.addOption({QStringLiteral("o"), QString(), QStringLiteral("FILE")});
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("make takes no file without an option: %1")
                         .arg(parser.positionalArguments().first()));
    for (const char *required : {"version", "hwtype", "hwlimit", "language", "key", "o"})
        if (!parser.isSet(QLatin1String(required)))
            return usage(QStringLiteral("make needs --%1.").arg(QLatin1String(required)));
    const bool hasApp = parser.isSet(QStringLiteral("app"));
    const bool hasLang = parser.isSet(QStringLiteral("lang"));
    if (!hasApp && !hasLang)
        return usage(QStringLiteral("make needs --app, --lang or both."));

    // A package shares the bound of a whole release file, since one larger than that could not fit
    // inside a release.
    const qint64 packageBound = ReleaseFile::kMaxBytes;
    QByteArray app;
    QByteArray lang;
    if ((hasApp && !readFile(parser.value(QStringLiteral("app")), packageBound, &app)) ||
        (hasLang && !readFile(parser.value(QStringLiteral("lang")), packageBound, &lang)))
        return kExitIo;
    // Each pair holds whether the package was given and where its bytes are. A package that was
    // not given is skipped, and the address also picks the word for the error message.
    for (const auto &package : {qMakePair(hasApp, &app), qMakePair(hasLang, &lang)}) {
        // The loaded package is thrown away; only whether the loader accepts the bytes matters
        // here.
        UpdatePackage loaded;
        QString why;
        if (package.first && !PackageSet::loadPackageBytes(loaded, *package.second, &why)) {
            err() << QStringLiteral("the %1 package is refused by the updater's loader: %2\n")
                         .arg(package.second == &app ? QStringLiteral("application")
                                                     : QStringLiteral("language"),
                              why);
            return kExitRefused;
        }
    }

    ReleaseManifest manifest;
    manifest.version = parser.value(QStringLiteral("version"));
    bool ok = false;
    const QString hwType = parser.value(QStringLiteral("hwtype"));
    // Base 0 lets the prefix choose the number system: "0x1A" is 26 and "26" is 26, but a leading
    // zero means octal, so "010" is 8. The hardware limit below is read the same way.
    manifest.hwType = hwType.toInt(&ok, 0);
    if (!ok)
        return usage(QStringLiteral("--hwtype: not a number: %1").arg(hwType));
    manifest.hwLimit = parser.value(QStringLiteral("hwlimit")).toInt(&ok, 0);
    if (!ok)
        return usage(QStringLiteral("--hwlimit: not a number"));
    manifest.language = parser.value(QStringLiteral("language"));
    manifest.installsApp = hasApp;
    manifest.installsLang = hasLang;
    manifest.minFrom = parser.value(QStringLiteral("min-from"));
    // Rebuilding the time from hour, minute and second drops the milliseconds: 12:30:45.678
    // becomes 12:30:45.000.
    QDateTime now = QDateTime::currentDateTimeUtc();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    manifest.made = now;
    manifest.notesEn = parser.value(QStringLiteral("notes-en"));
    manifest.notesJa = parser.value(QStringLiteral("notes-ja"));
    // A package that was not given is still an empty array here, so its size is 0; the installs
    // flags above are what record whether it is part of the release.
    manifest.appSize = app.size();
    manifest.appSha256 = QString::fromLatin1(ReleaseKey::sha256(app).toHex());
    manifest.langSize = lang.size();
    manifest.langSha256 = QString::fromLatin1(ReleaseKey::sha256(lang).toHex());
    // What the updater would refuse is refused here, by the same reader.
    const QByteArray text = manifest.toText();
    // The parsed copy is discarded; only the verdict counts. A failure is reported as a usage
    // error because the manifest's fields come from the command line.
    ReleaseManifest check;
    QString why;
    if (!ReleaseManifest::parse(text, &check, &why))
        return usage(why);

    // The private key is read only once the packages and the manifest have passed, so a refused
    // release never touches it.
    const ReleaseKey key = privateKey(parser.value(QStringLiteral("key")));
    if (!key.isValid())
        return kExitIo;
    const QByteArray file = ReleaseFile::assemble(text, app, lang, key);
    // An empty result is how assemble() reports failure.
    if (file.isEmpty()) {
        err() << "the release could not be signed\n";
        return kExitIo;
    }
    const QString target = parser.value(QStringLiteral("o"));
    // QSaveFile writes to a temporary file and puts it in place on commit(), so an existing
    // release is replaced only by a complete one. Key and revocation files go through writeNew()
    // instead, which refuses an existing name.
    QSaveFile save(target);
    if (!save.open(QIODevice::WriteOnly) || save.write(file) != file.size() || !save.commit()) {
        err() << QStringLiteral("%1 cannot be written: %2\n").arg(target, save.errorString());
        return kExitIo;
    }
    out() << QStringLiteral("%1: %2 bytes, version %3, signed by key %4\n")
                 .arg(target)
                 .arg(file.size())
                 .arg(manifest.version, key.idHex());
    return kExitOk;
}

int inspect(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("json"), QString()});
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.positionalArguments().size() != 1)
        return usage(QStringLiteral("inspect needs one FILE."));
    const QString path = parser.positionalArguments().first();
    const ReleaseTrust trust = ReleaseTrust::load();
    const Release release = Release::read(path, trust);
    // The manifest of a refused file is shown too, marked as unchecked: it helps find out why.
    ReleaseManifest manifest = release.manifest();
    // For these outcomes the manifest held by `release` is used as it is; for others the file is
    // taken apart again below.
    bool manifestRead = release.isValid() || release.failedCheck() == Release::Check::Package ||
                        release.failedCheck() == Release::Check::Digest;
    QByteArray bytes;
    // After a size failure the file is not read a second time.
    if (!manifestRead && release.failedCheck() != Release::Check::Size &&
        readFile(path, ReleaseFile::kMaxBytes, &bytes)) {
        // Each step works on what the one before it produced, so the chain stops at the first
        // failure and no manifest is shown. The reason in `why` is dropped, because the verdict
        // already comes from `release`.
        ReleaseFile::Sections sections;
        QString why;
        manifestRead = ReleaseFile::splitSigned(bytes, &sections, &why) &&
                       ReleaseFile::splitSections(&sections, &why) &&
                       ReleaseManifest::parse(sections.manifest, &manifest, &why);
    }
    // Repeats the first condition without the fallback: a manifest recovered by the fallback sets
    // manifestRead but leaves this false, and that is what marks it as unchecked in both output
    // forms.
    const bool checked = release.isValid() || release.failedCheck() == Release::Check::Package ||
                         release.failedCheck() == Release::Check::Digest;
    if (parser.isSet(QStringLiteral("json"))) {
        QJsonObject object{{"file", path},
                           {"sha256", release.sha256()},
                           {"key", release.keyId()},
                           {"valid", release.isValid()},
                           {"check", Release::checkName(release.failedCheck())},
                           {"problem", release.problem()},
                           {"manifest_signature_checked", checked}};
        // The "manifest" member is left out when no manifest could be read, so a consumer has to
        // test for it.
        if (manifestRead)
            object.insert(QStringLiteral("manifest"),
                          QJsonObject{{"version", manifest.version},
                                      {"hwtype", manifest.hwType},
                                      {"hwlimit", manifest.hwLimit},
                                      {"language", manifest.language},
                                      {"app", manifest.installsApp},
                                      {"lang", manifest.installsLang},
                                      {"min_from", manifest.minFrom},
                                      {"made", manifest.made.toString(Qt::ISODate)},
                                      {"notes_en", manifest.notesEn},
                                      {"notes_ja", manifest.notesJa},
                                      {"app_size", manifest.appSize},
                                      {"app_sha256", manifest.appSha256},
                                      {"lang_size", manifest.langSize},
                                      {"lang_sha256", manifest.langSha256}});
        out() << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    } else {
        out() << "file:      " << path << '\n'
              << "sha256:    " << release.sha256() << '\n'
              << "key:       " << release.keyId() << '\n';
        if (manifestRead) {
            if (!checked)
                out() << "(manifest shown unchecked: the release was refused before it)\n";
            // The hardware type is padded to four hex digits, so 26 prints as 0x001a. Line breaks
            // in the notes are followed by eleven spaces, the width of the label column, so that
            // further lines align with the first; the replacement works on a copy.
            out() << "version:   " << manifest.version << '\n'
                  << "hwtype:    "
                  << QStringLiteral("0x%1").arg(manifest.hwType, 4, 16, QLatin1Char('0')) << '\n'
                  << "hwlimit:   " << manifest.hwLimit << '\n'
                  << "language:  " << manifest.language << '\n'
                  << "min_from:  "
                  << (manifest.minFrom.isEmpty() ? QStringLiteral("none") : manifest.minFrom)
                  << '\n'
                  << "made:      " << manifest.made.toString(Qt::ISODate) << '\n'
                  << "app:       " << manifest.appSize << " bytes " << manifest.appSha256 << '\n'
                  << "lang:      " << manifest.langSize << " bytes " << manifest.langSha256 << '\n'
                  << "notes_en:  " << QString(manifest.notesEn).replace('\n', "\n           ")
                  << '\n'
                  << "notes_ja:  " << QString(manifest.notesJa).replace('\n', "\n           ")
                  << '\n';
        }
        out() << "verdict:   "
              << (release.isValid() ? QStringLiteral("accepted") : release.problem()) << '\n';
        // Problems with the trusted keys go to stderr, which keeps them out of the report on
        // stdout.
        for (const QString &problem : trust.problems())
            err() << problem << '\n';
    }
    // The exit code follows the verdict alone, whichever output form was chosen and whether or not
    // a manifest was shown.
    return release.isValid() ? kExitOk : kExitRefused;
}

int revoke(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("key"), QString(), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("o"), QString(), QStringLiteral("FILE")});
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    const QStringList ids = parser.positionalArguments();
    if (ids.size() != 1 || !parser.isSet(QStringLiteral("key")) ||
        !parser.isSet(QStringLiteral("o")))
        return usage(QStringLiteral("revoke needs KEYID, --key OTHER.key and -o FILE.revoked."));
    // fromHex() skips characters that are not hex digits and accepts capitals, so the length alone
    // proves too little. Encoding the bytes again and comparing catches both: "AB" decodes to the
    // same byte as "ab" but comes back as "ab", which differs from what was typed.
    const QByteArray id = QByteArray::fromHex(ids.first().toLatin1());
    if (id.size() != ReleaseKey::kKeyIdBytes || id.toHex() != ids.first().toLatin1())
        return usage(QStringLiteral("KEYID: 64 lowercase hex digits expected."));
    const ReleaseKey key = privateKey(parser.value(QStringLiteral("key")));
    if (!key.isValid())
        return kExitIo;
    // This can be tested only after the key file has been loaded, since the key's own id comes
    // from it.
    if (key.id() == id)
        return usage(QStringLiteral("a key cannot revoke itself: sign with another trusted key."));
    if (!writeNew(parser.value(QStringLiteral("o")), ReleaseRevocation::make(id, key), kPublicMode))
        return kExitIo;
    out() << QStringLiteral("key %1 revoked by key %2\n").arg(ids.first(), key.idHex());
    return kExitOk;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-release"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return usage(QStringLiteral("No command given."));
    const QString command = arguments.at(1);
    // QCommandLineParser takes the first entry for the program name and skips it, so the name is
    // put back in front: "vantor-release inspect a.vrel --json" becomes "vantor-release",
    // "a.vrel", "--json". Without it the first real argument would be lost.
    const QStringList rest = QStringList(arguments.first()) + arguments.mid(2);
    int code = kExitUsage;
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        out() << kUsage;
        code = kExitOk;
    } else if (command == QLatin1String("keygen")) {
        code = keygen(rest);
    } else if (command == QLatin1String("make")) {
        code = make(rest);
    } else if (command == QLatin1String("inspect")) {
        code = inspect(rest);
    } else if (command == QLatin1String("revoke")) {
        code = revoke(rest);
    } else {
        code = usage(QStringLiteral("Unknown command \"%1\".").arg(command));
    }
    // Both streams buffer their text, so it is pushed out here, once the handler has finished,
    // before the exit code is returned.
    out().flush();
    err().flush();
    return code;
}
