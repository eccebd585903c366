/*
 * Builds, reads and checks the signed text by which one release key revokes another. make() and
 * signedBy() both go through message(), so the signed bytes are the same on either side. parse()
 * checks the shape alone; a parsed revocation proves nothing until signedBy() has accepted its
 * signer.
 */
#include "releaserevocation.h"

#include "release/releasekey.h"

#include <QList>
#include <QRegularExpression>

namespace {

// What a revocation signs, so that its signature can never be taken for a release's.
constexpr const char *kContext = "vantor-release-revocation\n";
constexpr int kMaxTextBytes = 1024;

} // namespace

// The raw id is signed, not its hex form. Changing the prefix or this layout invalidates existing
// signatures.
QByteArray ReleaseRevocation::message(const QByteArray &revokedId)
{
    return QByteArray(kContext) + revokedId;
}

QByteArray ReleaseRevocation::make(const QByteArray &revokedId, const ReleaseKey &by)
{
    const QByteArray signature = by.sign(message(revokedId));
    if (signature.isEmpty() || revokedId.size() != ReleaseKey::kKeyIdBytes)
        return {};
    return "revoke=" + revokedId.toHex() + "\nby=" + by.id().toHex() +
           "\nsignature=" + signature.toHex() + '\n';
}

bool ReleaseRevocation::parse(const QByteArray &text, ReleaseRevocation *revocation, QString *why)
{
    // Exact lengths guarantee 32-byte ids and a 64-byte signature after decoding. Oversized text
    // skips the match and is refused like any other mismatch.
    static const QRegularExpression shape(
        QStringLiteral("^revoke=([0-9a-f]{64})\nby=([0-9a-f]{64})\nsignature=([0-9a-f]{128})\n$"));
    const QRegularExpressionMatch match = text.size() <= kMaxTextBytes
                                              ? shape.match(QString::fromLatin1(text))
                                              : QRegularExpressionMatch();
    if (!match.hasMatch()) {
        *why = QStringLiteral("not a revocation: the lines revoke=, by= and signature= expected");
        return false;
    }
    revocation->revokedId = QByteArray::fromHex(match.captured(1).toLatin1());
    revocation->byId = QByteArray::fromHex(match.captured(2).toLatin1());
    revocation->signature = QByteArray::fromHex(match.captured(3).toLatin1());
    return true;
}

// The id is compared first, so a signature by a key other than the one named in by= does not
// count.
bool ReleaseRevocation::signedBy(const ReleaseKey &by) const
{
    return by.id() == byId && by.verify(message(revokedId), signature);
}
