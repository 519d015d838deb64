// A pid file's first line and a process's executable link and command line,
// as the service manager reads them before it signals anything.
#include "CYXToolsLinuxServiceManager.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // First line: the pid file; the rest: exe link, a NUL, the command line.
    const int lineEnd = bytes.indexOf('\n');
    const QByteArray line = lineEnd < 0 ? bytes : bytes.left(lineEnd);
    const qint64 pid = CYXToolsLinuxServiceManager::pidFromFirstLine(line);
    if (pid < 0 || pid > 0x7fffffff)
        std::abort();
    // Whatever is accepted is a plain decimal number, leading zeros or a sign allowed.
    if (pid > 0) {
        const QString text = QString::fromLatin1(line).trimmed();
        for (int i = 0; i < text.size(); ++i) {
            if (!text.at(i).isDigit() && !(i == 0 && text.at(i) == QLatin1Char('+')))
                std::abort();
        }
    }

    const QByteArray rest = lineEnd < 0 ? QByteArray() : bytes.mid(lineEnd + 1);
    const int split = rest.indexOf('\0');
    const QString exe = QString::fromLocal8Bit(split < 0 ? rest : rest.left(split));
    const QByteArray commandLine = split < 0 ? QByteArray() : rest.mid(split + 1);
    const bool agent = CYXToolsLinuxServiceManager::isAgentServiceIdentity(exe, commandLine);
    if (agent && !exe.startsWith(QStringLiteral("/opt/vob/bin/vob")))
        std::abort();
    return 0;
}
