// Log text of any kind (installer output included) cut into health-log records:
// every record fits, no character is split or lost, and the flags run 1, 2.., 3.
#include "CAuditLog.h"
#include "CGlobal.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: how the rest is read (UTF-8 or raw UTF-16, lone surrogates
    // included) and how much room a piece has.
    const uint8_t mode = data[0];
    ++data;
    --size;
    QString text;
    if (mode & 1) {
        QVector<ushort> units(static_cast<int>(size / 2));
        if (!units.isEmpty())
            std::memcpy(units.data(), data, static_cast<size_t>(units.size()) * 2);
        text = QString::fromUtf16(units.constData(), units.size());
    } else {
        text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    }
    const QString guid = (mode & 2) ? CGlobal::generateUUID() : QString(mode >> 2, QChar(0x00E9));
    const int room = CAuditLog::pieceSize(guid);

    const QStringList pieces = CAuditLog::splitUtf8(text, room);
    if (pieces.isEmpty())
        abort();
    if (pieces.join(QString()) != text)
        abort();
    for (int i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        if (room >= 4 && piece.toUtf8().size() > room)
            abort();
        if (pieces.size() > 1 && piece.isEmpty())
            abort();
        const int flag = CAuditLog::getFlagValue(i + 1, pieces.size());
        if (flag != (i + 1 == pieces.size() ? 3 : i == 0 ? 1 : 2))
            abort();
        const QByteArray installation = CAuditLog::record(piece, guid, flag, false);
        if (room >= 4 && installation.size() > CAuditLog::RECORD_SIZE)
            abort();
        if (CAuditLog::record(piece, guid, flag, true).size() != installation.size() - 2)
            abort();
    }
    return 0;
}
