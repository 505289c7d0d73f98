// The data-residency location of the cloud location named for this process, for the default
// privacy configuration. Thread-safe: pure functions over the location enumeration.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "privacy/proto/cloud_location.pb.h"

namespace privacy::locationtranslator {

// The enumeration name of a location text: an alias ("in" is "INDIA"), else the text with '-' as
// '_', upper-cased (ASCII only).
std::string ConvertToLocationEnumString(std::string_view location);

// The location the texts name together: 0 (unspecified) unless they hold exactly one distinct
// text, whose enumeration value it is; "invalid intended Cloud location: <text>" when that text
// names no location.
base::Result<data_residency::mapping::cloud::CloudDataResidencyLocation> TranslateToCloudDataResidencyLocation(
    std::span<const std::string> locations);

}  // namespace privacy::locationtranslator
