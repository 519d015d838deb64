// The executor base: construction, the operator's messages and the base gate.
#include "CCommandExecutor.h"

#include "CGlobal.h"

#include <stdexcept>

CCommandExecutor::CCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox)
    : serviceMode(serviceMode), quiet(quiet), hoxInterface(&hox)
{
}

CCommandExecutor::~CCommandExecutor() = default;

void CCommandExecutor::setParameterList(QList<QSharedPointer<CHIntent>>)
{
}

bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

void CCommandExecutor::printUserMessage(QString message, bool simplify, bool newline, MsgType type, int auditCode)
{
    // Emptiness is judged on the text as given: blanks still make a line.
    if (message.isEmpty())
        return;
    if (simplify)
        message = message.simplified();
    if (!serviceMode && !quiet)
        CGlobal::printOnConsole(message, newline);
    switch (type) {
    case information:
        CGlobal::log(CLogger::INFO, "src/commandexecutor", __LINE__, message, auditCode);
        break;
    case error:
        CGlobal::log(CLogger::ERROR, "src/commandexecutor", __LINE__, message, 0);
        break;
    case warning:
        CGlobal::log(CLogger::WARN, "src/commandexecutor", __LINE__, message, 0);
        break;
    case consoleOnly:
        break;
    }
}
