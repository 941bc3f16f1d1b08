#include "models/SharedModelFile.h"

#include <windows.h>

namespace SharedModelFileDetail
{
// The volume serial number and file index name a file on Windows as device and inode do
// elsewhere; the last write time is in 100 ns steps.
bool identify (const juce::File& file, std::uintmax_t& size, std::int64_t& modified, std::uint64_t& device,
               std::uint64_t& inode)
{
    const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;

    BY_HANDLE_FILE_INFORMATION information {};
    const bool ok = GetFileInformationByHandle (handle, &information) != 0
                 && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle (handle);

    if (! ok)
        return false;

    const auto join = [] (DWORD high, DWORD low) { return ((std::uint64_t) high << 32) | (std::uint64_t) low; };
    size = (std::uintmax_t) join (information.nFileSizeHigh, information.nFileSizeLow);
    modified = (std::int64_t) join (information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime) * 100;
    device = (std::uint64_t) information.dwVolumeSerialNumber;
    inode = join (information.nFileIndexHigh, information.nFileIndexLow);
    return true;
}
} // namespace SharedModelFileDetail
