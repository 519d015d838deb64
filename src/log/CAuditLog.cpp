// CAuditLog: audit records to the system log and in pieces to the health log.
#include "CAuditLog.h"

#include "CGlobal.h"
#include "Kydbox.h"

#include <atomic>
#include <cstring>

#include <syslog.h>

// Turns audit messages and logger text into system log lines and size-limited health log records.
// Construction opens syslog, builds the code types and brings up the health-log channel in the
// order library start, class allocation, feeder registration; m_ready says whether that succeeded.
// A health-log write splits its text, registers the matching code type before each piece and then
// sends the piece as one record. A failed registration clears m_ready, which makes write() set
// everything up again and try once more. Every client call goes through one process-wide function
// table that can be swapped.
const char* const CAuditLog::BB_CLASS_YXVOB = "VOB";

namespace {

const char kSource[] = "src/auditlog";
// Room in a record for the text once the GUID and the separators are in.
const int kRecordTextRoom = 971;
// A descriptor is 96 bytes with the name starting at byte 8, so 87 bytes of name still leave one
// zero byte as terminator.
const int kCodeNameRoom = 87;

const CAuditLog::HealthLogClient kKydboxClient = {
    InitializeKydboxLibrary, TerminateKydboxLibrary, AllocateKydboxClass, RegisterKydboxFeeder,
    UnregisterKydboxFeeder,  SetKydboxFeederCode,    DescribeKydboxCode,  DescribeKydboxField,
    LogKydboxData,
};

// Shared by all CAuditLog objects in the process; atomic so that a swap and a concurrent read
// never see a torn pointer.
std::atomic<const CAuditLog::HealthLogClient*> g_client{&kKydboxClient};

const CAuditLog::HealthLogClient* client()
{
    return g_client.load();
}

void note(int line, const QString& message, CLogger::LogType type = CLogger::INFO)
{
    CGlobal::log(type, kSource, line, message);
}

// Position matters: buildCodeTypes() pairs entry i here with entry i of its own list of members,
// so both lists must change together.
const int kCodeTypeOrder[] = {CAuditLog::COMPONENT_INSTALLATION, CAuditLog::ONDEMAND_LOGS,
                              CAuditLog::SERVICE_LOGS,           CAuditLog::INSTALLER_LOGS,
                              CAuditLog::CRITICAL_EVENT,         CAuditLog::WARNING_EVENT,
                              CAuditLog::INFORMATION};

} // namespace

// Only the pointer is kept, so the table must outlive its use here. The next client call already
// uses the new table: an object that started its library through the old one would terminate
// through the new one.
void CAuditLog::setHealthLogClient(const HealthLogClient* healthLogClient)
{
    g_client.store(healthLogClient ? healthLogClient : &kKydboxClient);
}

// A failed set-up is not reported from here; callers see it through isReady(), and later writes
// attempt the set-up again.
CAuditLog::CAuditLog()
{
    checkPreReqs();
}

CAuditLog::~CAuditLog()
{
    cleanup();
    releaseCodeTypes();
}

// ---- code types and wire forms ----

CAuditLog::BbInitData* CAuditLog::generateBbInitData(int code)
{
    switch (code) {
    case COMPONENT_INSTALLATION:
        return new BbInitData{5, QStringLiteral("VOB Component Installation Logs"), code, false};
    case INFORMATION:
        return new BbInitData{3, QStringLiteral("VOB Information Logs"), code, false};
    case WARNING_EVENT:
        return new BbInitData{2, QStringLiteral("VOB Warning Event"), code, false};
    case CRITICAL_EVENT:
        return new BbInitData{1, QStringLiteral("VOB Critical Event"), code, false};
    case ONDEMAND_LOGS:
        return new BbInitData{5, QStringLiteral("VOB OnDemand Logs"), code, false};
    case SERVICE_LOGS:
        return new BbInitData{5, QStringLiteral("VOB Service Logs"), code, false};
    case INSTALLER_LOGS:
        return new BbInitData{5, QStringLiteral("VOB Installer Logs"), code, false};
    default:
        return nullptr;
    }
}

void CAuditLog::buildCodeTypes()
{
    // A repeated set-up would otherwise leak the previous objects. Rebuilding also resets every
    // registered flag, as a renewed channel needs its code types described again.
    releaseCodeTypes();
    BbInitData** places[] = {&m_componentLogs, &m_onDemandLogs, &m_serviceLogs, &m_installerLogs,
                            &m_criticalEvent, &m_warningEvent, &m_information};
    for (size_t i = 0; i < sizeof(kCodeTypeOrder) / sizeof(kCodeTypeOrder[0]); ++i)
        *places[i] = generateBbInitData(kCodeTypeOrder[i]);
}

// Nulling each slot after the delete makes a second call harmless, which matters because both
// buildCodeTypes() and the destructor come through here.
void CAuditLog::releaseCodeTypes()
{
    for (BbInitData** slot : {&m_componentLogs, &m_onDemandLogs, &m_serviceLogs, &m_installerLogs,
                              &m_criticalEvent, &m_warningEvent, &m_information}) {
        delete *slot;
        *slot = nullptr;
    }
}

// The pointer stays owned by this object and dangles after the next checkPreReqs(), which rebuilds
// all code types. Null for an unknown code.
CAuditLog::BbInitData* CAuditLog::codeTypeData(int code) const
{
    switch (code) {
    case COMPONENT_INSTALLATION:
        return m_componentLogs;
    case INFORMATION:
        return m_information;
    case WARNING_EVENT:
        return m_warningEvent;
    case CRITICAL_EVENT:
        return m_criticalEvent;
    case ONDEMAND_LOGS:
        return m_onDemandLogs;
    case SERVICE_LOGS:
        return m_serviceLogs;
    case INSTALLER_LOGS:
        return m_installerLogs;
    default:
        return nullptr;
    }
}

// The order must match the byte order in record(), since the position in the vector becomes the
// field index in the descriptor. The two-byte flags field exists only for the installation form;
// the fields of size 0 are the zero-terminated strings. An unknown code gets the installation
// form.
const std::vector<CAuditLog::YxryxField>& CAuditLog::fieldsFor(int code)
{
    static const std::vector<YxryxField> installation = {
        {2, 2, "Installation Flags"}, {1, 0, "Installation GUID"}, {1, 0, "Installation Data"}};
    static const std::vector<YxryxField> event = {{1, 0, "Installation GUID"}, {1, 0, "Event Data"}};
    switch (code) {
    case INFORMATION:
    case WARNING_EVENT:
    case CRITICAL_EVENT:
        return event;
    default:
        return installation;
    }
}

// Marks a piece as first (1), middle (2) or last (3); index counts from 1. Three pieces give 1, 2,
// 3.
int CAuditLog::getFlagValue(int index, int count)
{
    // Tested before the first-piece case, so a text that fits in one piece (index 1 of 1) is
    // marked 3, not 1.
    if (index == count)
        return 3;
    if (index == 1)
        return 1;
    return 2;
}

// Any negative code counts as a failure, while a code above 2 has no wording and gives the bare
// prefix.
QString CAuditLog::resultText(const QString& prefix, int resultCode)
{
    if (resultCode == 0)
        return prefix + QStringLiteral(" Installation Success");
    if (resultCode < 0)
        return prefix + QStringLiteral(" Installation Failed");
    if (resultCode == 1)
        return prefix + QStringLiteral(" Installation Success, Reboot Required");
    if (resultCode == 2)
        return prefix + QStringLiteral(" Installation not needed, Upto Date");
    return prefix;
}

namespace {
// Fills the bytes common to code and field descriptors. Bytes 3 to 5 stay zero for the callers to
// set, and only the low byte of the class number and of the code fits.
QByteArray descriptorBase(uint32_t classNumber, int code, const QString& name)
{
    QByteArray d(CAuditLog::DESCRIPTOR_SIZE, '\0');
    d[0] = static_cast<char>(0x84);
    d[1] = static_cast<char>(classNumber & 0xFF);
    d[2] = static_cast<char>(code & 0xFF);
    d[6] = 1;
    // The cut is made on the UTF-8 bytes, not on characters, because it bounds the memcpy below: 8
    // + 87 stays within the 96 bytes.
    const QByteArray text = name.toUtf8().left(kCodeNameRoom);
    std::memcpy(d.data() + 8, text.constData(), static_cast<size_t>(text.size()));
    return d;
}
} // namespace

QByteArray CAuditLog::codeDescriptor(uint32_t classNumber, const BbInitData& data)
{
    QByteArray d = descriptorBase(classNumber, data.code, data.name);
    d[4] = static_cast<char>(data.severity & 0x0F);
    return d;
}

QByteArray CAuditLog::fieldDescriptor(uint32_t classNumber, const BbInitData& data, int index,
                                      const YxryxField& field)
{
    QByteArray d = descriptorBase(classNumber, data.code, QString::fromLatin1(field.name));
    d[0] = static_cast<char>(0x84 | 0x0C);
    d[3] = static_cast<char>(index & 0xFF);
    // Severity sits in the low four bits and field type in the high four: severity 5 with type 2
    // gives 0x25.
    d[4] = static_cast<char>((data.severity & 0x0F) | ((field.type & 0x0F) << 4));
    d[5] = static_cast<char>(field.size & 0xFF);
    return d;
}

// Lays the fields out as fieldsFor() declares them: for non-events two flag bytes, then GUID and
// text, each ended by a zero byte. Events have no flag bytes, so their pieces carry no first or
// last mark.
QByteArray CAuditLog::record(const QString& piece, const QString& guid, int flag, bool isEvent)
{
    QByteArray r;
    if (!isEvent) {
        r.append('\0');
        r.append(static_cast<char>(flag));
    }
    r.append(guid.toUtf8());
    r.append('\0');
    r.append(piece.toUtf8());
    r.append('\0');
    return r;
}

// Subtracting the GUID keeps the largest record within RECORD_SIZE. A 36-byte GUID leaves 935
// bytes of text; with two flag bytes and two terminators the record is 2 + 36 + 1 + 935 + 1 = 975
// of 976 bytes.
int CAuditLog::pieceSize(const QString& guid)
{
    return kRecordTextRoom - guid.toUtf8().size();
}

// Adds whole characters until the next one would pass the limit. With maxBytes 4, a text of
// characters taking 1, 2 and 3 bytes becomes a piece of 3 bytes and another of 3.
QStringList CAuditLog::splitUtf8(const QString& text, int maxBytes)
{
    QStringList pieces;
    // A UTF-8 character takes up to four bytes. From 4 upwards each character fits into an empty
    // piece, so the loop below never emits an empty one.
    if (maxBytes < 4) {
        // No room for every character; never loops.
        pieces << text;
        return pieces;
    }
    QString piece;
    int bytes = 0;
    for (int i = 0; i < text.size();) {
        // A surrogate pair is one character in two QString units; converting the halves separately
        // would corrupt it. An unpaired surrogate is taken as a single unit.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const int units = pair ? 2 : 1;
        const QString character = text.mid(i, units);
        const int size = character.toUtf8().size();
        if (bytes + size > maxBytes) {
            pieces << piece;
            piece.clear();
            bytes = 0;
        }
        piece += character;
        bytes += size;
        i += units;
    }
    // The second condition gives an empty text its one empty piece, so writeToKydbox() still sends
    // a record for it.
    if (!piece.isEmpty() || pieces.isEmpty())
        pieces << piece;
    return pieces;
}

// ---- set-up ----

int CAuditLog::checkPreReqs()
{
    // syslog keeps the ident pointer rather than a copy, which a string literal satisfies for the
    // whole run.
    openlog("auditLog", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);
    buildCodeTypes();
    return kydboxInit();
}

int CAuditLog::kydboxInit()
{
    // A renewal gives back the start it holds, so that the client can try
    // again for its channel.
    if (m_libraryStarted) {
        if (m_ready)
            unregisterWithFeeder();
        terminateKydboxLib();
    }
    // Cleared before the steps, so that an early return leaves the object not ready. If a later
    // step fails, m_libraryStarted stays true and the next renewal or cleanup() gives that start
    // back.
    m_ready = false;
    if (initializeKydboxLib() != 0)
        return 1;
    if (allocateClass() != 0)
        return 1;
    if (registerWithFeeder() != 0)
        return 1;
    m_ready = true;
    return 0;
}

int CAuditLog::initializeKydboxLib()
{
    // Set before the call because terminateKydboxLib() does nothing while the flag is false, and a
    // failed start must be given back too.
    m_libraryStarted = true;
    // Here 0 means failure, the reverse of the register, describe and log calls, where 0 is
    // success.
    if (client()->initialize() == 0) {
        // Without a channel the start is given back at once; a start that is
        // kept would hold the client without a channel for good.
        terminateKydboxLib();
        note(__LINE__, QStringLiteral("InitKydboxLibrary failed"));
        note(__LINE__, QStringLiteral("Initialize kydbox lib failed"), CLogger::ERROR);
        return 1;
    }
    return 0;
}

int CAuditLog::allocateClass()
{
    // Only -1 is a failure; any other answer, 0 included, is taken as the class number.
    const int answer = client()->allocateClass(BB_CLASS_YXVOB);
    if (answer == -1) {
        note(__LINE__, QStringLiteral("AllocateKydboxClass failed"));
        note(__LINE__, QStringLiteral("YXVOB Allocation class Failed"), CLogger::ERROR);
        return 1;
    }
    m_classNumber = static_cast<uint32_t>(answer);
    return 0;
}

int CAuditLog::registerWithFeeder()
{
    // The handle goes to a local first, so a failed registration does not overwrite
    // m_feederHandle.
    uint32_t handle = 0;
    const int answer = client()->registerFeeder(BB_CLASS_YXVOB, m_classNumber, FEEDER_FLAGS,
                                                static_cast<uint32_t>(RECORD_SIZE), &handle);
    if (answer != 0) {
        note(__LINE__, QStringLiteral("RegisterKydboxFeeder failed %1").arg(answer));
        note(__LINE__, QStringLiteral("Feeder Registration failed %1").arg(answer));
        return answer;
    }
    m_feederHandle = handle;
    return 0;
}

int CAuditLog::describeCode(const BbInitData* data)
{
    const QByteArray d = codeDescriptor(m_classNumber, *data);
    const int answer = client()->describeCode(m_feederHandle, d.constData(), static_cast<uint32_t>(d.size()));
    if (answer != 0)
        note(__LINE__, QStringLiteral("DescribeKydboxCode failed %1").arg(answer));
    return answer;
}

int CAuditLog::describeFieldDescriptor(const BbInitData* data, int index, const YxryxField& field)
{
    const QByteArray d = fieldDescriptor(m_classNumber, *data, index, field);
    return client()->describeField(m_feederHandle, d.constData(), static_cast<uint32_t>(d.size()));
}

// An invalid-handle answer triggers one new class allocation and feeder registration, then one
// more attempt. There is no loop, so a second invalid handle is returned to the caller.
int CAuditLog::uploadSingleFieldDescriptor(const BbInitData* data, int index, const YxryxField& field)
{
    int answer = describeFieldDescriptor(data, index, field);
    if (answer == KYDBOX_INVALID_HANDLE) {
        note(__LINE__, QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        m_feederHandle = 0xFFFFFFFFu;
        if (allocateClass() != 0) {
            note(__LINE__, QStringLiteral("UploadFieldDescriptor: DescribeKydboxField failed %1").arg(answer));
            return answer;
        }
        const int registered = registerWithFeeder();
        if (registered != 0) {
            note(__LINE__, QStringLiteral("UploadFieldDescriptor: DescribeKydboxField failed %1").arg(registered));
            return registered;
        }
        // The descriptor is built afresh inside this call, so it carries the class number just
        // allocated instead of the old one.
        answer = describeFieldDescriptor(data, index, field);
    }
    if (answer != 0)
        note(__LINE__, QStringLiteral("UploadFieldDescriptor: DescribeKydboxField failed %1").arg(answer));
    return answer;
}

int CAuditLog::uploadFieldDescriptors(const BbInitData* data)
{
    const std::vector<YxryxField>& fields = fieldsFor(data->code);
    for (size_t i = 0; i < fields.size(); ++i) {
        const int answer = uploadSingleFieldDescriptor(data, static_cast<int>(i), fields[i]);
        if (answer != 0)
            return answer;
    }
    return 0;
}

// logData() takes no code, so the code is chosen on the feeder handle here, before the record is
// sent.
int CAuditLog::setYxvobCode(const BbInitData* data)
{
    const int answer = client()->setFeederCode(m_feederHandle, static_cast<uint32_t>(data->code));
    if (answer != 0)
        note(__LINE__, QStringLiteral("SetKydboxFeederCode failed %1").arg(answer));
    return answer;
}

// Runs the three steps in order and stops at the first failure. logToKydbox() calls it for each
// piece, also when the type is already registered.
bool CAuditLog::registerCodeType(BbInitData* data)
{
    if (!data)
        return false;
    const bool ok = describeCode(data) == 0 && uploadFieldDescriptors(data) == 0
        && setYxvobCode(data) == 0;
    if (ok) {
        data->registered = true;
        return true;
    }
    // This is the signal write() looks at to decide on a renewed set-up. The registered flag is
    // left alone, so a type that succeeded earlier keeps it and its record is still attempted.
    m_ready = false;
    if (!data->registered)
        note(__LINE__, QStringLiteral("Describe code failed."), CLogger::WARN);
    return false;
}

// ---- writing ----

int CAuditLog::logToKydbox(int codeKind, const QString& piece, const QString& guid, int index, int count,
                           bool isEvent)
{
    // For events codeKind is a result code: 0 and 2 go to information, 1 to warning, negative to
    // critical. Otherwise 1, 7 and 8 select a log type, and any other value falls to the component
    // logs.
    const QByteArray data = record(piece, guid, getFlagValue(index, count), isEvent);
    BbInitData* codeType = nullptr;
    QString refusal;
    if (isEvent) {
        if (codeKind == 0) {
            codeType = m_information;
            refusal = QStringLiteral("Registering VOB Code Type for success, failed");
        } else if (codeKind < 0) {
            codeType = m_criticalEvent;
            refusal = QStringLiteral("Registering VOB Code Type for failure, failed");
        } else if (codeKind == 1) {
            codeType = m_warningEvent;
            refusal = QStringLiteral("Registering VOB Code Type for non-critical, failed");
        } else if (codeKind == 2) {
            codeType = m_information;
            refusal = QStringLiteral("Registering VOB Code Type for information, failed");
        }
    } else if (codeKind == 1) {
        codeType = m_componentLogs;
        refusal = QStringLiteral("Registering VOB Code Type for component configuration log, failed");
    } else if (codeKind == 7 && CGlobal::isAutoMode()) {
        codeType = m_serviceLogs;
        refusal = QStringLiteral("Registering VOB Code Type for service log, failed");
    } else if (codeKind == 7) {
        codeType = m_onDemandLogs;
        refusal = QStringLiteral("Registering VOB Code Type for onDemand log, failed");
    } else if (codeKind == 8) {
        codeType = m_installerLogs;
        refusal = QStringLiteral("Registering VOB Code Type for Installer log, failed");
    } else {
        codeType = m_componentLogs;
        refusal = QStringLiteral("Registering VOB Code Type for Installation log, failed");
    }

    // Stays 1, a failure, when no code type matches (an event with code 3, for example) or when
    // the type was never registered.
    int result = 1;
    if (codeType) {
        registerCodeType(codeType);
        if (!codeType->registered)
            note(__LINE__, refusal);
        else
            result = client()->logData(m_feederHandle, data.constData(), static_cast<uint32_t>(data.size()));
    }
    if (result != 0)
        note(__LINE__, QStringLiteral("Failed to Logged the Message to Kydbox with error code %1").arg(result));
    return result;
}

bool CAuditLog::writeToKydbox(int codeKind, QString text, QString guid, bool withResult, const QString& prefix,
                              bool isEvent)
{
    // Only an event has its text replaced by the result sentence; installation records keep the
    // message itself.
    if (isEvent && withResult)
        text = resultText(prefix, codeKind);
    const QStringList pieces = splitUtf8(text, pieceSize(guid));
    int result = 1;
    for (int i = 0; i < pieces.size(); ++i) {
        result = logToKydbox(codeKind, pieces.at(i), guid, i + 1, pieces.size(), isEvent);
        note(__LINE__, QStringLiteral("The return code from Kydbox is: %1").arg(result));
    }
    return result == 0;
}

// With a result, two writes share one GUID, which ties them together: first an event with the
// result sentence, then the message as installation data. If the event fails, the message is not
// sent. Without a result, the message itself is the event and the prefix goes unused.
bool CAuditLog::writeInstallLog(QString message, int resultCode, const QString& prefix, bool withResult)
{
    const QString guid = CGlobal::generateUUID();
    m_guid = guid;
    if (withResult) {
        if (!writeToKydbox(resultCode, message, guid, true, prefix, true))
            return false;
        return writeToKydbox(resultCode, message, guid, false, QString(), false);
    }
    return writeToKydbox(resultCode, message, guid, false, prefix, true);
}

// Renews the whole set-up, including the code types, before writing. The repeated write gets a new
// GUID, so currentGuid() changes.
bool CAuditLog::retryWriteToKydbox(QString message, int resultCode, const QString& prefix, bool withResult)
{
    checkPreReqs();
    if (!m_ready)
        return false;
    return writeInstallLog(message, resultCode, prefix, withResult);
}

bool CAuditLog::writeLogger(QString text, int codeType)
{
    // This call only renews the set-up and reports false; its text is not written, even if the
    // renewal succeeds. The GUID used further down is not stored in m_guid.
    if (!m_ready) {
        checkPreReqs();
        return false;
    }
    return writeToKydbox(codeType, text, CGlobal::generateUUID(), false, QString(), false);
}

bool CAuditLog::writeToSystemLog(QString message, int resultCode, LogTo, QString prefix, bool withResult)
{
    if (withResult)
        message = resultText(prefix, resultCode);
    // The text is an argument, never the format.
    syslog(LOG_INFO, "%s", message.toUtf8().constData());
    return true;
}

bool CAuditLog::write(QString message, int resultCode, const QString& prefix, bool withResult, int destinations,
                      int logTo)
{
    // Both masks must allow a destination. With destinations 1 only the system log is written and
    // the call returns true without touching the health log.
    const int chosen = destinations & m_enabled;
    if ((chosen & SYSTEM_LOG)
        && !writeToSystemLog(message, resultCode, static_cast<LogTo>(logTo), prefix, withResult))
        return false;
    if (!(chosen & KYD_LOG))
        return true;
    if (m_ready) {
        if (writeInstallLog(message, resultCode, prefix, withResult))
            return true;
        // m_ready is read again because writeInstallLog() can clear it through registerCodeType().
        // Still set means the channel stands and the failure is final; cleared means a renewal is
        // worth trying. The retry covers the health log only, so the system log line is not
        // repeated.
        if (m_ready) {
            note(__LINE__, QStringLiteral("Log to Kydbox failed"), CLogger::WARN);
            return false;
        }
    }
    if (retryWriteToKydbox(message, resultCode, prefix, withResult))
        return true;
    note(__LINE__, QStringLiteral("Log to Kydbox failed"), CLogger::WARN);
    return false;
}

// ---- tear-down ----

int CAuditLog::unregisterWithFeeder()
{
    const int answer = client()->unregisterFeeder(m_feederHandle);
    if (answer != 0)
        note(__LINE__, QStringLiteral("UnregisterKydboxFeeder failed %1").arg(answer));
    // Forgotten whatever the answer was, so a handle that was given up is not used again.
    m_feederHandle = 0;
    return answer;
}

void CAuditLog::terminateKydboxLib()
{
    if (!m_libraryStarted)
        return;
    // Cleared before the call so that one start gets one terminate, however often cleanup() or a
    // renewal comes through here.
    m_libraryStarted = false;
    client()->terminate();
}

// The feeder is given up before the library that serves it is terminated. A second call, such as
// the destructor's after an explicit one, finds both flags false and makes no client calls.
void CAuditLog::cleanup()
{
    note(__LINE__, QStringLiteral("In cleanup of AuditLog"));
    closelog();
    if (m_ready)
        unregisterWithFeeder();
    terminateKydboxLib();
    m_ready = false;
}
