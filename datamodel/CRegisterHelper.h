// CRegisterHelper: registers a document class under its name at start-up.
#ifndef CREGISTERHELPER_H
#define CREGISTERHELPER_H

#include "CHIntent.h"

// One static object per document class registers the class under its name,
// so code that only knows the name can build the right subclass.
template <typename T>
class CRegisterHelper
{
public:
    explicit CRegisterHelper(QString className)
        : m_prototype(new T())
    {
        CHIntent::registerClass(className, m_prototype);
    }

    ~CRegisterHelper() { m_prototype.clear(); }

    CRegisterHelper(const CRegisterHelper&) = delete;
    CRegisterHelper& operator=(const CRegisterHelper&) = delete;

private:
    QSharedPointer<CHIntent> m_prototype;
};

#endif
