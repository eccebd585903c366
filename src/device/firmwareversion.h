#pragma once

#include <QString>

#include <cstdint>

// A firmware version as major.minor.patch: the build's (`version=V2.3.6` in its configuration)
// and the monitor's (identity bytes 40-42). Only these two forms are read; anything else is an
// invalid version, and an invalid version compares with nothing.
class FirmwareVersion
{
public:
    FirmwareVersion() = default;
    FirmwareVersion(int major, int minor, int patch);

    // "V2.3.6": a capital V and three decimal numbers of 0 to 255, nothing around them.
    static FirmwareVersion fromText(const QString &text);
    // The identity reply's packed form: major in bits 16-23, minor 8-15, patch 0-7.
    static FirmwareVersion fromPacked(std::uint32_t packed);

    bool isValid() const { return m_major >= 0; }
    // "V2.3.6", as the build and the window write it; empty when invalid.
    QString text() const;
    // Negative, zero or positive as this is older than, the same as or newer than `other`;
    // both must be valid.
    int compare(const FirmwareVersion &other) const;

    friend bool operator==(const FirmwareVersion &a, const FirmwareVersion &b)
    {
        return a.m_major == b.m_major && a.m_minor == b.m_minor && a.m_patch == b.m_patch;
    }
    friend bool operator!=(const FirmwareVersion &a, const FirmwareVersion &b) { return !(a == b); }

private:
    int m_major = -1;
    int m_minor = -1;
    int m_patch = -1;
};
