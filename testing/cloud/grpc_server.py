"""A gRPC server for transport tests: grpcio on 127.0.0.1 with a generic handler that accepts
every unary method, records the call's metadata and answers it.

Methods whose name ends in "/NotFound" are answered NOT_FOUND ("not found: <method>"); those
ending in "/NotFoundInfo" NOT_FOUND "object b1/o1 is missing" with an ErrorInfo in the status
details (reason OBJECT_MISSING, domain storage.example, metadata bucket=b1, object=o1); every
other method is answered OK with the request's bytes echoed back (so an empty protobuf message
suits both sides).

It prints the port it listens on alone on its first line of standard output, appends one JSON
line per call to --log, and stops on SIGTERM.

Options:
  --log F                  one JSON object per call: method, metadata ([key, value] pairs as
                           received, binary ones base64), client_cn (the common name of the
                           client certificate, null without one), outcome ("OK" or the code's
                           name).
  --tls-cert F --tls-key F serve TLS with this certificate chain and key (PEM); without them the
                           server is plaintext.
  --client-ca F            with TLS: require a client certificate issued by this CA (PEM).

The status details are encoded here by hand (halvane.rpc.Status holding one Any of
halvane.rpc.ErrorInfo), so the server needs no generated code.
"""

import argparse
import base64
import json
import signal
import threading
from concurrent import futures

import grpc


def _varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def _field(number, wire_type, payload):
    key = _varint(number << 3 | wire_type)
    if wire_type == 0:
        return key + _varint(payload)
    return key + _varint(len(payload)) + payload


def _text(number, s):
    return _field(number, 2, s.encode())


def error_info(reason, domain, metadata):
    msg = _text(1, reason) + _text(2, domain)
    for k, v in metadata.items():
        msg += _field(3, 2, _text(1, k) + _text(2, v))
    return msg


def status_details(code, message, details):
    msg = _field(1, 0, code) + _text(2, message)
    for type_url, value in details:
        msg += _field(3, 2, _text(1, type_url) + _field(2, 2, value))
    return msg


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--client-ca")
    args = parser.parse_args()
    lock = threading.Lock()

    def record(entry):
        with lock, open(args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def handle(method):
        def unary(request, context):
            metadata = []
            for item in context.invocation_metadata():
                value = item.value
                if isinstance(value, bytes):
                    value = base64.b64encode(value).decode("ascii")
                metadata.append([item.key, value])
            names = context.auth_context().get("x509_common_name")
            entry = {"method": method, "metadata": metadata,
                     "client_cn": names[0].decode("utf-8") if names else None}
            if method.endswith("/NotFound"):
                entry["outcome"] = "NOT_FOUND"
                record(entry)
                context.abort(grpc.StatusCode.NOT_FOUND, "not found: %s" % method)
            if method.endswith("/NotFoundInfo"):
                entry["outcome"] = "NOT_FOUND"
                record(entry)
                message = "object b1/o1 is missing"
                info = error_info("OBJECT_MISSING", "storage.example", {"bucket": "b1", "object": "o1"})
                context.set_trailing_metadata((
                    ("grpc-status-details-bin",
                     status_details(grpc.StatusCode.NOT_FOUND.value[0], message,
                                    [("type.googleapis.com/halvane.rpc.ErrorInfo", info)])),))
                context.abort(grpc.StatusCode.NOT_FOUND, message)
            entry["outcome"] = "OK"
            record(entry)
            return request

        return grpc.unary_unary_rpc_method_handler(unary)

    class Generic(grpc.GenericRpcHandler):
        def service(self, handler_call_details):
            return handle(handler_call_details.method)

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    server.add_generic_rpc_handlers((Generic(),))
    if args.tls_cert and args.tls_key:
        with open(args.tls_key, "rb") as f:
            key = f.read()
        with open(args.tls_cert, "rb") as f:
            chain = f.read()
        roots = None
        if args.client_ca:
            with open(args.client_ca, "rb") as f:
                roots = f.read()
        creds = grpc.ssl_server_credentials([(key, chain)], root_certificates=roots,
                                            require_client_auth=roots is not None)
        port = server.add_secure_port("127.0.0.1:0", creds)
    else:
        port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(port, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: server.stop(0))
    server.wait_for_termination()


if __name__ == "__main__":
    main()
