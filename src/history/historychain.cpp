/*
 * Turns history rows into SHA-256 hashes that link each station's rows into a chain, and finds
 * where a chain no longer holds. A row's hash covers the hash of the row before it, and a second
 * hash covers the read appended after a restart. The Checker is fed one row at a time, judges each
 * row's own hashes on arrival, and leaves the links between rows until breaks() or chains() is
 * called. Rows must be added oldest first, because a row without a hash is judged by whether its
 * station's chain has already begun. A separate comparison then sets a station's local rows
 * against the server's.
 */
#include "historychain.h"

#include <QCryptographicHash>
#include <QSet>

#include <algorithm>

namespace {

using Column = HistoryColumns::Column;
using Id = HistoryColumns::Id;

// Writes one field as name, byte count, text and newline: name "code" with value "E1" gives "code
// 2 E1\n". The count is of UTF-8 bytes, not characters, and keeps a value containing spaces or
// newlines from reading as another field. An invalid value and an empty string both give a count
// of 0, so they hash alike.
void append(QByteArray *form, const QString &name, const QVariant &value)
{
    const QByteArray text = value.isValid() ? value.toString().toUtf8() : QByteArray();
    *form += name.toUtf8();
    *form += ' ';
    *form += QByteArray::number(text.size());
    *form += ' ';
    *form += text;
    *form += '\n';
}

// The digest as 64 lower-case hex digits. Hashes are compared as text, so the letter case matters.
QString sha256(const QByteArray &form)
{
    return QString::fromLatin1(QCryptographicHash::hash(form, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Built on first use and kept, so the reference stays valid. The order of serverColumns() is part
// of the hashed form: reordering the columns would change the hash of every row already written.
const QList<Column> &HistoryChain::hashedColumns()
{
    static const QList<Column> columns = [] {
        QList<Column> hashed;
        // The version limit keeps later columns out, since adding one to the form would make older
        // rows fail their check. prev_hash is left out because canonical() puts it first itself,
        // and row_hash because it is the result.
        for (const Column &column : HistoryColumns::serverColumns())
            if (column.local.has() && column.server.since <= kHashedUpToServerVersion &&
                column.id != Id::PrevHash && column.id != Id::RowHash)
                hashed << column;
        return hashed;
    }();
    return columns;
}

// Starting with prev_hash is what makes the chain: a new hash for one row no longer matches the
// prev_hash its successor holds.
QByteArray HistoryChain::canonical(const HistoryEntry &entry)
{
    QByteArray form;
    append(&form, HistoryColumns::name(Id::PrevHash), entry.prevHash);
    for (const Column &column : hashedColumns())
        append(&form, column.name, HistoryColumns::serverValue(column, entry));
    return form;
}

// row_hash was taken before the read after the restart was appended, so a row that has a
// readback_hash is first put back into that earlier state. Otherwise the appended values would
// make an honest row look changed.
QString HistoryChain::hash(const HistoryEntry &entry)
{
    return sha256(canonical(entry.readBackHash.isEmpty() ? entry : entry.beforeReadBack()));
}

// Begins with row_hash, which ties the read to this one row: the same three values under another
// row give another hash. The order of the three columns is fixed for the same reason as in
// canonical().
QByteArray HistoryChain::readBackForm(const HistoryEntry &entry)
{
    QByteArray form;
    append(&form, HistoryColumns::name(Id::RowHash), entry.rowHash);
    for (Id id : {Id::FirmwareAfter, Id::Verification, Id::Code}) {
        const Column &column = HistoryColumns::column(id);
        append(&form, column.name, HistoryColumns::serverValue(column, entry));
    }
    return form;
}

QString HistoryChain::readBackHash(const HistoryEntry &entry)
{
    return sha256(readBackForm(entry));
}

// The result depends on the clock: an ended row whose wait is still running gives false now and
// true once verifyUntil is reached.
bool HistoryChain::settledLater(const HistoryEntry &entry)
{
    return entry.outcome == HistoryEntry::Outcome::Interrupted ||
           (entry.hasEnded() && entry.verifyUntil.isValid() &&
            entry.verifyUntil <= QDateTime::currentDateTimeUtc());
}

QString HistoryChain::faultName(Fault fault)
{
    switch (fault) {
    case Fault::Changed:
        return QStringLiteral("changed");
    case Fault::Missing:
        return QStringLiteral("missing");
    case Fault::Inserted:
        return QStringLiteral("inserted");
    case Fault::NotOnServer:
        return QStringLiteral("not-on-server");
    case Fault::ServerDiffers:
        return QStringLiteral("server-differs");
    case Fault::ServerAhead:
        return QStringLiteral("server-ahead");
    case Fault::Unchained:
        return QStringLiteral("unchained");
    case Fault::BadSignature:
        return QStringLiteral("signature");
    case Fault::ReadBackChanged:
        return QStringLiteral("readback-changed");
    }
    return QString();
}

QString HistoryChain::faultText(Fault fault)
{
    switch (fault) {
    case Fault::Changed:
        return tr("its columns do not give its row_hash: the row was changed");
    case Fault::Missing:
        return tr("the row before it (its prev_hash) is not in the record: a row was removed, or "
                  "changed together with its hash");
    case Fault::Inserted:
        return tr("another row already has the same place in the chain: a row was inserted");
    case Fault::NotOnServer:
        return tr("this station pushed the row, and the server does not have it: it was removed");
    case Fault::ServerDiffers:
        return tr("the server's row_hash or readback_hash differs from this station's: the row "
                  "was rewritten");
    case Fault::ServerAhead:
        return tr("the server's chain ends at a row this station never wrote: its rows were "
                  "rewritten or added to");
    case Fault::Unchained:
        return tr("the row has no hash though its station's chain began before it: its hash was "
                  "taken away, or it was put in without one");
    case Fault::BadSignature:
        return tr("the row's signature is not by its station's registered certificate: the row "
                  "was changed and hashed again, or written by someone else");
    case Fault::ReadBackChanged:
        return tr("the read after the restart appended to the row does not give its "
                  "readback_hash: the read, or the code it gave, was changed");
    }
    return QString();
}

void HistoryChain::Checker::add(const HistoryEntry &entry)
{
    auto found = m_index.constFind(entry.station);
    if (found == m_index.constEnd()) {
        found = m_index.insert(entry.station, m_stations.size());
        Station made;
        made.chain.station = entry.station;
        m_stations.append(made);
    }
    Station &station = m_stations[found.value()];
    // Recorded before the early returns below, so rowsOf() also gives rows that are unsealed or
    // have no hash. A uid added twice keeps its later values.
    station.seen.insert(entry.uid, {entry.rowHash, entry.readBackHash, entry.pushed});
    if (!entry.sealed) {
        // A finished row was sealed when it ended, and only a hand takes its hashes away again;
        // one that still waits unsealed is an older updater's, sealed once its wait is over.
        if (station.chain.chained > 0 && entry.hasEnded() && !entry.verifyUntil.isValid())
            station.changed.append({entry.station, entry.uid, Fault::Unchained});
        else
            ++station.chain.waiting;
        return;
    }
    // With sealed rows whose hashes are empty, A, empty, in that order, the first counts as before
    // the chain, the second starts it and the third is Unchained.
    if (entry.rowHash.isEmpty()) {
        // Only rows older than the chain may lack a hash: once it began, every row ends in it.
        if (station.chain.chained > 0)
            station.changed.append({entry.station, entry.uid, Fault::Unchained});
        else
            ++station.chain.before;
        return;
    }
    ++station.chain.chained;
    if (settledLater(entry))
        ++station.chain.settledLater;
    // The link is kept even when the row fails its own check below, so the row after it is not
    // reported as Missing too. A row gets at most one fault here, and Changed comes before
    // ReadBackChanged.
    station.links.append({entry.uid, entry.prevHash, entry.rowHash});
    if (hash(entry) != entry.rowHash)
        station.changed.append({entry.station, entry.uid, Fault::Changed});
    else if (!entry.readBackHash.isEmpty() && readBackHash(entry) != entry.readBackHash)
        station.changed.append({entry.station, entry.uid, Fault::ReadBackChanged});
}

QList<HistoryChain::Break> HistoryChain::Checker::breaks() const
{
    QList<Break> found;
    for (const Station &station : m_stations) {
        QSet<QString> hashes;
        // All hashes are collected before any link is checked, so Missing does not depend on the
        // order of the rows.
        for (const Link &link : station.links)
            hashes.insert(link.rowHash);
        QList<Break> links;
        QSet<QString> followed; // the prev_hash values some row already took
        // An empty prev_hash marks a chain's first row and is never Missing, but a second such row
        // is Inserted. If B and C both name A as the row before, the one added later is Inserted;
        // if B is gone from A, B, C, then C is Missing.
        for (const Link &link : station.links) {
            if (!link.prevHash.isEmpty() && !hashes.contains(link.prevHash))
                links.append({station.chain.station, link.uid, Fault::Missing});
            else if (followed.contains(link.prevHash))
                links.append({station.chain.station, link.uid, Fault::Inserted});
            followed.insert(link.prevHash);
        }
        found += station.changed;
        found += links;
    }
    return found;
}

QList<HistoryChain::Chain> HistoryChain::Checker::chains() const
{
    QList<Break> all = breaks();
    QList<Chain> result;
    for (const Station &station : m_stations) {
        Chain chain = station.chain;
        chain.breaks = int(std::count_if(all.begin(), all.end(), [&chain](const Break &each) {
            return each.station == chain.station;
        }));
        // The last rows are those whose hash no other row names as its prev_hash. An intact chain
        // has one; if B and C both follow A, both are listed.
        QSet<QString> followed;
        for (const Link &link : station.links)
            followed.insert(link.prevHash);
        for (const Link &link : station.links)
            if (!followed.contains(link.rowHash))
                chain.lastUids << link.uid;
        result.append(chain);
    }
    std::sort(result.begin(), result.end(),
              [](const Chain &a, const Chain &b) { return a.station < b.station; });
    return result;
}

QHash<QString, HistoryChain::Checker::Seen>
HistoryChain::Checker::rowsOf(const QString &station) const
{
    const auto found = m_index.constFind(station);
    return found == m_index.constEnd() ? QHash<QString, Seen>() : m_stations.at(found.value()).seen;
}

// Looks from both sides: first each local row that was pushed and has a hash, then the rows at the
// end of the server's chain. With an empty server table, every such local row is NotOnServer.
QList<HistoryChain::Break> HistoryChain::compare(const QString &station,
                                                 const QHash<QString, Checker::Seen> &local,
                                                 const QHash<QString, Checker::Seen> &server,
                                                 const QStringList &serverLastUids)
{
    // The row and the read appended to it, both as the station wrote them.
    const auto differs = [](const Checker::Seen &a, const Checker::Seen &b) {
        // A pushed row whose readback_hash is present on one side alone therefore counts as
        // ServerDiffers.
        return a.rowHash != b.rowHash || a.readBackHash != b.readBackHash;
    };
    QList<Break> found;
    QSet<QString> told;
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        if (it->rowHash.isEmpty() || !it->pushed)
            continue;
        const auto there = server.constFind(it.key());
        if (there == server.constEnd())
            found.append({station, it.key(), Fault::NotOnServer});
        else if (differs(*there, *it))
            found.append({station, it.key(), Fault::ServerDiffers});
        else
            continue;
        told.insert(it.key());
    }
    // Rows already reported above are skipped, so one row is not told twice. ServerDiffers can
    // still arise here for a local row the first loop passed over, one not marked as pushed or
    // without a hash.
    for (const QString &uid : serverLastUids) {
        if (told.contains(uid))
            continue;
        const auto here = local.constFind(uid);
        if (here == local.constEnd())
            found.append({station, uid, Fault::ServerAhead});
        else if (differs(*here, server.value(uid)))
            found.append({station, uid, Fault::ServerDiffers});
    }
    // The same order wherever the hash tables put them.
    std::sort(found.begin(), found.end(), [](const Break &a, const Break &b) {
        // Sorted by the fault's enum value, then by uid, so reordering the Fault enumerators
        // changes the order of the report.
        return std::make_pair(int(a.fault), a.uid) < std::make_pair(int(b.fault), b.uid);
    });
    return found;
}
