// HTTP header fields: canonical names mapped to their values in the order they were added.
//
// A name is kept in canonical form: the first letter and every letter after "-" upper case, the
// rest lower case ("x-hlvn-user-project" -> "X-Hlvn-User-Project"); a name holding a byte that a
// field name may not hold is kept as given. Iteration is in sorted name order.
// A Header is a plain value; copy it to change a request without touching the caller's.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cloud::platform::http {

// The canonical form of a field name (see above).
std::string CanonicalHeaderKey(std::string_view name);
// A field name is a non-empty token (RFC 9110, section 5.1).
bool ValidHeaderFieldName(std::string_view name);
// A field value holds no CR, LF or NUL (other control bytes and tabs are allowed).
bool ValidHeaderFieldValue(std::string_view value);

class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // Appends `value` to the values of `name`.
  void Add(std::string_view name, std::string_view value);
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string_view value);
  // Replaces every value of `name` with `values`; an empty list removes the name.
  void SetValues(std::string_view name, std::vector<std::string> values);
  // The first value of `name`, "" when it has none.
  std::string Get(std::string_view name) const;
  // Every value of `name` (empty when none).
  const std::vector<std::string>& Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);

  bool empty() const { return map_.empty(); }
  std::size_t size() const { return map_.size(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }
  const Map& map() const { return map_; }

  friend bool operator==(const Header& a, const Header& b) { return a.map_ == b.map_; }

 private:
  Map map_;
};

}  // namespace cloud::platform::http
