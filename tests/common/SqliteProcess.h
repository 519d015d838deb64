// SqliteProcess: a second process on a database file, for the tests of locking between processes.
#ifndef SQLITEPROCESS_H
#define SQLITEPROCESS_H

#include <QByteArray>
#include <QProcess>
#include <QString>

// A Python process with its own SQLite connection on the file, busy timeout 0,
// in autocommit mode: each run() is one statement, answered at once.
class SqliteProcess
{
public:
    explicit SqliteProcess(const QString& file)
    {
        m_process.start("/usr/bin/python3", {"-c",
                                              "import sqlite3, sys\n"
                                              "c = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)\n"
                                              "for line in sys.stdin:\n"
                                              "    try:\n"
                                              "        c.execute(line)\n"
                                              "        print('ok', flush=True)\n"
                                              "    except sqlite3.Error as e:\n"
                                              "        print('error: %s' % e, flush=True)\n",
                                              file});
        m_process.waitForStarted(10000);
    }
    ~SqliteProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    SqliteProcess(const SqliteProcess&) = delete;
    SqliteProcess& operator=(const SqliteProcess&) = delete;

    // "ok", "error: <SQLite's message>", or empty when the process did not answer.
    QString run(const QString& sql)
    {
        m_process.write(sql.toUtf8() + '\n');
        m_process.waitForBytesWritten(10000);
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return QString();
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

#endif
