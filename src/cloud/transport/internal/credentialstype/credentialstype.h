// credentialstype: the check that a credentials document declares the type its caller expects.
// Pure function of its inputs; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cloud::transport::internal::credentialstype {

// The text naming a credentials document type (the "type" values of credsfile.h); empty: no
// type expected.
using CredType = std::string;

// Empty when the document's "type" is `expected` and, when `allowed` is not empty, one of
// `allowed`. Otherwise: "unable to parse credential type: %w" (the decoder's error), "missing
// `type` field in credential", "credential type mismatch: got %q, expected %q" or "credential
// type not allowed: %q".
base::Error CheckCredentialType(std::string_view json, std::string_view expected,
                                std::span<const CredType> allowed = {});

}  // namespace cloud::transport::internal::credentialstype
