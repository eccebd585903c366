#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// A stand-in for a PostgreSQL server on a Unix socket that takes every login and answers every
// statement, except that a statement containing `hangOn` is never answered: the server that
// connects and then stops talking, which a real cluster cannot be made into on cue. It speaks just
// enough of the protocol for libpq and Qt's driver to log in and run simple statements.
class FakePgServer
{
public:
    static constexpr int kPort = 5432;

    // Listens at `folder`/.s.PGSQL.5432.
    FakePgServer(const QString &folder, const QByteArray &hangOn);
    // Shuts every connection and waits for its threads.
    ~FakePgServer();
    FakePgServer(const FakePgServer &) = delete;
    FakePgServer &operator=(const FakePgServer &) = delete;

    bool isListening() const { return m_listener >= 0; }
    QString connectionString() const;
    // Statements left unanswered so far.
    int hungStatements() const { return m_hung; }
    // Connections the client has not closed yet.
    int openConnections() const { return m_open; }

private:
    void accept();
    void serve(int client);

    QString m_folder;
    QByteArray m_hangOn;
    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_hung{0};
    std::atomic<int> m_open{0};
    std::mutex m_mutex; // guards m_clients and m_threads
    std::vector<int> m_clients;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};
