/*
 * Identifies a regular file by size, modification time in nanoseconds, device and inode, so that
 * two looks at a path can be compared.
 */
#include "models/SharedModelFile.h"

#include <sys/stat.h>

namespace SharedModelFileDetail
{
bool identify (const juce::File& file, std::uintmax_t& size, std::int64_t& modified, std::uint64_t& device,
               std::uint64_t& inode)
{
    struct stat status
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0 || ! S_ISREG (status.st_mode))
        return false;

#if JUCE_MAC
    const auto& time = status.st_mtimespec;
#else
    const auto& time = status.st_mtim;
#endif
    size = (std::uintmax_t) status.st_size;
    // Widened before the multiplication, so the nanosecond count is formed in 64 bits.
    modified = (std::int64_t) time.tv_sec * 1000000000 + (std::int64_t) time.tv_nsec;
    device = (std::uint64_t) status.st_dev;
    inode = (std::uint64_t) status.st_ino;
    return true;
}
} // namespace SharedModelFileDetail
