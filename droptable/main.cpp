/*
 * Requires at least two arguments after the program name, then queues the tool's slot and runs the
 * event loop that calls it.
 */
#include "CDropTable.h"
#include "CGlobal.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc <= 2) {
        const QString program = QString::fromLocal8Bit(argv[0]);
        CGlobal::printOnConsole("\nThe number of arguments passed is not sufficient.\n", true);
        CGlobal::printOnConsole(QString("Usage1: %1 <DB_File> <TableName> [<TableName> ...]\nUsage2: %2 <DB_File> "
                                        "<TableName>:<Column1>,<Column2>,<ColumnN> "
                                        "[<TableName>:<Column1>,<Column2>,<ColumnN> ...]\n")
                                    .arg(program, program),
                                true);
        return 1;
    }
    CDropTable tool(argc, argv);
    // The zero timer fires only once exec runs the loop. The slot ends the process through exit,
    // so exec does not return by that path.
    QTimer::singleShot(0, &tool, &CDropTable::slot_start);
    return application.exec();
}
