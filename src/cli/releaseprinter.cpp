/*
 * Turns a Release that has already been judged into text, JSON, a refusal sentence or an exit
 * code; it checks nothing itself. text and json share one condition for showing the manifest's
 * details and have to stay in step.
 */
#include "releaseprinter.h"

#include "base/textescape.h"
#include "release/release.h"
#include "update/exitcode.h"

#include <QLocale>
#include <QTextStream>

void ReleasePrinter::text(const Release &release, QTextStream &out)
{
    const ReleaseManifest &manifest = release.manifest();
    out << tr("Release file:   %1").arg(TextEscape::printable(release.path())) << '\n'
        << tr("Release SHA-256: %1").arg(release.sha256()) << '\n'
        << tr("Release key:    %1").arg(release.keyId()) << '\n';
    // Manifest details appear only for an accepted release or one that failed at the package
    // check. After another failed check only path, digest, key and verdict are printed.
    if (release.isValid() || release.failedCheck() == Release::Check::Package) {
        out << tr("Made:           %1").arg(manifest.made.toString(Qt::ISODate)) << '\n'
            << tr("Lowest firmware it updates from: %1")
                   .arg(manifest.minFrom.isEmpty() ? tr("any") : manifest.minFrom)
            << '\n';
        // The notes follow the user's locale. They are escaped first; then a backslash followed by
        // n in the escaped text becomes a real line break with a two-space indent.
        const QString notes = manifest.notesFor(QLocale().name());
        if (!notes.isEmpty())
            out << tr("Notes:") << '\n'
                << "  "
                << TextEscape::printable(notes).replace(QLatin1String("\\n"), QLatin1String("\n  "))
                << '\n';
    }
    out << (release.isValid()
                ? tr("Verdict:        accepted")
                : tr("Verdict:        refused: %1").arg(TextEscape::printable(release.problem())))
        << '\n';
}

QJsonObject ReleasePrinter::json(const Release &release)
{
    const ReleaseManifest &manifest = release.manifest();
    // Strings go in unescaped, since the JSON writer escapes them.
    QJsonObject object{{"file", release.path()},
                       {"sha256", release.sha256()},
                       {"key", release.keyId()},
                       {"accepted", release.isValid()},
                       {"check", Release::checkName(release.failedCheck())},
                       {"problem", release.problem()}};
    // Otherwise these keys are absent, not null.
    if (release.isValid() || release.failedCheck() == Release::Check::Package) {
        object.insert("made", manifest.made.toString(Qt::ISODate));
        object.insert("min_from", manifest.minFrom);
        object.insert("notes_en", manifest.notesEn);
        object.insert("notes_ja", manifest.notesJa);
    }
    return object;
}

QString ReleasePrinter::refusal(const Release &release)
{
    return tr("The release file %1 is refused: %2")
        .arg(TextEscape::printable(release.path()), TextEscape::printable(release.problem()));
}

// Depends on result() alone, not on the problem text.
int ReleasePrinter::exitCode(const Release &release)
{
    return ExitCode::forResult(release.result());
}
