/*
 * Checks bucket names, object names and read ranges before they are used. The functions keep no
 * state and return an empty error for acceptable input; otherwise the first failed check picks the
 * message. ValidateBucketName and ValidateObjectName apply the full naming rules, while CheckRead
 * relies on the lighter CheckObjectNames and adds the rule that ties offset to length.
 */
#include "cloud/storage/names.h"

#include <cstdint>
#include <string>

#include "base/format.h"
#include "base/utf8.h"

namespace cloud::storage {
namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Takes an unsigned char because UTF-8 bytes from 0x80 up would be negative as signed chars and
// pass for control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

base::Error ValidateBucketName(std::string_view name) {
  if (name.empty()) return base::Error("storage: bucket name is empty");
  const bool dotted = name.find('.') != std::string_view::npos;
  // Dots raise the total limit from 63 to 222, but each part between dots is still held to 63 by
  // the counter below.
  const bool length_ok = name.size() >= 3 && name.size() <= (dotted ? 222u : 63u);
  // front() and back() need the empty name to have been turned away above.
  bool chars_ok = IsLowerAlnum(name.front()) && IsLowerAlnum(name.back());
  std::size_t part = 0;
  for (char c : name) {
    if (c == '.') {
      part = 0;
      continue;
    }
    if (!IsLowerAlnum(c) && c != '-' && c != '_') chars_ok = false;
    if (++part > 63) chars_ok = false;
  }
  if (!length_ok || !chars_ok) return base::Errorf("storage: bucket name %q is not valid", std::string(name));
  return base::Error();
}

base::Error ValidateObjectName(std::string_view name) {
  const std::string quoted(name);
  if (name.empty()) return base::Error("storage: object name is empty");
  // The limit counts bytes, not characters, so names with multi-byte characters reach it sooner.
  if (name.size() > 1024) return base::Errorf("storage: object name %q is too long", quoted);
  if (!base::IsValidUtf8(name)) return base::Errorf("storage: object name %q is not valid UTF-8", quoted);
  for (char c : name) {
    if (IsControl(static_cast<unsigned char>(c))) {
      return base::Errorf("storage: object name %q holds a control character", quoted);
    }
  }
  std::size_t start = 0;
  // `<=` lets a trailing slash yield one last empty segment, which is accepted. "a/../b" splits
  // into "a", ".." and "b" and is refused, while "a..b" is a single harmless segment.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "." || segment == "..") return base::Errorf("storage: object name %q is not valid", quoted);
    start = end + 1;
  }
  return base::Error();
}

base::Error CheckObjectNames(std::string_view bucket, std::string_view object) {
  const std::string quoted(object);
  if (bucket.empty()) return base::Error("storage: bucket name is empty");
  if (object.empty()) return base::Error("storage: object name is empty");
  if (!base::IsValidUtf8(object)) return base::Errorf("storage: object name %q is not valid UTF-8", quoted);
  if (object == "." || object == "..") return base::Errorf("storage: object name %q is not valid", quoted);
  return base::Error();
}

base::Error CheckRead(const std::string& bucket, const std::string& object, std::int64_t offset,
                      std::int64_t length) {
  if (base::Error err = CheckObjectNames(bucket, object)) return err;
  // A negative offset is accepted only with a negative length: -5 with length -1 passes, -5 with
  // length 10 does not.
  if (offset < 0 && length >= 0) {
    return base::Errorf("storage: invalid offset %d < 0 requires negative length", offset);
  }
  return base::Error();
}

}  // namespace cloud::storage
