#!/usr/bin/env bash
# Builds the Windows tool-chain prefix once: SQLite, hidapi (its Windows backend), OpenSSL, libpq
# and a static Qt 5, cross-compiled with MinGW-w64 from Debian's own source packages at pinned
# versions. Steps that finished are not run again, so an interrupted build resumes where it stopped.
#
#   scripts/windows/build-prefix.sh              build into the prefix (nothing to do if complete)
#   scripts/windows/build-prefix.sh --pack FILE  pack the complete prefix as FILE (.tar.xz)
#   scripts/windows/build-prefix.sh --from FILE  unpack FILE as the prefix instead of building
#
# The prefix is VANTOR_WINDOWS_PREFIX, by default ~/.cache/vantor-updater/windows-prefix; sources
# and build folders go to VANTOR_WINDOWS_WORK (by default ~/.cache/vantor-updater/windows-build,
# 2 GB or so, removable once the prefix is complete). JOBS sets make's parallelism (default 2);
# every compiler runs at the lowest priority.
#
# Source packages come through apt-get with a private source list and index in the work folder,
# so /etc/apt is never touched.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/paths.sh"
work="${VANTOR_WINDOWS_WORK:-$cache/windows-build}"
marker="$prefix/vantor-prefix.txt"

# Exact source versions: the index can list a version the archive no longer holds.
qt_src=qtbase-opensource-src=5.15.8+dfsg-11+deb12u3
sqlite_src=sqlite3=3.40.1-2+deb12u2
hidapi_src=hidapi=0.13.1-1
openssl_src=openssl=3.0.17-1~deb12u2
pq_src=postgresql-15=15.18-0+deb12u1
mirror="${VANTOR_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${VANTOR_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"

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

case "${1:-}" in
  --pack)
    [ -n "${2:-}" ] || die "--pack needs a file name"
    complete || die "no complete prefix at $prefix to pack"
    log "packing $prefix into $2"
    tar -C "$prefix" -cf - . | xz -T"$jobs" -6 >"$2.part"
    mv "$2.part" "$2"
    ls -l "$2"
    exit 0
    ;;
  --from)
    [ -n "${2:-}" ] && [ -f "$2" ] || die "--from needs an existing file"
    if complete; then log "prefix already complete at $prefix"; exit 0; fi
    rm -rf "$prefix.part"
    mkdir -p "$prefix.part"
    log "unpacking $2 into $prefix"
    xz -dc -T"$jobs" "$2" | tar -C "$prefix.part" -xf -
    [ -f "$prefix.part/vantor-prefix.txt" ] || die "$2 holds no complete prefix"
    rm -rf "$prefix"
    mv "$prefix.part" "$prefix"
    relocate
    exit 0
    ;;
  "") ;;
  *) die "unknown option $1 (--pack FILE, --from FILE)" ;;
esac

if complete; then
  log "prefix complete at $prefix; nothing to do"
  exit 0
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
  log "fetching the source packages"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/none" "$work/src"
  cat >"$apt_dir/sources.list" <<EOF
deb-src $mirror bookworm main
deb-src $mirror bookworm-updates main
deb-src $security_mirror bookworm-security main
EOF
  apt-get "${apt_opts[@]}" update -qq
  (cd "$work/src" && for p in "$qt_src" "$sqlite_src" "$hidapi_src" "$openssl_src" "$pq_src"; do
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
# Parts of Qt nothing in the program or its tests uses, left out to shorten the longest step. Not
# the calendar widget: QDateEdit (the bench's report period) needs it.
qt_unused=()
for f in graphicsview textodfwriter mdiarea dockwidget wizard undocommand \
  colordialog fontdialog statemachine systemtrayicon movie textmarkdownreader textmarkdownwriter \
  lcdnumber dial keysequenceedit columnview splashscreen toolbox pdf; do
  qt_unused+=("-no-feature-$f")
done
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
  for p in "$qt_src" "$sqlite_src" "$hidapi_src" "$openssl_src" "$pq_src"; do echo "source: $p"; done
  echo "built-in: $prefix"
} >"$marker.part"
mv "$marker.part" "$marker"
log "prefix complete at $prefix ($(du -sh "$prefix" | cut -f1))"
