#include "historyoutbox.h"

#include "base/logging.h"
#include "history/updatehistory.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

namespace {

// Milliseconds of the monotonic clock, never 0.
qint64 steadyNowMs()
{
    return QDeadlineTimer::current().deadline();
}

} // namespace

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
    if (m_server)
        m_server->cancel();
    m_thread.stop();
}

QString HistoryOutbox::noAnswerText()
{
    return tr("no answer in %1 seconds").arg(kAttemptWaitMs / 1000);
}

void HistoryOutbox::pushPending()
{
    if (m_busy) {
        m_again = true;
        return;
    }
    m_busy = true;
    if (!m_server)
        m_server = std::make_unique<HistoryServer>(m_connectionString, m_allowInsecure);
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
        QStringList pushed;
        HistoryServer::Failure failure;
        m_attemptSinceMs = steadyNowMs();
        const bool sent = m_server->push(batch, &pushed, &failure);
        m_attemptSinceMs = 0;
        if (!sent && m_server->isCancelled() && !m_stopping)
            failure = HistoryServer::Failure::of(HistoryServer::Failure::Kind::Unreachable,
                                                 noAnswerText());
        if (!sent)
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
    m_server->resume();
    if (outcome.failure.failed())
        qCInfo(lcHistory).noquote() << "history rows kept for later:" << outcome.failure.text;
    // A round asked for while this one ran starts before anyone hears that this one ended, so
    // that a wait lasts until both have; after a server's failure the rows wait for a later
    // start instead (one attempt, one wait).
    const bool again = m_again && !outcome.failure.failed();
    m_again = false;
    if (again)
        pushPending();
    emit finished(outcome);
}

void HistoryOutbox::cancelOverdueAttempt()
{
    const qint64 since = m_attemptSinceMs;
    if (since > 0 && steadyNowMs() - since > kAttemptWaitMs)
        m_server->cancel();
}

bool HistoryOutbox::wait(int timeoutMs)
{
    if (!m_busy)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, &HistoryOutbox::cancelOverdueAttempt);
    watch.start(kWatchIntervalMs);
    connect(this, &HistoryOutbox::finished, &loop, [this, &loop] {
        if (!m_busy)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    return !m_busy;
}
