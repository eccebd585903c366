// Any bytes as a package file, loaded by PackageSet::loadPackage. An accepted file must be the
// header and payload it was split into; a file is accepted exactly when mkpackage's reader, written
// apart from the loader, calls it a package.

#include "device/protocol.h"
#include "update/packageset.h"

#include "packagefile.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using protocol::kHeaderSize;

// One in-memory file for the whole run, reached through its /proc path like any other file.
int memoryFile = -1;
QString memoryFilePath;

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_package: %s\n", what);
        std::abort();
    }
}

bool wellFormed(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    return PackageFile(bytes).isValid();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    memoryFile = memfd_create("package", 0);
    check(memoryFile >= 0, "memfd_create failed");
    memoryFilePath = QStringLiteral("/proc/self/fd/%1").arg(memoryFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check(ftruncate(memoryFile, 0) == 0, "ftruncate failed");
    check(size == 0 || pwrite(memoryFile, data, size, 0) == ssize_t(size), "pwrite failed");

    UpdatePackage package;
    package.payloadSize = -1; // a rejected file must leave the target as it was
    package.header = "untouched";
    const bool accepted = PackageSet::loadPackage(package, memoryFilePath);

    check(accepted == wellFormed(data, size), "acceptance differs from the file format");
    if (!accepted) {
        check(package.payloadSize == -1 && package.header == "untouched" &&
                  package.payload.isEmpty(),
              "rejected file changed the package");
        return 0;
    }
    check(package.header.size() == kHeaderSize, "header is not 128 bytes");
    check(std::memcmp(package.header.constData(), data, kHeaderSize) == 0, "header bytes");
    check(package.payload.size() == int(size) - kHeaderSize, "payload length");
    check(std::memcmp(package.payload.constData(), data + kHeaderSize, size - kHeaderSize) == 0,
          "payload bytes");
    check(package.payloadSize == package.payload.size(), "payloadSize");
    return 0;
}
