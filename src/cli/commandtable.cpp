/*
 * Keeps the subcommands and their options as two static tables, and answers from them what a
 * parser accepts, what the help prints and which function runs. A command row names its options by
 * enum value; entry() turns each into its words, value name and text, and setUp() feeds those to a
 * QCommandLineParser. Texts are stored untranslated and go through QCoreApplication::translate()
 * when they are asked for. The handlers at the top give the command classes' functions the one
 * signature a row can hold. valueOf() and takesValue() work on raw arguments, with no parser.
 */
#include "commandtable.h"

#include "cli/historycommand.h"
#include "cli/infocommand.h"
#include "cli/listcommand.h"
#include "cli/releasecommand.h"
#include "cli/reportcommand.h"
#include "cli/stationcommand.h"
#include "cli/updatecommand.h"
#include "history/report/reportdefinitions.h"
#include "update/exitcode.h"

#include <QCommandLineParser>

#include <algorithm>

namespace {

using Option = CommandTable::Option;
using Id = CommandTable::Id;
using Face = CommandTable::Face;
using namespace ExitCode;
using Context = CommandTable::Context;

// The handlers here share one signature so that a row of commands() can hold a pointer to any of
// them. Each takes from the context what its command class asks for and returns that class's exit
// code unchanged; list needs the configuration and nothing else.
int runList(const QStringList &arguments, const Context &context, QTextStream &out,
            QTextStream &err)
{
    return ListCommand::run(arguments, context.config, out, err);
}

// The one handler that passes on context.release, besides the configuration and the packages. It
// goes last because InfoCommand::run() takes it after the streams.
int runInfo(const QStringList &arguments, const Context &context, QTextStream &out,
            QTextStream &err)
{
    return InfoCommand::run(arguments, context.config, context.packages, out, err, context.release);
}

// Gets the packages but not context.release; what --release or --release-from-server say reaches
// UpdateCommand within the arguments.
int runUpdate(const QStringList &arguments, const Context &context, QTextStream &out,
              QTextStream &err)
{
    return UpdateCommand::run(arguments, context.config, context.packages, out, err);
}

// The handler of the bare `history` row. `history push`, `history verify` and the like are
// separate rows with handlers of their own below, though several of them end in the same
// HistoryCommand class.
int runHistory(const QStringList &arguments, const Context &context, QTextStream &out,
               QTextStream &err)
{
    return HistoryCommand::run(arguments, context.config, out, err);
}

int runPush(const QStringList &arguments, const Context &context, QTextStream &out,
            QTextStream &err)
{
    return HistoryCommand::push(arguments, context.config, out, err);
}

int runInitServer(const QStringList &arguments, const Context &context, QTextStream &out,
                  QTextStream &err)
{
    return HistoryCommand::initServer(arguments, context.config, out, err);
}

int runCheckServer(const QStringList &arguments, const Context &context, QTextStream &out,
                   QTextStream &err)
{
    return HistoryCommand::checkServer(arguments, context.config, out, err);
}

// One handler for add, list and retire. The row is marked as taking words, so
// CommandOptions::parse() does not refuse extra positional arguments, and StationCommand::run()
// finds them in the arguments it is given.
int runStation(const QStringList &arguments, const Context &context, QTextStream &out,
               QTextStream &err)
{
    return StationCommand::run(arguments, context.config, out, err);
}

int runVerify(const QStringList &arguments, const Context &context, QTextStream &out,
              QTextStream &err)
{
    return HistoryCommand::verify(arguments, context.config, out, err);
}

// The row of this handler names "UID" as its argument, so CommandOptions::parse() wants exactly
// one positional argument for it: none is a usage error, and so is a second.
int runReceipt(const QStringList &arguments, const Context &context, QTextStream &out,
               QTextStream &err)
{
    return HistoryCommand::receipt(arguments, context.config, out, err);
}

int runReport(const QStringList &arguments, const Context &context, QTextStream &out,
              QTextStream &err)
{
    return ReportCommand::run(arguments, context.config, out, err);
}

// The release policy's words: each a handler of ReleaseCommand's.
template <int (*Run)(const QStringList &, const Config &, QTextStream &, QTextStream &)>
int runRelease(const QStringList &arguments, const Context &context, QTextStream &out,
               QTextStream &err)
{
    // The function is a template argument, not a run-time one, so each ReleaseCommand function
    // gets a plain function of its own with the signature a row holds. A capturing lambda could
    // not be stored as such a pointer. The release functions get the configuration but neither
    // packages nor release.
    return Run(arguments, context.config, out, err);
}

} // namespace

// The options, one entry for each meaning rather than for each word. `--serial` is SelectSerial
// for update and FilterSerial for history; `--station` and `--group` have three entries each,
// because their help differs by command. A row of commands() may list just one entry for a word:
// QCommandLineParser::addOption() refuses a name it already has.
const QVector<CommandTable::OptionEntry> &CommandTable::options()
{
    // Built on the first call and kept until the program ends, so a reference from entry() stays
    // valid. An entry holds the Option value, its words without dashes, the value name, the
    // translation context and the text. A null value name makes a flag; any other makes the option
    // take a value. The context must repeat the one inside QT_TRANSLATE_NOOP, which merely marks
    // the text for extraction: with a different one translate() would find nothing and return the
    // English text.
    static const QVector<OptionEntry> table{
        {Option::Help,
         {QStringLiteral("h"), QStringLiteral("help")},
         nullptr,
         "CommandOptions",
         QT_TRANSLATE_NOOP("CommandOptions", "Show this help.")},
        {Option::Verbose,
         {QStringLiteral("verbose")},
         nullptr,
         "CommandOptions",
         QT_TRANSLATE_NOOP("CommandOptions", "Log the reason behind every failure on stderr.")},
        {Option::Json,
         {QStringLiteral("json")},
         nullptr,
         "CommandOptions",
         QT_TRANSLATE_NOOP("CommandOptions", "Print JSON instead of text.")},
        {Option::SelectSerial,
         {QStringLiteral("serial")},
         "SERIAL",
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand", "Update only the monitor with this serial number.")},
        {Option::SelectPath,
         {QStringLiteral("path")},
         "PATH",
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand",
                           "Update only the monitor at this path (as `list` shows it).")},
        {Option::All,
         {QStringLiteral("all")},
         nullptr,
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand", "Update every attached monitor at once.")},
        {Option::Wait,
         {QStringLiteral("wait")},
         "SECONDS",
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand",
                           "Wait up to SECONDS for a (matching) monitor to appear.")},
        {Option::Loop,
         {QStringLiteral("loop")},
         nullptr,
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand",
                           "After each monitor, wait for the next one to be plugged in; Ctrl+C "
                           "ends. A monitor taken off for the next before its restart was seen is "
                           "no failure, unless --verify is given.")},
        {Option::Verify,
         {QStringLiteral("verify")},
         "SECONDS",
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand",
                           "After the update, wait up to SECONDS for the monitor to restart and "
                           "check that it runs this build's version (with --loop: how long a "
                           "restarted monitor is read instead of updated; default 120).")},
        {Option::Reinstall,
         {QStringLiteral("reinstall")},
         nullptr,
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand",
                           "Update a monitor that already runs this build's version.")},
        {Option::AllowOlder,
         {QStringLiteral("allow-older")},
         nullptr,
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand",
                           "Update a monitor that runs a newer version than this build's.")},
        {Option::HistoryServer,
         {QStringLiteral("history-server")},
         "URI",
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand",
                           "The history server (a libpq connection string); default: "
                           "$VANTOR_HISTORY_SERVER, then the setting history/server.")},
        {Option::OperatorId,
         {QStringLiteral("operator")},
         "ID",
         "CommandTable",
         QT_TRANSLATE_NOOP("CommandTable",
                           "The operator's id, kept in each record (default: $VANTOR_OPERATOR; "
                           "in the bench window, the one given last).")},
        {Option::ThisStation,
         {QStringLiteral("station")},
         "NAME",
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand", "This station's name, kept in each record (default: "
                                            "the setting, or the host name).")},
        {Option::FilterSerial,
         {QStringLiteral("serial")},
         "SERIAL",
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand", "Only the updates of this monitor.")},
        {Option::Limit,
         {QStringLiteral("limit")},
         "N",
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand", "At most N updates.")},
        {Option::Csv,
         {QStringLiteral("csv")},
         nullptr,
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand", "Print CSV with a header row instead of text.")},
        {Option::FromServer,
         {QStringLiteral("server")},
         nullptr,
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand",
                           "Read the organisation's record on the history server: every station.")},
        {Option::FilterStation,
         {QStringLiteral("station")},
         "NAME",
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand", "With --server: only the updates of this station.")},
        {Option::Auto,
         {QStringLiteral("auto")},
         nullptr,
         "BenchOptions",
         QT_TRANSLATE_NOOP("BenchOptions", "Updates each monitor when it is plugged in.")},
        {Option::AllowInsecureServer,
         {QStringLiteral("allow-insecure-server")},
         nullptr,
         "HistoryCommand",
         QT_TRANSLATE_NOOP(
             "HistoryCommand",
             "Use a history server reached over TCP without sslmode=verify-full "
             "(a lab only; said on stderr). Also: the setting history/insecure=true.")},
        {Option::Since,
         {QStringLiteral("since")},
         "DATE",
         "ReportCommand",
         QT_TRANSLATE_NOOP("ReportCommand",
                           "From this day on (YYYY-MM-DD, local time); default: the first.")},
        {Option::Until,
         {QStringLiteral("until")},
         "DATE",
         "ReportCommand",
         QT_TRANSLATE_NOOP("ReportCommand",
                           "Up to and including this day (YYYY-MM-DD, local time); default: the "
                           "last.")},
        {Option::ReportStation,
         {QStringLiteral("station")},
         "NAME",
         "ReportCommand",
         QT_TRANSLATE_NOOP("ReportCommand", "Only the updates of this station.")},
        {Option::Html,
         {QStringLiteral("html")},
         "FILE",
         "ReportCommand",
         QT_TRANSLATE_NOOP("ReportCommand",
                           "Also write the report as one self-contained HTML page with charts.")},
        {Option::ReleaseFile,
         {QStringLiteral("release")},
         "FILE",
         "CommandTable",
         QT_TRANSLATE_NOOP("CommandTable",
                           "Use this signed release file instead of this build's packages; it is "
                           "checked against the trusted keys before a monitor is touched.")},
        {Option::ReleaseFromServer,
         {QStringLiteral("release-from-server")},
         nullptr,
         "CommandTable",
         QT_TRANSLATE_NOOP("CommandTable",
                           "Install the release the organisation approves for this station's "
                           "group and this build's hardware type on the history server: fetched "
                           "once and kept, and checked against this station's own trusted keys.")},
        {Option::Group,
         {QStringLiteral("group")},
         "GROUP",
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "The group of stations (history station add … --group).")},
        {Option::WithdrawGroup,
         {QStringLiteral("group")},
         "GROUP",
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand", "Only for this group of stations; default: every "
                                             "group.")},
        {Option::From,
         {QStringLiteral("from")},
         "TIME",
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "Approved only from this time on (ISO 8601, e.g. 2027-01-05T09:00:00Z); "
                           "default: now.")},
        {Option::Above,
         {QStringLiteral("above")},
         "PERCENT",
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "Halt the release once its attempts fail more often than PERCENT.")},
        {Option::After,
         {QStringLiteral("after")},
         "N",
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "... counted once there are at least N attempts, over every station.")},
        {Option::LoginRole,
         {QStringLiteral("login-role")},
         "ROLE",
         "StationCommand",
         QT_TRANSLATE_NOOP("StationCommand",
                           "The login role the station logs in as: the only one whose rows may "
                           "name the station.")},
        {Option::Certificate,
         {QStringLiteral("certificate")},
         "FILE",
         "StationCommand",
         QT_TRANSLATE_NOOP("StationCommand",
                           "The station's TLS client certificate (PEM), kept on the server.")},
        {Option::StationGroup,
         {QStringLiteral("group")},
         "GROUP",
         "StationCommand",
         QT_TRANSLATE_NOOP("StationCommand", "The group the station belongs to.")},
        {Option::Pdf,
         {QStringLiteral("pdf")},
         "FILE",
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand",
                           "Write the service record to FILE as a one-page PDF (private to you; "
                           "never through a symbolic link, onto a device or a FIFO).")},
        {Option::PageSize,
         {QStringLiteral("page-size")},
         "SIZE",
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand",
                           "A4 or Letter; default: Letter where the locale measures in inches, "
                           "else A4.")},
        {Option::RecordsFolder,
         {QStringLiteral("records")},
         "FOLDER",
         "BenchOptions",
         QT_TRANSLATE_NOOP("BenchOptions",
                           "Write a service record (PDF) of each finished unit to FOLDER, named "
                           "after its serial and its row's uid. Also: the setting "
                           "bench/records=FOLDER.")},
        {Option::WorkOrder,
         {QStringLiteral("work-order")},
         "TEXT",
         "CommandTable",
         QT_TRANSLATE_NOOP("CommandTable",
                           "The work order the units are serviced under, kept in each record "
                           "(in the bench window: its Work order field).")},
        {Option::ExpectSerial,
         {QStringLiteral("expect-serial")},
         "SERIAL",
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand",
                           "The serial on the unit's label: a monitor whose USB serial differs "
                           "is refused before a byte is sent (exit code %1), and recorded.")},
        {Option::ScanRequired,
         {QStringLiteral("scan-required")},
         nullptr,
         "BenchOptions",
         QT_TRANSLATE_NOOP("BenchOptions",
                           "Each new monitor waits until the label scanned into the Scan field "
                           "matches its USB serial; a label that differs stops it. Also: the "
                           "setting bench/scan=required.")},
    };
    return table;
}

// The commands, with what each accepts, prints as help and may exit with. A new command needs an
// Id, a row here and, if it runs headless, a handler above. A new option needs an entry in
// options(), a place in the row's option list and its word in the synopsis, which is written by
// hand and leaves out --help and --verbose.
const QVector<CommandTable::Command> &CommandTable::commands()
{
    // The exit codes of `update`, joined in a lambda because some come from a function and the
    // others are written out. This has to stand before the table, whose update row copies the list
    // when the table is built.
    static const QVector<int> updateCodes = [] {
        QVector<int> codes{kOk};
        // Taken from ExitCode rather than listed, so a failure added to updateFailures() reaches
        // this row with no change here.
        codes += updateFailures();
        codes += {kNotTaken,         kNotBack,        kOlderPackage, kBelowMinFrom, kBadRelease,
                  kUntrustedRelease, kSerialMismatch, kNotApproved,  kUsage,        kBadPackages,
                  kNotFound,         kOutputLost,     kInUse,        kNoPermission, kHangUp,
                  kInterrupted,      kTerminated};
        return codes;
    }();
    // The commands that read the history and may reach the history server.
    static const QVector<int> serverCodes{
        kOk, kUsage, kServerUnreachable, kHistoryUnreadable, kServerRefused, kServerInsecure};
    // A row holds the id, full name, synopsis, a text in the CommandLine context (null except for
    // list, info and bench), the translation context, description, options, exit codes, face and
    // handler. Three more fields may be left to their defaults: takesWords, which history station
    // sets, then the named argument and the flag of a command that draws pages, both set by
    // history receipt. bench and help leave the handler out, so look before calling it. Adding
    // kBrokenChain to serverCodes makes a new list; the shared one stays as it is for the other
    // rows.
    static const QVector<Command> table{
        {Id::List,
         "list",
         "[--json] [--release FILE]",
         QT_TRANSLATE_NOOP("CommandLine", "the attached monitors and whether this build fits them"),
         "ListCommand",
         QT_TRANSLATE_NOOP("ListCommand",
                           "Lists the attached monitors and whether this build fits them."),
         {Option::Help, Option::Verbose, Option::Json, Option::ReleaseFile},
         {kOk, kBadRelease, kUntrustedRelease, kUsage, kOutputLost},
         Face::Headless,
         runList},
        {Id::Info,
         "info",
         "[--json] [--release FILE]",
         QT_TRANSLATE_NOOP("CommandLine", "what this build installs"),
         "InfoCommand",
         QT_TRANSLATE_NOOP("InfoCommand", "Shows what this build installs."),
         {Option::Help, Option::Verbose, Option::Json, Option::ReleaseFile},
         {kOk, kBadRelease, kUntrustedRelease, kUsage, kBadPackages, kOutputLost},
         Face::Headless,
         runInfo},
        {Id::Update,
         "update",
         "[--serial SERIAL | --path PATH | --all] [--wait SECONDS] [--loop] [--json]\n"
         "[--verify SECONDS] [--reinstall] [--allow-older]\n"
         "[--release FILE | --release-from-server] [--expect-serial SERIAL] [--work-order TEXT]\n"
         "[--operator ID] [--station NAME]\n"
         "[--history-server URI] [--allow-insecure-server]",
         nullptr,
         "UpdateCommand",
         QT_TRANSLATE_NOOP("UpdateCommand",
                           "Updates the attached monitor, the one chosen, or all of them."),
         {Option::Help, Option::Verbose, Option::Json, Option::SelectSerial, Option::SelectPath,
          Option::All, Option::Wait, Option::Loop, Option::Verify, Option::Reinstall,
          Option::AllowOlder, Option::ReleaseFile, Option::ReleaseFromServer, Option::ExpectSerial,
          Option::WorkOrder, Option::HistoryServer, Option::OperatorId, Option::ThisStation,
          Option::AllowInsecureServer},
         updateCodes,
         Face::Headless,
         runUpdate},
        {Id::History,
         "history",
         "[--serial SERIAL] [--limit N] [--json] [--csv] [--server [--station NAME]]\n"
         "[--history-server URI] [--allow-insecure-server]",
         nullptr,
         "HistoryCommand",
         QT_TRANSLATE_NOOP(
             "HistoryCommand",
             "Shows the recorded updates, newest first. A running update whose "
             "program is gone shows as interrupted. Also: history report, history "
             "receipt, history push, history init-server, history check-server, history station, "
             "history verify."),
         {Option::Help, Option::Verbose, Option::Json, Option::FilterSerial, Option::Limit,
          Option::Csv, Option::FromServer, Option::FilterStation, Option::HistoryServer,
          Option::AllowInsecureServer},
         serverCodes + QVector<int>{kBrokenChain},
         Face::Headless,
         runHistory},
        {Id::HistoryPush,
         "history push",
         "[--json] [--history-server URI] [--allow-insecure-server]",
         nullptr,
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand",
                           "Sends every update record not on the history server yet. Exit "
                           "codes: %1 none is left, %2 the server cannot be reached, %3 it "
                           "refuses the login."),
         {Option::Help, Option::Verbose, Option::Json, Option::HistoryServer,
          Option::AllowInsecureServer},
         serverCodes,
         Face::Headless,
         runPush},
        {Id::HistoryInitServer,
         "history init-server",
         "[--json] [--history-server URI] [--allow-insecure-server]",
         nullptr,
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand",
                           "Creates the history server's schema, or brings it up to date. Run "
                           "it as the schema's owner; it is safe to run again."),
         {Option::Help, Option::Verbose, Option::Json, Option::HistoryServer,
          Option::AllowInsecureServer},
         {kOk, kUsage, kServerUnreachable, kServerRefused, kServerInsecure},
         Face::Headless,
         runInitServer},
        {Id::HistoryCheckServer,
         "history check-server",
         "[--json] [--history-server URI] [--allow-insecure-server]",
         nullptr,
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand",
                           "Connects to the history server and tells whether this station's set-up "
                           "holds: how libpq really connected, TLS in use (or a Unix socket), "
                           "the database's UTF-8 encoding, the login role, the schema version, "
                           "INSERT allowed, UPDATE and DELETE refused. Sends no row."),
         {Option::Help, Option::Verbose, Option::Json, Option::HistoryServer,
          Option::AllowInsecureServer},
         {kOk, kUsage, kServerUnreachable, kServerRefused, kServerInsecure},
         Face::Headless,
         runCheckServer},
        {Id::HistoryStation,
         "history station",
         "add NAME --login-role ROLE --certificate FILE [--group GROUP]\n"
         "| list [--json] | retire NAME\n"
         "[--history-server URI] [--allow-insecure-server]",
         nullptr,
         "StationCommand",
         QT_TRANSLATE_NOOP(
             "StationCommand",
             "The stations registered on the history server, as its owner: add binds a station's "
             "name to the login role that alone may write its rows, with its certificate and "
             "group; list shows them; retire ends a station's writing, and its rows stay. Once "
             "the first station is registered the server refuses a row whose station is not "
             "bound to the login that sends it, a row without hashes once the station's chain "
             "has begun and a row that does not follow the station's last one."),
         {Option::Help, Option::Verbose, Option::Json, Option::LoginRole, Option::Certificate,
          Option::StationGroup, Option::HistoryServer, Option::AllowInsecureServer},
         {kOk, kUsage, kServerUnreachable, kServerRefused, kServerInsecure},
         Face::Headless,
         runStation,
         true},
        {Id::HistoryVerify,
         "history verify",
         "[--json] [--server [--station NAME]] [--history-server URI] [--allow-insecure-server]",
         nullptr,
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand",
                           "Checks that no row of this station's record was changed, removed or "
                           "inserted: each row's hash and its link to the row before it. With "
                           "--server: every station's rows on the history server, each row's "
                           "signature against its station's registered certificate (a station "
                           "without one is unsigned: only it can tell), and that the server's "
                           "rows of this station are this station's own. Exit codes: %1 every "
                           "chain is whole, %2 a row was changed, removed or inserted."),
         {Option::Help, Option::Verbose, Option::Json, Option::FromServer, Option::FilterStation,
          Option::HistoryServer, Option::AllowInsecureServer},
         serverCodes + QVector<int>{kBrokenChain},
         Face::Headless,
         runVerify},
        {Id::HistoryReport,
         "history report",
         "[--since DATE] [--until DATE] [--station NAME] [--json | --csv] [--html FILE]\n"
         "[--server] [--history-server URI] [--allow-insecure-server]",
         nullptr,
         "ReportCommand",
         QT_TRANSLATE_NOOP("ReportCommand",
                           "Sums up the recorded updates of a period: attempts, units, ok and "
                           "failed, first-pass yield, per day, per station and per operator, the "
                           "most frequent failures and the firmware each unit runs. Reads this "
                           "station's history, or with --server the organisation's. Text, JSON, "
                           "CSV (the per-station table) or an HTML page."),
         {Option::Help, Option::Verbose, Option::Json, Option::Csv, Option::Html, Option::Since,
          Option::Until, Option::ReportStation, Option::FromServer, Option::HistoryServer,
          Option::AllowInsecureServer},
         {kOk, kUsage, kBrokenChain, kServerUnreachable, kCantCreate, kHistoryUnreadable,
          kServerRefused, kServerInsecure},
         Face::Headless,
         runReport},
        {Id::HistoryReceipt,
         "history receipt",
         "UID --pdf FILE [--page-size SIZE] [--server]\n"
         "[--history-server URI] [--allow-insecure-server]",
         nullptr,
         "HistoryCommand",
         QT_TRANSLATE_NOOP("HistoryCommand",
                           "Writes the service record of one update: a one-page PDF in your "
                           "language with the unit's serial, model and revision, the firmware "
                           "before and after, the verification, the digests of what was sent, "
                           "the station, the operator, the work order, the start and end with the "
                           "time zone, the outcome, and the row's uid and hash, also as a QR "
                           "code. UID is the row's uid (history --json shows it); with --server "
                           "the row is read from the history server."),
         {Option::Help, Option::Verbose, Option::Pdf, Option::PageSize, Option::FromServer,
          Option::HistoryServer, Option::AllowInsecureServer},
         serverCodes + QVector<int>{kBrokenChain, kCantCreate},
         Face::Headless,
         runReceipt,
         false,
         "UID",
         true},
        {Id::HistoryRelease,
         "history release",
         "publish | approve | withdraw | halt-rule | resume | list",
         nullptr,
         "ReleaseCommand",
         QT_TRANSLATE_NOOP(
             "ReleaseCommand",
             "The organisation's release policy on the history server. The owner publishes "
             "signed release files (publish FILE.vrel), approves a release for a group of "
             "stations (approve VERSION|DIGEST --group GROUP [--from TIME]), withdraws it "
             "(withdraw VERSION|DIGEST [--group GROUP]), sets the rule that halts it everywhere "
             "(halt-rule VERSION|DIGEST --above PERCENT --after N) and lets it go on (resume "
             "VERSION|DIGEST); list shows each release's groups, state, attempts, failures and "
             "units. A station whose server holds a policy installs only what is approved for "
             "its group, neither withdrawn nor halted, and checks every release with its own "
             "keys."),
         {Option::Help, Option::Verbose},
         {kOk, kUsage},
         Face::Headless,
         runRelease<ReleaseCommand::words>},
        {Id::HistoryReleasePublish,
         "history release publish",
         "FILE.vrel [--json] [--history-server URI] [--allow-insecure-server]",
         nullptr,
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "Keeps a signed release file on the history server, once by its "
                           "digest. Run it with the owner's login. Nothing installs it before it "
                           "is approved for a group."),
         {Option::Help, Option::Verbose, Option::Json, Option::HistoryServer,
          Option::AllowInsecureServer},
         QVector<int>{kOk, kUsage, kBadRelease, kServerUnreachable, kServerRefused,
                      kServerInsecure},
         Face::Headless,
         runRelease<ReleaseCommand::publish>},
        {Id::HistoryReleaseApprove,
         "history release approve",
         "VERSION|DIGEST --group GROUP [--from TIME] [--json] [--history-server URI]\n"
         "[--allow-insecure-server]",
         nullptr,
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "Approves a published release for a group of stations, from now or "
                           "from TIME; an approval withdrawn before stands again. The owner's."),
         {Option::Help, Option::Verbose, Option::Json, Option::Group, Option::From,
          Option::HistoryServer, Option::AllowInsecureServer},
         QVector<int>{kOk, kUsage, kBadRelease, kServerUnreachable, kServerRefused,
                      kServerInsecure},
         Face::Headless,
         runRelease<ReleaseCommand::approve>},
        {Id::HistoryReleaseWithdraw,
         "history release withdraw",
         "VERSION|DIGEST [--group GROUP] [--json] [--history-server URI]\n"
         "[--allow-insecure-server]",
         nullptr,
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "Withdraws a release for a group, or for every group: the stations "
                           "refuse it from their next monitor on. The owner's."),
         {Option::Help, Option::Verbose, Option::Json, Option::WithdrawGroup, Option::HistoryServer,
          Option::AllowInsecureServer},
         QVector<int>{kOk, kUsage, kBadRelease, kServerUnreachable, kServerRefused,
                      kServerInsecure},
         Face::Headless,
         runRelease<ReleaseCommand::withdraw>},
        {Id::HistoryReleaseHaltRule,
         "history release halt-rule",
         "VERSION|DIGEST --above PERCENT --after N [--json] [--history-server URI]\n"
         "[--allow-insecure-server]",
         nullptr,
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "Halts the release everywhere once at least N attempts, counted over "
                           "every station, fail more often than PERCENT. An attempt is an update "
                           "whose monitor was read. The owner's."),
         {Option::Help, Option::Verbose, Option::Json, Option::Above, Option::After,
          Option::HistoryServer, Option::AllowInsecureServer},
         QVector<int>{kOk, kUsage, kBadRelease, kServerUnreachable, kServerRefused,
                      kServerInsecure},
         Face::Headless,
         runRelease<ReleaseCommand::haltRule>},
        {Id::HistoryReleaseResume,
         "history release resume",
         "VERSION|DIGEST [--json] [--history-server URI] [--allow-insecure-server]",
         nullptr,
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "Lets a halted release go on: its attempts are counted afresh from "
                           "now, and the halt rule applies to those. The owner's."),
         {Option::Help, Option::Verbose, Option::Json, Option::HistoryServer,
          Option::AllowInsecureServer},
         QVector<int>{kOk, kUsage, kBadRelease, kServerUnreachable, kServerRefused,
                      kServerInsecure},
         Face::Headless,
         runRelease<ReleaseCommand::resume>},
        {Id::HistoryReleaseList,
         "history release list",
         "[--json] [--history-server URI] [--allow-insecure-server]",
         nullptr,
         "ReleaseCommand",
         QT_TRANSLATE_NOOP("ReleaseCommand",
                           "Shows each published release: its version and digest, the groups it "
                           "is approved or withdrawn for, its state (approved, withdrawn, halted, "
                           "published), attempts, failures, the units now on it and its halt "
                           "rule. Any login may read it."),
         {Option::Help, Option::Verbose, Option::Json, Option::HistoryServer,
          Option::AllowInsecureServer},
         QVector<int>{kOk, kUsage, kBadRelease, kServerUnreachable, kServerRefused,
                      kServerInsecure},
         Face::Headless,
         runRelease<ReleaseCommand::list>},
        {Id::Bench,
         "bench",
         "[--auto] [--scan-required] [--work-order TEXT] [--operator ID] [--station NAME]\n"
         "[--release FILE | --release-from-server] [--records FOLDER]",
         QT_TRANSLATE_NOOP("CommandLine", "the bench window: many monitors at once"),
         "BenchOptions",
         QT_TRANSLATE_NOOP("BenchOptions", "Updates many monitors at once in a window."),
         {Option::Help, Option::Auto, Option::ScanRequired, Option::WorkOrder, Option::OperatorId,
          Option::ThisStation, Option::ReleaseFile, Option::ReleaseFromServer,
          Option::RecordsFolder},
         {kOk, kBadRelease, kUntrustedRelease, kNotApproved, kUsage, kNoDisplay, kHangUp,
          kInterrupted, kTerminated},
         Face::Window},
        {Id::Help, "help", "COMMAND", nullptr, nullptr, nullptr, {}, {kOk, kUsage}, Face::Headless},
    };
    return table;
}

// Finds an option's entry by searching the table from the start. Precondition: the Option value
// has an entry in options(), since the result of the search is dereferenced as found. A new enum
// value and its entry therefore belong in the same change.
const CommandTable::OptionEntry &CommandTable::entry(Option option)
{
    const auto &all = options();
    return *std::find_if(all.begin(), all.end(),
                         [option](const OptionEntry &each) { return each.option == option; });
}

// The same search for a command's row, with the same precondition: the Id must have a row in
// commands(). For a name typed by the user, which may match nothing, find() is the one to use.
const CommandTable::Command &CommandTable::command(Id id)
{
    const auto &all = commands();
    return *std::find_if(all.begin(), all.end(),
                         [id](const Command &each) { return each.id == id; });
}

// Looks a command up by its full name, the words joined by single spaces. "history push" finds its
// row; "push" and "History push" do not, because the comparison is exact and heeds case. Whoever
// matches typed words has to try the longest phrase first, since "history" and "history release"
// are rows too and would hide `history release list`. A found row lies in the static table, so the
// pointer stays valid; null means there is no such command.
const CommandTable::Command *CommandTable::find(const QString &name)
{
    for (const Command &each : commands())
        if (name == QLatin1String(each.name))
            return &each;
    return nullptr;
}

// Turns a table entry into what a parser can declare. The text is translated here, on each call,
// so a translator installed after the table was built still counts.
QCommandLineOption CommandTable::option(Option option)
{
    const OptionEntry &declared = entry(option);
    QString description = QCoreApplication::translate(declared.context, declared.description);
    // This text carries a %1 for the exit code of a serial mismatch, so the number shown comes
    // from ExitCode and not from the translation. Another option text with a marker needs a branch
    // of its own here, or the help would print the bare %1.
    if (option == Option::ExpectSerial)
        description = description.arg(ExitCode::kSerialMismatch);
    // Without a value name the option is a flag. If `--json` were built with one, the parser would
    // take the next word as its value.
    if (!declared.valueName)
        return QCommandLineOption(declared.names, description);
    // The value name is not translated, and neither is the synopsis CommandOptions::parse()
    // prints, so SECONDS or FILE reads the same in both.
    return QCommandLineOption(declared.names, description, QLatin1String(declared.valueName));
}

// The text at the top of a command's help, translated, with the exit codes filled in where it has
// markers. It is empty for `help`, whose row has no text.
QString CommandTable::description(Id id)
{
    const Command &row = command(id);
    // Checked before translate() is called, because in the help row the context is null as well as
    // the text.
    if (!row.description)
        return QString();
    const QString text = QCoreApplication::translate(row.context, row.description);
    // Fills %1, %2 and %3 of the push text, in this order. Each arg() replaces the lowest marker
    // left, and numbers bring in no new markers, so the calls can be chained. The order here is
    // tied to the numbers in the text, not to their place: a translation may move the markers
    // about.
    if (id == Id::HistoryPush)
        return text.arg(kOk).arg(kServerUnreachable).arg(kServerRefused);
    // %1 is the code for whole chains and %2 the one for a broken chain. Swapped, the help would
    // give the two meanings the wrong way round, and the compiler would not notice.
    if (id == Id::HistoryVerify)
        return text.arg(kOk).arg(kBrokenChain);
    // The definitions follow after a blank line. They are added to the translated text and pass
    // through no arg(), so a percent sign in them stays as it is.
    if (id == Id::HistoryReport)
        return text + QStringLiteral("\n\n") + ReportDefinitions::text();
    return text;
}

// The command as the reader types it: kProgram, a space and the row's name, so Id::HistoryPush
// gives the program followed by "history push". The executable's path plays no part in it.
QString CommandTable::qualifiedName(Id id)
{
    return QLatin1String(kProgram) + QLatin1Char(' ') + QLatin1String(command(id).name);
}

// Reads one option's value from the raw arguments, so it can be used before a parser exists.
// `--operator ID` and `--operator=ID` both count, with one dash or two, as setUp() has the parser
// accept them. The result is empty when the option is absent, when its value is empty and when it
// is the last word with nothing after it; the caller cannot tell these apart.
QString CommandTable::valueOf(const QStringList &arguments, Option option)
{
    QString value;
    // The arguments are searched once for each word of the option, so a match for a later word
    // replaces one for an earlier word wherever the two stand. The options that take a value have
    // a single word in the table, so for them the order of the arguments decides.
    for (const QString &name : entry(option).names) {
        // The loop goes on after a match, so the last one wins, as with
        // QCommandLineParser::value(). From `--operator A --operator=B` the value is first A, at i
        // = 0, and then B, at i = 2.
        for (int i = 0; i < arguments.size(); ++i) {
            const QString &word = arguments.at(i);
            // A word fits at most one of the two: `--serial` is not a single dash followed by
            // `serial`, so the order of the two does not matter.
            for (const QString &dashes : {QStringLiteral("--"), QStringLiteral("-")}) {
                // The bounds check keeps at(i + 1) inside the list when the option is the last
                // word. In the other form the value starts after the dashes, the name and the
                // equals sign: for `--serial=AB12` that is 2 + 6 + 1 = 9, and mid(9) is AB12. The
                // sign is part of the comparison, so `--release-from-server` is not taken for
                // `--release`.
                if (word == dashes + name && i + 1 < arguments.size())
                    value = arguments.at(i + 1);
                else if (word.startsWith(dashes + name + QLatin1Char('=')))
                    value = word.mid(dashes.size() + name.size() + 1);
            }
        }
    }
    return value;
}

// Whether the word, as typed, is an option of this command whose value is the next argument. For
// update, `--wait` is one; `--all` is a flag and `--wait=30` carries its value itself, so both
// give false. Code that walks raw arguments can skip the next word on true, and so not mistake an
// option's value for a command or a file name.
bool CommandTable::takesValue(Id id, const QString &word)
{
    // Goes by the command's own row, so the answer differs by command: `--station` takes a value
    // for update, while list has no such option and gives false.
    for (const Option each : command(id).options) {
        const OptionEntry &declared = entry(each);
        if (!declared.valueName)
            continue;
        for (const QString &name : declared.names)
            if (word == QLatin1String("--") + name || word == QLatin1Char('-') + name)
                return true;
    }
    return false;
}

// Prepares a parser for a command: its description, its dash rule and its options. The parser must
// not be null, should be a fresh one, and has to go through here before it parses. CommandOptions
// uses this for the real arguments and helpText() for the help, so what is listed and what is
// accepted come from the same row.
void CommandTable::setUp(Id id, QCommandLineParser *parser)
{
    parser->setApplicationDescription(description(id));
    // In this mode `-json` means `--json`; Qt's default would read it as the short options j, s, o
    // and n. valueOf() and takesValue() accept a single dash to agree with it, so the three have
    // to change together.
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Added in the row's order, which is the order the help lists them in. The rows that have
    // options begin with Option::Help, so --help comes first.
    for (const Option each : command(id).options)
        parser->addOption(option(each));
}

// The first line of the help, with the name taken from the table. CommandOptions::usageLine()
// prints the same two texts with the name given to parse(). Both use the CommandOptions context,
// so one translation serves them, and a change of wording has to be made in both places.
QString CommandTable::usageLine(Id id)
{
    const char *argument = command(id).argument;
    // A row that names its argument shows it after the options: history receipt ends in `[options]
    // UID`. Both values go into one arg() call, which fills the markers in a single pass, so a
    // percent sign in a value would not be taken for a marker.
    if (argument)
        return QCoreApplication::translate("CommandOptions", "Usage: %1 [options] %2")
            .arg(qualifiedName(id), QLatin1String(argument));
    return QCoreApplication::translate("CommandOptions", "Usage: %1 [options]")
        .arg(qualifiedName(id));
}

// The complete help of a command, laid out by Qt from a parser that lives for this call alone and
// parses nothing. CommandOptions::helpText() returns this same text, so it can be asked for with
// or without a CommandOptions at hand.
QString CommandTable::helpText(Id id)
{
    QCommandLineParser parser;
    setUp(id, &parser);
    // Qt names the executable's path in the first line; the command is what the reader typed.
    const QString qtText = parser.helpText();
    // Finds where Qt's own usage line ends. The line break itself is kept and ends the new usage
    // line: of "Usage: path [options]", two breaks and the description, the part kept starts with
    // the two breaks.
    const int firstLineEnd = qtText.indexOf(QLatin1Char('\n'));
    // Without a line break there is nothing to keep, and the usage line gets a break of its own.
    // The case needs its own branch because mid(-1) returns the whole text, which would put Qt's
    // usage line after this one.
    return usageLine(id) + (firstLineEnd < 0 ? QStringLiteral("\n") : qtText.mid(firstLineEnd));
}
