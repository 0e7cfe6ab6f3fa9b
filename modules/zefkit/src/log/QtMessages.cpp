#include "log/QtMessages.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QString>

#include <cstring>

namespace appkit::logger {

namespace {

SeverityLevel levelOf(QtMsgType type)
{
    switch (type)
    {
    case QtDebugMsg:
        return SeverityLevel::DEBUG;
    case QtInfoMsg:
        return SeverityLevel::INFO;
    case QtWarningMsg:
        return SeverityLevel::WARNING;
    case QtCriticalMsg:
        return SeverityLevel::ERROR;
    case QtFatalMsg:
        return SeverityLevel::FATAL;
    }
    return SeverityLevel::WARNING;
}

// Qt's SQL classes warn of each call on a connection that is not open, besides the error the call gives: the
// database layer logs that failure (and an outage once), so these add a record per statement and say nothing new.
bool isSqlDriverWarning(QtMsgType type, const QString& message)
{
    if (type != QtWarningMsg)
    {
        return false;
    }
    static const char* const prefixes[] = {"QSqlQuery::", "QPSQLDriver::", "QPSQLResult::", "QSQLiteDriver::",
                                           "QSQLiteResult::"};
    for (const char* prefix : prefixes)
    {
        if (message.startsWith(QLatin1String(prefix)))
        {
            return true;
        }
    }
    return false;
}

// A record that makes Qt print (a sink's own Qt call) must not come back here.
thread_local bool inHandler = false;
thread_local bool quietThread = false;

void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (inHandler)
    {
        return;
    }
    inHandler = true;
    const bool quiet = type != QtFatalMsg && (quietThread || isSqlDriverWarning(type, message));
    APPKIT_LOG(quiet ? SeverityLevel::DEBUG : levelOf(type)) << qtMessageRecord(context, message);
    inHandler = false;
    // Qt ends the process itself after a fatal message.
}

} // namespace

std::string qtMessageRecord(const QMessageLogContext& context, const QString& message)
{
    std::string record = "Qt";
    if (context.category != nullptr && std::strcmp(context.category, "default") != 0)
    {
        record += ' ';
        record += strings::escapedForLog(context.category, 64);
    }
    record += ": ";
    record += strings::escapedForLog(strings::toUtf8(message), maxQtMessageBytes);
    return record;
}

bool setQtMessagesQuiet(bool quiet)
{
    const bool before = quietThread;
    quietThread = quiet;
    return before;
}

QtMessageHandler installQtMessageHandler()
{
    return qInstallMessageHandler(handleQtMessage);
}

} // namespace appkit::logger
