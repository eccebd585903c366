#!/usr/bin/env bash
# Reads the Windows executable's resources and checks what Qt and Windows look for: the icon group
# IDI_ICON1 (the windows' icon) and the version block 0.0.2.0 with its string table for US
# English, Unicode (040904B0) and the matching translation entry.
#   scripts/windows/check-resources.sh path/to/vantor-updater.exe [expected version, default 0.0.2.0]
set -euo pipefail
exe="$1"
want="${2:-0.0.2.0}"
command -v wrestool >/dev/null || { echo "check-resources: wrestool missing (icoutils)" >&2; exit 1; }

listing="$(wrestool -l "$exe")"
echo "$listing"
grep -Eq -- "--type=14 --name='?IDI_ICON1'? " <<<"$listing" ||
  { echo "check-resources: no icon group IDI_ICON1" >&2; exit 1; }
grep -Eq -- "--type=3 " <<<"$listing" || { echo "check-resources: no icon image" >&2; exit 1; }

wrestool -x --raw --type=16 "$exe" | python3 -c '
import struct, sys
want = sys.argv[1]
data = sys.stdin.buffer.read()
def fail(why):
    sys.exit("check-resources: version block: " + why)
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    fail("no fixed file information")
fms, fls, pms, pls = struct.unpack_from("<4I", data, at + 8)
def dotted(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
if dotted(fms, fls) != want or dotted(pms, pls) != want:
    fail("FILEVERSION %s, PRODUCTVERSION %s, expected %s" % (dotted(fms, fls), dotted(pms, pls), want))
u16 = lambda s: s.encode("utf-16-le")
if u16("040904B0") not in data and u16("040904b0") not in data:
    fail("no string table 040904B0")
for key in ("FileVersion", "ProductVersion"):
    if u16(key) not in data:
        fail("no " + key)
if data.count(u16(want)) < 2:
    fail("FileVersion and ProductVersion strings are not " + want)
t = data.find(u16("Translation"))
if t < 0:
    fail("no Translation entry")
if struct.pack("<HH", 0x0409, 0x04B0) not in data[t:t + 64]:
    fail("Translation is not 0x0409, 0x04B0")
print("version block: %s, string table 040904B0, translation 0x0409/0x04B0" % want)
' "$want"
echo "check-resources: IDI_ICON1 and version $want present"
