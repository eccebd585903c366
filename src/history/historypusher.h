#pragma once

#include "history/historyserver.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

// Pushes rows to the history server on a thread of its own, so that a slow or absent server never
// holds up the caller. Lives on the caller's thread and answers there, by signal; the server's
// connection is made, used and closed on the pusher's thread only.
//
// Each push() call is one attempt of at most kRowsPerTransaction rows a transaction: when the
// server cannot be reached or refuses, the rest of that call is kept without trying again, so an
// attempt is bounded by one connect time-out and one statement time-out a transaction.
class HistoryPusher : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRowsPerTransaction = 200;

    explicit HistoryPusher(const QString &connectionString, QObject *parent = nullptr);
    // Waits for the transaction under way (bounded by the time-outs); what has not started is
    // dropped unanswered, and its rows stay pending wherever the caller keeps them.
    ~HistoryPusher() override;

    // Returns at once. The rows are answered by pushed() or kept(), in the order of the calls.
    void push(const QList<HistoryEntry> &rows);
    // Rows handed in and not answered yet.
    int outstanding() const { return m_outstanding; }

signals:
    // These uids are on the server now (some may have been there already).
    void pushed(const QStringList &uids);
    // These uids were not pushed: the server's failure, or a row that has not ended yet (kind
    // Other). They are for a later attempt.
    void kept(const QStringList &uids, HistoryServer::Failure failure);
    // Every row handed in has been answered.
    void idle();

protected:
    bool event(QEvent *event) override;

private:
    void answered(int rows);

    QThread m_thread;
    QObject *m_worker; // lives on m_thread
    int m_outstanding = 0;
};
