#include "historycolumns.h"

#include "base/isotime.h"
#include "update/updatepackage.h"
#include "update/updateresult.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>

namespace {

using Row = HistoryColumns::Row;
using Column = HistoryColumns::Column;
using Store = HistoryColumns::Store;
using Id = HistoryColumns::Id;

// Tells this process's rows apart from those of an earlier process with the same pid and start
// time (a pid namespace, a clock that could not be read).
QString processToken()
{
    static const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return token;
}

QVariant orNull(bool present, const QVariant &value)
{
    return present ? value : QVariant();
}

bool finished(const HistoryEntry &entry)
{
    return entry.hasEnded();
}

// SQLite hands text and integers over as QString and qlonglong; taken as they are, without
// QVariant's general conversion, which a long read would pay for in every cell.
QString textOf(const QVariant &value)
{
    return value.userType() == QMetaType::QString ? *static_cast<const QString *>(value.constData())
                                                  : value.toString();
}

qint64 integerOf(const QVariant &value)
{
    return value.userType() == QMetaType::LongLong
               ? *static_cast<const qlonglong *>(value.constData())
               : value.toLongLong();
}

void assign(QString *field, const QVariant &value)
{
    *field = textOf(value);
}

void assign(int *field, const QVariant &value)
{
    *field = int(integerOf(value));
}

void assign(qint64 *field, const QVariant &value)
{
    *field = integerOf(value);
}

void assign(QDateTime *field, const QVariant &value)
{
    *field = value.isNull() ? QDateTime() : IsoTime::parse(textOf(value));
}

// kNone is NULL in a store.
template <typename T>
void assignOrNone(T *field, const QVariant &value)
{
    *field = value.isNull() ? HistoryEntry::kNone : T(integerOf(value));
}

QVariant iso(const QDateTime &at)
{
    return at.isValid() ? IsoTime::format(at.toUTC()) : QString();
}

// A null QString binds as NULL, which a NOT NULL column refuses: a build without a version or a
// language must still be recorded.
QVariant present(const QString &text)
{
    return text.isNull() ? QVariant(QLatin1String("")) : QVariant(text);
}
template <typename T>
QVariant present(const T &value)
{
    return QVariant(value);
}

// How a column's value goes in and comes out.
struct Access
{
    QVariant (*value)(const Row &row);
    void (*read)(Row *row, const QVariant &value);
};

// The kinds of column, each for a field of the entry.

// Always written as it is.
template <auto field>
Access plain()
{
    return {[](const Row &row) { return present(row.entry.*field); },
            [](Row *row, const QVariant &value) { assign(&(row->entry.*field), value); }};
}

// Meaningful only when the monitor's identity was read; NULL otherwise.
template <auto field>
Access ofIdentity()
{
    return {
        [](const Row &row) { return orNull(row.entry.identityRead, present(row.entry.*field)); },
        [](Row *row, const QVariant &value) { assign(&(row->entry.*field), value); }};
}

// A text of the identity; one a row holds without an identity (no genuine write makes it) is
// still read, hashed and shown as it is stored, never hidden as if it were not there.
template <auto field>
Access identityText()
{
    return {[](const Row &row) {
                const QString &text = row.entry.*field;
                return row.entry.identityRead ? present(text) : orNull(!text.isEmpty(), text);
            },
            [](Row *row, const QVariant &value) { assign(&(row->entry.*field), value); }};
}

// Meaningful only once the update has finished; NULL while it runs.
template <auto field>
Access ofOutcome()
{
    return {[](const Row &row) { return orNull(finished(row.entry), row.entry.*field); },
            [](Row *row, const QVariant &value) { assign(&(row->entry.*field), value); }};
}

// A number that only a finished update has: NULL while it runs or when it does not apply.
template <auto field>
Access outcomeNumber()
{
    return {[](const Row &row) {
                return orNull(finished(row.entry) && row.entry.*field != HistoryEntry::kNone,
                              row.entry.*field);
            },
            [](Row *row, const QVariant &value) { assignOrNone(&(row->entry.*field), value); }};
}

// NULL for kNone.
template <auto field>
Access noneIsNull()
{
    return {[](const Row &row) {
                return orNull(row.entry.*field != HistoryEntry::kNone, row.entry.*field);
            },
            [](Row *row, const QVariant &value) { assignOrNone(&(row->entry.*field), value); }};
}

// The bytes of a package sent so far, also while the update runs.
template <int index>
Access bytesSent()
{
    return {[](const Row &row) { return QVariant(row.entry.bytesSent[index]); },
            [](Row *row, const QVariant &value) { assign(&row->entry.bytesSent[index], value); }};
}

// The last frame of a package the monitor acknowledged, also while the update runs; NULL before
// the first.
template <int index>
Access lastFrame()
{
    return {
        [](const Row &row) {
            const int frame = row.entry.lastFrame[index];
            return orNull(frame != HistoryEntry::kNone, frame);
        },
        [](Row *row, const QVariant &value) { assignOrNone(&row->entry.lastFrame[index], value); }};
}

// NULL when empty.
template <auto field>
Access emptyIsNull()
{
    return {[](const Row &row) { return orNull(!(row.entry.*field).isEmpty(), row.entry.*field); },
            [](Row *row, const QVariant &value) { assign(&(row->entry.*field), value); }};
}

// Who wrote the row; not part of the entry.
template <auto field>
Access ofOwner()
{
    return {[](const Row &row) { return present(row.owner.*field); },
            [](Row *row, const QVariant &value) { assign(&(row->owner.*field), value); }};
}

Store local(int since, const char *declaration)
{
    return {since, QLatin1String(declaration)};
}

Store server(int since, const char *declaration)
{
    return {since, QLatin1String(declaration)};
}

const Store kNowhere{};

// A column whose JSON key is its name and whose JSON value is the value written.
Column column(Id id, const char *name, const Store &inFile, const Store &onServer,
              const Access &access)
{
    return {id,          QLatin1String(name), inFile, onServer, access.value,
            access.read, QLatin1String(name), nullptr};
}

// A column with a JSON key or value of its own, or none (an empty key).
Column column(Id id, const char *name, const Store &inFile, const Store &onServer,
              const Access &access, const char *jsonKey,
              QVariant (*json)(const HistoryEntry &entry) = nullptr)
{
    Column made = column(id, name, inFile, onServer, access);
    made.jsonKey = QLatin1String(jsonKey);
    made.json = json;
    return made;
}

QVariant textOrNull(bool present, const QString &value)
{
    return present && !value.isNull() ? QVariant(value) : QVariant();
}

QList<Column> makeColumns()
{
    using E = HistoryEntry;
    // The order is that of the server's CREATE TABLE (version 1 of the server's schema) and of
    // the file's; a column of one store only may stand anywhere.
    return {
        // Provenance: NULL in the file's rows written before version 3, except the uid, which
        // the migration gives every old row so that it can be pushed too.
        column(Id::Uid, "uid", local(3, "TEXT"), server(1, "uuid PRIMARY KEY"),
               emptyIsNull<&E::uid>()),
        column(Id::Started, "started", local(1, "TEXT NOT NULL"), server(1, "timestamptz NOT NULL"),
               {[](const Row &row) { return iso(row.entry.started); },
                [](Row *row, const QVariant &value) { assign(&row->entry.started, value); }}),
        column(Id::Finished, "finished", local(1, "TEXT"), server(1, "timestamptz"),
               {[](const Row &row) {
                    return orNull(row.entry.finished.isValid(), iso(row.entry.finished));
                },
                [](Row *row, const QVariant &value) { assign(&row->entry.finished, value); }}),
        column(Id::DurationMs, "duration_ms", local(1, "INTEGER"), server(1, "bigint"),
               noneIsNull<&E::durationMs>()),
        column(Id::Source, "source", local(1, "TEXT NOT NULL"), server(1, "text NOT NULL"),
               plain<&E::source>()),
        column(Id::UpdaterVersion, "updater_version", local(1, "TEXT NOT NULL"),
               server(1, "text NOT NULL"), plain<&E::updaterVersion>()),
        column(Id::BuildTitle, "build_title", local(1, "TEXT NOT NULL"), server(1, "text NOT NULL"),
               plain<&E::buildTitle>()),
        column(Id::BuildHwType, "build_hwtype", local(1, "INTEGER NOT NULL"),
               server(1, "integer NOT NULL"), plain<&E::buildHwType>()),
        column(Id::BuildHwLimit, "build_hwlimit", local(1, "INTEGER NOT NULL"),
               server(1, "integer NOT NULL"), plain<&E::buildHwLimit>()),
        column(Id::BuildVersion, "build_version", local(1, "TEXT NOT NULL"),
               server(1, "text NOT NULL"), plain<&E::buildVersion>()),
        column(Id::BuildLanguage, "build_language", local(1, "TEXT NOT NULL"),
               server(1, "text NOT NULL"), plain<&E::buildLanguage>()),
        column(Id::MonitorPath, "monitor_path", local(1, "TEXT"), server(1, "text"),
               emptyIsNull<&E::path>(), "path"),
        // The identity's serial, or the one enumeration listed when the identity was not read:
        // one rule for both stores, so that a refused attempt is found by its serial on either.
        // JSON always has a string there ("" when unknown), never the path in its place.
        column(Id::Serial, "serial", local(1, "TEXT"), server(1, "text"),
               {[](const Row &row) {
                    return orNull(row.entry.identityRead || !row.entry.serial.isEmpty(),
                                  present(row.entry.serial));
                },
                [](Row *row, const QVariant &value) { assign(&row->entry.serial, value); }},
               "serial",
               [](const E &e) {
                   return QVariant(e.serial.isNull() ? QString(QLatin1String("")) : e.serial);
               }),
        // A NULL model is how a reader tells that the identity was never read.
        column(Id::Model, "model", local(1, "INTEGER"), server(1, "integer"),
               {[](const Row &row) { return orNull(row.entry.identityRead, row.entry.model); },
                [](Row *row, const QVariant &value) {
                    row->entry.identityRead = !value.isNull();
                    assign(&row->entry.model, value);
                }}),
        // Kept as the worker's gate reads it (signed); JSON shows the unsigned byte.
        column(Id::HwRevision, "hw_revision", local(1, "INTEGER"), server(1, "integer"),
               ofIdentity<&E::hwRevision>(), "hw_revision",
               [](const E &e) { return orNull(e.identityRead, e.hwRevision & 0xFF); }),
        column(Id::FirmwareBefore, "firmware_before", local(1, "TEXT"), server(1, "text"),
               identityText<&E::firmwareBefore>()),
        // HistoryEntry's words. Interrupted is never written to the file: a reader tells it from
        // a running row's owner. Which words each version's CHECK admits is its frozen step's to
        // say (the file's versions 2 and 4 rebuild the table for it, the server's steps 2 and 3
        // alter it).
        column(Id::State, "state", local(1, "TEXT NOT NULL"), server(1, "text NOT NULL"),
               {[](const Row &row) { return QVariant(E::outcomeName(row.entry.outcome)); },
                [](Row *row, const QVariant &value) {
                    row->entry.outcome = E::outcomeNamed(textOf(value), E::Outcome::Running);
                }},
               "outcome"),
        // What the command line exits with for the outcome.
        column(Id::Code, "code", local(1, "INTEGER"), server(1, "integer"),
               outcomeNumber<&E::code>()),
        // A row keeps no text for a success; JSON says the one a person reads.
        column(Id::Message, "message", local(1, "TEXT"), server(1, "text"),
               ofOutcome<&E::message>(), "message",
               [](const E &e) {
                   const QString message = e.outcome == E::Outcome::Ok && e.message.isEmpty()
                                               ? updateResultText(ResultOk)
                                               : e.message;
                   return textOrNull(e.hasEnded() && !message.isEmpty(), message);
               }),
        // Kept as the package's binType; JSON names the package.
        column(Id::FailedPackage, "failed_package", local(1, "INTEGER"), server(1, "integer"),
               outcomeNumber<&E::failedPackage>(), "failed_package",
               [](const E &e) {
                   return textOrNull(e.hasEnded() && e.failedPackage != E::kNone,
                                     packageName(e.failedPackage));
               }),
        column(Id::FailedFrame, "failed_frame", local(1, "INTEGER"), server(1, "integer"),
               outcomeNumber<&E::failedFrame>()),
        column(Id::AppBytesSent, "app_bytes_sent", local(1, "INTEGER NOT NULL DEFAULT 0"),
               server(1, "bigint NOT NULL DEFAULT 0"), bytesSent<0>()),
        column(Id::LangBytesSent, "lang_bytes_sent", local(1, "INTEGER NOT NULL DEFAULT 0"),
               server(1, "bigint NOT NULL DEFAULT 0"), bytesSent<1>()),
        // The developer's detail.
        column(
            Id::Reason, "reason", local(1, "TEXT"), server(1, "text"), ofOutcome<&E::reason>(),
            "reason",
            [](const E &e) { return textOrNull(e.hasEnded() && !e.reason.isEmpty(), e.reason); }),
        // The read after the monitor's restart; NULL when nobody read it again.
        column(Id::FirmwareAfter, "firmware_after", local(4, "TEXT"), server(3, "text"),
               emptyIsNull<&E::firmwareAfter>()),
        // HistoryEntry's words too; its step's CHECK admits them.
        column(Id::Verification, "verification", local(4, "TEXT"), server(3, "text"),
               {[](const Row &row) {
                    const QString name = E::verificationName(row.entry.verification);
                    return orNull(!name.isNull(), name);
                },
                [](Row *row, const QVariant &value) {
                    row->entry.verification = E::verificationNamed(textOf(value));
                }}),
        // Until when the row waits for its verification; the outbox passes it by until then.
        column(Id::VerifyUntil, "verify_until", local(4, "TEXT"), kNowhere,
               {[](const Row &row) {
                    return orNull(row.entry.verifyUntil.isValid(), iso(row.entry.verifyUntil));
                },
                [](Row *row, const QVariant &value) { assign(&row->entry.verifyUntil, value); }},
               ""),
        column(Id::AppLastFrame, "app_last_frame", local(2, "INTEGER"), kNowhere, lastFrame<0>()),
        column(Id::LangLastFrame, "lang_last_frame", local(2, "INTEGER"), kNowhere, lastFrame<1>()),
        column(Id::AppSha256, "app_sha256", local(3, "TEXT"), server(1, "text"),
               emptyIsNull<&E::appSha256>()),
        column(Id::LangSha256, "lang_sha256", local(3, "TEXT"), server(1, "text"),
               emptyIsNull<&E::langSha256>()),
        column(Id::OsUser, "os_user", local(3, "TEXT"), server(1, "text"),
               emptyIsNull<&E::osUser>()),
        column(Id::Operator, "operator", local(3, "TEXT"), server(1, "text"),
               emptyIsNull<&E::operatorId>()),
        // Never NULL where a row is written now; NULL in the file's rows from before version 3,
        // and null in JSON when a row has none.
        column(Id::Station, "station", local(3, "TEXT"), server(1, "text NOT NULL"),
               plain<&E::station>(), "station",
               [](const E &e) { return textOrNull(!e.station.isEmpty(), e.station); }),
        // Set in the file only by the outbox once the server has the row; a write of the row
        // never clears it. Every row read from the server has it.
        column(Id::Pushed, "pushed", local(3, "INTEGER NOT NULL DEFAULT 0"), kNowhere,
               {[](const Row &row) { return QVariant(row.entry.pushed ? 1 : 0); },
                [](Row *row, const QVariant &value) { row->entry.pushed = integerOf(value) != 0; }},
               "pushed", [](const E &e) { return QVariant(e.pushed); }),
        column(Id::OwnerHost, "owner_host", local(1, "TEXT NOT NULL"), kNowhere,
               ofOwner<&ProcessIdentity::host>(), ""),
        column(Id::OwnerPid, "owner_pid", local(1, "INTEGER NOT NULL"), kNowhere,
               ofOwner<&ProcessIdentity::pid>(), ""),
        column(Id::OwnerStart, "owner_start", local(1, "TEXT NOT NULL"), kNowhere,
               ofOwner<&ProcessIdentity::startTime>(), ""),
        column(Id::OwnerBoot, "owner_boot", local(1, "TEXT NOT NULL"), kNowhere,
               ofOwner<&ProcessIdentity::bootId>(), ""),
        column(Id::OwnerToken, "owner_token", local(1, "TEXT NOT NULL"), kNowhere,
               {[](const Row &row) { return QVariant(row.ownerToken); },
                [](Row *row, const QVariant &value) { assign(&row->ownerToken, value); }},
               ""),
        // The station's chain: written once, when the row is sealed, by UpdateHistory::seal()
        // and never by a write of the entry. In the file NULL is a row not sealed yet and ''
        // one from before the chain; on the server NULL is a row from before the chain.
        column(Id::PrevHash, "prev_hash", local(5, "TEXT"), server(4, "text"),
               {[](const Row &row) {
                    return orNull(!row.entry.rowHash.isEmpty(), present(row.entry.prevHash));
                },
                [](Row *row, const QVariant &value) { assign(&row->entry.prevHash, value); }}),
        column(
            Id::RowHash, "row_hash", local(5, "TEXT"), server(4, "text"),
            {[](const Row &row) { return orNull(!row.entry.rowHash.isEmpty(), row.entry.rowHash); },
             [](Row *row, const QVariant &value) {
                 row->entry.sealed = !value.isNull();
                 assign(&row->entry.rowHash, value);
             }}),
        // When the server took the row: its own clock, never a station's.
        column(Id::Received, "received", kNowhere, server(1, "timestamptz NOT NULL DEFAULT now()"),
               {nullptr, nullptr}, ""),
        // Who sent the row: the server's session_user, never a station's word (its DEFAULT is
        // set by the server's step 4, so that older rows keep NULL).
        column(Id::LoginRole, "login_role", kNowhere, server(4, "text"),
               {nullptr,
                [](Row *row, const QVariant &value) { assign(&row->entry.loginRole, value); }},
               ""),
        // The release file the packages came from; NULL for the build's own packages. Not in
        // the chain's hash, whose columns are fixed (HistoryChain::kHashedUpToServerVersion).
        column(Id::ReleaseSha256, "release_sha256", local(6, "TEXT"), server(6, "text"),
               emptyIsNull<&E::releaseSha256>()),
        column(Id::ReleaseKey, "release_key", local(6, "TEXT"), server(6, "text"),
               emptyIsNull<&E::releaseKey>()),
        // The row_hash signed with the station's key: written with the hashes, by the seal.
        // Outside the hash; checked against the station's registered certificate.
        column(Id::Signature, "signature", local(7, "TEXT"), server(7, "text"),
               emptyIsNull<&E::signature>(), ""),
        // The work order the unit was serviced under; not in the chain's hash either.
        column(Id::WorkOrder, "work_order", local(8, "TEXT"), server(8, "text"),
               emptyIsNull<&E::workOrder>()),
        // The read after the restart, appended to a row sealed before it came: the hash of the
        // read's columns with the row's own hash (HistoryChain::readBackHash), and its
        // signature. Written once, by the write that brings the read; NULL in a row sealed
        // with its read inside its hash, or that nobody read again.
        column(Id::ReadBackHash, "readback_hash", local(9, "TEXT"), server(10, "text"),
               emptyIsNull<&E::readBackHash>(), ""),
        column(Id::ReadBackSignature, "readback_signature", local(9, "TEXT"), server(10, "text"),
               emptyIsNull<&E::readBackSignature>(), ""),
    };
}

// Columns a write of the entry leaves as they are: set only by the outbox and by the seal.
bool keptByUpdate(Id id)
{
    return id == Id::Pushed || id == Id::PrevHash || id == Id::RowHash || id == Id::Signature ||
           id == Id::ReadBackHash || id == Id::ReadBackSignature;
}

// The server's columns that `keep` takes, in the table's order.
QList<Column> onServer(bool (*keep)(const Column &column))
{
    QList<Column> kept;
    for (const Column &column : HistoryColumns::all())
        if (column.server.has() && keep(column))
            kept << column;
    return kept;
}

QString placeholder(const QString &name)
{
    return QLatin1Char(':') + name;
}

} // namespace

const QList<Column> &HistoryColumns::all()
{
    static const QList<Column> columns = makeColumns();
    return columns;
}

const Column &HistoryColumns::column(Id id)
{
    // Indexed by Id once: every column has one.
    static const QVector<const Column *> byId = [] {
        QVector<const Column *> index(all().size(), nullptr);
        for (const Column &column : all())
            index[int(column.id)] = &column;
        return index;
    }();
    return *byId.at(int(id));
}

QList<Column> HistoryColumns::addedIn(int version)
{
    QList<Column> added;
    for (const Column &column : all())
        if (column.local.since == version)
            added << column;
    return added;
}

QStringList HistoryColumns::namesUpTo(int version)
{
    QStringList names;
    for (const Column &column : all())
        if (column.local.has() && column.local.since <= version)
            names << column.name;
    return names;
}

QString HistoryColumns::insertStatement()
{
    QStringList names;
    QStringList placeholders;
    for (const Column &column : all()) {
        if (!column.local.has())
            continue;
        names << column.name;
        placeholders << placeholder(column.name);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(QLatin1String(kTable), names.join(QLatin1String(", ")),
             placeholders.join(QLatin1String(", ")));
}

QString HistoryColumns::updateStatement()
{
    QStringList assignments;
    for (const Column &column : all())
        if (column.local.has() && !keptByUpdate(column.id))
            assignments << column.name + QStringLiteral(" = ") + placeholder(column.name);
    // A sealed row is in the station's chain: changing it now would break the chain.
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :%3 AND %4 = :%4 AND %5 IS NULL")
        .arg(QLatin1String(kTable), assignments.join(QLatin1String(", ")), QLatin1String(kKey),
             name(Id::OwnerToken), name(Id::RowHash));
}

void HistoryColumns::bind(QSqlQuery *query, const HistoryEntry &entry)
{
    const Row row{entry, ProcessIdentity::current(), processToken()};
    const bool update = query->lastQuery().startsWith(QLatin1String("UPDATE"));
    for (const Column &column : all())
        if (column.local.has() && (!update || !keptByUpdate(column.id)))
            query->bindValue(placeholder(column.name), column.value(row));
}

const QList<Column> &HistoryColumns::serverColumns()
{
    static const QList<Column> columns =
        onServer([](const Column &column) { return column.value != nullptr; });
    return columns;
}

const QList<Column> &HistoryColumns::serverReadColumns()
{
    static const QList<Column> columns =
        onServer([](const Column &column) { return column.read != nullptr; });
    return columns;
}

QVariant HistoryColumns::serverValue(const Column &column, const HistoryEntry &entry)
{
    return column.value(Row{entry, ProcessIdentity(), QString()});
}

QString HistoryColumns::ownerToken()
{
    return processToken();
}

HistoryColumns::Reader::Reader(const QSqlRecord &layout)
    : m_key(layout.indexOf(QLatin1String(kKey)))
{
    for (const Column &column : all()) {
        const int position = column.read ? layout.indexOf(column.name) : -1;
        if (position >= 0)
            m_columns.append({&column, position});
    }
}

HistoryColumns::Row HistoryColumns::Reader::read(const QSqlQuery &query) const
{
    Row row;
    if (m_key >= 0)
        row.entry.id = query.value(m_key).toLongLong();
    for (const auto &[column, position] : m_columns)
        column->read(&row, query.value(position));
    return row;
}
