/*
 * Decides from a policy held in memory whether a release is allowed for the station's group, and
 * turns that policy into JSON and back. verdict() finds the release by its digest or its pair of
 * packages, then checks group, withdrawal, approval, start time and halt, and the first check that
 * fails gives the verdict and its text. approvedRelease() applies the same conditions to choose a
 * release for a hardware type. The caller passes in the current time, so nothing here reads the
 * clock. Returned pointers lead into `releases` or its approvals and hold only while those lists
 * stay unchanged.
 */
#include "releasepolicy.h"

#include "base/isotime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString timeText(const QDateTime &at)
{
    // An invalid time becomes an empty text, which is how an approval that was not withdrawn is
    // written to the JSON.
    return at.isValid() ? IsoTime::format(at.toUTC()) : QString();
}

QDateTime timeOf(const QJsonValue &value)
{
    // A missing or non-string value gives an invalid time. For `withdrawn` that means the approval
    // stands; for `read` it makes fromJson() refuse the document.
    return value.isString() ? IsoTime::parse(value.toString()) : QDateTime();
}

constexpr int kPercent = 100;

} // namespace

const ReleasePolicy::Approval *ReleasePolicy::Entry::approval(const QString &group) const
{
    // The first approval of a group decides; a second one for the same group would not be seen.
    for (const Approval &each : approvals)
        if (each.group == group)
            return &each;
    return nullptr;
}

bool ReleasePolicy::Entry::approvedFor(const QString &group, const QDateTime &now) const
{
    // An empty group is approved for nothing, even if an approval with an empty name is listed. A
    // withdrawal counts as soon as it has a valid time, which is not compared with `now`; the
    // start time itself already counts as approved.
    const Approval *found = group.isEmpty() ? nullptr : approval(group);
    return found && !found->withdrawn.isValid() && found->from <= now;
}

QString ReleasePolicy::Entry::state(const QDateTime &now) const
{
    // A halt outranks the approvals, and one approval in force outranks withdrawals elsewhere.
    // With one group withdrawn and another in force the state is "approved"; if the other only
    // starts tomorrow it is "withdrawn"; with nothing but future approvals it is "published".
    if (halted)
        return QStringLiteral("halted");
    bool withdrawnSomewhere = false;
    for (const Approval &each : approvals) {
        if (!each.withdrawn.isValid() && each.from <= now)
            return QStringLiteral("approved");
        withdrawnSomewhere = withdrawnSomewhere || each.withdrawn.isValid();
    }
    return withdrawnSomewhere ? QStringLiteral("withdrawn") : QStringLiteral("published");
}

double ReleasePolicy::Entry::failurePercent() const
{
    // No attempts give 0 instead of a division by zero. The conversion to double comes first and
    // keeps the fraction: 3 failures in 40 attempts are 7.5.
    return attempts > 0 ? double(failures) * kPercent / attempts : 0.0;
}

QStringList ReleasePolicy::Entry::approvedGroups(const QDateTime &now) const
{
    QStringList groups;
    // The halt is not looked at, so a halted release still lists its groups.
    for (const Approval &each : approvals)
        if (approvedFor(each.group, now))
            groups << each.group;
    return groups;
}

const ReleasePolicy::Entry *ReleasePolicy::find(const QString &sha256) const
{
    for (const Entry &each : releases)
        if (each.sha256 == sha256)
            return &each;
    return nullptr;
}

const ReleasePolicy::Entry *ReleasePolicy::findPackages(const QString &appSha256,
                                                        const QString &langSha256) const
{
    // Both digests must match, an empty one only matching an empty one. If two releases carry the
    // same pair, the first in the list is taken.
    for (const Entry &each : releases)
        if (each.appSha256 == appSha256 && each.langSha256 == langSha256)
            return &each;
    return nullptr;
}

const ReleasePolicy::Entry *ReleasePolicy::approvedRelease(int hwType, const QDateTime &now) const
{
    const Entry *newest = nullptr;
    for (const Entry &each : releases) {
        // approvedFor() also guarantees that approval(group) is not null for a candidate, which
        // the comparison below relies on.
        if (each.hwType != hwType || each.halted || !each.approvedFor(group, now))
            continue;
        // Newest means the latest start of this group's approval, not the highest version: an
        // older version approved yesterday wins over a newer one approved last week. On a tie the
        // earlier entry in the list stays.
        if (!newest || each.approval(group)->from > newest->approval(group)->from)
            newest = &each;
    }
    return newest;
}

ReleasePolicy::Verdict ReleasePolicy::verdict(const QString &releaseSha256,
                                              const QString &appSha256, const QString &langSha256,
                                              const QDateTime &now, QString *why) const
{
    // The only path that leaves *why untouched; the others write to it, so `why` must not be null.
    if (!held)
        return Verdict::Allowed;
    // When a release digest is given, it alone decides: the packages are not tried if it is
    // unknown.
    const Entry *entry =
        releaseSha256.isEmpty() ? findPackages(appSha256, langSha256) : find(releaseSha256);
    if (!entry) {
        *why = releaseSha256.isEmpty()
                   ? tr("the organisation's release policy: this build's packages are not a "
                        "release published on the history server")
                   : tr("the organisation's release policy: the release %1 is not published on "
                        "the history server")
                         .arg(releaseSha256);
        return Verdict::NotApproved;
    }
    const QString name = tr("%1 (%2)").arg(entry->version, entry->sha256.left(12));
    if (group.isEmpty()) {
        *why = tr("the organisation's release policy: this station has no group on the history "
                  "server (history station add … --group), so no release is approved for it");
        return Verdict::NotApproved;
    }
    // approvedFor() would fold the next cases into one false, while here each needs its own
    // verdict and text.
    const Approval *approval = entry->approval(group);
    // Checked before the start time, so an approval withdrawn before it ever began is reported as
    // withdrawn, not as approved from a later time.
    if (approval && approval->withdrawn.isValid()) {
        *why = tr("the organisation's release policy: the release %1 was withdrawn for the group "
                  "%2 at %3")
                   .arg(name, group, timeText(approval->withdrawn));
        return Verdict::Withdrawn;
    }
    if (!approval) {
        *why = tr("the organisation's release policy: the release %1 is not approved for the "
                  "group %2")
                   .arg(name, group);
        return Verdict::NotApproved;
    }
    if (approval->from > now) {
        *why = tr("the organisation's release policy: the release %1 is approved for the group "
                  "%2 only from %3")
                   .arg(name, group, timeText(approval->from));
        return Verdict::NotApproved;
    }
    // Last, so a halt is reported only for a release that would otherwise be allowed. The flag is
    // taken as stored; the figures only fill the text and are not compared again.
    if (entry->halted) {
        *why = tr("the organisation's release policy: the release %1 is halted: %2 of %3 "
                  "attempts failed, above the rule's %4% after %5")
                   .arg(name)
                   .arg(entry->failures)
                   .arg(entry->attempts)
                   .arg(entry->haltAbove)
                   .arg(entry->haltAfter);
        return Verdict::Halted;
    }
    *why = tr("the organisation's release policy: the release %1 is approved for the group %2 "
              "since %3")
               .arg(name, group, timeText(approval->from));
    return Verdict::Allowed;
}

QString ReleasePolicy::staleText(qint64 maxAgeS) const
{
    // Only words the message: the age is not checked here, and the caller passes the limit to be
    // shown.
    return tr("the organisation's release policy: the history server could not be reached since "
              "%1, and the policy read then is older than history/policy-max-age (%2 s)")
        .arg(timeText(read))
        .arg(maxAgeS);
}

QList<const ReleasePolicy::Entry *> ReleasePolicy::named(const QString &versionOrDigest) const
{
    QList<const Entry *> found;
    const QString word = versionOrDigest.trimmed();
    // A digest matches in either case but must be complete, so the 12 characters shown in
    // verdict()'s texts do not find a release by digest. A version must match exactly, and several
    // releases may share one, hence the list.
    for (const Entry &each : releases)
        if (each.sha256 == word.toLower() || each.version == word)
            found << &each;
    return found;
}

QString ReleasePolicy::stateWord(Verdict verdict)
{
    // Without a default label the compiler can warn when a new verdict has no word here. The words
    // are not translated, unlike the texts in *why.
    switch (verdict) {
    case Verdict::Allowed:
        return QStringLiteral("allowed");
    case Verdict::NotApproved:
        return QStringLiteral("not-approved");
    case Verdict::Withdrawn:
        return QStringLiteral("withdrawn");
    case Verdict::Halted:
        return QStringLiteral("halted");
    // verdict() does not return this value.
    case Verdict::Stale:
        return QStringLiteral("stale");
    }
    return QString();
}

QByteArray ReleasePolicy::toJson() const
{
    // The key names must stay the same as those fromJson() reads; a name changed on one side would
    // silently load as a default value.
    QJsonArray list;
    for (const Entry &each : releases) {
        QJsonArray approvals;
        for (const Approval &approval : each.approvals)
            approvals.append(QJsonObject{{"group", approval.group},
                                         {"from", timeText(approval.from)},
                                         {"withdrawn", timeText(approval.withdrawn)}});
        list.append(QJsonObject{{"sha256", each.sha256},
                                {"version", each.version},
                                {"hwtype", each.hwType},
                                {"key", each.keyId},
                                {"app_sha256", each.appSha256},
                                {"lang_sha256", each.langSha256},
                                {"published", timeText(each.published)},
                                {"approvals", approvals},
                                {"halt_above", each.haltAbove},
                                {"halt_after", each.haltAfter},
                                {"resumed", timeText(each.resumed)},
                                {"attempts", each.attempts},
                                {"failures", each.failures},
                                {"units", each.units},
                                {"halted", each.halted}});
    }
    return QJsonDocument(
               QJsonObject{
                   {"held", held}, {"group", group}, {"read", timeText(read)}, {"releases", list}})
        .toJson(QJsonDocument::Compact);
}

bool ReleasePolicy::fromJson(const QByteArray &json, ReleasePolicy *policy)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject root = document.object();
    // Filled separately and copied at the end, so a refused document leaves *policy as it was.
    ReleasePolicy read;
    read.held = root.value("held").toBool();
    read.group = root.value("group").toString();
    read.read = timeOf(root.value("read"));
    // Without the time of reading, the policy's age could not be told, so the whole document is
    // refused. A missing list of releases, in contrast, is accepted as empty.
    if (!read.read.isValid())
        return false;
    for (const QJsonValue &value : root.value("releases").toArray()) {
        const QJsonObject object = value.toObject();
        Entry entry;
        entry.sha256 = object.value("sha256").toString();
        entry.version = object.value("version").toString();
        entry.hwType = object.value("hwtype").toInt();
        entry.keyId = object.value("key").toString();
        entry.appSha256 = object.value("app_sha256").toString();
        entry.langSha256 = object.value("lang_sha256").toString();
        entry.published = timeOf(object.value("published"));
        for (const QJsonValue &each : object.value("approvals").toArray()) {
            const QJsonObject approval = each.toObject();
            // Filled by position: group, from, withdrawn. Reordering the two times in Approval
            // would swap them here without an error.
            entry.approvals.append({approval.value("group").toString(),
                                    timeOf(approval.value("from")),
                                    timeOf(approval.value("withdrawn"))});
        }
        // A missing threshold becomes -1, which keeps it apart from a threshold of 0; the counts
        // below simply default to 0.
        entry.haltAbove = object.value("halt_above").toDouble(-1);
        entry.haltAfter = object.value("halt_after").toInt();
        entry.resumed = timeOf(object.value("resumed"));
        entry.attempts = object.value("attempts").toInt();
        entry.failures = object.value("failures").toInt();
        entry.units = object.value("units").toInt();
        entry.halted = object.value("halted").toBool();
        // One entry without a digest refuses the whole document instead of being skipped, so no
        // shortened list is taken for the full policy.
        if (entry.sha256.isEmpty())
            return false;
        read.releases.append(entry);
    }
    *policy = read;
    return true;
}
