// A file's identity on Windows: the serial number of its volume and its file
// index there.
#include "platform/win32/fileid.h"

HANDLE openattributes(const char* name) {
  return CreateFileA(name, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool handleidentity(HANDLE h, fileid* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info))
    return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool fileidentity(HANDLE, const char* name, fileid* id) {
  HANDLE h = openattributes(name);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  const bool ok = handleidentity(h, id);
  CloseHandle(h);
  return ok;
}
