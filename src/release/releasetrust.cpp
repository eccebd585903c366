/*
 * Collects release keys and revocations from several folders and answers which key may be used for
 * an id. Keys go into m_keys and stay there even when revoked; revocation texts are kept in
 * m_pendingRevocations. Each addition runs applyRevocations(), which rebuilds m_revoked from all
 * the texts, so the order in which files and folders are read does not matter. key() consults
 * m_revoked before m_keys.
 */
#include "releasetrust.h"

#include "base/logging.h"
#include "release/releaserevocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The same limit as in ReleaseRevocation::parse(), so a longer file is refused there.
constexpr qint64 kMaxRevocationBytes = 1024;

bool writableByOthers(const QFileInfo &info)
{
    return info.permission(QFile::WriteGroup) || info.permission(QFile::WriteOther);
}

} // namespace

ReleaseTrust ReleaseTrust::load()
{
    ReleaseTrust trust;
    // The bundle cannot be written by anyone after the build.
    trust.addFolder(QString::fromLatin1(kBundleFolder), false);
    trust.addFolder(QString::fromLatin1(kSystemFolder), true);
    // Read in addition to the other two folders, not in place of them; unset and empty mean the
    // same.
    const QString extra = qEnvironmentVariable(kFolderVariable);
    if (!extra.isEmpty())
        trust.addFolder(extra, true);
    return trust;
}

// A missing folder is no problem and is skipped silently. May be called repeatedly; keys and
// revocations add up.
void ReleaseTrust::addFolder(const QString &path, bool checkPermissions)
{
    const QDir folder(path);
    if (!folder.exists())
        return;
    const QFileInfoList files = folder.entryInfoList(
        {QStringLiteral("*.pub"), QStringLiteral("*.revoked")}, QDir::Files, QDir::Name);
    if (checkPermissions) {
        // Gathers every offending path before refusing, so that one message names them all.
        // Nothing from the folder has been loaded at this point.
        QStringList open;
        if (writableByOthers(QFileInfo(path)))
            open << path;
        for (const QFileInfo &file : files)
            if (writableByOthers(file))
                open << file.filePath();
        if (!open.isEmpty()) {
            m_problems << QStringLiteral("trusted keys: %1 refused: %2 can be written by group "
                                         "or others")
                              .arg(path, open.join(QStringLiteral(", ")));
            qCWarning(lcPackage).noquote() << m_problems.last();
            return;
        }
    }
    for (const QFileInfo &file : files) {
        if (file.suffix() == QLatin1String("pub")) {
            QString why;
            const ReleaseKey key = ReleaseKey::fromPublicFile(file.filePath(), &why);
            if (key.isValid())
                addKey(key);
            else
                m_problems << QStringLiteral("trusted keys: %1 %2").arg(file.filePath(), why);
            continue;
        }
        QFile text(file.filePath());
        if (!text.open(QIODevice::ReadOnly)) {
            m_problems << QStringLiteral("trusted keys: %1 cannot be read").arg(file.filePath());
            continue;
        }
        // One byte beyond the limit is read on purpose: a file of 1025 bytes or more then arrives
        // too long and is refused, instead of being cut to 1024 and judged by its beginning.
        addRevocation(text.read(kMaxRevocationBytes + 1), file.filePath());
    }
}

void ReleaseTrust::addKey(const ReleaseKey &key)
{
    // Rebuilt from the raw public bytes, so just the public half is stored. A key with an id
    // already present replaces the earlier one.
    m_keys.insert(key.id(), ReleaseKey::fromRawPublic(key.rawPublic()));
    applyRevocations();
}

void ReleaseTrust::addRevocation(const QByteArray &text, const QString &source)
{
    m_pendingRevocations.append({text, source});
    applyRevocations();
}

void ReleaseTrust::applyRevocations()
{
    // Kept and read again whenever a key is added: a revocation may come before its signer.
    m_revoked.clear();
    // Starts empty on each pass, so the complaint about a revocation disappears once its signer
    // has been added.
    QStringList problems;
    for (const auto &pending : m_pendingRevocations) {
        ReleaseRevocation revocation;
        QString why;
        if (!ReleaseRevocation::parse(pending.first, &revocation, &why)) {
            problems << QStringLiteral("trusted keys: %1 %2").arg(pending.second, why);
            continue;
        }
        const ReleaseKey by = m_keys.value(revocation.byId);
        // A key cannot revoke itself, and a signer not found in m_keys comes back invalid from
        // value().
        if (revocation.byId == revocation.revokedId || !by.isValid() || !revocation.signedBy(by)) {
            problems << QStringLiteral("trusted keys: %1 is not signed by another trusted key")
                            .arg(pending.second);
            continue;
        }
        m_revoked.insert(revocation.revokedId);
    }
    m_revocationProblems = problems;
}

// Callers must test isValid(): unknown and revoked ids both give an invalid key, and isKnown() and
// isRevoked() tell them apart.
ReleaseKey ReleaseTrust::key(const QByteArray &id) const
{
    if (m_revoked.contains(id))
        return {};
    return m_keys.value(id);
}
