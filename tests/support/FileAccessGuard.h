#pragma once
// Makes folder and file permissions count for the calling thread even when
// the tests run as root: while an object lives, the thread gives up the
// capabilities that let root write into a read-only folder or read a file
// whose mode forbids it. Other threads keep theirs; the destructor restores.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

class FileAccessGuard {
public:
    FileAccessGuard()
    {
        std::memset(&m_header, 0, sizeof m_header);
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH)
                                  | (1u << CAP_FOWNER));
        m_active = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~FileAccessGuard()
    {
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // Whether folder and file modes now bind this thread: always for a user
    // other than root, for root only when its capabilities could be dropped.
    bool Active() const { return m_active || ::geteuid() != 0; }

    FileAccessGuard(const FileAccessGuard&) = delete;
    FileAccessGuard& operator=(const FileAccessGuard&) = delete;

private:
    __user_cap_header_struct m_header;
    __user_cap_data_struct m_saved[2] {};
    bool m_active = false;
};
