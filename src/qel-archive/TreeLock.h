#pragma once

#include <string>

namespace qel::archive::server {

// The runtime tree's claim by one service: a write lock on a file in its cache folder, held for the life of the
// process and let go by the system when the process ends, however it ends, so that a crash leaves nothing to clean
// up. A second process of the same tree finds it held and learns who holds it.
class TreeLock
{
public:
    // The lock file, relative to the working folder (the tree's bin/).
    static const char* const fileName;

    TreeLock() = default;
    ~TreeLock();
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

    // Takes the lock and writes this process's id into the file. False, with one ERROR, when another process holds
    // it (named by its pid and the tree) or the file cannot be locked (named with the system's reason).
    bool take();

private:
    int m_descriptor = -1;
};

} // namespace qel::archive::server
