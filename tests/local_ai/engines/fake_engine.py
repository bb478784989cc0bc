#!/usr/bin/python3
# Stands in for the voice, image and motion engines. It parses the launch
# arguments the program passes, records them, and serves the health path of
# the engine they name on the port they give. What it does is read from
# "behaviour.json" in its working folder, at start and on every request:
#   start_delay   seconds before it listens (a slow start)
#   exit_code     exit at once with this code after writing "stderr_text"
#   health        the status its health path answers (default 200)
#   queue         "busy", "empty" or "text" (not JSON) for GET /queue
#   ignore_term   keep running on SIGTERM
#   grandchild    start a sleeping child of its own
#   flood_stderr  write this many 16 KiB pieces to standard error, then
#                 "flood end", then create "flood.done"
# Every request it gets is appended to "requests.log"; every start appends
# its pid to "starts.log".
import json, os, signal, subprocess, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

def behaviour():
    try:
        with open("behaviour.json") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}

args = sys.argv[1:]
port = int(args[args.index("--port") + 1])
if args[:1] == ["main.py"]:
    health_path, host = "/system_stats", args[args.index("--listen") + 1]
elif "backend.creative_image_runtime:app" in args:
    health_path, host = "/sdapi/v1/sd-models", args[args.index("--host") + 1]
else:
    health_path, host = "/health", args[args.index("--host") + 1]

with open("starts.log", "a") as f:
    f.write("%d\n" % os.getpid())
with open("args.json", "w") as f:
    json.dump({"argv": args, "env": {k: os.environ.get(k) for k in ("PATH", "ZEMRA_SD_SAFETY_DIR")}}, f)
print("fake engine on port %d" % port, flush=True)
sys.stderr.write("fake engine starting\n")
sys.stderr.flush()

b = behaviour()
if "exit_code" in b:
    sys.stderr.write(b.get("stderr_text", "") + "\n")
    sys.exit(b["exit_code"])
if b.get("ignore_term"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
if b.get("grandchild"):
    subprocess.Popen(["/bin/sleep", "300"])
if b.get("flood_stderr"):
    def flood(pieces=b["flood_stderr"]):
        piece = ("x" * 1023 + "\n") * 16
        for _ in range(pieces):
            sys.stderr.write(piece)
        sys.stderr.write("flood end\n")
        sys.stderr.flush()
        open("flood.done", "w").close()
    threading.Thread(target=flood, daemon=True).start()
time.sleep(b.get("start_delay", 0))

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def record(self, body=b""):
        with open("requests.log", "a") as f:
            f.write("%s %s %s\n" % (self.command, self.path, body.decode("utf-8", "replace")))

    def answer(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        b = behaviour()
        if self.path == health_path:
            self.answer(b.get("health", 200), "{}")
        elif self.path == "/queue":
            q = b.get("queue", "empty")
            if q == "text":
                self.answer(200, "not json", "text/plain")
            else:
                self.answer(200, json.dumps({"queue_running": [[1, "x"]] if q == "busy" else [], "queue_pending": []}))
        else:
            self.answer(404, "{}")

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        self.record(body)
        self.answer(200, "{}")

ThreadingHTTPServer((host, port), Handler).serve_forever()
