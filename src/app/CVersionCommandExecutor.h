// CVersionCommandExecutor: VERSION.
#ifndef CVERSIONCOMMANDEXECUTOR_H
#define CVERSIONCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

#include <QString>

class CHOXInterface;

// VERSION: the product name and version, or the version alone. Reads and
// writes nothing.
class CVersionCommandExecutor : public CCommandExecutor
{
public:
    CVersionCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox, bool shortForm);
    ~CVersionCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    bool shortForm() const { return m_shortForm; }

    static const QString kProductName;
    static const QString kVersion;

private:
    bool m_shortForm;
};

#endif
