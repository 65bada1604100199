#!/usr/bin/env bash
# Usage: tools/checks/test-builds.sh  -- builds the i686 Linux, Windows x64 and Windows x86 variants and checks them against build/.
#
# Installs what the extra builds need when run as root (i386 libraries,
# MinGW-w64, wine), then:
#   - builds Linux i686 and runs the whole test suite on it;
#   - builds libcurl for Windows (tools/release/build-curl-windows.sh, cached in
#     build-curl/) and both Windows programs;
#   - checks that the 32-bit programs hold no SSE instruction;
#   - runs UCI sessions through pipes on both Windows programs under wine: a
#     smoke test, tablebases along a ';' list, the learning file (damaged,
#     after a kill, shared by two engines), the Live
#     Book over HTTP from a local server, 9 threads;
#   - compares the bench node count (with the built-in network, with the
#     HalfKP network nnue/thirteenth.nnue and with a random network of the
#     wide format), the perft 5 count and the lines of a MultiPV search with
#     win-draw-loss figures of all four builds,
#     the 64-bit Linux program being the one in build/ (built if missing);
#   - packs these four programs into release archives (tools/release/release.sh,
#     into build-release/) and unpacks and runs them (tools/checks/test-release.sh).
# ORVANE_JOBS sets the parallel jobs, ORVANE_BENCH_DEPTH the bench depth (11)
# ORVANE_X64_BUILD another folder of the 64-bit Linux build and
# ORVANE_SYZYGY_DIR another folder of Syzygy files (default ../shared/syzygy).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
jobs="${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 4)}"
bench_depth="${ORVANE_BENCH_DEPTH:-11}"
export ORVANE_JOBS="$jobs"
cd "$root"

step() { echo "== $*"; }

# --- Packages ----------------------------------------------------------------
packages_i386="libcurl4-openssl-dev:i386 libgtest-dev:i386"
packages="gcc-multilib g++-multilib g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 \
dpkg-dev wine wine64 wine32:i386 python3 $packages_i386"
missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "Missing Debian packages:$missing" >&2
        echo "Install them as root (after: dpkg --add-architecture i386; apt-get update)" >&2
        exit 1
    fi
    step "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
fi

# --- Builds ------------------------------------------------------------------
x64="${ORVANE_X64_BUILD:-$root/build}"
if [ ! -x "$x64/orvane" ]; then
    step "Linux x86-64 (build/)"
    cmake -S "$root" -B "$x64" -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON > /dev/null
    cmake --build "$x64" -j"$jobs" --target orvane
fi

step "Linux i686"
cmake --preset linux-i686 -DORVANE_WERROR=ON > /dev/null
cmake --build build-linux-i686 -j"$jobs"
(cd build-linux-i686 && ctest --output-on-failure -j"$jobs")

step "libcurl for Windows"
tools/release/build-curl-windows.sh x86_64 > /dev/null
tools/release/build-curl-windows.sh i686 > /dev/null

for preset in windows-x64 windows-x86; do
    step "$preset"
    cmake --preset "$preset" -DORVANE_WERROR=ON > /dev/null
    cmake --build "build-$preset" -j"$jobs"
done

# --- Checks ------------------------------------------------------------------
source "$root/tools/checks/script-common.sh"

# Vector registers anywhere in the code, except in exception tables that the
# Windows linker places among the code and that disassemble as noise.
no_sse_code() {
    local hits
    hits="$(objdump -d "$1" | awk '/^[0-9a-f]+ <.*>:$/ { skip = ($0 ~ /gcc_except_table/) } !skip && /%[xy]mm[0-9]/' | head -n 5)"
    [ -z "$hits" ] || { echo "$hits"; return 1; }
}
check "Linux i686 program has no SSE instruction" no_sse_code build-linux-i686/orvane
check "Windows x86 program has no SSE instruction" no_sse_code build-windows-x86/orvane.exe
# The network layers of the 32-bit programs run on MMX registers.
uses_mmx() { [ "$(objdump -d "$1" | grep -c '%mm[0-7]')" -gt 0 ]; }
check "Linux i686 program has the MMX network code" uses_mmx build-linux-i686/orvane
check "Windows x86 program has the MMX network code" uses_mmx build-windows-x86/orvane.exe

use_wine "$root"

# An interface waits for a search's bestmove before its next command (a
# command that needs an idle engine would end the search): tools/checks/converse.py
# sends the scripted commands that way.
converse="$root/tools/checks/converse.py"

# Commands end with "\r\n" as a Windows interface sends them; every reply
# line must end with "\r\n" too. (Outputs are checked from variables: with
# pipefail, a reader that stops early would fail its pipe.)
smoke() {
    local exe="$1" out
    out="$(printf 'uci\nisready\nposition startpos moves e2e4\ngo depth 10\nisready\nbench 16 1 5\nquit\n' |
        timeout 300 "$converse" --crlf wine "$exe")" || return 1
    local plain
    plain="$(printf '%s\n' "$out" | tr -d '\r')"
    grep -qx 'uciok' <<< "$plain" && grep -qx 'readyok' <<< "$plain" &&
        grep -q '^info depth 10 ' <<< "$plain" && grep -q '^bestmove [a-h][1-8][a-h][1-8]' <<< "$plain" &&
        grep -q '^Nodes searched  : [1-9]' <<< "$plain" && grep -q $'^uciok\r$' <<< "$out"
}
check "Windows x64 answers uci, isready, position, go depth 10 and bench" smoke build-windows-x64/orvane.exe
check "Windows x86 answers uci, isready, position, go depth 10 and bench" smoke build-windows-x86/orvane.exe

# A "SyzygyPath" of two folders joined by ';', the first missing: the tables
# are found in the second and mapped for the root ranking, which must choose
# the move that the Linux build chooses.
syzygy="${ORVANE_SYZYGY_DIR:-$root/../shared/syzygy}"
tablebases() {
    local exe="$1" list out
    list="Z:\\nonexistent;$(winepath -w "$syzygy" 2> /dev/null)"
    out="$(printf 'setoption name SyzygyPath value %s\nposition fen %s\ngo depth 8\nquit\n' "$list" "$tb_fen" |
        timeout 300 "$converse" --crlf wine "$exe" | tr -d '\r')" || return 1
    grep -q '^info string Found [1-9][0-9]* tablebases' <<< "$out" && grep -qx "$tb_move" <<< "$out"
}
tb_fen="8/8/8/4k3/8/8/1R6/K1N5 w - - 0 1"
if [ -d "$syzygy" ]; then
    tb_move="$(printf 'setoption name SyzygyPath value %s\nposition fen %s\ngo depth 8\nquit\n' "$syzygy" "$tb_fen" |
        "$converse" "$x64/orvane" 2>&1 | grep '^bestmove' || true)"
    check "Windows x64 finds and maps tablebases along a ';' list" tablebases build-windows-x64/orvane.exe
    check "Windows x86 finds and maps tablebases along a ';' list" tablebases build-windows-x86/orvane.exe
fi

# Persisted learning lives in the program's folder (taken from the backslash
# path Windows passes); the second game's save replaces the first file.
learning() {
    local dir sizes=()
    dir="$(dirname "$1")"
    rm -f "$dir/experience.bin" "$dir/experience_new.bin"
    for move in e2e4 d2d4; do
        printf 'setoption name Persisted learning value Standard\nposition startpos moves %s\ngo depth 6\nucinewgame\nquit\n' "$move" |
            timeout 300 "$converse" --crlf wine "$1" > /dev/null 2>&1 || return 1
        sizes+=("$(stat -c %s "$dir/experience.bin" 2> /dev/null || echo 0)")
    done
    rm -f "$dir/experience.bin"
    [ "${sizes[0]}" -gt 0 ] && [ "${sizes[1]}" -gt "${sizes[0]}" ]
}
check "Windows x64 writes and rewrites its learning file" learning build-windows-x64/orvane.exe
check "Windows x86 writes and rewrites its learning file" learning build-windows-x86/orvane.exe

# The learning file shared and damaged: a record of zeros in the middle is
# skipped and counted while the others load; a search's record reaches the
# journal at once and survives a kill; two engines saving into one folder at
# the same moments (under LockFileEx) keep the union of their records.
learning_shared() {
    timeout 600 python3 - "$1" << 'EOF'
import os, queue, struct, subprocess, sys, threading
exe = sys.argv[1]
folder = os.path.dirname(exe)
names = ["experience.bin", "experience_new.bin", "experience0.bin", "experience.lock"]
def path(name): return os.path.join(folder, name)
def clean():
    for name in names:
        if os.path.exists(path(name)):
            os.remove(path(name))
def size(name): return os.path.getsize(path(name)) if os.path.exists(path(name)) else 0
class Engine:
    def __init__(self):
        self.p = subprocess.Popen(["wine", exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        self.send("setoption name Use NNUE value false")
        self.send("setoption name Persisted learning value Standard")
    def read(self):
        for line in self.p.stdout:
            self.lines.put(line.strip())
    def send(self, line):
        self.p.stdin.write(line + "\r\n")
        self.p.stdin.flush()
    def until(self, prefix):
        seen = []
        while True:
            seen.append(self.lines.get(timeout=120))
            if seen[-1].startswith(prefix):
                return seen
    def ready(self):
        self.send("isready")
        return self.until("readyok")
    def search(self, moves):
        self.send("position startpos moves " + moves)
        self.send("go depth 6")
    def quit(self):
        self.send("quit")
        return self.p.wait(timeout=120)
clean()
with open(path("experience.bin"), "wb") as f:
    for i in range(1, 202):
        key = 0 if i == 101 else (i * 0x9E3779B97F4A7C15) & (2**64 - 1)
        f.write(struct.pack("<Qiiii", key, 10, 0, 1, 100))
e = Engine()
assert "info string Learning: skipped 1 invalid records" in e.ready(), "skipped count"
e.search("e2e4")
e.until("bestmove")
assert size("experience_new.bin") == 24, "journal"
e.p.kill()
e.p.wait(timeout=60)
e = Engine()
e.ready()
assert e.quit() == 0
assert size("experience.bin") == 201 * 24 and size("experience_new.bin") == 0, "after the kill"
clean()
a, b = Engine(), Engine()
a.ready(), b.ready()
for first in ["a2a3", "b2b3", "c2c3"]:
    a.search(first + " e7e5")
    b.search(first + " d7d5")
    a.until("bestmove"), b.until("bestmove")
    a.send("ucinewgame")
    b.send("ucinewgame")
    a.ready(), b.ready()
assert a.quit() == 0 and b.quit() == 0
assert size("experience.bin") == 6 * 24, "union of two engines"
clean()
EOF
}
check "Windows x64 keeps every learning record: damaged file, kill, two engines" learning_shared build-windows-x64/orvane.exe
check "Windows x86 keeps every learning record: damaged file, kill, two engines" learning_shared build-windows-x86/orvane.exe

# The Live Book through the static libcurl: a local server answers every
# query with a move that no search would choose.
book_port_file="$WINEPREFIX/book.port"
rm -f "$book_port_file"
python3 -c '
import http.server, sys
class Book(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"move:a2a3"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Book)
print(server.server_port, flush=True)
server.serve_forever()
' > "$book_port_file" &
book_server=$!
trap 'kill "$book_server" 2> /dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$book_port_file" ] && break; sleep 0.1; done
live_book() {
    local out
    out="$(printf 'setoption name Live Book value true\nsetoption name Live Book URL value http://127.0.0.1:%s/cdb.php\nposition startpos\ngo depth 5\nquit\n' "$(cat "$book_port_file")" |
        timeout 300 "$converse" --crlf wine "$1" 2>&1 | tr -d '\r')" || return 1
    grep -qx 'bestmove a2a3' <<< "$out"
}
check "Windows x64 plays the Live Book move fetched over HTTP" live_book build-windows-x64/orvane.exe
check "Windows x86 plays the Live Book move fetched over HTTP" live_book build-windows-x86/orvane.exe
kill "$book_server" 2> /dev/null || true

# More than 8 threads: each binds itself to a processor group first.
many_threads() {
    local out
    out="$(printf 'setoption name Threads value 9\r\nposition startpos\r\ngo depth 8\r\nisready\r\nucinewgame\r\nisready\r\nquit\r\n' |
        timeout 300 wine "$1" 2>&1 | tr -d '\r')" || return 1
    grep -q '^bestmove [a-h][1-8][a-h][1-8]' <<< "$out"
}
check "Windows x64 searches on 9 threads" many_threads build-windows-x64/orvane.exe
check "Windows x86 searches on 9 threads" many_threads build-windows-x86/orvane.exe

run_program() {  # run_program <program> <arguments...>: natively, or under wine for .exe
    case "$1" in
        *.exe) timeout 600 wine "$@" ;;
        *) timeout 600 "$@" ;;
    esac
}
converse_program() {  # converse_program <program>: commands from stdin, each search awaited
    case "$1" in
        *.exe) timeout 600 "$converse" wine "$1" ;;
        *) timeout 600 "$converse" "$1" ;;
    esac
}

programs=("$x64/orvane" build-linux-i686/orvane build-windows-x64/orvane.exe build-windows-x86/orvane.exe)
names=("Linux x86-64" "Linux i686" "Windows x64" "Windows x86")
# Networks read by each program from a path relative to the repository (the
# working directory): the HalfKP network kept beside the built-in one, and a
# wide-format network with every parameter random.
halfkp_network=nnue/thirteenth.nnue
wide_network=build-linux-i686/wide-bench.nnue
build-linux-i686/write_network "$wide_network" 2027 wide
# Through converse: a bench in the command loop ends at the next command,
# so `quit` must wait for its total.
bench_with() {  # bench_with <program> <network file>: the bench node count with that EvalFile
    printf 'setoption name EvalFile value %s\nbench 16 1 %s\nquit\n' "$2" "$bench_depth" |
        converse_program "$1" 2>&1 | tr -d '\r' | sed -n 's/^Nodes searched  *: //p'
}
bench_counts=()
halfkp_bench_counts=()
wide_bench_counts=()
perft_counts=()
for i in "${!programs[@]}"; do
    b="$(run_program "${programs[$i]}" bench 16 1 "$bench_depth" 2>&1 | tr -d '\r' | sed -n 's/^Nodes searched  *: //p')"
    h="$(bench_with "${programs[$i]}" "$halfkp_network")"
    w="$(bench_with "${programs[$i]}" "$wide_network")"
    p="$(run_program "${programs[$i]}" go perft 5 2>&1 | tr -d '\r' | sed -n 's/^Nodes searched: //p')"
    echo "${names[$i]}: bench depth $bench_depth nodes ${b:-none} (HalfKP network ${h:-none}, random wide network ${w:-none}), perft 5 ${p:-none}"
    bench_counts+=("${b:-none}")
    halfkp_bench_counts+=("${h:-none}")
    wide_bench_counts+=("${w:-none}")
    perft_counts+=("${p:-none}")
done
# A whole search's output, two lines per depth with win-draw-loss figures,
# without the fields that depend on the clock.
search_lines() {
    printf 'setoption name UCI_ShowWDL value true\nsetoption name MultiPV value 2\nposition startpos moves e2e4 e7e5\ngo depth 12\nucinewgame\nquit\n' |
        converse_program "$1" 2>&1 | tr -d '\r' | grep -E '^(info depth|bestmove)' | sed -E 's/ (time|nps|hashfull) [0-9]+//g'
}
search_outputs=()
for program in "${programs[@]}"; do
    search_outputs+=("$(search_lines "$program")")
done
same_search() {
    grep -q '^info depth 12 .* multipv 2 .* wdl ' <<< "${search_outputs[0]}" || return 1
    for o in "${search_outputs[@]}"; do [ "$o" = "${search_outputs[0]}" ] || return 1; done
}

same_bench() { for c in "${bench_counts[@]}"; do [ "$c" = "${bench_counts[0]}" ] && [ "$c" != none ] || return 1; done; }
# same_counts <name of an array of counts>: one count in all builds, not
# zero (a bench that ran) and not the built-in network's (the file given was
# in use).
same_counts() {
    local -n counts="$1"
    [ "${counts[0]}" != "${bench_counts[0]}" ] && [ "${counts[0]}" != 0 ] || return 1
    for c in "${counts[@]}"; do [ "$c" = "${counts[0]}" ] && [ "$c" != none ] || return 1; done
}
perft_right() { for c in "${perft_counts[@]}"; do [ "$c" = 4865609 ] || return 1; done; }
check "bench searches the same nodes in all four builds" same_bench
check "bench with the HalfKP network searches the same nodes in all four builds" same_counts halfkp_bench_counts
check "bench with a random wide-format network searches the same nodes in all four builds" same_counts wide_bench_counts
check "a MultiPV search prints the same lines in all four builds" same_search
check "perft 5 from the start position is 4865609 in all four builds" perft_right

# The release archives, packed from the four programs checked above rather
# than from builds of their own, then unpacked and run.
release_dir="$root/build-release"
rm -rf "$release_dir"
check "tools/release/release.sh packs the four programs" tools/release/release.sh -o "$release_dir" -b "$bench_depth" \
    --reuse linux-x64="$x64" --reuse linux-i686=build-linux-i686 \
    --reuse windows-x64=build-windows-x64 --reuse windows-x86=build-windows-x86 \
    linux-x64 linux-i686 windows-x64 windows-x86
check "the release archives unpack, hold README.md and LICENSE, and bench alike" \
    tools/checks/test-release.sh -b "$bench_depth" -n "${bench_counts[0]}" "$release_dir"

echo "Build checks: $passed passed, $failed failed"
[ "$failed" = 0 ]
