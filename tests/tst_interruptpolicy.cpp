/*
 * Feeds sequences of signals to an InterruptPolicy and checks the step it answers to each one. The
 * answer depends on the kind of signal, on whether an update is being transferred at that moment,
 * and on what the policy has already been told. A second table checks the text shown to the user
 * while the program waits for a running update.
 */
#include "session/interruptpolicy.h"

#include <QtTest>

// This also lets QVector<Step> serve as a column type. Arrival has no such declaration of its own,
// so its vector is declared separately below.
Q_DECLARE_METATYPE(InterruptPolicy::Step)

using Kind = InterruptWatcher::Kind;
using Step = InterruptPolicy::Step;

// One signal as it arrives: which, and whether an update was on the wire then.
struct Arrival
{
    Kind kind;
    bool transferring;
};
Q_DECLARE_METATYPE(QVector<Arrival>)

class TestInterruptPolicy : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void texts_data();
    void texts();
};

void TestInterruptPolicy::steps_data()
{
    QTest::addColumn<QVector<Arrival>>("arrivals");
    QTest::addColumn<QVector<Step>>("expected");
    // What isStopped() must say after the last signal. It is true only in the rows that reach
    // StopAfterFrame; EndNow and FinishRunning leave it false.
    QTest::addColumn<bool>("stopped");

    const Kind INT = InterruptWatcher::Interrupt;
    const Kind TERM = InterruptWatcher::Terminate;
    const Kind HUP = InterruptWatcher::HangUp;
    QTest::newRow("SIGTERM with nothing on the wire ends at once")
        << QVector<Arrival>{{TERM, false}} << QVector<Step>{Step::EndNow} << false;
    QTest::newRow("SIGINT with nothing on the wire ends at once")
        << QVector<Arrival>{{INT, false}} << QVector<Step>{Step::EndNow} << false;
    QTest::newRow("SIGTERM during an update finishes it")
        << QVector<Arrival>{{TERM, true}} << QVector<Step>{Step::FinishRunning} << false;
    // The first hang-up already asked for the running update to be finished, so the second adds
    // nothing and yields None.
    QTest::newRow("SIGHUP twice never stops a transfer")
        << QVector<Arrival>{{HUP, true}, {HUP, true}}
        << QVector<Step>{Step::FinishRunning, Step::None} << false;
    QTest::newRow("SIGTERM then SIGTERM never stops a transfer")
        << QVector<Arrival>{{TERM, true}, {TERM, true}}
        << QVector<Step>{Step::FinishRunning, Step::None} << false;
    // The second SIGINT gives up the transfer. The third finds that already decided and yields
    // None, so the stop is requested once.
    QTest::newRow("SIGINT twice stops after the current frame, once")
        << QVector<Arrival>{{INT, true}, {INT, true}, {INT, true}}
        << QVector<Step>{Step::FinishRunning, Step::StopAfterFrame, Step::None} << true;
    // The earlier signal need not be a SIGINT. Once the policy is finishing, one SIGINT during the
    // transfer is enough to stop it.
    QTest::newRow("SIGTERM then SIGINT stops after the current frame")
        << QVector<Arrival>{{TERM, true}, {INT, true}}
        << QVector<Step>{Step::FinishRunning, Step::StopAfterFrame} << true;
    // The transfer state is judged anew at each signal: the same SIGTERM that would yield None
    // during a transfer yields EndNow once nothing is on the wire.
    QTest::newRow("a signal after the updates finished ends at once")
        << QVector<Arrival>{{TERM, true}, {TERM, false}}
        << QVector<Step>{Step::FinishRunning, Step::EndNow} << false;
}

void TestInterruptPolicy::steps()
{
    QFETCH(QVector<Arrival>, arrivals);
    QFETCH(QVector<Step>, expected);
    QFETCH(bool, stopped);
    // Each row needs its own policy, because the object remembers the signals it has taken.
    InterruptPolicy policy;
    QVERIFY(!policy.isStopping());
    QVector<Step> taken;
    // The signals must go in as listed, one by one, since each answer depends on those before it.
    for (const Arrival &arrival : arrivals)
        taken << policy.take(arrival.kind, arrival.transferring);
    QCOMPARE(taken, expected);
    // Holds for each row, because each has at least one signal, and even EndNow counts as
    // stopping.
    QVERIFY(policy.isStopping());
    QCOMPARE(policy.isStopped(), stopped);
}

void TestInterruptPolicy::texts_data()
{
    QTest::addColumn<InterruptWatcher::Kind>("kind");
    QTest::addColumn<QString>("begins");
    QTest::addColumn<QString>("abort");
    // Only this text can say "again": the user has just pressed Ctrl+C. After SIGTERM or SIGHUP
    // the first Ctrl+C is already the one that aborts, as in the SIGTERM then SIGINT row above.
    QTest::newRow("SIGINT") << InterruptWatcher::Interrupt << "An update is still running"
                            << "press Ctrl+C again";
    QTest::newRow("SIGTERM") << InterruptWatcher::Terminate << "SIGTERM received"
                             << "press Ctrl+C (or send SIGINT)";
    QTest::newRow("SIGHUP") << InterruptWatcher::HangUp << "SIGHUP received"
                            << "press Ctrl+C (or send SIGINT)";
}

// Whoever is told that the program waits learns why, and how to end it sooner.
void TestInterruptPolicy::texts()
{
    QFETCH(InterruptWatcher::Kind, kind);
    QFETCH(QString, begins);
    QFETCH(QString, abort);
    const QString text = InterruptPolicy::finishingText(kind);
    QVERIFY2(text.startsWith(begins), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("without complete firmware")), qPrintable(text));
    QVERIFY2(text.contains(abort), qPrintable(text));
}

// Creates no application object, so the code tested here has to work without one.
QTEST_APPLESS_MAIN(TestInterruptPolicy)
#include "tst_interruptpolicy.moc"
