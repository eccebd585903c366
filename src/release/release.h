#pragma once

#include "release/releasemanifest.h"
#include "update/packageset.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <memory>

class Config;
class ReleaseTrust;

// A release file, read and checked: the size, the signature by a trusted and unrevoked key, the
// manifest, the digests and each package through its own loader, in that order. A release that
// passes hands its configuration and packages to the session like the build's own; one that fails
// says which check failed and which key or field it was about, and its packages are invalid.
class Release
{
    Q_DECLARE_TR_FUNCTIONS(Release)

public:
    enum class Check { None, Size, Format, Key, Revoked, Signature, Manifest, Digest, Package };

    Release();

    static Release read(const QString &path, const ReleaseTrust &trust);
    // The same on bytes read already (tests, the fuzz target); no size bound but the bytes'.
    static Release fromBytes(const QByteArray &file, const ReleaseTrust &trust);

    // What a file says of itself, its signature NOT checked: for the owner who publishes it on
    // the organisation's server, where nothing trusts it for that (each station checks it with
    // its own keys before a byte is sent). False with *why when its layout or manifest is bad.
    static bool describe(const QByteArray &file, ReleaseManifest *manifest, QString *keyId,
                         QString *why);

    bool isValid() const { return m_failed == Check::None; }
    Check failedCheck() const { return m_failed; }
    // "signature: does not match key 1a2b..."; empty when valid.
    QString problem() const { return m_problem; }
    // The stable word of a check ("signature"), for JSON and scripts.
    static QString checkName(Check check);
    // The outcome a refusal is: ResultUntrustedRelease for the key, ResultBadRelease otherwise,
    // ResultOk when valid.
    int result() const;

    QString path() const { return m_path; }
    // Of the whole file, lowercase hex; empty when the file could not be read.
    QString sha256() const { return m_sha256; }
    // The signing key's id as the file names it, lowercase hex; empty before the header was read.
    QString keyId() const { return m_keyId; }
    // Filled once the signature held.
    const ReleaseManifest &manifest() const { return m_manifest; }

    // The release as a build configuration (the build's own when the manifest was never read,
    // for the record). Shared with the packages' source; lives as long as any copy.
    const Config &config() const;
    PackageSource packages() const;

private:
    Release &refuse(Check check, const QString &problem);
    void finish(const QByteArray &app, const QByteArray &lang);
    // Tells the packages where they came from and whether they were refused.
    void stamp();

    Check m_failed = Check::None;
    QString m_problem;
    QString m_path;
    QString m_sha256;
    QString m_keyId;
    ReleaseManifest m_manifest;
    std::shared_ptr<Config> m_config;
    std::shared_ptr<PackageSet> m_packages;
};
