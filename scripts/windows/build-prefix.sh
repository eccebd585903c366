#!/usr/bin/env bash
# Builds the Windows tool-chain prefix once: SQLite, hidapi (its Windows backend), OpenSSL, libpq
# and a static Qt 5, cross-compiled with MinGW-w64 from Debian's own source packages at pinned
# versions. Steps that finished are not run again, so an interrupted build resumes where it stopped.
#
#   scripts/windows/build-prefix.sh              build into the prefix (nothing to do if complete)
#   scripts/windows/build-prefix.sh --pack FILE  pack the complete prefix as FILE (.tar.xz)
#   scripts/windows/build-prefix.sh --from FILE  unpack FILE as the prefix instead of building
#   scripts/windows/build-prefix.sh --archives   print the archives the sources would come from
#   --mirror URL, --security-mirror URL          the Debian archive and its security archive to
#                                                fetch sources from, instead of this machine's
#
# A complete prefix, built here or unpacked, is checked against what this script builds now
# (scripts/windows/check-prefix.sh) and refused if it differs.
#
# The prefix is VANTOR_WINDOWS_PREFIX, by default ~/.cache/vantor-updater/windows-prefix; sources
# and build folders go to VANTOR_WINDOWS_WORK (by default ~/.cache/vantor-updater/windows-build,
# 2 GB or so, removable once the prefix is complete). JOBS sets make's parallelism (default 2);
# every compiler runs at the lowest priority.
#
# Source packages come through apt-get with a private source list and index in the work folder,
# so /etc/apt is never touched. The archive is the one this machine's own apt sources name.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/paths.sh"
. "$here/recipe.sh"
work="${VANTOR_WINDOWS_WORK:-$cache/windows-build}"
marker="$prefix/vantor-prefix.txt"

mirror=""
security_mirror=""

host=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*"; }
die() { printf 'build-prefix: %s\n' "$*" >&2; exit 1; }

complete() { [ -f "$marker" ]; }

# Rewrites the folder the prefix was built in, where it is written into its files, to where it is now.
relocate() {
  local old new="$prefix"
  old="$(sed -n 's/^built-in: //p' "$marker")"
  [ -n "$old" ] && [ "$old" != "$new" ] || return 0
  log "relocating $old -> $new"
  grep -rlF --include='*.prl' --include='*.pri' --include='*.cmake' --include='*.pc' \
    --include='*.la' --include='qt.conf' "$old" "$prefix" | while IFS= read -r f; do
    sed -i "s|$old|$new|g" "$f"
  done
  sed -i "s|^built-in: .*|built-in: $new|" "$marker"
}

# The archives this machine's apt already uses: "URI suite" for each source it names, one-line
# (sources.list) and deb822 (.sources) alike.
apt_sources() {
  local list parts f
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  for f in "$list" "$parts"/*.list; do
    [ -f "$f" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" || $1 == "deb-src" { print $2, $3 }'
  done
  for f in "$parts"/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush() { if (on) for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print uri[u], suite[s]
                            nu = 0; ns = 0; on = 1 }
         BEGIN { on = 1 }
         /^[[:space:]]*#/ { next }
         /^[[:space:]]*$/ { flush(); next }
         tolower($1) == "uris:" { for (i = 2; i <= NF; i++) uri[++nu] = $i }
         tolower($1) == "suites:" { for (i = 2; i <= NF; i++) suite[++ns] = $i }
         tolower($1) == "enabled:" && tolower($2) == "no" { on = 0 }
         END { flush() }' "$f"
  done
}
# archive_for SUITE: the first archive that serves SUITE on this machine.
archive_for() { apt_sources | awk -v suite="$1" '!found && $2 == suite { print $1; found = 1 }'; }

# The archives the sources come from: named on the command line, or else this machine's.
resolve_archives() {
  [ -n "$mirror" ] || mirror="$(archive_for bookworm)"
  [ -n "$security_mirror" ] || security_mirror="$(archive_for bookworm-security)"
  [ -n "$mirror" ] || die "this machine's apt sources name no archive for bookworm; name one with --mirror URL"
  [ -n "$security_mirror" ] ||
    die "this machine's apt sources name no archive for bookworm-security; name one with --security-mirror URL"
}

action=build
file=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --pack | --from)
      [ -n "${2:-}" ] || die "$1 needs a file name"
      action="${1#--}" file="$2"
      shift 2
      ;;
    --archives)
      action=archives
      shift
      ;;
    --mirror | --security-mirror)
      [ -n "${2:-}" ] || die "$1 needs a URL"
      if [ "$1" = --mirror ]; then mirror="$2"; else security_mirror="$2"; fi
      shift 2
      ;;
    *) die "unknown option $1 (--pack FILE, --from FILE, --archives, --mirror URL, --security-mirror URL)" ;;
  esac
done

case "$action" in
  archives)
    resolve_archives
    echo "archive: $mirror"
    echo "security archive: $security_mirror"
    exit 0
    ;;
  pack)
    complete || die "no complete prefix at $prefix to pack"
    "$here/check-prefix.sh" "$prefix"
    log "packing $prefix into $file"
    tar -C "$prefix" -cf - . | xz -T"$jobs" -6 >"$file.part"
    mv "$file.part" "$file"
    ls -l "$file"
    exit 0
    ;;
  from)
    [ -f "$file" ] || die "--from needs an existing file"
    if complete; then
      log "prefix already complete at $prefix"
      exec "$here/check-prefix.sh" "$prefix"
    fi
    rm -rf "$prefix.part"
    mkdir -p "$prefix.part"
    log "unpacking $file into $prefix"
    xz -dc -T"$jobs" "$file" | tar -C "$prefix.part" -xf -
    [ -f "$prefix.part/vantor-prefix.txt" ] || die "$file holds no complete prefix"
    # Refused before it takes the prefix's place: an older pack is rebuilt, not used.
    "$here/check-prefix.sh" "$prefix.part" || { rm -rf "$prefix.part"; exit 1; }
    rm -rf "$prefix"
    mv "$prefix.part" "$prefix"
    relocate
    exit 0
    ;;
esac

if complete; then
  log "prefix complete at $prefix; nothing to do"
  exec "$here/check-prefix.sh" "$prefix"
fi

# Debian packages the cross build needs (the same script the project's build uses).
"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  libz-mingw-w64-dev tcl dpkg-dev xz-utils

mkdir -p "$prefix" "$work/stamps" "$work/bin"
stamp() { [ -f "$work/stamps/$1" ]; }
done_step() { touch "$work/stamps/$1"; }
run() { nice -n 19 "$@"; }

# Qt's mkspec calls plain x86_64-w64-mingw32-gcc, which Debian points at the win32-threads compiler;
# the posix one goes first on PATH under that name.
for t in gcc g++ c++ cpp; do ln -sf "/usr/bin/$host-$t-posix" "$work/bin/$host-$t"; done
export PATH="$work/bin:$PATH"

# --- Sources -----------------------------------------------------------------------------------
apt_dir="$work/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/none"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=$(id -un)")
if ! stamp sources; then
  resolve_archives
  log "fetching the source packages from $mirror and $security_mirror"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/none" "$work/src"
  cat >"$apt_dir/sources.list" <<EOF
deb-src $mirror bookworm main
deb-src $mirror bookworm-updates main
deb-src $security_mirror bookworm-security main
EOF
  apt-get "${apt_opts[@]}" update -qq
  (cd "$work/src" && for p in "${sources[@]}"; do
    apt-get "${apt_opts[@]}" source --download-only "$p"
  done)
  done_step sources
fi

# Unpacks a source package without Debian's patches (they adapt it to Debian, not to Windows).
unpack() { # name=version folder
  local name="${1%%=*}" version="${1#*=}" dir="$work/$2"
  if [ ! -d "$dir" ]; then
    rm -rf "$dir.part"
    (cd "$work/src" && dpkg-source --skip-patches -x "${name}_${version#*:}.dsc" "$dir.part" >/dev/null)
    mv "$dir.part" "$dir"
  fi
}

# --- SQLite: the amalgamation is generated on the host (tclsh), then compiled for Windows -------
if ! stamp sqlite; then
  log "SQLite"
  unpack "$sqlite_src" sqlite
  mkdir -p "$work/sqlite-host"
  (cd "$work/sqlite-host" && { [ -f Makefile ] || ../sqlite/configure --disable-tcl -q; } &&
    run make -j"$jobs" sqlite3.c sqlite3.h >/dev/null)
  mkdir -p "$prefix/include" "$prefix/lib"
  run $host-gcc -O2 -c "$work/sqlite-host/sqlite3.c" -o "$work/sqlite-host/sqlite3-win.o" \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_SECURE_DELETE
  rm -f "$prefix/lib/libsqlite3.a"
  $host-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite-host/sqlite3-win.o"
  cp "$work/sqlite-host/sqlite3.h" "$work/sqlite/src/sqlite3ext.h" "$prefix/include/"
  done_step sqlite
fi

# --- hidapi: its own CMake build, Windows backend, static ---------------------------------------
if ! stamp hidapi; then
  log "hidapi"
  unpack "$hidapi_src" hidapi
  run cmake -S "$work/hidapi" -B "$work/hidapi-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVANTOR_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DHIDAPI_BUILD_HIDTEST=OFF >/dev/null
  run cmake --build "$work/hidapi-build" -j"$jobs"
  cmake --install "$work/hidapi-build" >/dev/null
  done_step hidapi
fi

# --- OpenSSL: the libraries only, static, for libpq's TLS --------------------------------------
if ! stamp openssl; then
  log "OpenSSL"
  unpack "$openssl_src" openssl
  (cd "$work/openssl" &&
    { [ -f Makefile ] || ./Configure mingw64 no-shared no-tests no-module \
      --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
      --openssldir="$prefix/ssl" >/dev/null; } &&
    run make -j"$jobs" build_libs >/dev/null &&
    make install_dev >/dev/null)
  done_step openssl
fi

# --- libpq: configured for MinGW, built as a static archive ------------------------------------
pq_libs="-lpq -lpgcommon -lpgport -lssl -lcrypto -lsecur32 -lws2_32 -lcrypt32 -lgdi32 -ladvapi32 -luser32 -lshell32"
if ! stamp libpq; then
  log "libpq"
  unpack "$pq_src" postgresql
  (cd "$work/postgresql" &&
    { [ -f GNUmakefile ] || ./configure --host=$host --prefix="$prefix" --with-ssl=openssl \
      --without-readline --without-zlib --without-icu --without-gssapi --without-ldap \
      CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
      LIBS="-lws2_32 -lcrypt32 -lgdi32 -ladvapi32 -luser32" >/dev/null; } &&
    run make -j"$jobs" -C src/interfaces/libpq >/dev/null)
  # On Windows the Makefile links a DLL; the same objects make the static library (without its
  # version resource, which would collide with the executable's own).
  pqdir="$work/postgresql/src/interfaces/libpq"
  # libpq brings a few pthread_* functions of its own for Windows (pthread-win32.o), which would
  # collide with MinGW's winpthread that the posix compiler links: they are renamed in libpq's
  # objects, definitions and calls alike, so libpq keeps using its own.
  rm -rf "$work/libpq-objects" "$prefix/lib/libpq.a"
  mkdir -p "$work/libpq-objects"
  $host-nm --defined-only "$pqdir/pthread-win32.o" |
    awk '$3 ~ /^pthread_/ { print $3, "pq_" $3 }' >"$work/libpq-objects/renames"
  for o in $(ls "$pqdir"/*.o | grep -v 'rc\.o$'); do
    $host-objcopy --redefine-syms="$work/libpq-objects/renames" "$o" "$work/libpq-objects/${o##*/}"
  done
  $host-ar rcs "$prefix/lib/libpq.a" "$work/libpq-objects"/*.o
  cp "$work/postgresql/src/common/libpgcommon_shlib.a" "$prefix/lib/libpgcommon.a"
  cp "$work/postgresql/src/port/libpgport_shlib.a" "$prefix/lib/libpgport.a"
  # pg_config.h too: Qt's driver reads the server version it was built against from it.
  cp "$pqdir/libpq-fe.h" "$pqdir/libpq-events.h" "$work/postgresql/src/include/postgres_ext.h" \
    "$work/postgresql/src/include/pg_config_ext.h" "$work/postgresql/src/include/pg_config.h" \
    "$prefix/include/"
  done_step libpq
fi
if ! stamp libpq-pc; then
  # What the project's pkg_check_modules(libpq) reads; relative to itself, so the prefix can move.
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/libpq.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libpq
Description: PostgreSQL libpq library, static, for Windows
Version: ${pq_src#*=}
Libs: -L\${libdir} $pq_libs
Cflags: -I\${includedir}
EOF
  done_step libpq-pc
fi

# --- Qt 5: qtbase, static, Widgets and Sql (SQLite and PostgreSQL drivers) ----------------------
qt_unused=()
for f in "${qt_features_off[@]}"; do qt_unused+=("-no-feature-$f"); done
if ! stamp qt; then
  log "Qt (the long step)"
  unpack "$qt_src" qtbase
  mkdir -p "$work/qtbase-build"
  if ! stamp qt-configured; then
    (cd "$work/qtbase-build" && run "$work/qtbase/configure" -opensource -confirm-license \
      -platform linux-g++ -xplatform win32-g++ -device-option CROSS_COMPILE=$host- \
      -prefix "$prefix" -static -static-runtime -release \
      -nomake examples -nomake tests -no-pkg-config \
      -no-opengl -no-dbus -no-icu -no-feature-network -no-feature-xml -no-feature-concurrent \
      -no-feature-printer -no-feature-tabletevent -no-feature-vulkan -no-feature-direct2d \
      -sql-sqlite -system-sqlite -sql-psql -no-sql-odbc -no-sql-mysql -no-sql-ibase \
      "${qt_unused[@]}" \
      -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
      -I "$prefix/include" -L "$prefix/lib" \
      SQLITE_LIBS="-lsqlite3" PSQL_LIBS="$pq_libs")
    done_step qt-configured
  fi
  run make -C "$work/qtbase-build" -j"$jobs"
  make -C "$work/qtbase-build" install >/dev/null
  done_step qt
fi

# --- Done: versions and where it was built (for --from to relocate) ----------------------------
cat >"$prefix/bin/qt.conf" <<'EOF'
[Paths]
Prefix=..
EOF
{
  echo "Windows prefix for vantor-updater (x86_64, MinGW-w64 GCC $($host-gcc -dumpversion), posix threads)"
  for p in "${sources[@]}"; do echo "source: $p"; done
  echo "built-in: $prefix"
} >"$marker.part"
mv "$marker.part" "$marker"
log "prefix complete at $prefix ($(du -sh "$prefix" | cut -f1))"
