#ifndef CHOXADAPTER_H
#define CHOXADAPTER_H

#include <QString>

// The agent's REST client of the management processor. This build carries
// what the foundation needs of it: construction (no request is sent) with
// the cross-process request lock file, and destruction.
class CHOXAdapter
{
public:
    CHOXAdapter(QString applicationDir, bool flag, bool isBry10OrHigher);
    ~CHOXAdapter();

    CHOXAdapter(const CHOXAdapter&) = delete;
    CHOXAdapter& operator=(const CHOXAdapter&) = delete;

    // Path of the request lock file; empty when no working folder is known.
    static QString lockFilePath();

private:
    void initYXRESTLock();
    void uninitYXRESTLock();

protected:
    // State the request path reads once it is built.
    QString m_applicationDir;
    bool m_flag;
    bool m_bry10orhigher;
    int m_restlockfd = -1;
};

#endif
