// Prints, first thing in main, the classes the registry knows and the locale
// codec: what static initialisation left for the agent's entry point.
#include "CHIntent.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QStringList>
#include <QTextCodec>

#include <cstdio>

namespace {
QStringList g_classes;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    // One line per class: "name" = "class name".
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^\"([^\"]*)\"")).match(text);
    if (m.hasMatch())
        g_classes << m.captured(1);
}
} // namespace

int main()
{
    qInstallMessageHandler(collect);
    CHIntent::dumpRegisteredClasses();
    qInstallMessageHandler(nullptr);
    g_classes.sort();
    std::printf("classes=%s\n", g_classes.join(QLatin1Char(',')).toUtf8().constData());
    QTextCodec* codec = QTextCodec::codecForLocale();
    std::printf("codec=%s\n", codec ? codec->name().constData() : "");
    QStringList types;
    for (const char* name : {"HSharedPtr", "HIntentList", "IntList", "DoubleList", "BoolList"}) {
        if (QMetaType::type(name) != QMetaType::UnknownType)
            types << QString::fromLatin1(name);
    }
    std::printf("types=%s\n", types.join(QLatin1Char(',')).toUtf8().constData());
    return 0;
}
