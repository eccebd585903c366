#pragma once

#include "history/historyentry.h"
#include "history/processidentity.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <utility>

class QSqlQuery;
class QSqlRecord;

// The table `updates` column by column, the one place that names a column and says what it holds:
// its type in the station's SQLite file and on the organisation's PostgreSQL server and from which
// schema version of each, how a value goes in and comes out (and when it is NULL), and its key in
// the JSON a `history` row and an `update` result event carry. The SQLite statements and schema
// steps, the server's statements and schema steps and the JSON keys are all made from it.
class HistoryColumns
{
public:
    static constexpr const char *kTable = "updates";
    static constexpr const char *kKey = "id";
    static constexpr const char *kKeyDeclaration = "INTEGER PRIMARY KEY AUTOINCREMENT";

    // Each column by what it holds, for the statements and fields that name one of them.
    enum class Id {
        Uid,
        Started,
        Finished,
        DurationMs,
        Source,
        UpdaterVersion,
        BuildTitle,
        BuildHwType,
        BuildHwLimit,
        BuildVersion,
        BuildLanguage,
        MonitorPath,
        Serial,
        Model,
        HwRevision,
        FirmwareBefore,
        State,
        Code,
        Message,
        FailedPackage,
        FailedFrame,
        AppBytesSent,
        LangBytesSent,
        Reason,
        FirmwareAfter,
        Verification,
        VerifyUntil,
        AppLastFrame,
        LangLastFrame,
        AppSha256,
        LangSha256,
        OsUser,
        Operator,
        Station,
        Pushed,
        OwnerHost,
        OwnerPid,
        OwnerStart,
        OwnerBoot,
        OwnerToken,
        PrevHash,
        RowHash,
        Received,
        LoginRole,
        ReleaseSha256,
        ReleaseKey,
        Signature,
        WorkOrder,
        ReadBackHash,
        ReadBackSignature,
    };

    // A row as the columns see it: the entry and the process that wrote it.
    struct Row
    {
        HistoryEntry entry;
        ProcessIdentity owner;
        QString ownerToken;
    };

    // Where a column is kept: from which schema version on (0: not kept there) and its
    // declaration (its type, NOT NULL and DEFAULT; a CHECK is the frozen steps' alone). A column
    // added later needs a DEFAULT when it is NOT NULL. Never changed once released: files and
    // servers already made keep the old one.
    struct Store
    {
        int since = 0;
        QString declaration;
        bool has() const { return since > 0; }
    };

    struct Column
    {
        Id id;
        QString name;
        Store local;  // the station's SQLite file
        Store server; // the organisation's PostgreSQL server
        // The value written, NULL where it does not apply; nullptr for a column the store fills
        // in itself.
        QVariant (*value)(const Row &row);
        void (*read)(Row *row, const QVariant &value);
        QString jsonKey; // empty: no key of the JSON output
        // The JSON value, where it differs from the value written.
        QVariant (*json)(const HistoryEntry &entry);
    };

    using Fields = QVector<std::pair<QString, QVariant>>;

    static const QList<Column> &all();
    static const Column &column(Id id);
    static QString name(Id id) { return column(id).name; }

    // The station's file.
    static QList<Column> addedIn(int version);
    // The column names a file of `version` has.
    static QStringList namesUpTo(int version);
    // The row of this process for the entry, bound by column name.
    static QString insertStatement();
    // Updates the row :id only when this process wrote it: after a file was moved aside the id
    // may name another's.
    static QString updateStatement();
    static void bind(QSqlQuery *query, const HistoryEntry &entry);
    // What tells this process's rows apart in owner_token.
    static QString ownerToken();

    // The server's columns that a station writes and reads, in the table's order.
    static const QList<Column> &serverColumns();
    // The server's columns a station reads back: those it writes and those the server fills in.
    static const QList<Column> &serverReadColumns();
    // The value a server row gets for the column.
    static QVariant serverValue(const Column &column, const HistoryEntry &entry);

    // The column's JSON value for the row's entry.
    static QVariant jsonValue(const Column &column, const Row &row)
    {
        return column.json ? column.json(row.entry) : column.value(row);
    }

    // Reads the rows of one SELECT, the file's or the server's. The columns are found by name
    // once, in the result's layout, and then read by position: a long read pays no name lookup
    // per row. Columns the result lacks keep their defaults.
    class Reader
    {
    public:
        explicit Reader(const QSqlRecord &layout);
        Row read(const QSqlQuery &query) const;

    private:
        int m_key = -1;
        QVector<std::pair<const Column *, int>> m_columns;
    };
};
