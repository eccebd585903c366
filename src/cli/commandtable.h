#pragma once

#include "update/packageset.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVector>

class Config;
class QCommandLineParser;
class QTextStream;
class Release;

// Every command of the program and every option, each stated once: dispatch (each row carries
// its handler), the program's help,
// each command's --help and the bench window's options are made from it, and the manual is
// checked against it.
class CommandTable
{
    Q_DECLARE_TR_FUNCTIONS(CommandTable)

public:
    static constexpr const char *kProgram = "vantor-updater";

    // One meaning of an option. A name with two meanings has two entries: update's --serial and
    // --station name the monitor and this station, history's filter the rows.
    enum class Option {
        Help,
        Verbose,
        Json,
        SelectSerial,
        SelectPath,
        All,
        Wait,
        Loop,
        Verify,
        Reinstall,
        AllowOlder,
        HistoryServer,
        OperatorId,
        ThisStation,
        FilterSerial,
        Limit,
        Csv,
        FromServer,
        FilterStation,
        Auto,
        AllowInsecureServer,
        Since,
        Until,
        ReportStation,
        Html,
        ReleaseFile,
        ReleaseFromServer,
        Group,
        WithdrawGroup,
        From,
        Above,
        After,
        LoginRole,
        Certificate,
        StationGroup,
        Pdf,
        PageSize,
        RecordsFolder,
        WorkOrder,
        ExpectSerial,
        ScanRequired,
    };

    enum class Id {
        List,
        Info,
        Update,
        History,
        HistoryPush,
        HistoryInitServer,
        HistoryCheckServer,
        HistoryStation,
        HistoryVerify,
        HistoryReport,
        HistoryReceipt,
        HistoryRelease,
        HistoryReleasePublish,
        HistoryReleaseApprove,
        HistoryReleaseWithdraw,
        HistoryReleaseHaltRule,
        HistoryReleaseResume,
        HistoryReleaseList,
        Bench,
        Help
    };

    // Which face runs a command: the headless command line, or a window of its own.
    enum class Face { Headless, Window };

    struct OptionEntry
    {
        Option option;
        QStringList names;     // "h", "help"
        const char *valueName; // nullptr for a switch
        const char *context;   // the translation context of the description
        const char *description;
    };

    // What a command runs with: this build's configuration and packages.
    struct Context
    {
        const Config &config;
        const PackageSource &packages;
        // The release given with --release, whose configuration and packages these are.
        const Release *release = nullptr;
    };
    // Runs a command: arguments[0] is its qualified name ("vantor-updater history push"), the
    // rest its options; returns the exit code.
    using Handler = int (*)(const QStringList &arguments, const Context &context, QTextStream &out,
                            QTextStream &err);

    struct Command
    {
        Id id;
        const char *name;     // "update", "history push"
        const char *synopsis; // its options as the program's help and the manual show them
        const char *summary;  // one line in the program's help ("CommandLine"); nullptr: none
        const char *context;  // the translation context of the description
        const char *description;
        QVector<Option> options; // in the order --help lists them
        QVector<int> exitCodes;  // ExitCode values
        Face face;
        // What runs it on the command line; nullptr for those dispatch itself answers (help) and
        // for a window of its own.
        Handler handler = nullptr;
        // It takes words of its own after its name ("history station add NAME"); any other
        // command refuses them.
        bool takesWords = false;
        // The one positional argument it takes ("UID"); nullptr for none.
        const char *argument = nullptr;
        // It draws pages (fonts, QPainter): headless still, but on a QGuiApplication.
        bool paints = false;
    };

    static const QVector<OptionEntry> &options();
    static const QVector<Command> &commands();
    static const OptionEntry &entry(Option option);
    static const Command &command(Id id);
    // The command a word names: "update"; "history push" for the history's own words. nullptr
    // for none.
    static const Command *find(const QString &name);

    // The option, its description translated.
    static QCommandLineOption option(Option option);
    // The command's description for its --help, translated.
    static QString description(Id id);
    // "vantor-updater update"
    static QString qualifiedName(Id id);
    // The value of an option that takes one ("--release FILE", "--release=FILE"), the last given;
    // empty when it is not given. For what is read before the command parses its options.
    static QString valueOf(const QStringList &arguments, Option option);
    // Whether `word` ("--limit", "-limit") is one of the command's options that takes a value.
    static bool takesValue(Id id, const QString &word);
    // A parser with the command's options and description.
    static void setUp(Id id, QCommandLineParser *parser);
    // The command's --help: "Usage: vantor-updater update [options]", its description, its
    // options.
    static QString helpText(Id id);
    static QString usageLine(Id id);
};
