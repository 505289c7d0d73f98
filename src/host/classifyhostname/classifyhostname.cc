#include "host/classifyhostname/classifyhostname.h"

#include <string>
#include <vector>

#include "base/strings.h"
#include "host/deployment/deployment.h"
#include "host/prodhostname/prodhostname.h"

namespace host::classifyhostname {
namespace {

using Kind = host::locality::Host::Kind;
using host::locality::Host;

// A domain's labels, read from the right; a missing label reads as empty text.
class Labels {
 public:
  explicit Labels(std::string_view domain) : domain_(base::AsciiLower(domain)) {
    std::string_view rest = domain_;
    if (rest.ends_with('.')) rest.remove_suffix(1);
    for (;;) {
      const std::size_t dot = rest.rfind('.');
      if (dot == std::string_view::npos) {
        labels_.push_back(rest);
        break;
      }
      labels_.push_back(rest.substr(dot + 1));
      rest = rest.substr(0, dot);
    }
  }
  // The labels point into the object's own copy of the domain.
  Labels(const Labels&) = delete;
  Labels& operator=(const Labels&) = delete;

  // The i-th label from the right (0 the last).
  std::string_view At(std::size_t i) const { return i < labels_.size() ? labels_[i] : std::string_view(); }
  // Everything left of the i-th label from the right, without the "." between.
  std::string_view LeftOf(std::size_t i) const {
    if (i + 1 >= labels_.size()) return {};
    const std::string_view& label = labels_[i];
    return std::string_view(domain_).substr(0, static_cast<std::size_t>(label.data() - domain_.data()) - 1);
  }

 private:
  std::string domain_;
  std::vector<std::string_view> labels_;
};

bool SameLabel(std::string_view label, const std::string& deployment_label) {
  return label == base::AsciiLower(deployment_label);
}

// The kinds inside a production domain: `l` is the label that says which, `rest` what lies to
// its left.
Kind ProductionKind(std::string_view l, std::string_view rest) {
  const deployment::Values& v = deployment::Get();
  const std::size_t dot = rest.rfind('.');
  const std::string_view r = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  if (l == "prod") {
    if (rest.empty()) return Host::PROD;
    if (SameLabel(r, v.platform_label)) return Host::SKARROW;
    if (SameLabel(r, v.marker_label)) return Host::QUOSSEL;
    return Host::PROD;
  }
  if (SameLabel(l, v.cluster_task_label)) return Host::OSTREL_TASK;
  if (l == "l") return SameLabel(r, v.platform_label) ? Host::SKARROW : Host::UNKNOWN;
  if (l == "net") return Host::NET;
  if (SameLabel(l, v.secondary_production_label)) return Host::KELMIR;
  return Host::UNKNOWN;
}

}  // namespace

Kind ClassifyDomainName(std::string_view domain) {
  const deployment::Values& v = deployment::Get();
  const Labels labels(domain);
  if (labels.At(0) == "com") {
    if (SameLabel(labels.At(1), v.company_label)) {
      if (labels.At(2) == "corp") return Host::CORP;
      return ProductionKind(labels.At(2), labels.LeftOf(2));
    }
    return SameLabel(labels.At(1), v.employee_label) ? Host::CORP : Host::UNKNOWN;
  }
  if (SameLabel(labels.At(0), v.short_top_level_label)) {
    if (labels.At(1) == "in" && labels.At(2) == "net") return Host::CORP;
    if (labels.At(1) == "shard") return ProductionKind(labels.At(2), labels.LeftOf(2));
    return Host::UNKNOWN;
  }
  if (labels.At(0) == "internal" && labels.At(1) == "roam") return Host::CORP;
  return Host::UNKNOWN;
}

Kind ClassifyHostname(std::string_view name) {
  if (auto domain = prodhostname::NewProdHostname(name).Domain()) return ClassifyDomainName(*domain);
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return Host::UNKNOWN;
  std::string_view domain = name.substr(dot + 1);
  return ClassifyDomainName(domain.substr(0, domain.find(':')));
}

}  // namespace host::classifyhostname
