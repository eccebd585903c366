/*
 * Builds failure values and maps them two ways: a SQLSTATE to a kind, and a kind to the command
 * line's exit code. Both mappings have a fallback, so an unlisted state still gives a failure.
 */
#include "historyserverfailure.h"

#include "update/exitcode.h"

int HistoryServerFailure::exitCode() const
{
    switch (kind) {
    case Kind::None:
        return ExitCode::kOk;
    case Kind::Refused:
        return ExitCode::kServerRefused;
    case Kind::Insecure:
        return ExitCode::kServerInsecure;
    case Kind::Misconfigured:
        return ExitCode::kConfig;
    case Kind::BadRow:
        return ExitCode::kBrokenChain;
    // These two share the code returned after the switch, so a failure of kind Other exits as an
    // unreachable server does.
    case Kind::Unreachable:
    case Kind::Other:
        break;
    }
    return ExitCode::kServerUnreachable;
}

HistoryServerFailure HistoryServerFailure::of(Kind kind, const QString &text,
                                              const QString &sqlState)
{
    HistoryServerFailure failure;
    failure.kind = kind;
    failure.text = text;
    failure.sqlState = sqlState;
    return failure;
}

// SQLSTATE classes: 28 invalid authorization, 3D no such database, 42501 no privilege; 08 the
// connection, 57P0x the server shutting down or starting up, 53300 too many connections, 57014 a
// statement cancelled by the time-out.
HistoryServerFailure::Kind HistoryServerFailure::kindOfState(const QString &state)
{
    // 42501 is matched whole because the rest of class 42 is not about privileges: 42P01, a
    // missing table, falls through to Other, while 28P01, a wrong password, is Refused.
    if (state.startsWith(QLatin1String("28")) || state.startsWith(QLatin1String("3D")) ||
        state == QLatin1String("42501"))
        return Kind::Refused;
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P0")) ||
        state == QLatin1String("53300") || state == QLatin1String("57014"))
        return Kind::Unreachable;
    return Kind::Other;
}

void HistoryServerFailure::report(HistoryServerFailure *target, const HistoryServerFailure &failure)
{
    if (target)
        *target = failure;
}
