// The agent's two settings documents of any content, as the processor hands
// them over: the settings backup either refuses them (a member it cannot
// read) or writes a file whose lines a reader takes back exactly as entries,
// a name line "[<NAME>]" followed by one value line, and nothing else.
#include "CCommandExecutorFactory.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "FuzzQuietStdout.h"
#include "FuzzWorkingFolder.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

// The documents of the input, read as the cache reads them.
class Documents : public CNamespaceAccess
{
public:
    HSharedPtr agent;
    HSharedPtr settings;

    const CHIntent& of(const QString& ns) const { return ns == QLatin1String("YXVOB") ? *agent : *settings; }
    [[noreturn]] static void missing() { throw std::runtime_error("unreadable member"); }

    QString getString(CHOXInterface&, const QString& ns, const QString& member) override
    {
        bool ok = false;
        const QString v = of(ns).gs(member, ok);
        if (!ok)
            missing();
        return v;
    }
    bool getBool(CHOXInterface&, const QString& ns, const QString& member) override
    {
        bool ok = false;
        const bool v = of(ns).gb(member, ok);
        if (!ok)
            missing();
        return v;
    }
    int getInteger(CHOXInterface&, const QString& ns, const QString& member) override
    {
        bool ok = false;
        const int v = of(ns).gi(member, ok);
        if (!ok)
            missing();
        return v;
    }
    HSharedPtr getHIntent(CHOXInterface&, const QString& ns, const QString& member) override
    {
        bool ok = false;
        return of(ns).gh(member, ok);
    }
    int getYXToolsSystemInventoryNS(CHOXInterface&, CYXToolsSystemInventoryNS&) override { return 1; }
};

struct Setup
{
    FuzzWorkingFolder folder;
    CHOXAdapter adapter {QString(), false, true};
    CHOXInterface hox {adapter, false};
    Documents documents;
    Setup() { CNamespaceAccess::install(&documents); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const HSharedPtr parsed = CHIntent::toHIntentFromJson(text);
    if (!parsed)
        return 0;
    bool ok = false;
    setup.documents.agent = parsed->gh(QStringLiteral("YXVOB"), ok);
    setup.documents.settings = parsed->gh(QStringLiteral("Settings"), ok);
    if (!setup.documents.agent || !setup.documents.settings)
        return 0;
    // Every export is full: all entries are formed.
    const QString path = setup.folder.dir.path() + QStringLiteral("/backup_cfg.dat");
    QFile::remove(path);
    const auto exporter =
        CCommandExecutorFactory::formExportConfigCommandExecutorObject(false, true, QStringLiteral("backup_cfg.dat"),
                                                                       setup.hox, true);
    // A member that cannot be read ends the export; only the inventory's own
    // read comes after the file is written.
    try {
        if (exporter->execute() != 0)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray content = file.readAll();
    if (content.contains('\r') || (!content.isEmpty() && !content.endsWith('\n')))
        std::abort();
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast();
    if (lines.size() % 2 != 0)
        std::abort();
    for (int i = 0; i < lines.size(); ++i) {
        const bool nameLine = lines.at(i).startsWith("[<") && lines.at(i).endsWith(">]");
        if (nameLine != (i % 2 == 0) || (i % 2 == 1 && lines.at(i).startsWith("[<")))
            std::abort();
    }
    return 0;
}
