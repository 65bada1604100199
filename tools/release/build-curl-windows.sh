#!/usr/bin/env bash
# Usage: tools/release/build-curl-windows.sh <x86_64|i686> [cache folder]  -- static libcurl (Schannel) for a Windows build.
#
# Builds libcurl from Debian's own curl source package with the MinGW-w64
# compiler of the target, as a static library using the Windows TLS stack
# (Schannel), and installs it with its CMake package file under
# <cache folder>/<target> (default: build-curl/ in the repository). A finished
# install is reused; the source is fetched once (apt-get source, adding a
# deb-src entry for Debian's archive when running as root) and shared by both
# targets. Prints the install prefix on its last line.
set -euo pipefail

target="${1:-}"
case "$target" in
    x86_64 | i686) ;;
    *)
        echo "usage: $0 <x86_64|i686> [cache folder]" >&2
        exit 2
        ;;
esac
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cache="${2:-$root/build-curl}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"
prefix="$cache/$target"
jobs="${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 4)}"

if [ -f "$prefix/lib/cmake/CURL/CURLConfig.cmake" ]; then
    echo "$prefix"
    exit 0
fi

# --- Source: Debian's curl package, unpacked with its patches applied.
src="$(find "$cache/src" -maxdepth 1 -type d -name 'curl-*' 2>/dev/null | sort | tail -n 1 || true)"
if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
    if ! command -v dpkg-source > /dev/null; then
        if [ "$(id -u)" = 0 ]; then
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends dpkg-dev
        else
            echo "dpkg-dev is needed to unpack the curl source (apt-get install dpkg-dev)" >&2
            exit 1
        fi
    fi
    if ! apt-get source --print-uris curl 2> /dev/null | grep -q "curl_"; then
        if [ "$(id -u)" != 0 ]; then
            echo "No deb-src entry for Debian's archive; add one and run apt-get update" >&2
            exit 1
        fi
        # Source entries mirroring the binary ones of Debian's archive.
        list=/etc/apt/sources.list.d/debian.sources
        if [ -f "$list" ]; then
            sed 's/^Types: deb$/Types: deb-src/' "$list" > /etc/apt/sources.list.d/orvane-deb-src.sources
        else
            echo "deb-src http://deb.debian.org/debian bookworm main" > /etc/apt/sources.list.d/orvane-deb-src.list
        fi
        apt-get update -q
    fi
    rm -rf "$cache/src"
    mkdir -p "$cache/src"
    (cd "$cache/src" && apt-get source -q curl)
    src="$(find "$cache/src" -maxdepth 1 -type d -name 'curl-*' | sort | tail -n 1)"
fi

# --- Configure and build the library only, for the target, with Schannel.
case "$target" in
    x86_64) toolchain="$root/cmake/mingw-w64-x86_64.cmake" ;;
    i686) toolchain="$root/cmake/mingw-w64-i686.cmake" ;;
esac
work="$cache/build-$target"
rm -rf "$work" "$prefix"
cmake -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNIX_SOCKETS=OFF > "$cache/configure-$target.log"
cmake --build "$work" -j"$jobs" > "$cache/build-$target.log"
cmake --install "$work" > "$cache/install-$target.log"
echo "$prefix"
