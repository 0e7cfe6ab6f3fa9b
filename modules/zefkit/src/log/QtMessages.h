#pragma once

#include <QtGlobal>

#include <cstddef>
#include <string>

class QMessageLogContext;
class QString;

namespace appkit::logger {

// A Qt message in a record holds at most this many bytes of its text.
inline constexpr std::size_t maxQtMessageBytes = 1024;

// Sends every message Qt prints (qDebug to qFatal, Qt's own classes' warnings included) through the log as one
// record of the matching level, its text escaped on one line, instead of raw lines on the standard error. The
// warnings of Qt's SQL query and driver classes ("QSqlQuery::prepare: database not open", "QPSQLDriver::...") are
// DEBUG: the database layer logs the failures they come with. Safe to call more than once; gives the handler that
// was installed before.
QtMessageHandler installQtMessageHandler();

// While the calling thread is quiet, its Qt messages (fatal ones aside) are logged at DEBUG: a caller that reports
// a failure itself, once, hides the driver's warnings of the same failure (Qt's PostgreSQL driver warns of each
// statement it cannot free in a failed transaction). Gives the thread's state before, to be set back.
bool setQtMessagesQuiet(bool quiet);

// The record's text for a Qt message: "Qt: " (or "Qt <category>: " outside the default category) and the text,
// control bytes escaped and cut at maxQtMessageBytes.
std::string qtMessageRecord(const QMessageLogContext& context, const QString& message);

} // namespace appkit::logger
