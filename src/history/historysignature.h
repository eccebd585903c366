#pragma once

#include <QCoreApplication>
#include <QString>

#include <memory>

struct evp_pkey_st;

// A row's signature: its row_hash (the 64 hexadecimal digits, as ASCII; the readback_hash of a read
// appended later alike) signed with the station's private key through OpenSSL's EVP
// (EVP_DigestSign: SHA-256 for RSA and EC keys, the key's own scheme for Ed25519), kept as base64.
// Checked against the certificate the owner registered for the station, so that a row changed and
// re-chained by someone without the key shows to anyone.
class HistorySignature
{
    Q_DECLARE_TR_FUNCTIONS(HistorySignature)

public:
    // No key: signs nothing.
    HistorySignature() = default;
    // The private key in a PEM file, with its passphrase when it has one. isValid() is false and
    // problem() says why when it cannot be used.
    HistorySignature(const QString &keyFile, const QString &passphrase);

    bool isValid() const { return m_key != nullptr; }
    QString problem() const { return m_problem; }
    QString keyFile() const { return m_keyFile; }
    // The signature of the row hash; empty without a key or when signing fails. Thread-safe.
    QString sign(const QString &rowHash) const;

    // Whether `signature` is the row hash's signature by the key of the PEM certificate.
    static bool verify(const QString &certificatePem, const QString &rowHash,
                       const QString &signature);

private:
    std::shared_ptr<evp_pkey_st> m_key;
    QString m_keyFile;
    QString m_problem;
};
