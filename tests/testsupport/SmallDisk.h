#pragma once

// A file system of its own for a test's recordings, as small as the test wants: a tmpfs mounted on the folder (as
// root, or in a user and mount namespace of the test's own), unmounted at the end.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class SmallDisk
{
public:
    SmallDisk(const std::filesystem::path& folder, std::size_t bytes)
        : folder(folder)
    {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        failure = mounted ? 0 : errno;
    }
    ~SmallDisk()
    {
        if (mounted) {
            ::umount2(folder.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    std::uint64_t freeBytes() const
    {
        struct statvfs space {};
        ::statvfs(folder.c_str(), &space);
        return static_cast<std::uint64_t>(space.f_bfree) * space.f_bsize;
    }
    // A file that is no segment fills the disk until only about the bytes are free.
    void fillUntilFree(const std::filesystem::path& file, std::uint64_t bytes) const
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(4096, 'f');
        while (freeBytes() > bytes + block.size() && out.write(block.data(), block.size())) {
            out.flush();
        }
    }

    const std::filesystem::path folder;
    bool mounted = false;
    int failure = 0;
};

} // namespace testsupport
