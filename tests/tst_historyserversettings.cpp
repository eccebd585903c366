/*
 * Checks where HistoryServerSettings takes the server, station and operator from when several
 * sources compete, and which source it reports. Before each data row init() creates a new
 * temporary directory and points the XDG variables into it. The test body then writes the row's
 * files, sets the row's environment variable if there is one, and only after that asks for the
 * value. Environment variables belong to the whole process, so init() also unsets the two that the
 * rows may set.
 */
#include "history/server/historyserversettings.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Origin = HistoryServerSettings::Origin;

// The [history] section of a configuration file; no file at all for a null text.
struct Files
{
    // A member left out or given as {} is a null string and produces no file. An empty but
    // non-null text would still produce a file, holding only the section header.
    QString user;
    QString system;
    QString secondSystem;
};

} // namespace

// QtTest keeps column values in QVariant, which needs the type declared as a metatype. The macro
// has to stand at global scope, so it comes after the anonymous namespace.
Q_DECLARE_METATYPE(Files)
Q_DECLARE_METATYPE(HistoryServerSettings::Origin)

class TestHistoryServerSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void server_data();
    void server();
    void station_data();
    void station();
    void operatorId_data();
    void operatorId();

private:
    void write(const Files &files);

    // Replaced for each data row, so files written for one row are gone before the next one runs.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QtTest calls this before each data row, not just once per test function.
void TestHistoryServerSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("home")));
    // The variable holds a colon-separated list in order of preference, so etc1 ranks before etc2.
    qputenv("XDG_CONFIG_DIRS",
            QFile::encodeName(m_dir->filePath("etc1") + ':' + m_dir->filePath("etc2")));
    // A value from the developer's shell, or one left by an earlier row's qputenv(), would
    // otherwise decide the result.
    qunsetenv(HistoryServerSettings::kServerEnvironment);
    qunsetenv(HistoryServerSettings::kOperatorEnvironment);
}

void TestHistoryServerSettings::cleanup()
{
    // Deleting the QTemporaryDir removes the directory with its files. The XDG variables keep the
    // old paths until the next init() replaces them.
    m_dir.reset();
}

void TestHistoryServerSettings::write(const Files &files)
{
    // The folder names must match the ones init() puts into the XDG variables: home for the user,
    // etc1 and etc2 for the system.
    const QList<QPair<QString, QString>> places{
        {"home", files.user}, {"etc1", files.system}, {"etc2", files.secondSystem}};
    for (const auto &place : places) {
        if (place.second.isNull())
            continue;
        const QString folder = m_dir->filePath(place.first + "/vantor-updater");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + "/vantor-updater.conf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        // For "server=host=user.example" the file holds that line under [history]. The key ends at
        // the first equals sign, so the expected value is "host=user.example". The file is closed
        // when it goes out of scope at the end of the pass, so the text is on disk before the
        // lookup.
        file.write("[history]\n" + place.second.toUtf8() + "\n");
    }
}

void TestHistoryServerSettings::server_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QByteArray>("environment"); // unset when null
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Origin>("origin");
    QTest::addColumn<QString>("fileFolder"); // where the value was read, for the files

    // All three files name a different server, so the value alone shows which one was used.
    const Files all{"server=host=user.example", "server=host=system.example",
                    "server=host=second.example"};
    QTest::newRow("command line before everything")
        << "postgresql://bench@cli.example/vantor" << QByteArray("host=env.example") << all
        << "postgresql://bench@cli.example/vantor" << Origin::CommandLine << QString();
    QTest::newRow("environment before the files")
        << QString() << QByteArray("host=env.example dbname=vantor") << all
        << "host=env.example dbname=vantor" << Origin::Environment << QString();
    // QByteArray("") is not null, so the variable really is set, to an empty text. It has to count
    // as no setting, just like an unset one.
    QTest::newRow("empty environment: the user's file")
        << QString() << QByteArray("") << all << "host=user.example" << Origin::UserFile << "home";
    // Two spaces are not a server either: a command line of blanks falls through to the next
    // source.
    QTest::newRow("blank command line: the user's file")
        << "  " << QByteArray() << all << "host=user.example" << Origin::UserFile << "home";
    QTest::newRow("user's file before the system's")
        << QString() << QByteArray() << all << "host=user.example" << Origin::UserFile << "home";
    // The search goes by key, not by file. The user's file exists but holds only a station, so the
    // server comes from etc1.
    QTest::newRow("user's file without the key: the system's")
        << QString() << QByteArray() << Files{"station=bench-3", "server=host=system.example", {}}
        << "host=system.example" << Origin::SystemFile << "etc1";
    QTest::newRow("second system folder")
        << QString() << QByteArray() << Files{{}, {}, "server=host=second.example"}
        << "host=second.example" << Origin::SystemFile << "etc2";
    // The quotes belong to the file's syntax and must not reach the value.
    QTest::newRow("quoted key=value string")
        << QString() << QByteArray()
        << Files{"server=\"host=/run/postgresql dbname=vantor\"", {}, {}}
        << "host=/run/postgresql dbname=vantor" << Origin::UserFile << "home";
    // QSettings reads an unquoted comma in an INI value as a list separator. The expected value is
    // the whole text with its comma, not just the first host.
    QTest::newRow("unquoted list of hosts")
        << QString() << QByteArray() << Files{"server=host=a.example,b.example dbname=v", {}, {}}
        << "host=a.example,b.example dbname=v" << Origin::UserFile << "home";
    QTest::newRow("nothing anywhere: no server")
        << QString() << QByteArray() << Files{} << QString() << Origin::None << QString();
}

void TestHistoryServerSettings::server()
{
    QFETCH(QString, commandLine);
    QFETCH(QByteArray, environment);
    QFETCH(Files, files);
    QFETCH(QString, value);
    QFETCH(Origin, origin);
    QFETCH(QString, fileFolder);

    write(files);
    // A null column leaves the variable as init() left it, unset.
    if (!environment.isNull())
        qputenv(HistoryServerSettings::kServerEnvironment, environment);
    const HistoryServerSettings::Value got = HistoryServerSettings::server(commandLine);
    QCOMPARE(got.value, value);
    QCOMPARE(got.origin, origin);
    // For "etc1" this is etc1/vantor-updater/vantor-updater.conf below the temporary directory.
    // Rows whose value comes from no file expect an empty path.
    const QString expectedFile =
        fileFolder.isEmpty() ? QString()
                             : m_dir->filePath(fileFolder + "/vantor-updater/vantor-updater.conf");
    QCOMPARE(got.file, expectedFile);
}

void TestHistoryServerSettings::station_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("value"); // empty: the host name
    QTest::addColumn<Origin>("origin");

    QTest::newRow("--station before the setting")
        << "returns-desk" << Files{"station=bench-3", {}, {}} << "returns-desk"
        << Origin::CommandLine;
    QTest::newRow("the user's setting")
        << QString() << Files{"station=bench-3", "station=x", {}} << "bench-3" << Origin::UserFile;
    QTest::newRow("the system's setting")
        << QString() << Files{{}, "station=line-2", {}} << "line-2" << Origin::SystemFile;
    // The file exists and has the right section, but without the station key the host name is
    // still used.
    QTest::newRow("a server setting names no station")
        << QString() << Files{"server=host=db", {}, {}} << QString() << Origin::HostName;
    QTest::newRow("nothing: the host name")
        << QString() << Files{} << QString() << Origin::HostName;
}

void TestHistoryServerSettings::station()
{
    QFETCH(QString, commandLine);
    QFETCH(Files, files);
    QFETCH(QString, value);
    QFETCH(Origin, origin);

    write(files);
    const HistoryServerSettings::Value got = HistoryServerSettings::station(commandLine);
    // The host name differs between machines, so it is asked for at run time instead of being
    // written into the row.
    QCOMPARE(got.value, value.isEmpty() ? QSysInfo::machineHostName() : value);
    QVERIFY(!got.value.isEmpty());
    QCOMPARE(got.origin, origin);
}

void TestHistoryServerSettings::operatorId_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Origin>("origin");

    QTest::newRow("--operator before the environment")
        << "op-17" << QByteArray("op-2") << "op-17" << Origin::CommandLine;
    QTest::newRow("the environment")
        << QString() << QByteArray("op-2") << "op-2" << Origin::Environment;
    // Both files written by operatorId() hold an operator key, so this row also shows that they
    // are ignored: the origin is None, not UserFile.
    QTest::newRow("neither: none") << QString() << QByteArray() << QString() << Origin::None;
}

void TestHistoryServerSettings::operatorId()
{
    QFETCH(QString, commandLine);
    QFETCH(QByteArray, environment);
    QFETCH(QString, value);
    QFETCH(Origin, origin);

    // A file never names the operator: who is at the bench changes, the file does not.
    write(Files{"operator=from-file", "operator=from-file", {}});
    if (!environment.isNull())
        qputenv(HistoryServerSettings::kOperatorEnvironment, environment);
    const HistoryServerSettings::Value got = HistoryServerSettings::operatorId(commandLine);
    QCOMPARE(got.value, value);
    QCOMPARE(got.origin, origin);
}

// Runs under a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHistoryServerSettings)
#include "tst_historyserversettings.moc"
