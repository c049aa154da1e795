#pragma once
// A private CUPS scheduler for tests.
//
// Each instance runs its own cupsd in a temporary folder (configuration,
// spool, cache, logs) listening on a domain socket there, and points the
// process's CUPS client at it: nothing of the machine's print system is used
// or changed. Its queues hand every job's bytes unchanged to a file through
// one pass-through filter. cupsd needs root; tests that use this run as root.
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cups/cups.h>

class CupsServer
{
public:
    CupsServer();   // starts the scheduler; see Started()
    ~CupsServer();  // stops it and points the client back at the default
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    bool Started() const { return started_; }
    // What went wrong, with the tail of the scheduler's log when it has one.
    QString ErrorText() const { return error_; }
    QString SocketPath() const;

    // Adds an enabled queue that accepts jobs; each job's bytes land in
    // OutputFile(name), which is rewritten by every job.
    bool AddQueue(const QString& name);
    bool RemoveQueue(const QString& name);
    // Makes the queue refuse new jobs, as a queue an administrator has closed.
    bool RejectJobs(const QString& name);
    QString OutputFile(const QString& name) const;
    // What the queue's printer received last; a marker text when nothing.
    QByteArray Printed(const QString& name) const;

    struct Job
    {
        int id = 0;
        QString title;
        QString format;
        ipp_jstate_t state = IPP_JSTATE_PENDING;
        int sizeKB = 0;
    };
    // Every job the queue has seen, finished ones included, oldest first.
    QList<Job> Jobs(const QString& queue) const;
    // Waits until no job of the queue is still to be printed. The limit is
    // generous: it only stops a test that would otherwise hang.
    bool WaitUntilIdle(const QString& queue) const;

private:
    bool start();
    bool runTool(const QString& program, const QStringList& args);
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString logTail() const;

    QTemporaryDir dir_;
    QProcess cupsd_;
    bool started_ = false;
    QString error_;
    http_t* cupsConnection_ = nullptr; // the harness's own link, for queries
};
