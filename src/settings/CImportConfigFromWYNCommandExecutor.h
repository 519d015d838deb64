// CImportConfigFromWYNCommandExecutor: IMPORTCONFIGFROMWYN.
#ifndef CIMPORTCONFIGFROMWYNCOMMANDEXECUTOR_H
#define CIMPORTCONFIGFROMWYNCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"
#include "CConfigFileReader.h"

#include <QList>
#include <QSharedPointer>

class CHOXAdapter;
class CHOXInterface;

// IMPORTCONFIGFROMWYN: during a self-update, the agent settings that travel
// in the bundle image, read from the mounted image and applied by SET.
class CImportConfigFromWYNCommandExecutor : public CCommandExecutor
{
public:
    CImportConfigFromWYNCommandExecutor(bool serviceMode, bool quiet, CHOXAdapter& adapter, CHOXInterface& hox,
                                        QList<QSharedPointer<CHIntent>> parameters,
                                        QSharedPointer<CCommandExecutor> setExecutor);
    ~CImportConfigFromWYNCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    bool readConfigFileContents(QString path, QList<QSharedPointer<CHIntent>>& records);
    bool isConfigParameterNameValid(QString name, int& id);
    bool isConfigParameterValueValid(int id, QString value);

    // The configuration file inside an image mounted at mountPoint; empty
    // when the image holds no configuration folder.
    static QString configFilePath(const QString& mountPoint);

    const QSharedPointer<CCommandExecutor>& setChild() const { return m_setExecutor; }

private:
    // Applies the file of a mounted image; 0 only when SET applied it.
    int applyFromImage(const QString& mountPoint);

    CHOXInterface& m_interface;
    CHOXAdapter& m_adapter;
    QList<QSharedPointer<CHIntent>> m_parameters;
    QSharedPointer<CCommandExecutor> m_setExecutor;
    CConfigFileReader m_reader;
};

#endif
