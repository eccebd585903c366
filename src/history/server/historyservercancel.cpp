#include "historyservercancel.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

void HistoryServerCancel::cancel()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    if (m_socket >= 0)
        shut(m_socket);
}

void HistoryServerCancel::resume()
{
    m_cancelled = false;
}

void HistoryServerCancel::attach(qintptr socket)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_socket = socket;
    if (m_cancelled && socket >= 0)
        shut(socket);
}

void HistoryServerCancel::detach()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_socket = -1;
}

void HistoryServerCancel::shut(qintptr socket)
{
    // Shut, not closed: the descriptor stays the connection's own until libpq closes it, so it can
    // never be a new file's by then.
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(socket), SD_BOTH);
#else
    ::shutdown(int(socket), SHUT_RDWR);
#endif
}
