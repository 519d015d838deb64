// What the service commands share.
#ifndef SERVICECOMMANDSUPPORT_H
#define SERVICECOMMANDSUPPORT_H

#include "CAuditLog.h"
#include "CGlobal.h"
#include "CYXToolsServiceManager.h"

#include <QString>

#include <stdexcept>

// What the start, stop, register and deregister executors share.
namespace ServiceCommand {

enum Status : int { Running = 8, Stopped = 9, NotRegistered = 10, StartPending = 12, StopPending = 13 };

inline bool same(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Whether a request in state lets the service be started, stopped or
// registered: no deploy step is running, or the running one will carry on
// in a new service (a self-update's install).
inline bool stateAllows(const QString& state, bool selfUpdate, bool activatingAllowed)
{
    return same(state, "Pending") || (activatingAllowed && same(state, "Activating")) ||
           !state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive) || (same(state, "Installing") && selfUpdate);
}

// The audit event of a service command, to the system log and the health log.
inline void audit(const QString& text)
{
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postEventLog(text, 0, QString(), false, CAuditLog::ALL_LOGS, CAuditLog::LOG_TO_DEFAULT);
}

inline void requireManager(const CYXToolsServiceManagerSharedPtr& manager)
{
    if (!manager)
        throw std::runtime_error("Uninitialized pointer of type CYXToolsServiceManagerSharedPtr");
}

} // namespace ServiceCommand

#endif
