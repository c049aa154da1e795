#pragma once
// Raw print jobs on the local print system (CUPS).
//
// The terminal hands the printer its bytes unchanged: a job is one document
// of format raw, so no filter of the print system rewrites it. The calls
// follow the life of a job as the terminal sees it: open a queue by name,
// start a document, start a page, write, end the page, end the document,
// close. Pages mean nothing to CUPS; they are kept so callers read the same
// steps on every spooler.
//
// Everything runs on the calling thread and blocks until the print server
// answers. No widget is touched here.
#include <QByteArray>
#include <QString>
#include <QStringList>

class PrintSpooler
{
public:
    PrintSpooler() = default;
    ~PrintSpooler();
    PrintSpooler(const PrintSpooler&) = delete;
    PrintSpooler& operator=(const PrintSpooler&) = delete;

    // Names of the print queues installed now, in the print system's order.
    // Instances of a queue (saved option sets) are not queues of their own.
    static QStringList InstalledPrinters();

    // Whether the print server answers a connection at all (a few seconds at
    // most); when it does not, no queue is known, present or missing.
    static bool ServiceReachable();
    // The print server the program talks to: a socket path or a host name.
    static QString ServiceName();

    // Makes the named queue the current printer of the program. Throws
    // std::runtime_error when queues are installed and none bears the name
    // (queue names match without regard to letter case); with no queue
    // installed at all the name is taken as it stands.
    static void SelectPrinter(const QString& name);
    static QString CurrentPrinter();

    // Opens the queue of that name. False, with nothing sent to the queue,
    // when the name is empty or no such queue is installed.
    bool OpenPrinter(const QString& name);
    bool IsOpen() const { return !name_.isEmpty(); }

    // Creates the job: one raw document of that name. False when the queue
    // refuses the job.
    bool StartDoc(const QString& documentName);
    bool StartPage();
    // Adds the bytes to the document. False when the server refuses them;
    // the job is then cancelled so no half document is printed.
    bool Write(const char* data, qsizetype count);
    bool Write(const QByteArray& data) { return Write(data.constData(), data.size()); }
    bool EndPage();
    // Completes the job and lets it go to the printer. A job without a byte
    // is closed empty: the print system accepts no empty document.
    bool EndDoc();
    // Releases the queue; a job still open is ended first.
    void ClosePrinter();

    // Number of the current or last job on the server, 0 when none was made.
    int JobId() const { return jobId_; }
    // The print server's text for the last refusal.
    QString LastError() const { return lastError_; }

private:
    void fail();
    bool closeEmptyJob();

    QByteArray name_;          // open queue, UTF-8; empty while closed
    QByteArray title_;         // document name of the current job
    int jobId_ = 0;
    bool jobOpen_ = false;     // between StartDoc and EndDoc
    bool documentOpen_ = false; // a document request is streaming
    bool jobFailed_ = false;
    QString lastError_;
};
