#pragma once

// A small memory file system mounted over a folder for one case (a full disk
// or a read-only one); unmounted when it goes. Mounting needs privileges:
// a case checks mounted() and skips without them.

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace tessary::testing {

class TmpfsMount {
public:
    TmpfsMount(const std::filesystem::path& where, const std::string& options) : where_(where) {
        mounted_ = ::mount("tessary-test", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

} // namespace tessary::testing
