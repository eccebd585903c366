/*
 * Each step adds a constant to the state and scrambles a copy of it; fill() throws away the unused
 * bytes of the last word.
 */
#include "splitmix64.h"

quint64 SplitMix64::next()
{
    m_state += 0x9E3779B97F4A7C15ULL;
    quint64 z = m_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void SplitMix64::fill(char *bytes, qsizetype count)
{
    qsizetype at = 0;
    while (at < count) {
        quint64 word = next();
        for (int i = 0; i < 8 && at < count; ++i, ++at) {
            bytes[at] = static_cast<char>(word & 0xFF);
            word >>= 8;
        }
    }
}
