// help: the index of the server's documented paths and its page "/helpz".
//
// Every package that registers a page adds one entry (help::Add at start-up); "/helpz" lists
// them sorted by URL. The index may grow at any time and be read from any thread.
#pragma once

#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "debug/web/html.h"
#include "debug/web/mux.h"
#include "debug/web/template.h"

namespace debug::help {

// What an entry says of its path: plain text (escaped on the page) or safe HTML (inserted as
// it is).
class Doc {
 public:
  Doc(std::string text) : doc_(std::move(text)) {}  // NOLINT: implicit on purpose
  Doc(const char* text) : doc_(std::string(text)) {}  // NOLINT
  Doc(web::SafeHtml html) : doc_(std::move(html)) {}  // NOLINT
  void WriteTo(web::HtmlWriter& out) const;

 private:
  std::variant<std::string, web::SafeHtml> doc_;
};

struct Entry {
  std::string url;
  Doc doc;
};

// The data of the "helpz" template: the entries in URL order.
using HelpPage = std::vector<Entry>;

// The "helpz" template: an HTML page titled "Help" with one list item per entry (a link to the
// URL, then the doc in a span of class "desc").
base::Result<web::Template<HelpPage>> BuildHelpzTemplate();

class Index {
 public:
  // Panics when `build` fails.
  explicit Index(const web::TemplateBuilder<HelpPage>& build = BuildHelpzTemplate);

  // Adds an entry; entries stay sorted by URL in byte order (equal URLs in no fixed order).
  void Add(std::string url, Doc doc);
  // A copy of the entries, in order.
  HelpPage Entries() const;
  // The "/helpz" page. A template failure is logged; the answer is what was written before it.
  void ServeHTTP(web::ResponseWriter& w, const web::Request& r) const;

 private:
  web::Template<HelpPage> page_;
  mutable std::shared_mutex mu_;
  HelpPage entries_;  // guarded by mu_
};

// The process's index.
Index& DefaultIndex();
// Adds an entry to the process's index.
void Add(std::string url, Doc doc);

// Registers "/helpz" on the default page table, with its own entry.
void Init();

}  // namespace debug::help
