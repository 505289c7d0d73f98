// classifyhostname: the kind of a host (production, network, corporate, cluster task, the
// in-house platforms) told from its DNS domain, with the deployment's labels
// (host/deployment). Pure; any thread.
#pragma once

#include <string_view>

#include "host/proto/locality.pb.h"

namespace host::classifyhostname {

// The kind of the host `name`: by the domain of a production host name (the default production
// domain when it names none), else by the text after the first "." up to a ":". UNKNOWN for a
// name without "." that is no production host name.
host::locality::Host::Kind ClassifyHostname(std::string_view name);

// The kind of a domain, read label by label from the right, ignoring case and one final ".".
host::locality::Host::Kind ClassifyDomainName(std::string_view domain);

}  // namespace host::classifyhostname
