/*
 * Accepts connections on a Unix socket and answers them with just enough fixed PostgreSQL messages
 * for a client to log in and run simple statements. The constructor binds the socket and starts
 * accept() on its own thread, which gives each client a further thread running serve(). serve()
 * declines encryption, greets the client with loggedIn(), then answers message by message until a
 * statement contains m_hangOn, after which it only swallows input. Client sockets are shut by
 * serve() but closed only in the destructor, once the threads using them have been joined.
 */
#include "fakepgserver.h"

#include <QList>
#include <QPair>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// The protocol version holds the major number in the high 16 bits and the minor in the low ones: 3
// * 65536 + 0 = 196608.
constexpr quint32 kProtocol3 = 196608;
constexpr quint32 kSslRequest = 80877103;
constexpr quint32 kGssRequest = 80877104;

// A read from a stream may return fewer bytes than asked for, hence the loop. False means the peer
// closed or the read failed, and data may then be partly filled.
bool readExactly(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t size = size_t(bytes.size());
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
        // whole test process; this way the send just fails.
        const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        data += put;
        size -= size_t(put);
    }
    return true;
}

QByteArray message(char type, const QByteArray &body)
{
    QByteArray bytes(1, type);
    char length[4];
    // The length counts its own four bytes and the body but not the type byte: message('Z', "I")
    // carries length 5 and is 6 bytes long.
    qToBigEndian<quint32>(quint32(body.size() + 4), length);
    bytes.append(length, 4);
    return bytes + body;
}

QByteArray int32(quint32 value)
{
    char bytes[4];
    qToBigEndian<quint32>(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray cString(const QByteArray &text)
{
    return text + '\0';
}

// Reads a length-prefixed body whose length field counts itself.
bool readBody(int fd, QByteArray *body)
{
    char length[4];
    if (!readExactly(fd, length, 4))
        return false;
    const quint32 size = qFromBigEndian<quint32>(length);
    // The lower bound keeps size - 4 from wrapping around, and the upper one caps the allocation
    // at 1 MiB. A size of exactly 4 is valid and gives an empty body.
    if (size < 4 || size > 1 << 20)
        return false;
    body->resize(int(size - 4));
    return readExactly(fd, body->data(), size_t(body->size()));
}

QByteArray int16(quint16 value)
{
    char bytes[2];
    qToBigEndian<quint16>(value, bytes);
    return QByteArray(bytes, 2);
}

// Any query's answer: one text column, one row. The driver asks the version this way.
QByteArray oneRow(const QByteArray &value)
{
    constexpr quint32 kTextType = 25;
    // In wire order: name, table, column number, type, type size (-1 for variable), type modifier
    // (-1 for none) and format 0, which is text. The data row must then carry its value as text
    // too.
    const QByteArray column = cString("x") + int32(0) + int16(0) + int32(kTextType) +
                              int16(quint16(-1)) + int32(quint32(-1)) + int16(0);
    return message('T', int16(1) + column) +
           message('D', int16(1) + int32(quint32(value.size())) + value) +
           message('C', cString("SELECT 1"));
}

QByteArray loggedIn()
{
    // Authentication code 0 means the login is accepted, so no password is ever asked for.
    QByteArray bytes = message('R', int32(0));
    const QList<QPair<QByteArray, QByteArray>> parameters{{"server_version", "15.0"},
                                                          {"server_encoding", "UTF8"},
                                                          {"client_encoding", "UTF8"},
                                                          {"DateStyle", "ISO, MDY"},
                                                          {"integer_datetimes", "on"},
                                                          {"standard_conforming_strings", "on"},
                                                          {"TimeZone", "UTC"},
                                                          {"is_superuser", "off"},
                                                          {"session_authorization", "x"},
                                                          {"application_name", ""}};
    for (const auto &parameter : parameters)
        bytes += message('S', cString(parameter.first) + cString(parameter.second));
    bytes += message('K', int32(4242) + int32(77));
    return bytes + message('Z', "I");
}

} // namespace

FakePgServer::FakePgServer(const QString &folder, const QByteArray &hangOn)
    : m_folder(folder), m_hangOn(hangOn)
{
    const QByteArray path = (folder + QStringLiteral("/.s.PGSQL.%1").arg(kPort)).toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than sun_path so that a terminating zero is left from the
    // zeroed address. On this and the later early returns m_listener stays -1, which isListening()
    // reports.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    // Set before the thread starts, because accept() reads it from there.
    m_listener = fd;
    m_acceptor = std::thread([this] { accept(); });
}

FakePgServer::~FakePgServer()
{
    // The order matters: the flag and the shutdown wake accept(), and only after its thread is
    // joined can no new client or thread be added to the lists.
    m_stopping = true;
    if (m_listener >= 0)
        ::shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const int client : m_clients)
            ::shutdown(client, SHUT_RDWR);
        // The threads are taken out and joined without the lock, since serve() takes m_mutex on
        // its way out and would otherwise deadlock with the join.
        threads.swap(m_threads);
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const int client : m_clients)
        ::close(client);
    if (m_listener >= 0)
        ::close(m_listener);
}

QString FakePgServer::connectionString() const
{
    return QStringLiteral("host=%1 port=%2 dbname=record user=bench connect_timeout=5")
        .arg(m_folder)
        .arg(kPort);
}

void FakePgServer::accept()
{
    while (!m_stopping) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again under the lock: a client accepted just as the destructor set the flag is
        // dropped rather than served.
        if (m_stopping) {
            ::close(client);
            return;
        }
        // Raised before the thread exists, so that the decrement at the end of serve() cannot come
        // first.
        ++m_open;
        m_clients.push_back(client);
        m_threads.emplace_back([this, client] { serve(client); });
    }
}

void FakePgServer::serve(int client)
{
    QByteArray body;
    // The startup packet, after any request for encryption this server declines.
    bool started = false;
    // Loops because a client that is told "N" goes on over the same connection, with its next
    // request or the real startup packet.
    while (!started && readBody(client, &body) && body.size() >= 4) {
        const quint32 code = qFromBigEndian<quint32>(body.constData());
        if (code == kSslRequest || code == kGssRequest) {
            if (!writeAll(client, "N"))
                break;
        } else {
            // Any other code, such as a cancel request, leaves started false, and the connection
            // is shut without an answer.
            started = code == kProtocol3 && writeAll(client, loggedIn());
            break;
        }
    }
    char type = 0;
    while (started && readExactly(client, &type, 1) && type != 'X' && readBody(client, &body)) {
        // The text is looked for both in simple queries and in prepared ones, where the statement
        // is sent with the parse message.
        if ((type == 'Q' || type == 'P') && body.contains(m_hangOn)) {
            ++m_hung;
            // Silent from here on: only the client's end of the connection ends this.
            char ignored[256];
            while (::read(client, ignored, sizeof ignored) > 0) {
            }
            break;
        }
        QByteArray answer;
        switch (type) {
        case 'Q':
            // A statement other than SELECT is confirmed by its first word in capitals: "set x to
            // 1" is answered with the tag "SET".
            answer = body.toUpper().startsWith("SELECT")
                         ? oneRow("PostgreSQL 15.0")
                         : message('C', cString(body.left(body.indexOf(' ')).toUpper()));
            answer += message('Z', "I");
            break;
        case 'P':
            answer = message('1', {});
            break;
        case 'B':
            answer = message('2', {});
            break;
        case 'D':
            answer = message('n', {});
            break;
        case 'E':
            answer = message('C', cString("OK"));
            break;
        case 'S':
            answer = message('Z', "I");
            break;
        default:
            break;
        }
        if (!answer.isEmpty() && !writeAll(client, answer))
            break;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Shut but not closed until the end, so that the destructor never shuts a reused number.
        ::shutdown(client, SHUT_RDWR);
    }
    // Also reached when the login failed, so each increment in accept() is matched by one
    // decrement.
    --m_open;
}
