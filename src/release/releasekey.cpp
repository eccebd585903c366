/*
 * Wraps an OpenSSL Ed25519 key and the SHA-256 used for key ids and file digests. A key comes from
 * generate(), raw bytes or a hex file; a failure yields an invalid key with a null m_key, not an
 * exception. Copies share one reference-counted EVP_PKEY. m_private records whether the private
 * half is there, and sign() and privateText() return empty without it. The id is derived from the
 * public half, so a private key and its public key have the same one.
 */
#include "releasekey.h"

#include <QFile>

#include <openssl/evp.h>

namespace {

// A key file is one line of hex; anything longer is not one of ours.
constexpr qint64 kMaxKeyFileBytes = 256;

// Lets unique_ptr free the context on every return path of sign() and verify().
struct MdContextDeleter
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

} // namespace

ReleaseKey::ReleaseKey() = default;

// Drops one reference; the key itself goes with the last one. OpenSSL accepts null here, so an
// invalid key needs no test.
ReleaseKey::~ReleaseKey()
{
    EVP_PKEY_free(m_key);
}

ReleaseKey::ReleaseKey(const ReleaseKey &other) : m_key(other.m_key), m_private(other.m_private)
{
    // EVP_PKEY_up_ref() does not take null, unlike EVP_PKEY_free().
    if (m_key)
        EVP_PKEY_up_ref(m_key);
}

ReleaseKey &ReleaseKey::operator=(const ReleaseKey &other)
{
    if (this != &other) {
        // The new reference is taken before the old one is dropped. If both objects already share
        // one key, its count goes from 2 to 3 and back to 2.
        if (other.m_key)
            EVP_PKEY_up_ref(other.m_key);
        EVP_PKEY_free(m_key);
        m_key = other.m_key;
        m_private = other.m_private;
    }
    return *this;
}

ReleaseKey ReleaseKey::generate()
{
    ReleaseKey key;
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // Keygen stores its result straight into m_key. If any step fails, m_private stays false and
    // the returned key is invalid.
    if (context && EVP_PKEY_keygen_init(context) == 1 && EVP_PKEY_keygen(context, &key.m_key) == 1)
        key.m_private = true;
    EVP_PKEY_CTX_free(context);
    return key;
}

ReleaseKey ReleaseKey::fromRawPublic(const QByteArray &raw)
{
    ReleaseKey key;
    // A wrong length returns the default key, which isValid() reports as false. OpenSSL returns
    // null on its own failure, with the same effect.
    if (raw.size() != kPublicKeyBytes)
        return key;
    key.m_key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(raw.constData()),
        size_t(raw.size()));
    return key;
}

ReleaseKey ReleaseKey::fromRawPrivate(const QByteArray &raw)
{
    ReleaseKey key;
    if (raw.size() != kPrivateKeyBytes)
        return key;
    key.m_key = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(raw.constData()),
        size_t(raw.size()));
    // OpenSSL derives the public half from these 32 bytes, so rawPublic(), id() and verify() work
    // on a private key too.
    key.m_private = key.m_key != nullptr;
    return key;
}

// The file does not say which kind of key it holds; privateKey decides how its digits are used.
// why may be null here.
ReleaseKey ReleaseKey::fromHexFile(const QString &path, bool privateKey, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return {};
    }
    // The read is bounded whatever the file's size. The usual file is 64 digits and a newline, 65
    // bytes, which trimmed() brings to the 64 expected.
    const QByteArray text = file.read(kMaxKeyFileBytes + 1).trimmed();
    const int digits = 2 * (privateKey ? kPrivateKeyBytes : kPublicKeyBytes);
    bool hex = text.size() == digits;
    // Checked by hand because QByteArray::fromHex() skips characters that are not hex instead of
    // failing, and also takes uppercase.
    for (const char c : text)
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!hex) {
        if (why)
            *why = QStringLiteral("is not a key file: one line of %1 lowercase hex digits expected")
                       .arg(digits);
        return {};
    }
    const QByteArray raw = QByteArray::fromHex(text);
    ReleaseKey key = privateKey ? fromRawPrivate(raw) : fromRawPublic(raw);
    if (!key.isValid() && why)
        *why = QStringLiteral("is not an Ed25519 key");
    return key;
}

ReleaseKey ReleaseKey::fromPublicFile(const QString &path, QString *why)
{
    return fromHexFile(path, false, why);
}

ReleaseKey ReleaseKey::fromPrivateFile(const QString &path, QString *why)
{
    return fromHexFile(path, true, why);
}

QByteArray ReleaseKey::rawPublic() const
{
    if (!m_key)
        return {};
    QByteArray raw(kPublicKeyBytes, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, hence the check
    // afterwards.
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(raw.data()),
                                    &length) != 1 ||
        length != size_t(kPublicKeyBytes))
        return {};
    return raw;
}

QByteArray ReleaseKey::id() const
{
    const QByteArray raw = rawPublic();
    // An invalid key gets an empty id, not the hash of empty input, which would look like a real
    // one.
    return raw.isEmpty() ? QByteArray() : sha256(raw);
}

QByteArray ReleaseKey::publicText() const
{
    return rawPublic().toHex() + '\n';
}

QByteArray ReleaseKey::privateText() const
{
    if (!m_key || !m_private)
        return {};
    QByteArray raw(kPrivateKeyBytes, '\0');
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_private_key(m_key, reinterpret_cast<unsigned char *>(raw.data()),
                                     &length) != 1)
        return {};
    const QByteArray text = raw.toHex() + '\n';
    // Clears the binary copy before its memory is released. The returned text still holds the key
    // in hex.
    raw.fill('\0');
    return text;
}

QByteArray ReleaseKey::sign(const QByteArray &message) const
{
    if (!m_key || !m_private)
        return {};
    MdContext context(EVP_MD_CTX_new());
    QByteArray signature(kSignatureBytes, '\0');
    // Also in and out: 64 bytes of room go in, and anything but 64 written counts as a failure.
    // Ed25519 has to be signed in one call, since OpenSSL offers no update and final steps for it.
    size_t length = size_t(signature.size());
    // Ed25519 hashes on its own: no digest is named.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size())) != 1 ||
        length != size_t(kSignatureBytes))
        return {};
    return signature;
}

// Works with a public or a private key. An invalid key, a signature that is not 64 bytes and an
// OpenSSL error all come back as false, just like a mismatch.
bool ReleaseKey::verify(const QByteArray &message, const QByteArray &signature) const
{
    if (!m_key || signature.size() != kSignatureBytes)
        return false;
    MdContext context(EVP_MD_CTX_new());
    // Compared with 1 because OpenSSL can report errors as negative values, which would count as
    // true.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, m_key) == 1 &&
           EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size())) == 1;
}

QByteArray ReleaseKey::sha256(const char *data, qint64 size)
{
    // The buffer has room for OpenSSL's largest digest and is cut to the 32 bytes SHA-256 writes.
    // A failure returns empty.
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data, size_t(size), reinterpret_cast<unsigned char *>(digest.data()), &length,
                   EVP_sha256(), nullptr) != 1)
        return {};
    digest.truncate(int(length));
    return digest;
}
