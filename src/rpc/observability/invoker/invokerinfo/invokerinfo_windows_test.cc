// On Windows the metadata file's default folder is the user's temporary folder, not "/tmp", which
// there names a folder at the root of the current drive that any local user may fill.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/os/path.h"
#include "base/testutil/temp_dir.h"
#include "rpc/observability/invoker/invokerinfo/invokerinfo.h"

namespace rpc::observability::invoker::invokerinfo {
namespace {

// Sets (or with none, removes) the variable `name` for the object's life.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name), old_(base::LookupEnv(name)) {
    Set(value);
  }
  ~ScopedVariable() { Set(old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      base::SetEnv(name_, *value);
    } else {
      base::UnsetEnv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InvokerInfoWindowsTest, TheDefaultMetadataFolderIsTheUsersTemporaryFolder) {
  base::testutil::TempDir dir("invokerinfo_windows_test");
  const std::string temp = dir.Path("T\u00e9mp \u65e5\u672c");
  std::filesystem::create_directory(base::os::PathFromUtf8(temp));
  ::invokerinfo::AgentExperimentMetadata metadata;
  metadata.set_experiment_id(42);
  metadata.set_task_name("from the temporary folder");
  std::ofstream(base::os::PathFromUtf8(temp + "\\" + kMetadataFileName), std::ios::binary)
      << metadata.SerializeAsString();

  ScopedVariable tmp("TMP", temp + "\\");
  ScopedVariable metadata_dir("INVOKER_INFO_METADATA_DIR", std::nullopt);
  ScopedVariable name("INVOKER_INFO_NAME", std::string("invoker"));
  const base::Result<::invokerinfo::InvokerInfo> info = FromEnv();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->name(), "invoker");
  EXPECT_EQ(info->metadata().agent_experiment_metadata().experiment_id(), 42);
  EXPECT_EQ(info->metadata().agent_experiment_metadata().task_name(), "from the temporary folder");
}

}  // namespace
}  // namespace rpc::observability::invoker::invokerinfo
