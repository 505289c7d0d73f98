"""An OAuth 2.0 authorization server on loopback for the three-legged flow's tests, built on
oauthlib's WebApplicationServer: its endpoints parse and check every request (RFC 6749, with
PKCE of RFC 7636); this module only keeps the clients, codes and tokens.

    GET  /authorize?...   validates the authorization request and answers 302 to the client's
                          redirect URI with "code" and "state" (consent is always given)
    POST /token           the authorization_code and refresh_token grants; refresh tokens rotate
                          and the old one stops working

Clients (their credentials decoded from the Basic header or the form as RFC 6749, section 2.3.1
says):
    "basic:cli%ent" / "se:cr%et+"  refresh token "seed-refresh-basic"
    "form-client"   / "form-secret" refresh token "seed-refresh-form"; PKCE required
Every client's redirect URI is this server's "/callback".
"""

import base64
import os
import threading
import urllib.parse

os.environ["OAUTHLIB_INSECURE_TRANSPORT"] = "1"  # plain HTTP on 127.0.0.1

from oauthlib.oauth2 import RequestValidator, WebApplicationServer  # noqa: E402

import peer  # noqa: E402

CLIENTS = {
    "basic:cli%ent": {"secret": "se:cr%et+", "refresh": "seed-refresh-basic", "pkce": False},
    "form-client": {"secret": "form-secret", "refresh": "seed-refresh-form", "pkce": True},
}
SCOPES = {"read", "write"}

_lock = threading.Lock()
_codes = {}  # code -> {client_id, redirect_uri, scopes, challenge, method}
_refresh = {c["refresh"]: {"client_id": cid, "scopes": ["read"]} for cid, c in CLIENTS.items()}
_redirect_uri = None  # set once the port is known


class Client:
    def __init__(self, client_id):
        self.client_id = client_id


class Validator(RequestValidator):
    def client_authentication_required(self, request, *args, **kwargs):
        return True

    def authenticate_client(self, request, *args, **kwargs):
        auth = request.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            try:
                decoded = base64.b64decode(auth[len("Basic "):], validate=True).decode("utf-8")
            except ValueError:
                return False
            user, sep, password = decoded.partition(":")
            if not sep:
                return False
            client_id = urllib.parse.unquote_plus(user)
            secret = urllib.parse.unquote_plus(password)
        else:
            client_id = request.client_id
            secret = request.client_secret
        client = CLIENTS.get(client_id)
        if client is None or client["secret"] != secret:
            return False
        request.client = Client(client_id)
        request.client_id = client_id
        return True

    def authenticate_client_id(self, client_id, request, *args, **kwargs):
        return False

    def validate_client_id(self, client_id, request, *args, **kwargs):
        return client_id in CLIENTS

    def validate_redirect_uri(self, client_id, redirect_uri, request, *args, **kwargs):
        return redirect_uri == _redirect_uri

    def get_default_redirect_uri(self, client_id, request, *args, **kwargs):
        return _redirect_uri

    def validate_response_type(self, client_id, response_type, client, request, *args, **kwargs):
        return response_type == "code"

    def validate_scopes(self, client_id, scopes, client, request, *args, **kwargs):
        return set(scopes) <= SCOPES

    def get_default_scopes(self, client_id, request, *args, **kwargs):
        return ["read"]

    def is_pkce_required(self, client_id, request):
        client = CLIENTS.get(client_id)
        return bool(client and client["pkce"])

    def save_authorization_code(self, client_id, code, request, *args, **kwargs):
        with _lock:
            _codes[code["code"]] = {
                "client_id": client_id,
                "redirect_uri": request.redirect_uri,
                "scopes": request.scopes,
                "challenge": request.code_challenge,
                "method": request.code_challenge_method,
            }

    def validate_code(self, client_id, code, client, request, *args, **kwargs):
        with _lock:
            entry = _codes.get(code)
        if entry is None or entry["client_id"] != client.client_id:
            return False
        request.scopes = entry["scopes"]
        request.user = "user"
        return True

    def confirm_redirect_uri(self, client_id, code, redirect_uri, client, request, *args, **kwargs):
        with _lock:
            entry = _codes.get(code)
        return entry is not None and entry["redirect_uri"] == redirect_uri

    def get_code_challenge(self, code, request):
        with _lock:
            entry = _codes.get(code)
        return entry["challenge"] if entry else None

    def get_code_challenge_method(self, code, request):
        with _lock:
            entry = _codes.get(code)
        return entry["method"] if entry else None

    def invalidate_authorization_code(self, client_id, code, request, *args, **kwargs):
        with _lock:
            _codes.pop(code, None)

    def validate_grant_type(self, client_id, grant_type, client, request, *args, **kwargs):
        return grant_type in ("authorization_code", "refresh_token")

    def validate_refresh_token(self, refresh_token, client, request, *args, **kwargs):
        with _lock:
            entry = _refresh.get(refresh_token)
        return entry is not None and entry["client_id"] == client.client_id

    def get_original_scopes(self, refresh_token, request, *args, **kwargs):
        with _lock:
            return _refresh[refresh_token]["scopes"]

    def save_bearer_token(self, token, request, *args, **kwargs):
        with _lock:
            if request.grant_type == "refresh_token":
                _refresh.pop(request.refresh_token, None)
            if "refresh_token" in token:
                _refresh[token["refresh_token"]] = {"client_id": request.client.client_id,
                                                    "scopes": list(request.scopes or ["read"])}


_server = WebApplicationServer(Validator(), token_expires_in=3600)


class Handler(peer.RecordingHandler):
    def answer(self, body):
        global _redirect_uri
        if _redirect_uri is None:
            _redirect_uri = "http://127.0.0.1:%d/callback" % self.server.server_address[1]
        uri = "http://127.0.0.1:%d%s" % (self.server.server_address[1], self.path)
        headers = dict(self.headers.items())
        path = urllib.parse.urlsplit(self.path).path
        if self.command == "GET" and path == "/authorize":
            try:
                scopes, credentials = _server.validate_authorization_request(uri, "GET", None, headers)
                out_headers, out_body, status = _server.create_authorization_response(
                    uri, "GET", None, headers, scopes=scopes, credentials=credentials)
            except Exception as e:  # oauthlib's errors for a bad authorization request
                self.reply(400, str(e).encode(), [("Content-Type", "text/plain")])
                return
        elif self.command == "POST" and path == "/token":
            out_headers, out_body, status = _server.create_token_response(
                uri, "POST", body.decode("utf-8"), headers)
        else:
            self.reply(404, b"", [])
            return
        out = [(k, v) for k, v in out_headers.items()]
        self.reply(status, (out_body or "").encode(), out)


if __name__ == "__main__":
    peer.serve(Handler)
