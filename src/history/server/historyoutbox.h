#pragma once

#include "history/historyentry.h"
#include "history/historythread.h"
#include "history/server/historyserver.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class UpdateHistory;

// The local history as an outbox for the history server: every row that has ended (or is known to
// be interrupted) and is not pushed yet goes to the server, and is marked pushed locally once the
// server has it. Reading the file, pushing and marking all happen on a thread of the outbox's own,
// where the server's connection is made, used and closed, so no face and no transfer waits for the
// file or the server.
//
// Rows go in transactions of at most kRowsPerTransaction: when the server cannot be reached or
// refuses, the rest of the round is kept without trying again, so a round is bounded by one
// connect time-out and one statement time-out a transaction.
class HistoryOutbox : public QObject
{
    Q_OBJECT

public:
    // Pending rows read from the file at a time.
    static constexpr int kRowsPerRound = 1000;
    static constexpr int kRowsPerTransaction = 200;
    // A bounded wait for one attempt: one connect and one statement time-out, and a margin. An
    // attempt still under way after it, while the owner waits, is cancelled: the server's own
    // statement time-out does nothing for a server that has stopped answering.
    static constexpr int kAttemptWaitMs =
        HistoryServer::kConnectTimeoutS * 1000 + HistoryServer::kStatementTimeoutMs + 1000;
    // How often a waiting owner looks at the age of the attempt under way.
    static constexpr int kWatchIntervalMs = 250;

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
    // Cancels the attempt under way and waits for the round to see it; the rest of the round
    // stays pending.
    ~HistoryOutbox() override;

    // Returns at once. Pushes every pending row; a call while a round runs asks for one more.
    // Lets a server without checked TLS be used (a lab's override); before the first push.
    void setAllowInsecure(bool allow) { m_allowInsecure = allow; }
    void pushPending();
    bool isBusy() const { return m_busy; }
    // Runs an event loop until the rounds asked for have ended (true) or `timeoutMs` passed; an
    // attempt older than kAttemptWaitMs is cancelled meanwhile.
    bool wait(int timeoutMs);
    // What the last round that ended did.
    const Outcome &outcome() const { return m_outcome; }
    // Why rows were kept when an attempt had no answer within kAttemptWaitMs.
    static QString noAnswerText();

signals:
    // A round has ended.
    void finished(const HistoryOutbox::Outcome &outcome);

private:
    // On the outbox's thread.
    void round();
    void pushPage(const QList<HistoryEntry> &rows, Outcome *outcome);
    // Back on the owner's thread.
    void roundEnded();
    // The owner's watch over the attempt under way while it waits.
    void cancelOverdueAttempt();

    UpdateHistory *m_history;
    const QString m_connectionString;
    bool m_allowInsecure = false;
    // Made on the owner's thread before the first round; used on m_thread, cancelled from the
    // owner's.
    std::unique_ptr<HistoryServer> m_server;
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_attemptSinceMs{0}; // a steady clock's ms; 0 when no attempt runs
    std::mutex m_mutex;                      // guards m_ended, the way back
    Outcome m_ended;        // the round that has just ended, for the owner's thread
    bool m_busy = false;    // owner's thread
    bool m_again = false;   // owner's thread
    Outcome m_outcome;      // owner's thread
    HistoryThread m_thread; // last: ended before the rest goes
};

Q_DECLARE_METATYPE(HistoryOutbox::Outcome)
