#include "historycolumns.h"

#include "base/isotime.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>

namespace {

using Row = HistoryColumns::Row;
using Column = HistoryColumns::Column;

// Named apart because an update matches on it too.
constexpr const char *kOwnerToken = "owner_token";
// Named apart because only the outbox sets it: the writer's updates leave it alone.
constexpr const char *kPushed = "pushed";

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
    *field = IsoTime::parse(textOf(value));
}

// kNone is NULL in the file.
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

// The kinds of column, each for a field of the entry.

// Always written as it is.
template <auto field>
Column plain(const char *name, const char *declaration, int since = 1)
{
    return {QLatin1String(name), since, QLatin1String(declaration),
            [](const Row &row) { return present(row.entry.*field); },
            [](Row *row, const QVariant &value) { assign(&(row->entry.*field), value); }};
}

// Meaningful only when the monitor's identity was read; NULL otherwise.
template <auto field>
Column ofIdentity(const char *name, const char *declaration, int since = 1)
{
    return {QLatin1String(name), since, QLatin1String(declaration),
            [](const Row &row) { return orNull(row.entry.identityRead, row.entry.*field); },
            [](Row *row, const QVariant &value) { assign(&(row->entry.*field), value); }};
}

// Meaningful only once the update has finished; NULL while it runs.
template <auto field>
Column ofOutcome(const char *name, const char *declaration, int since = 1)
{
    return {QLatin1String(name), since, QLatin1String(declaration),
            [](const Row &row) { return orNull(finished(row.entry), row.entry.*field); },
            [](Row *row, const QVariant &value) { assign(&(row->entry.*field), value); }};
}

// Where the update failed, once it has finished: NULL while it runs or when it did not fail there.
template <auto field>
Column failedAt(const char *name, const char *declaration, int since = 1)
{
    return {QLatin1String(name), since, QLatin1String(declaration),
            [](const Row &row) {
                return orNull(finished(row.entry) && row.entry.*field != HistoryEntry::kNone,
                              row.entry.*field);
            },
            [](Row *row, const QVariant &value) { assignOrNone(&(row->entry.*field), value); }};
}

// The last frame of a package the monitor acknowledged, also while the update runs; NULL before
// the first.
template <int index>
Column lastFrame(const char *name, int since)
{
    return {
        QLatin1String(name), since, QStringLiteral("INTEGER"),
        [](const Row &row) {
            const int frame = row.entry.lastFrame[index];
            return orNull(frame != HistoryEntry::kNone, frame);
        },
        [](Row *row, const QVariant &value) { assignOrNone(&row->entry.lastFrame[index], value); }};
}

// NULL when empty.
template <auto field>
Column emptyIsNull(const char *name, const char *declaration, int since)
{
    return {QLatin1String(name), since, QLatin1String(declaration),
            [](const Row &row) { return orNull(!(row.entry.*field).isEmpty(), row.entry.*field); },
            [](Row *row, const QVariant &value) { assign(&(row->entry.*field), value); }};
}

// Who wrote the row; not part of the entry.
template <auto field>
Column ofOwner(const char *name, const char *declaration, int since = 1)
{
    return {QLatin1String(name), since, QLatin1String(declaration),
            [](const Row &row) { return present(row.owner.*field); },
            [](Row *row, const QVariant &value) { assign(&(row->owner.*field), value); }};
}

QList<Column> makeColumns()
{
    using E = HistoryEntry;
    return {
        {QStringLiteral("started"), 1, QStringLiteral("TEXT NOT NULL"),
         [](const Row &row) { return iso(row.entry.started); },
         [](Row *row, const QVariant &value) { assign(&row->entry.started, value); }},
        {QStringLiteral("finished"), 1, QStringLiteral("TEXT"),
         [](const Row &row) {
             return orNull(row.entry.finished.isValid(), iso(row.entry.finished));
         },
         [](Row *row, const QVariant &value) { assign(&row->entry.finished, value); }},
        {QStringLiteral("duration_ms"), 1, QStringLiteral("INTEGER"),
         [](const Row &row) {
             return orNull(row.entry.durationMs != E::kNone, row.entry.durationMs);
         },
         [](Row *row, const QVariant &value) { assignOrNone(&row->entry.durationMs, value); }},
        plain<&E::source>("source", "TEXT NOT NULL"),
        plain<&E::updaterVersion>("updater_version", "TEXT NOT NULL"),
        plain<&E::buildTitle>("build_title", "TEXT NOT NULL"),
        plain<&E::buildHwType>("build_hwtype", "INTEGER NOT NULL"),
        plain<&E::buildHwLimit>("build_hwlimit", "INTEGER NOT NULL"),
        plain<&E::buildVersion>("build_version", "TEXT NOT NULL"),
        plain<&E::buildLanguage>("build_language", "TEXT NOT NULL"),
        {QStringLiteral("monitor_path"), 1, QStringLiteral("TEXT"),
         [](const Row &row) { return orNull(!row.entry.path.isEmpty(), row.entry.path); },
         [](Row *row, const QVariant &value) { assign(&row->entry.path, value); }},
        // The identity's serial, or the one enumeration listed when the identity was not read.
        {QStringLiteral("serial"), 1, QStringLiteral("TEXT"),
         [](const Row &row) {
             return orNull(row.entry.identityRead || !row.entry.serial.isEmpty(), row.entry.serial);
         },
         [](Row *row, const QVariant &value) { assign(&row->entry.serial, value); }},
        // A NULL model is how a reader tells that the identity was never read.
        {QStringLiteral("model"), 1, QStringLiteral("INTEGER"),
         [](const Row &row) { return orNull(row.entry.identityRead, row.entry.model); },
         [](Row *row, const QVariant &value) {
             row->entry.identityRead = !value.isNull();
             assign(&row->entry.model, value);
         }},
        ofIdentity<&E::hwRevision>("hw_revision", "INTEGER"),
        ofIdentity<&E::firmwareBefore>("firmware_before", "TEXT"),
        // Interrupted is never written: a reader tells it from a running row's owner. 'stopped'
        // came with version 2, whose step rebuilds the table for the new CHECK.
        {QStringLiteral("state"), 1,
         QStringLiteral("TEXT NOT NULL CHECK (state IN ('running', 'ok', 'failed', 'stopped'))"),
         [](const Row &row) { return QVariant(E::outcomeName(row.entry.outcome)); },
         [](Row *row, const QVariant &value) {
             row->entry.outcome = E::outcomeNamed(textOf(value), E::Outcome::Running);
         }},
        {QStringLiteral("code"), 1, QStringLiteral("INTEGER"),
         [](const Row &row) { return orNull(finished(row.entry), row.entry.code); },
         [](Row *row, const QVariant &value) { assignOrNone(&row->entry.code, value); }},
        ofOutcome<&E::message>("message", "TEXT"),
        failedAt<&E::failedPackage>("failed_package", "INTEGER"),
        failedAt<&E::failedFrame>("failed_frame", "INTEGER"),
        {QStringLiteral("app_bytes_sent"), 1, QStringLiteral("INTEGER NOT NULL DEFAULT 0"),
         [](const Row &row) { return QVariant(row.entry.bytesSent[0]); },
         [](Row *row, const QVariant &value) { assign(&row->entry.bytesSent[0], value); }},
        {QStringLiteral("lang_bytes_sent"), 1, QStringLiteral("INTEGER NOT NULL DEFAULT 0"),
         [](const Row &row) { return QVariant(row.entry.bytesSent[1]); },
         [](Row *row, const QVariant &value) { assign(&row->entry.bytesSent[1], value); }},
        ofOutcome<&E::reason>("reason", "TEXT"),
        lastFrame<0>("app_last_frame", 2),
        lastFrame<1>("lang_last_frame", 2),
        // Provenance: NULL in the rows written before version 3, except the uid, which the
        // migration gives every old row so that it can be pushed too.
        emptyIsNull<&E::uid>("uid", "TEXT", 3),
        emptyIsNull<&E::appSha256>("app_sha256", "TEXT", 3),
        emptyIsNull<&E::langSha256>("lang_sha256", "TEXT", 3),
        emptyIsNull<&E::osUser>("os_user", "TEXT", 3),
        emptyIsNull<&E::operatorId>("operator", "TEXT", 3),
        emptyIsNull<&E::station>("station", "TEXT", 3),
        // Set only by the outbox once the server has the row; a write of the row never clears it.
        {QLatin1String(kPushed), 3, QStringLiteral("INTEGER NOT NULL DEFAULT 0"),
         [](const Row &row) { return QVariant(row.entry.pushed ? 1 : 0); },
         [](Row *row, const QVariant &value) { row->entry.pushed = integerOf(value) != 0; }},
        ofOwner<&ProcessIdentity::host>("owner_host", "TEXT NOT NULL"),
        ofOwner<&ProcessIdentity::pid>("owner_pid", "INTEGER NOT NULL"),
        ofOwner<&ProcessIdentity::startTime>("owner_start", "TEXT NOT NULL"),
        ofOwner<&ProcessIdentity::bootId>("owner_boot", "TEXT NOT NULL"),
        {QLatin1String(kOwnerToken), 1, QStringLiteral("TEXT NOT NULL"),
         [](const Row &row) { return QVariant(row.ownerToken); },
         [](Row *row, const QVariant &value) { assign(&row->ownerToken, value); }},
    };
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

QList<Column> HistoryColumns::addedIn(int version)
{
    QList<Column> added;
    for (const Column &column : all())
        if (column.since == version)
            added << column;
    return added;
}

QStringList HistoryColumns::namesUpTo(int version)
{
    QStringList names;
    for (const Column &column : all())
        if (column.since <= version)
            names << column.name;
    return names;
}

QString HistoryColumns::insertStatement()
{
    QStringList names;
    QStringList placeholders;
    for (const Column &column : all()) {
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
        if (column.name != QLatin1String(kPushed))
            assignments << column.name + QStringLiteral(" = ") + placeholder(column.name);
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :%3 AND %4 = :%4")
        .arg(QLatin1String(kTable), assignments.join(QLatin1String(", ")), QLatin1String(kKey),
             QLatin1String(kOwnerToken));
}

void HistoryColumns::bind(QSqlQuery *query, const HistoryEntry &entry)
{
    const Row row{entry, ProcessIdentity::current(), processToken()};
    const bool update = query->lastQuery().startsWith(QLatin1String("UPDATE"));
    for (const Column &column : all())
        if (!update || column.name != QLatin1String(kPushed))
            query->bindValue(placeholder(column.name), column.value(row));
}

HistoryColumns::Reader::Reader(const QSqlRecord &layout)
    : m_key(layout.indexOf(QLatin1String(kKey)))
{
    for (const Column &column : all()) {
        const int position = layout.indexOf(column.name);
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
