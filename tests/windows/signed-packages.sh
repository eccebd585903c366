#!/usr/bin/env bash
# The signed Windows packages: a throwaway code-signing certificate and time-stamp authority made
# with openssl, package.sh --sign-cert/--sign-key/--timestamp against a time-stamp server on
# localhost (which also tries the installer and the zip under wine), then osslsigncode verify on
# the installer and on the executable out of the zip, each with its time stamp; and a copy with
# one byte changed is refused.
#   tests/windows/signed-packages.sh
set -euo pipefail
windows="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/windows" && pwd)"
. "$windows/paths.sh"
"$root/scripts/install-deps.sh" osslsigncode openssl python3
kServerStartS=30 # the time-stamp server's first answer on a loaded machine

scratch="$(mktemp -d)"
cleanup() {
  [ -z "${server_pid:-}" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "signed-packages: FAIL: $*" >&2; exit 1; }

# Throwaway keys, valid for a day: one signs code, one signs time stamps.
openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 1 -subj "/CN=Vantor updater test signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$scratch/sign.key" -out "$scratch/sign.pem" 2>/dev/null
openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 1 -subj "/CN=Vantor updater test TSA" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,timeStamping" \
  -keyout "$scratch/tsa.key" -out "$scratch/tsa.pem" 2>/dev/null
echo 01 >"$scratch/tsa.serial"
cat >"$scratch/tsa.cnf" <<CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $scratch/tsa.serial
crypto_device = builtin
signer_cert = $scratch/tsa.pem
signer_key = $scratch/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CNF

# An RFC 3161 server: each POSTed query answered by openssl ts -reply.
cat >"$scratch/tsa.py" <<'PY'
import http.server, subprocess, sys
config, port_file = sys.argv[1], sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True)
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_port))
import os; os.rename(port_file + ".part", port_file)
server.serve_forever()
PY
python3 "$scratch/tsa.py" "$scratch/tsa.cnf" "$scratch/port" &
server_pid=$!
for _ in $(seq "$kServerStartS"); do [ -f "$scratch/port" ] && break; sleep 1; done
[ -f "$scratch/port" ] || fail "the time-stamp server did not start"
tsa_url="http://127.0.0.1:$(cat "$scratch/port")/"

"$windows/package.sh" --sign-cert "$scratch/sign.pem" --sign-key "$scratch/sign.key" --timestamp "$tsa_url"

dist="$build/dist"
installer="$dist/vantor-updater-setup.exe"
mkdir -p "$scratch/unzipped"
unzip -q "$dist"/vantor-updater-*-windows-x86_64.zip -d "$scratch/unzipped"
exe="$scratch/unzipped/vantor-updater.exe"

verify() { osslsigncode verify -CAfile "$scratch/sign.pem" -TSA-CAfile "$scratch/tsa.pem" -in "$1" 2>&1; }
for file in "$installer" "$exe"; do
  out="$(verify "$file")" || fail "osslsigncode verify refused ${file##*/}: $out"
  grep -q 'Signature verification: ok' <<<"$out" || fail "${file##*/}: $out"
  grep -q 'Subject: .*CN *= *Vantor updater test signing' <<<"$out" || fail "${file##*/} not signed by the test key: $out"
  grep -q 'Timestamp Server Signature verification: ok' <<<"$out" || fail "${file##*/} has no valid time stamp: $out"
  echo "signed-packages: ${file##*/}: signature and time stamp verified"
done

# One byte of the program changed after signing: the signature no longer holds.
cp "$exe" "$scratch/changed.exe"
size=$(stat -c %s "$scratch/changed.exe")
printf 'X' | dd of="$scratch/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc status=none
if out="$(verify "$scratch/changed.exe")"; then fail "a changed executable passed: $out"; fi
echo "signed-packages: a changed executable is refused"
