#include "cloud/transport/halvaneapi/error.h"

#include <gtest/gtest.h>

namespace cloud::transport::halvaneapi {
namespace {

TEST(Error, Texts) {
  struct Case {
    std::string name;
    Error e;
    std::string want;
  };
  std::vector<Case> cases;
  {
    Error e;
    e.Code = 404;
    cases.push_back({"empty body", e, "halvaneapi: got HTTP response code 404 with body: "});
    e.Body = "<html>gone</html>\n";
    cases.push_back({"body only", e, "halvaneapi: got HTTP response code 404 with body: <html>gone</html>\n"});
  }
  {
    Error e;
    e.Code = 403;
    e.Message = "forbidden  ";
    cases.push_back({"message, trimmed", e, "halvaneapi: Error 403: forbidden"});
    e.Errors = {{"forbidden", "forbidden  "}};
    cases.push_back({"one item repeating the message", e, "halvaneapi: Error 403: forbidden  , forbidden"});
  }
  {
    Error e;
    e.Code = 400;
    e.Message = "bad";
    e.Errors = {{"required", "name is required"}, {"invalid", "size\tis odd"}};
    cases.push_back({"two items", e,
                     "halvaneapi: Error 400: bad\nMore details:\n"
                     "Reason: required, Message: name is required\n"
                     "Reason: invalid, Message: size\tis odd\n"});
    Error one = e;
    one.Errors.resize(1);
    cases.push_back({"one item with its own message", one,
                     "halvaneapi: Error 400: bad\nMore details:\nReason: required, Message: name is required\n"});
    Error no_message = e;
    no_message.Message.clear();
    cases.push_back({"items without a message", no_message,
                     "halvaneapi: Error 400: \nMore details:\n"
                     "Reason: required, Message: name is required\n"
                     "Reason: invalid, Message: size\tis odd\n"});
  }
  {
    Error e;
    e.Code = 409;
    e.Message = "conflict";
    e.Details = {nlohmann::json{{"z", "<a href>&"}, {"a", {1, 2}}}, nlohmann::json("x")};
    cases.push_back({"details", e,
                     "halvaneapi: Error 409: conflict\nDetails:\n"
                     "[\n"
                     "  {\n"
                     "    \"a\": [\n"
                     "      1,\n"
                     "      2\n"
                     "    ],\n"
                     "    \"z\": \"\\u003ca href\\u003e\\u0026\"\n"
                     "  },\n"
                     "  \"x\"\n"
                     "]"});
  }
  for (const Case& c : cases) EXPECT_EQ(c.e.String(), c.want) << c.name;
}

TEST(Error, ErrorFormWrapsTheCause) {
  auto e = std::make_shared<Error>();
  e->Code = 500;
  e->Message = "boom";
  const base::Error cause("read: connection reset by peer");
  e->Wrap(cause);
  const base::Error err = AsError(e);
  EXPECT_EQ(err.message(), "halvaneapi: Error 500: boom");
  EXPECT_TRUE(base::Is(err, cause));
  EXPECT_EQ(base::As<Error>(err), e.get());
}

}  // namespace
}  // namespace cloud::transport::halvaneapi
