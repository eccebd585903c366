#!/usr/bin/env python3
"""Writes the seed corpora under corpus/. Run from anywhere; rewrites the files in place.

The package files come from mkpackage, the project's one package writer:
    fuzz/seeds.py [path/to/mkpackage]       (default: build/bin/mkpackage)
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MKPACKAGE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'bin', 'mkpackage')


def write(target, name, data):
    directory = os.path.join(HERE, 'corpus', target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), 'wb') as f:
        f.write(bytes(data))


def package(count, marker, payload_size, seed=1, signature=None):
    """A package file from mkpackage; --force, so that broken ones are written too."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, 'package.bin')
        command = [MKPACKAGE, 'build', '--count', str(count), '--marker', hex(marker),
                   '--payload-size', str(payload_size), '--seed', str(seed), '--force', '-o', path]
        if signature:
            command += ['--signature', signature]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        with open(path, 'rb') as f:
            return f.read()


write('fuzz_package', 'application', package(57, 0xFEED, 300))
write('fuzz_package', 'language', package(7, 0xBEEF, 40))
write('fuzz_package', 'header-only', package(7, 0xBEEF, 0))
# Count 70 puts the marker at offset 144, inside the payload.
write('fuzz_package', 'marker-after-header', package(70, 0xFEED, 72))
write('fuzz_package', 'bad-signature', package(7, 0xBEEF, 10, signature='CAABBAAD'))
write('fuzz_package', 'count-zero', package(0, 0, 10))
write('fuzz_package', 'bad-marker', package(7, 0x1234, 10))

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
