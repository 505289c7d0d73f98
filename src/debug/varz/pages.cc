/*
 * Answers the two debug pages from the request's parameters. For "/varz", ServeVarz picks a
 * formatter, rejects conflicting parameters, then handles an option, shows variables asked for by
 * name, or lists the registry, filtered by a pattern if one is given. FlagzHandler covers the
 * option part alone. Both share ListOptions, WriteOption and RefuseChange, so a change passes the
 * same sequence of checks from either page. Both start with the plain-text type, which ReplyError
 * or the HTML formatter's header replaces before writing a body.
 */
#include "debug/varz/pages.h"

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/flag/flag.h"
#include "base/format.h"
#include "debug/varz/guard.h"
#include "debug/web/html.h"
#include "host/deployment/deployment.h"
#include "rpc/observability/policy/aclreg/aclreg.h"

namespace debug::varz {
namespace {

namespace aclreg = rpc::observability::policy::aclreg;

constexpr std::string_view kAdminLabel = "admin";
// A pattern arrives with the request: bound what compiling it may cost.
constexpr int kMaxRegexpProgramSize = 2000;
// 1 << 20 bytes is 1 MiB. RE2 treats it as a memory budget, and a pattern that cannot be compiled
// within it fails the ok() check in ServeVarz.
constexpr std::int64_t kMaxRegexpMemory = 1 << 20;

// Answers 500 with an HTML page titled "Error" showing `message` preformatted.
void ReplyError(web::ResponseWriter& w, std::string_view message) {
  web::HtmlWriter page;
  // The message can quote the request, such as a flag name or a pattern, so it goes through Text,
  // which escapes it; only fixed markup goes in as a Constant.
  page.Html(web::SafeHtml::Constant("<!DOCTYPE html>\n<html><head><title>Error</title></head>\n<body><pre>"))
      .Text(message)
      .Html(web::SafeHtml::Constant("</pre></body></html>\n"));
  w.Header().Set("Content-Type", std::string(web::kHtmlContentType));
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(500);
  (void)w.Write(page.str());
}

// Every option as "--name=value\n", in name order.
std::string ListOptions() {
  std::string out;
  base::flag::VisitAll([&out](const base::flag::Flag& f) { out += base::Sprintf("--%s=%v\n", f.name, f.value->String()); });
  return out;
}

// The outcome of changing an option from a page, or the refusal to show.
std::optional<std::string> RefuseChange(const web::Request& r, std::string_view name, int source) {
  // The order decides which refusal is shown: the label check, then the guard for the page given
  // by `source`, and only then the change itself. A nullopt therefore means that the option has
  // already been changed, not merely that it may be.
  if (aclreg::LabelACL()->CheckAccessHTTP(r, kAdminLabel)) return "Setting flag value is disallowed due to LabelACL.";
  if (!CanChangeFlag(name, source)) return "Setting flag value is disallowed.";
  if (base::flag::Set(name, r.FormValue("value"))) return "(Command-line flag does not exist.)";
  return std::nullopt;
}

// Shows one option's value and a line break, or the error page.
void WriteOption(web::ResponseWriter& w, std::string_view name) {
  const base::flag::Flag* f = base::flag::Lookup(name);
  if (f == nullptr) {
    ReplyError(w, base::Sprintf("Flag %s not found", name));
    return;
  }
  (void)w.Write(f->value->String() + "\n");
}

// How "/varz" writes its listing.
class VarzFormatter {
 public:
  // ServeVarz calls header first, then entry or str for the lines, then footer. header has to lead
  // because it sets the content type as well as opening the page.
  virtual ~VarzFormatter() = default;
  virtual void entry(web::ResponseWriter& w, std::string_view name, const Var& v) = 0;
  virtual void footer(web::ResponseWriter& w) = 0;
  virtual void header(web::ResponseWriter& w, std::string_view title) = 0;
  // Writes a line of text without a variable's name in front, as for the bare value of a single
  // variable.
  virtual void str(web::ResponseWriter& w, std::string_view text) = 0;
};

class HtmlFormatter final : public VarzFormatter {
 public:
  explicit HtmlFormatter(bool include_doc) : include_doc_(include_doc) {}
  void entry(web::ResponseWriter& w, std::string_view name, const Var& v) override {
    // Docer is not a base of Var, so this cast asks the object's real type. A plain Int gives null
    // and takes the bold-name form below, as does a variable whose description is empty.
    const auto* docer = dynamic_cast<const Docer*>(&v);
    const std::string doc = include_doc_ && docer != nullptr ? docer->Doc() : "";
    web::HtmlWriter out;
    if (!doc.empty()) {
      out.Html(web::SafeHtml::Constant("<span><b>")).Text(name).Html(web::SafeHtml::Constant("</b><div>")).Text(doc)
          .Html(web::SafeHtml::Constant("</div></span>&nbsp;")).Text(v.String());
    } else {
      out.Html(web::SafeHtml::Constant("<b>")).Text(name).Html(web::SafeHtml::Constant("</b> ")).Text(v.String());
    }
    out.Html(web::SafeHtml::Constant("<br>\n"));
    (void)w.Write(out.str());
  }
  void footer(web::ResponseWriter& w) override { (void)w.Write("</tt>\n</body></html>\n"); }
  void header(web::ResponseWriter& w, std::string_view title) override;
  void str(web::ResponseWriter& w, std::string_view text) override {
    (void)w.Write(web::EscapeHtml(text) + "\n");
  }

 private:
  bool include_doc_;
};

// The title can carry the request's `var` text and the icon address comes from the deployment's
// values, so both go through escaping calls, not Constant.
void HtmlFormatter::header(web::ResponseWriter& w, std::string_view title) {
  w.Header().Set("Content-Type", std::string(web::kHtmlContentType));
  web::HtmlWriter out;
  out.Html(web::SafeHtml::Constant("<html><head><title>"))
      .Text(title)
      .Html(web::SafeHtml::Constant("</title>\n<link rel=\"shortcut icon\" href=\""))
      .Url(host::deployment::Get().debug_page_icon)
      .Html(web::SafeHtml::Constant(
          "\">\n"
          "<style>\n"
          "span { position: relative; }\n"
          "span div { display: none; position: absolute; left: 0; top: 1.2em; background: #ffffe0;"
          " border: 1px solid #888; padding: 2px; white-space: nowrap; z-index: 1; }\n"
          "span:hover div { display: block; }\n"
          "body { padding-bottom: 20em; }\n"
          "</style>\n"
          "</head>\n<body><tt>\n"));
  (void)w.Write(out.str());
}

// Entries read like "rpc-b 7". Names and values are written as they are, since the content type is
// plain text.
class TextFormatter final : public VarzFormatter {
 public:
  void entry(web::ResponseWriter& w, std::string_view name, const Var& v) override {
    (void)w.Write(base::Sprintf("%v %v\n", name, v.String()));
  }
  void footer(web::ResponseWriter&) override {}
  void header(web::ResponseWriter& w, std::string_view) override {
    w.Header().Set("Content-Type", std::string(web::kTextContentType));
  }
  void str(web::ResponseWriter& w, std::string_view text) override { (void)w.Write(std::string(text) + "\n"); }
};

// Only the exact texts "text" and "htmldoc" are special; a missing or misspelt output gives HTML
// without descriptions.
std::unique_ptr<VarzFormatter> FormatterFor(std::string_view output) {
  if (output == "text") return std::make_unique<TextFormatter>();
  return std::make_unique<HtmlFormatter>(output == "htmldoc");
}

}  // namespace

void ServeVarz(const Registry& registry, web::ResponseWriter& w, const web::Request& r) {
  // For `flag` and `value` presence counts, even with nothing after the "=": "?flag=" lists the
  // options, and an empty `value` still asks for a change. `var` and `varregexp` count only when
  // not empty.
  const bool has_value = r.form.Has("value");
  const bool has_flag = r.form.Has("flag");
  const std::string flag = r.FormValue("flag");
  const std::string var = r.FormValue("var");
  const std::string varregexp = r.FormValue("varregexp");
  const std::unique_ptr<VarzFormatter> format = FormatterFor(r.FormValue("output"));
  w.Header().Set("Content-Type", std::string(web::kTextContentType));

  // For example, "?var=&varregexp=a" sums to 1 and is served, while "?flag=&var=a" sums to 2 and
  // is refused.
  if (int(has_flag) + int(!var.empty()) + int(!varregexp.empty()) > 1) {
    ReplyError(w, "Can specify only one of 'var=' or 'varregexp=' or 'flag=' parameters");
    return;
  }
  if (has_flag) {
    if (has_value) {
      if (const std::optional<std::string> refusal = RefuseChange(r, flag, kSourceVarz)) {
        ReplyError(w, *refusal);
        return;
      }
      (void)w.Write(base::Sprintf("%s set to %s", flag, r.FormValue("value")));
    } else if (!flag.empty()) {
      WriteOption(w, flag);
    } else {
      (void)w.Write(ListOptions());
    }
    return;
  }
  // Reached only without `flag`. The page cannot change variables, so a value here is an error and
  // is not silently ignored.
  if (has_value) {
    ReplyError(w, "Cannot set variables");
    return;
  }
  if (!var.empty()) {
    format->header(w, "Variables: " + var);
    // In text output "rpc-b" gives the bare value "7", while a ":" anywhere, even in "rpc-b:",
    // switches to named entries such as "rpc-b 7".
    if (var.find(':') == std::string::npos) {
      if (const Var* v = registry.Find(var)) {
        format->str(w, v->String());
      } else {
        (void)w.Write("(Variable not found)\n");
      }
    } else {
      for (std::size_t start = 0; start <= var.size();) {
        // min turns npos into the length, so the last piece ends there. "a:nope:" gives "a",
        // "nope" and an empty piece at start 7, which is skipped; start then becomes 8, past the
        // size of 7, and the loop ends.
        const std::size_t colon = std::min(var.find(':', start), var.size());
        const std::string name = var.substr(start, colon - start);
        start = colon + 1;
        if (name.empty()) continue;
        if (const Var* v = registry.Find(name)) {
          format->entry(w, name, *v);
        } else {
          format->str(w, base::Sprintf("%s (Variable not found)", name));
        }
      }
    }
    format->footer(w);
    return;
  }
  std::unique_ptr<RE2> pattern;
  if (!varregexp.empty()) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(kMaxRegexpMemory);
    pattern = std::make_unique<RE2>(varregexp, options);
    std::string problem;
    // The program size means something only for a pattern that compiled, so ok() is asked first.
    // Either problem must be found before header writes the page's opening, because ReplyError
    // sets its own type and status.
    if (!pattern->ok()) {
      problem = pattern->error();
    } else if (pattern->ProgramSize() > kMaxRegexpProgramSize) {
      problem = base::Sprintf("expression too large (program size %d, limit %d)", pattern->ProgramSize(),
                              kMaxRegexpProgramSize);
    }
    if (!problem.empty()) {
      ReplyError(w, base::Sprintf("Regexp %#q failed to compile: %v", varregexp, problem));
      return;
    }
  }
  format->header(w, pattern ? "Matching Variables" : "All Variables");
  // A variable published after this copy is taken shows up only on a later request. Values are
  // read as each line is rendered, so the page is not a snapshot of one instant.
  for (const KeyValue& kv : registry.Entries()) {
    // The match is not anchored: "rpc" also selects "my-rpc" unless the pattern begins with "^".
    if (pattern && !RE2::PartialMatch(kv.Key, *pattern)) continue;
    format->entry(w, kv.Key, *kv.Value);
  }
  format->footer(w);
}

void Handler(web::ResponseWriter& w, const web::Request& r) { ServeVarz(DefaultRegistry(), w, r); }

void FlagzHandler(web::ResponseWriter& w, const web::Request& r) {
  w.Header().Set("Content-Type", std::string(web::kTextContentType));
  const std::string flag = r.FormValue("flag");
  // Checked before `value`, so "/flagz?value=3" lists the options and changes nothing, whereas
  // "/varz?value=3" is an error.
  if (flag.empty()) {
    (void)w.Write(ListOptions());
    return;
  }
  if (!r.form.Has("value")) {
    WriteOption(w, flag);
    return;
  }
  // The source constant ties the change to this page's own switch, separate from the one for
  // "/varz".
  if (const std::optional<std::string> refusal = RefuseChange(r, flag, kSourceFlagz)) {
    ReplyError(w, *refusal);
    return;
  }
  (void)w.Write(base::Sprintf("%s set to %s\n", flag, r.FormValue("value")));
}

}  // namespace debug::varz
