#include "historyoutbox.h"

#include "base/logging.h"
#include "history/updatehistory.h"

#include <QDateTime>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

HistoryOutbox::HistoryOutbox(UpdateHistory *history, const QString &connectionString,
                             QObject *parent)
    : QObject(parent), m_history(history), m_connectionString(connectionString),
      m_thread(QStringLiteral("history outbox"))
{
    qRegisterMetaType<HistoryServer::Failure>();
    qRegisterMetaType<HistoryOutbox::Outcome>();
}

HistoryOutbox::~HistoryOutbox()
{
    m_stopping = true;
    m_thread.stop();
}

void HistoryOutbox::pushPending()
{
    if (m_busy) {
        m_again = true;
        return;
    }
    m_busy = true;
    m_thread.post([this] { round(); });
}

void HistoryOutbox::round()
{
    Outcome outcome;
    QString why;
    // Older rows get their uid here, so that they can be pushed as well.
    // Rows that ended without their process sealing them (interrupted, or a verification that
    // timed out) join the chain here, before they are pushed.
    if (!m_history->upgrade(&why) || !m_history->seal(&why))
        outcome.localError = why;
    qint64 after = 0;
    bool more = outcome.localError.isEmpty();
    while (more && !m_stopping && !outcome.failure.failed() && outcome.localError.isEmpty()) {
        UpdateHistory::Filter filter;
        filter.pendingOnly = true;
        filter.after = after;
        filter.limit = kRowsPerRound;
        QList<HistoryEntry> rows;
        int seen = 0;
        const bool read = m_history->readEach(
            filter,
            [&](const HistoryEntry &entry) {
                ++seen;
                after = entry.id;
                // A running row is never pushed, nor one waiting for its verification; an
                // interrupted one is, once it is known to be and has its place in the chain.
                if (entry.sealed && entry.settled(QDateTime::currentDateTimeUtc()))
                    rows << entry;
                return true;
            },
            &why);
        if (!read) {
            outcome.localError = why;
            break;
        }
        pushPage(rows, &outcome);
        more = seen == kRowsPerRound;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = outcome;
    }
    // Dropped with the outbox's other events if it is gone by then.
    QMetaObject::invokeMethod(
        this, [this] { roundEnded(); }, Qt::QueuedConnection);
}

void HistoryOutbox::pushPage(const QList<HistoryEntry> &rows, Outcome *outcome)
{
    for (int start = 0; start < rows.size(); start += kRowsPerTransaction) {
        const QList<HistoryEntry> batch = rows.mid(start, kRowsPerTransaction);
        // After a failure the rest is kept untried: one attempt, one wait at the most.
        if (m_stopping || outcome->failure.failed() || !outcome->localError.isEmpty()) {
            outcome->kept += batch.size();
            continue;
        }
        if (!m_server)
            m_server = std::make_unique<HistoryServer>(m_connectionString, m_allowInsecure);
        QStringList pushed;
        HistoryServer::Failure failure;
        if (!m_server->push(batch, &pushed, &failure))
            outcome->failure = failure;
        outcome->kept += batch.size() - pushed.size();
        QString why;
        if (m_history->markPushed(pushed, &why)) {
            outcome->pushed += pushed.size();
        } else {
            // The server has them; the next round sends them again, which it ignores.
            outcome->kept += pushed.size();
            outcome->localError = why;
        }
    }
}

void HistoryOutbox::roundEnded()
{
    Outcome outcome;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        outcome = m_ended;
    }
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
