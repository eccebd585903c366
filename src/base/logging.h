#pragma once

#include <QLoggingCategory>

// The reasons behind outcomes. Silent by default; QT_LOGGING_RULES="vantor.*=true" (or the command
// line's --verbose) turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcLink)     // vantor.link: opening, enumeration, hidapi's errors
Q_DECLARE_LOGGING_CATEGORY(lcTransfer) // vantor.transfer: frames, replies, gates
Q_DECLARE_LOGGING_CATEGORY(lcWorker)   // vantor.worker: whole updates and their results
Q_DECLARE_LOGGING_CATEGORY(lcPackage)  // vantor.package: why a package file was refused
Q_DECLARE_LOGGING_CATEGORY(lcHistory)  // vantor.history: the update record
