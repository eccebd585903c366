#!/usr/bin/env python3
"""Writes the seed corpora under corpus/. Run from anywhere; rewrites the files in place."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    directory = os.path.join(HERE, 'corpus', target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), 'wb') as f:
        f.write(bytes(data))


def header(count, marker, size=128):
    h = bytearray((0x40 + i) & 0xFF for i in range(size))
    h[0:4] = b'\xCA\xAB\xBA\xAC'
    h[4:6] = struct.pack('<H', count)
    offset = 4 + 2 * count
    if offset + 2 <= len(h):
        h[offset:offset + 2] = struct.pack('<H', marker)
    return h


def payload(n):
    return bytes((i * 37 + 11) & 0xFF for i in range(n))


write('fuzz_package', 'application', header(57, 0xFEED) + payload(300))
write('fuzz_package', 'language', header(7, 0xBEEF) + payload(40))
write('fuzz_package', 'header-only', header(7, 0xBEEF))
f = header(70, 0, 200)
f[144:146] = struct.pack('<H', 0xFEED)
write('fuzz_package', 'marker-after-header', f)
f = header(7, 0xBEEF) + payload(10)
f[3] = 0xAD
write('fuzz_package', 'bad-signature', f)
write('fuzz_package', 'count-zero', header(0, 0) + payload(10))
write('fuzz_package', 'bad-marker', header(7, 0x1234) + payload(10))

# fuzz_device: identity reply, then per request a selector byte and its bytes (scriptedhid.cpp).
# Byte 0 of the identity reply picks the package: bit 0 binType, bits 1-2 the payload size
# (0, 1, 1136, 2500 bytes). The rig is configured with hwtype 0x1200 and hwlimit 2, so revision
# bytes 0x40 and 0x41 are refused.
SIZE_2500 = 3 << 1


def identity(select, model=0x12, rev=0x42, status=0, serial=b'VM2612160001'):
    r = bytearray(0xE0 | (i & 15) for i in range(64))
    r[0] = select
    r[1] = status
    r[7] = model
    r[8:20] = serial.ljust(12, b'\0')
    r[20] = rev & 0xFF
    r[40:44] = bytes([5, 3, 2, 0xFF])
    return r


def reply(status=0):
    r = bytearray(0xE0 | (i & 15) for i in range(64))
    r[0] = 0xAC
    r[1] = status
    return bytes([0]) + r


NO_REPLY, READ_ERROR, SHORT, WRITE_FAILURE = 10, 11, 12, 13
write('fuzz_device', 'all-accepted', identity(SIZE_2500) + reply() * 5)
write('fuzz_device', 'language-all-accepted', identity(SIZE_2500 | 1) + reply() * 5)
write('fuzz_device', 'empty-package', identity(0) + reply() * 2)
write('fuzz_device', 'one-byte-package', identity(1 << 1) + reply() * 3)
write('fuzz_device', 'one-full-frame', identity(2 << 1) + reply() * 3)
write('fuzz_device', 'refused-start', identity(SIZE_2500) + reply(1) + reply())
write('fuzz_device', 'refused-data-frame',
      identity(SIZE_2500) + reply() + reply() + reply(1) + reply())
write('fuzz_device', 'no-reply-to-start', identity(SIZE_2500) + bytes([NO_REPLY]) + reply())
write('fuzz_device', 'read-error-data',
      identity(SIZE_2500) + reply() + bytes([READ_ERROR]) + reply())
write('fuzz_device', 'unplug-mid-frame',
      identity(SIZE_2500) + reply() + bytes([WRITE_FAILURE, 9]) + reply())
write('fuzz_device', 'end-frame-fails',
      identity(2 << 1) + reply() + reply() + bytes([WRITE_FAILURE, 0]))
write('fuzz_device', 'short-replies',
      identity(SIZE_2500) + bytes([SHORT, 31]) + reply()[1:33] + reply() * 4)
write('fuzz_device', 'model-mismatch', identity(SIZE_2500, model=0x13) + reply())
write('fuzz_device', 'any-model', identity(SIZE_2500, model=0xF3) + reply() * 5)
write('fuzz_device', 'revision-refused', identity(SIZE_2500, rev=0x41) + reply())
write('fuzz_device', 'revision-negative-passes', identity(SIZE_2500, rev=0xC1) + reply() * 5)
write('fuzz_device', 'identity-refused', identity(SIZE_2500, status=1))
write('fuzz_device', 'identity-missing', bytes(20))
