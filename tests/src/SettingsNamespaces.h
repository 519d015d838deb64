/*
 * Gives a test a complete starting state by filling the YXVOB and Settings documents of an
 * in-memory namespace object. The values describe an idle agent: no self-update, no request
 * running and the option flags off, apart from RebootAllowed. A test that needs something else
 * sets it after the call.
 */
#ifndef SETTINGSNAMESPACES_H
#define SETTINGSNAMESPACES_H

#include "FakeNamespaces.h"

// The agent's two settings documents as a freshly registered agent holds
// them, with made-up but typical values.
inline void fillSettingsNamespaces(FakeNamespaces& ns)
{
    const QSharedPointer<CHIntent> agent = ns.doc(QStringLiteral("YXVOB"));
    agent->amm("IsSelfUpdate", false);
    agent->amm("VOBCompName", "vob-2.4.0.0.vib");
    agent->amm("SelfUpdateStatus", "None");
    agent->amm("OperationRequestor", "OS Administrator");
    agent->amm("YXRYXPID", 0);
    agent->amm("Verify", "autoVerify");
    // The same version as in VOBCompName above; change both together to keep the agent's state
    // consistent.
    agent->amm("ServiceVersion", "2.4.0.0");
    agent->amm("StagingDirectory", "/var/tmp/vob/stagingdirectory");
    // Stored as a number, like the other counts and delays here, so that integer reads work.
    agent->amm("PollingIntervalInMinutes", 30);
    agent->amm("Mode", "ondemand");

    const QSharedPointer<CHIntent> settings = ns.doc(QStringLiteral("Settings"));
    settings->amm("RequestStatus", "Idle");
    settings->amm("UriBaselineVersion", "");
    settings->amm("UriBaseline", "None");
    settings->amm("InstallOrStageOccurredViaMode", "None");
    settings->amm("DirectDeploy", false);
    QSharedPointer<CHIntent> install(new CHIntent());
    for (const char* m : {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"})
        install->amm(m, false);
    // Attached only after its flags are set, so the result does not depend on whether the parent
    // copies the object or shares it.
    settings->amm("InstallationOptions", install);
    QSharedPointer<CHIntent> components(new CHIntent());
    for (const char* m : {"VIZ", "SNMP", "WBEM"})
        components->amm(m, false);
    settings->amm("OptionalComponents", components);
    QSharedPointer<CHIntent> reboot(new CHIntent());
    reboot->amm("Action", "IfNeeded");
    reboot->amm("RebootMessage", "Rebooting this server");
    reboot->amm("DelaySeconds", 60);
    settings->amm("RebootOptions", reboot);
    settings->amm("SaveLogs", false);
    settings->amm("TpmByPassFlag", false);
    settings->amm("IgnoreWarnings", false);
    settings->amm("StageRetryCount", 3);
    settings->amm("EnableMoxQueuedUpdates", false);
    settings->amm("RebootAllowed", true);
}

#endif
