#!/usr/bin/env bash
# Prints which folder includes from which (with the number of includes) and
# fails when a folder includes from a folder above it in the layer list below.
# An include is matched to the project's file of that name; system and Qt
# headers are not counted. Usage: tools/include-graph.sh [--quiet]
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers, lowest first. A folder may include from its own layer and the
# ones before it; the test, benchmark and fuzz folders may include anything.
# A folder named internal is private to the folder that holds it. A project
# header is included by its path from the top (#include "link/AlarmTable.h").
LAYERS='
link/mbus/internal
link/mbus
base
base/version
base/gen
link
log
params/core
monitor/core
sim
viewer/core
logger
base/qt
log/qt
controls
controls/gallery
viewer/link
settings
params/ui
viewer/ui
viewer
monitor/ui
app
packaging
tools
'
HARNESS_PREFIXES='tests bench fuzz'

git ls-files '*.h' '*.cpp' '*.h.in' |
awk -v layers="$LAYERS" -v harness="$HARNESS_PREFIXES" -v quiet="${1:-}" '
function folder(path,   d) { d = path; if (sub(/\/[^\/]*$/, "", d) == 0) d = "."; return d }
function base(path,   b) { b = path; sub(/.*\//, "", b); sub(/\.in$/, "", b); return b }
function is_harness(dir,   i, n, p) {
    n = split(harness, p, " ")
    for (i = 1; i <= n; i++) if (dir == p[i] || index(dir, p[i] "/") == 1) return 1
    return 0
}
BEGIN {
    n = split(layers, l, "\n"); r = 0
    for (i = 1; i <= n; i++) if (l[i] != "") rank[l[i]] = ++r
    top = r + 1
}
{ files[++nf] = $0; owner[base($0)] = folder($0) }
END {
    bad = 0
    for (i = 1; i <= nf; i++) {
        src = folder(files[i])
        if (is_harness(src)) continue
        if (!(src in rank)) { printf "folder without a layer: %s\n", src; bad = 1; rank[src] = top }
        while ((getline line < files[i]) > 0) {
            if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
            inc = line; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc); path = inc; inc = base(inc)
            if (!(inc in owner)) continue
            dst = owner[inc]
            if (path != dst "/" inc) { printf "%s: include \"%s\" as \"%s/%s\"\n", files[i], path, dst, inc; bad = 1 }
            if (dst == src) continue
            edge[src " -> " dst]++
            if (!(dst in rank) || rank[dst] > rank[src]) { up[src " -> " dst] = 1 }
            if (dst ~ /\/internal$/ && src != substr(dst, 1, length(dst) - 9)) { up[src " -> " dst] = 1 }
        }
        close(files[i])
    }
    for (e in edge) {
        mark = (e in up) ? "  UPWARD OR PRIVATE" : ""
        if (quiet == "" || mark != "") printf "%-28s %4d%s\n", e, edge[e], mark | "sort"
    }
    close("sort")
    for (e in up) bad = 1
    if (bad) { print "upward or private includes found"; exit 1 }
    print "no upward includes"
}'
