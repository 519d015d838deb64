// CEsxcliOutputParser: esxcli's installation output into a result.
#ifndef CESXCLIOUTPUTPARSER_H
#define CESXCLIOUTPUTPARSER_H

#include <QHash>
#include <QString>
#include <QtGlobal>

// Turns what esxcli prints after an offline-bundle installation (or a text
// with an "Exit Status: " line) into a result code and an update-result
// message key. Reads text and logs; starts nothing, touches no file.
class CEsxcliOutputParser
{
public:
    // The kind of text given to process(); any other value is refused.
    enum componentType : int { ESXCLI_SOFTWARE_BUNDLE = 0, EXIT_STATUS_TEXT = 1 };

    CEsxcliOutputParser();
    ~CEsxcliOutputParser();

    // 0 when the text gave a result (which may still be a failure code), 1 when refused.
    int process(QString output, componentType type);
    // 1, outputs untouched, unless process() ran since the last clearResults().
    int getDeployResults(int& code, QString& messageKey);
    // The key of the stored result code.
    void calculateMessageId();
    // Stores code as the result and gives its key.
    void calculateMessageId(int code, QString& messageKey);
    // Empties header, attributes and error text; code and key stay.
    void clearResults();

private:
    int extractHeaderString();
    int extractAttributes();
    void calculateDeployResults();
    void extractExitStatusAndCalculateMessageId();
    // The two records of every failure: its message, then the whole output.
    void logFailure(const QString& message);
    // Output not understood: code 7, key "UpdateFailed", the two records.
    void unrecognised(const QString& message);

    QString m_output;
    QString m_header;
    QHash<QString, int> m_headerTable;
    QHash<QString, QString> m_attributes;
    QString m_errorText;
    qint32 m_resultCode;
    QString m_messageKey;
    bool m_processed;
};

#endif
