// CYXToolsReport: the status and inventory report.
#ifndef CYXTOOLSREPORT_H
#define CYXTOOLSREPORT_H

#include "CHIntent.h"

#include <QFile>
#include <QList>
#include <QSharedPointer>
#include <QString>

class CHOXAdapter;
class CHOXInterface;

// The agent's status report: one line per status field, then the inventory
// of the last staging or deployment, on the console or into a text file.
// Read-only: it writes nothing into the processor.
class CYXToolsReport
{
public:
    enum FormatType { StagingFormat = 0, DeploymentFormat = 1 };

    CYXToolsReport(CHOXInterface& iface, CHOXAdapter& adapter, QString filePath, bool toFile);
    ~CYXToolsReport();
    CYXToolsReport(const CYXToolsReport&) = delete;
    CYXToolsReport& operator=(const CYXToolsReport&) = delete;

    // ==== Frame (CYXToolsReport.cpp) ====
    void printReportMessage(QString line);
    void displayOneLine(QString label, QString value, bool separator);
    void displayOneLineComponentReport(QString label);
    void initializeReportContent();
    QString getResolutionForMessageID(QString messageName, bool withMessage, bool fromStaging);
    // "%1: %2" with the label filled with '.' and the value with blanks to 40.
    static QString formatLine(const QString& label, const QString& value);

    // ==== Status fields and sequence (CYXToolsReportStatus.cpp) ====
    void printResults(bool applianceMode);
    void readStatusFields(bool applianceMode);
    void displayStatusFields();

    // ==== User action (CYXToolsReportUserAction.cpp) ====
    bool getUserActionNeededFromModeAndState(bool applianceMode, QString& userAction);

    // ==== Inventory (CYXToolsReportInventory.cpp) ====
    bool readInventoryReport(FormatType format);
    void displayInventoryReport(FormatType format);
    void createTypeList(QList<QSharedPointer<CHIntent>> components, QList<QSharedPointer<CHIntent>>& softwareAndDrivers,
                        QList<QSharedPointer<CHIntent>>& firmware);
    void displayComponentList(QString title, QList<QSharedPointer<CHIntent>>& components, FormatType format);

    QSharedPointer<CHIntent> content() const { return m_content; }

    // Whether the agent's service runs (the process check by default); tests
    // put their own answer in. nullptr restores the default.
    using ServiceCheck = bool (*)();
    static void setServiceCheck(ServiceCheck check);

private:
    // The "MessageID" texts of the settings' additional message records.
    QStringList additionalMessageIds();
    // The registry prefix and message name of a full message id.
    static void splitMessageId(const QString& id, QString& prefix, QString& name);
    static bool isOwnRegistry(const QString& prefix);

    CHOXInterface& m_iface;
    CHOXAdapter& m_adapter;
    QSharedPointer<CHIntent> m_content;
    QSharedPointer<CHIntent> m_inventory;
    QString m_requestState;
    QString m_filePath;
    bool m_toFile;
    QFile m_file;
};

#endif
