#!/usr/bin/env bash
# Usage: source tools/setup.sh  -- installs the Debian packages the build needs (as root), or says which are missing.
# Sourced by tools/run.sh and tools/test.sh; defines ORVANE_ROOT and ORVANE_JOBS.

ORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ORVANE_JOBS="${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 4)}"
export ORVANE_ROOT ORVANE_JOBS

orvane_packages="cmake g++ make pkg-config libgtest-dev libcurl4-openssl-dev python3"

orvane_missing=""
for p in $orvane_packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        orvane_missing="$orvane_missing $p"
    fi
done

if [ -n "$orvane_missing" ]; then
    if [ "$(id -u)" = "0" ]; then
        echo "Installing:$orvane_missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q || return 1 2>/dev/null || exit 1
        # shellcheck disable=SC2086
        apt-get install -y -q $orvane_missing || return 1 2>/dev/null || exit 1
    else
        echo "Missing Debian packages:$orvane_missing" >&2
        echo "Install them with:  sudo apt-get install$orvane_missing" >&2
        return 1 2>/dev/null || exit 1
    fi
fi

# Optional, installed when root: polyglot (the xboard bridge of the client
# tests; they skip themselves without it), clang with its sanitizer
# runtimes (the fuzz harnesses), clang-format (the format check of
# tools/test.sh) and slurm-wlm with munge (the Slurm generation test, which
# starts its own daemons). Without recommended packages, which would
# add other programs.
if [ "$(id -u)" = "0" ]; then
    orvane_optional=""
    for p in polyglot clang libclang-rt-14-dev clang-format slurm-wlm munge; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || orvane_optional="$orvane_optional $p"
    done
    if [ -n "$orvane_optional" ]; then
        echo "Installing:$orvane_optional"
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $orvane_optional ||
            { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $orvane_optional; } ||
            echo "Could not install:$orvane_optional" >&2
    fi
fi
