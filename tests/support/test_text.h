// tests/support/test_text.h: texts and files a test builds its input from.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace nodrel::testing {

// `unit` written `times` times over.
inline std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The text with every line ending as a Windows tool writes it.
inline std::string withCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Writes the file byte for byte, creating the folders it sits in.
inline void writeFile(const std::filesystem::path& path, std::string_view text = "x\n") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace nodrel::testing
