#pragma once

#include <QByteArray>
#include <QVector>

// A QR code's modules (libqrencode), for a page to draw: dark or light, row by row, without the
// quiet zone around it.
class QrCode
{
public:
    // The light modules a reader needs on every side.
    static constexpr int kQuietZoneModules = 4;

    // Byte mode, error correction M (15 % of the code may be lost); invalid when it cannot be
    // encoded or this build has no libqrencode.
    static QrCode encode(const QByteArray &text);
    // Whether this build can make QR codes.
    static bool available();

    bool isValid() const { return m_width > 0; }
    int width() const { return m_width; } // modules per side
    bool dark(int x, int y) const { return m_modules.at(y * m_width + x); }

private:
    int m_width = 0;
    QVector<bool> m_modules;
};
