# SPDX-License-Identifier: MIT
# Prints the paragraphs of a copyright file in Debian's machine-readable
# format, as the Debian package's own copyright carries them for code the
# programs are linked with: its header paragraph left out (the package's
# copyright has its own), and every pattern of a Files field put under
# PREFIX (musl/ for musl), so that none of them, "*" least of all, claims
# pwrecord's own files.
#   awk -v prefix=PREFIX -f packaging/notice-paragraphs.awk COPYRIGHT
function under(text,   out) {
  out = ""
  while (match(text, /[^ \t]+/)) {
    out = out substr(text, 1, RSTART - 1) prefix substr(text, RSTART, RLENGTH)
    text = substr(text, RSTART + RLENGTH)
  }
  return out text
}
NR == 1, /^$/ { next }
# A field begins at a line's first column; its continuation lines are
# indented.
/^[^ \t]/ { files = /^Files:/ }
files && /^Files:/ { $0 = "Files:" under(substr($0, 7)) }
files && /^[ \t]/ { $0 = under($0) }
{ print }
