// Control characters in written JSON text, checked against Python's json module.
#include "CHIntent.h"
#include "RunPython.h"

#include <gtest/gtest.h>

namespace {

QString withChar(ushort code)
{
    return QStringLiteral("a") + QChar(code) + QStringLiteral("b");
}

// Every control character, DEL, and the blank just past the controls.
QList<ushort> codes()
{
    QList<ushort> out;
    for (ushort c = 0; c < 0x20; ++c)
        out << c;
    out << 0x7F << 0x20;
    return out;
}

} // namespace

TEST(CHIntentJsonControls, EscapedSoThatPythonReadsThemBack)
{
    HSharedPtr doc(new CHIntent("anonymous"));
    QString allInName = QStringLiteral("k");
    for (ushort c : codes()) {
        doc->amm(QString("c%1").arg(c, 2, 16, QLatin1Char('0')), withChar(c));
        allInName += QChar(c);
    }
    doc->amm(allInName, "name");
    const QString json = doc->toJsonFromHIntent();
    EXPECT_TRUE(json.contains("\"c20\":\"a b\"")) << "the blank is not a control: written as it is";
    EXPECT_FALSE(json.contains("\\u0020"));
    for (ushort c = 0; c < 0x20; ++c)
        EXPECT_FALSE(json.contains(QChar(c))) << "raw control " << c;

    // Python's reader is strict: a raw control character in a string fails it.
    const char* script =
        "import json, sys\n"
        "codes = list(range(0x20)) + [0x7f, 0x20]\n"
        "want = {'c%02x' % c: 'a' + chr(c) + 'b' for c in codes}\n"
        "want['k' + ''.join(chr(c) for c in codes)] = 'name'\n"
        "got = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
        "if got != want:\n"
        "    bad = sorted(k for k in set(want) | set(got) if want.get(k) != got.get(k))\n"
        "    sys.exit('python read differently: %r' % ([(k, got.get(k)) for k in bad],))\n";
    const PythonRun python = runPython(script, json.toUtf8());
    EXPECT_EQ(python.exitCode, 0) << python.err.toStdString() << "\n" << json.toStdString();
}
