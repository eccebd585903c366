// The command table is the one statement of the commands, their options and the exit codes: the
// help is made from it, and the manual page, written by hand, must say what it says.

#include "cli/commandtable.h"
#include "device/monitorlock.h"
#include "history/server/historyserversettings.h"
#include "update/exitcode.h"

#include <QtTest>

namespace {

using Command = CommandTable::Command;
using Option = CommandTable::Option;

// The manual page as plain text: no font changes, "\-" as "-".
QString manualText()
{
    // SOURCE_DIR is joined to the path at compile time, so the build has to define it as a string
    // literal. The page is read from the source tree, not from an installed copy.
    QFile file(QStringLiteral(SOURCE_DIR "/packaging/linux/vantor-updater.1"));
    // A page that cannot be read gives an empty string. The tests then fail in their own checks,
    // since no section or exit status is found in it.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Only the one-letter font escapes are removed. With both steps, "\fB\-\-serial\fR" becomes
    // "--serial", which can be searched for as one word.
    text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    return text;
}

// The lines of one section (".SH NAME" up to the next ".SH").
QString section(const QString &manual, const QString &name)
{
    const QString head = QStringLiteral(".SH ") + name + QLatin1Char('\n');
    const int start = manual.indexOf(head);
    if (start < 0)
        return QString();
    // The leading newline makes ".SH" count only at the start of a line.
    const int end = manual.indexOf(QStringLiteral("\n.SH "), start + head.size());
    // The + 1 keeps the newline that ends the last line, which searches for a whole line rely on.
    // With a 9-character head at 0 and the next heading's newline at 20, the length is 20 - 0 - 9
    // + 1 = 12, positions 9 to 20. The last section has no next heading, and -1 takes everything
    // to the end.
    return manual.mid(start + head.size(), end < 0 ? -1 : end - start - head.size() + 1);
}

// The part of a section under ".SS name", up to the next ".SS".
QString subsection(const QString &text, const QString &name)
{
    // The newline after the name makes the match exact, so a name that only begins like another
    // does not find the other's heading. Pass one section, not the whole page: ".SH" does not end
    // the search here.
    const QString head = QStringLiteral(".SS ") + name + QLatin1Char('\n');
    const int start = text.indexOf(head);
    if (start < 0)
        return QString();
    const int end = text.indexOf(QStringLiteral("\n.SS "), start + head.size());
    return text.mid(start + head.size(), end < 0 ? -1 : end - start - head.size() + 1);
}

// The words of a roff text, quotes and macro names aside: ".BI --serial \" SERIAL\"" gives
// "--serial SERIAL".
QString words(const QString &roff)
{
    QString plain;
    for (const QString &line : roff.split(QLatin1Char('\n'))) {
        QString text = line;
        // A macro with no arguments, such as ".PP", leaves an empty line.
        if (text.startsWith(QLatin1Char('.')))
            text = text.section(QLatin1Char(' '), 1);
        text.remove(QLatin1Char('"'));
        // The space keeps the last word of one line apart from the first of the next, so a phrase
        // wrapped in the page is still found. Doubled spaces, as between "--serial" and " SERIAL",
        // are collapsed at the end.
        plain += text + QLatin1Char(' ');
    }
    return plain.simplified();
}

// Options come back in the order shown, repeats included. The match stops at the first character
// that is neither a lower-case letter nor a hyphen, so "[--serial SERIAL]" gives "--serial".
QStringList synopsisOptions(const Command &command)
{
    QStringList found;
    const QRegularExpression option(QStringLiteral("--[a-z-]+"));
    auto it = option.globalMatch(QLatin1String(command.synopsis));
    while (it.hasNext())
        found << it.next().captured();
    return found;
}

} // namespace

// QtTest runs each private slot as a test, and one ending in _data first fills the rows for its
// namesake, which then runs once per row.
class TestCommandTable : public QObject
{
    Q_OBJECT

private slots:
    void optionsOfACommandAreDistinct_data();
    void optionsOfACommandAreDistinct();
    void synopsisNamesTheOptions_data();
    void synopsisNamesTheOptions();
    void everyDeclarationIsUsed();
    void manualSynopsis_data();
    void manualSynopsis();
    void manualCommands_data();
    void manualCommands();
    void manualExitStatus_data();
    void manualExitStatus();
    void manualEnvironmentAndFiles_data();
    void manualEnvironmentAndFiles();
    void exitCodesAreListedOnce();
    void headlessCommandsHaveHandlers_data();
    void headlessCommandsHaveHandlers();

private:
    // Kept out of the slots so that QtTest does not take it for a test.
    void commandRows(bool withHelp);
};

// Fills one row per command, named after it so that a failure tells which command is wrong. The id
// travels as an int, which QFETCH handles without a metatype for the enum, and the tests cast it
// back.
void TestCommandTable::commandRows(bool withHelp)
{
    QTest::addColumn<int>("command");
    for (const Command &command : CommandTable::commands())
        if (withHelp || command.id != CommandTable::Id::Help)
            QTest::newRow(command.name) << int(command.id);
}

void TestCommandTable::optionsOfACommandAreDistinct_data()
{
    commandRows(true);
}

void TestCommandTable::optionsOfACommandAreDistinct()
{
    QFETCH(int, command);
    QStringList names;
    for (const Option option : CommandTable::command(CommandTable::Id(command)).options)
        names += CommandTable::entry(option).names;
    // removeDuplicates() returns how many it removed: the names s, serial, s, sort would give 1.
    QCOMPARE(names.removeDuplicates(), 0);
}

void TestCommandTable::synopsisNamesTheOptions_data()
{
    commandRows(false);
}

void TestCommandTable::synopsisNamesTheOptions()
{
    QFETCH(int, command);
    const Command &row = CommandTable::command(CommandTable::Id(command));
    QStringList declared;
    // Help and Verbose are left out of the declared side only, so a synopsis that spells them out
    // fails the comparison.
    for (const Option option : row.options)
        if (option != Option::Help && option != Option::Verbose)
            declared << QStringLiteral("--") + CommandTable::entry(option).names.last();
    QStringList shown = synopsisOptions(row);
    // A synopsis may show an option in more than one alternative. Sorting both lists then makes
    // the order irrelevant.
    shown.removeDuplicates();
    declared.sort();
    shown.sort();
    QCOMPARE(shown, declared);
    // A value is shown under the name its option declares.
    for (const Option option : row.options) {
        const CommandTable::OptionEntry &entry = CommandTable::entry(option);
        // A null valueName marks an option that takes no value.
        if (entry.valueName)
            QVERIFY2(QString::fromLatin1(row.synopsis)
                         .contains(QStringLiteral("--%1 %2").arg(entry.names.last(),
                                                                 QLatin1String(entry.valueName))),
                     row.synopsis);
    }
}

void TestCommandTable::everyDeclarationIsUsed()
{
    for (const CommandTable::OptionEntry &entry : CommandTable::options()) {
        bool used = false;
        for (const Command &command : CommandTable::commands())
            used = used || command.options.contains(entry.option);
        // The last name is the long one throughout these tests, so the table must keep it last.
        QVERIFY2(used, qPrintable(entry.names.last()));
    }
}

void TestCommandTable::manualSynopsis_data()
{
    commandRows(true);
}

void TestCommandTable::manualSynopsis()
{
    QFETCH(int, command);
    const Command &row = CommandTable::command(CommandTable::Id(command));
    const QString synopsis = section(manualText(), QStringLiteral("SYNOPSIS"));
    QVERIFY(!synopsis.isEmpty());
    // One block per command, between line breaks, that says what the program's help says.
    QString expected = QStringLiteral("vantor-updater %1 %2").arg(row.name, row.synopsis);
    // Spacing is dropped on both sides, so the page may wrap and align a synopsis freely. Every
    // other character must agree, brackets included.
    expected.remove(QRegularExpression(QStringLiteral("\\s")));
    QStringList blocks;
    for (const QString &each : synopsis.split(QStringLiteral(".br\n"))) {
        QString plain = words(each);
        blocks << plain.remove(QLatin1Char(' '));
    }
    // The whole block has to be equal, so extra words within it fail too.
    QVERIFY2(blocks.contains(expected),
             qPrintable(expected + QStringLiteral(" among:\n") + blocks.join(QLatin1Char('\n'))));
}

void TestCommandTable::manualCommands_data()
{
    commandRows(false);
}

void TestCommandTable::manualCommands()
{
    QFETCH(int, command);
    const Command &row = CommandTable::command(CommandTable::Id(command));
    // Cutting out COMMANDS first keeps a like-named heading in another section from being taken.
    const QString text =
        subsection(section(manualText(), QStringLiteral("COMMANDS")), QLatin1String(row.name));
    QVERIFY2(!text.isEmpty(), row.name);
    const QString plain = words(text);
    for (const Option option : row.options) {
        if (option == Option::Help || option == Option::Verbose)
            continue; // every command's, said once in the description
        const CommandTable::OptionEntry &entry = CommandTable::entry(option);
        QString shown = QStringLiteral("--") + entry.names.last();
        if (entry.valueName)
            shown += QLatin1Char(' ') + QLatin1String(entry.valueName);
        QVERIFY2(plain.contains(shown), qPrintable(shown));
    }
    // And the exit codes the command can give, all of them and no other.
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral("Exit status: ([0-9]+(?:, [0-9]+)*)")).match(plain);
    QVERIFY2(said.hasMatch(), qPrintable(plain));
    QVector<int> listed;
    for (const QString &code : said.captured(1).split(QStringLiteral(", ")))
        listed << code.toInt();
    QVector<int> expected = row.exitCodes;
    // Only the table's copy is sorted, so the page must list its codes in ascending order while
    // the table may hold them in any.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(listed, expected);
}

void TestCommandTable::manualExitStatus_data()
{
    QTest::addColumn<QString>("codes");
    for (const ExitCode::Meaning &meaning : ExitCode::meanings()) {
        // A meaning can cover several codes, which then share one row and one heading in the page.
        const QString codes = ExitCode::codeList(meaning.codes, QStringLiteral(", "));
        QTest::newRow(qPrintable(codes)) << codes;
    }
}

void TestCommandTable::manualExitStatus()
{
    QFETCH(QString, codes);
    const QString status = section(manualText(), QStringLiteral("EXIT STATUS"));
    // Searched in the raw roff, as the macro is part of the match. The closing newline keeps "1"
    // from matching ".B 10".
    QVERIFY2(status.contains(QStringLiteral(".B ") + codes + QLatin1Char('\n')),
             qPrintable(status));
}

void TestCommandTable::manualEnvironmentAndFiles_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("named");
    // Names taken from the program's constants make a rename there fail here until the page
    // follows.
    QTest::newRow("history server") << "ENVIRONMENT" << HistoryServerSettings::kServerEnvironment;
    QTest::newRow("operator") << "ENVIRONMENT" << HistoryServerSettings::kOperatorEnvironment;
    QTest::newRow("lock folder") << "ENVIRONMENT" << MonitorLock::kDirectoryVariable;
    // Qt itself reads this variable, and PostgreSQL's client library reads PGPASSWORD, so both are
    // spelled out here.
    QTest::newRow("logging") << "ENVIRONMENT"
                             << "QT_LOGGING_RULES";
    QTest::newRow("server password") << "ENVIRONMENT"
                                     << "PGPASSWORD";
    QTest::newRow("settings file") << "FILES" << HistoryServerSettings::kConfigFile;
}

void TestCommandTable::manualEnvironmentAndFiles()
{
    QFETCH(QString, section);
    QFETCH(QString, named);
    // The fetched column hides the function of the same name, hence the "::".
    const QString text = ::section(manualText(), section);
    QVERIFY2(text.contains(named), qPrintable(text));
}

void TestCommandTable::exitCodesAreListedOnce()
{
    // Each exit code has one line of meaning, and every code a command gives has one.
    QVector<int> listed;
    for (const ExitCode::Meaning &meaning : ExitCode::meanings())
        listed += meaning.codes;
    QVector<int> unique = listed;
    std::sort(unique.begin(), unique.end());
    // std::unique only drops neighbours, so the sort must come first. Codes 0, 1, 1, 3 shrink to
    // three against four listed, and the comparison fails.
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    QCOMPARE(unique.size(), listed.size());
    // The reverse is not asked for: a code may have a meaning though no command gives it.
    for (const Command &command : CommandTable::commands())
        for (const int code : command.exitCodes)
            QVERIFY2(
                listed.contains(code),
                qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(command.name)).arg(code)));
}

void TestCommandTable::headlessCommandsHaveHandlers_data()
{
    QTest::addColumn<int>("id");
    for (const CommandTable::Command &command : CommandTable::commands())
        QTest::newRow(command.name) << int(command.id);
}

void TestCommandTable::headlessCommandsHaveHandlers()
{
    QFETCH(int, id);
    const CommandTable::Command &command = CommandTable::command(CommandTable::Id(id));
    // Help is answered by dispatch itself; a window's command by main().
    const bool runsItself =
        command.face == CommandTable::Face::Headless && command.id != CommandTable::Id::Help;
    // Checked both ways: a headless command without a handler fails, and so does Help or a
    // window's command that has one.
    QCOMPARE(command.handler != nullptr, runsItself);
}

// Starts a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCommandTable)
#include "tst_commandtable.moc"
