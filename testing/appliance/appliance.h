// The test appliance: a RemoteAttestation server backed by a software TPM, speaking the
// protocol as the Ferrovault's attestation service does, genuinely or with one scenario's
// fault.
//
// At creation it starts its TPM, creates the endorsement key and an attestation key with its
// creation evidence, boots (extends its own measured-boot events into the TPM, or replays a
// given firmware log into it), and signs its reference measurements and artefacts with the
// development signing key. Each call then
// answers from the TPM (credential activation, quotes over the caller's nonce, PCR values) and
// from what it wrote at creation. It never uses the tool's verification code.
//
// The server methods may be called from any number of gRPC threads at once; the TPM is used
// under one lock.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "offline/external/attest/proto/grpc_server.h"
#include "testing/appliance/measurement_document.h"
#include "testing/appliance/recorder.h"
#include "testing/appliance/scenario.h"
#include "tpm/testing/swtpm_fixture.h"

namespace appliance {

namespace pb = offline::external::attest::proto::pb;

struct Config {
  Scenario scenario = Scenario::kGenuine;
  // Where the appliance records, one file each: the passcode it hands out
  // ("validation_passcode"), the last report received ("report_result": the result's name and a
  // line feed; "report_logs": the logs as sent) and the last clear keys ("dek_keys": the
  // file-level then the block-device key, lower-case hex, one per line). Empty: nowhere.
  std::string record_dir;
  // A binary event log to serve and replay into the TPM; empty: the appliance's own boot. The
  // reordered-pcrs and duplicate-pcr7 scenarios need the own boot.
  std::string event_log;
  std::string signing_key_path;  // PEM private key that signs measurements and artefacts
  std::string cmek_key_path;     // answered by GetActivationKeyPaths
  std::string dek_path;          // "bucket/prefix", answered by GetActivationKeyPaths
};

// The development signing key in the source tree.
std::string DefaultSigningKeyPath();

class Appliance final : public offline::external::attest::proto::GrpcRemoteAttestationServer {
 public:
  // Starts the TPM and prepares every answer; fails with what went wrong.
  static base::Result<std::unique_ptr<Appliance>> Create(const Config& config);
  // Stops the TPM.
  ~Appliance() override;

  // The passcode that FetchPasscodes hands out for a successful validation.
  const std::string& validation_passcode() const { return validation_passcode_; }

  base::Result<pb::FetchPasscodesResponse> FetchPasscodes(const base::ContextPtr& ctx,
                                                          const pb::FetchPasscodesRequest& req) override;
  base::Result<pb::AttestationDataResponse> AttestationData(const base::ContextPtr& ctx,
                                                            const pb::AttestationDataRequest& req) override;
  base::Result<pb::DecryptChallengeResponse> DecryptChallenge(const base::ContextPtr& ctx,
                                                              const pb::DecryptChallengeRequest& req) override;
  base::Result<pb::StateInformationResponse> StateInformation(const base::ContextPtr& ctx,
                                                              const pb::StateInformationRequest& req) override;
  base::Result<pb::SignatureDataResponse> SignatureData(const base::ContextPtr& ctx,
                                                        const pb::SignatureDataRequest& req) override;
  base::Result<pb::VerifyApplianceResponse> VerifyAppliance(const base::ContextPtr& ctx,
                                                            const pb::VerifyApplianceRequest& req) override;
  base::Result<pb::SaveReportResponse> SaveReport(const base::ContextPtr& ctx,
                                                  const pb::SaveReportRequest& req) override;
  base::Result<pb::GetActivationKeyPathsResponse> GetActivationKeyPaths(
      const base::ContextPtr& ctx, const pb::GetActivationKeyPathsRequest& req) override;
  base::Result<pb::SaveActivationKeysResponse> SaveActivationKeys(const base::ContextPtr& ctx,
                                                                  const pb::SaveActivationKeysRequest& req) override;
  base::Result<pb::FetchSessionIDResponse> FetchSessionID(const base::ContextPtr& ctx,
                                                          const pb::FetchSessionIDRequest& req) override;
  base::Result<pb::GetServerLogsResponse> GetServerLogs(const base::ContextPtr& ctx,
                                                        const pb::GetServerLogsRequest& req) override;

 private:
  explicit Appliance(const Config& config) : config_(config), recorder_(config.record_dir) {}
  base::Error Provision();
  // The appliance's own boot, or the one the given event log records.
  base::Error Boot();
  base::Error BootFromLog();
  base::Error SignArtefacts();
  // Writes the reference document of `measurements` (whose ek is filled in here: this TPM's, or
  // in the other-tpm scenario a second TPM's).
  base::Error WriteReference(ReferenceMeasurements measurements);
  // Appends one line to the appliance's server log (and standard error).
  void Log(std::string line);

  const Config config_;
  Recorder recorder_;

  std::mutex tpm_mu_;  // guards every use of tpm_ while serving
  std::unique_ptr<tpm::testing::SoftwareTpm> tpm_;

  // Prepared at creation, read-only afterwards.
  pb::AttestationDataResponse attestation_data_;
  bool sha1_bank_ = false;          // the PCRs are quoted and sent from the SHA-1 bank, else SHA-256
  std::vector<int> quoted_pcrs_;    // the PCRs the quote covers, ascending
  std::vector<int> record_order_;   // the PCR records sent, in order (an index may repeat)
  base::Bytes duplicate_pcr7_;      // the value of the extra PCR 7 record of duplicate-pcr7
  base::Bytes event_log_;
  std::string tpm_measurements_;
  base::Bytes tpm_signature_;
  base::Bytes stale_nonce_;
  pb::SignatureDataResponse signature_data_;
  std::string validation_passcode_;
  std::string failure_passcode_;
  std::string session_id_;
  std::string serial_number_;

  std::atomic<bool> refused_once_{false};

  std::mutex log_mu_;
  std::deque<std::string> log_lines_;  // the most recent lines, oldest first
};

}  // namespace appliance
