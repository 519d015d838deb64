#include "CGlobal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>

namespace {

class EventRecorder : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == static_cast<QEvent::Type>(192))
            ++stops;
        return false;
    }
    int stops = 0;
};

TEST(Lifecycle, ShutDownRequestIsPostedToTheApplication)
{
    // Without an application object the request has nowhere to go.
    CGlobal::initiateShutDown();

    int argc = 1;
    char name[] = "vob";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EventRecorder recorder;
    app.installEventFilter(&recorder);
    CGlobal::initiateShutDown();
    EXPECT_EQ(recorder.stops, 0); // posted, not sent
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.stops, 1);
}

TEST(Lifecycle, CleanUpDestroysTheLoggerAndClosesItsFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vob_1.log"));
    CGlobal::gp_logger = new CLogger(QStringLiteral("Global"), CLogger::MODE_FILE, true, false, CLogger::FORMAT_LINE);
    ASSERT_TRUE(CGlobal::gp_logger->initialize());
    ASSERT_TRUE(CGlobal::gp_logger->registerLogFile(path, QStringLiteral("VOB Log")));
    CGlobal::cleanUp();
    EXPECT_EQ(CGlobal::gp_logger, nullptr);
    CGlobal::unInitializeVOBLogger(); // nothing left to destroy
    CGlobal::cleanUp();
    EXPECT_EQ(CGlobal::gp_logger, nullptr);
}

} // namespace
