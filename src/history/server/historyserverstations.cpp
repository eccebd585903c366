/*
 * Keeps the table of registered stations: reads a station's certificate from a file, adds a
 * station, retires one and lists them. The methods that use the database first ask haveTable(), so
 * an older schema gets a clear message instead of an SQL error. They return false with *failure
 * when the database or its schema is at fault. A request that was merely refused, such as a name
 * already taken, returns true and is told by *outcome.
 */
#include "historyserverstations.h"

#include "history/server/historyserverconnection.h"
#include "history/server/historyserverschema.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

using Kind = HistoryServerFailure::Kind;

// The step that made the table.
constexpr int kStationsSince = 7;
// A certificate file larger than this is no certificate.
constexpr qint64 kMaxCertificateBytes = 64 * 1024;

// The column goes into the SQL as it stands, so it must be a name from the code, never input. A
// NULL time stays NULL, which list() turns into an empty text.
QString utcText(const QString &column)
{
    return QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
        .arg(column);
}

// False (and *failure) on a server without the table.
bool haveTable(HistoryServerConnection &connection, HistoryServerFailure *failure)
{
    int version = 0;
    // version() gets *failure itself, so nothing is reported a second time here.
    if (!HistoryServerSchema::version(connection, &version, failure))
        return false;
    if (version >= kStationsSince)
        return true;
    HistoryServerFailure::report(
        failure, HistoryServerFailure::of(Kind::Misconfigured,
                                          QCoreApplication::translate(
                                              "HistoryServer",
                                              "the history server's schema (version %1) has no "
                                              "stations yet: run history init-server as its owner")
                                              .arg(version)));
    return false;
}

// Reports the error, then ends the open transaction, so that the connection can be used again. It
// returns false in every case, which lets add() leave with a single return.
bool failed(HistoryServerConnection &connection, const QSqlError &error,
            HistoryServerFailure *failure)
{
    HistoryServerFailure::report(failure, connection.failureOf(error));
    connection.db().rollback();
    return false;
}

} // namespace

// *pem is set only on success and *why only on failure.
bool HistoryServerStations::readCertificate(const QString &path, QString *pem, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    // One byte more than allowed is asked for, to tell a file at the limit from a larger one:
    // 65536 bytes pass, while 65537 are refused below without reading the rest.
    const QByteArray bytes = file.read(kMaxCertificateBytes + 1);
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
    // The BIO reads from the buffer without copying it, so bytes has to outlive it; declared
    // earlier, it is destroyed later.
    const Bio bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free);
    // OpenSSL passes over other PEM blocks and stops at the first certificate, so of a file with a
    // chain only the first one is taken.
    const Certificate certificate(bytes.size() > kMaxCertificateBytes || !bio
                                      ? nullptr
                                      : PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                  &X509_free);
    if (!certificate) {
        *why = QCoreApplication::translate("HistoryServer", "not a PEM X.509 certificate");
        return false;
    }
    // Only the certificate itself is kept, whatever else the file holds.
    const Bio out(BIO_new(BIO_s_mem()), &BIO_free);
    char *data = nullptr;
    if (!out || PEM_write_bio_X509(out.get(), certificate.get()) != 1) {
        *why = QCoreApplication::translate("HistoryServer", "not a PEM X.509 certificate");
        return false;
    }
    // data points into the BIO's own memory and has no terminating zero, so the text is copied by
    // its size while out still exists. PEM is plain ASCII, which Latin-1 keeps as it is.
    const long size = BIO_get_mem_data(out.get(), &data);
    *pem = QString::fromLatin1(data, int(size));
    return true;
}

// The checks and the INSERT share one transaction, and each way out ends it by a commit or a
// rollback. *outcome already says Done before the INSERT runs, so it counts only when the method
// returns true.
bool HistoryServerStations::add(HistoryServerConnection &connection, const Station &station,
                                Outcome *outcome, HistoryServerFailure *failure)
{
    if (!haveTable(connection, failure))
        return false;
    QSqlDatabase db = connection.db();
    QSqlQuery query(db);
    if (!db.transaction())
        return failed(connection, db.lastError(), failure);
    // Two EXISTS in one SELECT give one row whatever they find. The role is judged first: with no
    // such role and the name taken as well, the outcome is NoSuchRole.
    if (!HistoryServerConnection::run(query,
                                      QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_roles WHERE "
                                                     "rolname = ?), EXISTS (SELECT 1 FROM %1 "
                                                     "WHERE name = ?)")
                                          .arg(QLatin1String(HistoryServerSchema::kStationsTable)),
                                      {station.loginRole, station.name}) ||
        !query.next())
        return failed(connection, query.lastError(), failure);
    *outcome = !query.value(0).toBool()  ? Outcome::NoSuchRole
               : query.value(1).toBool() ? Outcome::NameTaken
                                         : Outcome::Done;
    // The two answers are read before this, since finish() gives up the result; the query is then
    // free for the INSERT.
    query.finish();
    if (*outcome != Outcome::Done) {
        db.rollback();
        return true;
    }
    // An empty group is stored as NULL, and list() reads it back as an empty text.
    if (!HistoryServerConnection::run(
            query,
            QStringLiteral("INSERT INTO %1 (name, login_role, certificate, station_group) VALUES "
                           "(?, ?, ?, ?)")
                .arg(QLatin1String(HistoryServerSchema::kStationsTable)),
            {station.name, station.loginRole, station.certificate,
             station.group.isEmpty() ? QVariant() : QVariant(station.group)}))
        return failed(connection, query.lastError(), failure);
    if (!db.commit())
        return failed(connection, db.lastError(), failure);
    return true;
}

// The row stays in the table and only gets a time. The condition on retired keeps the first such
// time: a second call changes no row and gives NoSuchStation, just as an unknown name does.
bool HistoryServerStations::retire(HistoryServerConnection &connection, const QString &name,
                                   Outcome *outcome, HistoryServerFailure *failure)
{
    if (!haveTable(connection, failure))
        return false;
    QSqlQuery query(connection.db());
    if (!HistoryServerConnection::run(
            query,
            QStringLiteral("UPDATE %1 SET retired = now() WHERE name = ? AND retired IS NULL")
                .arg(QLatin1String(HistoryServerSchema::kStationsTable)),
            {name})) {
        HistoryServerFailure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    *outcome = query.numRowsAffected() > 0 ? Outcome::Done : Outcome::NoSuchStation;
    return true;
}

// Stations are appended to *stations, which is not cleared; after a failure partway it holds those
// read so far. Retired ones are listed too, and an empty retired marks a station still in use.
bool HistoryServerStations::list(HistoryServerConnection &connection, QList<Station> *stations,
                                 HistoryServerFailure *failure)
{
    if (!haveTable(connection, failure))
        return false;
    QSqlQuery query(connection.db());
    // Has to be set before exec(). The rows are read once from first to last, so the driver need
    // not keep them for going back.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT name, login_role, certificate, "
                                   "coalesce(station_group, ''), %1, coalesce(%2, '') FROM %3 "
                                   "ORDER BY name")
                        .arg(utcText(QStringLiteral("added")), utcText(QStringLiteral("retired")),
                             QLatin1String(HistoryServerSchema::kStationsTable)))) {
        HistoryServerFailure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    // The values are taken by position, so this order has to follow the SELECT's.
    while (query.next()) {
        Station station;
        station.name = query.value(0).toString();
        station.loginRole = query.value(1).toString();
        station.certificate = query.value(2).toString();
        station.group = query.value(3).toString();
        station.added = query.value(4).toString();
        station.retired = query.value(5).toString();
        stations->append(station);
    }
    // next() returns false at the end and on an error alike; without this test a list cut short
    // would pass for a full one.
    if (query.lastError().isValid()) {
        HistoryServerFailure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    return true;
}
