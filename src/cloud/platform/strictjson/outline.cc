/*
 * Turns a JSON text into a flat list of byte ranges and answers later questions from that list and
 * the text alone. The parser reports values to the sink in input order, so a container's entry
 * comes just before those of its contents, and a member's name just before its value. No entry
 * stores a kind, a parent or a child count: the kind is read from the value's first byte, and
 * nesting follows from comparing offsets. The node methods step through the list with FirstChild
 * and NextChild and decode text only on demand.
 */
#include "cloud/platform/strictjson/outline.h"

#include <algorithm>
#include <limits>

#include "cloud/platform/strictjson/internal/parser.h"

namespace cloud::platform::strictjson {
namespace {

bool IsContainer(char first) { return first == '[' || first == '{'; }

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerASCII(x) == LowerASCII(y);
         });
}

}  // namespace

class Outline::Sink {
 public:
  static constexpr bool kDecodesText = false;

  explicit Sink(std::vector<Entry>& entries) : entries_(entries) {}

  std::size_t Leaf(Kind, std::size_t begin, std::size_t end, bool) { return Add(begin, end); }
  // The string is ignored: only the range, quotes included, is kept, and Node::Text decodes from
  // it later.
  std::size_t Text(std::size_t begin, std::size_t end, std::string) { return Add(begin, end); }
  std::size_t Name(std::size_t begin, std::size_t end, std::string) { return Add(begin, end); }
  // The end is unknown until the matching Close, so the entry starts with its end equal to its
  // begin; the returned index is what Close gets back.
  std::size_t Open(Kind, std::size_t begin) { return Add(begin, begin); }
  void Element(std::size_t) {}
  void Member(std::size_t, std::size_t) {}
  void Close(std::size_t container, std::size_t end) { entries_[container].end = static_cast<std::uint32_t>(end); }

 private:
  std::size_t Add(std::size_t begin, std::size_t end) {
    entries_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
    return entries_.size() - 1;
  }
  std::vector<Entry>& entries_;
};

base::Result<Outline> Outline::Parse(std::string_view input) {
  // Offsets are 32 bits wide and an end offset can equal the input's size, so the size must fit.
  // This is what makes the casts in Sink lossless.
  if (input.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return base::Fail(base::Errorf("json: a document of %d bytes is too large to outline", input.size()));
  }
  std::vector<Entry> entries;
  // Every value but the first owns two bytes of its own (its first one and the separator or
  // bracket after it), so this bounds the count; untouched room costs no memory.
  entries.reserve(input.size() / 2 + 1);
  Sink sink(entries);
  if (auto err = internal::Parser<Sink>(input, sink).Run()) return base::Fail(err);
  return Outline(input, std::move(entries));
}

std::uint32_t Outline::FirstChild(std::uint32_t parent) const {
  const std::uint32_t first = parent + 1;
  // The next entry is a child only if it begins before the parent ends. In "[[],1]" the inner
  // array covers bytes 1 to 3 and the next entry begins at 4, so it has no child.
  if (first >= entries_.size() || entries_[first].begin >= entries_[parent].end) return kNone;
  return first;
}

std::uint32_t Outline::NextChild(std::uint32_t parent, std::uint32_t child) const {
  std::uint32_t next = child + 1;
  // A scalar has no entries inside it, so only a container needs the search. In "[[1,2],3]" the
  // entries begin at 0, 1, 2, 4 and 7; the inner array ends at 6, so the search lands on the entry
  // at 7.
  if (IsContainer(input_[entries_[child].begin])) {
    // The first entry past the child's last byte: every entry between lies inside it.
    const auto it = std::lower_bound(entries_.begin() + next, entries_.end(), entries_[child].end,
                                     [](const Entry& e, std::uint32_t end) { return e.begin < end; });
    next = static_cast<std::uint32_t>(it - entries_.begin());
  }
  if (next >= entries_.size() || entries_[next].begin >= entries_[parent].end) return kNone;
  return next;
}

std::vector<std::uint32_t> Outline::SortedNames(std::uint32_t object) const {
  std::vector<std::uint32_t> names;
  for (std::uint32_t i = FirstChild(object); i != kNone; i = NextChild(object, i + 1)) names.push_back(i);
  const auto less = [this](std::uint32_t a, std::uint32_t b) { return Node(this, a).CompareText(Node(this, b)) < 0; };
  std::stable_sort(names.begin(), names.end(), less);
  // Equal names keep their input order, so the last of each run is the member that counts.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // In sorted order, "not less than the next" means equal to it. For the names a, b, a the
    // sorted run is a, a, b: the first a is skipped and two names are kept.
    if (i + 1 < names.size() && !less(names[i], names[i + 1])) continue;
    names[kept++] = names[i];
  }
  names.resize(kept);
  return names;
}

Kind Outline::Node::kind() const {
  // One byte is enough because the parser has accepted the input; the default is left with digits
  // and the minus sign.
  switch (outline_->input_[outline_->entries_[index_].begin]) {
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    case '"': return Kind::kString;
    case 't':
    case 'f': return Kind::kBool;
    case 'n': return Kind::kNull;
    default: return Kind::kNumber;
  }
}

std::string_view Outline::Node::raw() const {
  const Entry& e = outline_->entries_[index_];
  return outline_->input_.substr(e.begin, e.end - e.begin);
}

std::string Outline::Node::Text() const {
  std::string buffer;
  // The view may point into the local buffer, so it is copied before the buffer goes away.
  return std::string(Text(buffer));
}

std::string_view Outline::Node::Text(std::string& buffer) const {
  const std::string_view r = raw();
  if (r.find('\\') == std::string_view::npos) return r.substr(1, r.size() - 2);
  buffer.clear();
  // Checked when the outline was parsed: the scan cannot fail.
  (void)internal::Scanner(r).ScanString(&buffer);
  return buffer;
}

bool Outline::Node::TextEquals(std::string_view s, bool fold) const {
  std::string buffer;
  const std::string_view text = Text(buffer);
  return fold ? EqualFold(text, s) : text == s;
}

int Outline::Node::CompareText(const Node& other) const {
  // Both texts may need decoding at once; one shared buffer would overwrite the first.
  std::string a_buffer, b_buffer;
  return Text(a_buffer).compare(other.Text(b_buffer));
}

std::optional<Outline::Node> Outline::Node::FindFold(std::string_view name) const {
  if (kind() != Kind::kObject) return std::nullopt;
  std::optional<Node> exact, folded;
  ForEachMember([&](const Node& n, const Node& v) {
    // Later members overwrite earlier ones, and the two results are kept apart so that an exact
    // match wins wherever it stands.
    if (n.TextEquals(name)) exact = v;
    else if (n.TextEquals(name, true)) folded = v;
  });
  return exact ? exact : folded;
}

}  // namespace cloud::platform::strictjson
