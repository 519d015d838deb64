#ifndef REPORTNAMESPACES_H
#define REPORTNAMESPACES_H

#include "FakeNamespaces.h"

#include <QMap>

// The in-memory namespaces as the report reads them: child documents and
// lists that are absent come back null or empty (as from the cache), and the
// processor's clock, security state and expanded collections are scripted.
class ReportNamespaces : public FakeNamespaces
{
public:
    QSharedPointer<CHIntent> getHIntent(CHOXInterface&, const QString& ns, const QString& member) override
    {
        bool ok = false;
        return doc(ns)->gh(member, ok);
    }
    QList<QSharedPointer<CHIntent>> getHIntentList(CHOXInterface&, const QString& ns, const QString& member) override
    {
        bool ok = false;
        return doc(ns)->ghl(member, ok);
    }
    int getInteger(CHOXInterface&, const QString& ns, const QString& member) override
    {
        bool ok = false;
        const int v = doc(ns)->gi(member, ok);
        if (!ok)
            throw std::runtime_error("Unable to read integer");
        return v;
    }
    bool hasMember(CHOXInterface&, const QString& ns, const QString& member) override
    {
        return doc(ns)->hasMember(member);
    }
    RetCode getUpdateMode(CHOXInterface&) override { return updateMode; }
    QString getMoxCurrentTime(CHOXInterface&) override { return moxTime; }
    RetCode executeRawGetCommand(CHOXAdapter&, const QString& uri, QSharedPointer<CHIntent>& out) override
    {
        gets << uri;
        if (!collections.contains(uri))
            return 1;
        out = CHIntent::toHIntentFromJson(collections.value(uri));
        return 0;
    }
    RetCode getSecurityStatus(CHOXAdapter&, QString& state) override
    {
        if (securityResult == 0)
            state = securityState;
        return securityResult;
    }

    QString moxTime;
    QString securityState = QStringLiteral("Production");
    RetCode securityResult = 0;
    QMap<QString, QString> collections; // uri -> JSON text of the reply
    QStringList gets;
};

#endif
