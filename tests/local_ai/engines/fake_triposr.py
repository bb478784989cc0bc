#!/usr/bin/python3
# Stands in for the TripoSR environment's interpreter: it is given our
# generate.py and its arguments, records them, and does what "mode" in the
# checkout folder says:
#   glb         writes a small valid GLB
#   short       writes a 19-byte file
#   notglb      writes a file that does not begin with glTF
#   noisy       8,000+ bytes of standard error in many lines, exit code 1
#   long        a 100,000-character line and bytes that are not UTF-8, then glb
#   sleep       never ends on its own
#   grandchild  starts a sleeping process of its own, records its pid, sleeps
#   escape      starts a helper that leaves its session with a cleared
#               environment, keeping the output pipes; records its pid,
#               writes a small valid GLB and exits 0
#   escape-wait the same helper, then sleeps (for a cancel)
#   huge        writes a sparse 512 MiB file that begins with glTF
#   flood       prints 100,000 numbered lines as fast as it can, then "last
#               line", and writes a small valid GLB
#   pause       prints "step 2" right after the first line, then waits for
#               "resume" in the checkout folder, then writes a small valid GLB
import json, os, subprocess, sys, time

script, reference, output = sys.argv[1], sys.argv[2], sys.argv[3]
rest = sys.argv[4:]
root = rest[rest.index("--triposr") + 1]
mode = open(os.path.join(root, "mode")).read().strip()
with open(os.path.join(root, "call.json"), "w") as f:
    json.dump({"argv": sys.argv[1:], "script_exists": os.path.isfile(script),
               "reference_head": open(reference, "rb").read(8).hex(),
               "offline": [os.environ.get("HF_HUB_OFFLINE"), os.environ.get("TRANSFORMERS_OFFLINE")]}, f)

def glb():
    with open(output, "wb") as f:
        f.write(b"glTF" + (2).to_bytes(4, "little") + (40).to_bytes(4, "little") + b"\0" * 28)

print("Loading model", flush=True)
if mode == "glb":
    print("x" * 300, flush=True)
    glb()
elif mode == "short":
    with open(output, "wb") as f:
        f.write(b"glTF" + b"\0" * 15)
elif mode == "notglb":
    with open(output, "wb") as f:
        f.write(b"PK\3\4" + b"\0" * 60)
elif mode == "noisy":
    for i in range(400):
        sys.stderr.write("error line %04d ..................\n" % i)
    sys.stderr.write("Traceback: CUDA is unavailable in the local 3D environment.\n")
    sys.exit(1)
elif mode == "long":
    sys.stdout.write("y" * 100000 + "\n")
    sys.stdout.buffer.write(b"bad \xff\xfe bytes\n")
    sys.stdout.write("after\n")
    sys.stdout.flush()
    glb()
elif mode == "sleep":
    time.sleep(600)
elif mode in ("escape", "escape-wait"):
    pid = os.fork()
    if pid == 0:
        os.setsid()
        os.execve("/bin/sleep", ["sleep", "600"], {})
    with open(os.path.join(root, "escaped.pid"), "w") as f:
        f.write(str(pid))
    if mode == "escape":
        glb()
    else:
        time.sleep(600)
elif mode == "huge":
    with open(output, "wb") as f:
        f.write(b"glTF")
        f.truncate(512 << 20)
elif mode == "flood":
    out = sys.stdout
    for i in range(100000):
        out.write("line %d\n" % i)
        out.flush()
    print("last line", flush=True)
    glb()
elif mode == "pause":
    print("step 2", flush=True)
    while not os.path.exists(os.path.join(root, "resume")):
        time.sleep(0.02)
    glb()
elif mode == "grandchild":
    p = subprocess.Popen(["/bin/sleep", "600"])
    with open(os.path.join(root, "grandchild.pid"), "w") as f:
        f.write(str(p.pid))
    time.sleep(600)
