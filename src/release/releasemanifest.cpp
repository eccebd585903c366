/*
 * Turns a ReleaseManifest into key=value text and reads such text back, refusing whatever
 * deviates. toText() writes thirteen lines in a fixed order. parse() first checks the raw bytes,
 * then hands each line to the reader registered for its key, and last compares fields with one
 * another. The readers fill a local manifest that is copied to the caller only once every check
 * has passed, so a refusal leaves the caller's object as it was. Notes go through escaped() and
 * unescaped(), because a line break inside a value would otherwise end its line.
 */
#include "releasemanifest.h"

#include "device/firmwareversion.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <functional>

namespace {

// Four hex digits cannot exceed this, so the pattern in the hwtype reader already keeps a value
// inside it.
constexpr int kMaxHwType = 0xFFFF;
constexpr int kMaxHwLimit = 0xFF;
constexpr int kMaxLanguageChars = 16;
constexpr int kSha256HexDigits = 64;
constexpr const char *kMadeFormat = "yyyy-MM-ddTHH:mm:ssZ";
// Beyond any package the protocol can carry; the file's own bound is checked first anyway.
constexpr qint64 kMaxPackageSize = qint64(1) << 40;

// Makes a note fit on one line. The backslash is doubled as well, so that a typed backslash
// followed by n (written as two backslashes and n) stays distinct from a real line break (one
// backslash and n).
QString escaped(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// Reverses escaped(), but is stricter: raw control and format characters and the Unicode line and
// paragraph separators are refused, so a note with a tab in it does not pass. On false, out may
// hold the part read so far.
bool unescaped(const QString &text, QString *out)
{
    out->clear();
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar(0x2028) || c == QChar(0x2029))
            return false;
        if (c != QLatin1Char('\\')) {
            out->append(c);
            continue;
        }
        // Steps onto the character after the backslash, so the loop does not read it again. A
        // backslash that ends the text has no partner and is refused.
        if (++i >= text.size())
            return false;
        if (text.at(i) == QLatin1Char('n'))
            out->append(QLatin1Char('\n'));
        else if (text.at(i) == QLatin1Char('\\'))
            out->append(QLatin1Char('\\'));
        else
            return false;
    }
    return true;
}

bool isVersion(const QString &text)
{
    return FirmwareVersion::fromText(text).isValid();
}

// Reads a plain decimal without sign, spaces or leading zeros: 0 and 42 pass, 042 and +42 do not.
// size is written before the upper bound is tested, so use it only when the result is true.
bool parseSize(const QString &text, qint64 *size)
{
    // At most 13 digits, which always fit a qint64, so the conversion below cannot overflow. The
    // limit of 2^40 is 1099511627776, itself 13 digits long, and is still accepted.
    static const QRegularExpression decimal(QStringLiteral("^(0|[1-9][0-9]{0,12})$"));
    if (!decimal.match(text).hasMatch())
        return false;
    *size = text.toLongLong();
    return *size <= kMaxPackageSize;
}

bool isSha256(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    // The length is compared too because $ also matches just before a final newline.
    return text.size() == kSha256HexDigits && hex.match(text).hasMatch();
}

} // namespace

// The order and spelling here must stay in step with the readers in parse(): a key added on one
// side alone makes parse() refuse the text for an unknown or a missing field.
QByteArray ReleaseManifest::toText() const
{
    QString packages;
    if (installsApp && installsLang)
        packages = QStringLiteral("app,lang");
    else
        packages = installsApp ? QStringLiteral("app") : QStringLiteral("lang");
    // hwType is padded to the four digits parse() insists on, so 26 becomes 0x001a. An empty
    // minFrom is spelled none, and the time is converted to UTC first because the format ends in a
    // literal Z.
    const QStringList lines{
        QStringLiteral("version=") + version,
        QStringLiteral("hwtype=0x%1").arg(hwType, 4, 16, QLatin1Char('0')),
        QStringLiteral("hwlimit=%1").arg(hwLimit),
        QStringLiteral("language=") + language,
        QStringLiteral("packages=") + packages,
        QStringLiteral("min_from=") + (minFrom.isEmpty() ? QStringLiteral("none") : minFrom),
        QStringLiteral("made=") + made.toUTC().toString(QLatin1String(kMadeFormat)),
        QStringLiteral("notes_en=") + escaped(notesEn),
        QStringLiteral("notes_ja=") + escaped(notesJa),
        QStringLiteral("app_size=%1").arg(appSize),
        QStringLiteral("app_sha256=") + appSha256,
        QStringLiteral("lang_size=%1").arg(langSize),
        QStringLiteral("lang_sha256=") + langSha256,
    };
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// The lines may come in any order. why may be null; manifest must not be, and is written only on
// success.
bool ReleaseManifest::parse(const QByteArray &text, ReleaseManifest *manifest, QString *why)
{
    auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Comes first, so that oversized input is turned away before it is decoded or split.
    if (text.size() > kMaxBytes)
        return refuse(
            QStringLiteral("manifest: %1 bytes, more than %2").arg(text.size()).arg(kMaxBytes));
    const QString decoded = QString::fromUtf8(text);
    // Invalid or overlong sequences come back as U+FFFD and no longer encode to the same bytes.
    if (decoded.toUtf8() != text)
        return refuse(QStringLiteral("manifest: not valid UTF-8"));
    if (text.contains('\0') || text.contains('\r'))
        return refuse(QStringLiteral("manifest: NUL or carriage return"));
    // A text cut off within its last line is caught here, and so is an empty one. The split below
    // also relies on this newline when it drops the last character.
    if (!text.endsWith('\n'))
        return refuse(QStringLiteral("manifest: the last line has no newline"));

    // The readers below capture m and packages by reference, so both have to be declared before
    // the map and outlive it.
    ReleaseManifest m;
    QString packages;
    using Reader = std::function<bool(const QString &)>;
    // One entry per field; a reader stores the value and tells whether it is valid. The map is
    // both the list of allowed keys and the list of required ones.
    const QMap<QString, Reader> readers{
        {QStringLiteral("version"),
         [&](const QString &v) {
             m.version = v;
             return isVersion(v);
         }},
        {QStringLiteral("hwtype"),
         [&](const QString &v) {
             static const QRegularExpression hex(QStringLiteral("^0x[0-9a-fA-F]{4}$"));
             bool ok = false;
             // toInt() alone is more lenient than the format, so the pattern decides the spelling:
             // 0x001A passes, 0x1A does not.
             m.hwType = v.mid(2).toInt(&ok, 16);
             return ok && hex.match(v).hasMatch() && m.hwType <= kMaxHwType;
         }},
        {QStringLiteral("hwlimit"),
         [&](const QString &v) {
             static const QRegularExpression decimal(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
             // The pattern allows up to 999, so the limit is what refuses 256 to 999. Text that is
             // no number gives 0 here and fails the pattern.
             m.hwLimit = v.toInt();
             return decimal.match(v).hasMatch() && m.hwLimit <= kMaxHwLimit;
         }},
        {QStringLiteral("language"),
         [&](const QString &v) {
             static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_-]+$"));
             m.language = v;
             return v.size() <= kMaxLanguageChars && word.match(v).hasMatch();
         }},
        {QStringLiteral("packages"),
         [&](const QString &v) {
             packages = v;
             m.installsApp = v == QLatin1String("app,lang") || v == QLatin1String("app");
             m.installsLang = v == QLatin1String("app,lang") || v == QLatin1String("lang");
             return m.installsApp || m.installsLang;
         }},
        {QStringLiteral("min_from"),
         [&](const QString &v) {
             m.minFrom = v == QLatin1String("none") ? QString() : v;
             return v == QLatin1String("none") || isVersion(v);
         }},
        {QStringLiteral("made"),
         [&](const QString &v) {
             // The text is first read as local time, then relabelled as UTC without shifting the
             // clock: 08:00:00Z stays 08:00:00. Writing it out again and comparing refuses text
             // that Qt reads but would spell differently.
             m.made = QDateTime::fromString(v, QLatin1String(kMadeFormat));
             m.made.setTimeSpec(Qt::UTC);
             return m.made.isValid() && m.made.toString(QLatin1String(kMadeFormat)) == v;
         }},
        {QStringLiteral("notes_en"), [&](const QString &v) { return unescaped(v, &m.notesEn); }},
        {QStringLiteral("notes_ja"), [&](const QString &v) { return unescaped(v, &m.notesJa); }},
        {QStringLiteral("app_size"), [&](const QString &v) { return parseSize(v, &m.appSize); }},
        {QStringLiteral("app_sha256"),
         [&](const QString &v) {
             m.appSha256 = v;
             return isSha256(v);
         }},
        {QStringLiteral("lang_size"), [&](const QString &v) { return parseSize(v, &m.langSize); }},
        {QStringLiteral("lang_sha256"),
         [&](const QString &v) {
             m.langSha256 = v;
             return isSha256(v);
         }},
    };

    QStringList seen;
    // Without dropping the final newline the split would yield an empty last line, which would be
    // refused. Blank lines in between are refused for the same reason.
    const QStringList lines = decoded.left(decoded.size() - 1).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // The first equals sign divides the line, so a value may contain more of them. Both a
        // missing sign (-1) and an empty key (0) are refused.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return refuse(QStringLiteral("manifest line %1: not key=value").arg(i + 1));
        const QString key = line.left(equals);
        const auto reader = readers.constFind(key);
        if (reader == readers.constEnd())
            return refuse(QStringLiteral("manifest field \"%1\": unknown").arg(key.left(40)));
        if (seen.contains(key))
            return refuse(QStringLiteral("manifest field \"%1\": given twice").arg(key));
        seen << key;
        if (!(*reader)(line.mid(equals + 1)))
            return refuse(QStringLiteral("manifest field \"%1\": not a valid value").arg(key));
    }
    // The map is sorted by key, so with several fields missing the alphabetically first is named.
    for (auto it = readers.constBegin(); it != readers.constEnd(); ++it)
        if (!seen.contains(it.key()))
            return refuse(QStringLiteral("manifest field \"%1\": missing").arg(it.key()));
    // A package that is not installed must have size 0: packages=app with lang_size=5 is refused.
    // Its digest line must still be there and hold 64 hex digits.
    if (!m.installsApp && m.appSize != 0)
        return refuse(
            QStringLiteral("manifest field \"app_size\": not 0, and packages=%1").arg(packages));
    if (!m.installsLang && m.langSize != 0)
        return refuse(
            QStringLiteral("manifest field \"lang_size\": not 0, and packages=%1").arg(packages));
    *manifest = m;
    return true;
}

// Any locale beginning with ja counts as Japanese. Without Japanese notes the English ones are
// returned, which may be empty too.
QString ReleaseManifest::notesFor(const QString &locale) const
{
    if (locale.startsWith(QLatin1String("ja")) && !notesJa.isEmpty())
        return notesJa;
    return notesEn;
}
