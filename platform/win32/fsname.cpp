// Lines of the list in the code page of the ANSI file functions. kestrow.exe
// asks for the UTF-8 code page in its manifest, so that names outside the
// system's ANSI code page can be found and copied. A list that an older
// editor saved in that ANSI code page (Windows-1252 on a Western system)
// would then reach the search as invalid UTF-8, and its lines with accented
// letters would name nothing. A line that is no valid UTF-8 cannot have been
// meant as UTF-8, so it is read in the legacy code page instead; valid UTF-8
// is never reinterpreted, so a line is read the same way on every run.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The system's legacy ANSI code page (the system locale's default), which
// GetACP no longer gives once the manifest's UTF-8 applies; 0 when there is
// none to convert from (a locale without one, or a system set to UTF-8
// throughout).
UINT legacycodepage() {
  static const UINT cp = [] {
    DWORD n = 0;
    if (!GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                        reinterpret_cast<LPWSTR>(&n), sizeof n / sizeof(WCHAR)))
      return 0u;
    const UINT c = static_cast<UINT>(n);
    return c == CP_ACP || c == CP_UTF8 || !IsValidCodePage(c) ? 0u : c;
  }();
  return cp;
}

// Whether the n bytes at s are UTF-8 as Windows decodes it: no stray or
// missing continuation bytes, no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool isutf8(const char* s, int n) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, n, nullptr, 0) > 0;
}

}  // namespace

char* linetofsname(char* line) {
  if (GetACP() != CP_UTF8)
    return line;
  const size_t len = strlen(line);
  // A line too long for the conversion's int lengths is far too long to name
  // a file either way.
  if (len == 0 || len > INT_MAX / 4)
    return line;
  const int n = static_cast<int>(len);
  const UINT legacy = legacycodepage();
  if (legacy == 0 || isutf8(line, n))
    return line;
  const int wn = MultiByteToWideChar(legacy, 0, line, n, nullptr, 0);
  WCHAR* wide = wn > 0 ? static_cast<WCHAR*>(malloc(sizeof(WCHAR) * wn)) : nullptr;
  char* out = nullptr;
  if (wide && MultiByteToWideChar(legacy, 0, line, n, wide, wn) == wn) {
    const int un = WideCharToMultiByte(CP_UTF8, 0, wide, wn, nullptr, 0, nullptr, nullptr);
    out = un > 0 ? static_cast<char*>(malloc(un + 1)) : nullptr;
    if (out && WideCharToMultiByte(CP_UTF8, 0, wide, wn, out, un, nullptr, nullptr) == un) {
      out[un] = '\0';
    } else {
      free(out);
      out = nullptr;
    }
  }
  free(wide);
  free(line);
  return out;
}

char* utf16linetofsname(char* line) {
  // The manifest's UTF-8 code page: the ANSI functions take UTF-8 as it is.
  const UINT acp = GetACP();
  if (acp == CP_UTF8)
    return line;
  const size_t len = strlen(line);
  if (len == 0)
    return line;
  // Without the manifest's code page (before Windows 10 version 1903) the
  // ANSI functions take the system's code page. WC_NO_BEST_FIT_CHARS keeps a
  // character from standing in for a look-alike ("é" for "e"), and the
  // default character marks one that has no form there at all.
  char* out = nullptr;
  WCHAR* wide = nullptr;
  if (len <= INT_MAX / 4) {
    const int n = static_cast<int>(len);
    const int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line, n, nullptr, 0);
    wide = wn > 0 ? static_cast<WCHAR*>(malloc(sizeof(WCHAR) * wn)) : nullptr;
    if (wide && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line, n, wide, wn) == wn) {
      BOOL useddefault = FALSE;
      const int an = WideCharToMultiByte(acp, WC_NO_BEST_FIT_CHARS, wide, wn, nullptr, 0, nullptr,
                                         &useddefault);
      out = an > 0 && !useddefault ? static_cast<char*>(malloc(an + 1)) : nullptr;
      if (out && (WideCharToMultiByte(acp, WC_NO_BEST_FIT_CHARS, wide, wn, out, an, nullptr,
                                      &useddefault) != an ||
                  useddefault)) {
        free(out);
        out = nullptr;
      }
      if (out)
        out[an] = '\0';
    }
  }
  free(wide);
  free(line);
  return out;
}
