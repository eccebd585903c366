#include "session/windowshutdown.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr int kEndTimeoutMs = 5000;

// A window with one update: on the wire until finish() is called.
struct FakeWindow
{
    bool transferring = false;
    int holds = 0;
    int stops = 0;

    WindowShutdown::Face face()
    {
        WindowShutdown::Face face;
        face.transferring = [this] { return transferring; };
        face.holdStarts = [this] { ++holds; };
        face.stopRunning = [this] { ++stops; };
        return face;
    }
};

} // namespace

class TestWindowShutdown : public QObject
{
    Q_OBJECT

private slots:
    void endsAsTheCommandLine_data();
    void endsAsTheCommandLine();
    void noSignalNoEnd();
    void skippedBoxIsSaid();
};

void TestWindowShutdown::endsAsTheCommandLine_data()
{
    QTest::addColumn<bool>("updating");
    QTest::addColumn<QString>("sent");        // signals sent while the update runs, or none does
    QTest::addColumn<int>("code");            // the program's exit code
    QTest::addColumn<int>("holds");           // how often starts were held
    QTest::addColumn<int>("stops");           // how often the running update was stopped
    QTest::addColumn<QString>("firstNotice"); // empty: none

    QTest::newRow("SIGTERM, idle: 143 at once") << false << "TERM" << 143 << 0 << 0 << "";
    QTest::newRow("SIGHUP, idle: 129 at once") << false << "HUP" << 129 << 0 << 0 << "";
    QTest::newRow("SIGINT, idle: 130 at once") << false << "INT" << 130 << 0 << 0 << "";
    QTest::newRow("SIGTERM mid-update: finished, then 0")
        << true << "TERM" << 0 << 1 << 0 << "SIGTERM received";
    QTest::newRow("SIGHUP twice: still finished")
        << true << "HUP HUP" << 0 << 1 << 0 << "SIGHUP received";
    QTest::newRow("SIGINT twice: stopped after the frame, 130")
        << true << "INT INT" << 130 << 1 << 1 << "An update is still running";
    QTest::newRow("SIGTERM then SIGINT: stopped, 130")
        << true << "TERM INT" << 130 << 1 << 1 << "SIGTERM received";
}

void TestWindowShutdown::endsAsTheCommandLine()
{
    QFETCH(bool, updating);
    QFETCH(QString, sent);
    QFETCH(int, code);
    QFETCH(int, holds);
    QFETCH(int, stops);
    QFETCH(QString, firstNotice);

    FakeWindow window;
    window.transferring = updating;
    WindowShutdown shutdown(window.face());
    QSignalSpy ended(&shutdown, &WindowShutdown::ended);
    QSignalSpy notices(&shutdown, &WindowShutdown::notice);
    for (const QString &name : sent.split(QLatin1Char(' '))) {
        shutdown.take(name == QLatin1String("TERM")  ? InterruptWatcher::Terminate
                      : name == QLatin1String("HUP") ? InterruptWatcher::HangUp
                                                     : InterruptWatcher::Interrupt);
    }
    QVERIFY(shutdown.isEnding());
    QCOMPARE(window.holds, holds);
    QCOMPARE(window.stops, stops);
    if (updating) {
        // Nothing ends while the update is on the wire, however long it takes.
        QCoreApplication::processEvents();
        QCOMPARE(ended.count(), 0);
        window.transferring = false;
        shutdown.updateEnded();
        // Not from inside the window's own handler of that end.
        QCOMPARE(ended.count(), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kEndTimeoutMs);
    QCOMPARE(ended.at(0).at(0).toInt(), code);
    if (firstNotice.isEmpty())
        QCOMPARE(notices.count(), 0);
    else
        QVERIFY2(notices.at(0).at(0).toString().startsWith(firstNotice),
                 qPrintable(notices.at(0).at(0).toString()));

    // A signal or an end after that changes nothing.
    shutdown.take(InterruptWatcher::Interrupt);
    shutdown.updateEnded();
    QCoreApplication::processEvents();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(window.stops, stops);
}

void TestWindowShutdown::noSignalNoEnd()
{
    FakeWindow window;
    window.transferring = true;
    WindowShutdown shutdown(window.face());
    QSignalSpy ended(&shutdown, &WindowShutdown::ended);
    window.transferring = false;
    shutdown.updateEnded(QStringLiteral("Communication failed."));
    QCoreApplication::processEvents();
    QVERIFY(!shutdown.isEnding());
    QCOMPARE(ended.count(), 0);
    QCOMPARE(window.holds, 0);
}

// The box a window skips after a signal is not lost: it is said before the end.
void TestWindowShutdown::skippedBoxIsSaid()
{
    FakeWindow window;
    window.transferring = true;
    WindowShutdown shutdown(window.face());
    QSignalSpy notices(&shutdown, &WindowShutdown::notice);
    shutdown.take(InterruptWatcher::Terminate);
    window.transferring = false;
    shutdown.updateEnded(QStringLiteral("Communication failed."));
    QCOMPARE(notices.count(), 2);
    QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("Communication failed."));
}

QTEST_GUILESS_MAIN(TestWindowShutdown)
#include "tst_windowshutdown.moc"
