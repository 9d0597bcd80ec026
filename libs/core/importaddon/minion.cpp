#include "importaddon/minion.h"

#include <re2/re2.h>

namespace velkor::importaddon {

namespace {

// The pattern reads the file byte by byte (RE2's Latin-1 mode): in UTF-8 mode
// a byte that is not valid UTF-8 — an addon name in a file saved as Latin-1,
// a cut sequence — matches no character, so "[^>]*" stopped at it and the
// addon's uid was lost or an earlier one of the same tag taken. Every part of
// the pattern is ASCII, so both modes agree on valid UTF-8 text.
RE2::Options byteWise() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

}  // namespace

std::vector<std::string> MinionAddonIDs(std::string_view xml) {
  static const RE2 pattern(R"re((?i)<addon[^>]*\buid="(\d+)")re", byteWise());
  std::vector<std::string> ids;
  re2::StringPiece input(xml.data(), xml.size());
  std::string id;
  while (RE2::FindAndConsume(&input, pattern, &id)) ids.push_back(id);
  return ids;
}

}  // namespace velkor::importaddon
