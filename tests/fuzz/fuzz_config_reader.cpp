// Configuration file texts through the reader, as the file import and as the
// bundle import read them: an accepted file yields only records the text
// names, with known upper-case names, trimmed non-empty values and never a
// masked secret; the bundle's reader never yields an internal name.
#include "CCommand.h"
#include "CConfigFileReader.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CNamespaceAccess.h"
#include "FuzzQuietStdout.h"
#include "FuzzScratchFile.h"

#include <QTextCodec>

#include <cstdint>
#include <cstdlib>

namespace {

struct SelfUpdateOnly : CNamespaceAccess
{
    bool getBool(CHOXInterface&, const QString&, const QString&) override { return selfUpdate; }
    bool selfUpdate = false;
};

struct Setup
{
    Setup() : adapter(QString(), false, true), hox(adapter, false)
    {
        CNamespaceAccess::install(&access);
        CCommand::initSetCommandParamHash(user, internal);
    }
    SelfUpdateOnly access;
    CHOXAdapter adapter;
    CHOXInterface hox;
    QHash<QString, int> user, internal;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    setup.access.selfUpdate = size > 0 && (data[0] & 1);
    const QString path = QString::fromStdString(WriteFuzzScratchFile(data, size));
    // Text that is not valid UTF-8 decodes to replacement characters, which
    // a line-wise decoder may place differently: compare values only on
    // valid text.
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(reinterpret_cast<const char*>(data),
                                                                     static_cast<int>(size), &state);
    const bool valid = state.invalidChars == 0 && state.remainingChars == 0;
    for (bool bundle : {false, true}) {
        CConfigFileReader reader(setup.hox, bundle, true);
        QList<QSharedPointer<CHIntent>> records;
        if (!reader.readConfigFileContents(path, records))
            continue;
        for (const auto& r : records) {
            bool ok = false;
            const QString name = r->gs(QStringLiteral("parameter_name"), ok);
            const QString value = r->gs(QStringLiteral("parameter_value"), ok);
            const qlonglong index = r->gll(QStringLiteral("parameter_index"), ok);
            if (name != name.toUpper() || value.isEmpty() || value != value.trimmed())
                std::abort();
            if (value.contains(QStringLiteral("<********>")) || (valid && !text.contains(value)))
                std::abort();
            const bool isUser = setup.user.value(name, -1) == index;
            const bool isInternal = setup.internal.value(name, -1) == index;
            if (!isUser && !(isInternal && !bundle))
                std::abort();
        }
    }
    return 0;
}
