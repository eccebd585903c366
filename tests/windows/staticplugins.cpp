// The plug-ins a test may load, linked in where Qt is static: the offscreen platform (the tests run
// without a display) and the SQL drivers of the history and the record.
#ifdef UPDATER_STATIC_QT
#include <QtPlugin>
Q_IMPORT_PLUGIN(QOffscreenIntegrationPlugin)
Q_IMPORT_PLUGIN(QSQLiteDriverPlugin)
Q_IMPORT_PLUGIN(QPSQLDriverPlugin)
#endif
