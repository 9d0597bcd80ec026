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

// The stricter reading of what a user typed to install one addon directly:
// a plain ESOUI file number ("1234"), a registry ID ("velkor:foo"), or an
// address on the ESOUI site (host esoui.com or one of its subdomains, with
// or without "http(s)://") whose path holds "info<digits>" or whose query
// holds "fileid=<digits>". Anything else, such as an address on another
// site that happens to contain "info1624", gives an empty text.
std::string ParseDirectInstallID(std::string_view input);

}  // namespace velkor::manager
