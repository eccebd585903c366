#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st;

// One Ed25519 key of the release signers: a public key that checks, or a private one that also
// signs. Everything goes through OpenSSL's EVP; the raw private key never leaves this class except
// into the file its owner asked for.
class ReleaseKey
{
public:
    static constexpr int kPublicKeyBytes = 32;
    static constexpr int kPrivateKeyBytes = 32;
    static constexpr int kSignatureBytes = 64;
    static constexpr int kKeyIdBytes = 32; // SHA-256 of the raw public key

    ReleaseKey();
    ~ReleaseKey();
    ReleaseKey(const ReleaseKey &other);
    ReleaseKey &operator=(const ReleaseKey &other);

    static ReleaseKey generate();
    static ReleaseKey fromRawPublic(const QByteArray &raw);
    static ReleaseKey fromRawPrivate(const QByteArray &raw);
    // The files `vantor-release keygen` writes: one line of lowercase hex, 64 digits.
    static ReleaseKey fromPublicFile(const QString &path, QString *why);
    static ReleaseKey fromPrivateFile(const QString &path, QString *why);

    bool isValid() const { return m_key != nullptr; }
    bool hasPrivate() const { return m_private; }
    QByteArray rawPublic() const;
    // The 32 bytes that name the key in release files and revocations.
    QByteArray id() const;
    QString idHex() const { return QString::fromLatin1(id().toHex()); }

    // The public key's file: its hex and a newline.
    QByteArray publicText() const;
    // The private key's file. Handle with care: written only to a file of its owner.
    QByteArray privateText() const;

    // Empty when the key cannot sign.
    QByteArray sign(const QByteArray &message) const;
    bool verify(const QByteArray &message, const QByteArray &signature) const;

    // SHA-256 through EVP.
    static QByteArray sha256(const char *data, qint64 size);
    static QByteArray sha256(const QByteArray &bytes)
    {
        return sha256(bytes.constData(), bytes.size());
    }

private:
    static ReleaseKey fromHexFile(const QString &path, bool privateKey, QString *why);

    evp_pkey_st *m_key = nullptr;
    bool m_private = false;
};
