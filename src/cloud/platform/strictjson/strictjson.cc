/*
 * Parses JSON into flat lists of nodes, children and texts joined by index, and builds name
 * look-up, typed filling of fields and conversion to generic JSON values on views of those lists.
 * Parse copies the input into the document; the parser then drives a sink that appends a node as
 * each value is found and files a container's children when it closes. A Value is a pointer to
 * those lists and a node index, so it survives a move of its Document but not its destruction. The
 * Reader getters go through Lookup and share one error, which turns the getters after it into
 * no-ops.
 */
#include "cloud/platform/strictjson/strictjson.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "cloud/platform/strictjson/internal/parser.h"

namespace cloud::platform::strictjson {

// One value, kept small: a document of a million short values holds a million nodes. What a
// value holds beyond its kind lives in the document's shared lists.
struct Node {
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::size_t begin = 0, end = 0;  // the raw slice of the input
  // Strings: the index of the decoded text in Impl::texts. Arrays and objects: the index of the
  // first of their `count` elements or members in Impl::children.
  std::size_t first = 0;
  std::size_t count = 0;
};

// An element of an array or a member of an object.
struct Child {
  std::size_t node = 0;
  std::size_t name = 0;  // objects: the index of the member's name in Impl::texts
};

struct Document::Impl {
  std::string input;
  // The lists refer to each other by index because their elements may move in memory while parsing
  // appends to them.
  std::vector<Node> nodes;         // nodes[0] is the root
  std::vector<Child> children;     // each container's children together, in input order
  std::vector<std::string> texts;  // decoded strings and member names
};

namespace {

// The cast checks nothing: `doc` must be the Impl pointer that Document::root put into the Value.
const Document::Impl& ImplOf(const void* doc) { return *static_cast<const Document::Impl*>(doc); }
const Node& NodeOf(const void* doc, std::size_t i) { return ImplOf(doc).nodes[i]; }
// `n` must be an array or an object; a string's `first` is an index into texts instead.
const Child& ChildOf(const void* doc, const Node& n, std::size_t i) { return ImplOf(doc).children[n.first + i]; }

// Records every value as a Node, its decoded texts in the document's lists.
class DocumentSink {
 public:
  static constexpr bool kDecodesText = true;

  explicit DocumentSink(Document::Impl& doc) : doc_(doc) {}

  std::size_t Leaf(Kind kind, std::size_t begin, std::size_t end, bool boolean) {
    const std::size_t n = NewNode(kind, begin, end);
    doc_.nodes[n].boolean = boolean;
    return n;
  }
  std::size_t Text(std::size_t begin, std::size_t end, std::string text) {
    const std::size_t n = NewNode(Kind::kString, begin, end);
    doc_.nodes[n].first = AddText(std::move(text));
    return n;
  }
  std::size_t Open(Kind kind, std::size_t begin) {
    marks_.push_back(pending_.size());
    return NewNode(kind, begin, begin);
  }
  // A name gets no node of its own. The index returned here points into texts, and Member receives
  // it back as `name`.
  std::size_t Name(std::size_t, std::size_t, std::string text) { return AddText(std::move(text)); }
  void Element(std::size_t value) { pending_.push_back({.node = value}); }
  void Member(std::size_t name, std::size_t value) { pending_.push_back({.node = value, .name = name}); }
  // Moves the children that the container collected in pending_ to the document.
  void Close(std::size_t n, std::size_t end) {
    // For "[1,[2,3]]" the nodes are 0 (outer), 1, 2 (inner), 3 and 4. When the inner array closes,
    // pending_ holds 1, 3, 4 and the mark is 1, so 3 and 4 move to children and 1 stays. Element
    // then adds 2, and the outer Close moves 1 and 2 together. Element for a container must come
    // after its Close, or the container would be filed as its own child.
    const std::size_t mark = marks_.back();
    marks_.pop_back();
    // Read before the insert below, so that it is the index of the first child moved.
    doc_.nodes[n].first = doc_.children.size();
    doc_.nodes[n].count = pending_.size() - mark;
    doc_.children.insert(doc_.children.end(), pending_.begin() + static_cast<std::ptrdiff_t>(mark), pending_.end());
    pending_.resize(mark);
    doc_.nodes[n].end = end;
  }

 private:
  std::size_t NewNode(Kind kind, std::size_t begin, std::size_t end) {
    doc_.nodes.push_back({.kind = kind, .begin = begin, .end = end});
    return doc_.nodes.size() - 1;
  }
  std::size_t AddText(std::string text) {
    doc_.texts.push_back(std::move(text));
    return doc_.texts.size() - 1;
  }

  Document::Impl& doc_;
  std::vector<Child> pending_;     // the children of the containers still open, innermost last
  std::vector<std::size_t> marks_;  // where each open container's children start in pending_
};

// Only ASCII letters are folded; the bytes of other UTF-8 characters must match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Looks at the form of a valid JSON number, not its value: "1.0" and "1e2" are whole numbers but
// give false.
bool IsIntegerText(std::string_view raw) { return raw.find_first_of(".eE") == std::string_view::npos; }

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  // Reached only for a value that is none of the enumerators.
  return "value";
}

// ---- Value ----

Kind Value::kind() const { return NodeOf(doc_, node_).kind; }

std::string_view Value::raw() const {
  const Node& n = NodeOf(doc_, node_);
  return std::string_view(static_cast<const Document::Impl*>(doc_)->input).substr(n.begin, n.end - n.begin);
}

bool Value::Bool() const { return NodeOf(doc_, node_).boolean; }
const std::string& Value::String() const { return ImplOf(doc_).texts[NodeOf(doc_, node_).first]; }
std::size_t Value::size() const { return NodeOf(doc_, node_).count; }
Value Value::at(std::size_t i) const { return Value(doc_, ChildOf(doc_, NodeOf(doc_, node_), i).node); }
const std::string& Value::name(std::size_t i) const {
  return ImplOf(doc_).texts[ChildOf(doc_, NodeOf(doc_, node_), i).name];
}
// A member's value sits in the same Child field as an array's element, so at() serves both.
Value Value::member(std::size_t i) const { return at(i); }

std::optional<Value> Value::Find(std::string_view name) const {
  const Node& n = NodeOf(doc_, node_);
  if (n.kind != Kind::kObject) return std::nullopt;
  // Counting down makes the first hit the last member of that name. The test comes before the
  // decrement, so an empty object ends the loop at once and the unsigned index never wraps inside
  // the body.
  for (std::size_t i = n.count; i-- > 0;) {
    const Child& c = ChildOf(doc_, n, i);
    if (ImplOf(doc_).texts[c.name] == name) return Value(doc_, c.node);
  }
  return std::nullopt;
}

std::optional<Value> Value::FindFold(std::string_view name) const {
  // An exact match wins even over a later folded one: in {"k":1,"K":2} the name "k" gives 1, while
  // in {"K":1} it gives 1 through the second pass.
  if (auto v = Find(name)) return v;
  const Node& n = NodeOf(doc_, node_);
  if (n.kind != Kind::kObject) return std::nullopt;
  for (std::size_t i = n.count; i-- > 0;) {
    const Child& c = ChildOf(doc_, n, i);
    if (EqualFoldASCII(ImplOf(doc_).texts[c.name], name)) return Value(doc_, c.node);
  }
  return std::nullopt;
}

// ---- Document ----

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

base::Result<Document> Document::Parse(std::string_view input) {
  auto impl = std::make_unique<Impl>();
  impl->input.assign(input);
  DocumentSink sink(*impl);
  // The parser runs over the document's own copy, so the nodes' offsets apply to text that lives
  // as long as they do.
  if (auto err = internal::Parser<DocumentSink>(impl->input, sink).Run()) return base::Fail(err);
  return Document(std::move(impl));
}

Value Document::root() const { return Value(impl_.get(), 0); }
std::string_view Document::input() const { return impl_->input; }

// ---- Reader ----

base::Error UnmarshalTypeError(const Value& v, std::string_view path, std::string_view type) {
  // A number is quoted with its text because its value may be the trouble, as with 300 for an
  // int8; other kinds are only named.
  const std::string what =
      v.kind() == Kind::kNumber ? base::Sprintf("number %s", v.raw()) : std::string(KindName(v.kind()));
  if (path.empty()) return base::Errorf("json: cannot unmarshal %s into value of type %s", what, type);
  return base::Errorf("json: cannot unmarshal %s into member %q of type %s", what, path, type);
}

Reader::Reader(const Value& v, std::string path) : path_(std::move(path)) {
  if (v.kind() == Kind::kObject) {
    object_ = v;
  } else if (!v.IsNull()) {
    // object_ stays empty here just as for null; err_ alone tells the two cases apart.
    err_ = UnmarshalTypeError(v, path_, "object");
  }
}

Reader& Reader::CaseInsensitive() {
  fold_ = true;
  return *this;
}

std::string Reader::PathOf(std::string_view name) const {
  return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
}

std::optional<Value> Reader::Lookup(std::string_view name) const {
  // This gate stops every getter after the first error: a look-up that finds nothing leaves the
  // caller's field as it was.
  if (err_ || !object_) return std::nullopt;
  auto v = fold_ ? object_->FindFold(name) : object_->Find(name);
  // The last occurrence is chosen before the null test, so {"a":1,"a":null} counts as absent and
  // does not fall back to 1.
  if (!v || v->IsNull()) return std::nullopt;
  return v;
}

void Reader::TypeError(std::string_view name, const Value& v, std::string_view type) {
  // Overwrites err_ without a test. Callers get here only after Lookup returned a value, which
  // means no error was recorded yet.
  err_ = UnmarshalTypeError(v, PathOf(name), type);
}

Reader& Reader::String(std::string_view name, std::string& out) {
  if (auto v = Lookup(name)) {
    if (v->kind() != Kind::kString) TypeError(name, *v, "string");
    else out = v->String();
  }
  return *this;
}

Reader& Reader::Bool(std::string_view name, bool& out) {
  if (auto v = Lookup(name)) {
    if (v->kind() != Kind::kBool) TypeError(name, *v, "bool");
    else out = v->Bool();
  }
  return *this;
}

Reader& Reader::Bool(std::string_view name, std::optional<bool>& out) {
  if (auto v = Lookup(name)) {
    if (v->kind() != Kind::kBool) TypeError(name, *v, "bool");
    else out = v->Bool();
  }
  return *this;
}

Reader& Reader::Double(std::string_view name, double& out) {
  if (auto v = Lookup(name)) {
    if (v->kind() != Kind::kNumber) {
      TypeError(name, *v, "float64");
      return *this;
    }
    // strtod needs a terminated string, and raw() is a view into the middle of the input.
    const std::string text(v->raw());
    const double d = std::strtod(text.c_str(), nullptr);
    // A number beyond the double range, such as 1e999, comes back infinite and is an error; one
    // too close to zero, such as 1e-999, is accepted as rounded.
    if (std::isinf(d)) TypeError(name, *v, "float64");
    else out = d;
  }
  return *this;
}

bool Reader::ReadSigned(std::string_view name, std::int64_t min, std::int64_t max, const char* type,
                        std::int64_t& out) {
  auto v = Lookup(name);
  if (!v) return false;
  if (v->kind() != Kind::kNumber || !IsIntegerText(v->raw())) {
    TypeError(name, *v, type);
    return false;
  }
  const std::string_view raw = v->raw();
  std::int64_t n;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  // from_chars reports a number beyond 64 bits through `ec`; the limits then apply the narrower
  // type, so 300 parses but fails for an int8, whose maximum is 127. `out` is written only after
  // all checks pass.
  if (ec != std::errc() || end != raw.data() + raw.size() || n < min || n > max) {
    TypeError(name, *v, type);
    return false;
  }
  out = n;
  return true;
}

bool Reader::ReadUnsigned(std::string_view name, std::uint64_t max, const char* type, std::uint64_t& out) {
  auto v = Lookup(name);
  if (!v) return false;
  const std::string_view raw = v->raw();
  // Any minus sign is refused, so "-0" is an error here although ReadSigned takes it as 0.
  if (v->kind() != Kind::kNumber || !IsIntegerText(raw) || raw.front() == '-') {
    TypeError(name, *v, type);
    return false;
  }
  std::uint64_t n;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  if (ec != std::errc() || end != raw.data() + raw.size() || n > max) {
    TypeError(name, *v, type);
    return false;
  }
  out = n;
  return true;
}

namespace {

template <class T>
bool ParseDecimal(std::string_view text, T& out) {
  // The empty test must come first, since front() needs at least one character.
  if (text.empty() || text.front() == '+') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be used up: "12x" and "1.5" fail, while "007" gives 7. On such a failure
  // `out` may already hold the leading digits, so callers pass a local variable and copy it on
  // success.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Reader& Reader::Int64Text(std::string_view name, std::int64_t& out) {
  auto v = Lookup(name);
  if (!v) return *this;
  // Everything but a string goes to ReadSigned, which looks the member up again and reports the
  // wrong kinds itself, such as a bool or an array.
  if (v->kind() != Kind::kString) {
    std::int64_t n;
    if (ReadSigned(name, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "int64",
                   n)) {
      out = n;
    }
    return *this;
  }
  std::int64_t n;
  if (!ParseDecimal(v->String(), n)) TypeError(name, *v, "int64");
  else out = n;
  return *this;
}

Reader& Reader::Uint64Text(std::string_view name, std::uint64_t& out) {
  auto v = Lookup(name);
  if (!v) return *this;
  if (v->kind() != Kind::kString) {
    std::uint64_t n;
    if (ReadUnsigned(name, std::numeric_limits<std::uint64_t>::max(), "uint64", n)) out = n;
    return *this;
  }
  std::uint64_t n;
  // A leading minus sign is refused for any digits, so the text "-0" is an error too.
  if (v->String().starts_with('-') || !ParseDecimal(v->String(), n)) TypeError(name, *v, "uint64");
  else out = n;
  return *this;
}

Reader& Reader::Strings(std::string_view name, std::vector<std::string>& out) {
  auto v = Lookup(name);
  if (!v) return *this;
  if (v->kind() != Kind::kArray) {
    TypeError(name, *v, "[]string");
    return *this;
  }
  // Filled aside so that a bad element leaves `out` untouched; on success the list replaces what
  // `out` held rather than extending it.
  std::vector<std::string> list;
  for (std::size_t i = 0; i < v->size(); ++i) {
    const Value e = v->at(i);
    if (e.IsNull()) {
      list.emplace_back();
    } else if (e.kind() != Kind::kString) {
      // The path counts from zero: a bad third element of "tags" is reported as member "tags[2]".
      err_ = UnmarshalTypeError(e, base::Sprintf("%s[%d]", PathOf(name), i), "string");
      return *this;
    } else {
      list.push_back(e.String());
    }
  }
  out = std::move(list);
  return *this;
}

Reader& Reader::StringMap(std::string_view name, std::map<std::string, std::string>& out) {
  auto v = Lookup(name);
  if (!v) return *this;
  if (v->kind() != Kind::kObject) {
    TypeError(name, *v, "map[string]string");
    return *this;
  }
  std::map<std::string, std::string> map;
  // Assigning in input order lets the last of a repeated name win, but an earlier duplicate of the
  // wrong type still ends the read with an error.
  for (std::size_t i = 0; i < v->size(); ++i) {
    const Value e = v->member(i);
    if (e.IsNull()) {
      map[v->name(i)] = "";
    } else if (e.kind() != Kind::kString) {
      err_ = UnmarshalTypeError(e, PathOf(name) + "." + v->name(i), "string");
      return *this;
    } else {
      map[v->name(i)] = e.String();
    }
  }
  out = std::move(map);
  return *this;
}

Reader& Reader::Raw(std::string_view name, std::string& out) {
  // A string keeps its quotes and escapes here, unlike with String().
  if (auto v = Lookup(name)) out.assign(v->raw());
  return *this;
}

Reader& Reader::Any(std::string_view name, std::optional<Value>& out) {
  // The stored Value is still a view, so the Document must outlive the caller's use of it.
  if (auto v = Lookup(name)) out = v;
  return *this;
}

Reader& Reader::Object(std::string_view name, const std::function<void(Reader&)>& read, bool* present) {
  auto v = Lookup(name);
  if (!v) return *this;
  Reader sub(*v, PathOf(name));
  sub.fold_ = fold_;
  // A member that is no object has already left its error in `sub`; then `read` is not called and
  // `present` is not touched.
  if (!sub.err_) {
    if (present) *present = true;
    read(sub);
  }
  // err_ was empty when Lookup succeeded, so the nested reader's error, or its absence, is taken
  // over as it is. It already names the full path, because `sub` was built with it.
  err_ = sub.err_;
  return *this;
}

Reader& Reader::Objects(std::string_view name, const std::function<void(Reader&)>& read) {
  auto v = Lookup(name);
  if (!v) return *this;
  if (v->kind() != Kind::kArray) {
    TypeError(name, *v, "[]object");
    return *this;
  }
  // Stops at the first element that fails. A null element reads as an object without members, so
  // `read` is called for it too.
  for (std::size_t i = 0; i < v->size() && !err_; ++i) {
    Reader sub(v->at(i), base::Sprintf("%s[%d]", PathOf(name), i));
    sub.fold_ = fold_;
    if (!sub.err_) read(sub);
    err_ = sub.err_;
  }
  return *this;
}

// ---- Generic values and writing ----

namespace {

// Tries int64, then uint64, then double. 9223372036854775808 is one too large for int64 and
// becomes a uint64; 18446744073709551616 fits neither and becomes a double, as does a negative
// number below the int64 range. "1.0" goes straight to double.
template <class JSON>
JSON Number(std::string_view raw) {
  if (IsIntegerText(raw)) {
    std::int64_t i;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), i);
    if (ec == std::errc() && end == raw.data() + raw.size()) return i;
    std::uint64_t u;
    auto [uend, uec] = std::from_chars(raw.data(), raw.data() + raw.size(), u);
    if (uec == std::errc() && uend == raw.data() + raw.size()) return u;
  }
  return std::strtod(std::string(raw).c_str(), nullptr);
}

// Recurses once per nesting level; the parser's depth limit bounds the stack this needs.
template <class JSON>
JSON ToGeneric(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: return nullptr;
    case Kind::kBool: return v.Bool();
    case Kind::kString: return v.String();
    case Kind::kNumber: return Number<JSON>(v.raw());
    case Kind::kArray: {
      JSON a = JSON::array();
      for (std::size_t i = 0; i < v.size(); ++i) a.push_back(ToGeneric<JSON>(v.at(i)));
      return a;
    }
    case Kind::kObject: {
      JSON o = JSON::object();
      // Assignment by key replaces the value of a repeated name. In the ordered form the member
      // keeps its first position: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
      for (std::size_t i = 0; i < v.size(); ++i) o[v.name(i)] = ToGeneric<JSON>(v.member(i));
      return o;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::ordered_json ToJSON(const Value& v) { return ToGeneric<nlohmann::ordered_json>(v); }
nlohmann::json ToSortedJSON(const Value& v) { return ToGeneric<nlohmann::json>(v); }
nlohmann::json NumberToJSON(std::string_view raw) { return Number<nlohmann::json>(raw); }

base::Result<nlohmann::ordered_json> ParseToJSON(std::string_view input) {
  auto doc = Document::Parse(input);
  if (!doc) return base::Fail(doc.error());
  // The generic value holds its own copies of the texts, so the document may end with this
  // function.
  return ToJSON(doc->root());
}

std::string Write(const nlohmann::ordered_json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    // dump throws only for invalid UTF-8, which the handler replaces; kept for safety.
    return "null";
  }
}

}  // namespace cloud::platform::strictjson
