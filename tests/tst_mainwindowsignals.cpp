#include "session/windowshutdown.h"
#include "ui/mainwindow.h"
#include "update/exitcode.h"

#include "hidshim.h"
#include "monitortrace.h"
#include "virtualmonitor.h"
#include "windowrig.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

constexpr int kUpdateTimeoutMs = 30000;
constexpr int kPackageHeaderBytes = 128;

QByteArray bytes(const std::vector<unsigned char> &received)
{
    return QByteArray(reinterpret_cast<const char *>(received.data()), int(received.size()));
}

} // namespace

// The seed window on SIGTERM, SIGHUP and SIGINT: what a close may not do, a signal does not do
// either. The update on the wire is finished (its box skipped) and then the program ends.
class TestMainWindowSignals : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void signalMidUpdate_data();
    void signalMidUpdate();
    void signalWhenIdle();

private:
    VirtualMonitor m_monitor;
    WindowRig m_rig;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindowSignals::init()
{
    m_monitor.reset();
    vmshim::attach(&m_monitor);
    vmshim::resetCounters();
}

void TestMainWindowSignals::cleanup()
{
    m_monitor.setBusPaused(false); // a failed test must not hold up the next
    m_window.reset();
    m_rig.clear();
    vmshim::attach(nullptr);
}

void TestMainWindowSignals::signalMidUpdate_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("refusedRequest"); // 0: none
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("complete"); // both packages whole and closed

    QTest::newRow("SIGTERM: finished, ends with 0") << "TERM" << 0 << ExitCode::kOk << true;
    QTest::newRow("SIGHUP twice: finished, ends with 0") << "HUP HUP" << 0 << ExitCode::kOk << true;
    QTest::newRow("SIGTERM, then a refused frame: no box, 0 as after a close")
        << "TERM" << 5 << ExitCode::kOk << false;
    QTest::newRow("SIGINT twice: stopped after the frame, 130")
        << "INT INT" << 0 << ExitCode::kInterrupted << false;
}

void TestMainWindowSignals::signalMidUpdate()
{
    QFETCH(QString, sent);
    QFETCH(int, refusedRequest);
    QFETCH(int, code);
    QFETCH(bool, complete);
    if (refusedRequest > 0)
        m_monitor.setFault(refusedRequest, VirtualMonitor::Fault::Refuse);
    m_window = m_rig.makeWindow();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    BoxAnswerer answerer;
    WindowShutdown *shutdown = m_window->shutdown();
    QSignalSpy ended(shutdown, &WindowShutdown::ended);
    auto *button = namedChild<QPushButton>(m_window.get(), "pushButton");

    // Held on the wire until every signal has been taken.
    m_monitor.setBusPaused(true);
    button->click();
    for (const QString &name : sent.split(QLatin1Char(' ')))
        shutdown->take(name == QLatin1String("TERM")  ? InterruptWatcher::Terminate
                       : name == QLatin1String("HUP") ? InterruptWatcher::HangUp
                                                      : InterruptWatcher::Interrupt);
    button->click(); // starts nothing
    QCOMPARE(vmshim::openCalls(), 1);
    QCOMPARE(ended.count(), 0);
    m_monitor.setBusPaused(false);

    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kUpdateTimeoutMs);
    QCOMPARE(ended.at(0).at(0).toInt(), code);
    QCOMPARE(m_monitor.closeCount(), 1);
    QCOMPARE(answerer.boxes().size(), 0);
    QCOMPARE(violationTexts(m_monitor), QStringList());
    QVERIFY(m_monitor.receivedHeader(0).size() > 0); // the package on the wire got its end frame
    QCOMPARE(m_monitor.packageClosed(0) && m_monitor.packageClosed(1), complete);
    if (complete)
        QCOMPARE(bytes(m_monitor.receivedPayload(0)),
                 WindowRig::defaultApp().mid(kPackageHeaderBytes));
    // The window looks as after any update: nothing of it says it is about to end.
    QCOMPARE(namedChild<QLabel>(m_window.get(), "labelDevSn")->text(), QString());
    QVERIFY(m_window->isVisible());
}

void TestMainWindowSignals::signalWhenIdle()
{
    m_window = m_rig.makeWindow();
    m_window->show();
    QSignalSpy ended(m_window->shutdown(), &WindowShutdown::ended);
    m_window->shutdown()->take(InterruptWatcher::Terminate);
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toInt(), ExitCode::kTerminated);
    QCOMPARE(vmshim::openCalls(), 0);
}

QTEST_MAIN(TestMainWindowSignals)
#include "tst_mainwindowsignals.moc"
