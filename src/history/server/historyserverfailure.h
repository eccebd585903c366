#pragma once

#include <QMetaType>
#include <QString>

// Why the organisation's history server could not be used: for the user, with any password
// masked, and of which kind, for the exit code.
struct HistoryServerFailure
{
    enum class Kind {
        None,
        Unreachable,   // no answer, a time-out, or the server cannot take connections now
        Refused,       // the server refuses this role: password, role, database or privilege
        Other,         // anything else: a missing table, a bad connection string, ...
        Insecure,      // over TCP without sslmode=verify-full: refused before connecting
        Misconfigured, // the server's database is set up so that the record cannot be kept right
        BadRow,        // a row on the server cannot be read as it stands: named in the text
    };
    Kind kind = Kind::None;
    QString text;     // for the user, password masked
    QString sqlState; // when the server gave one
    bool failed() const { return kind != Kind::None; }
    // The command line's exit code: ExitCode::kServerUnreachable, kServerRefused,
    // kServerInsecure, kConfig or kBrokenChain.
    int exitCode() const;

    static HistoryServerFailure of(Kind kind, const QString &text,
                                   const QString &sqlState = QString());
    // The kind of trouble a SQLSTATE names.
    static Kind kindOfState(const QString &state);
    // Sets *target, when the caller asked for it.
    static void report(HistoryServerFailure *target, const HistoryServerFailure &failure);
};

Q_DECLARE_METATYPE(HistoryServerFailure)
