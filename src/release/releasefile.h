#pragma once

#include <QByteArray>
#include <QString>

class ReleaseKey;

// The byte layout of a `.vrel` file (docs/release-format.md): a fixed header naming the signing
// key, three length-prefixed sections (manifest, application package, language package) and an
// Ed25519 signature over every byte before it. Pure functions of bytes, no files.
class ReleaseFile
{
public:
    static constexpr char kMagic[4] = {'V', 'R', 'E', 'L'};
    static constexpr int kFormatVersion = 1;
    static constexpr int kKeyIdOffset = 8;
    static constexpr int kKeyIdBytes = 32;
    static constexpr int kFirstSectionOffset = kKeyIdOffset + kKeyIdBytes;
    static constexpr int kLengthBytes = 4;
    static constexpr int kSections = 3;
    static constexpr int kSignatureBytes = 64;
    static constexpr int kMinBytes =
        kFirstSectionOffset + kSections * kLengthBytes + kSignatureBytes;
    // The largest file a release can be: a full manifest and two packages as large as 16-bit
    // frame numbers reach. Checked against the file's size before a byte is read.
    static const qint64 kMaxBytes;

    struct Sections
    {
        QByteArray keyId; // raw, 32 bytes
        QByteArray manifest;
        QByteArray app;
        QByteArray lang;
        QByteArray signedBytes; // everything but the signature
        QByteArray signature;
    };

    // Empty when the key cannot sign.
    static QByteArray assemble(const QByteArray &manifest, const QByteArray &app,
                               const QByteArray &lang, const ReleaseKey &key);
    // The same with the sections as given, signed with `key` but naming `keyId`: tests build
    // files the writer never would through it.
    static QByteArray assembleRaw(const QByteArray &keyId, const QList<QByteArray> &sections,
                                  const ReleaseKey &key);
    // The header and the signature only: the key id can be read before the sections are trusted.
    static bool splitSigned(const QByteArray &file, Sections *sections, QString *why);
    // The sections, after the signature was checked: each length must fit inside the file.
    static bool splitSections(Sections *sections, QString *why);
};
