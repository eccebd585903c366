#include "historypusher.h"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// The events that announce a hand-over carry nothing: what crosses between the threads goes
// through the worker's std::mutex, whose ordering ThreadSanitizer sees (Qt's event-queue lock it
// does not).
QEvent::Type rowsHandedOver()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

QEvent::Type batchAnswered()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

struct Answer
{
    QStringList pushed;
    QStringList kept;
    HistoryServer::Failure failure;
    int count = 0;
};

// The pusher's side: its server is only ever touched on its thread.
class PushWorker : public QObject
{
public:
    PushWorker(const QString &connectionString, QObject *owner)
        : m_connectionString(connectionString), m_owner(owner)
    {
    }

    // From the owner's thread.
    void hand(const QList<HistoryEntry> &rows)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_handed.push_back(rows);
        }
        QCoreApplication::postEvent(this, new QEvent(rowsHandedOver()));
    }

    // On the owner's thread: the next answer, one per batchAnswered event.
    bool takeAnswer(Answer *answer)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_answers.empty())
            return false;
        *answer = std::move(m_answers.front());
        m_answers.pop_front();
        return true;
    }

    // Set from the owner's thread when it goes: what has not started is left alone.
    std::atomic<bool> stopping{false};

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != rowsHandedOver())
            return QObject::event(event);
        QList<HistoryEntry> rows;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_handed.empty())
                return true;
            rows = std::move(m_handed.front());
            m_handed.pop_front();
        }
        push(rows);
        return true;
    }

private:
    // Pushes in transactions of at most kRowsPerTransaction and answers each batch.
    void push(const QList<HistoryEntry> &rows)
    {
        if (stopping)
            return;
        if (!m_server)
            m_server = std::make_unique<HistoryServer>(m_connectionString);
        HistoryServer::Failure failure;
        for (int start = 0; start < rows.size(); start += HistoryPusher::kRowsPerTransaction) {
            const QList<HistoryEntry> batch = rows.mid(start, HistoryPusher::kRowsPerTransaction);
            Answer answer;
            answer.count = batch.size();
            // After a failure the rest is kept untried: one attempt, one wait at the most.
            if (!failure.failed() && !stopping)
                m_server->push(batch, &answer.pushed, &failure);
            for (const HistoryEntry &row : batch) {
                if (!answer.pushed.contains(row.uid))
                    answer.kept << row.uid;
            }
            answer.failure = failure;
            if (!failure.failed() && !answer.kept.isEmpty()) {
                answer.failure.kind = HistoryServer::Failure::Kind::Other;
                answer.failure.text = HistoryServer::tr("The update has not ended yet.");
            }
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_answers.push_back(std::move(answer));
            }
            // Dropped with the owner's other events if it is gone by then.
            QCoreApplication::postEvent(m_owner, new QEvent(batchAnswered()));
        }
    }

    QString m_connectionString;
    QObject *m_owner;
    std::unique_ptr<HistoryServer> m_server;
    std::mutex m_mutex; // guards the two queues
    std::deque<QList<HistoryEntry>> m_handed;
    std::deque<Answer> m_answers;
};

} // namespace

HistoryPusher::HistoryPusher(const QString &connectionString, QObject *parent)
    : QObject(parent), m_worker(new PushWorker(connectionString, this))
{
    qRegisterMetaType<HistoryServer::Failure>();
    m_thread.setObjectName(QStringLiteral("history push"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

HistoryPusher::~HistoryPusher()
{
    static_cast<PushWorker *>(m_worker)->stopping = true;
    m_thread.quit();
    m_thread.wait();
    // Its thread has ended, so no call of it can run any more.
    delete m_worker;
}

void HistoryPusher::push(const QList<HistoryEntry> &rows)
{
    if (rows.isEmpty())
        return;
    m_outstanding += rows.size();
    static_cast<PushWorker *>(m_worker)->hand(rows);
}

bool HistoryPusher::event(QEvent *event)
{
    if (event->type() != batchAnswered())
        return QObject::event(event);
    Answer answer;
    if (static_cast<PushWorker *>(m_worker)->takeAnswer(&answer)) {
        if (!answer.pushed.isEmpty())
            emit pushed(answer.pushed);
        if (!answer.kept.isEmpty())
            emit kept(answer.kept, answer.failure);
        answered(answer.count);
    }
    return true;
}

void HistoryPusher::answered(int rows)
{
    m_outstanding -= rows;
    if (m_outstanding == 0)
        emit idle();
}
