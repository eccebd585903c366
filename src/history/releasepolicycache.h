#pragma once

#include "history/releasepolicy.h"

#include <QByteArray>
#include <QString>

// The station's copy of the organisation's release policy, as it was last read, and of the
// release files it fetched: beside the station's history, private to its user, each written
// whole or not at all. A cached file is used only when its bytes still have its digest.
class ReleasePolicyCache
{
public:
    static constexpr const char *kPolicyFile = "release-policy.json";
    static constexpr const char *kReleaseFolder = "releases";

    // `folder`: where the history file is.
    explicit ReleasePolicyCache(const QString &folder);

    bool save(const ReleasePolicy &policy, QString *why) const;
    // False when there is none, or it cannot be read.
    bool load(ReleasePolicy *policy) const;
    bool saveRelease(const QString &sha256, const QByteArray &file, QString *why) const;
    bool loadRelease(const QString &sha256, QByteArray *file) const;

private:
    QString m_folder;
};
