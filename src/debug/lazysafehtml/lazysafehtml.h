// lazysafehtml: page templates built on their first use, so that a program that never serves
// a page never pays for building it, and a template that fails to build becomes a page showing
// the failure instead of ending the program.
//
//   auto page = lazysafehtml::InternalTemplate<PageData>(BuildPageTemplate);
//   ... page().Execute(out, data) ...
//
// Under a test run (the environment variable TEST_SRCDIR exists, even empty, when
// InternalTemplate is called) the template is built at once and a failure panics, so a broken
// template fails its tests. Getters may be called from any number of threads at once; the build
// runs exactly once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/panic.h"
#include "debug/web/html.h"
#include "debug/web/template.h"

namespace debug::lazysafehtml {

// True when TEST_SRCDIR exists in the environment, whatever its value.
bool TestSrcdirExists();

// The template that stands in for one whose build failed: named "error", it renders
// "Template parse error: " and the build error's text, whatever the data.
template <class Data>
web::Template<Data> ErrorTemplate(const base::Error& build_error) {
  return web::Template<Data>("error", [text = build_error.message()](web::HtmlWriter& out, const Data&) {
    out.Html(web::SafeHtml::Constant("Template parse error: ")).Text(text);
    return base::Error();
  });
}

// A getter of the template that `build` makes, built on the getter's first call (at once under
// a test run); a failed build gives ErrorTemplate of its error (a panic under a test run).
template <class Data>
std::function<const web::Template<Data>&()> InternalTemplate(web::TemplateBuilder<Data> build) {
  struct Lazy {
    web::TemplateBuilder<Data> build;
    std::once_flag once;
    std::unique_ptr<const web::Template<Data>> built;
    const web::Template<Data>& Get() {
      std::call_once(once, [this] {
        base::Result<web::Template<Data>> t = build();
        built = std::make_unique<const web::Template<Data>>(t ? *std::move(t) : ErrorTemplate<Data>(t.error()));
        build = nullptr;
      });
      return *built;
    }
  };
  auto lazy = std::make_shared<Lazy>();
  if (TestSrcdirExists()) {
    lazy->build = [t = web::MustBuild(build)] { return base::Result<web::Template<Data>>(t); };
  } else {
    lazy->build = std::move(build);
  }
  return [lazy]() -> const web::Template<Data>& { return lazy->Get(); };
}

}  // namespace debug::lazysafehtml
