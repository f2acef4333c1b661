// UTF-16 text for the tests of lists saved as UTF-16: the code units of
// UTF-8 text, their bytes in either byte order, and a list as Notepad saves
// it. On Windows a std::wstring holds UTF-16 code units too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The UTF-16 code units of valid UTF-8 text.
inline std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k)
      c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

// The bytes of code units in one byte order, without a mark.
template <typename Units>
std::string units(const Units& s, bool bigendian) {
  std::string out;
  for (auto u : s) {
    const char hi = char(u >> 8), lo = char(u & 0xFF);
    out += bigendian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// A list as Notepad saves it in "Unicode" (UTF-16 LE) or "Unicode big
// endian": the mark, then each line ended by CR LF.
template <typename Units>
std::string notepad16lines(const std::vector<Units>& lines, bool bigendian) {
  std::string bytes = bigendian ? "\xFE\xFF" : "\xFF\xFE";
  for (Units l : lines) {
    l.push_back('\r');
    l.push_back('\n');
    bytes += units(l, bigendian);
  }
  return bytes;
}

inline std::string notepad16(const std::vector<std::u16string>& lines, bool bigendian) {
  return notepad16lines(lines, bigendian);
}

#ifdef _WIN32
inline std::string notepad16(const std::vector<std::wstring>& lines, bool bigendian) {
  return notepad16lines(lines, bigendian);
}
#endif
