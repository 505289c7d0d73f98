#include "crypto/pem.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <memory>

#include "base/format.h"
#include "crypto/internal.h"

namespace crypto {
namespace {


}  // namespace

base::Result<PemBlock> FirstPemBlock(std::string_view text) {
  if (text.empty()) return base::Fail(base::Error("crypto: no PEM block found"));  // BIO refuses a null buffer
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return base::Fail(base::Error("crypto: pem too large"));
  internal::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) internal::Fatal("BIO_new_mem_buf");
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    internal::OpenSslErrors();
    return base::Fail(base::Error("crypto: no PEM block found"));
  }
  std::unique_ptr<char, internal::OpenSslFree> name_owner(name), header_owner(header);
  std::unique_ptr<unsigned char, internal::OpenSslFree> data_owner(data);
  if (header != nullptr && *header != '\0') {
    return base::Fail(base::Errorf("crypto: PEM block %q has headers (encrypted keys are not supported)", name));
  }
  return PemBlock{.label = name, .der = base::Bytes(data, data + len)};
}

base::Result<std::vector<PemBlock>> PemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  if (text.empty()) return blocks;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return base::Fail(base::Error("crypto: pem too large"));
  internal::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) internal::Fatal("BIO_new_mem_buf");
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    ERR_clear_error();
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      // The end of the text shows as "no start line"; anything else is a block gone wrong.
      const unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
      const std::string why = internal::OpenSslErrors();
      if (reason == PEM_R_NO_START_LINE) return blocks;
      return base::Fail(base::Errorf("crypto: malformed PEM block after %d blocks: %s", blocks.size(), why));
    }
    std::unique_ptr<char, internal::OpenSslFree> name_owner(name), header_owner(header);
    std::unique_ptr<unsigned char, internal::OpenSslFree> data_owner(data);
    if (header != nullptr && *header != '\0') {
      return base::Fail(base::Errorf("crypto: PEM block %q has headers (encrypted keys are not supported)", name));
    }
    blocks.push_back(PemBlock{.label = name, .der = base::Bytes(data, data + len)});
  }
}

std::string EncodePem(std::string_view label, base::ByteView der) {
  internal::BioPtr bio(BIO_new(BIO_s_mem()));
  const std::string name(label);
  if (!bio || PEM_write_bio(bio.get(), name.c_str(), "", der.data(), static_cast<long>(der.size())) <= 0) {
    internal::Fatal("PEM_write_bio");
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace crypto
