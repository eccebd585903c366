/*
 * Prints the build's settings and the state of its two packages, application and language, either
 * as one compact JSON object or as aligned text. Options are parsed first, then the package set is
 * fetched once, and both formats walk the same two-row table. An empty reason() marks a package as
 * valid throughout. The exit code is taken at the end from the set's overall isValid(), so a full
 * report is printed even when packages are bad.
 */
#include "infocommand.h"

#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "config/config.h"
#include "device/protocol.h"
#include "history/resultfields.h"
#include "update/exitcode.h"
#include "update/packageset.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

// Frames one package takes on the wire: the start frame, its data frames and the end frame.
int frameCount(qint64 payloadSize)
{
    // Rounds up, so a partly filled last frame still counts: with a content size of 100, 250 bytes
    // give (250 + 99) / 100 = 3 data frames and 5 frames in all. An empty payload gives 0 data
    // frames and a total of 2.
    const qint64 dataFrames =
        (payloadSize + protocol::kFrameContentSize - 1) / protocol::kFrameContentSize;
    return int(dataFrames) + 2;
}

} // namespace

int InfoCommand::run(const QStringList &arguments, const Config &config,
                     const PackageSource &source, QTextStream &out, QTextStream &err)
{
    CommandOptions options(CommandTable::Id::Info);
    // Any value other than kContinue is already the exit code, and nothing more is printed here.
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;

    // Called only after the options were accepted, so a mistyped command line never asks for the
    // packages. The result is dereferenced at once, so the source must deliver a set.
    const PackageSet &packages = *source();
    const QString hwType = ResultFields::hex(config.hwType(), 4);

    struct Row
    {
        const char *name;
        int binType;
        bool wanted;
    };
    const Row rows[] = {{"application", kAppBinType, config.updateApp()},
                        {"language", kLangBinType, config.updateLang()}};

    if (options.json()) {
        QJsonArray list;
        for (const Row &row : rows) {
            const UpdatePackage package = packages.package(row.binType);
            const QString reason = packages.reason(row.binType);
            QJsonObject entry{{"package", QLatin1String(row.name)}, {"installed", row.wanted}};
            // A package that is not installed keeps just "package" and "installed"; a reader must
            // test "installed" before looking for the other keys.
            if (row.wanted) {
                entry.insert("valid", reason.isEmpty());
                // "size" counts header and payload together, while the frame count below is
                // derived from the payload size alone.
                entry.insert("size", package.header.size() + package.payload.size());
                entry.insert("payload_size", package.payloadSize);
                entry.insert("frames", reason.isEmpty() ? frameCount(package.payloadSize) : 0);
                // Exactly one of "sha256" and "reason" is present, depending on whether the
                // package is valid.
                if (reason.isEmpty())
                    entry.insert("sha256", packages.sha256(row.binType));
                else
                    entry.insert("reason", reason);
            }
            list.append(entry);
        }
        const QJsonObject info{{"title", config.appTitle()},
                               {"model_name", config.modelName()},
                               {"hwtype", config.hwType()},
                               {"hwlimit", config.hwLimit()},
                               {"version", config.version()},
                               {"language", config.language()},
                               {"packages_valid", packages.isValid()},
                               {"packages", list}};
        out << QJsonDocument(info).toJson(QJsonDocument::Compact) << '\n';
    } else {
        // Text from the configuration goes through printable() here because it lands on a
        // terminal; the JSON branch leaves escaping of control characters to QJsonDocument.
        out << tr("Title:          %1").arg(TextEscape::printable(config.appTitle())) << '\n'
            << tr("Model name:     %1").arg(TextEscape::printable(config.modelName())) << '\n'
            << tr("Hardware type:  %1").arg(hwType) << '\n'
            << tr("Revision limit: %1").arg(ResultFields::hex(config.hwLimit(), 2)) << '\n'
            << tr("Version:        %1").arg(TextEscape::printable(config.version())) << '\n'
            << tr("Language:       %1").arg(TextEscape::printable(config.language())) << '\n';
        for (const Row &row : rows) {
            // Every type but the application is labelled as the language package, so a third row
            // in the table would need a case of its own.
            const QString name =
                row.binType == kAppBinType ? tr("Application package") : tr("Language package");
            if (!row.wanted) {
                out << tr("%1: not installed by this build").arg(name) << '\n';
                continue;
            }
            const UpdatePackage package = packages.package(row.binType);
            const QString reason = packages.reason(row.binType);
            if (reason.isEmpty())
                out << tr("%1: %2 bytes, %3 frames, valid")
                           .arg(name)
                           .arg(package.header.size() + package.payload.size())
                           .arg(frameCount(package.payloadSize))
                    << '\n'
                    << tr("%1 SHA-256: %2").arg(name, packages.sha256(row.binType)) << '\n';
            else
                out << tr("%1: invalid: %2").arg(name, TextEscape::printable(reason)) << '\n';
        }
    }
    return packages.isValid() ? ExitCode::kOk : ExitCode::kBadPackages;
}
