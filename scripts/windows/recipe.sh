# Sourced by build-prefix.sh and check-prefix.sh: what the prefix is built from and with, so a
# prefix made from an older state of these lines is recognised and refused.
# shellcheck shell=bash

# Exact source versions: the index can list a version the archive no longer holds.
qt_src=qtbase-opensource-src=5.15.8+dfsg-11+deb12u3
sqlite_src=sqlite3=3.40.1-2+deb12u2
hidapi_src=hidapi=0.13.1-1
openssl_src=openssl=3.0.17-1~deb12u2
pq_src=postgresql-15=15.18-0+deb12u1
sources=("$qt_src" "$sqlite_src" "$hidapi_src" "$openssl_src" "$pq_src")

# The compiler's major version: a static libstdc++ from another GCC does not link with this one's.
gcc_major=12

# Parts of Qt nothing in the program or its tests uses, left out to shorten the longest step.
# textmarkdownreader is not among them: Qt's configure keeps it whatever it is told.
qt_features_off=(graphicsview textodfwriter mdiarea dockwidget wizard undocommand colordialog
  fontdialog statemachine systemtrayicon movie textmarkdownwriter lcdnumber dial keysequenceedit
  columnview splashscreen toolbox pdf)
# Parts of Qt the program needs that an earlier prefix left out: QDateEdit (the bench's report
# period) needs both.
qt_features_on=(calendarwidget datetimeedit)
# What Qt's configure records with the static, release build and its SQL drivers.
qt_config=(static static_runtime release)
qt_plugins=(sqldrivers/libqsqlite.a sqldrivers/libqsqlpsql.a platforms/libqwindows.a
  platforms/libqoffscreen.a styles/libqwindowsvistastyle.a)
prefix_libraries=(libsqlite3.a libhidapi.a libssl.a libcrypto.a libpq.a libpgcommon.a libpgport.a
  pkgconfig/libpq.pc)
