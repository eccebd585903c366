/*
 * Carries out one station action per call: it parses the options, checks the words and options
 * against the action, and only then gets a RecordKeeper and asks it to add, retire or list. Wrong
 * usage and failures go to the error stream with an exit code, results to the output stream as
 * text or compact JSON.
 */
#include "stationcommand.h"

#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "session/recordkeeper.h"
#include "update/exitcode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <memory>

namespace {

using Option = CommandTable::Option;

QJsonValue orNull(const QString &text)
{
    // An unset group or retirement shows as null in the JSON, so the key is present in every
    // element.
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// An empty list is [] in JSON and a sentence in text. Names are escaped with TextEscape only for
// text; in JSON, QJsonDocument does the escaping.
void printStations(const QList<RecordKeeper::Station> &stations, bool json, QTextStream &out)
{
    if (json) {
        QJsonArray array;
        for (const RecordKeeper::Station &station : stations)
            array.append(QJsonObject{{"name", station.name},
                                     {"login_role", station.loginRole},
                                     {"group", orNull(station.group)},
                                     {"added", station.added},
                                     {"retired", orNull(station.retired)},
                                     {"certificate", station.certificate}});
        out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) << '\n';
        return;
    }
    if (stations.isEmpty())
        out << StationCommand::tr("No station is registered: any login may write any station's "
                                  "rows.")
            << '\n';
    for (const RecordKeeper::Station &station : stations) {
        // Both values go into one arg() call, which fills the places in a single pass: a station
        // named "%2" is printed as it is and not replaced by the login role. The later parts are
        // filled on their own before they are appended, for the same reason.
        QString line =
            StationCommand::tr("%1: login role %2")
                .arg(TextEscape::printable(station.name), TextEscape::printable(station.loginRole));
        if (!station.group.isEmpty())
            line += StationCommand::tr(", group %1").arg(TextEscape::printable(station.group));
        line += StationCommand::tr(", added %1").arg(station.added);
        if (station.isRetired())
            line += StationCommand::tr(", retired %1").arg(station.retired);
        out << line << '\n';
    }
}

} // namespace

int StationCommand::run(const QStringList &arguments, const Config &config, QTextStream &out,
                        QTextStream &err)
{
    CommandOptions options(CommandTable::Id::HistoryStation);
    const int parsed = options.parse(arguments, out, err);
    // Any value other than kContinue is the exit code to end with.
    if (parsed != CommandOptions::kContinue)
        return parsed;
    const QStringList words = options.words();
    // value(0) gives an empty string when no word was typed, so the bare command reaches the "Say
    // add, list or retire." answer below instead of reading past the list.
    const QString action = words.value(0);
    // Returns the exit code as well as printing, so that each check below can refuse in a single
    // return statement.
    const auto usage = [&](const QString &text) {
        err << text << '\n'
            << options.usageLine() << '\n'
            << QCoreApplication::translate("CommandOptions", "See: %1 --help")
                   .arg(CommandTable::qualifiedName(CommandTable::Id::HistoryStation))
            << '\n';
        return ExitCode::kUsage;
    };
    const bool add = action == QLatin1String("add");
    const bool list = action == QLatin1String("list");
    const bool retire = action == QLatin1String("retire");
    if (!add && !list && !retire)
        return usage(action.isEmpty() ? tr("Say add, list or retire.")
                                      : tr("Unknown word \"%1\": say add, list or retire.")
                                            .arg(TextEscape::printable(action)));
    // The action counts as a word: "list" is one, "retire bench" two. A name with a space must
    // reach here as one argument, since "retire bench 2" makes three words and is refused.
    if (words.size() != (list ? 1 : 2))
        return usage(list ? tr("list takes no name.")
                          : tr("%1 takes one station's name.").arg(action));
    if (!add && (options.isSet(Option::LoginRole) || options.isSet(Option::Certificate) ||
                 options.isSet(Option::StationGroup)))
        return usage(tr("--login-role, --certificate and --group go with add."));
    // The group is not asked for here, as a station may have none; printStations() then leaves it
    // out of the text.
    if (add && (options.value(Option::LoginRole).isEmpty() ||
                options.value(Option::Certificate).isEmpty()))
        return usage(tr("add needs --login-role ROLE and --certificate FILE."));
    const QString name = words.value(1);
    // Trimming serves this test only: a name of blanks is refused, but " bench" is passed on with
    // its leading space. For list the name is empty and not used.
    if ((add || retire) && name.trimmed().isEmpty())
        return usage(tr("A station's name cannot be empty."));

    const std::unique_ptr<RecordKeeper> record = options.recordKeeper(config, err);
    RecordKeeper &keeper = *record;
    // Stations are kept on the server, so without one the command ends before any request, with
    // the same exit code as wrong usage.
    if (!keeper.hasServer()) {
        err << RecordKeeper::noServerText() << '\n';
        return ExitCode::kUsage;
    }

    // Exactly one branch below sets this, so the failure check after them serves all three
    // actions. The list is filled only by the last branch.
    RecordKeeper::Failure failure;
    QList<RecordKeeper::Station> stations;
    if (add) {
        RecordKeeper::Station station;
        station.name = name;
        station.loginRole = options.value(Option::LoginRole);
        station.group = options.value(Option::StationGroup);
        failure = keeper.addStation(station, options.value(Option::Certificate));
    } else if (retire) {
        failure = keeper.retireStation(name);
    } else {
        failure = keeper.stations(&stations);
    }
    if (failure.failed()) {
        err << (add      ? tr("The station cannot be added: %1")
                : retire ? tr("The station cannot be retired: %1")
                         : tr("The stations cannot be read: %1"))
                   .arg(failure.why)
            << '\n';
        // The keeper's failure chooses the exit code, and none of the result output below is
        // reached.
        return failure.exitCode;
    }
    if (list) {
        printStations(stations, options.json(), out);
    } else if (options.json()) {
        // The key tells which action was done, and the name is the one typed: retiring bench gives
        // {"retired":"bench"}.
        out << QString::fromUtf8(QJsonDocument(QJsonObject{{add ? "added" : "retired", name}})
                                     .toJson(QJsonDocument::Compact))
            << '\n';
    } else {
        out << (add ? tr("Station %1 added: only the login role %2 may write its rows.")
                          .arg(TextEscape::printable(name),
                               TextEscape::printable(options.value(Option::LoginRole)))
                    : tr("Station %1 retired: it writes no more rows, and its rows stay.")
                          .arg(TextEscape::printable(name)))
            << '\n';
    }
    return ExitCode::kOk;
}
