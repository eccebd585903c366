#pragma once

#include "history/server/historyservercancel.h"
#include "history/server/historyserverfailure.h"
#include "history/server/historyserverparameters.h"

// Whether the server takes this station, from libpq itself, before Qt's driver is asked to
// connect: the server's SQLSTATE when it answered (asked for in the verbose form of its message,
// the only place libpq keeps it while connecting), or none when it never did. Qt's driver gives
// only the text, in the user's language. A connection that fails here is not tried again.
class HistoryServerDiagnosis
{
public:
    // How soon a cancel is seen while connecting.
    static constexpr int kCancelCheckMs = 100;

    // Connects once, at most `timeoutS` (less when `cancel` is cancelled meanwhile): Kind::None
    // when the server took the login, else the kind of the failure with libpq's message in *text
    // (not masked yet). A connection libpq made over TCP without verify-full is Kind::Insecure
    // unless `allowInsecure`.
    static HistoryServerFailure::Kind diagnose(const HistoryServerParameters &parameters,
                                               int timeoutS, QString *text,
                                               const HistoryServerCancel *cancel = nullptr,
                                               bool allowInsecure = false);
    // libpq's kind of text for a connection given up by the waiting side.
    static QString cancelledText();
};
