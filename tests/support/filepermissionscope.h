#pragma once

#include <initializer_list>

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Makes file permissions bind the calling thread for one scope, even when it runs as root (as
// the build machine's tests do): the capabilities that let root pass over read, write and search
// permissions leave the thread's effective set and come back at the end. Linux keeps
// capabilities per thread, and they stay in the permitted set, so they can be raised again.
// access() would raise them again for a real user id of 0; the securebit keeps it to the
// effective set. For any other user the permissions bind already, and the scope changes nothing.
class FilePermissionScope {
public:
    FilePermissionScope() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        savedBits_ = ::prctl(PR_GET_SECUREBITS);
        if (savedBits_ < 0 || ::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        if (::getuid() == 0 && !(savedBits_ & SECBIT_NO_SETUID_FIXUP) &&
            ::prctl(PR_SET_SECUREBITS, savedBits_ | SECBIT_NO_SETUID_FIXUP) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        ok_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FilePermissionScope() {
        if (ok_)
            ::syscall(SYS_capset, &header_, saved_);
        if (savedBits_ >= 0 && ::prctl(PR_GET_SECUREBITS) != savedBits_)
            ::prctl(PR_SET_SECUREBITS, savedBits_);
    }
    FilePermissionScope(const FilePermissionScope &) = delete;
    FilePermissionScope &operator=(const FilePermissionScope &) = delete;

    bool ok() const { return ok_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    int savedBits_ = -1;
    bool ok_ = false;
};
