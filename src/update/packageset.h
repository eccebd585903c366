#pragma once

#include "updatepackage.h"

#include <QString>

#include <functional>

class Config;
template <typename T>
class Singleton;

class PackageSet;

// Where a user of the package set gets it: called when the packages are first needed, so the
// process-wide set is still loaded on first use; tests hand in fixtures instead.
using PackageSource = std::function<const PackageSet *()>;

// The firmware packages of this build, loaded and checked once per process and read-only after.
class PackageSet
{
public:
    static constexpr const char *kAppPath = ":/bin/app_aes.bin";
    static constexpr const char *kLangPath = ":/bin/lang_aes.bin";

    // Loads what the build configuration asks for from the bundle.
    PackageSet();
    // The same from other files and another configuration; tests feed fixtures through it.
    PackageSet(const Config &config, const QString &appPath, const QString &langPath);

    // Packages read already (a release file's sections); `appBytes` and `langBytes` are used in
    // place. `refusal`, when not empty, makes the set invalid with that reason for both.
    PackageSet(const Config &config, const QByteArray &appBytes, const QByteArray &langBytes,
               const QString &refusal = QString());

    // Where the packages came from, for the session and the record: the build (all empty) or a
    // release file. `refusal` is the outcome a refused release is (UpdateResult), 0 otherwise.
    struct Origin
    {
        int refusal = 0;
        QString problem; // which check refused the release, and what it was about
        QString releaseSha256;
        QString releaseKey;
    };
    void setOrigin(const Origin &origin) { m_origin = origin; }
    const Origin &origin() const { return m_origin; }

    static PackageSet *instance();
    // The process-wide set, loaded on the first call of the source.
    static PackageSource processWide();

    bool isValid() const { return m_valid; }
    // binType 0 is the application package, 1 the language package; anything else is empty.
    UpdatePackage package(int binType) const;

    // Why that package was refused; empty when it loaded or was not asked for.
    QString reason(int binType) const;

    // The SHA-256 of the package file as it was read, in lowercase hex, computed once at load so
    // that `info` and every history row name the same bytes; empty when the package did not load.
    QString sha256(int binType) const;

    // `reason`, when given, receives why the file was refused.
    static bool loadPackage(UpdatePackage &target, const QString &path, QString *reason = nullptr);
    // The same checks on bytes read already.
    static bool loadPackageBytes(UpdatePackage &target, const QByteArray &bytes,
                                 QString *reason = nullptr);

private:
    friend class Singleton<PackageSet>;
    static PackageSet *create() { return new PackageSet; }

    bool loadAll(const Config &config, const QString &appPath, const QString &langPath);
    static QString sha256Of(const UpdatePackage &package);
    static bool loadPackageFile(UpdatePackage &target, const QString &path, QString &why);
    static bool parsePackage(UpdatePackage &target, const QByteArray &bytes, bool inPlace,
                             QString &why);

    UpdatePackage m_appPackage;
    UpdatePackage m_langPackage;
    QString m_appReason;
    QString m_langReason;
    QString m_appSha256;
    QString m_langSha256;
    bool m_valid = false;
    Origin m_origin;
};
