#pragma once

#include <QtGlobal>

// A small, fast generator whose stream depends only on its seed. Packages made from it are
// reproducible byte for byte and look like encrypted data to a compressor.
class SplitMix64
{
public:
    explicit SplitMix64(quint64 seed) : m_state(seed) {}

    quint64 next();
    // Fills bytes with the stream, eight bytes per step, low byte first.
    void fill(char *bytes, qsizetype count);

private:
    quint64 m_state;
};
