#!/bin/bash
# Times a full build with kivbuild held to two local CPUs, once alone and
# once with three distcc hosts, and prints the speed-up. The hosts are
# distccd daemons in network namespaces of their own on this machine, each
# pinned to CPUs of its own that the client does not use; kivbuild runs in
# a client namespace that holds the bridge to them, with distcc's
# masquerade directory first on PATH. Needs root, ip, taskset and distcc
# (Debian: apt-get install distcc).
#
# Settings, from the environment:
#   PACKAGES, MODULES, EXECUTABLES  size of the project (default 10 x 20, 4);
#                                   every module is a heavy one
#   HOST_JOBS      compiles each host runs at once, and CPUs it gets (default 4)
#   JOBS           kivbuild's jobs with the hosts (default 2 + 3 x HOST_JOBS)
#   RUNS           timed runs of each build (default 3)
#   WORK           scratch directory (default /tmp/kivbuild-distcc)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PACKAGES="${PACKAGES:-10}"
MODULES="${MODULES:-20}"
EXECUTABLES="${EXECUTABLES:-4}"
HOST_JOBS="${HOST_JOBS:-4}"
JOBS="${JOBS:-$((2 + 3 * HOST_JOBS))}"
RUNS="${RUNS:-3}"
WORK="${WORK:-/tmp/kivbuild-distcc}"

LOCAL_CPUS="0,1"
MASQUERADE=/usr/lib/distcc
# The subnet exists inside the namespaces below only.
SUBNET_PREFIX="10.213.57"
NAME="kivbuild-bench-$$"
CLIENT="$NAME-client"
BUILD="$WORK/kivbuild-build"
KIVBUILD="$BUILD/kivbuild"

[ "$(id -u)" = 0 ] || { echo "network namespaces need root" >&2; exit 1; }
for tool in ip taskset distcc distccd python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed" >&2; exit 1; }
done
[ -x "$MASQUERADE/c++" ] || { echo "$MASQUERADE/c++ is missing" >&2; exit 1; }
CPUS=$(nproc)
[ "$CPUS" -ge $((2 + 3 * HOST_JOBS)) ] ||
    echo "(only $CPUS CPUs: the hosts share CPUs with the client or each other)"

NAMESPACES=()
DAEMONS=()
cleanup() {
    local pid name
    for pid in "${DAEMONS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    for name in "${NAMESPACES[@]}"; do ip netns del "$name" 2>/dev/null || true; done
}
trap cleanup EXIT

echo "== building kivbuild (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target kivbuild >/dev/null

echo "== generating $PACKAGES packages x $MODULES heavy modules, $EXECUTABLES executables"
rm -rf "$WORK/project"
python3 "$ROOT/bench/generate.py" "$WORK/project" --packages "$PACKAGES" --modules "$MODULES" \
    --executables "$EXECUTABLES" --heavy $((PACKAGES * MODULES))
mkdir -p "$WORK/logs" "$WORK/project/.distcc"
chmod 0777 "$WORK/logs"
rm -f "$WORK"/logs/*.log

echo "== three distcc hosts in network namespaces"
ip netns add "$CLIENT"
NAMESPACES+=("$CLIENT")
ip -n "$CLIENT" link set lo up
ip -n "$CLIENT" link add bridge0 type bridge
ip -n "$CLIENT" addr add "$SUBNET_PREFIX.1/24" dev bridge0
ip -n "$CLIENT" link set bridge0 up
HOSTS=""
for host in 1 2 3; do
    namespace="$NAME-host$host"
    address="$SUBNET_PREFIX.$((10 + host))"
    cpus=$(for ((k = 0; k < HOST_JOBS; k++)); do
               echo $(( (2 + (host - 1) * HOST_JOBS + k) % CPUS ))
           done | paste -sd,)
    ip netns add "$namespace"
    NAMESPACES+=("$namespace")
    ip -n "$CLIENT" link add "host$host" type veth peer name eth0 netns "$namespace"
    ip -n "$CLIENT" link set "host$host" master bridge0 up
    ip -n "$namespace" addr add "$address/24" dev eth0
    ip -n "$namespace" link set eth0 up
    ip -n "$namespace" link set lo up
    ip netns exec "$namespace" taskset -c "$cpus" distccd --daemon --no-detach \
        --listen "$address" --allow "$SUBNET_PREFIX.0/24" --jobs "$HOST_JOBS" --user nobody \
        --log-file "$WORK/logs/host$host.log" --log-level info &
    DAEMONS+=("$!")
    HOSTS="$HOSTS $address/$HOST_JOBS"
    echo "   host$host: $address, CPUs $cpus"
done
for host in 1 2 3; do
    for ((i = 0; i < 100; i++)); do
        grep -q "listening on" "$WORK/logs/host$host.log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "listening on" "$WORK/logs/host$host.log" || { echo "host$host did not start" >&2; exit 1; }
done

# The two builds; both run in the client namespace, on the two local CPUs.
alone() {
    (cd "$WORK/project" && ip netns exec "$CLIENT" taskset -c "$LOCAL_CPUS" "$KIVBUILD" -j 2 >/dev/null)
}
with_hosts() {
    (cd "$WORK/project" &&
     PATH="$MASQUERADE:$PATH" DISTCC_HOSTS="${HOSTS# }" DISTCC_FALLBACK=0 DISTCC_DIR="$WORK/project/.distcc" \
     ip netns exec "$CLIENT" taskset -c "$LOCAL_CPUS" "$KIVBUILD" -j "$JOBS" >/dev/null)
}
clean() {
    (cd "$WORK/project" && "$KIVBUILD" clean >/dev/null)
}

# Prints the seconds a full build takes.
time_build() {
    local start end
    clean
    start=$(date +%s.%N)
    "$1" || { echo "$1 failed; see $WORK/project/kivbuild.log" >&2; exit 1; }
    end=$(date +%s.%N)
    python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$start" "$end"
}

echo "== full builds, alternating, $RUNS each (2 local CPUs; -j 2 alone, -j $JOBS with the hosts)"
ALONE=()
WITH_HOSTS=()
for ((run = 1; run <= RUNS; run++)); do
    ALONE+=("$(time_build alone)")
    printf '   alone       run %d: %.2f s\n' "$run" "${ALONE[-1]}"
    WITH_HOSTS+=("$(time_build with_hosts)")
    printf '   with hosts  run %d: %.2f s\n' "$run" "${WITH_HOSTS[-1]}"
done
(cd "$WORK/project" && for program in bin/*; do "$program" >/dev/null; done)

for host in 1 2 3; do
    echo "   host$host compiled $(grep -c COMPILE_OK "$WORK/logs/host$host.log" || true) files"
done
python3 - "${ALONE[*]}" "${WITH_HOSTS[*]}" <<'EOF'
import statistics, sys
alone = statistics.median(float(s) for s in sys.argv[1].split())
hosts = statistics.median(float(s) for s in sys.argv[2].split())
print("median alone %.2f s, with three hosts %.2f s: speed-up %.2fx" % (alone, hosts, alone / hosts))
EOF
