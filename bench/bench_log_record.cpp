// One long record through the logger's one-line layout (1 and 10 MiB messages of
// one line, as a processor's value arrives) beside writing the same bytes to a
// file in one write: wall milliseconds, best and median of the runs, and their ratio.
#include "BenchClock.h"
#include "CLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

QString message(int bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(51);
    QString text(bytes, Qt::Uninitialized);
    for (QChar& c : text)
        c = QLatin1Char(alphabet[random() % 64]);
    return text;
}

struct Sample
{
    double logged;
    double written;
};

// Logs text once and gives the record's bytes as they reached the file.
QByteArray recordOf(const QTemporaryDir& dir, const QString& text)
{
    const QString path = dir.filePath(QStringLiteral("record.log"));
    QFile::remove(path);
    QByteArray record;
    {
        CLogger logger(QStringLiteral("Global"), CLogger::MODE_FILE, true, false, CLogger::FORMAT_LINE);
        logger.initialize();
        logger.registerLogFile(path, QStringLiteral("VOB Log"));
        const qint64 banner = QFileInfo(path).size();
        logger.postLog(path, CLogger::INFO, "src/taskqueue/bench.cpp", 1, text, 0, 3);
        QFile log(path);
        log.open(QIODevice::ReadOnly);
        log.seek(banner);
        record = log.readAll();
    }
    QFile::remove(path);
    return record;
}

// One record logged into a fresh file and its bytes written into another fresh
// file opened the same way and holding the same banner; the side that goes
// first alternates, so neither always finds the page cache in the other's wake.
Sample once(const QTemporaryDir& dir, const QString& text, const QByteArray& record, bool plainFirst)
{
    const QString logPath = dir.filePath(QStringLiteral("vob_1.log"));
    const QString plainPath = dir.filePath(QStringLiteral("plain.log"));
    QFile::remove(logPath);
    QFile::remove(plainPath);
    CLogger logger(QStringLiteral("Global"), CLogger::MODE_FILE, true, false, CLogger::FORMAT_LINE);
    logger.initialize();
    logger.registerLogFile(logPath, QStringLiteral("VOB Log"));
    QFile banner(logPath);
    banner.open(QIODevice::ReadOnly);
    QFile plain(plainPath);
    plain.open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered);
    plain.write(banner.readAll());

    auto logOnce = [&] {
        const double start = wallSeconds();
        logger.postLog(logPath, CLogger::INFO, "src/taskqueue/bench.cpp", 1, text, 0, 3);
        return wallSeconds() - start;
    };
    auto writeOnce = [&] {
        const double start = wallSeconds();
        plain.write(record);
        plain.flush();
        return wallSeconds() - start;
    };
    Sample s;
    if (plainFirst) {
        s.written = writeOnce();
        s.logged = logOnce();
    } else {
        s.logged = logOnce();
        s.written = writeOnce();
    }
    return s;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    for (int mib : {1, 10}) {
        const QString text = message(mib * 1024 * 1024);
        const QByteArray record = recordOf(dir, text);
        std::vector<double> logged;
        std::vector<double> written;
        for (int i = 0; i < runs; ++i) {
            const Sample s = once(dir, text, record, i % 2 == 1);
            logged.push_back(s.logged);
            written.push_back(s.written);
        }
        const double bestLogged = *std::min_element(logged.begin(), logged.end());
        const double bestWritten = *std::min_element(written.begin(), written.end());
        std::printf("%2d MiB record: logged %.3f ms (median %.3f), same bytes written %.3f ms (median %.3f), "
                    "ratio %.2f (median %.2f)\n",
                    mib, 1e3 * bestLogged, 1e3 * median(logged), 1e3 * bestWritten, 1e3 * median(written),
                    bestLogged / bestWritten,
                    median(logged) / median(written));
    }
    return 0;
}
