// ContentTyper: a media reader that states the content type of its own data, so that uploads
// send that type instead of one guessed from the first bytes.
#pragma once

#include <string>

namespace cloud::transport::halvaneapi {

class ContentTyper {
 public:
  virtual ~ContentTyper() = default;
  // The media type of the data, e.g. "application/json"; may be empty.
  virtual std::string ContentType() const = 0;
};

}  // namespace cloud::transport::halvaneapi
