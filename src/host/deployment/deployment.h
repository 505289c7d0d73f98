// deployment: the one home of the values that bind the host-environment libraries to the maker's
// fleet: the DNS labels that classify hosts, the default production domain, the pointer to the
// host-naming convention, the help page of the IP ranges file, the private IPv6 network with the
// local node's address in it, the debug pages' shortcut icon, the tracing system's
// documentation and trace viewer, the names of the debug-log framework's own calls, the
// documentation and job-label key of the default privacy configuration, the RPC framework's
// trusted proxy networks, exempt accounts and edge clusters, and the primary corporate domain
// of login tickets.
//
// Every value is a CMake cache value (HALVANE_HOST_DEPLOYMENT_*), so a release build is
// configured with the maker's real values; the defaults are placeholders under reserved names
// (RFC 2606). Nothing in the environment changes them. Tests use the values, never their texts,
// and substitute them through host/deployment/testing/values.h. Thread-safe: the values never
// change while the program runs.
#pragma once

#include <string>

namespace host::deployment {

struct Values {
  // The maker's name as the label under "com" ("corp.<company>.com" is corporate,
  // "<...>.prod.<company>.com" production).
  std::string company_label;
  // The label of the maker's employee domain under "com" (corporate).
  std::string employee_label;
  // The maker's own top-level domain.
  std::string short_top_level_label;
  // Two letters that mark the in-house networking platform's hosts.
  std::string platform_label;
  // The label that marks the further in-house domain inside "prod".
  std::string marker_label;
  // The label of cluster-task names.
  std::string cluster_task_label;
  // The label of the secondary production domain.
  std::string secondary_production_label;
  // The domain of a production host name that names none: "prod.<company>.com".
  std::string default_production_domain;
  // The host-naming convention's document, named in the errors of production host names.
  std::string host_naming_document;
  // Where installing the IP ranges file is explained, named when the file is missing.
  std::string ip_ranges_help;
  // The maker's private IPv6 network, a /64 in the unique-local range fd00::/8 ("<prefix>::/64").
  std::string private_network;
  // The local node's address: the private network's first address, in its short text form
  // (RFC 5952). Debug pages let requests from exactly this text through inside a cluster task.
  std::string local_node_address;
  // The shortcut icon that the debug pages' HTML head links to.
  std::string debug_page_icon;
  // The tracing system's documentation, linked from "/tracez".
  std::string tracing_documentation;
  // The host of the tracing system's trace viewer (its pages are https://<host>/...).
  std::string trace_viewer_host;
  // The debug-log framework's own infrastructure calls, which are never debug-logged: an RE2
  // pattern matched anywhere in a span or method name. It has the form
  //   (/|Sent[.])(<ten services>[./]|<logging service>[./](<three methods>)|<four service.method
  //   pairs>|<a file-system name prefix>|BTI_)
  std::string mireth_skipped_names;

  // Where the default privacy configuration and its break-glass reasons are documented, named
  // in the help of its option and in the errors of malformed reasons.
  std::string privacy_defaults_document;
  // The key of the job label that carries the data-governance annotations: the maker's
  // data-governance domain followed by "/annotations" (38 characters).
  std::string privacy_annotations_label_key;

  // The networks trusted to proxy incoming RPC connections: eleven CIDR ranges joined by ",",
  // in this order: IPv4 /22, /22, /21, /21, IPv6 /48, IPv4 /23, five IPv6 /60.
  std::string trampoline_ip_ranges;
  // The 30 cluster accounts whose RPC proxy allow and white lists may differ, joined by ",".
  std::string proxy_check_exempt_accounts;
  // The 17 edge clusters where the newer RPC stack is enabled, joined by ",".
  std::string zelrpc_edge_clusters;
  // Where the fault-injection library is documented, named in the help of its subsystem option.
  std::string fault_injection_documentation;
  // The maker's primary corporate domain, 10 characters: the domain of the employees whose
  // login tickets are accepted without partner domains.
  std::string corporate_primary_domain;
};

// The deployment's values.
const Values& Get();

}  // namespace host::deployment
