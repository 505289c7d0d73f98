// Reading whole objects out of a bucket of the object store.
//
// Called from one thread per bucket handle.
#pragma once

#include <cstddef>
#include <string>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "cloud/storage/storage.h"

namespace offline::common::hvobbucket {

// Reads the whole object `name` of `bucket`, at most `max_bytes` of it, and closes the reader
// once reading is over (also after a failed read). Errors: "unable to get the reader for the
// object <name> : <cause>" and "error occurred while reading from object : <cause>" (causes kept
// wrapped); a longer object gives "error occurred while reading from object : object is larger
// than <max_bytes> bytes".
base::Result<base::Bytes> ObjectContent(const base::ContextPtr& ctx, cloud::storage::BucketHandle& bucket,
                                        const std::string& name, std::size_t max_bytes);

}  // namespace offline::common::hvobbucket
