/*
 * Writes and reads the release layout. Writing appends header, key id and length-prefixed
 * sections, then signs the result. Reading is split in two so that the caller can check the
 * signature in between: splitSigned() cuts the file into signed bytes and signature, and
 * splitSections() later walks the lengths inside the signed bytes. The reading functions return
 * false with a message in *why, which must not be null.
 */
#include "releasefile.h"

#include "device/protocol.h"
#include "release/releasekey.h"
#include "release/releasemanifest.h"

#include <QList>
#include <QtEndian>

#include <algorithm>

namespace {

// The header is magic at 0 to 3, version at 4 and 5, reserved at 6 and 7, then the key id at 8 to
// 39. The first section length starts at 40.
constexpr int kFormatVersionOffset = 4;
constexpr int kReservedOffset = 6;
// The cast makes the multiplication 64-bit, so the product does not depend on the width of int.
constexpr qint64 kMaxPackageBytes =
    protocol::kHeaderSize + qint64(protocol::kMaxDataFrames) * protocol::kFrameContentSize;

// Fixes the byte order whatever the host's is: 300 becomes 2C 01 00 00.
QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(ReleaseFile::kLengthBytes, '\0');
    qToLittleEndian<quint32>(value, reinterpret_cast<uchar *>(bytes.data()));
    return bytes;
}

QByteArray littleEndian16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian<quint16>(value, reinterpret_cast<uchar *>(bytes.data()));
    return bytes;
}

} // namespace

// Before C++17 a static constexpr array needs this definition once its address is used, as
// std::equal does below.
constexpr char ReleaseFile::kMagic[4];

// kMinBytes already counts the header, the three length fields and the signature, so only the
// section contents are added.
const qint64 ReleaseFile::kMaxBytes = kMinBytes + ReleaseManifest::kMaxBytes + 2 * kMaxPackageBytes;

// Checks neither the key id's length nor the number of sections; the reader expects 32 bytes and
// three sections. Sections of 10, 0 and 0 bytes give 40 + 12 + 10 = 62 signed bytes and a file of
// 126.
QByteArray ReleaseFile::assembleRaw(const QByteArray &keyId, const QList<QByteArray> &sections,
                                    const ReleaseKey &key)
{
    QByteArray file(kMagic, int(sizeof kMagic));
    file += littleEndian16(kFormatVersion);
    file += littleEndian16(0);
    file += keyId;
    for (const QByteArray &section : sections) {
        file += littleEndian32(quint32(section.size()));
        file += section;
    }
    const QByteArray signature = key.sign(file);
    // Without a signature the result is empty, so no unsigned file is handed out.
    if (signature.isEmpty())
        return {};
    return file + signature;
}

QByteArray ReleaseFile::assemble(const QByteArray &manifest, const QByteArray &app,
                                 const QByteArray &lang, const ReleaseKey &key)
{
    return assembleRaw(key.id(), {manifest, app, lang}, key);
}

bool ReleaseFile::splitSigned(const QByteArray &file, Sections *sections, QString *why)
{
    // Has to come first: it keeps the fixed header reads and the 64-byte cut at the end within the
    // file.
    if (file.size() < kMinBytes) {
        *why = QStringLiteral("size: %1 bytes, shorter than the smallest release (%2 bytes)")
                   .arg(file.size())
                   .arg(kMinBytes);
        return false;
    }
    const auto *data = reinterpret_cast<const uchar *>(file.constData());
    if (!std::equal(kMagic, kMagic + sizeof kMagic, file.constData())) {
        *why = QStringLiteral("format: the file does not start with \"VREL\"");
        return false;
    }
    const int version = qFromLittleEndian<quint16>(data + kFormatVersionOffset);
    if (version != kFormatVersion || qFromLittleEndian<quint16>(data + kReservedOffset) != 0) {
        *why = QStringLiteral("format: version %1, this updater reads version %2")
                   .arg(version)
                   .arg(kFormatVersion);
        return false;
    }
    sections->keyId = file.mid(kKeyIdOffset, kKeyIdBytes);
    // A 200-byte file splits into 136 signed bytes and 64 of signature. The key id is part of the
    // signed bytes.
    sections->signedBytes = file.left(file.size() - kSignatureBytes);
    sections->signature = file.right(kSignatureBytes);
    return true;
}

bool ReleaseFile::splitSections(Sections *sections, QString *why)
{
    const QByteArray &body = sections->signedBytes;
    const auto *data = reinterpret_cast<const uchar *>(body.constData());
    static const char *const names[kSections] = {"manifest", "application package",
                                                 "language package"};
    // Same order as names and as assemble() writes; the file holds no tag that tells the sections
    // apart.
    QByteArray *targets[kSections] = {&sections->manifest, &sections->app, &sections->lang};
    qint64 at = kFirstSectionOffset;
    for (int i = 0; i < kSections; ++i) {
        // The difference cannot be negative: splitSigned() leaves at least 52 bytes, at starts at
        // 40, and each later step was checked against the end.
        if (body.size() - at < kLengthBytes) {
            *why = QStringLiteral("format: the file ends before the %1's length")
                       .arg(QLatin1String(names[i]));
            return false;
        }
        const qint64 length = qFromLittleEndian<quint32>(data + at);
        at += kLengthBytes;
        // Compared with what is left, which also keeps the int casts below in range. With 62
        // signed bytes and a 10-byte manifest, at is 44 and 18 bytes are left, so it fits; two
        // empty packages then bring at to 62.
        if (length > body.size() - at) {
            *why = QStringLiteral("format: the %1's length %2 reaches past the end of the file "
                                  "(%3 bytes left)")
                       .arg(QLatin1String(names[i]))
                       .arg(length)
                       .arg(body.size() - at);
            return false;
        }
        *targets[i] = body.mid(int(at), int(length));
        at += length;
    }
    // The sections must fill the signed bytes exactly, so extra data is refused even under a
    // matching signature.
    if (at != body.size()) {
        *why = QStringLiteral("format: %1 bytes after the language package").arg(body.size() - at);
        return false;
    }
    return true;
}
