#include "core/AtomicFile.h"

#include "support/TextFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TextFiles::Read;
using TextFiles::Write;

struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0) << path.toStdString();
    return st;
}

// Where a rename would put a new file in the old one's place, the old file
// itself takes the new text: its other names see it, its owner keeps it.
TEST(WriteFileAtomically, FileThatIsMoreThanItsNameIsRewrittenInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");

    Write(path, "old text, longer than the new\n");
    const QString other = dir.filePath("other-name.ini");
    ASSERT_EQ(::link(path.toLocal8Bit().constData(), other.toLocal8Bit().constData()), 0);
    const ino_t inode = statOf(path).st_ino;
    WriteFileAtomically(path, "new\n");
    EXPECT_EQ(Read(path), QByteArray("new\n"));
    EXPECT_EQ(Read(other), QByteArray("new\n")) << "the hard link still names the file";
    EXPECT_EQ(statOf(path).st_ino, inode);

    if (::geteuid() != 0)
        return;   // only root can give a file to another user
    const QString owned = dir.filePath("owned.ini");
    Write(owned, "old\n");
    ASSERT_EQ(::chown(owned.toLocal8Bit().constData(), 65534, 65534), 0);
    WriteFileAtomically(owned, "new text\n");
    EXPECT_EQ(Read(owned), QByteArray("new text\n"));
    EXPECT_EQ(statOf(owned).st_uid, 65534u);
    EXPECT_EQ(statOf(owned).st_gid, 65534u);
}

} // namespace
