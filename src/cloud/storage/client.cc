/*
 * Opens range readers on stored objects through a chain of handles. NewClient builds the
 * operations table, Bucket and Object pass a shared pointer to it down together with the names,
 * and NewRangeReader turns names, range and options into one call on that table. The arguments are
 * checked before the table is called, and a trace span is opened around the whole attempt. Handles
 * may outlive the client, but Close calls the table's own Close even while handles still hold it.
 */
#include "cloud/storage/client.h"

#include <utility>

#include "base/format.h"
#include "cloud/storage/http_client.h"
#include "cloud/transport/cloudlib/trace/trace.h"

namespace cloud::storage {
namespace option = transport::option;

namespace {

class clientImpl;

class objectHandleImpl final : public ObjectHandle {
 public:
  objectHandleImpl(std::shared_ptr<storageClient> tc, std::string bucket, std::string object, ObjectReadOptions read)
      : tc_(std::move(tc)), bucket_(std::move(bucket)), object_(std::move(object)), read_(std::move(read)) {}

  base::Result<std::unique_ptr<Reader>> NewRangeReader(const base::ContextPtr& ctx, std::int64_t offset,
                                                       std::int64_t length) override {
    const base::ContextPtr sctx = transport::cloudlib::trace::StartSpan(ctx, spanName("Object.Reader"));
    // Each failing exit goes through here, because the span opened above has to be ended with the
    // error that stopped the read. EndSpan gets the error first, since the move into the result
    // may leave it empty.
    auto fail = [&sctx](base::Error err) -> base::Result<std::unique_ptr<Reader>> {
      transport::cloudlib::trace::EndSpan(sctx, err);
      return base::Fail(std::move(err));
    };
    if (base::Error err = CheckRead(bucket_, object_, offset, length)) return fail(err);
    if (read_.conds) {
      if (base::Error err = read_.conds->validate("NewRangeReader")) return fail(err);
    }
    // A null table means that the handle was taken after Close had emptied the client's tc_. A
    // handle taken before Close has its own pointer and passes this test.
    if (!tc_) return fail(base::Error("storage: client is closed"));
    std::vector<storageOptionPtr> opts{std::make_shared<const idempotentOption>(true)};
    // A null retry and an empty userProject are left out of the options rather than passed on as
    // blank ones.
    if (read_.retry) opts.push_back(std::make_shared<const retryOption>(read_.retry));
    if (!read_.userProject.empty()) opts.push_back(std::make_shared<const userProjectOption>(read_.userProject));
    newRangeReaderParams params{
        .bucket = bucket_,
        .conds = read_.conds,
        .encryptionKey = read_.encryptionKey,
        .gen = read_.gen,
        .length = length,
        .object = object_,
        .offset = offset,
        .readCompressed = read_.readCompressed,
    };
    base::Result<std::unique_ptr<objectReader>> r = tc_->NewRangeReader(sctx, std::move(params), opts);
    // On success the span is not ended here: the reader receives sctx below and goes on under it.
    if (!r) return fail(r.error());
    (*r)->setContext(sctx);
    return std::unique_ptr<Reader>(std::move(*r));
  }

  // Replaces the options as a whole and merges nothing: if `read` has a null retry, the settings
  // that Object put in the old handle are missing from the new one. Both handles share one table.
  std::unique_ptr<ObjectHandle> with(ObjectReadOptions read) const {
    return std::make_unique<objectHandleImpl>(tc_, bucket_, object_, std::move(read));
  }

 private:
  std::shared_ptr<storageClient> tc_;
  std::string bucket_;
  std::string object_;
  ObjectReadOptions read_;
};

class bucketHandleImpl final : public BucketHandle {
 public:
  bucketHandleImpl(std::shared_ptr<storageClient> tc, std::string name, std::shared_ptr<const retryConfig> retry)
      : tc_(std::move(tc)), name_(std::move(name)), retry_(std::move(retry)) {}

  std::unique_ptr<ObjectHandle> Object(const std::string& name) override {
    ObjectReadOptions read;
    read.retry = clone(retry_.get());
    return std::make_unique<objectHandleImpl>(tc_, name_, name, std::move(read));
  }

 private:
  std::shared_ptr<storageClient> tc_;
  std::string name_;
  std::shared_ptr<const retryConfig> retry_;
};

class clientImpl final : public Client {
 public:
  clientImpl(builtClient first, std::shared_ptr<storageClient> tc) : first_(std::move(first)), tc_(std::move(tc)) {}
  // Covers a client dropped without Close. A destructor cannot return the error, so it is
  // discarded.
  ~clientImpl() override { (void)Close(); }

  std::unique_ptr<BucketHandle> Bucket(const std::string& name) override {
    return std::make_unique<bucketHandleImpl>(tc_, name, clone(retry_.get()));
  }

  base::Error Close() override {
    first_ = builtClient();
    if (!tc_) return base::Error();
    // The move leaves tc_ null before the table is closed, so a second Close, or the destructor
    // after an explicit one, stops at the check above. The local pointer keeps the table alive
    // during the call.
    std::shared_ptr<storageClient> tc = std::move(tc_);
    return tc->Close();
  }

 private:
  // What construction built for the client itself; requests go through the table's own.
  builtClient first_;
  // Shared with the handles, which keep it while they live.
  std::shared_ptr<storageClient> tc_;
  // NewClient leaves it absent: every call uses the default retry behaviour.
  std::shared_ptr<const retryConfig> retry_;
};

}  // namespace

base::Result<std::unique_ptr<Client>> NewClient(const base::ContextPtr& ctx, std::vector<option::ClientOptionPtr> opts) {
  base::Result<builtClient> first = buildClient(ctx, opts, true);
  if (!first) return base::Fail(first.error());
  // The table gets the options as buildClient returned them, not the caller's list. They have to
  // be taken before `first` is moved into the client below.
  std::vector<storageOptionPtr> tableOpts{std::make_shared<const clientOption>(first->opts)};
  base::Result<std::unique_ptr<httpStorageClient>> tc = newHTTPStorageClient(ctx, tableOpts);
  if (!tc) return base::Fail(base::Errorf("storage: %w", tc.error()));
  return std::unique_ptr<Client>(
      std::make_unique<clientImpl>(std::move(*first), std::shared_ptr<storageClient>(std::move(*tc))));
}

std::unique_ptr<ObjectHandle> WithReadOptions(const ObjectHandle& handle, ObjectReadOptions read) {
  // The pointer form of the cast gives null for a foreign handle, where the reference form would
  // throw std::bad_cast.
  const auto* h = dynamic_cast<const objectHandleImpl*>(&handle);
  if (h == nullptr) return nullptr;
  return h->with(std::move(read));
}

}  // namespace cloud::storage
