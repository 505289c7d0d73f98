"""A second-generation secure session agent for the C++ tests (cloud/transport/ssa/testing/python_agent.h).

It serves ssa.proto.v2.SSAService/SetUpSession with grpcio on 127.0.0.1 at a port the system
picks, prints that port alone on its first line of standard output, appends every request it
receives, base64 of its bytes as they came off the wire, as one JSON line to the file named by
--log, and answers from the JSON script named by --config:

    client_chain, server_chain     PEM texts of the TLS configurations, leaf first
    min_version, max_version       agent TLSVersion values (default 3 and 4)
    ciphersuites                   agent Ciphersuite values of the server configuration
    request_client_certificate     its client-certificate policy (default 5)
    key_file                       the private key (PEM) the agent signs with
    config, sign, validation       per kind of request: {"status": [code, details]} answers with
                                   that status, {"omit": true} with a response lacking the answer
    validation                     also {"result": 1 or 2, "details": text} (default SUCCESS)

Signing takes the bytes as a digest made with the algorithm's hash (cryptography's Prehashed),
except for Ed25519, which signs the bytes as the message. A request whose bytes are not in the
field the algorithm names, or that is no SIGN, gets status 3.

--pb names the folder holding ssa_pb2.py, generated from the schema by protoc --python_out.
"""

import argparse
import base64
import json
import signal
import sys
import threading
from concurrent import futures

import grpc
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, utils

_HASHES = {"sha256_digest": hashes.SHA256(), "sha384_digest": hashes.SHA384(), "sha512_digest": hashes.SHA512()}
# algorithm -> (scheme, field the bytes must arrive in)
_ALGORITHMS = {
    1: ("pkcs1", "sha256_digest"), 2: ("pkcs1", "sha384_digest"), 3: ("pkcs1", "sha512_digest"),
    4: ("ecdsa", "sha256_digest"), 5: ("ecdsa", "sha384_digest"), 6: ("ecdsa", "sha512_digest"),
    7: ("pss", "sha256_digest"), 8: ("pss", "sha384_digest"), 9: ("pss", "sha512_digest"),
    10: ("ed25519", "sha512_digest"),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--pb", required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.pb)
    import ssa_pb2 as pb  # generated at build time

    with open(args.config, encoding="utf-8") as f:
        script = json.load(f) or {}
    key = None
    if script.get("key_file"):
        with open(script["key_file"], "rb") as f:
            key = serialization.load_pem_private_key(f.read(), password=None)
    log_lock = threading.Lock()

    def record(wire):
        with log_lock:
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"wire": base64.b64encode(wire).decode()}) + "\n")

    def scripted(resp, kind):
        """Applies the script's status for `kind`; False when the answer is to be left out."""
        part = script.get(kind, {})
        if "status" in part:
            resp.status.code, resp.status.details = part["status"][0], part["status"][1]
        return not part.get("omit", False)

    def sign(op):
        scheme, field = _ALGORITHMS.get(op.signature_algorithm, (None, None))
        if op.operation != pb.OffloadPrivateKeyOperationReq.SIGN or scheme is None or op.WhichOneof("in_bytes") != field:
            return None
        data = getattr(op, field)
        if scheme == "ed25519":
            return key.sign(data)
        prehashed = utils.Prehashed(_HASHES[field])
        if scheme == "ecdsa":
            return key.sign(data, ec.ECDSA(prehashed))
        if scheme == "pss":
            pss = padding.PSS(mgf=padding.MGF1(_HASHES[field]), salt_length=_HASHES[field].digest_size)
            return key.sign(data, pss, prehashed)
        return key.sign(data, padding.PKCS1v15(), prehashed)

    def answer(req):
        resp = pb.SessionResp()
        kind = req.WhichOneof("req_oneof")
        if kind == "get_tls_configuration_req":
            if not scripted(resp, "config"):
                return resp
            side = req.get_tls_configuration_req.connection_side
            tls = resp.get_tls_configuration_resp
            if side == pb.CONNECTION_SIDE_CLIENT:
                config = tls.client_tls_configuration
                config.certificate_chain.extend(script.get("client_chain", []))
            else:
                config = tls.server_tls_configuration
                config.certificate_chain.extend(script.get("server_chain", []))
                config.ciphersuites.extend(script.get("ciphersuites", []))
                config.request_client_certificate = script.get("request_client_certificate", 5)
            config.min_tls_version = script.get("min_version", 3)
            config.max_tls_version = script.get("max_version", 4)
        elif kind == "offload_private_key_operation_req":
            if not scripted(resp, "sign"):
                return resp
            signature = sign(req.offload_private_key_operation_req)
            if signature is None:
                resp.status.code, resp.status.details = 3, "bytes not in the algorithm's field"
            else:
                resp.offload_private_key_operation_resp.out_bytes = signature
        elif kind == "validate_peer_certificate_chain_req":
            if not scripted(resp, "validation"):
                return resp
            part = script.get("validation", {})
            result = resp.validate_peer_certificate_chain_resp
            result.validation_result = part.get("result", 1)
            result.validation_details = part.get("details", "")
        else:
            resp.status.code, resp.status.details = 12, "not served here"
        return resp

    def set_up_session(requests, context):
        for wire in requests:
            record(wire)
            yield answer(pb.SessionReq.FromString(wire)).SerializeToString()

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    handler = grpc.method_handlers_generic_handler(
        "ssa.proto.v2.SSAService",
        {"SetUpSession": grpc.stream_stream_rpc_method_handler(set_up_session)})
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(port, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: server.stop(0))
    server.wait_for_termination()


if __name__ == "__main__":
    main()
