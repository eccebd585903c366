#pragma once

#include <functional>

struct HistoryEntry;
class QString;
class QTextStream;
class QVariant;

// `history`'s three ways to print the rows: columns for a person, JSON, CSV. Each takes the rows
// one at a time and never holds them all.
class HistoryPrinter
{
public:
    // Calls back for each row, newest first, one at a time; false with *error when reading failed.
    using EachRow =
        std::function<bool(const std::function<bool(const HistoryEntry &)> &, QString *)>;

    // Columns with a header line; *count gets the number of rows. `pushed` adds that column,
    // `station` the station and the login role that sent the row, marked when it is not the
    // station's own.
    static bool printColumns(const EachRow &each, bool pushed, bool station, QTextStream &out,
                             int *count, QString *error);
    // "[", one compact object a line, "]": one valid JSON array that a reader may also take line
    // by line. A server's rows (`server`) also carry login_role and station_matches_login.
    static bool printJson(const EachRow &each, bool server, QTextStream &out, QString *error);
    // RFC 4180, with a header row, CRLF line ends; the same fields as JSON.
    static bool printCsv(const EachRow &each, bool server, QTextStream &out, QString *error);
    // One CSV cell as printCsv() writes it.
    static QString csvField(const QVariant &value);
};
