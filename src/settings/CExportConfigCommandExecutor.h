// CExportConfigCommandExecutor: EXPORTCONFIG and the settings backups.
#ifndef CEXPORTCONFIGCOMMANDEXECUTOR_H
#define CEXPORTCONFIGCOMMANDEXECUTOR_H

#include "CCommandExecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CHOXInterface;

// Writes the agent's settings as a configuration file: a bracketed SET
// parameter name on one line and its value on the next. Serves the
// EXPORTCONFIG command and the settings backups; a full export also carries
// the self-update and request state and writes the system inventory into
// the staging directory.
class CExportConfigCommandExecutor : public CCommandExecutor
{
public:
    CExportConfigCommandExecutor(bool serviceMode, bool quiet, bool settingsBackup, CHOXInterface& hox,
                                 QList<QSharedPointer<CHIntent>> parameters, bool exportEverything);
    ~CExportConfigCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    QString formConfigFileName();
    QString formForceOptions();
    QString formOptionalComponents();
    void fillRebootOptions(QString& fileText, QString& listing);
    int exportSystemInventoryNS();

    bool isSettingsBackup() const { return m_settingsBackup; }
    bool exportsEverything() const { return m_exportEverything; }
    const QList<QSharedPointer<CHIntent>>& parameters() const { return m_parameters; }

    // The listing row of a setting: the label filled with "." and the value
    // with blanks, each to 50 characters.
    static QString listingRow(const QString& label, const QString& value);

private:
    // Appends one entry, and its row when label is given; a value that would
    // break the file's line structure is left out with an ERROR.
    void appendEntry(QString& fileText, QString& listing, const QString& name, const QString& value,
                     const QString& label);
    // The path the first record names, or the dated default.
    QString targetPath();
    // Writes a backup through a fresh file and a rename in a folder for root
    // alone; the command's own file is written in place.
    bool writeConfigFile(const QString& path, const QString& text);

    bool m_settingsBackup;
    bool m_exportEverything;
    QList<QSharedPointer<CHIntent>> m_parameters;
    CHOXInterface& m_interface;
};

#endif
