// Page templates: a named render function that writes a page's HTML for its data.
//
// A page's template is made by a builder, which may fail (a page whose parts cannot be put
// together); pages made at start-up use MustBuild, pages made on first use lazysafehtml.
// A Template is immutable; any thread may execute it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/panic.h"
#include "base/result.h"
#include "debug/web/html.h"
#include "debug/web/response_writer.h"

namespace debug::web {

template <class Data>
class Template {
 public:
  // Writes the page for `data`; an error stops the page where it failed.
  using Render = std::function<base::Error(HtmlWriter& out, const Data& data)>;

  Template(std::string name, Render render) : name_(std::move(name)), render_(std::move(render)) {}

  const std::string& name() const { return name_; }
  // Renders `data` into `out`. On an error, `out` holds what was written before it.
  base::Error Execute(HtmlWriter& out, const Data& data) const { return render_(out, data); }

 private:
  std::string name_;
  Render render_;
};

template <class Data>
using TemplateBuilder = std::function<base::Result<Template<Data>>()>;

// The builder's template; a failure panics with the builder's error, for templates that a
// program cannot run without.
template <class Data>
Template<Data> MustBuild(const TemplateBuilder<Data>& build) {
  base::Result<Template<Data>> t = build();
  if (!t) base::Panic(t.error().message());
  return *std::move(t);
}

// Renders `data` with `t` and answers it as an HTML page. Returns the template's error, else
// the write's; after a template error the answer holds what was rendered before it.
template <class Data>
base::Error WritePage(ResponseWriter& w, const Template<Data>& t, const Data& data) {
  HtmlWriter out;
  base::Error err = t.Execute(out, data);
  w.Header().Set("Content-Type", kHtmlContentType);
  base::Error write_err = w.Write(out.str());
  return err ? err : write_err;
}

}  // namespace debug::web
