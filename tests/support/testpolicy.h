#pragma once

#include <QByteArray>
#include <QtGlobal>

// Where every test must run (./test.sh's full run sets UPDATER_REQUIRE_ALL_TESTS=1, CI sets
// CI=true), a test whose needs scripts/install-deps.sh meets must not skip: a missing tool fails
// the run. A developer's partial run may still skip, saying why.
namespace testpolicy {

inline bool everyTestRequired()
{
    const QByteArray ci = qgetenv("CI").toLower();
    return qgetenv("UPDATER_REQUIRE_ALL_TESTS") == "1" || ci == "true" || ci == "1";
}

} // namespace testpolicy

// QSKIP(reason) on a developer's run, QFAIL(reason) where every test must run.
#define UPDATER_SKIP_UNLESS_REQUIRED(reason)                                                       \
    do {                                                                                           \
        if (testpolicy::everyTestRequired())                                                       \
            QFAIL(reason " (every test must run here: UPDATER_REQUIRE_ALL_TESTS=1 or CI=true)");   \
        QSKIP(reason);                                                                             \
    } while (false)
