// CConfigFileReader: a configuration file into SET parameter records.
#ifndef CCONFIGFILEREADER_H
#define CCONFIGFILEREADER_H

#include "CHIntent.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>

class CCommandExecutor;
class CHOXInterface;

// Reads a configuration file as the export writes it into SET parameter
// records. The file import and the bundle import share every rule; they
// differ in who may be named and whether the value rules speak.
class CConfigFileReader
{
public:
    // userNamesOnly: internal parameter names refuse the file (the bundle's
    // file comes from outside the agent). quietRules: the SET value rules
    // keep their console messages to themselves.
    CConfigFileReader(CHOXInterface& hox, bool userNamesOnly, bool quietRules);

    bool readConfigFileContents(QString path, QList<QSharedPointer<CHIntent>>& records);
    bool isConfigParameterNameValid(QString name, int& id);
    bool isConfigParameterValueValid(int id, QString value);

    // Hands the records to SET, runs it and tells the outcome through the
    // importing executor; SET's result.
    static int applyThroughSet(CCommandExecutor& importer, CCommandExecutor& set,
                               const QList<QSharedPointer<CHIntent>>& records);

private:
    CHOXInterface& m_hox;
    bool m_userNamesOnly;
    bool m_quietRules;
    QHash<QString, int> m_userParams;
    QHash<QString, int> m_internalParams;
};

#endif
