#pragma once

#include <QtGlobal>

#include <atomic>
#include <mutex>

// How a thread that waits for a history server's call on another thread ends it once its bound has
// passed. A server that takes the connection and then never answers would otherwise hold the
// calling thread for as long as the operating system keeps the connection open: the server's own
// statement time-out only helps a server that still runs. cancel() shuts the socket of the
// connection under way, so its statement fails at once as a broken connection, and refuses every
// connection made afterwards until resume().
class HistoryServerCancel
{
public:
    // Thread-safe.
    void cancel();
    void resume();
    bool isCancelled() const { return m_cancelled; }

    // On the calling thread: the socket of its connection, shut at once when already cancelled.
    void attach(qintptr socket);
    void detach();

private:
    static void shut(qintptr socket);

    std::mutex m_mutex; // guards m_socket
    qintptr m_socket = -1;
    std::atomic<bool> m_cancelled{false};
};
