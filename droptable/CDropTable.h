#ifndef CDROPTABLE_H
#define CDROPTABLE_H

#include <QObject>
#include <QString>
#include <QStringList>

// The parsed command line of the table-drop tool; slot_start does the one
// drop or reset and ends the process.
class CDropTable : public QObject
{
    Q_OBJECT

public:
    CDropTable(int argc, char** argv);

    QString databaseFile() const;
    QStringList tableArguments() const;
    bool argumentsAccepted() const;
    bool resetMode() const;

public slots:
    void slot_start();

private:
    QString m_databaseFile;
    QStringList m_tableArguments;
    bool m_argumentsAccepted = false;
    bool m_resetMode = false;
};

#endif
