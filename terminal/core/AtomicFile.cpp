#include "core/AtomicFile.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void fail(const QString& path, const QString& why)
{
    throw std::runtime_error(QStringLiteral("Cannot write the file \"%1\": %2").arg(path, why).toStdString());
}

#ifdef Q_OS_UNIX

// A rename would leave the other names of a hard-linked file on the old
// text, give a file of another owner to the saving user, or replace a
// device or pipe by a plain file.
bool mustKeepTheFile(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != ::geteuid();
}

void rewriteInPlace(const QString& path, const QByteArray& data)
{
    // No O_TRUNC: the old text stays until the new one is written over it,
    // and a file the user may write but not read can still be saved.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(path, qt_error_string(errno));
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            fail(path, qt_error_string(err));
        }
        p += n;
        left -= n;
    }
    // Only a regular file has a length of its own to cut.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, off_t(data.size())) != 0) {
        const int err = errno;
        ::close(fd);
        fail(path, qt_error_string(err));
    }
    if (::close(fd) != 0)
        fail(path, qt_error_string(errno));
}

#else

bool mustKeepTheFile(const QString&)
{
    return false;
}

void rewriteInPlace(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // ReadWrite does not empty the file on opening.
    if (!file.open(QIODevice::ReadWrite) || file.write(data) != data.size() || !file.resize(data.size())
        || !file.flush())
        fail(path, file.errorString());
}

#endif

bool writeThroughRename(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

void WriteFileAtomically(const QString& path, const QByteArray& data)
{
    if (!mustKeepTheFile(path) && writeThroughRename(path, data))
        return;
    // The old file is untouched so far: QSaveFile removes its temporary file.
    rewriteInPlace(path, data);
}
