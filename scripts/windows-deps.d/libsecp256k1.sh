# shellcheck shell=bash disable=SC2034,SC2154
# Recipe sourced by scripts/windows-deps, which reads deb_source and runs build in the unpacked
# source with host, prefix, jobs and cmake_cross set.
# libsecp256k1: the Steem signer's curve, with the recovery module; autotools, static only.
deb_source=libsecp256k1
build() {
  [ -x configure ] || autoreconf -fi >/dev/null
  ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
    --enable-module-recovery --disable-tests --disable-exhaustive-tests --disable-benchmark
  make -j"$jobs"
  make install
}
