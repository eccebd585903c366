#include "historypusher.h"

#include <QMetaObject>

#include <atomic>
#include <memory>

namespace {

// The pusher's side: only ever touched on its thread.
class PushWorker : public QObject
{
public:
    explicit PushWorker(const QString &connectionString) : m_connectionString(connectionString) {}

    // Pushes in transactions of at most kRowsPerTransaction; reports each batch through `answer`.
    template <typename Answer>
    void push(const QList<ServerRow> &rows, const Answer &answer)
    {
        if (stopping)
            return;
        if (!m_server)
            m_server = std::make_unique<HistoryServer>(m_connectionString);
        HistoryServer::Failure failure;
        for (int start = 0; start < rows.size(); start += HistoryPusher::kRowsPerTransaction) {
            const QList<ServerRow> batch = rows.mid(start, HistoryPusher::kRowsPerTransaction);
            QStringList pushed;
            // After a failure the rest is kept untried: one attempt, one wait at the most.
            if (!failure.failed() && !stopping)
                m_server->push(batch, &pushed, &failure);
            QStringList kept;
            for (const ServerRow &row : batch) {
                if (!pushed.contains(row.uid))
                    kept << row.uid;
            }
            HistoryServer::Failure why = failure;
            if (!why.failed() && !kept.isEmpty()) {
                why.kind = HistoryServer::Failure::Kind::Other;
                why.text = HistoryServer::tr("The update has not ended yet.");
            }
            answer(pushed, kept, why, batch.size());
        }
    }

    // Set from the pusher's thread when it goes: what has not started is left alone.
    std::atomic<bool> stopping{false};

private:
    QString m_connectionString;
    std::unique_ptr<HistoryServer> m_server;
};

} // namespace

HistoryPusher::HistoryPusher(const QString &connectionString, QObject *parent)
    : QObject(parent), m_worker(new PushWorker(connectionString))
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

void HistoryPusher::push(const QList<ServerRow> &rows)
{
    if (rows.isEmpty())
        return;
    m_outstanding += rows.size();
    auto *worker = static_cast<PushWorker *>(m_worker);
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker, rows] {
            worker->push(rows, [this](const QStringList &pushed, const QStringList &kept,
                                      const HistoryServer::Failure &failure, int count) {
                // Back on the caller's thread; dropped if the pusher is gone by then.
                QMetaObject::invokeMethod(
                    this,
                    [this, pushed, kept, failure, count] {
                        if (!pushed.isEmpty())
                            emit this->pushed(pushed);
                        if (!kept.isEmpty())
                            emit this->kept(kept, failure);
                        answered(count);
                    },
                    Qt::QueuedConnection);
            });
        },
        Qt::QueuedConnection);
}

void HistoryPusher::answered(int rows)
{
    m_outstanding -= rows;
    if (m_outstanding == 0)
        emit idle();
}
