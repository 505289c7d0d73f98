/*
 * Serves one process-wide table of configured strings. Get asks the optional override on each call
 * and falls back to the table that BuiltIn makes from preprocessor macros on first use. Both ways
 * hand out a reference, so callers read the table in place and copy it only to alter it.
 */
#include "host/deployment/deployment.h"

namespace host::deployment {

// Defined only by the test library (deployment/testing); in a program that does not link it the
// weak reference stays null and the built-in values are the only ones.
const Values* OverrideForTesting() __attribute__((weak));

namespace {

const Values& BuiltIn() {
  // The static makes concurrent first calls build one table, and since it is never deleted,
  // references stay good even during static destruction. The production domain is derived here,
  // not configured: a company label "acme" gives "prod.acme.com".
  static const Values* const values = new Values{
      .company_label = HALVANE_HOST_DEPLOYMENT_COMPANY_LABEL,
      .employee_label = HALVANE_HOST_DEPLOYMENT_EMPLOYEE_LABEL,
      .short_top_level_label = HALVANE_HOST_DEPLOYMENT_SHORT_TOP_LEVEL_LABEL,
      .platform_label = HALVANE_HOST_DEPLOYMENT_PLATFORM_LABEL,
      .marker_label = HALVANE_HOST_DEPLOYMENT_MARKER_LABEL,
      .cluster_task_label = HALVANE_HOST_DEPLOYMENT_CLUSTER_TASK_LABEL,
      .secondary_production_label = HALVANE_HOST_DEPLOYMENT_SECONDARY_PRODUCTION_LABEL,
      .default_production_domain = std::string("prod.") + HALVANE_HOST_DEPLOYMENT_COMPANY_LABEL + ".com",
      .host_naming_document = HALVANE_HOST_DEPLOYMENT_HOST_NAMING_DOCUMENT,
      .ip_ranges_help = HALVANE_HOST_DEPLOYMENT_IP_RANGES_HELP,
      .private_network = HALVANE_HOST_DEPLOYMENT_PRIVATE_NETWORK,
      .local_node_address = HALVANE_HOST_DEPLOYMENT_LOCAL_NODE_ADDRESS,
      .debug_page_icon = HALVANE_HOST_DEPLOYMENT_DEBUG_PAGE_ICON,
      .tracing_documentation = HALVANE_HOST_DEPLOYMENT_TRACING_DOCUMENTATION,
      .trace_viewer_host = HALVANE_HOST_DEPLOYMENT_TRACE_VIEWER_HOST,
      .mireth_skipped_names = HALVANE_HOST_DEPLOYMENT_MIRETH_SKIPPED_NAMES,
      .privacy_defaults_document = HALVANE_HOST_DEPLOYMENT_PRIVACY_DEFAULTS_DOCUMENT,
      .privacy_annotations_label_key = HALVANE_HOST_DEPLOYMENT_PRIVACY_ANNOTATIONS_LABEL_KEY,
      .trampoline_ip_ranges = HALVANE_HOST_DEPLOYMENT_TRAMPOLINE_IP_RANGES,
      .proxy_check_exempt_accounts = HALVANE_HOST_DEPLOYMENT_PROXY_CHECK_EXEMPT_ACCOUNTS,
      .zelrpc_edge_clusters = HALVANE_HOST_DEPLOYMENT_ZELRPC_EDGE_CLUSTERS,
      .fault_injection_documentation = HALVANE_HOST_DEPLOYMENT_FAULT_INJECTION_DOCUMENTATION,
      .corporate_primary_domain = HALVANE_HOST_DEPLOYMENT_CORPORATE_PRIMARY_DOMAIN,
  };
  return *values;
}

}  // namespace

const Values& Get() {
  // An undefined weak function has a null address, so this test must come before the call.
  if (OverrideForTesting) {
    // A linked override returns null while no substitute is in force; the built-in table then
    // answers.
    if (const Values* v = OverrideForTesting()) return *v;
  }
  return BuiltIn();
}

}  // namespace host::deployment
