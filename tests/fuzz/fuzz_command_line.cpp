// Command line: the parser and every command's parameter checks on arbitrary
// text. Runs in a scratch folder of its own, since EXPORTCONFIG creates the
// folder a relative path names while it checks.
#include "CCommand.h"
#include "CCommandLineParser.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "FuzzQuietStdout.h"

#include <QDir>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>

namespace {

std::string g_scratch;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// Qt warns about every file name with a NUL in it; keep the output readable.
void dropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

void enterScratchFolder()
{
    char tmpl[] = "/tmp/fuzzcmdlineXXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
        std::abort();
    g_scratch = tmpl;
    std::atexit([] {
        if (chdir("/") == 0)
            nftw(g_scratch.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    });
}

// EXPORTCONFIG may only create folders inside the scratch folder.
bool staysInScratch(const QString& parameterText)
{
    const QString path = parameterText.trimmed();
    return !path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1String("..")) &&
           !path.startsWith(QLatin1Char('~'));
}

void checkRecord(const QSharedPointer<CHIntent>& record, int id)
{
    bool ok = false;
    if (!record || record->getName() != QLatin1String("command") || record->gll(QStringLiteral("command_index"), ok) != id)
        std::abort();
    const QSharedPointer<CHIntent> parameters = record->gh(QStringLiteral("parameters"), ok);
    if (!parameters)
        std::abort();
    for (const QSharedPointer<CHIntent>& p : parameters->ghl(QStringLiteral("parameter"), ok)) {
        bool has = false;
        p->gs(QStringLiteral("parameter_name"), has);
        if (!has)
            std::abort();
        p->gs(QStringLiteral("parameter_value"), has);
        if (!has)
            std::abort();
        const qlonglong index = p->gll(QStringLiteral("parameter_index"), has);
        if (!has || (id == 6 ? (index < 1 || index > 27) : index != -1))
            std::abort();
    }
}

// Whatever the parser would take as the password never survives the mask.
void checkMask(const QString& text)
{
    for (const QString& token : CGlobal::maskCommandPasswords(text).split(QLatin1Char(' '))) {
        const int equals = token.indexOf(QLatin1Char('='));
        if (equals >= 0 && token.left(equals).compare(QLatin1String("MOXPASSWORD"), Qt::CaseInsensitive) == 0 &&
            token.mid(equals + 1) != QLatin1String("<********>"))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool ready = false;
    static CHOXAdapter* adapter = nullptr;
    static CHOXInterface* hox = nullptr;
    if (!ready) {
        qInstallMessageHandler(&dropQtMessages);
        enterScratchFolder();
        adapter = new CHOXAdapter(QString(), false, true);
        hox = new CHOXInterface(*adapter, false);
        ready = true;
    }
    if (size == 0)
        return 0;

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    checkMask(text);

    // The parser on the whole text, unless it names EXPORTCONFIG with a path
    // outside the scratch folder.
    QStringList pieces = text.split(QLatin1Char(' '));
    const QString word = pieces.takeFirst().mid(1).trimmed().toUpper();
    if (word != QLatin1String("EXPORTCONFIG") || staysInScratch(pieces.join(QLatin1Char(' ')))) {
        CCommandLineParser parser(*hox);
        const bool accepted = parser.parseCommandLine(text);
        const QSharedPointer<CHIntent> record = parser.getCommandHIntent();
        if (accepted != !record.isNull())
            std::abort();
        if (record) {
            bool ok = false;
            const int parsed = record->gi(QStringLiteral("command_index"), ok);
            checkRecord(record, parsed);
            // The entry point's look-up of the command word, which decides the run's lock, names the same command.
            if (CCommandLineParser::commandIdOf(text) != parsed)
                std::abort();
        }
    }

    // Every id, internal ones included, on the text after the first byte.
    const int id = static_cast<int>(data[0] % 29) - 1;
    const QString rest = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)).trimmed();
    if (id == 8 && !staysInScratch(rest))
        return 0;
    CCommand command(id, QStringLiteral("WORD"), rest, *hox);
    if (command.validateParameterAndValues())
        checkRecord(command.commandHIntent(), id);
    else if (command.commandHIntent()->hasMember(QStringLiteral("command_name")))
        std::abort();
    return 0;
}
