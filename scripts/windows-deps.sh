#!/usr/bin/env bash
# Builds the gRPC client libraries (gRPC 1.51.1 with protobuf 3.21.12, abseil,
# c-ares and re2) for one Windows architecture from Debian's own source
# packages, and leaves the same tree that the prebuilt archives hold:
#   <cache>/grpc-1.51.1-<triplet>/{include,lib,VERSIONS}
# plus <cache>/grpc-1.51.1-<triplet>.tar.xz.
#
#   scripts/windows-deps.sh i686-w64-mingw32|x86_64-w64-mingw32 [cache]
#
# About 40 minutes per architecture on 2 cores. Needs the deb-src lines for
# the machine's suites (added here when missing, as root) and unicode-data.
# Only plaintext client targets are built (no TLS library); nothing is
# downloaded by CMake: its configure step runs without a network.
# ORVANE_DEPS_CONFIGURE_ONLY=1 stops after the configure step (a quick check
# of the recipe).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
triplet=${1:?usage: windows-deps.sh TRIPLET [cache]}
cache=$(mkdir -p "${2:-$root/build-win-deps}" && cd "${2:-$root/build-win-deps}" && pwd)
case $triplet in
  i686-w64-mingw32) arch=i686 ;;
  x86_64-w64-mingw32) arch=x86_64 ;;
  *) echo "unknown triplet $triplet" >&2; exit 2 ;;
esac
jobs=${ORVANE_JOBS:-$(nproc)}
src=$cache/src
build=$cache/build-$triplet
name=grpc-1.51.1-$triplet
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# 1. Debian's source packages (the versions the host's protoc and
# grpc_cpp_plugin were built from, so the generated code matches).
if [ ! -d "$src/grpc-1.51.1" ]; then
  if ! apt-get source --download-only --print-uris grpc >/dev/null 2>&1; then
    echo "windows-deps: adding deb-src entries for the machine's suites"
    # One-line lists and deb822 .sources files alike: the same archives,
    # suites and keys, for source packages.
    lines=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | sed -n 's/^deb /deb-src /p' || true)
    if [ -n "$lines" ]; then
      printf '%s\n' "$lines" | $SUDO tee /etc/apt/sources.list.d/orvane-deb-src.list >/dev/null
    fi
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      case $f in *orvane-deb-src*) continue ;; esac
      sed -E 's/^Types:[[:space:]]+deb$/Types: deb-src/' "$f" |
        $SUDO tee "/etc/apt/sources.list.d/orvane-deb-src-$(basename "$f")" >/dev/null
    done
    $SUDO apt-get update -qq
  fi
  dpkg -s unicode-data >/dev/null 2>&1 || $SUDO apt-get install -y -qq --no-install-recommends unicode-data python3 perl
  mkdir -p "$src/download"
  (cd "$src/download" && apt-get source --download-only grpc protobuf abseil c-ares re2)
  for dsc in "$src"/download/*.dsc; do
    (cd "$src" && dpkg-source --no-check -x "$dsc" >/dev/null)
  done
  # 2. One tree: the libraries under grpc's third_party/, as its CMake expects.
  unpacked=("$src"/grpc-1.51.1*/)
  [ "${unpacked[0]}" = "$src/grpc-1.51.1/" ] || mv "${unpacked[0]}" "$src/grpc-1.51.1"
  tp=$src/grpc-1.51.1/third_party
  link() {  # link <folder pattern under $src> <path under third_party>
    local found
    # shellcheck disable=SC2206 # the pattern is meant to be expanded
    found=("$src"/$1)
    rm -rf "${tp:?}/$2"
    mkdir -p "$(dirname "$tp/$2")"
    ln -s "${found[0]}" "$tp/$2"
  }
  link 'abseil-*/' abseil-cpp
  link 're2-*/' re2
  link 'protobuf-3.21.12*/' protobuf
  link 'c-ares-*/' cares/cares
  # 3a. CMake would download opencensus-proto: an empty tree stands in.
  mkdir -p "$tp/opencensus-proto/src"
  # 3b. Debian's re2 source lacks three generated tables.
  (cd "$tp/re2" &&
    perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
fi

# 3c. Debian's c-ares carries a backported security fix (CVE-2023-31130) that
# uses INADDRSZ, which glibc's <arpa/nameser.h> defines and MinGW has not.
cares_flags="-DINADDRSZ=4"

# 4. Configure with the project's toolchain file, without a network, and
# build the plaintext client libraries only (no BoringSSL: SSL provider
# "module" with nothing to build, gRPC_INSTALL off so the TLS library is
# never needed).
unshare --net --map-root-user cmake -S "$src/grpc-1.51.1" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$cares_flags" -DCMAKE_CXX_STANDARD=17 -DgRPC_INSTALL=OFF -DgRPC_BUILD_TESTS=OFF -DgRPC_BUILD_CODEGEN=OFF \
  -DgRPC_BUILD_GRPC_CPP_PLUGIN=OFF -DgRPC_BUILD_GRPC_CSHARP_PLUGIN=OFF -DgRPC_BUILD_GRPC_NODE_PLUGIN=OFF \
  -DgRPC_BUILD_GRPC_OBJECTIVE_C_PLUGIN=OFF -DgRPC_BUILD_GRPC_PHP_PLUGIN=OFF -DgRPC_BUILD_GRPC_PYTHON_PLUGIN=OFF \
  -DgRPC_BUILD_GRPC_RUBY_PLUGIN=OFF -DgRPC_BUILD_CSHARP_EXT=OFF \
  -DgRPC_ABSL_PROVIDER=module -DgRPC_CARES_PROVIDER=module -DgRPC_RE2_PROVIDER=module \
  -DgRPC_PROTOBUF_PROVIDER=module -DgRPC_SSL_PROVIDER=module -DgRPC_ZLIB_PROVIDER=package \
  -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_WITH_ZLIB=OFF \
  -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF -DABSL_PROPAGATE_CXX_STD=ON \
  -DZLIB_ROOT="/usr/$triplet" >/dev/null
if [ "${ORVANE_DEPS_CONFIGURE_ONLY:-}" = 1 ]; then
  echo "windows-deps: configured $build (ORVANE_DEPS_CONFIGURE_ONLY=1: not building)"
  exit 0
fi
cmake --build "$build" -j"$jobs" --target grpc++_unsecure libprotobuf

# 5. The same layout as the prebuilt archives.
stage=$cache/$name
rm -rf "$stage"
mkdir -p "$stage/include" "$stage/lib"
cp -a "$src/grpc-1.51.1/include/." "$stage/include/"
(cd "$src/grpc-1.51.1/third_party/protobuf/src" && find google \( -name '*.h' -o -name '*.inc' \) -print0 |
  tar --null -T - -cf - | tar -C "$stage/include" -xf -)
(cd "$src/grpc-1.51.1/third_party/abseil-cpp" && find absl \( -name '*.h' -o -name '*.inc' \) -print0 |
  tar --null -T - -cf - | tar -C "$stage/include" -xf -)
find "$build" -name '*.a' -exec cp {} "$stage/lib/" \;
"$triplet-strip" --strip-debug "$stage"/lib/*.a 2>/dev/null || true
cat >"$stage/VERSIONS" <<V
gRPC 1.51.1, protobuf 3.21.12, abseil 20220623.1, c-ares 1.18.1, re2 2022-06-01 (Debian 12 source packages)
compiler: $("$triplet-g++-posix" --version | sed -n 1p)
targets built: grpc++_unsecure libprotobuf (plaintext client; no TLS library)
V
tar -C "$cache" -cJf "$cache/$name.tar.xz" "$name"
echo "windows-deps: $stage"
