// Outline: where each value of a JSON document lies in its input, for inputs that may be large
// and hostile (an error reply's body). The input is checked exactly as Document::Parse checks it
// (same acceptance, same errors), but a value costs 8 bytes and nothing is decoded until asked,
// where a Document holds a node, a child entry and a decoded copy of every text.
//
// Values are visited in input order: an array's elements and an object's members one after
// another; stepping over a value of any size costs one binary search. The outline views its
// input, which must outlive it. It is immutable once parsed; any thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cloud/platform/strictjson/strictjson.h"

namespace cloud::platform::strictjson {

class Outline {
 public:
  // One value (or member name) of the outline; valid as long as the outline lives.
  class Node {
   public:
    Kind kind() const;
    bool IsNull() const { return kind() == Kind::kNull; }
    // The exact bytes of the input that this value was read from.
    std::string_view raw() const;
    // REQUIRES: kind() == kBool.
    bool Bool() const { return raw().front() == 't'; }
    // The decoded text. REQUIRES: kind() == kString.
    std::string Text() const;
    // The same as a view: of the input when the text holds no escape, else of `buffer`, which
    // then receives the decoded text.
    std::string_view Text(std::string& buffer) const;
    // Whether the decoded text equals `s`, exactly or (with `fold`) ignoring ASCII letter case.
    // REQUIRES: kind() == kString.
    bool TextEquals(std::string_view s, bool fold = false) const;
    // The order of the decoded texts, byte by byte as std::string orders them: below, equal
    // to or above zero. REQUIRES: both of kind kString.
    int CompareText(const Node& other) const;

    // Arrays: calls f(element) for each element, in order. REQUIRES: kind() == kArray.
    template <class F>
    void ForEachElement(F&& f) const {
      for (std::uint32_t i = outline_->FirstChild(index_); i != kNone; i = outline_->NextChild(index_, i)) {
        f(Node(outline_, i));
      }
    }
    // Objects: calls f(name, value) for each member, in input order (a repeated name each time);
    // `name` is a string node. REQUIRES: kind() == kObject.
    template <class F>
    void ForEachMember(F&& f) const {
      for (std::uint32_t i = outline_->FirstChild(index_); i != kNone; i = outline_->NextChild(index_, i + 1)) {
        f(Node(outline_, i), Node(outline_, i + 1));
      }
    }
    // Objects: calls f(name, value) for each distinct name, in the order of the decoded names
    // (byte by byte), with the value of the last member of that name: the object as a sorted map
    // sees it. REQUIRES: kind() == kObject.
    template <class F>
    void ForEachMemberSorted(F&& f) const {
      for (std::uint32_t i : outline_->SortedNames(index_)) f(Node(outline_, i), Node(outline_, i + 1));
    }
    // The value of the last member named `name`, or, when no name matches exactly, of the last
    // one equal to it ignoring ASCII letter case; nothing when none matches or for a non-object.
    std::optional<Node> FindFold(std::string_view name) const;

   private:
    friend class Outline;
    Node(const Outline* outline, std::uint32_t index) : outline_(outline), index_(index) {}
    const Outline* outline_;
    std::uint32_t index_;
  };

  // Checks the whole of `input` (not copied) as Document::Parse does; inputs of 4 GiB or more are
  // refused.
  static base::Result<Outline> Parse(std::string_view input);

  Node root() const { return Node(this, 0); }

 private:
  struct Entry {
    std::uint32_t begin;  // the value's first byte in the input
    std::uint32_t end;    // one past its last byte
  };
  class Sink;  // records the entries as the parser finds the values

  static constexpr std::uint32_t kNone = UINT32_MAX;

  Outline(std::string_view input, std::vector<Entry> entries) : input_(input), entries_(std::move(entries)) {}
  // The first child of the container at `parent` (for objects, the first member's name), or kNone.
  std::uint32_t FirstChild(std::uint32_t parent) const;
  // The child of `parent` after the value at `child` (for objects, the next member's name), or kNone.
  std::uint32_t NextChild(std::uint32_t parent, std::uint32_t child) const;
  // The names of the object at `object` for ForEachMemberSorted: 4 bytes a member.
  std::vector<std::uint32_t> SortedNames(std::uint32_t object) const;

  std::string_view input_;
  std::vector<Entry> entries_;  // in input order; entries_[0] is the root
};

}  // namespace cloud::platform::strictjson
