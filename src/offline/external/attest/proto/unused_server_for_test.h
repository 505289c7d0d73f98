// For tests: an in-house RemoteAttestation server whose every method fails with "unused", for a
// test to derive from and override the methods it serves.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "offline/external/attest/proto/inhouse.h"

namespace offline::external::attest::proto {

// Covers the eleven methods of kMethodNames in the in-house form, where the answer goes out
// through a pointer and the return value is only the error. A test's subclass should mark its
// methods `override`: one whose parameters differ slightly would otherwise hide the method here,
// and calls through the base class would still get "unused".
class UnusedRemoteAttestationServer : public RemoteAttestationServer {
 public:
  // As in the other methods below, the parameters are unnamed because none is read; the response
  // stays exactly as the caller passed it.
  base::Error FetchPasscodes(const base::ContextPtr&, const pb::FetchPasscodesRequest&,
                             pb::FetchPasscodesResponse*) override { return Unused(); }
  base::Error AttestationData(const base::ContextPtr&, const pb::AttestationDataRequest&,
                              pb::AttestationDataResponse*) override { return Unused(); }
  base::Error DecryptChallenge(const base::ContextPtr&, const pb::DecryptChallengeRequest&,
                               pb::DecryptChallengeResponse*) override { return Unused(); }
  base::Error StateInformation(const base::ContextPtr&, const pb::StateInformationRequest&,
                               pb::StateInformationResponse*) override { return Unused(); }
  base::Error SignatureData(const base::ContextPtr&, const pb::SignatureDataRequest&,
                            pb::SignatureDataResponse*) override { return Unused(); }
  base::Error VerifyAppliance(const base::ContextPtr&, const pb::VerifyApplianceRequest&,
                              pb::VerifyApplianceResponse*) override { return Unused(); }
  base::Error SaveReport(const base::ContextPtr&, const pb::SaveReportRequest&,
                         pb::SaveReportResponse*) override { return Unused(); }
  base::Error GetActivationKeyPaths(const base::ContextPtr&, const pb::GetActivationKeyPathsRequest&,
                                    pb::GetActivationKeyPathsResponse*) override { return Unused(); }
  base::Error SaveActivationKeys(const base::ContextPtr&, const pb::SaveActivationKeysRequest&,
                                 pb::SaveActivationKeysResponse*) override { return Unused(); }
  base::Error FetchSessionID(const base::ContextPtr&, const pb::FetchSessionIDRequest&,
                             pb::FetchSessionIDResponse*) override { return Unused(); }
  base::Error GetServerLogs(const base::ContextPtr&, const pb::GetServerLogsRequest&,
                            pb::GetServerLogsResponse*) override { return Unused(); }

 private:
  // One shared source for the error, so that a call a test did not expect shows the same text
  // whichever method it reached. No GrpcStatus is attached, so StatusCode() gives 2 for it, not a
  // chosen code.
  static base::Error Unused() { return base::Error("unused"); }
};

}  // namespace offline::external::attest::proto
