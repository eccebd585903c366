#pragma once

#include "history/historyentry.h"
#include "history/historyserver.h"

#include <QObject>
#include <QString>
#include <QThread>

class UpdateHistory;

// The local history as an outbox for the history server: every row that has ended (or is known to
// be interrupted) and is not pushed yet goes to the server through a HistoryPusher, and is marked
// pushed locally once the server has it. Reading the file, pushing and marking all happen on a
// thread of the outbox's own, so no face and no transfer waits for the file or the server.
class HistoryOutbox : public QObject
{
    Q_OBJECT

public:
    // Pending rows read from the file at a time.
    static constexpr int kRowsPerRound = 1000;
    // A bounded wait for one attempt: one connect and one statement time-out, and a margin.
    static constexpr int kAttemptWaitMs =
        HistoryServer::kConnectTimeoutS * 1000 + HistoryServer::kStatementTimeoutMs + 1000;

    struct Outcome
    {
        int pushed = 0;                 // rows the server has now
        int kept = 0;                   // rows left pending
        HistoryServer::Failure failure; // why rows were kept, when the server said so
        QString localError;             // the file could not be read or marked
        bool ok() const { return kept == 0 && !failure.failed() && localError.isEmpty(); }
    };

    // history must outlive the outbox.
    HistoryOutbox(UpdateHistory *history, const QString &connectionString,
                  QObject *parent = nullptr);
    // Waits for the transaction under way (bounded by the server's time-outs).
    ~HistoryOutbox() override;

    // Returns at once. Pushes every pending row; a call while a round runs asks for one more.
    void pushPending();
    bool isBusy() const { return m_busy; }
    // Runs an event loop until the rounds asked for have ended (true) or `timeoutMs` passed.
    bool wait(int timeoutMs);
    // What the last round that ended did.
    const Outcome &outcome() const { return m_outcome; }

signals:
    // A round has ended.
    void finished(const HistoryOutbox::Outcome &outcome);

private:
    void roundEnded(const Outcome &outcome);

    QThread m_thread;
    QObject *m_worker; // lives on m_thread
    bool m_busy = false;
    bool m_again = false;
    Outcome m_outcome;
};
