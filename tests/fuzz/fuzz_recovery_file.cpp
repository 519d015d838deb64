// The registration recovery file's text through the recovery step: whatever
// it holds, the step uploads at most the registries and schemas, never posts
// or deletes a provider, and removes the file only after the uploads it owes.
#include "../src/ScriptedRedfish.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "FuzzQuietStdout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void noSleep(int) {}

const char* const kFiles[] = {"VOBRegistryEN_Redfish_zipped.json.gz", "VOBRegistryJP_Redfish_zipped.json.gz",
                              "VOBSchema_Redfish_zipped.json.gz", "VOBSettingsSchema_Redfish_zipped.json.gz",
                              "VOBTasksettings_Redfish_zipped.json.gz",
                              "VOBSystemInventorySchema_Redfish_zipped.json.gz"};

struct Setup
{
    Setup()
    {
        if (!dir.isValid() || !QDir().mkpath(dir.filePath("bin")) || !QDir().mkpath(dir.filePath("schemas")))
            std::abort();
        CGlobal::g_engineTmpDir.setPath(dir.path());
        CGlobal::setSleepHook(noSleep);
        for (const char* name : kFiles) {
            QFile f(dir.filePath(QStringLiteral("schemas/") + name));
            if (!f.open(QIODevice::WriteOnly))
                std::abort();
            f.write("\x1f\x8b gzip bytes as they are");
        }
    }
    QTemporaryDir dir;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    const QString path = setup.dir.filePath("schemas/VOBRegisterSequence.json");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    ScriptedRedfish script;
    // The last byte decides whether the uploads succeed.
    const bool uploadsFail = size > 0 && (data[size - 1] & 1);
    for (int i = 0; i < 10; ++i)
        script.reply(uploadsFail ? 400 : 200, "{}");
    CHOXAdapter adapter(setup.dir.filePath("bin"), false, true);
    adapter.initMsgCtgAndSchema();
    int puts = 0;
    for (const auto& s : script.sent) {
        if (s.method != "PUT")
            std::abort();
        ++puts;
    }
    const bool kept = QFile::exists(path);
    if (puts > 10)
        std::abort();
    if (!kept && puts == 0)
        std::abort(); // removed although nothing was uploaded
    QFile::remove(path);
    return 0;
}
