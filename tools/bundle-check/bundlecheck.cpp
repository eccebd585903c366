/*
 * Checks an updater configuration and the packages it turns on, and gathers the findings as lines
 * of text. The whole check runs in the constructor: the configuration first, then each enabled
 * package, and last PackageSet, whose verdict is compared with the one reached here. Failures go
 * through problem, which records them both in m_problems and in the report. A failure does not end
 * the run, so one pass can list several.
 */
#include "bundlecheck.h"

#include "config/config.h"
#include "packagefile.h"
#include "update/packageset.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

const char *const kKeys[] = {"updateapp", "updatelang", "version", "language",
                             "hwtype",    "guideimage", "hwlimit"};

} // namespace

BundleCheck::BundleCheck(const QString &configPath, const QString &appPath, const QString &langPath,
                         const QString &resDir)
{
    checkConfig(configPath, resDir);
    // Built even when checkConfig gave up early; its flags then still decide which packages are
    // opened.
    const Config config(configPath, nullptr);
    if (config.updateApp())
        checkPackage("application package", appPath);
    if (config.updateLang())
        checkPackage("language package", langPath);

    // The updater's own loader must agree with what was found above.
    const PackageSet set(config, appPath, langPath);
    // The verdict is read from the message texts: both names given to checkPackage contain
    // "package", and its problems start with that name. Rewording them, or using the word in a
    // checkConfig message, would change the result. The line must also stay after both
    // checkPackage calls.
    const bool expectValid = m_problems.filter(QStringLiteral("package")).isEmpty();
    if (set.isValid() != expectValid)
        problem(QStringLiteral("the updater's loader judges the packages %1, this check %2")
                    .arg(set.isValid() ? "valid" : "invalid", expectValid ? "valid" : "invalid"));
    // Goes to the report alone: an invalid set has already left a problem, either from a package
    // or from the disagreement above.
    m_lines << (set.isValid() ? QStringLiteral("package set: valid")
                              : QStringLiteral("package set: INVALID - the program will show "
                                               "\"File format error.\""));
}

void BundleCheck::problem(const QString &text)
{
    m_problems << text;
    m_lines << QStringLiteral("PROBLEM: ") + text;
}

QStringList BundleCheck::report() const
{
    return m_lines;
}

void BundleCheck::checkConfig(const QString &configPath, const QString &resDir)
{
    m_lines << QStringLiteral("configuration: %1").arg(configPath);
    QFile file(configPath);
    // Opening the file is the real test, because QSettings takes a missing file for an empty one
    // and reports no error. Returning here also spares the report a missing-key problem for every
    // entry of kKeys.
    if (!file.open(QIODevice::ReadOnly)) {
        problem(QStringLiteral("configuration cannot be read: every key takes its default"));
        return;
    }
    const QSettings settings(configPath, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        problem(QStringLiteral("configuration is not a readable INI file"));
    for (const char *key : kKeys) {
        if (!settings.contains(QLatin1String(key)))
            problem(QStringLiteral("key \"%1\" is missing from [General]").arg(key));
    }

    bool ok = false;
    const QString hwtype = settings.value(QStringLiteral("hwtype")).toString();
    // On failure toInt returns 0, and the lines below go on with that. A missing key fails to
    // parse too, hence the contains test: the loop above has already reported it.
    const int hwType = hwtype.toInt(&ok, 16);
    if (settings.contains(QStringLiteral("hwtype")) && !ok)
        problem(QStringLiteral("hwtype \"%1\" is not a 32-bit hexadecimal number: it reads as 0")
                    .arg(hwtype));
    const QString hwlimit = settings.value(QStringLiteral("hwlimit")).toString();
    // Only `ok` matters here; the limit printed below comes from Config.
    hwlimit.toInt(&ok, 10);
    if (settings.contains(QStringLiteral("hwlimit")) && !ok)
        problem(
            QStringLiteral("hwlimit \"%1\" is not a decimal number: it reads as 0").arg(hwlimit));

    const Config config(configPath, nullptr);
    // The model byte is bits 8 to 15 of the type: 0x1234 gives 0x12. Short values are padded with
    // zeros, so type 5 prints as 0x0005 with model byte 0x00.
    m_lines << QStringLiteral("  hardware type 0x%1 (%2), model byte 0x%3, revision limit %4")
                   .arg(hwType, 4, 16, QLatin1Char('0'))
                   .arg(config.modelName())
                   .arg((hwType >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                   .arg(config.hwLimit());
    // A single arg call with four strings fills the markers in one pass, so a percent sign in the
    // version or language is not mistaken for a marker.
    m_lines << QStringLiteral("  installs: application %1, language %2; version %3, language %4")
                   .arg(config.updateApp() ? "yes" : "no", config.updateLang() ? "yes" : "no",
                        config.version(), config.language());
    if (!config.updateApp() && !config.updateLang())
        problem(
            QStringLiteral("neither updateapp nor updatelang is true: the build installs nothing"));
    // Depends on the exact name Config returns for such a type; a different wording there would
    // silence this check.
    if (config.modelName() == QLatin1String("Unknown"))
        problem(QStringLiteral("hardware type 0x%1 has no model name")
                    .arg(hwType, 4, 16, QLatin1Char('0')));
    // isFile is false for a folder as well as for a missing file.
    if (!QFileInfo(resDir + QLatin1Char('/') + config.guideImage()).isFile() ||
        config.guideImage().isEmpty())
        problem(QStringLiteral(
                    "guideimage \"%1\" names no picture of the bundle: the banner stays empty")
                    .arg(config.guideImage()));
}

// `what` opens each problem text, and the constructor's verdict relies on it. The method stops at
// the first failure, so size, frames and marker are reported only for a package that passed
// isValid.
void BundleCheck::checkPackage(const char *what, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem(QStringLiteral("%1 %2 cannot be read").arg(what, path));
        return;
    }
    const PackageFile package(file.readAll());
    if (!package.isValid()) {
        problem(QStringLiteral("%1 %2: %3").arg(what, path, package.reason()));
        return;
    }
    m_lines << QStringLiteral("%1: %2, %3 payload bytes in %4 data frames, marker %5")
                   .arg(what, path)
                   .arg(package.payloadSize())
                   .arg(package.dataFrames())
                   .arg(PackageFile::hexWord(package.marker()));
}
