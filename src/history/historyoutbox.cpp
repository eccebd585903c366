#include "historyoutbox.h"

#include "base/logging.h"
#include "history/historypusher.h"
#include "history/updatehistory.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <functional>

namespace {

using Outcome = HistoryOutbox::Outcome;

// The outbox's side: only ever touched on its thread, where its pusher answers too.
class OutboxWorker : public QObject
{
public:
    OutboxWorker(UpdateHistory *history, const QString &connectionString)
        : m_history(history), m_connectionString(connectionString)
    {
    }

    // One round: every pending row, kRowsPerRound at a time; `done` gets what it did.
    void round(std::function<void(const Outcome &)> done)
    {
        m_done = std::move(done);
        m_outcome = Outcome();
        m_after = 0;
        if (!m_pusher) {
            m_pusher = new HistoryPusher(m_connectionString, this);
            connect(m_pusher, &HistoryPusher::pushed, this, [this](const QStringList &uids) {
                QString why;
                if (m_history->markPushed(uids, &why)) {
                    m_outcome.pushed += uids.size();
                } else {
                    // The server has them; the next round sends them again, which it ignores.
                    m_outcome.kept += uids.size();
                    m_outcome.localError = why;
                }
            });
            connect(m_pusher, &HistoryPusher::kept, this,
                    [this](const QStringList &uids, const HistoryServer::Failure &failure) {
                        m_outcome.kept += uids.size();
                        if (!m_outcome.failure.failed())
                            m_outcome.failure = failure;
                    });
            connect(m_pusher, &HistoryPusher::idle, this, [this] { next(); });
        }
        QString why;
        // Older rows get their uid here, so that they can be pushed as well.
        if (!m_history->upgrade(&why)) {
            m_outcome.localError = why;
            end();
            return;
        }
        next();
    }

    std::atomic<bool> stopping{false};

private:
    void next()
    {
        if (stopping || m_outcome.failure.failed() || !m_outcome.localError.isEmpty()) {
            end();
            return;
        }
        UpdateHistory::Filter filter;
        filter.pendingOnly = true;
        filter.after = m_after;
        filter.limit = HistoryOutbox::kRowsPerRound;
        QList<HistoryEntry> rows;
        int seen = 0;
        QString why;
        const bool read = m_history->readEach(
            filter,
            [&](const HistoryEntry &entry) {
                ++seen;
                m_after = entry.id;
                // A running row is never pushed; an interrupted one is, once it is known to be.
                if (entry.outcome != HistoryEntry::Outcome::Running)
                    rows << entry;
                return true;
            },
            &why);
        if (!read) {
            m_outcome.localError = why;
            end();
            return;
        }
        if (rows.isEmpty() && seen < HistoryOutbox::kRowsPerRound) {
            end();
            return;
        }
        if (rows.isEmpty()) { // a page of running rows only: on to the next
            QMetaObject::invokeMethod(
                this, [this] { next(); }, Qt::QueuedConnection);
            return;
        }
        m_pusher->push(rows);
    }

    void end()
    {
        if (m_done)
            m_done(m_outcome);
        m_done = nullptr;
    }

    UpdateHistory *m_history;
    QString m_connectionString;
    HistoryPusher *m_pusher = nullptr;
    std::function<void(const Outcome &)> m_done;
    Outcome m_outcome;
    qint64 m_after = 0;
};

} // namespace

HistoryOutbox::HistoryOutbox(UpdateHistory *history, const QString &connectionString,
                             QObject *parent)
    : QObject(parent), m_worker(new OutboxWorker(history, connectionString))
{
    m_thread.setObjectName(QStringLiteral("history outbox"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

HistoryOutbox::~HistoryOutbox()
{
    static_cast<OutboxWorker *>(m_worker)->stopping = true;
    m_thread.quit();
    m_thread.wait();
    delete m_worker; // its thread has ended: nothing of it runs any more
}

void HistoryOutbox::pushPending()
{
    if (m_busy) {
        m_again = true;
        return;
    }
    m_busy = true;
    auto *worker = static_cast<OutboxWorker *>(m_worker);
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker] {
            worker->round([this](const Outcome &outcome) {
                // Back on the caller's thread; dropped if the outbox is gone by then.
                QMetaObject::invokeMethod(
                    this, [this, outcome] { roundEnded(outcome); }, Qt::QueuedConnection);
            });
        },
        Qt::QueuedConnection);
}

void HistoryOutbox::roundEnded(const Outcome &outcome)
{
    m_busy = false;
    m_outcome = outcome;
    if (outcome.failure.failed())
        qCInfo(lcHistory).noquote() << "history rows kept for later:" << outcome.failure.text;
    emit finished(outcome);
    if (m_again) {
        m_again = false;
        pushPending();
    }
}

bool HistoryOutbox::wait(int timeoutMs)
{
    if (!m_busy)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &HistoryOutbox::finished, &loop, [this, &loop] {
        if (!m_busy)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    return !m_busy;
}
