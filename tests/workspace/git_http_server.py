#!/usr/bin/python3
"""A smart-HTTP git server for the tests: `git http-backend` behind a small
CGI server on 127.0.0.1, plain or over TLS with a test CA made here with
openssl. Every request is recorded as one JSON line (method, path, host,
authorization header, and whether any watched text showed up in the command
line of a running process at that moment).

  git_http_server.py --root DIR --log FILE [--tls DIR]
  git_http_server.py --make-ca DIR

Secrets come in the environment, never on this server's own command line:
GIT_TEST_WATCH holds the watched texts one a line, GIT_TEST_REQUIRE_TOKEN
the token T.

Prints the port on its first output line. With a token, paths under
/private/ answer 401 unless the request carries T as HTTP Basic password."""
import argparse, base64, json, os, ssl, subprocess, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
watched = []
require_token = ""
log_lock = threading.Lock()


def make_test_ca(folder):
    """ca.pem, server.pem and server.key for localhost and 127.0.0.1."""
    if os.path.exists(os.path.join(folder, "server.pem")):
        return
    os.makedirs(folder, exist_ok=True)
    run = lambda *cmd: subprocess.run(cmd, cwd=folder, check=True, capture_output=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Zemora Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def scan_command_lines(watched):
    """(a watched text was in some process's argv, git-remote-https was seen)."""
    leak = remote_helper = False
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if b"remote-http" in cmdline:
            remote_helper = True
        if any(w in cmdline for w in watched):
            leak = True
    return leak, remote_helper


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def serve(self):
        auth = self.headers.get("Authorization", "")
        leak, helper = scan_command_lines(watched)
        record = {"method": self.command, "path": self.path, "host": self.headers.get("Host", ""),
                  "authorization": auth, "argv_leak": leak, "remote_helper_seen": helper}
        with log_lock, open(args.log, "a") as f:
            f.write(json.dumps(record) + "\n")
        body = self.read_body()
        path, _, query = self.path.partition("?")
        if require_token and path.startswith("/private/"):
            want = "basic " + base64.b64encode(("x-access-token:" + require_token).encode()).decode()
            if auth.lower() != want.lower():
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="test"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "GIT_PROJECT_ROOT": args.root,
               "GIT_HTTP_EXPORT_ALL": "1", "REQUEST_METHOD": self.command, "PATH_INFO": path,
               "QUERY_STRING": query, "CONTENT_TYPE": self.headers.get("Content-Type", ""),
               "CONTENT_LENGTH": str(len(body)), "REMOTE_ADDR": "127.0.0.1", "REMOTE_USER": "tester",
               "GATEWAY_INTERFACE": "CGI/1.1", "SERVER_PROTOCOL": "HTTP/1.0",
               "GIT_CONFIG_NOSYSTEM": "1", "HOME": args.root}
        for name in ("Content-Encoding", "Git-Protocol"):
            if self.headers.get(name):
                env["HTTP_" + name.upper().replace("-", "_")] = self.headers[name]
        out = subprocess.run(["git", "http-backend"], input=body, env=env, capture_output=True).stdout
        head, _, payload = out.partition(b"\r\n\r\n")
        if not _:
            head, _, payload = out.partition(b"\n\n")
        status, headers = 200, []
        for line in head.decode("latin-1").splitlines():
            name, _, value = line.partition(":")
            if name.lower() == "status":
                status = int(value.split()[0])
            elif name:
                headers.append((name, value.strip()))
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--root")
    p.add_argument("--log")
    p.add_argument("--tls")
    p.add_argument("--make-ca")
    args = p.parse_args()
    if args.make_ca:
        make_test_ca(args.make_ca)
        return
    global watched, require_token
    require_token = os.environ.get("GIT_TEST_REQUIRE_TOKEN", "")
    watched = [w.encode() for w in os.environ.get("GIT_TEST_WATCH", "").splitlines() if w]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        make_test_ca(args.tls)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(args.tls, "server.pem"), os.path.join(args.tls, "server.key"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
