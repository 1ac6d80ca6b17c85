#pragma once
// Where the path that a class's InprocServer32 names leads: a full path or
// one the loader would search for, a driver package's folder in the driver
// store or not, and the copies of the file that the package holds elsewhere.
#include <string>
#include <vector>

// A drive's or a share's path; anything else the loader would look for along
// the search order of the process that loads it, which is not the doctor's.
bool IsFullPath(const std::wstring& path);

// The file name at the end of path.
std::wstring FileName(const std::wstring& path);

// The driver store folder that holds path, "NAME.inf_ARCH_HASH" in
// System32\DriverStore\FileRepository, or "" when path is not in the driver store.
std::wstring DriverStoreFolder(const std::wstring& path);

// The full path of the driver store folder that holds path, as path spells
// it, or "" when path is not in the driver store.
std::wstring DriverStorePackagePath(const std::wstring& path);

// The INF's name in a driver store folder's name ("brevonfx.inf_amd64_..."), or "".
std::wstring PackageInfName(const std::wstring& folder);

// The files of path's name that its driver store folder holds elsewhere (in
// a subfolder, where the package's layout put them), sorted; none when path
// is not in the driver store.
std::vector<std::wstring> FindPackageCopies(const std::wstring& path);
