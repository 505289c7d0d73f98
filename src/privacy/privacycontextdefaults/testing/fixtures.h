// For tests of the default configuration: the base64 source values of testdata/ (made from
// their text forms by testdata/regenerate.sh), and the deployment values they were made with.
#pragma once

#include <string>

#include "base/testutil/read_file.h"
#include "host/deployment/deployment.h"

namespace privacy::privacycontextdefaults::fixtures {

// The one line of testdata/<name>.b64.
inline std::string SourceValue(const std::string& name) {
  return base::testutil::ReadFile(std::string(HALVANE_SOURCE_DIR) + "/src/privacy/privacycontextdefaults/testdata/" + name +
                                  ".b64");
}

// The deployment values with the annotations key that testdata/tech_labels was made with.
inline host::deployment::Values FixtureDeploymentValues() {
  host::deployment::Values values = host::deployment::Get();
  values.privacy_annotations_label_key = "datagovernance.example.com/annotations";
  return values;
}

}  // namespace privacy::privacycontextdefaults::fixtures
