/*
 * Stores header fields under canonical names and checks names and values. Each lookup or change
 * canonicalizes the name first, so spellings differing only in case reach the same entry. Adding
 * or setting does not validate: callers use the two Valid functions for that.
 */
#include "cloud/platform/http/header.h"

#include <algorithm>
#include <cctype>

namespace cloud::platform::http {
namespace {

bool IsTokenByte(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  // These are the punctuation bytes a token may hold besides letters and digits.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool ValidHeaderFieldName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return IsTokenByte(static_cast<unsigned char>(c)); });
}

bool ValidHeaderFieldValue(std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; without it the set would end after the
  // line feed.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (!ValidHeaderFieldName(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    // A hyphen makes the next letter upper case: "a--b" becomes "A--B".
    upper = c == '-';
  }
  return out;
}

void Header::Add(std::string_view name, std::string_view value) { map_[CanonicalHeaderKey(name)].emplace_back(value); }

void Header::Set(std::string_view name, std::string_view value) {
  map_.insert_or_assign(CanonicalHeaderKey(name), std::vector<std::string>{std::string(value)});
}

void Header::SetValues(std::string_view name, std::vector<std::string> values) {
  if (values.empty()) {
    // Removing the name keeps Has from reporting a field without values.
    Del(name);
    return;
  }
  map_.insert_or_assign(CanonicalHeaderKey(name), std::move(values));
}

std::string Header::Get(std::string_view name) const {
  const auto& values = Values(name);
  return values.empty() ? std::string() : values.front();
}

const std::vector<std::string>& Header::Values(std::string_view name) const {
  // Allocated once and never destroyed, so the returned reference stays valid even during process
  // exit.
  static const std::vector<std::string>* const kNone = new std::vector<std::string>();
  auto it = map_.find(CanonicalHeaderKey(name));
  return it == map_.end() ? *kNone : it->second;
}

bool Header::Has(std::string_view name) const { return map_.find(CanonicalHeaderKey(name)) != map_.end(); }

void Header::Del(std::string_view name) {
  auto it = map_.find(CanonicalHeaderKey(name));
  if (it != map_.end()) map_.erase(it);
}

}  // namespace cloud::platform::http
