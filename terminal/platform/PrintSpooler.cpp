#include "platform/PrintSpooler.h"

#include <cups/cups.h>

#include <stdexcept>

namespace {

constexpr int ConnectTimeoutMs = 3000;

bool ippSucceeded(ipp_status_t status)
{
    return status <= IPP_STATUS_OK_CONFLICTING;
}

QString& currentPrinter()
{
    static QString name;
    return name;
}

QString serverError()
{
    return QString::fromUtf8(cupsLastErrorString());
}

} // namespace

PrintSpooler::~PrintSpooler()
{
    ClosePrinter();
}

QStringList PrintSpooler::InstalledPrinters()
{
    QStringList names;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        if (dests[i].instance == nullptr)
            names << QString::fromUtf8(dests[i].name);
    }
    cupsFreeDests(count, dests);
    return names;
}

bool PrintSpooler::ServiceReachable()
{
    // A bounded connect of our own: the default connection would retry.
    int cancel = 0;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                ConnectTimeoutMs, &cancel);
    if (http == nullptr)
        return false;
    httpClose(http);
    return true;
}

QString PrintSpooler::ServiceName()
{
    return QString::fromUtf8(cupsServer());
}

void PrintSpooler::SelectPrinter(const QString& name)
{
    const QStringList installed = InstalledPrinters();
    if (installed.isEmpty()) {
        currentPrinter() = name;
        return;
    }
    for (const QString& queue : installed) {
        if (queue.compare(name, Qt::CaseInsensitive) == 0) {
            currentPrinter() = queue;
            return;
        }
    }
    throw std::runtime_error(
        QStringLiteral("Printer \u00ab%1\u00bb is not installed.").arg(name).toStdString());
}

QString PrintSpooler::CurrentPrinter()
{
    return currentPrinter();
}

bool PrintSpooler::OpenPrinter(const QString& name)
{
    ClosePrinter();
    jobId_ = 0;
    lastError_.clear();
    // An empty name would ask CUPS for its default queue; the terminal means
    // "no printer" by it.
    if (name.isEmpty()) {
        lastError_ = QStringLiteral("No printer name given");
        return false;
    }
    const QByteArray utf8 = name.toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, utf8.constData(), nullptr);
    if (dest == nullptr) {
        lastError_ = serverError();
        return false;
    }
    cupsFreeDests(1, dest);
    name_ = utf8;
    return true;
}

bool PrintSpooler::StartDoc(const QString& documentName)
{
    if (!IsOpen() || jobOpen_)
        return false;
    title_ = documentName.toUtf8();
    jobFailed_ = false;
    documentOpen_ = false;
    jobId_ = cupsCreateJob(CUPS_HTTP_DEFAULT, name_.constData(), title_.constData(), 0, nullptr);
    if (jobId_ == 0) {
        lastError_ = serverError();
        return false;
    }
    jobOpen_ = true;
    return true;
}

bool PrintSpooler::StartPage()
{
    return jobOpen_ && !jobFailed_;
}

bool PrintSpooler::Write(const char* data, qsizetype count)
{
    if (!jobOpen_ || jobFailed_)
        return false;
    if (count <= 0)
        return true;
    if (!documentOpen_) {
        // The one document of the job, announced as raw so the print system
        // passes it on untouched.
        if (cupsStartDocument(CUPS_HTTP_DEFAULT, name_.constData(), jobId_, title_.constData(),
                              CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
            documentOpen_ = true;
            fail();
            return false;
        }
        documentOpen_ = true;
    }
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, data, size_t(count)) != HTTP_STATUS_CONTINUE) {
        fail();
        return false;
    }
    return true;
}

bool PrintSpooler::EndPage()
{
    return jobOpen_ && !jobFailed_;
}

bool PrintSpooler::EndDoc()
{
    if (!jobOpen_)
        return false;
    bool ok = !jobFailed_;
    if (ok && documentOpen_) {
        const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, name_.constData());
        documentOpen_ = false;
        if (!ippSucceeded(status)) {
            fail();
            ok = false;
        }
    } else if (ok) {
        ok = closeEmptyJob();
    }
    jobOpen_ = false;
    documentOpen_ = false;
    return ok;
}

void PrintSpooler::ClosePrinter()
{
    if (jobOpen_)
        EndDoc();
    name_.clear();
}

// The request of a document ends with the server's answer, also when it went
// wrong; then the job goes, so the printer never sees half of the bytes.
void PrintSpooler::fail()
{
    lastError_ = serverError();
    if (documentOpen_) {
        cupsFinishDocument(CUPS_HTTP_DEFAULT, name_.constData());
        documentOpen_ = false;
    }
    if (jobId_ != 0)
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name_.constData(), jobId_, 0);
    jobFailed_ = true;
}

// CUPS takes no document of zero bytes, so a job that got none is closed as
// it stands: it stays in the queue's history, and the printer gets nothing.
bool PrintSpooler::closeEmptyJob()
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name_.constData());
    ipp_t* request = ippNewRequest(IPP_OP_CLOSE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId_);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
    if (!ippSucceeded(cupsLastError())) {
        fail();
        return false;
    }
    return true;
}
