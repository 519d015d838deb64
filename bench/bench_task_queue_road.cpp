// One firmware component (16 MiB by default, incompressible) through the
// task-queue road against the simulated processor: the walk takes the entry,
// downloads the file over the repository transfer, checks its size, unpacks
// it, runs the firmware stand-in and writes the entry back. Wall time, this
// process's CPU time, MiB/s and CPU seconds per MiB, for the whole road and
// for the download alone; and for each, the agent's CPU against the floor (the
// same packets through a bare loop, BenchFloor.h).
#include "BenchClock.h"
#include "BenchFloor.h"
#include "BenchGcm.h"
#include "CCommandExecutorFactory.h"
#include "CGlobal.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "CMOXUpdateTask.h"
#include "MoxsimControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kStaging[] = "/var/tmp/vob/stagingdirectory";

// The component zip: the firmware stand-in and an incompressible payload.
QByteArray componentZip(int mib)
{
    const QString script = QStringLiteral(
        "import io, os, sys, zipfile\n"
        "sys.path.insert(0, '" VOB_SOURCE "/tests/src/sandbox')\n"
        "import make_component\n"
        "inner = make_component.build([{'name': 'bench.vmexe', 'firmware': {'status': 0, 'log': 'flashed\\n'}}])\n"
        "out = io.BytesIO()\n"
        "with zipfile.ZipFile(io.BytesIO(inner)) as src, zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:\n"
        "    for i in src.infolist():\n"
        "        z.writestr(i, src.read(i.filename))\n"
        "    z.writestr('payload.bin', os.urandom(%1 * 1024 * 1024))\n"
        "sys.stdout.buffer.write(out.getvalue())\n").arg(mib);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    python.waitForFinished(-1);
    return python.readAllStandardOutput();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int mib = argc > 1 ? std::atoi(argv[1]) : 16;
    if (!CGlobal::setTempDir(QString())) {
        std::fprintf(stderr, "no working folder\n");
        return 1;
    }
    QDir().mkpath(QLatin1String(kStaging));
    QFile::setPermissions(QLatin1String(kStaging), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
    const QByteArray zip = componentZip(mib);
    if (zip.isEmpty()) {
        std::fprintf(stderr, "no component zip\n");
        return 1;
    }

    MoxsimControl mox;
    Json::Value preset;
    preset["name"] = "ondemand-mode-83";
    mox.require("preset", preset);
    mox.setKnob("redfish_require_session", false);
    Json::Value record;
    record["Filename"] = "bench.zip";
    record["Name"] = "Bench firmware";
    record["UpdatableBy"].append("RuntimeAgent");
    record["@moxsim.file"]["b64"] = zip.toBase64().toStdString();
    Json::Value entry;
    entry["State"] = "Pending";
    entry["Command"] = "ApplyUpdate";
    entry["UpdatableBy"].append("RuntimeAgent");
    entry["@moxsim.component"] = 1;
    Json::Value place;
    place["entries"].append(entry);
    place["components"].append(record);
    mox.require("taskqueue_place", place);

    // The agent's objects live in this block, so that every channel they
    // opened is closed before the bare loop takes the device.
    double downloadWall, downloadCpu, downloadSim, roadWall, roadCpu, roadSim;
    SealedTraffic downloadSealed, roadSealed;
    SealedExchanges downloadPackets, roadPackets;
    RetCode downloaded;
    int result;
    {
        CHOXAdapter adapter(QStringLiteral("/opt/vob/bin"), false, true);
        CHOXInterface hox(adapter, false);
        hox.checkUpdateMode();

        // The download alone, then the whole road.
        CMOXUpdateTask task(&adapter);
        SealedTraffic sealed0 = SealedTraffic::read(mox);
        startRecordingSealed(mox);
        double sim = simulatorCpuSeconds(mox);
        double wall = wallSeconds(), cpu = cpuSeconds();
        downloaded = task.downloadComponent(QStringLiteral("bench.zip"),
                                            QLatin1String(kStaging) + QStringLiteral("/bench.zip"));
        downloadWall = wallSeconds() - wall;
        downloadCpu = cpuSeconds() - cpu;
        downloadSim = simulatorCpuSeconds(mox) - sim;
        downloadPackets = stopRecordingSealed(mox);
        downloadSealed = SealedTraffic::read(mox) - sealed0;
        QFile::remove(QLatin1String(kStaging) + QStringLiteral("/bench.zip"));

        CCommandExecutorFactory factory(adapter, hox, false, false, true, true);
        QSharedPointer<CCommandExecutor> walk;
        factory.create(4, {}, walk);
        sealed0 = SealedTraffic::read(mox);
        startRecordingSealed(mox);
        sim = simulatorCpuSeconds(mox);
        wall = wallSeconds();
        cpu = cpuSeconds();
        result = walk->execute();
        roadWall = wallSeconds() - wall;
        roadCpu = cpuSeconds() - cpu;
        roadSim = simulatorCpuSeconds(mox) - sim;
        roadPackets = stopRecordingSealed(mox);
        roadSealed = SealedTraffic::read(mox) - sealed0;
    }

    const Json::Value patches = mox.require("taskqueue_patches")["patches"];
    const std::string state = patches.empty() ? "none" : patches[patches.size() - 1]["body"]["State"].asString();
    const double size = zip.size() / (1024.0 * 1024.0);
    std::printf("component: %.2f MiB; download result %d; walk result %d, entry %s\n", size, downloaded, result,
                state.c_str());
    std::printf("download: wall %.3f s, %.2f MiB/s, agent CPU %.3f s, %.4f CPU s/MiB\n", downloadWall,
                size / downloadWall, downloadCpu, downloadCpu / size);
    std::printf("road:     wall %.3f s, %.2f MiB/s, agent CPU %.3f s, %.4f CPU s/MiB\n", roadWall, size / roadWall,
                roadCpu, roadCpu / size);
    // Bare GCM over the bytes each half sealed and opened (requests sealed at
    // their full size), and the simulator's CPU apart from the agent's.
    // The floor: the same packets through a bare loop on the same device.
    const struct {
        const char* name;
        double cpu, simulator;
        const SealedTraffic& sealed;
        const SealedExchanges& packets;
    } halves[] = {{"download", downloadCpu, downloadSim, downloadSealed, downloadPackets},
                  {"road", roadCpu, roadSim, roadSealed, roadPackets}};
    for (const auto& h : halves) {
        const double mib = h.sealed.bytes() / (1024.0 * 1024.0);
        const double gcm = h.sealed.bareGcm();
        std::printf("%-9s sealed + opened %.2f MiB; bare GCM %.3f s (%.4f s/MiB); agent CPU per MiB sealed and "
                    "opened %.4f s, ratio to bare GCM %.2f; simulator CPU %.3f s\n",
                    (std::string(h.name) + ":").c_str(), mib, gcm, mib > 0 ? gcm / mib : 0,
                    mib > 0 ? h.cpu / mib : 0, gcm > 0 ? h.cpu / gcm : 0, h.simulator);
        std::string error;
        const double floor = bareLoopSeconds(mox, h.packets, &error);
        if (floor < 0) {
            std::fprintf(stderr, "no bare loop for the %s: %s\n", h.name, error.c_str());
            return 1;
        }
        std::printf("%-9s floor, a bare loop (mbed TLS and the socket calls) over the same %zu packets on the same "
                    "device: %.3f s; ratio agent CPU / floor %.2f\n",
                    (std::string(h.name) + ":").c_str(), h.packets.packets(), floor, h.cpu / floor);
    }
    return downloaded == 0 && result == 0 && state == "Complete" ? 0 : 1;
}
