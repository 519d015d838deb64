"""The processor's REST service: an HTTP/1.1 service behind the blob store's
HTTP carriage (it replaces sim.http_handler) and the same service on a
loopback port, so that curl and other clients read the tree the agent sees.

Requests are read with Python's own HTTP parser, plus the checks the host's
request text must pass: CR LF line ends in the head, a body exactly as long as
its Content-Length, nothing after it, JSON where the body is JSON. A request
that fails is answered 400 and logged with its error (op redfish_requests).

Resources are JSON documents by path (case-insensitive; a trailing "/" and a
query are ignored), loaded at start and at every reset from
testbed/moxsim/resources/*.json in name order: each file is one object of
path -> resource. Keys starting "@moxsim." steer the simulator and are never
served:
  "@moxsim.redirect": URL   every request is answered 308 with this Location
  "@moxsim.public": true    readable without a session
A resource with a "Members" array is a collection: POST creates a member.
GET reads, POST creates in a collection (201 with an absolute Location), PATCH
merges (JSON merge patch: null removes a member), PUT replaces (or creates),
DELETE removes (and takes the member out of its collection).

Sessions: POST {"UserName", "Password"} to /redfish/v1/SessionService/Sessions
(the processor's channel account, or those set by op redfish_accounts) answers
201 with "X-Auth-Token" and an absolute "Location"; DELETE of the session
resource ends it. A request with an unknown token is refused 401;
one without a token is refused 401 too unless the resource is public or knob
redfish_require_session is false. HTTP Basic credentials are accepted as well
(for standard clients on the loopback port).

Other modules add hooks (service.hooks) that see each authenticated request
before the store does, and hooks (service.before) that see every request
ahead of the session check.

Knobs:
  redfish_require_session (true)   tokenless requests refused; "security_state":
                                   refused in security states 4 to 6, served in 3
  redfish_http_port (8000)         loopback port (read at start)
Ops:
  redfish_get {path}                     {resource} (directives included)
  redfish_put {path, resource}           places or replaces a resource
  redfish_delete {path}                  removes it
  redfish_paths {}                       {paths}
  redfish_accounts {accounts?}           sets {user: password}; answers them
  redfish_sessions {}                    [{id, user, token, path}]
  redfish_requests {clear?}              [{via, method, path, headers, body_hex, status, error}]
  redfish_reply {text | hex, count?}     the next count (1) carried requests get this raw reply
  redfish_http {}                        {port}: the loopback service
"""

import base64
import copy
import http.server
import io
import json
import logging
import pathlib
import secrets
import threading
import urllib.parse

from core import ControlError

RESOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent / "resources"
SESSIONS = "/redfish/v1/sessionservice/sessions"
FALLBACK_ACCOUNTS = {"admin": "password"}
DIRECTIVE = "@moxsim."


def norm(path):
    p = urllib.parse.urlsplit(path).path or "/"
    p = p.rstrip("/") or "/"
    return p.lower()


def public_view(resource):
    return {k: v for k, v in resource.items() if not k.startswith(DIRECTIVE)}


def merge_patch(target, patch):
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    out = dict(target) if isinstance(target, dict) else {}
    for k, v in patch.items():
        if v is None:
            out.pop(k, None)
        else:
            out[k] = merge_patch(out.get(k), v)
    return out


def error_body(message_id, message):
    return {"error": {"code": "Base.1.0.GeneralError", "message": message,
                      "@Message.ExtendedInfo": [{"MessageId": message_id, "Message": message}]}}


class BadRequest(Exception):
    pass


NO_REPLY = object()  # a hook's answer: the request gets no reply at all


class Service:
    """The resource tree, the accounts and the sessions; one lock for all."""

    def __init__(self, sim):
        self.sim = sim
        self.lock = threading.RLock()
        self.tree = {}
        self.sessions = {}  # token -> {id, user, path}
        self.accounts = None
        self.log = []
        self.replies = []
        self.next_session = 1
        # fn(method, path, headers, body, base) -> reply or None, consulted in
        # order once a request is authenticated; other modules add them. The
        # request's log entry is current_entry while they run.
        self.hooks = []
        # fn(method, path, headers, body, entry) -> reply, NO_REPLY or None,
        # consulted ahead of everything (the session check included).
        self.before = []
        self.current_entry = {}
        self.load()

    # ---- tree --------------------------------------------------------------
    def load(self):
        with self.lock:
            self.tree = {}
            for f in sorted(RESOURCE_DIR.glob("*.json")):
                for path, resource in json.loads(f.read_text()).items():
                    self.put(path, resource)
            self.sessions = {}
            self.accounts = None
            self.log = []
            self.replies = []
            self.next_session = 1

    def put(self, path, resource):
        if not isinstance(resource, dict):
            raise ValueError("a resource is a JSON object")
        canonical = urllib.parse.urlsplit(path).path.rstrip("/") or "/"
        old = self.tree.get(norm(path))
        if old is not None:
            canonical = old[0]
        body = dict(resource)
        if not body.get("@moxsim.redirect"):
            body.setdefault("@odata.id", canonical)
        self.tree[norm(path)] = (canonical, body)

    def get(self, path):
        hit = self.tree.get(norm(path))
        return hit[1] if hit else None

    def remove(self, path):
        hit = self.tree.pop(norm(path), None)
        if hit is None:
            return False
        parent = norm(path).rsplit("/", 1)[0] or "/"
        coll = self.get(parent)
        if coll is not None and isinstance(coll.get("Members"), list):
            coll["Members"] = [m for m in coll["Members"]
                               if not (isinstance(m, dict) and norm(m.get("@odata.id", "")) == norm(path))]
            coll["Members@odata.count"] = len(coll["Members"])
        return True

    # ---- one request -------------------------------------------------------
    def session_required(self):
        """Knob redfish_require_session: true, false, or "security_state" (required
        in the high security states 4 to 6, not in production state 3)."""
        value = self.sim.knob("redfish_require_session")
        if value == "security_state":
            return getattr(self.sim, "processor", {}).get("security_state", 3) in (4, 5, 6)
        return bool(value)

    def answer(self, method, path, headers, body, base, entry=None):
        """-> (status, [(name, value)], body bytes)"""
        with self.lock:
            key = norm(path)
            resource = self.get(path)
            if resource is not None and resource.get("@moxsim.redirect"):
                return 308, [("Location", resource["@moxsim.redirect"])], b""

            is_login = method == "POST" and key == SESSIONS
            session = None
            token = headers.get("X-Auth-Token")
            if token is not None:
                session = self.sessions.get(token)
                if session is None:
                    return self.refuse("Base.1.0.NoValidSession", "the session token is not valid")
            elif headers.get("Authorization", "").startswith("Basic "):
                if not self.basic_ok(headers["Authorization"][6:]):
                    return self.refuse("Base.1.0.InsufficientPrivilege", "wrong user name or password")
                session = {"user": "basic"}
            public = is_login or (resource is not None and resource.get("@moxsim.public"))
            if session is None and not public and self.session_required():
                return self.refuse("Base.1.0.NoValidSession", "a session is required")
            if is_login:
                return self.login(body, base)
            self.current_entry = entry if entry is not None else {}
            for hook in self.hooks:
                reply = hook(method, path, headers, body, base)
                if reply is not None:
                    return reply
            if method == "GET":
                if resource is None:
                    return self.json(404, error_body("Base.1.0.ResourceMissingAtURI", "no resource at " + path))
                return self.json(200, public_view(resource))
            if method == "POST":
                if resource is None:
                    return self.json(404, error_body("Base.1.0.ResourceMissingAtURI", "no resource at " + path))
                if not isinstance(resource.get("Members"), list):
                    return self.json(405, error_body("Base.1.0.ActionNotSupported", "POST needs a collection"))
                return self.create(path, resource, self.body_object(body), base)
            if method == "PATCH":
                if resource is None:
                    return self.json(404, error_body("Base.1.0.ResourceMissingAtURI", "no resource at " + path))
                patched = merge_patch(resource, self.body_object(body))
                patched["@odata.id"] = resource["@odata.id"]
                self.put(path, patched)
                return self.json(200, public_view(self.get(path)))
            if method == "PUT":
                created = resource is None
                new = self.body_object(body)
                if not created:
                    new["@odata.id"] = resource["@odata.id"]
                self.put(path, new)
                return self.json(201 if created else 200, public_view(self.get(path)))
            if method == "DELETE":
                if resource is None:
                    return self.json(404, error_body("Base.1.0.ResourceMissingAtURI", "no resource at " + path))
                if key.startswith(SESSIONS + "/"):
                    for t, s in list(self.sessions.items()):
                        if norm(s["path"]) == key:
                            del self.sessions[t]
                self.remove(path)
                return 204, [], b""
            return self.json(405, error_body("Base.1.0.OperationNotAllowed", method + " is not served"))

    def body_object(self, body):
        try:
            value = json.loads(body.decode("utf-8")) if body else {}
        except (UnicodeDecodeError, ValueError) as e:
            raise BadRequest("body is not JSON: %s" % e)
        if not isinstance(value, dict):
            raise BadRequest("body is not a JSON object")
        return value

    def current_accounts(self):
        """Those set by redfish_accounts, else the processor's own account."""
        if self.accounts is not None:
            return self.accounts
        account = getattr(self.sim, "processor", {}).get("account")
        if account:
            return {account["user"]: account["password"]}
        return FALLBACK_ACCOUNTS

    def basic_ok(self, encoded):
        try:
            user, _, password = base64.b64decode(encoded).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return False
        return self.current_accounts().get(user) == password

    def refuse(self, message_id, message):
        status, headers, body = self.json(401, error_body(message_id, message))
        return status, headers + [("WWW-Authenticate", 'X-Auth-Token realm="moxsim"')], body

    def json(self, status, value, headers=()):
        return status, list(headers) + [("Content-Type", "application/json; charset=utf-8")], \
            json.dumps(value).encode("utf-8")

    def create(self, path, collection, value, base):
        coll_path = collection["@odata.id"]
        ident = str(value.get("Id") or "")
        if not ident or norm(coll_path + "/" + ident) in self.tree:
            n = len(collection["Members"]) + 1
            while norm("%s/%d" % (coll_path, n)) in self.tree:
                n += 1
            ident = str(n)
        member = coll_path + "/" + ident
        value = dict(value)
        value["Id"] = ident
        value["@odata.id"] = member
        self.put(member, value)
        collection["Members"].append({"@odata.id": member})
        collection["Members@odata.count"] = len(collection["Members"])
        return self.json(201, public_view(value), [("Location", base + member)])

    def login(self, body, base):
        value = self.body_object(body)
        user, password = value.get("UserName"), value.get("Password")
        if not isinstance(user, str) or not isinstance(password, str) \
                or self.current_accounts().get(user) != password:
            return self.refuse("Base.1.0.NoValidSession", "wrong user name or password")
        coll = self.get(SESSIONS)
        if coll is None:
            return self.json(404, error_body("Base.1.0.ResourceMissingAtURI", "no session collection"))
        token = secrets.token_hex(16)
        ident = "%d" % self.next_session
        self.next_session += 1
        status, headers, out = self.create(SESSIONS, coll, {"Id": ident, "UserName": user,
                                                            "Name": "User Session"}, base)
        path = coll["Members"][-1]["@odata.id"]
        self.sessions[token] = {"id": ident, "user": user, "path": path}
        return status, [("X-Auth-Token", token)] + headers, out


class Handler(http.server.BaseHTTPRequestHandler):
    """One HTTP exchange; over the carriage rfile and wfile are byte buffers."""

    protocol_version = "HTTP/1.1"
    # Even a request line the parser cannot read gets a full HTTP/1.1 reply.
    default_request_version = "HTTP/1.1"
    server_version = "moxsim-redfish/1.0"
    service = None
    carried = False
    scheme = "http"

    def setup(self):
        if self.carried:
            self.rfile = io.BytesIO(self.request)
            self.wfile = io.BytesIO()
        else:
            super().setup()

    def finish(self):
        if not self.carried:
            super().finish()

    def log_message(self, fmt, *args):
        logging.debug("redfish %s: %s", "carriage" if self.carried else "http", fmt % args)

    def log_error(self, fmt, *args):
        self.record_error(fmt % args)

    def send_error(self, code, message=None, explain=None):
        super().send_error(code, message, explain)
        entry = getattr(self, "_entry", None)
        if entry is not None and entry["status"] is None:
            entry["status"] = code

    def record_error(self, text):
        entry = getattr(self, "_entry", None)
        if entry is None:
            entry = self._entry = {"via": "carriage" if self.carried else "http",
                                   "method": getattr(self, "command", None),
                                   "path": getattr(self, "path", None),
                                   "headers": [], "body_hex": "", "status": None, "error": None}
            with self.service.lock:
                self.service.log.append(entry)
        if entry["error"] is None:
            entry["error"] = text
        logging.info("redfish request refused: %s", text)

    def handle_one_request(self):
        self._entry = None
        super().handle_one_request()

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def serve(self):
        entry = self._entry = {"via": "carriage" if self.carried else "http", "method": self.command,
                               "path": self.path, "headers": list(self.headers.items()),
                               "body_hex": "", "status": None, "error": None}
        with self.service.lock:
            self.service.log.append(entry)
        try:
            body = self.read_body()
            entry["body_hex"] = body.hex()
            host = self.headers.get("Host", "127.0.0.1")
            hooked = None
            for hook in list(self.service.before):
                hooked = hook(self.command, self.path, self.headers, body, entry)
                if hooked is not None:
                    break
            if hooked is NO_REPLY:
                self.close_connection = True
                return
            if hooked is not None:
                status, headers, out = hooked
            else:
                status, headers, out = self.service.answer(self.command, self.path, self.headers, body,
                                                           "%s://%s" % (self.scheme, host), entry)
        except BadRequest as e:
            entry["error"] = str(e)
            status, headers, out = self.service.json(400, error_body("Base.1.0.MalformedJSON", str(e)))
            self.close_connection = True
        entry["status"] = status
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("OData-Version", "4.0")
        # A client that asked to close (sushy always does) is told so, or it
        # may reuse a connection this side is closing.
        if self.close_connection and not self.carried:
            self.send_header("Connection", "close")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    def read_body(self):
        if self.carried:
            head = self.request.split(b"\r\n\r\n", 1)[0].replace(b"\r\n", b"")
            if b"\n" in head or b"\r" in head:
                raise BadRequest("bare line feed or carriage return in the request head")
        length = self.headers.get("Content-Length")
        if length is None:
            body = b""
        else:
            try:
                n = int(length)
            except ValueError:
                raise BadRequest("Content-Length is not a number: %r" % length)
            if n < 0:
                raise BadRequest("negative Content-Length")
            body = self.rfile.read(n)
            if len(body) != n:
                raise BadRequest("body of %d bytes is shorter than Content-Length %d" % (len(body), n))
        if self.carried:
            rest = self.rfile.read()
            if rest:
                raise BadRequest("%d bytes after the body" % len(rest))
        return body


class CarriedHandler(Handler):
    carried = True
    scheme = "https"


class LoopHandlerBase(Handler):
    # Headers and body go out in two writes: without this, delayed ACKs hold
    # every small reply back by tens of milliseconds.
    disable_nagle_algorithm = True


class LoopbackServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def register(sim):
    service = Service(sim)
    sim.redfish = service
    sim.define_knob("redfish_require_session", True, "requests without a session are refused 401")
    sim.define_knob("redfish_http_port", 8000, "loopback port of the REST service (read at start)")

    fixed = getattr(sim, "http_handler", None)
    fixed_default = sim.knob("http_reply")

    def carried(request, conn):
        # A test that set the carriage's fixed reply gets it.
        if fixed is not None and sim.knob("http_reply", conn.device) != fixed_default:
            return fixed(request, conn)
        with service.lock:
            if service.replies:
                reply, left = service.replies[0]
                if left <= 1:
                    service.replies.pop(0)
                else:
                    service.replies[0] = (reply, left - 1)
                service.log.append({"via": "carriage", "raw_reply": True, "request_hex": request.hex()})
                return reply
        handler = Carried(request, ("moxsim-host", conn.index), None)
        return handler.wfile.getvalue()

    class Carried(CarriedHandler):
        pass

    Carried.service = service
    sim.http_handler = carried
    sim.on_reset(service.load)

    class LoopHandler(LoopHandlerBase):
        pass

    LoopHandler.service = service
    port = sim.knob("redfish_http_port")
    state = {"port": None}
    try:
        server = LoopbackServer(("127.0.0.1", port), LoopHandler)
        state["port"] = server.server_address[1]
        threading.Thread(target=server.serve_forever, name="redfish-http", daemon=True).start()
    except OSError as e:
        logging.warning("redfish: no loopback service on port %s: %s", port, e)

    def op_get(req):
        with service.lock:
            r = service.get(req.get("path", ""))
            if r is None:
                raise ControlError("no resource at %s" % req.get("path"))
            return {"resource": r}

    def op_put(req):
        if "path" not in req or not isinstance(req.get("resource"), dict):
            raise ControlError("redfish_put needs path and resource (an object)")
        with service.lock:
            service.put(req["path"], req["resource"])
            return {"resource": service.get(req["path"])}

    def op_delete(req):
        with service.lock:
            if not service.remove(req.get("path", "")):
                raise ControlError("no resource at %s" % req.get("path"))
            return {}

    def op_paths(req):
        with service.lock:
            return {"paths": sorted(v[0] for v in service.tree.values())}

    def op_accounts(req):
        with service.lock:
            if "accounts" in req:
                if not isinstance(req["accounts"], dict):
                    raise ControlError("accounts is an object of user: password")
                service.accounts = dict(req["accounts"])
            return {"accounts": dict(service.current_accounts())}

    def op_sessions(req):
        with service.lock:
            return {"sessions": [dict(s, token=t) for t, s in service.sessions.items()]}

    def op_requests(req):
        with service.lock:
            out = list(service.log)
            if req.get("clear"):
                del service.log[:]
            return {"requests": out}

    def op_reply(req):
        if "hex" in req:
            reply = bytes.fromhex(req["hex"])
        elif "text" in req:
            reply = req["text"].encode("latin-1")
        else:
            raise ControlError("redfish_reply needs text or hex")
        with service.lock:
            service.replies.append((reply, int(req.get("count", 1))))
        return {}

    def op_http(req):
        return {"port": state["port"]}

    sim.add_control_op("redfish_get", op_get)
    sim.add_control_op("redfish_put", op_put)
    sim.add_control_op("redfish_delete", op_delete)
    sim.add_control_op("redfish_paths", op_paths)
    sim.add_control_op("redfish_accounts", op_accounts)
    sim.add_control_op("redfish_sessions", op_sessions)
    sim.add_control_op("redfish_requests", op_requests)
    sim.add_control_op("redfish_reply", op_reply)
    sim.add_control_op("redfish_http", op_http)
