#pragma once

#include "history/historyentry.h"
#include "history/processidentity.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

#include <utility>

class QSqlQuery;
class QSqlRecord;

// The table `updates` column by column: the one place that says which column holds what, from
// which schema version on, and how a value goes in and comes out. INSERT, UPDATE, SELECT and the
// schema's CREATE and ALTER statements are all made from it.
class HistoryColumns
{
public:
    static constexpr const char *kTable = "updates";
    static constexpr const char *kKey = "id";
    static constexpr const char *kKeyDeclaration = "INTEGER PRIMARY KEY AUTOINCREMENT";

    // A row as the columns see it: the entry and the process that wrote it.
    struct Row
    {
        HistoryEntry entry;
        ProcessIdentity owner;
        QString ownerToken;
    };

    struct Column
    {
        QString name;
        int since; // the schema version that added it
        // As in CREATE TABLE; a column added later needs a DEFAULT when it is NOT NULL. Never
        // changed once released: files already made keep the old one.
        QString declaration;
        QVariant (*value)(const Row &row);
        void (*read)(Row *row, const QVariant &value);
    };

    static const QList<Column> &all();

    static QList<Column> addedIn(int version);
    // The column names a file of `version` has.
    static QStringList namesUpTo(int version);

    // The row of this process for the entry, bound by column name.
    static QString insertStatement();
    // Updates the row :id only when this process wrote it: after a file was moved aside the id
    // may name another's.
    static QString updateStatement();
    static void bind(QSqlQuery *query, const HistoryEntry &entry);

    // Reads the rows of one SELECT. The columns are found by name once, in the result's layout,
    // and then read by position: a long read pays no name lookup per row. Columns the result
    // lacks keep their defaults.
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
