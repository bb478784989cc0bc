"""A minimal synchronous MCP server for the round-trip benchmark; with
"raw" it only echoes each line back (the peer: the same pipe, no protocol)."""
import json, sys

out = sys.stdout
if len(sys.argv) > 1 and sys.argv[1] == "raw":
    for line in sys.stdin:
        out.write(line)
        out.flush()
    sys.exit(0)
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    method = msg["method"]
    if method == "tools/list":
        result = {"tools": [{"name": "echo"}]}
    elif method == "tools/call":
        result = {"echo": msg["params"]["arguments"]}
    else:
        result = {}
    out.write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}) + "\n")
    out.flush()
