/*
 * Signs a row hash with a private key read from a PEM file, and checks such a signature against a
 * PEM certificate, both through OpenSSL's EVP calls. The key is loaded once, in the constructor;
 * when that fails m_key stays null, m_problem holds the reason and sign() returns an empty string.
 * sign() and verify() must agree on the digest, on the Latin-1 bytes of the hash and on base64, so
 * a change to one of these has to be made in both.
 */
#include "historysignature.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// A key file larger than this is no key.
constexpr qint64 kMaxKeyBytes = 64 * 1024;

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Ed25519 and Ed448 hash the message themselves; the others sign its SHA-256.
const EVP_MD *digestFor(EVP_PKEY *key)
{
    // A null digest is required for these two types: EVP_DigestSignInit() and
    // EVP_DigestVerifyInit() fail for them when given one.
    const int type = EVP_PKEY_base_id(key);
    return type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
}

// OpenSSL calls this only for an encrypted key. It takes the returned length, so no terminating
// zero is written, and a passphrase longer than the buffer is cut to it.
int passphraseOf(char *buffer, int size, int, void *data)
{
    const QByteArray &passphrase = *static_cast<const QByteArray *>(data);
    const int length = int(std::min<qsizetype>(passphrase.size(), size));
    std::copy(passphrase.constData(), passphrase.constData() + length, buffer);
    return length;
}

} // namespace

HistorySignature::HistorySignature(const QString &keyFile, const QString &passphrase)
    : m_keyFile(keyFile)
{
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_problem = file.errorString();
        return;
    }
    // One byte over the limit tells a file that is too large from one that just fits: 65536 bytes
    // are accepted, 65537 are refused.
    const QByteArray bytes = file.read(kMaxKeyBytes + 1);
    QByteArray secret = passphrase.toUtf8();
    // The BIO reads from the array without copying it, so `bytes` is declared first and outlives
    // it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        bytes.size() > kMaxKeyBytes ? nullptr
                                    : BIO_new_mem_buf(bytes.constData(), int(bytes.size())),
        &BIO_free);
    EVP_PKEY *key =
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, passphraseOf, &secret) : nullptr;
    secret.fill('\0');
    if (!key) {
        m_problem = tr("not a PEM private key this updater can read (or its passphrase is wrong)");
        return;
    }
    // Copies of this object share the key; the last one frees it.
    m_key.reset(key, &EVP_PKEY_free);
}

QString HistorySignature::sign(const QString &rowHash) const
{
    if (!m_key || rowHash.isEmpty())
        return QString();
    const QByteArray message = rowHash.toLatin1();
    // A context per call leaves the key as the only thing concurrent calls share.
    const Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t size = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(message.constData());
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, digestFor(m_key.get()), nullptr, m_key.get()) !=
            1 ||
        EVP_DigestSign(context.get(), nullptr, &size, data, size_t(message.size())) != 1)
        return QString();
    QByteArray signature(int(size), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                       data, size_t(message.size())) != 1)
        return QString();
    // The first EVP_DigestSign() gave only an upper bound. An EC signature on P-256 may take 72
    // bytes at most but often has 70 or 71, and the spare bytes must not get into the base64.
    signature.truncate(int(size));
    return QString::fromLatin1(signature.toBase64());
}

bool HistorySignature::verify(const QString &certificatePem, const QString &rowHash,
                              const QString &signature)
{
    if (certificatePem.isEmpty() || rowHash.isEmpty() || signature.isEmpty())
        return false;
    const QByteArray pem = certificatePem.toLatin1();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    if (!certificate)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(certificate.get()),
                                                            &EVP_PKEY_free);
    if (!key)
        return false;
    const QByteArray message = rowHash.toLatin1();
    const QByteArray bytes = QByteArray::fromBase64(signature.toLatin1());
    const Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A mismatch gives 0 and an error may give a negative value, so only a result of exactly 1
    // counts.
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, digestFor(key.get()), nullptr, key.get()) ==
               1 &&
           EVP_DigestVerify(
               context.get(), reinterpret_cast<const unsigned char *>(bytes.constData()),
               size_t(bytes.size()), reinterpret_cast<const unsigned char *>(message.constData()),
               size_t(message.size())) == 1;
}
