#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The organisation's word on its releases as one read of its server found it: each published
// release, the groups it is approved for (from when, withdrawn or not), its halt rule and how its
// rollout goes. The station decides with it which firmware it may install; the bytes themselves
// are still checked against the station's own trusted keys. A value: cached as JSON, compared in
// tests.
class ReleasePolicy
{
    Q_DECLARE_TR_FUNCTIONS(ReleasePolicy)

public:
    struct Approval
    {
        QString group;
        QDateTime from;      // UTC: approved from then on
        QDateTime withdrawn; // UTC; invalid while it stands
    };

    struct Entry
    {
        QString sha256; // of the whole release file, lowercase hex
        QString version;
        int hwType = 0;
        QString keyId;
        QString appSha256;
        QString langSha256;
        QDateTime published;
        QList<Approval> approvals;
        double haltAbove = -1; // percent; negative: no halt rule
        int haltAfter = 0;     // attempts counted before the rule may halt
        QDateTime resumed;     // counting began again then; invalid: since publication
        int attempts = 0;      // counted over every station since publication or resume
        int failures = 0;
        int units = 0; // monitors whose last update installed it
        bool halted = false;

        // Approved for the group at `now`: neither withdrawn nor still to come.
        bool approvedFor(const QString &group, const QDateTime &now) const;
        const Approval *approval(const QString &group) const;
        // "approved", "withdrawn", "halted" or "published" (nowhere approved).
        QString state(const QDateTime &now) const;
        // The failure share, percent; 0 without attempts.
        double failurePercent() const;
        // The groups it is approved for at `now`.
        QStringList approvedGroups(const QDateTime &now) const;
    };

    // What the station may do with the packages it was given.
    enum class Verdict {
        Allowed,     // approved for this station's group (or the server holds no policy)
        NotApproved, // not published, not approved for the group, or not yet
        Withdrawn,
        Halted,
        Stale, // the last read is older than the allowed age and the server cannot be reached
    };

    // The server holds a policy: some release was ever approved for some group.
    bool held = false;
    // The group the server names for this station's login; empty: none.
    QString group;
    // When the server was read (UTC).
    QDateTime read;
    QList<Entry> releases;

    const Entry *find(const QString &sha256) const;
    // The release whose packages these digests name (the build's own packages, say).
    const Entry *findPackages(const QString &appSha256, const QString &langSha256) const;
    // The newest release approved for the group and this hardware type, neither withdrawn nor
    // halted; nullptr for none.
    const Entry *approvedRelease(int hwType, const QDateTime &now) const;

    // The verdict for a release file's digest (empty for the build's packages, found by their
    // digests); *why says why, in words that name the release and the group (for an allowed
    // one, the approval; untouched without a policy).
    Verdict verdict(const QString &releaseSha256, const QString &appSha256,
                    const QString &langSha256, const QDateTime &now, QString *why) const;
    // The refusal of a station whose cached read is too old: since when the server was not read.
    QString staleText(qint64 maxAgeS) const;

    QByteArray toJson() const;
    static bool fromJson(const QByteArray &json, ReleasePolicy *policy);
    // A version or a digest, as the owner's commands take one: the releases it names.
    QList<const Entry *> named(const QString &versionOrDigest) const;
    static QString stateWord(Verdict verdict);
};
