/*
 * Keeps a list of page descriptions sorted by URL and renders it as HTML links. Adding takes the
 * lock exclusively; serving copies the entries under a shared lock and then renders and writes
 * without one. The free functions use a single index for the process, which Init() serves at
 * "/helpz".
 */
#include "debug/help/help.h"

#include <algorithm>
#include <mutex>

#include "base/log/log.h"

namespace debug::help {

using web::SafeHtml;

void Doc::WriteTo(web::HtmlWriter& out) const {
  // Only a SafeHtml goes out as markup; a plain string is escaped by Text.
  if (const auto* html = std::get_if<SafeHtml>(&doc_)) {
    out.Html(*html);
  } else {
    out.Text(std::get<std::string>(doc_));
  }
}

base::Result<web::Template<HelpPage>> BuildHelpzTemplate() {
  return web::Template<HelpPage>("helpz", [](web::HtmlWriter& out, const HelpPage& entries) {
    out.Html(SafeHtml::Constant(
        "<!DOCTYPE html>\n<html>\n<head>\n<title>Help</title>\n"
        "<link rel=\"stylesheet\" href=\"/statusz/style.css\">\n</head>\n<body>\n<ul>\n"));
    for (const Entry& e : entries) {
      // The URL is written twice, as the link target through Url and as visible text through Text.
      out.Html(SafeHtml::Constant("<li><a href=\"")).Url(e.url).Html(SafeHtml::Constant("\">")).Text(e.url);
      out.Html(SafeHtml::Constant("</a> <span class=\"desc\">"));
      e.doc.WriteTo(out);
      out.Html(SafeHtml::Constant("</span></li>\n"));
    }
    out.Html(SafeHtml::Constant("</ul>\n</body>\n</html>\n"));
    return base::Error();
  });
}

Index::Index(const web::TemplateBuilder<HelpPage>& build) : page_(web::MustBuild(build)) {}

void Index::Add(std::string url, Doc doc) {
  std::unique_lock lock(mu_);
  entries_.push_back(Entry{std::move(url), std::move(doc)});
  // Sorting here lets readers copy the list as it is: "/helpz", "/rateaclz", then "/httpz" ends as
  // "/helpz", "/httpz", "/rateaclz". Equal URLs are all kept, in the order added.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.url < b.url; });
}

HelpPage Index::Entries() const {
  std::shared_lock lock(mu_);
  return entries_;
}

void Index::ServeHTTP(web::ResponseWriter& w, const web::Request&) const {
  if (base::Error err = web::WritePage(w, page_, Entries())) base::log::Errorf("go/server/help: couldn't execute template: %v", err);
}

Index& DefaultIndex() {
  static auto* index = new Index();
  return *index;
}

// Works before Init() too, since the index is made on first use.
void Add(std::string url, Doc doc) { DefaultIndex().Add(std::move(url), std::move(doc)); }

void Init() {
  web::DefaultMux().Handle("/helpz", [](web::ResponseWriter& w, const web::Request& r) { DefaultIndex().ServeHTTP(w, r); });
  Add("/helpz", "describes this server's HTTP endpoints.");
}

}  // namespace debug::help
