#ifndef RYXHOOKS_H
#define RYXHOOKS_H
// Answers of the management processor for the deployment-manager run context's
// tests: set the fields, install() them, and read what was published.

#include "CHIntent.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CRyxRestAccess.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <stdexcept>

struct RyxHooks {
    QMap<QString, bool> settingsBool;   // "Settings" members
    QMap<QString, QString> agentString; // "YXVOB" members
    HSharedPtr installationOptions;     // null: none set
    QString user, password;
    int tpm = 1;
    RetCode securityResult = 0;
    QString securityState = QStringLiteral("Production");
    std::mutex publishedLock;
    QList<QPair<QString, QString>> published; // (message id, arguments)
    // Called with each publish, on the publishing thread.
    std::function<void(const QString& id, const QString& args)> onPublish;

    static RyxHooks*& current()
    {
        static RyxHooks* hooks = nullptr;
        return hooks;
    }

    RyxHooks()
    {
        settingsBool[QStringLiteral("DirectDeploy")] = false;
        settingsBool[QStringLiteral("IgnoreWarnings")] = false;
        settingsBool[QStringLiteral("TpmByPassFlag")] = false;
        agentString[QStringLiteral("OperationRequestor")] = QStringLiteral("Self");
        current() = this;
        CRyxRestAccess::Hooks h{};
        h.getBool = [](CHOXInterface&, const QString& ns, const QString& member) {
            if (!current()->settingsBool.contains(member))
                throw std::runtime_error(("Unable to read " + member + " from " + ns + " name space").toStdString());
            return current()->settingsBool.value(member);
        };
        h.getHIntent = [](CHOXInterface&, const QString&, const QString&) { return current()->installationOptions; };
        h.getString = [](CHOXInterface&, const QString&, const QString& member) {
            return current()->agentString.value(member);
        };
        h.setAdditionalMessageID = [](CHOXInterface&, const QString& id, const QString& args, bool) {
            // Under the lock the test takes the list with: the progress
            // thread publishes beside the test.
            std::lock_guard<std::mutex> lock(current()->publishedLock);
            current()->published.append(qMakePair(id, args));
            if (current()->onPublish)
                current()->onPublish(id, args);
            return RetCode(0);
        };
        h.getMoxCredentials = [](CHOXAdapter&, QString& user, QString& password) {
            user = current()->user;
            password = current()->password;
        };
        h.tpmCheck = [](CHOXAdapter&) { return current()->tpm; };
        h.getSecurityStatus = [](CHOXAdapter&, QString& state) {
            state = current()->securityState;
            return current()->securityResult;
        };
        CRyxRestAccess::setHooks(h);
    }

    ~RyxHooks()
    {
        CRyxRestAccess::resetHooks();
        current() = nullptr;
    }

    void setOptions(bool firmwareOnly, bool softwareOnly, bool rewrite, bool downgrade)
    {
        installationOptions = HSharedPtr(new CHIntent());
        installationOptions->amm(QStringLiteral("FirmwareOnly"), firmwareOnly);
        installationOptions->amm(QStringLiteral("SoftwareOnly"), softwareOnly);
        installationOptions->amm(QStringLiteral("Rewrite"), rewrite);
        installationOptions->amm(QStringLiteral("Downgrade"), downgrade);
    }

    QList<QPair<QString, QString>> takePublished()
    {
        std::lock_guard<std::mutex> lock(publishedLock);
        QList<QPair<QString, QString>> out = published;
        published.clear();
        return out;
    }
};

#endif
