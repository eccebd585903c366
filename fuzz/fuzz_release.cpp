// Any bytes as a release file, checked by Release::fromBytes against one trusted key. The first
// byte picks how: even, the rest is the whole file as it stands (size, format, key and signature
// checks); odd, the rest is the signed part, which the target names and signs with the trusted
// key, so that the manifest, the sections, the digests and the packages' loader are reached.
// A refused file must say which check failed and hand over no valid package; an accepted one
// must hold exactly the bytes its manifest names.

#include "release/release.h"
#include "release/releasefile.h"
#include "release/releasekey.h"
#include "release/releasetrust.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_release: %s\n", what);
        std::abort();
    }
}

// A fixed key, so that a finding replays.
const ReleaseKey &signer()
{
    static const ReleaseKey key = ReleaseKey::fromRawPrivate(QByteArray(32, '\x5a'));
    return key;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    check(signer().isValid(), "the fixed key cannot be made");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    QByteArray file(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    if (data[0] & 1) {
        if (file.size() >= ReleaseFile::kKeyIdOffset + ReleaseFile::kKeyIdBytes)
            file.replace(ReleaseFile::kKeyIdOffset, ReleaseFile::kKeyIdBytes, signer().id());
        file += signer().sign(file);
    }
    ReleaseTrust trust;
    trust.addKey(signer());
    const Release release = Release::fromBytes(file, trust);
    const PackageSet *packages = release.packages()();
    if (!release.isValid()) {
        check(!release.problem().isEmpty(), "a refusal without a reason");
        check(!packages->isValid(), "a refused release with valid packages");
        return 0;
    }
    const ReleaseManifest &manifest = release.manifest();
    check(packages->isValid(), "an accepted release with invalid packages");
    check(release.keyId() == signer().idHex(), "accepted under another key");
    if (manifest.installsApp) {
        const UpdatePackage app = packages->package(kAppBinType);
        check(app.header.size() + app.payload.size() == manifest.appSize, "app size");
        check(packages->sha256(kAppBinType) == manifest.appSha256, "app digest");
    }
    if (manifest.installsLang) {
        const UpdatePackage lang = packages->package(kLangBinType);
        check(lang.header.size() + lang.payload.size() == manifest.langSize, "lang size");
        check(packages->sha256(kLangBinType) == manifest.langSha256, "lang digest");
    }
    return 0;
}
