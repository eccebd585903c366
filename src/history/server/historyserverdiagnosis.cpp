#include "historyserverdiagnosis.h"

#include "history/server/historyserver.h"
#include "history/server/historyservertransport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QRegularExpression>

#include <libpq-fe.h>
#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <cerrno>
#include <memory>

using Kind = HistoryServerFailure::Kind;

Kind HistoryServerDiagnosis::diagnose(const HistoryServerParameters &parameters, int timeoutS,
                                      QString *text, const HistoryServerCancel *cancel,
                                      bool allowInsecure)
{
    HistoryServerParameters::Keywords keywords;
    parameters.keywords(&keywords);
    const std::unique_ptr<PGconn, void (*)(PGconn *)> connection(
        PQconnectStartParams(keywords.keyPointers.data(), keywords.valuePointers.data(), 0),
        PQfinish);
    if (!connection) {
        *text = QStringLiteral("out of memory");
        return Kind::Unreachable;
    }
    PGconn *const conn = connection.get();
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);

    const QDeadlineTimer deadline(qint64(timeoutS) * 1000);
    PostgresPollingStatusType state =
        PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    // Where the attempt was when it failed: a failure in the TLS handshake of a checked
    // connection is the server's certificate that does not verify (another authority, another
    // name), whatever language libpq speaks.
    ConnStatusType phase = PQstatus(conn);
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        phase = PQstatus(conn);
        if (cancel && cancel->isCancelled()) {
            *text = cancelledText();
            return Kind::Unreachable;
        }
        // In slices, so that a cancel from the waiting side is seen soon.
        const int sliceMs = int(qMin(deadline.remainingTime(), qint64(kCancelCheckMs)));
#ifdef Q_OS_WIN
        WSAPOLLFD descriptor{SOCKET(PQsocket(conn)),
                             short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = ::WSAPoll(&descriptor, 1, sliceMs);
#else
        pollfd descriptor{PQsocket(conn), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT),
                          0};
        const int ready = ::poll(&descriptor, 1, sliceMs);
#endif
        if (ready == 0 && !deadline.hasExpired())
            continue;
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            *text = QStringLiteral("timeout expired after %1 seconds").arg(timeoutS);
            return Kind::Unreachable;
        }
        if (ready < 0)
            continue;
        state = PQconnectPoll(conn);
    }
    if (state == PGRES_POLLING_OK) {
        const HistoryServerTransport transport = HistoryServerTransport::of(conn);
        if (transport.checked() || allowInsecure)
            return Kind::None;
        *text = HistoryServer::insecureText(HistoryServer::tr("over %1").arg(transport.text()));
        return Kind::Insecure;
    }
    const QString message = QString::fromLocal8Bit(PQerrorMessage(conn)).trimmed();
    // The verbose form's "LOCATION:" line says where in the server's source: not for users.
    static const QRegularExpression location(QStringLiteral("\\n?LOCATION:[^\\n]*"));
    *text = QString(message).remove(location).trimmed();
    if (PQconnectionNeedsPassword(conn))
        return Kind::Refused;
    // A certificate that does not verify is a refusal of the server by this station.
    if (phase == CONNECTION_SSL_STARTUP && parameters.checked())
        return Kind::Refused;
    static const QRegularExpression sqlState(QStringLiteral(":  ([0-9A-Z]{5}): "));
    const QRegularExpressionMatch match = sqlState.match(message);
    return match.hasMatch() ? HistoryServerFailure::kindOfState(match.captured(1))
                            : Kind::Unreachable;
}

QString HistoryServerDiagnosis::cancelledText()
{
    return QStringLiteral("the wait for the server was given up");
}
