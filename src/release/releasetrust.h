#pragma once

#include "release/releasekey.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// The keys whose releases this station accepts: the build's own (":/release-keys"), the
// system's folder and, for tests and labs, the folder $VANTOR_RELEASE_KEYS names. Each folder
// holds `*.pub` keys and `*.revoked` revocations. A folder that it or a file in it can be written
// by group or others is refused whole, with a problem saying so. Nothing expires by the calendar.
class ReleaseTrust
{
public:
    static constexpr const char *kBundleFolder = ":/release-keys";
    static constexpr const char *kSystemFolder = "/etc/vantor-updater/release-keys";
    static constexpr const char *kFolderVariable = "VANTOR_RELEASE_KEYS";

    // The build's, the system's and $VANTOR_RELEASE_KEYS's.
    static ReleaseTrust load();

    // Reads one folder; `checkPermissions` refuses it when group or others may write to it.
    void addFolder(const QString &path, bool checkPermissions);
    void addKey(const ReleaseKey &key);
    // Counts only when signed by a key that is trusted itself and not the one it revokes.
    void addRevocation(const QByteArray &text, const QString &source);

    // Trusted and unrevoked: the key; otherwise an invalid one.
    ReleaseKey key(const QByteArray &id) const;
    bool isKnown(const QByteArray &id) const { return m_keys.contains(id); }
    bool isRevoked(const QByteArray &id) const { return m_revoked.contains(id); }
    QList<QByteArray> keyIds() const { return m_keys.keys(); }
    // Folders and files that were refused, and why; for --verbose, `info` and the logs.
    QStringList problems() const { return m_problems + m_revocationProblems; }

private:
    void applyRevocations();

    QMap<QByteArray, ReleaseKey> m_keys;
    QSet<QByteArray> m_revoked;
    QList<QPair<QByteArray, QString>> m_pendingRevocations;
    QStringList m_problems;           // the folders' and key files'
    QStringList m_revocationProblems; // of the last reading of the revocations
};
