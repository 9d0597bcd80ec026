/*
 * Shortens long outside text for messages, keeping its start and end and cutting between UTF-8
 * characters.
 */
#include "base/text.h"

#include <fmt/format.h>

namespace velkor::text {

namespace {
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string quoted(std::string_view s) {
  if (s.size() <= kMaxQuoted) return std::string(s);
  constexpr size_t kTail = 60;
  // A cut inside a character moves head back and tail forward, so at most 180 and 60 bytes stay;
  // 1000 ASCII bytes report 760 left out.
  size_t head = kMaxQuoted - kTail;
  while (head > 0 && continuation(s[head])) --head;
  size_t tail = s.size() - kTail;
  while (tail < s.size() && continuation(s[tail])) ++tail;
  return fmt::format("{}…({} bytes left out)…{}", s.substr(0, head), tail - head, s.substr(tail));
}

// UTF-8 on every system (a Windows path's native text is UTF-16).
std::string quoted(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return quoted(std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
}

}  // namespace velkor::text
