#include "logging.h"

// Info and debug messages are off unless asked for; warnings are shown as Qt shows them.
Q_LOGGING_CATEGORY(lcLink, "vantor.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTransfer, "vantor.transfer", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWorker, "vantor.worker", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPackage, "vantor.package", QtWarningMsg)
Q_LOGGING_CATEGORY(lcHistory, "vantor.history", QtWarningMsg)
