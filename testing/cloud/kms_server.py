"""A key-management service for tests: halvane.cloud.kms.v1.KeyManagementService/AsymmetricDecrypt
over TLS with grpcio on 127.0.0.1, unwrapping RSA-OAEP-SHA256 ciphertexts (as `openssl pkeyutl
-encrypt -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256` makes them) with the private
keys it is given.

It prints the port it listens on alone on its first line of standard output (and writes it to
--port-file when given), appends one JSON line per call to --log, and stops on SIGTERM.

Options:
  --pb DIR                 folder holding kms_pb2.py, status_pb2.py and error_details_pb2.py,
                           generated from the schemas by protoc --python_out (the build makes
                           them in <build>/python/kms).
  --tls-cert F --tls-key F the server's certificate chain and key (PEM); or
  --ca-cert F --ca-key F   a CA from which the server makes itself a certificate for 127.0.0.1,
                           ::1 and localhost at start. Without either it serves plaintext.
  --cert-name N            with --ca-cert and --ca-key: the certificate names the DNS name N
                           instead (repeatable), and wins over --tls-cert.
  --key NAME=PEM           a key version: requests for NAME are decrypted with the RSA private
                           key in the PEM file; any other name is answered NOT_FOUND. Repeatable.
  --expect-token T         the bearer token every call must carry ("authorization: Bearer T");
                           other calls are answered UNAUTHENTICATED.
  --jwt-public-key F       every call's bearer token must be an RS256 JWT signed by the key of
                           this PEM file (public key or certificate) carrying iss, sub, iat and
                           exp; its header and claims are logged. Failures: UNAUTHENTICATED.
  --expect-api-client V    the exact "x-hlvn-api-client" value; others: INVALID_ARGUMENT.
  --fail CODE[:N[:REASON:DOMAIN]]
                           answer the next N calls (default 1) with status CODE (a name such as
                           UNAVAILABLE or PERMISSION_DENIED, or a number), with an ErrorInfo of
                           REASON and DOMAIN in the status details when given. CODE HANG holds
                           the call until the client gives up on it (at most 30 seconds);
                           STALL holds it until the client gives up, however long. Repeatable: the faults are
                           used up in the order given, before any call is served.
  --echo                   a scripted fault's message also quotes the call's bearer token
                           and ends in ESC "[2J", BEL and the C1 CSI.
  --truncate N:L           answer the Nth call (1-based, counted over every call) with only
                           the first L bytes of the plaintext (0 for an empty one).
  --log F                  one JSON object per call: method, metadata ([key, value] pairs as
                           received, binary ones base64), name, ciphertext (base64),
                           time_remaining (seconds, null without deadline), jwt_header,
                           jwt_claims, and outcome (OK or the code's name).

The checks run in this order: faults, token, JWT, API-client header, key name, decryption
(INVALID_ARGUMENT when the ciphertext does not unwrap).
"""

import argparse
import base64
import datetime
import ipaddress
import json
import os
import signal
import sys
import threading
import time
from concurrent import futures

import grpc
import jwt
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.x509.oid import NameOID

SERVICE = "halvane.cloud.kms.v1.KeyManagementService"


def issue_server_cert(ca_cert_path, ca_key_path, names=None):
    """A fresh P-256 key and a one-day certificate for `names` (DNS names), by default for
    127.0.0.1, ::1 and localhost."""
    with open(ca_cert_path, "rb") as f:
        ca_cert = x509.load_pem_x509_certificate(f.read())
    with open(ca_key_path, "rb") as f:
        ca_key = serialization.load_pem_private_key(f.read(), password=None)
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "kms-test")]))
        .issuer_name(ca_cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName(
            [x509.DNSName(n) for n in names] if names else [
                x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
                x509.IPAddress(ipaddress.ip_address("::1")),
                x509.DNSName("localhost")]), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    return (key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption()),
            cert.public_bytes(serialization.Encoding.PEM))


def parse_code(text):
    if text.upper() in ("HANG", "STALL"):
        return text.upper()
    if text.isdigit():
        return next(c for c in grpc.StatusCode if c.value[0] == int(text))
    return grpc.StatusCode[text.upper()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pb", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--ca-cert")
    parser.add_argument("--ca-key")
    parser.add_argument("--cert-name", action="append", default=[])
    parser.add_argument("--key", action="append", default=[])
    parser.add_argument("--expect-token")
    parser.add_argument("--jwt-public-key")
    parser.add_argument("--expect-api-client")
    parser.add_argument("--fail", action="append", default=[])
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--truncate")
    args = parser.parse_args()
    sys.path.insert(0, args.pb)
    import error_details_pb2  # generated at build time
    import kms_pb2
    import status_pb2

    keys = {}
    for spec in args.key:
        name, _, path = spec.partition("=")
        with open(path, "rb") as f:
            keys[name] = serialization.load_pem_private_key(f.read(), password=None)

    jwt_key = None
    if args.jwt_public_key:
        with open(args.jwt_public_key, "rb") as f:
            pem = f.read()
        jwt_key = (x509.load_pem_x509_certificate(pem).public_key() if b"CERTIFICATE" in pem
                   else serialization.load_pem_public_key(pem))

    faults = []  # [code, remaining, reason, domain], used up in order
    for spec in args.fail:
        parts = spec.split(":")
        faults.append([parse_code(parts[0]), int(parts[1]) if len(parts) > 1 else 1,
                       parts[2] if len(parts) > 2 else "", parts[3] if len(parts) > 3 else ""])
    lock = threading.Lock()
    truncate = [int(v) for v in args.truncate.split(":")] if args.truncate else None
    calls = [0]

    def next_fault():
        with lock:
            while faults and faults[0][1] <= 0:
                faults.pop(0)
            if not faults:
                return None
            faults[0][1] -= 1
            return list(faults[0])

    def record(entry):
        with lock:
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def decrypt(request, context):
        metadata = []
        for md in context.invocation_metadata():
            value = md.value
            if isinstance(value, bytes):
                value = base64.b64encode(value).decode()
            metadata.append([md.key, value])
        remaining = context.time_remaining()
        entry = {"method": "/%s/AsymmetricDecrypt" % SERVICE, "metadata": metadata, "name": request.name,
                 "ciphertext": base64.b64encode(request.ciphertext).decode(),
                 "time_remaining": remaining if remaining is not None and remaining < 1e9 else None,
                 "jwt_header": None, "jwt_claims": None, "outcome": "OK"}

        def fail(code, message, reason="", domain=""):
            entry["outcome"] = code.name
            record(entry)
            if reason:
                status = status_pb2.Status(code=code.value[0], message=message)
                status.details.add().Pack(error_details_pb2.ErrorInfo(reason=reason, domain=domain))
                context.set_trailing_metadata((("grpc-status-details-bin", status.SerializeToString()),))
            context.abort(code, message)

        with lock:
            calls[0] += 1
            call_number = calls[0]
        auth = dict(metadata).get("authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        fault = next_fault()
        if fault is not None:
            if fault[0] in ("HANG", "STALL"):
                deadline = time.monotonic() + (30 if fault[0] == "HANG" else 1e9)
                while context.is_active() and time.monotonic() < deadline:
                    time.sleep(0.01)
                entry["outcome"] = fault[0]
                record(entry)
                context.abort(grpc.StatusCode.DEADLINE_EXCEEDED, "held until the client gave up")
            message = "scripted %s" % fault[0].name
            if args.echo:
                message += " for the caller %s\x1b[2J\x07\x9b" % token
            fail(fault[0], message, fault[2], fault[3])

        if args.expect_token is not None and token != args.expect_token:
            fail(grpc.StatusCode.UNAUTHENTICATED, "unexpected credentials")
        if jwt_key is not None:
            try:
                entry["jwt_header"] = jwt.get_unverified_header(token or "")
                entry["jwt_claims"] = jwt.decode(token or "", jwt_key, algorithms=["RS256"],
                                                 options={"require": ["iss", "sub", "iat", "exp"],
                                                          "verify_aud": False})
            except jwt.PyJWTError as e:
                fail(grpc.StatusCode.UNAUTHENTICATED, "jwt: %s" % e)
        if args.expect_api_client is not None and dict(metadata).get("x-hlvn-api-client") != args.expect_api_client:
            fail(grpc.StatusCode.INVALID_ARGUMENT, "unexpected x-hlvn-api-client")
        key = keys.get(request.name)
        if key is None:
            fail(grpc.StatusCode.NOT_FOUND, "key version %s not found" % request.name)
        try:
            plaintext = key.decrypt(request.ciphertext, padding.OAEP(
                mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None))
        except ValueError:
            fail(grpc.StatusCode.INVALID_ARGUMENT, "decryption failed")
        if truncate is not None and truncate[0] == call_number:
            plaintext = plaintext[:truncate[1]]
        record(entry)
        return kms_pb2.AsymmetricDecryptResponse(plaintext=plaintext)

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    handler = grpc.method_handlers_generic_handler(SERVICE, {
        "AsymmetricDecrypt": grpc.unary_unary_rpc_method_handler(
            decrypt, request_deserializer=kms_pb2.AsymmetricDecryptRequest.FromString,
            response_serializer=kms_pb2.AsymmetricDecryptResponse.SerializeToString)})
    server.add_generic_rpc_handlers((handler,))
    pair = None
    if args.cert_name and args.ca_cert and args.ca_key:
        pair = issue_server_cert(args.ca_cert, args.ca_key, args.cert_name)
    elif args.tls_cert and args.tls_key:
        with open(args.tls_key, "rb") as f:
            tls_key = f.read()
        with open(args.tls_cert, "rb") as f:
            pair = (tls_key, f.read())
    elif args.ca_cert and args.ca_key:
        pair = issue_server_cert(args.ca_cert, args.ca_key)
    if pair is not None:
        port = server.add_secure_port("127.0.0.1:0", grpc.ssl_server_credentials([pair]))
    else:
        port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    if args.port_file:
        with open(args.port_file + ".tmp", "w", encoding="utf-8") as f:
            f.write("%d\n" % port)
        os.replace(args.port_file + ".tmp", args.port_file)
    print(port, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: server.stop(0))
    server.wait_for_termination()


if __name__ == "__main__":
    main()
