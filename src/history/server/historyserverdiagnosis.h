#pragma once

#include "history/server/historyserverfailure.h"
#include "history/server/historyserverparameters.h"

// Why a connection failed, from libpq itself: the server's SQLSTATE when it answered (asked for in
// the verbose form of its message, the only place libpq keeps it while connecting), or none when
// it never did. Qt's driver gives only the text, in the user's language.
class HistoryServerDiagnosis
{
public:
    // Connects once more, at most `timeoutS`, and tells the kind of the failure.
    static HistoryServerFailure::Kind diagnose(const HistoryServerParameters &parameters,
                                               int timeoutS);
};
