// A 1 MiB inventory-shaped JSON text read into a document and written back,
// beside bare jsoncpp parsing and writing the same text; prints the ratio.
#include "CHIntent.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

QString inventoryText(int targetBytes)
{
    QString devices;
    int n = 0;
    while (devices.size() < targetBytes) {
        if (n)
            devices += ',';
        QString components;
        for (int c = 0; c < 4; ++c) {
            if (c)
                components += ',';
            components += QString("{\"ComponentName\":\"fw-%1-%2\",\"Version\":\"%3.%4.%5\",\"Size\":%6,"
                                  "\"Critical\":%7,\"Files\":[\"a%1.bin\",\"b%2.sig\"]}")
                              .arg(n).arg(c).arg(n % 9).arg(c).arg(n % 97).arg(100000 + n * 7 + c)
                              .arg(c % 2 ? "true" : "false");
        }
        devices += QString("{\"Name\":\"Device %1\",\"Id\":%2,\"Location\":\"Slot %3\",\"Temperature\":%4,"
                           "\"Healthy\":%5,\"Serial\":\"SN%6\",\"Tags\":[\"pci\",\"slot-%3\",\"gen%7\"],"
                           "\"Firmware\":{\"Version\":\"%7.%3.%1\",\"Date\":\"2026-12-%8\"},"
                           "\"Components\":[%9]}")
                       .arg(n).arg(3000000000LL + n).arg(n % 16).arg(30.0 + (n % 50) / 4.0)
                       .arg(n % 3 ? "true" : "false").arg(100000 + n).arg(n % 5).arg(10 + n % 18)
                       .arg(components);
        ++n;
    }
    return QString("{\"SystemInventory\":{\"HostName\":\"server-1\",\"Generation\":11,\"Devices\":[%1]}}")
        .arg(devices);
}

template <typename F>
double milliseconds(F&& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What the paths wrote, so that none is optimised away; each child has its own.
size_t g_sink = 0;

// Runs the path three times in a fresh child and hands back its last time:
// the first runs pay for the heap's growth.
template <typename F>
double inChild(F&& run)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double t = 0;
        for (int i = 0; i < 3; ++i)
            t = milliseconds(run);
        // A path that wrote nothing reports no time.
        if (g_sink == 0)
            t = -1;
        const ssize_t n = write(fds[1], &t, sizeof t);
        _exit(n == sizeof t ? 0 : 1);
    }
    close(fds[1]);
    double t = -1;
    if (read(fds[0], &t, sizeof t) != sizeof t)
        t = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return t;
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    const QString text = inventoryText(1024 * 1024);
    const QByteArray utf8 = text.toUtf8();
    const int rounds = 15;

    Json::StreamWriterBuilder writerBuilder;
    writerBuilder["indentation"] = "";
    const auto viaDocument = [&] {
        HSharedPtr doc = CHIntent::toHIntentFromJson(text);
        g_sink += doc->toJsonFromHIntent().size();
    };
    const auto bareJsoncpp = [&] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
#pragma GCC diagnostic pop
        Json::Value root;
        reader.parse(utf8.constData(), utf8.constData() + utf8.size(), root, true);
        g_sink += Json::writeString(writerBuilder, root).size();
    };
    // In turns, so that a change of load on a shared machine weighs on both
    // alike; each path in a child process of its own, since what one path
    // leaves in the heap changes the other's allocation costs.
    std::vector<double> documentTimes, bareTimes;
    for (int i = 0; i < rounds; ++i) {
        documentTimes.push_back(inChild(viaDocument));
        bareTimes.push_back(inChild(bareJsoncpp));
    }
    const double document = median(documentTimes), bare = median(bareTimes);

    printf("input: %d bytes of JSON\n", utf8.size());
    printf("document read + write: %.2f ms (median of %d)\n", document, rounds);
    printf("bare jsoncpp parse + write: %.2f ms (median of %d)\n", bare, rounds);
    printf("ratio document / bare: %.2f\n", document / bare);
    return document <= 0 || bare <= 0;
}
