// The lines of the list as the ANSI file functions take them
// (platform/win32/fsname.cpp). This file is built twice: with kestrow.exe's
// manifest (KESTROW_TEST_UTF8 1), where the process code page is UTF-8 as it
// is for kestrow.exe, and without it (0), as on a Windows older than 10
// version 1903, which ignores the manifest's code page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

constexpr bool utf8process = KESTROW_TEST_UTF8 != 0;

// The system's legacy ANSI code page, which stays readable under UTF-8.
UINT systemcodepage() {
  DWORD cp = 0;
  GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                 reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(WCHAR));
  return cp;
}

// The manifest's code page is in force exactly where it is linked in, and
// the system's own code page can be read either way.
TEST(codepage, asthemanifestsays) {
  if (utf8process) {
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "the manifest's activeCodePage was ignored";
  } else {
    EXPECT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
    EXPECT_EQ(GetACP(), systemcodepage());
  }
  EXPECT_NE(systemcodepage(), 0u);
  EXPECT_NE(systemcodepage(), static_cast<UINT>(CP_UTF8));
}

// Under UTF-8, a line is taken as it is when it is valid UTF-8, and read in
// Windows-1252 (the system code page here) when it is not, as a whole; with
// any other process code page every line is taken as it is. A line that is
// taken as it is comes back as the very same storage.
TEST(linetofsname, invalidutf8isreadinthesystemcodepage) {
  if (systemcodepage() != 1252)
    GTEST_SKIP() << "the cases are written for a system code page of 1252, not "
                 << systemcodepage();
  const struct {
    std::string line;
    std::string underutf8;  // empty: the line itself
  } cases[] = {
      {R"(c:\notes\plan.txt)", ""},
      {"", ""},
      {u8"c:\\Δοκιμή\\Ελληνικά.txt", ""},
      {u8"c:\\Документы\\*.txt", ""},
      {u8"c:\\日本語\\メモ.txt", ""},
      {u8"c:\\notes\\\U0001F4DD plan.txt", ""},
      {u8"c:\\Café\\José.txt", ""},
      // A mark at the start of a line further down is valid UTF-8 too.
      {std::string("\xEF\xBB\xBF") + R"(c:\x.txt)", ""},
      // Windows-1252: é, è, ñ, ü, the euro sign, and the rest of 80..FF.
      {"c:\\Caf\xE9\\Jos\xE9.txt", u8"c:\\Café\\José.txt"},
      {std::string("Cr\xE8me br\xFBl\xE9") + "e.txt", u8"Crème brûlée.txt"},
      {std::string("\xD1") + "and\xFA.txt", u8"Ñandú.txt"},
      {"\x80uro \xFC.txt", u8"€uro ü.txt"},
      {"\x99\xA9\xAE\xB0\xBF\xD7\xDF\xF7\xFF", u8"™©®°¿×ß÷ÿ"},
      // Not UTF-8: a lead byte without its continuation, a lone continuation,
      // an overlong form, a surrogate, a code point past U+10FFFF.
      {"\xC3", u8"Ã"},
      {"x\xA9", u8"x©"},
      {"\xC0\xAF", u8"À¯"},
      {"\xED\xA0\x80", u8"í\u00A0€"},
      {"\xF5\x80\x80\x80", u8"õ€€€"},
      // Judged as a whole: valid UTF-8 beside a byte that is not is read in
      // the system code page throughout.
      {"Jos\xE9 \xCE\x95", u8"José Î•"},
  };
  for (const auto& c : cases) {
    char* in = static_cast<char*>(malloc(c.line.size() + 1));
    ASSERT_NE(in, nullptr);
    memcpy(in, c.line.c_str(), c.line.size() + 1);
    const bool same = !utf8process || c.underutf8.empty();
    char* out = linetofsname(in);
    ASSERT_NE(out, nullptr) << c.line;
    EXPECT_EQ(std::string(out), same ? c.line : c.underutf8) << c.line;
    if (same) {
      EXPECT_EQ(out, in) << c.line << ": a line taken as it is was copied";
    }
    free(out);
  }
}

}  // namespace
