#pragma once

#include "history/historycolumns.h"
#include "history/historyentry.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Each station's rows as a chain: a row carries the hash of the station's row before it
// (prev_hash, empty for the first) and its own (row_hash), the SHA-256 of its canonical form.
// A row changed, removed or put in afterwards then shows, on the station and on the server alike.
//
// The canonical form: for prev_hash and then each hashed column in the table's order, the
// column's name, a space, the length of its value in UTF-8 bytes as a decimal number, a space,
// the value and a line feed. Values are written as the server keeps them: times as
// "2026-01-31T09:15:02.250Z" (UTC, milliseconds), numbers in decimal, the state by its name.
// NULL and an empty text are both a value of length 0. row_hash is the SHA-256 of those bytes as
// 64 lowercase hexadecimal digits.
//
// A row is sealed when it ends. The read after the monitor's restart, when it comes later, is
// appended to the sealed row: it fills the row's firmware_after and verification (and raises an
// ok's code to the read's), and readback_hash is the SHA-256 of the same form over row_hash, then
// firmware_after, verification and code. row_hash then covers the row as it ended: those three
// as before the read (empty, empty, and 0 for an ok).
class HistoryChain
{
    Q_DECLARE_TR_FUNCTIONS(HistoryChain)

public:
    // The server's schema version whose columns a row's hash covers. Never changed: rows already
    // hashed keep their hash; a column added later is not covered.
    static constexpr int kHashedUpToServerVersion = 4;

    // The columns the hash covers, in the table's order.
    static const QList<HistoryColumns::Column> &hashedColumns();
    // The entry's canonical form, with its prevHash.
    static QByteArray canonical(const HistoryEntry &entry);
    // The row_hash the entry must carry: over the row as it ended when a read was appended.
    static QString hash(const HistoryEntry &entry);
    // The canonical form of a read appended to a sealed row, and the readback_hash it gives.
    static QByteArray readBackForm(const HistoryEntry &entry);
    static QString readBackHash(const HistoryEntry &entry);
    // Whether the row's process left it before it was complete: left running by a process that
    // is gone (interrupted, settled and signed by a later run), or finished and waiting for the
    // read after the restart when its wait ran out. On the server only the first is told (by its
    // state "interrupted"): the wait is the station's file's own column.
    static bool settledLater(const HistoryEntry &entry);

    enum class Fault {
        Changed,         // the row's columns do not give its row_hash
        Missing,         // the row its prev_hash names is not there
        Inserted,        // another row already follows the same row (or starts the chain)
        NotOnServer,     // the station pushed the row and the server does not have it
        ServerDiffers,   // the server's row has another row_hash than the station's
        ServerAhead,     // the server's chain goes on past every row the station has
        Unchained,       // a finished row without a hash after its station's chain began
        BadSignature,    // the row's signature is not by its station's registered certificate
        ReadBackChanged, // the read appended to the row does not give its readback_hash
    };
    // "changed", "missing", "inserted", "not-on-server", "server-differs", "server-ahead",
    // "unchained", "signature", "readback-changed".
    static QString faultName(Fault fault);
    // What broke, for a person.
    static QString faultText(Fault fault);

    struct Break
    {
        QString station;
        QString uid;
        Fault fault;
    };

    // One station's chain as found.
    struct Chain
    {
        QString station;
        int chained = 0;      // rows with a hash
        int before = 0;       // rows from before the chain
        int waiting = 0;      // rows not sealed yet: running, waiting for their verification
        int settledLater = 0; // sealed rows that settledLater() tells
        int breaks = 0;
        // Chained rows whose signature nobody else can check: unsigned, or of a station with no
        // registered certificate. Counted by the server's check only.
        int unsignedRows = 0;
        // The rows no other row follows: one for a whole chain, none for an empty one.
        QStringList lastUids;
    };

    // Checks rows handed over one at a time, in the order they are stored; a station's rows
    // may come between another's.
    class Checker
    {
    public:
        void add(const HistoryEntry &entry);
        // The chains by station name, and every break found.
        QList<Chain> chains() const;
        QList<Break> breaks() const;

        // What was seen of a row, for the station's comparison with the server.
        struct Seen
        {
            QString rowHash; // empty: before the chain or not sealed
            QString readBackHash;
            bool pushed = false;
        };
        // The chained and older rows of `station` by uid.
        QHash<QString, Seen> rowsOf(const QString &station) const;

    private:
        struct Link
        {
            QString uid;
            QString prevHash;
            QString rowHash;
        };
        struct Station
        {
            Chain chain;
            QList<Link> links;
            QHash<QString, Seen> seen;
            QList<Break> changed;
        };
        QList<Station> m_stations;
        QHash<QString, int> m_index;
    };

    // The breaks that compare the station's own rows (`local`) with the server's chain of the
    // same station (`server`): every row the station pushed is there with the same hash, and the
    // server's chain ends at a row the station has.
    static QList<Break> compare(const QString &station, const QHash<QString, Checker::Seen> &local,
                                const QHash<QString, Checker::Seen> &server,
                                const QStringList &serverLastUids);
};
