# SPDX-License-Identifier: MIT
# The files of a trace (strace -f -y -xx) that a write of a secret went to:
# one given in hex, its JSON string, or its base64 at any offset. Writes
# to pipes, sockets and devices are fine, and so are those to the files
# of the directory given. Status 1 where no write carries the secret: the
# trace then saw nothing.
#   trace_secret_files.py TRACE DIRECTORY HEX...
import base64, json, re, sys
trace, directory = sys.argv[1], sys.argv[2]
secrets = [bytes.fromhex(h) for h in sys.argv[3:]]
for s in list(secrets):
    try:
        secrets.append(json.dumps(s.decode()).encode()[1:-1])
    except UnicodeDecodeError:
        pass
# -xx writes the name of a descriptor's file in hex too.
hex_string = r"((?:\\x[0-9a-f]{2})*)"
# A file made with O_TMPFILE and not yet named is "<PATH>(deleted)".
call = re.compile(r"^\d+ +(?:write|pwrite64|writev|pwritev2?)\(\d+<" + hex_string + r">(?:\(deleted\))?, ")
def unhex(s):
    return bytes.fromhex(s.replace("\\x", ""))
def carries(data):
    if any(s in data for s in secrets):
        return True
    for run in re.findall(rb"[A-Za-z0-9+/]{8,}", data):
        for shift in range(4):
            part = run[shift:][:(len(run) - shift) // 4 * 4]
            if any(s in base64.b64decode(part) for s in secrets):
                return True
    return False
seen, files = False, set()
with open(trace) as f:
    for line in f:
        m = call.match(line)
        if not m:
            continue
        data = b"".join(unhex(s) for s in re.findall('"' + hex_string + '"', line))
        if carries(data):
            seen = True
            path = unhex(m.group(1)).decode(errors="replace")
            if path.startswith("/") and not path.startswith(("/dev/", directory + "/")):
                files.add(path)
for path in sorted(files):
    print(path)
sys.exit(0 if seen else 1)
