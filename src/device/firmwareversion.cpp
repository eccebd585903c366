/*
 * Reads versions from text or a packed number, and formats and orders them. Both readers go
 * through the range-checking constructor, so a version holds either three parts of 0 to 255 or
 * three times -1.
 */
#include "firmwareversion.h"

#include <QRegularExpression>

namespace {

constexpr int kLargestPart = 255; // one byte each in the identity reply

} // namespace

FirmwareVersion::FirmwareVersion(int major, int minor, int patch)
{
    // One bad part rejects all three, which lets isValid() test the major alone.
    if (major < 0 || minor < 0 || patch < 0 || major > kLargestPart || minor > kLargestPart ||
        patch > kLargestPart)
        return;
    m_major = major;
    m_minor = minor;
    m_patch = patch;
}

FirmwareVersion FirmwareVersion::fromText(const QString &text)
{
    // Three digits admit up to 999: "V1.2.300" matches here but the constructor makes it invalid.
    static const QRegularExpression form(
        QStringLiteral("\\AV([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\z"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return FirmwareVersion();
    return FirmwareVersion(match.captured(1).toInt(), match.captured(2).toInt(),
                           match.captured(3).toInt());
}

FirmwareVersion FirmwareVersion::fromPacked(std::uint32_t packed)
{
    // Bits 24-31 are ignored.
    return FirmwareVersion(int((packed >> 16) & 0xFF), int((packed >> 8) & 0xFF),
                           int(packed & 0xFF));
}

QString FirmwareVersion::text() const
{
    if (!isValid())
        return QString();
    return QStringLiteral("V%1.%2.%3").arg(m_major).arg(m_minor).arg(m_patch);
}

int FirmwareVersion::compare(const FirmwareVersion &other) const
{
    // The first differing part decides, as a number: 2.10.0 is newer than 2.9.9.
    if (m_major != other.m_major)
        return m_major < other.m_major ? -1 : 1;
    if (m_minor != other.m_minor)
        return m_minor < other.m_minor ? -1 : 1;
    if (m_patch != other.m_patch)
        return m_patch < other.m_patch ? -1 : 1;
    return 0;
}
