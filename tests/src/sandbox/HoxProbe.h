#ifndef HOXPROBE_H
#define HOXPROBE_H

#include <QMap>
#include <QString>
#include <QStringList>

// Runs the probe program from the agent's folder, /opt/vob/bin (fresh in
// every sandbox), where the tests may also place the log-gathering stand-in.
struct HoxProbe
{
    static const QString kFolder;

    // Copies the probe (once) and, with withScript, the stand-in beside it.
    static void install(bool withScript);
    // Copies the stand-in as "gatherlogs.sh" into folder.
    static void placeScript(const QString& folder);
    // Runs the probe with these arguments; the printed key=value lines, plus
    // "status" (exit status) and "logtext" (what the run logged).
    static QMap<QString, QString> run(const QStringList& arguments);

    // Knob files of the stand-in, in /var/run/testbed/gatherlogs.
    static void setKnob(const QString& name, const QByteArray& value);
    static QByteArray knob(const QString& name);
};

#endif
