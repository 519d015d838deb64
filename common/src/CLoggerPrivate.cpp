// CLoggerPrivate: writing records to registered files, banners and health-log buffering.
#include "CLoggerPrivate.h"

#include <QLocale>

#include <algorithm>
#include <atomic>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

const QString CLoggerPrivate::BUILD_VERSION = QStringLiteral("2.4.0.0.\"33\".2613.x64");
const QString CLoggerPrivate::TIME_STAMP_FORMAT = QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap");

namespace {
const QLatin1Char LF('\n');
std::atomic<CLoggerPrivate::AuditLogFactory> g_auditLogFactory{nullptr};

void writeUtf8(QFile* file, const QString& text)
{
    file->write(text.toUtf8());
}

// Copies text to out as bytes and tells whether it was plain ASCII, whose
// UTF-8 is one byte a unit; for any other text out holds scrap.
bool copyAscii(char* __restrict out, QStringView text)
{
    const ushort* __restrict units = reinterpret_cast<const ushort*>(text.utf16());
    const int size = static_cast<int>(text.size());
    ushort seen = 0;
    for (int i = 0; i < size; ++i) {
        seen |= units[i];
        out[i] = static_cast<char>(units[i]);
    }
    return seen < 0x80;
}

// Copies text to out as bytes and tells whether text is a line as it stands:
// not empty, plain ASCII, without a line feed and without white space at its
// ends. One pass over the units does all, so that a long record's text is read
// from memory once; for any other text out holds scrap.
bool copyWholeLine(char* __restrict out, QStringView text)
{
    const ushort* __restrict units = reinterpret_cast<const ushort*>(text.utf16());
    const int size = static_cast<int>(text.size());
    // The ends are looked at after the copy, when their units are in the cache.
    auto plainEnds = [&] { return !QChar::isSpace(units[0]) && !QChar::isSpace(units[size - 1]); };
    if (size == 0)
        return false;
#ifdef __SSE2__
    if (size >= 16) {
        // 16 units a step; the last step ends at the text's end, over units
        // already copied, so that no unit is left for a unit-by-unit loop.
        const __m128i feed = _mm_set1_epi16('\n');
        __m128i seen = _mm_setzero_si128();
        __m128i feeds = _mm_setzero_si128();
        for (int i = 0;; i += 16) {
            i = std::min(i, size - 16);
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
            seen = _mm_or_si128(seen, _mm_or_si128(low, high));
            feeds = _mm_or_si128(feeds, _mm_or_si128(_mm_cmpeq_epi16(low, feed), _mm_cmpeq_epi16(high, feed)));
            // Units past 0x7f give wrong bytes here, but such text is refused below.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
            if (i == size - 16)
                break;
        }
        const __m128i beyondAscii = _mm_and_si128(seen, _mm_set1_epi16(static_cast<short>(0xff80)));
        const bool ascii = _mm_movemask_epi8(_mm_cmpeq_epi16(beyondAscii, _mm_setzero_si128())) == 0xffff;
        return ascii && _mm_movemask_epi8(feeds) == 0 && plainEnds();
    }
#endif
    return copyAscii(out, text) && !text.contains(LF) && plainEnds();
}

// Cuts text into lines: split at every line feed, each piece (an empty one
// too) in chunks of width UTF-16 units, each chunk trimmed of white space at
// both ends and handed to line. A chunk that whole takes (it holds no line
// feed and needs no trimming) is a line that whole has written itself. The
// text is read once, a chunk at a time and never by copying what follows it,
// so a long record costs time in proportion to its length.
template <typename Line, typename Whole>
void cutLines(const QString& text, int width, Line line, Whole whole)
{
    const QStringView all(text);
    const int size = text.size();
    int at = 0;
    bool pieceBegins = true;
    for (;;) {
        const int length = std::min(width, size - at);
        const QStringView chunk = all.mid(at, length);
        const bool taken = whole(chunk);
        const int feed = taken ? -1 : static_cast<int>(chunk.indexOf(LF));
        if (feed < 0) {
            if (!taken)
                line(chunk.trimmed());
            at += length;
            if (at == size)
                return;
            pieceBegins = false;
        } else {
            // A piece that filled its last chunk exactly has no chunk left before its feed.
            if (feed > 0 || pieceBegins)
                line(all.mid(at, feed).trimmed());
            at += feed + 1;
            pieceBegins = true;
        }
    }
}
}

CLoggerPrivate::CLoggerPrivate()
    : m_healthLogHeader(healthLogHeader())
{
}

CLoggerPrivate::~CLoggerPrivate()
{
    slot_close();
}

void CLoggerPrivate::setColumnLength(int index, int width)
{
    if (index == 0 || index == 1)
        m_columnLength[index] = width;
}

void CLoggerPrivate::setLogFormat(CLogger::LogFormat format)
{
    m_format = format;
}

bool CLoggerPrivate::isRegistered(const QString& path) const
{
    return m_files.contains(path);
}

QString CLoggerPrivate::formatTime(const QDateTime& time)
{
    return QLocale::system().toString(time, TIME_STAMP_FORMAT);
}

QString CLoggerPrivate::healthLogHeader()
{
    return (QStringLiteral("VOB Version: ") + BUILD_VERSION).leftJustified(HEALTH_LOG_HEADER_WIDTH)
        + QStringLiteral("\n\n");
}

void CLoggerPrivate::slot_addFile(const QString& path, const QString& title, QFile* file)
{
    if (path.isEmpty() || !file)
        return;
    if (m_files.contains(path)) {
        delete file;
        return;
    }
    m_files.insert(path, file);

    const int width = m_columnLength[0] + m_columnLength[1];
    const QString stars = QString(std::max(width, 0), QLatin1Char('*')) + LF;
    auto framed = [width](const QString& text) {
        return QStringLiteral("*          %1").arg(text).leftJustified(width - 1) + QStringLiteral("*\n");
    };
    QString banner = stars;
    banner += framed(title);
    banner += framed(formatTime(CLogger::currentTime()));
    banner += framed(QStringLiteral("VOB Version: %1").arg(BUILD_VERSION));
    banner += stars;
    writeUtf8(file, banner);
    file->flush();
}

void CLoggerPrivate::slot_removeFile(const QString& path)
{
    QFile* file = m_files.take(path);
    if (file) {
        file->close();
        delete file;
    }
}

void CLoggerPrivate::slot_close()
{
    for (QFile* file : qAsConst(m_files)) {
        if (file) {
            file->close();
            delete file;
        }
    }
    m_files.clear();
}

void CLoggerPrivate::slot_logMessage(const QString& path, const QString& typeText, const QDateTime& time,
                                     const QString& location, const QString& extra,
                                     const QString& message, int category)
{
    QFile* file = m_files.value(path, nullptr);
    if (!file)
        return;
    switch (m_format) {
    case CLogger::FORMAT_COLUMNS:
        writeLogType1(file, typeText, time, location, extra, message, category);
        break;
    case CLogger::FORMAT_BLOCK:
        writeLogType2(file, typeText, time, location, extra, message, category);
        break;
    default:
        writeLogType3(file, typeText, time, location, extra, message, category);
        break;
    }
    if (category > 0)
        checkWriteToKydbox(category);
}

QStringList CLoggerPrivate::columnize(const QString& text, int width, bool boxed) const
{
    // A frame narrower than its borders would never consume the text.
    const int chunkWidth = std::max(boxed ? width - 4 : width, 1);
    QStringList lines;
    cutLines(
        text, chunkWidth,
        [&](QStringView chunk) {
            if (boxed)
                lines << QStringLiteral("| ") + chunk.toString().leftJustified(width - 4) + QStringLiteral(" |");
            else
                lines << chunk.toString();
        },
        [](QStringView) { return false; });
    return lines;
}

void CLoggerPrivate::writeLogType1(QFile* file, const QString& typeText, const QDateTime& time,
                                   const QString& location, const QString& extra,
                                   const QString& message, int category)
{
    const int w0 = m_columnLength[0];
    const int w1 = m_columnLength[1];
    QStringList left = columnize(typeText, w0, true);
    left += columnize(formatTime(time), w0, true);
    left += columnize(location, w0, true);
    left += columnize(extra, w0, true);
    const QStringList right = columnize(message, w1, true);
    auto emptyCell = [](int w) {
        return QStringLiteral("| ") + QString(std::max(w - 4, 0), QLatin1Char(' ')) + QStringLiteral(" |");
    };

    QString record;
    const int rows = std::max(left.size(), right.size());
    for (int i = 0; i < rows; ++i) {
        const QString line = (i < left.size() ? left.at(i) : emptyCell(w0))
            + (i < right.size() ? right.at(i) : emptyCell(w1)) + LF;
        writeUtf8(file, line);
        record += line;
    }
    const QString rule = QString(std::max(w0 + w1, 0), QLatin1Char('=')) + LF;
    writeUtf8(file, rule);
    record += rule;
    file->flush();
    if (category > 0)
        writetoBuffer(record, category);
}

void CLoggerPrivate::writeLogType2(QFile* file, const QString& typeText, const QDateTime& time,
                                   const QString& location, const QString& extra,
                                   const QString& message, int category)
{
    QStringList items;
    items << typeText + QLatin1Char(' ') + formatTime(time) + QLatin1Char(' ') + location
            + QStringLiteral("  ") + extra + LF;
    items << QStringLiteral("-- Message --\n");
    for (const QString& line : columnize(message, 100, false))
        items << line + LF;
    items << QString(LF);

    for (const QString& item : qAsConst(items))
        writeUtf8(file, item);
    file->flush();
    if (category > 0)
        writetoBuffer(items.join(QString()), category);
}

void CLoggerPrivate::writeLogType3(QFile* file, const QString& typeText, const QDateTime& time,
                                   const QString& location, const QString& extra,
                                   const QString& message, int category)
{
    QString record = typeText + QStringLiteral(" :: ") + formatTime(time);
    if (!location.isEmpty())
        record += QStringLiteral(" :: [") + location + QLatin1Char(']');
    if (!extra.isEmpty())
        record += QStringLiteral(" :: ") + extra;
    record += QStringLiteral(" :: ");
    // The lines of columnize(message, 100, false), each put straight into the
    // record's UTF-8 text: the bytes of QString::toUtf8, made without a copy
    // of the whole record in UTF-16.
    QByteArray bytes = record.toUtf8();
    int used = bytes.size();
    // Room for plain ASCII; a line of other text makes room for its bytes.
    bytes.resize(used + message.size() + message.size() / 100 + 2);
    cutLines(
        message, 100,
        [&bytes, &used](QStringView line) {
            if (copyAscii(bytes.data() + used, line)) {
                used += static_cast<int>(line.size());
            } else {
                const QByteArray encoded = line.toUtf8();
                bytes.resize(bytes.size() + encoded.size());
                std::memcpy(bytes.data() + used, encoded.constData(), static_cast<size_t>(encoded.size()));
                used += encoded.size();
            }
            bytes.data()[used++] = '\n';
        },
        [&bytes, &used](QStringView chunk) {
            if (!copyWholeLine(bytes.data() + used, chunk))
                return false;
            used += static_cast<int>(chunk.size());
            bytes.data()[used++] = '\n';
            return true;
        });
    bytes.data()[used++] = '\n';
    bytes.truncate(used);

    file->write(bytes);
    file->flush();
    if (category > 0)
        appendToBuffer(bytes, category);
}

QByteArray* CLoggerPrivate::bufferFor(int category)
{
    switch (category) {
    case 1:
        return &m_componentBuffer;
    case 6:
    case 7:
        return &m_serviceBuffer;
    case 8:
        return &m_installerBuffer;
    default:
        return nullptr;
    }
}

void CLoggerPrivate::writetoBuffer(const QString& record, int category)
{
    appendToBuffer(record.toUtf8(), category);
}

void CLoggerPrivate::appendToBuffer(const QByteArray& record, int category)
{
    QByteArray* buffer = bufferFor(category);
    if (!buffer)
        return;
    if (buffer->isEmpty())
        buffer->append(m_healthLogHeader.toUtf8());
    buffer->append(record);
}

void CLoggerPrivate::setAuditLogFactory(AuditLogFactory factory)
{
    g_auditLogFactory.store(factory);
}

CLoggerPrivate::AuditLogFactory CLoggerPrivate::auditLogFactory()
{
    return g_auditLogFactory.load();
}

bool CLoggerPrivate::sendBuffer(QByteArray& buffer, int codeType)
{
    // The audit trail logs while it sends; a warning of its own must not start
    // a second send of the same buffer.
    if (m_sending)
        return false;
    m_sending = true;
    const int sent = buffer.size();
    // The health log takes text; a NUL inside a logged message ends it.
    const int length = static_cast<int>(qstrnlen(buffer.constData(), static_cast<uint>(sent)));
    const bool taken = m_auditLog->writeLogger(QString::fromUtf8(buffer.constData(), length), codeType);
    m_sending = false;
    if (!taken)
        return false;
    // Records logged during the send start the next buffer.
    const QByteArray later = buffer.mid(sent);
    buffer.clear();
    if (!later.isEmpty())
        buffer = m_healthLogHeader.toUtf8() + later;
    return true;
}

void CLoggerPrivate::checkWriteToKydbox(int category)
{
    if (!m_auditLog || !m_auditLog->isReady())
        return;
    int codeType = 0;
    switch (category) {
    case 1:
    case 7:
    case 8:
        codeType = category;
        break;
    default:
        // Category 6 shares the service buffer but is sent only with it.
        return;
    }
    QByteArray* buffer = bufferFor(category);
    if (buffer->size() >= HEALTH_LOG_SEND_THRESHOLD)
        sendBuffer(*buffer, codeType);
}

void CLoggerPrivate::logToKydBox()
{
    if (!m_auditLog || !m_auditLog->isReady())
        return;
    for (int codeType : {1, 7, 8}) {
        QByteArray* buffer = bufferFor(codeType);
        if (!buffer->isEmpty())
            sendBuffer(*buffer, codeType);
    }
}

void CLoggerPrivate::initializeAuditLogger()
{
    if (m_auditLog)
        return;
    if (AuditLogFactory factory = auditLogFactory())
        m_auditLog.reset(factory());
}

void CLoggerPrivate::postEventLog(const QString& message, int resultCode, const QString& prefix,
                                  bool withResult, int destinations, int logTo)
{
    initializeAuditLogger();
    if (m_auditLog)
        m_auditLog->write(message, resultCode, prefix, withResult, destinations, logTo);
}
