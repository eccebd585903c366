// mkpackage: builds firmware package files and tells what a package file holds.

#include "packagebuilder.h"
#include "packagefile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

// These statuses are what scripts and the tests see. Status 1 comes from info alone, for a file it
// cannot open as well as for one that fails the checks; stderr tells the two apart.
constexpr int kExitOk = 0;
constexpr int kExitNotAPackage = 1;
// Bad arguments, unreadable payload files and failed writes share this status with builds the
// checks refuse.
constexpr int kExitRefused = 2;
// Far beyond any firmware image, and well inside what the updater counts in a signed int.
constexpr qint64 kMaxPayloadBytes = qint64(256) * 1024 * 1024;

const char kUsage[] =
    "Usage:\n"
    "  mkpackage build --count N --marker WORD (--payload-size BYTES [--seed S] | --payload FILE)\n"
    "                  [--signature HEX8] [--force] -o FILE\n"
    "  mkpackage info FILE\n"
    "\n"
    "Numbers are decimal or 0x-prefixed hexadecimal. build refuses (exit 2) a file the updater\n"
    "would reject unless --force is given. info exits 0 for a valid package, 1 otherwise.\n";

QTextStream &out()
{
    // The stream is created on first use and buffers its text, so nothing is sure to reach the
    // terminal until main() flushes it. err() has its own buffer, so the order between the two is
    // not kept.
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usageError(const QString &message)
{
    err() << "mkpackage: " << message << "\n\n" << kUsage;
    return kExitRefused;
}

// Writes to value on success alone, so a caller's default survives a failure. The patterns decide
// the base: 0x10 is 16, while 010 stays decimal and gives 10. A sign or an unprefixed word such as
// FEED matches neither pattern and fails.
bool parseNumber(const QString &text, quint64 max, quint64 *value)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression hex(QStringLiteral("^0[xX][0-9a-fA-F]+$"));
    bool ok = false;
    quint64 parsed = 0;
    if (decimal.match(text).hasMatch())
        parsed = text.toULongLong(&ok, 10);
    else if (hex.match(text).hasMatch())
        parsed = QStringView(text).mid(2).toULongLong(&ok, 16);
    // When neither pattern matched, ok still holds its initial false; a number too big for 64 bits
    // makes toULongLong() clear it.
    if (!ok || parsed > max)
        return false;
    *value = parsed;
    return true;
}

// Prints whatever can be read, even from a broken file, and leaves out the fields the file is too
// short to hold. The tests split these lines at the first colon, so changing a label breaks them.
void printInfo(const QString &path, const PackageFile &package)
{
    out() << "file:        " << path << '\n';
    out() << "size:        " << package.fileSize() << " bytes\n";
    out() << "signature:   " << (package.signatureOk() ? "ok" : "bad") << " ("
          << PackageFile::hexBytes(package.signature()) << ")\n";
    if (package.hasCount())
        out() << "count:       " << package.count() << '\n';
    // Without a count, count() returns 0 and markerOffset() returns 4, which says nothing about
    // the file. The offset is therefore printed only when hasCount() holds.
    if (package.hasMarker()) {
        out() << "marker:      " << PackageFile::hexWord(package.marker()) << " at offset "
              << package.markerOffset()
              << (PackageFile::isKnownMarker(package.marker()) ? "" : " (bad)") << '\n';
    } else if (package.hasCount()) {
        out() << "marker:      none, offset " << package.markerOffset() << " lies beyond the end\n";
    }
    out() << "payload:     " << package.payloadSize() << " bytes\n";
    out() << "data frames: " << package.dataFrames();
    if (package.dataFrames() > 0)
        out() << ", the last carrying " << package.lastFrameBytes() << " bytes";
    out() << '\n';
    if (package.isValid())
        out() << "valid:       yes\n";
    else
        out() << "valid:       no, " << package.reason() << '\n';
}

// A bad file still gets its full report on stdout; the reason is then repeated on stderr, where a
// script can pick it up next to the exit status.
int runInfo(const QStringList &args)
{
    if (args.size() != 1)
        return usageError(QStringLiteral("info takes exactly one file"));
    QFile file(args.first());
    if (!file.open(QIODevice::ReadOnly)) {
        err() << "mkpackage: cannot read " << args.first() << ": " << file.errorString() << '\n';
        return kExitNotAPackage;
    }
    const PackageFile package(file.readAll());
    printInfo(args.first(), package);
    if (!package.isValid()) {
        err() << "mkpackage: " << args.first() << ": " << package.reason() << '\n';
        return kExitNotAPackage;
    }
    return kExitOk;
}

// Works in stages: check the options, fill the builder, ask it for a refusal, then write. Every
// early return comes before the output file is opened, so a rejected command leaves an existing
// output alone.
int runBuild(const QCommandLineParser &parser)
{
    if (!parser.isSet(QStringLiteral("count")) || !parser.isSet(QStringLiteral("marker")) ||
        !parser.isSet(QStringLiteral("o")))
        return usageError(QStringLiteral("build needs --count, --marker and -o"));
    const bool generated = parser.isSet(QStringLiteral("payload-size"));
    // The two flags are equal both when neither option is given and when both are, so one
    // comparison catches the two mistakes.
    if (generated == parser.isSet(QStringLiteral("payload")))
        return usageError(
            QStringLiteral("build needs exactly one of --payload-size and --payload"));

    PackageBuilder builder;
    quint64 value = 0;
    // The limit of 0xFFFF is what makes the cast to quint16 below lossless; without it 65536 would
    // turn into 0.
    if (!parseNumber(parser.value(QStringLiteral("count")), 0xFFFF, &value))
        return usageError(QStringLiteral("--count must be a number from 0 to 65535"));
    builder.setCount(static_cast<quint16>(value));
    if (!parseNumber(parser.value(QStringLiteral("marker")), 0xFFFF, &value))
        return usageError(QStringLiteral("--marker must be a 16-bit number such as 0xFEED"));
    builder.setMarker(static_cast<quint16>(value));
    quint64 seed = 0;
    // The seed is optional and defaults to 0. It also shapes the header filler, so it has an
    // effect together with --payload too.
    if (parser.isSet(QStringLiteral("seed")) &&
        !parseNumber(parser.value(QStringLiteral("seed")), ~quint64(0), &seed))
        return usageError(QStringLiteral("--seed must be a 64-bit number"));
    builder.setSeed(seed);

    if (parser.isSet(QStringLiteral("signature"))) {
        const QString hex = parser.value(QStringLiteral("signature"));
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        // fromHex() skips characters that are not hex digits, so the byte count alone proves
        // little. CAABBA-C has 8 characters and decodes to the 4 bytes 0C AA BB AC; turning them
        // back into text gives 0caabbac, which differs from the input and exposes it.
        if (hex.size() != 2 * PackageFile::kSignatureBytes ||
            bytes.size() != PackageFile::kSignatureBytes ||
            QString::fromLatin1(bytes.toHex()).compare(hex, Qt::CaseInsensitive) != 0)
            return usageError(QStringLiteral("--signature must be 8 hex digits"));
        builder.setSignature(bytes);
    }

    if (generated) {
        quint64 bytes = 0;
        if (!parseNumber(parser.value(QStringLiteral("payload-size")), kMaxPayloadBytes, &bytes))
            return usageError(QStringLiteral("--payload-size must be a number from 0 to %1")
                                  .arg(kMaxPayloadBytes));
        // The limit just checked keeps the size within an int, which generatePayload() relies on
        // when it casts.
        builder.setPayload(PackageBuilder::generatePayload(seed, static_cast<qint64>(bytes)));
    } else {
        QFile payload(parser.value(QStringLiteral("payload")));
        if (!payload.open(QIODevice::ReadOnly)) {
            err() << "mkpackage: cannot read " << payload.fileName() << ": "
                  << payload.errorString() << '\n';
            return kExitRefused;
        }
        // The size is tested before readAll(), so an oversized file is not loaded into memory
        // first.
        if (payload.size() > kMaxPayloadBytes) {
            err() << "mkpackage: " << payload.fileName() << " is larger than " << kMaxPayloadBytes
                  << " bytes\n";
            return kExitRefused;
        }
        builder.setPayload(payload.readAll());
    }

    // refusal() normally lays out the whole file to judge it, and build() lays it out again
    // further down. Both see the same bytes because no setter is called in between.
    const QString refusal = builder.refusal();
    const bool force = parser.isSet(QStringLiteral("force"));
    if (!refusal.isEmpty() && !force) {
        err() << "mkpackage: refused, the updater would reject this file: " << refusal
              << "\n(--force writes it anyway)\n";
        return kExitRefused;
    }
    // Generated filler loses nothing when two bytes are replaced, but a payload from a file no
    // longer matches its source, so the user is told.
    if (builder.markerInPayload() && !generated) {
        err() << "mkpackage: note: the marker lies past the header and replaces two bytes of "
              << "the payload\n";
    }

    const QByteArray bytes = builder.build();
    // QSaveFile writes to a temporary file and puts it in place in commit(). If the open, the
    // write or the commit fails, the old output file stays as it was.
    QSaveFile output(parser.value(QStringLiteral("o")));
    if (!output.open(QIODevice::WriteOnly) || output.write(bytes) != bytes.size() ||
        !output.commit()) {
        err() << "mkpackage: cannot write " << output.fileName() << ": " << output.errorString()
              << '\n';
        return kExitRefused;
    }
    // A refusal that is not empty can get this far only with --force, so the success line repeats
    // why the file is not valid.
    out() << "wrote " << output.fileName() << ", " << bytes.size() << " bytes"
          << (refusal.isEmpty() ? QString()
                                : QStringLiteral(" (not a valid package: %1)").arg(refusal))
          << '\n';
    return kExitOk;
}

int run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("count"), QStringLiteral("Word count N."), QStringLiteral("N")},
        {QStringLiteral("marker"), QStringLiteral("Kind marker."), QStringLiteral("WORD")},
        {QStringLiteral("payload-size"), QStringLiteral("Generated payload size."),
         QStringLiteral("BYTES")},
        {QStringLiteral("payload"), QStringLiteral("Payload file."), QStringLiteral("FILE")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the filler and payload."),
         QStringLiteral("S")},
        {QStringLiteral("signature"), QStringLiteral("First four bytes."), QStringLiteral("HEX8")},
        {QStringLiteral("force"), QStringLiteral("Write files the updater would reject.")},
        {QStringLiteral("o"), QStringLiteral("Output file."), QStringLiteral("FILE")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show the usage.")},
    });
    // parse() hands errors back, whereas process() would print its own message and end the
    // program, bypassing usageError() and its exit status.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Help is handled before the command is looked at, so --help works with no command at all.
    if (parser.isSet(QStringLiteral("help"))) {
        out() << kUsage;
        return kExitOk;
    }

    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    if (command == QLatin1String("build")) {
        if (!args.isEmpty())
            return usageError(QStringLiteral("build takes no file argument; use -o"));
        return runBuild(parser);
    }
    if (command == QLatin1String("info")) {
        // One parser knows the options of both commands, so it accepts --force or --count after
        // info; this loop is what turns them down.
        for (const QString &name : parser.optionNames()) {
            if (name != QLatin1String("help"))
                return usageError(QStringLiteral("info takes no option --%1").arg(name));
        }
        return runInfo(args);
    }
    return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int status = run(app.arguments());
    // Both streams are flushed while the application object still exists, rather than left to the
    // destruction of statics at exit.
    out().flush();
    err().flush();
    return status;
}
