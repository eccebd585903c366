#pragma once

#include <QByteArray>
#include <QString>

// Lays out a package file: signature, count, the marker at 4 + 2*count, seed-derived filler in
// the rest of the header, then the payload. It writes whatever it is given, bad fields included,
// so that tests can have broken files; refusal() says whether the updater would load the result.
class PackageBuilder
{
public:
    PackageBuilder();

    void setCount(quint16 count) { m_count = count; }
    void setMarker(quint16 marker) { m_marker = marker; }
    // Four bytes; anything else than the package signature makes a file the updater rejects.
    void setSignature(const QByteArray &signature) { m_signature = signature; }
    void setSeed(quint64 seed) { m_seed = seed; }
    void setPayload(const QByteArray &payload) { m_payload = payload; }

    // Deterministic, incompressible bytes standing in for an encrypted firmware image.
    static QByteArray generatePayload(quint64 seed, qint64 bytes);

    QByteArray build() const;
    // Why the updater would reject the file build() makes; empty when it would load it.
    QString refusal() const;
    // True when the marker lies past the header and so replaces two payload bytes.
    bool markerInPayload() const;

private:
    quint16 m_count = 0;
    quint16 m_marker = 0;
    QByteArray m_signature;
    quint64 m_seed = 0;
    QByteArray m_payload;
};
