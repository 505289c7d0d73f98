// Implementation detail of option and internaloption: an option kind that edits the record with
// a function of its own.
#pragma once

#include <memory>
#include <utility>

#include "cloud/transport/option/option.h"

namespace cloud::transport::option::detail {

template <class Edit>
class FieldOption final : public ClientOption {
 public:
  explicit FieldOption(Edit edit) : edit_(std::move(edit)) {}
  void Apply(internal::DialSettings& settings) const override { edit_(settings); }

 private:
  Edit edit_;
};

// REQUIRES: `edit` is callable as void(internal::DialSettings&) const.
template <class Edit>
ClientOptionPtr MakeFieldOption(Edit edit) {
  return std::make_shared<const FieldOption<Edit>>(std::move(edit));
}

}  // namespace cloud::transport::option::detail
