#pragma once
// Makes the calling thread go without some of root's rights while the tests
// run as root, so that what an ordinary user meets can be tested: folder
// and file permissions that count, a device another program holds. While an
// object lives the thread gives up the capabilities; other threads keep
// theirs; the destructor restores.
#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

// While an object lives the calling thread gives up the capabilities of
// `mask` (bits of the first 32, as 1u << CAP_...) from its effective set;
// other threads keep theirs; the destructor restores.
class DroppedCapabilities {
public:
    explicit DroppedCapabilities(std::uint32_t mask)
    {
        std::memset(&m_header, 0, sizeof m_header);
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        reduced[0].effective &= ~mask;
        m_active = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~DroppedCapabilities()
    {
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // Whether the thread now goes without them: always for a user other
    // than root, for root only when its capabilities could be dropped.
    bool Active() const { return m_active || ::geteuid() != 0; }

    DroppedCapabilities(const DroppedCapabilities&) = delete;
    DroppedCapabilities& operator=(const DroppedCapabilities&) = delete;

private:
    __user_cap_header_struct m_header;
    __user_cap_data_struct m_saved[2] {};
    bool m_active = false;
};

// Folder and file permissions count for the thread: root's rights to write
// into a read-only folder or read a file whose mode forbids it are given up.
class FileAccessGuard : public DroppedCapabilities {
public:
    FileAccessGuard()
        : DroppedCapabilities((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER))
    {
    }
};

// A folder that the calling thread cannot write to while the object lives,
// as root too: the owner's write right is taken away (reading and searching
// stay) and the guard above makes that count. The destructor gives the right
// back, also when a test ends early, so the temporary folder around it can
// be removed.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& path) : m_path(path)
    {
        m_locked = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~UnwritableFolder() { QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // Empty when the folder is out of the thread's reach; otherwise why not.
    const char* WhyNot() const
    {
        if (!m_locked)
            return "the folder's mode cannot be changed";
        return m_guard.Active() ? "" : "cannot give up root's right to write anywhere";
    }

private:
    QString m_path;
    bool m_locked = false;
    FileAccessGuard m_guard;   // made after the mode is changed, undone before it is given back
};
