/*
 * Runs a throwaway cupsd as a child process. start() writes a filter script, a printer description
 * and two configuration files into a temporary folder, launches the scheduler on them and polls
 * until its domain socket accepts a connection. It then points both this process and later child
 * tools at that socket. Queue changes go through lpadmin and cupsreject, and job queries use the
 * connection kept from start(). Failures set error_, with the tail of cupsd's error log, and the
 * destructor stops cupsd and resets the client.
 */
#include "support/CupsServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace {

// Limit for the scheduler to come up and for jobs to finish: far beyond what
// they take, so only a hang trips it.
constexpr qint64 kPatienceMs = 60000;

// The one filter of every queue: the job's bytes from the spool file (its
// sixth argument) or from standard input, unchanged, to the printer.
const char kFilter[] = "#!/bin/sh\nexec cat \"${6:--}\"\n";

// A minimal printer description whose only conversion is that filter, from
// raw data to the printer.
const char kPpd[] = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PASSTHRU.PPD"
*Manufacturer: "Test"
*Product: "(Pass-through)"
*ModelName: "Pass-through"
*ShortNickName: "Pass-through"
*NickName: "Pass-through"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-raw 0 @FILTER@"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: ""
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*DefaultPageRegion: A4
*PageRegion A4: ""
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
)ppd";

// Replaces any old file and sets the mode last; false when opening, a short write or the mode
// change fails.
bool writeFile(const QString& name, const QByteArray& text, QFileDevice::Permissions perms)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size()
        && f.setPermissions(perms);
}

// IPP job states run pending, held, processing, stopped, then canceled, aborted, completed, so
// everything below canceled may still print.
bool jobActive(ipp_jstate_t state)
{
    return state < IPP_JSTATE_CANCELED;
}

} // namespace

// QTemporaryDir replaces XXXXXX with random characters; the scheduler starts right here, so
// Started() is known once construction ends.
CupsServer::CupsServer()
    : dir_(QDir::tempPath() + QStringLiteral("/pelux-cups-XXXXXX"))
{
    started_ = start();
}

CupsServer::~CupsServer()
{
    // SIGTERM first, with 15 seconds to exit, before a kill.
    if (cupsd_.state() != QProcess::NotRunning) {
        cupsd_.terminate();
        if (!cupsd_.waitForFinished(15000)) {
            cupsd_.kill();
            cupsd_.waitForFinished(5000);
        }
    }
    // Clearing both the process-wide server and CUPS_SERVER sends later client calls back to the
    // default server.
    httpClose(cupsConnection_);
    cupsSetServer(nullptr);
    qunsetenv("CUPS_SERVER");
}

QString CupsServer::SocketPath() const
{
    return path(QStringLiteral("cups.sock"));
}

bool CupsServer::start()
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder: ") + dir_.errorString();
        return false;
    }
    // Filters run as the print system's own user, which must reach the filter.
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::ExeOther;
    // Others need search rights on the folder and execute rights on the filter, not only the
    // owner.
    QFile::setPermissions(dir_.path(), open);
    QDir root(dir_.path());
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "bin", "out"})
        root.mkdir(QString::fromLatin1(sub));
    const QString filter = path(QStringLiteral("bin/passthru"));
    QByteArray ppd(kPpd);
    // The description names the filter by its absolute path inside this folder.
    ppd.replace("@FILTER@", filter.toUtf8());
    const auto plain = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
        | QFileDevice::ReadOther;

    // FileDevice Yes allows file: device URIs, which AddQueue uses to land output under out/.
    const QByteArray files = QStringLiteral(
        "ServerRoot %1\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
        "TempDir %1/tmp\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
        "PageLog %1/log/page_log\nFileDevice Yes\nSystemGroup root\n").arg(dir_.path()).toUtf8();
    // The scheduler listens only on the socket in this folder, and the location block allows every
    // client.
    const QByteArray conf = QStringLiteral(
        "Listen %1\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
        .arg(SocketPath()).toUtf8();
    if (!writeFile(filter, kFilter, open) || !writeFile(path(QStringLiteral("passthru.ppd")), ppd, plain)
        || !writeFile(path(QStringLiteral("cups-files.conf")), files, plain)
        || !writeFile(path(QStringLiteral("cupsd.conf")), conf, plain)) {
        error_ = QStringLiteral("cannot write the scheduler's files in ") + dir_.path();
        return false;
    }

    // The scheduler goes when this process goes, also when a test crashes.
    cupsd_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    cupsd_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cupsd_.setStandardOutputFile(path(QStringLiteral("log/cupsd.out")));
    // -f keeps cupsd in the foreground so QProcess tracks it; -c and -s name the two files written
    // above.
    cupsd_.start(QStringLiteral("/usr/sbin/cupsd"),
                 {QStringLiteral("-f"), QStringLiteral("-c"), path(QStringLiteral("cupsd.conf")),
                  QStringLiteral("-s"), path(QStringLiteral("cups-files.conf"))});
    if (!cupsd_.waitForStarted(kPatienceMs)) {
        error_ = QStringLiteral("cupsd did not start: ") + cupsd_.errorString();
        return false;
    }

    const QByteArray socket = SocketPath().toUtf8();
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms, trying to connect only once the socket file exists; an exit of cupsd or
    // the 60-second limit ends the wait with the log tail.
    while (cupsConnection_ == nullptr) {
        if (cupsd_.state() == QProcess::NotRunning) {
            error_ = QStringLiteral("cupsd ended at once (it needs root)") + logTail();
            return false;
        }
        if (clock.elapsed() > kPatienceMs) {
            error_ = QStringLiteral("cupsd never answered on ") + SocketPath() + logTail();
            return false;
        }
        if (QFile::exists(SocketPath()))
            cupsConnection_ = httpConnect2(socket.constData(), ippPort(), nullptr, AF_UNSPEC,
                                           HTTP_ENCRYPTION_IF_REQUESTED, 1, 1000, nullptr);
        if (cupsConnection_ == nullptr)
            QThread::msleep(20);
    }
    // The variable is inherited by child processes, while cupsSetServer redirects CUPS client
    // calls made in this process.
    qputenv("CUPS_SERVER", socket);
    cupsSetServer(socket.constData());
    return true;
}

bool CupsServer::runTool(const QString& program, const QStringList& args)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), SocketPath());
    tool.setProcessEnvironment(env);
    // Merged channels let readAll() return output and error text together for the message.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, args);
    // A program that never starts fails here too, since waitForFinished then returns false.
    if (!tool.waitForFinished(kPatienceMs) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        error_ = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(tool.readAll()) + logTail();
        return false;
    }
    return true;
}

bool CupsServer::AddQueue(const QString& name)
{
    return runTool(QStringLiteral("/usr/sbin/lpadmin"),
                   {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                    QStringLiteral("file://") + OutputFile(name), QStringLiteral("-P"),
                    path(QStringLiteral("passthru.ppd"))});
}

bool CupsServer::RemoveQueue(const QString& name)
{
    return runTool(QStringLiteral("/usr/sbin/lpadmin"), {QStringLiteral("-x"), name});
}

bool CupsServer::RejectJobs(const QString& name)
{
    return runTool(QStringLiteral("/usr/sbin/cupsreject"), {name});
}

QString CupsServer::OutputFile(const QString& name) const
{
    return path(QStringLiteral("out/") + name);
}

QByteArray CupsServer::Printed(const QString& name) const
{
    QFile f(OutputFile(name));
    // The marker instead of an empty array keeps an empty job distinguishable from no output at
    // all.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no output file>");
}

QList<CupsServer::Job> CupsServer::Jobs(const QString& queue) const
{
    QList<Job> list;
    cups_job_t* jobs = nullptr;
    const QByteArray name = queue.toUtf8();
    // myjobs 0 with CUPS_WHICHJOBS_ALL asks for every user's jobs, finished ones included, over
    // the harness's own connection.
    const int count = cupsGetJobs2(cupsConnection_, &jobs, name.constData(), 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i) {
        // Field order must match Job: the size reported by CUPS goes into sizeKB.
        list.append({jobs[i].id, QString::fromUtf8(jobs[i].title),
                     QString::fromUtf8(jobs[i].format), jobs[i].state, jobs[i].size});
    }
    cupsFreeJobs(count, jobs);
    // Ascending id puts the oldest job first.
    std::sort(list.begin(), list.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
    return list;
}

bool CupsServer::WaitUntilIdle(const QString& queue) const
{
    QElapsedTimer clock;
    clock.start();
    // Re-queries every 20 ms; an empty queue, or one with only canceled, aborted or completed
    // jobs, counts as idle.
    while (clock.elapsed() < kPatienceMs) {
        const QList<Job> jobs = Jobs(queue);
        if (std::none_of(jobs.begin(), jobs.end(), [](const Job& j) { return jobActive(j.state); }))
            return true;
        QThread::msleep(20);
    }
    return false;
}

QString CupsServer::logTail() const
{
    QFile log(path(QStringLiteral("log/error_log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = log.readAll();
    // Only the last 4000 bytes are kept; with no log the result is empty, so callers can always
    // append it.
    return QStringLiteral("\n--- cupsd log ---\n") + QString::fromUtf8(text.right(4000));
}
