// CImportConfigCommandExecutor: IMPORTCONFIG.
#ifndef CIMPORTCONFIGCOMMANDEXECUTOR_H
#define CIMPORTCONFIGCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CConfigFileReader.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>

class CHIntent;
class CHOXInterface;

// IMPORTCONFIG: a configuration file read into SET records and applied by
// its SET executor; with "importeverything", or during a self-update, the
// exported system inventory is written back as well.
class CImportConfigCommandExecutor : public CCommandExecutor
{
public:
    CImportConfigCommandExecutor(bool serviceMode, bool quiet, CHOXInterface& hox,
                                 QList<QSharedPointer<CHIntent>> parameters,
                                 QSharedPointer<CCommandExecutor> setExecutor, bool importEverything,
                                 bool applianceTaskSettings);
    ~CImportConfigCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    bool readConfigFileContents(QString path, QList<QSharedPointer<CHIntent>>& records);
    bool isConfigParameterNameValid(QString name, int& id);
    bool isConfigParameterValueValid(int id, QString value);
    int importSystemInventoryNS(CHIntent& inventory);

    // True for the agent's own settings backups, which may restore a staging
    // folder that holds files; every other file is held to the usual rules.
    static bool isOwnBackupFile(const QString& path);

    const QSharedPointer<CCommandExecutor>& setChild() const { return m_setExecutor; }
    bool importsEverything() const { return m_importEverything; }
    bool applianceTaskSettings() const { return m_applianceTaskSettings; }

private:
    void importInventory();

    CHOXInterface& m_interface;
    QList<QSharedPointer<CHIntent>> m_parameters;
    QSharedPointer<CCommandExecutor> m_setExecutor;
    bool m_importEverything;
    bool m_applianceTaskSettings;
    CConfigFileReader m_reader;
};

#endif
