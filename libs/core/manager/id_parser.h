// Turning whatever a user pasted into an addon ID.
#pragma once

#include <string>
#include <string_view>

namespace velkor::manager {

// Reduces `input` to an addon ID: a bare ESOUI file number ("1234"), a
// provider-qualified ID ("esoui:1234", "velkor:foo"), the number of an ESOUI
// addon page address (".../info1234-Name.html", "...?fileid=1234"), the ID in a
// "velkor://install/<id>" link (also when the link was percent-encoded once or
// twice), or a registry addon's bare "velkor-..." name ("velkor:velkor-...").
// Returns an empty text when nothing is recognised.
std::string ParseAddonID(std::string_view input);

}  // namespace velkor::manager
