/*
 * Writes data through QSaveFile and turns a failed open, write or commit into a std::runtime_error
 * naming the path; a short write cancels the save, so nothing is committed.
 */
#include "AtomicFile.h"

#include <QSaveFile>

#include <stdexcept>

void WriteFileAtomically(const QString& path, const QByteArray& data)
{
    auto fail = [&path](const QString& why) {
        throw std::runtime_error(
            QStringLiteral("Cannot write the file \"%1\": %2").arg(path, why).toStdString());
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    if (file.write(data) != data.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        fail(why);
    }
    if (!file.commit())
        fail(file.errorString());
}
