// wendrel: the roles of a data set that is loaded, indexed and then queried.
//
// A Loader reads the data as a list of key/value pairs (an Indexable), an Indexer turns such a
// list into a Queryable, and a Queryable answers queries by key. fastcache::Cache strings the
// three together and rebuilds the Queryable periodically. Implementations say which threads may
// call them; a published Queryable is read by many threads at once.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace host::wendrel {

template <class K, class V>
struct Pair {
  K Key;
  V Value;
};

template <class K, class V>
using Indexable = std::vector<Pair<K, V>>;

template <class K, class V>
class Queryable {
 public:
  virtual ~Queryable() = default;
  // The pairs that answer `key`.
  virtual base::Result<std::vector<Pair<K, V>>> Query(const base::ContextPtr& ctx, const K& key) const = 0;
};

template <class K, class V>
class Loader {
 public:
  virtual ~Loader() = default;
  virtual base::Error Close() = 0;
  virtual base::Result<Indexable<K, V>> Load(const base::ContextPtr& ctx) = 0;
};

template <class K, class V>
class Indexer {
 public:
  virtual ~Indexer() = default;
  // The Queryable over `pairs`; a null one stands for "no index".
  virtual base::Result<std::shared_ptr<const Queryable<K, V>>> Index(const base::ContextPtr& ctx,
                                                                     const Indexable<K, V>& pairs) = 0;
};

}  // namespace host::wendrel
