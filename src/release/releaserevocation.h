#pragma once

#include <QByteArray>
#include <QString>

class ReleaseKey;

// "Key X is no longer trusted", signed by another key that stays trusted: the `.revoked` files in
// the trusted folders. Three lines, `revoke=`, `by=` (key ids in hex) and `signature=`.
class ReleaseRevocation
{
public:
    QByteArray revokedId; // raw, 32 bytes
    QByteArray byId;
    QByteArray signature;

    // Signed by `by`; an empty text when `by` cannot sign.
    static QByteArray make(const QByteArray &revokedId, const ReleaseKey &by);
    static bool parse(const QByteArray &text, ReleaseRevocation *revocation, QString *why);
    // Whether `by` (the key byId names) signed it.
    bool signedBy(const ReleaseKey &by) const;

private:
    static QByteArray message(const QByteArray &revokedId);
};
